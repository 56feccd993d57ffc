// SPDX-License-Identifier: GPL-3.0-or-later
// The filter measured from outside: magnitude responses of small sines, cutoff limits, the
// modulation factors that must vanish, self-oscillation and the behaviour on silence.
#include "voice/filter.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "platform/vector_width.h"

namespace tarsk {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSqrt2 = 1.4142135623730951;
// Measurement window: test frequencies are whole multiples of 1/kWindow, so every window holds
// whole cycles and the projection onto them is exact for a linear filter.
constexpr int kWindow = 8192;

struct FilterRig {
  explicit FilterRig(double cutoff, double damping = kSqrt2, int32_t mode = 0) {
    settings.cutoff.current = cutoff;
    settings.damping.current = damping;
    settings.mode = mode;
    filter.keyFrequency = 440.0;
    filter.cutoffCeiling = 19000.0 / 44100.0;
  }

  // Runs the input in 8-sample calls, as the voice does.
  std::vector<float> Run(std::vector<float> x, const float* envelope = nullptr) {
    for (size_t at = 0; at < x.size(); at += 8) {
      const int n = static_cast<int>(std::min<size_t>(8, x.size() - at));
      filter.Process(x.data() + at, n, envelope);
    }
    return x;
  }

  FilterSettings settings;
  double phaseScale = 4294967296.0 / 44100.0;
  StateVariableFilter filter{settings, phaseScale};
};

// Gain at `frequency` (fraction of the sample rate) for a sine of 300 in 16-bit scale, about
// -40 dB below full scale, where the band saturation is negligible.
double Gain(FilterRig& rig, double frequency) {
  constexpr double kAmplitude = 300.0;
  constexpr int kSettle = 2 * kWindow;
  std::vector<float> x(kSettle + kWindow);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] =
        static_cast<float>(kAmplitude * std::sin(2.0 * kPi * frequency * static_cast<double>(i)));
  }
  const std::vector<float> y = rig.Run(x);
  double s = 0.0, c = 0.0;
  for (int i = kSettle; i < kSettle + kWindow; ++i) {
    s += y[i] * std::sin(2.0 * kPi * frequency * i);
    c += y[i] * std::cos(2.0 * kPi * frequency * i);
  }
  return 2.0 * std::hypot(s, c) / kWindow / kAmplitude;
}

double Decibels(double ratio) { return 20.0 * std::log10(ratio); }

std::vector<float> Noise(size_t count, float amplitude) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> x(count);
  for (float& v : x) v = u(rng);
  return x;
}

// 64/8192 (344 Hz at 44100), 128/8192 and 256/8192 (1378 Hz).
const int kCutoffBins[] = {64, 128, 256};

TEST(Filter, LowPassIsDownThreeDecibelsAtTheCutoffAndFallsTwelvePerOctave) {
  for (int bin : kCutoffBins) {
    SCOPED_TRACE(bin);
    const double fc = static_cast<double>(bin) / kWindow;
    FilterRig rig(fc);
    EXPECT_NEAR(Gain(rig, fc / 8), 1.0, 0.01);
    EXPECT_NEAR(Gain(rig, fc), 1.0 / kSqrt2, 0.002);
    const double octave = Decibels(Gain(rig, 2 * fc) / Gain(rig, 4 * fc));
    EXPECT_GT(octave, 11.0);
    EXPECT_LT(octave, 13.5);
  }
}

TEST(Filter, BandPassPeaksAtTheCutoff) {
  constexpr double kDamping = 0.25;  // Q = 4: a peak of 1/damping
  for (int bin : kCutoffBins) {
    SCOPED_TRACE(bin);
    const double fc = static_cast<double>(bin) / kWindow;
    FilterRig rig(fc, kDamping, 1);
    const double peak = Gain(rig, fc);
    EXPECT_NEAR(peak, 1.0 / kDamping, 0.04);
    for (double ratio : {0.5, 0.875, 1.125, 2.0})
      EXPECT_LT(Gain(rig, fc * ratio), 0.8 * peak) << ratio;
  }
}

TEST(Filter, HighPassRejectsLowFrequencies) {
  for (int bin : kCutoffBins) {
    SCOPED_TRACE(bin);
    const double fc = static_cast<double>(bin) / kWindow;
    FilterRig rig(fc, kSqrt2, 2);
    EXPECT_LT(Gain(rig, fc / 8), 0.02);  // about -36 dB
    EXPECT_NEAR(Gain(rig, fc), 1.0 / kSqrt2, 0.002);
    EXPECT_NEAR(Gain(rig, fc * 4), 1.0, 0.01);
  }
}

// Settings that must not move the cutoff give the very same samples as a plain filter.
TEST(Filter, NeutralModulationLeavesTheOutputUnchanged) {
  const std::vector<float> input = Noise(512, 8000.0f);
  FilterRig plain(0.05);
  const std::vector<float> expected = plain.Run(input);
  const float zeroEnvelope = 0.0f;

  FilterRig at440(0.05);
  at440.settings.keyTrack.current = 1.5;  // any amount: the note is the reference 440 Hz
  EXPECT_EQ(at440.Run(input), expected);

  FilterRig untracked(0.05);
  untracked.filter.keyFrequency = 1234.5;
  EXPECT_EQ(untracked.Run(input), expected);

  FilterRig closedEnvelope(0.05);
  closedEnvelope.settings.envAmount.current = 3.0;
  EXPECT_EQ(closedEnvelope.Run(input, &zeroEnvelope), expected);

  FilterRig stillLfo(0.05);
  stillLfo.settings.lfo.speed.current = 15.0;
  stillLfo.settings.lfo.wave = 1;  // depth stays 0
  EXPECT_EQ(stillLfo.Run(input), expected);
}

// With keyTrack 1 an octave above 440 Hz the cutoff doubles.
TEST(Filter, KeyTrackingFollowsTheNote) {
  const std::vector<float> input = Noise(512, 8000.0f);
  FilterRig doubled(0.1);
  FilterRig tracked(0.05);
  tracked.settings.keyTrack.current = 1.0;
  tracked.filter.keyFrequency = 880.0;
  EXPECT_EQ(tracked.Run(input), doubled.Run(input));
}

TEST(Filter, CutoffIsHeldBetweenItsLimits) {
  const std::vector<float> input = Noise(512, 8000.0f);
  const float openEnvelope = 1.0f;
  FilterRig floor(0.0001);
  const std::vector<float> atFloor = floor.Run(input);
  FilterRig ceiling(19000.0 / 44100.0);
  const std::vector<float> atCeiling = ceiling.Run(input);

  for (double cutoff : {0.0, 0.00005, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(cutoff);
    FilterRig rig(cutoff);
    EXPECT_EQ(rig.Run(input), atFloor);
  }
  for (double cutoff : {0.44, 0.5, 3.0}) {
    SCOPED_TRACE(cutoff);
    FilterRig rig(cutoff);
    EXPECT_EQ(rig.Run(input), atCeiling);
  }
  FilterRig pushed(0.3);  // e^4 x 0.3 is far above the ceiling
  pushed.settings.envAmount.current = 4.0;
  EXPECT_EQ(pushed.Run(input, &openEnvelope), atCeiling);
  FilterRig closed(0.005);  // e^-4 x 0.005 is below the floor
  closed.settings.envAmount.current = -4.0;
  EXPECT_EQ(closed.Run(input, &openEnvelope), atFloor);
}

TEST(Filter, ModeSelectsTheOutputAndUnknownModesGiveTheLowPass) {
  const std::vector<float> input = Noise(64, 8000.0f);
  const auto lastBlock = [](const float* response) {
    return std::vector<float>(response, response + 8);
  };
  for (int32_t mode :
       {0, 1, 2, 3, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(mode);
    FilterRig rig(0.05, kSqrt2, mode);
    const std::vector<float> y = rig.Run(input);
    const StateVariableFilter& f = rig.filter;
    const std::vector<float> expected = lastBlock(mode == 1   ? f.bandPass
                                                  : mode == 2 ? f.highPass
                                                              : f.lowPass);
    EXPECT_EQ(std::vector<float>(y.end() - 8, y.end()), expected);
  }
}

// The top of the emphasis range gives a negative damping: one click sets the filter ringing, and
// the band saturation with the +/-10 clamps (327680 in 16-bit scale) holds the oscillation.
TEST(Filter, NegativeDampingOscillatesWithinBounds) {
  for (double cutoff : {0.005, 0.05, 0.4}) {
    SCOPED_TRACE(cutoff);
    FilterRig rig(cutoff, -0.045, 1);
    std::vector<float> click(8, 0.0f);
    click[0] = 1000.0f;
    rig.Run(click);
    float block[8];
    double lateRms = 0.0;
    constexpr int kCalls = 44100 / 8 * 2;  // two seconds
    for (int call = 0; call < kCalls; ++call) {
      std::fill_n(block, 8, 0.0f);
      rig.filter.Process(block, 8, nullptr);
      ASSERT_LE(std::fabs(rig.filter.band), 10.0) << call;
      ASSERT_LE(std::fabs(rig.filter.low), 10.0) << call;
      for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(std::isfinite(rig.filter.lowPass[i]) && std::isfinite(rig.filter.highPass[i]) &&
                    std::isfinite(block[i]))
            << call;
        ASSERT_LE(std::fabs(block[i]), 327680.0f) << call;
        if (call >= kCalls - 1000) lateRms += double{block[i]} * block[i];
      }
    }
    // Still ringing after two seconds, far above the click's own level.
    EXPECT_GT(std::sqrt(lateRms / 8000.0), 1000.0);
  }
}

TEST(Filter, LoudInputCannotPushTheStatesBeyondTenFullScales) {
  FilterRig rig(0.2, 0.125, 0);
  std::vector<float> x(4096);
  for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 37) % 2 ? 3.0e7f : -3.0e7f;
  for (size_t at = 0; at < x.size(); at += 8) {
    rig.filter.Process(x.data() + at, 8, nullptr);
    ASSERT_LE(std::fabs(rig.filter.band), 10.0);
    ASSERT_LE(std::fabs(rig.filter.low), 10.0);
  }
}

// On silence the states settle at +/-5e-6 or above in magnitude instead of decaying into
// subnormal numbers, and the outputs stay small but normal.
TEST(Filter, SilenceNeverReachesSubnormals) {
  FilterRig rig(0.01);
  rig.Run(Noise(256, 8000.0f));
  float block[8];
  const auto normal = [](double v) { return std::fpclassify(v) == FP_NORMAL; };
  for (int call = 0; call < 20000; ++call) {
    std::fill_n(block, 8, 0.0f);
    rig.filter.Process(block, 8, nullptr);
    const StateVariableFilter& f = rig.filter;
    for (double state : {f.previousInput, f.band, f.low}) {
      ASSERT_TRUE(normal(state)) << call;
      ASSERT_GE(std::fabs(state), 5e-6) << call;
    }
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(normal(f.lowPass[i]) || f.lowPass[i] == 0.0f) << call;
      ASSERT_TRUE(normal(f.bandPass[i]) || f.bandPass[i] == 0.0f) << call;
      ASSERT_TRUE(normal(f.highPass[i]) || f.highPass[i] == 0.0f) << call;
    }
  }
  EXPECT_EQ(rig.filter.previousInput, 5e-6);
  EXPECT_LT(std::fabs(block[7]), 1.0f);  // a residue far below one 16-bit step
}

// Filters run side by side (as a machine's voices are), and one by one in the scalar form compiled
// from the same kernel, end exactly as each would alone: same samples and same states, bit for
// bit, in every mode, for every group size and call length, including a self-oscillating filter
// whose band saturates and a damped one whose states come to rest on their floor in the silence
// after the noise.
TEST(Filter, RunningTogetherChangesNoBit) {
  struct Case {
    platform::VectorForm form;
    double damping;
  };
  using platform::VectorForm;
  const Case cases[] = {{VectorForm::k256, -0.04},    {VectorForm::k256, 1.4},
                        {VectorForm::k128, -0.04},    {VectorForm::k128, 1.4},
                        {VectorForm::kScalar, -0.04}, {VectorForm::kScalar, 1.4}};
  for (const auto& [form, damping] : cases) {
    // The 256-bit form only where the processor has it.
    if (form == VectorForm::k256 && platform::ProcessorVectorForm() != form) continue;
    const platform::ForcedVectorForm forced(form);
    for (int32_t mode : {0, 1, 2, 7}) {
      for (int count = 1; count <= kFilterGroup; ++count) {
        FilterSettings settings;
        settings.cutoff.current = 0.02;
        settings.damping.current = damping;
        settings.envAmount.current = 1.5;
        settings.keyTrack.current = 0.5;
        settings.mode = mode;
        std::vector<std::unique_ptr<StateVariableFilter>> alone, together;
        for (int k = 0; k < count; ++k) {
          for (auto* group : {&alone, &together}) {
            group->push_back(std::make_unique<StateVariableFilter>(settings, PhaseScale));
            group->back()->keyFrequency = 110.0 * (k + 1);
            group->back()->cutoffCeiling = 0.43;
          }
        }
        std::vector<std::vector<float>> x;
        // Noise, then silence long enough for a damped filter's states to reach their floor.
        for (int k = 0; k < count; ++k) {
          x.push_back(Noise(8 * 300, 20000.0f + 3000.0f * k));
          std::fill(x.back().begin() + 8 * 100, x.back().end(), 0.0f);
        }
        std::vector<std::vector<float>> y = x;
        // Runs of one to three calls of lengths 1..8 each: the states carry over between calls
        // inside a run as they do between runs.
        const int lengths[] = {8, 8, 5, 1, 8, 3, 7};
        size_t at = 0;
        double largestBand = 0.0;
        for (int call = 0, run = 0; at + 3 * 8 <= x[0].size(); ++run) {
          const int runLength = 1 + run % 3;
          StateVariableFilter* filters[kFilterGroup];
          FilterCall calls[kFilterGroup][3];
          const FilterCall* runs[kFilterGroup];
          for (int c = 0; c < runLength; ++c, ++call) {
            const int n = lengths[call % 7];
            for (int k = 0; k < count; ++k) {
              const float envelope = static_cast<float>(((call * 7 + k * 3) % 11) / 10.0);
              alone[k]->Process(x[k].data() + at, n, &envelope);
              filters[k] = together[k].get();
              calls[k][c] = {y[k].data() + at, n, filters[k]->PrepareControls(n, &envelope)};
              runs[k] = calls[k];
              largestBand = std::max(largestBand, std::fabs(alone[k]->band));
            }
            at += static_cast<size_t>(n);
          }
          FilterTogether(filters, runs, runLength, count);
        }
        for (int k = 0; k < count; ++k) {
          SCOPED_TRACE(testing::Message()
                       << "form " << static_cast<int>(form) << ", "
                       << "mode " << mode << ", " << count << " together, filter " << k);
          EXPECT_EQ(std::memcmp(x[k].data(), y[k].data(), sizeof(float) * at), 0);
          EXPECT_EQ(std::bit_cast<uint64_t>(alone[k]->band),
                    std::bit_cast<uint64_t>(together[k]->band));
          EXPECT_EQ(std::bit_cast<uint64_t>(alone[k]->low),
                    std::bit_cast<uint64_t>(together[k]->low));
          EXPECT_EQ(std::bit_cast<uint64_t>(alone[k]->previousInput),
                    std::bit_cast<uint64_t>(together[k]->previousInput));
        }
        if (damping < 0) {
          EXPECT_GT(largestBand, 0.5);  // where the cubic term of the saturation tells
        }
      }
    }
  }
}

// The controls of a run of calls, prepared together, are those of the calls prepared one by one:
// with and without LFO and envelope, envelope values that repeat (the cached exponential) and
// cutoffs held at the ceiling (the cached tangent), across runs of every length.
TEST(Filter, ControlsPreparedTogetherAreThoseOfOneCallAtATime) {
  const double phaseScale = 4294967296.0 / 44100.0;  // the LFO moves
  struct Case {
    double lfoDepth;
    double envAmount;
    double cutoff;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.02}, {0.7, 0.0, 0.02}, {0.0, 2.0, 0.02}, {0.7, 2.0, 0.02}, {0.7, 2.0, 0.4}};
  for (const Case& k : cases) {
    FilterSettings settings;
    settings.cutoff.current = k.cutoff;
    settings.envAmount.current = k.envAmount;
    settings.keyTrack.current = 0.5;
    settings.lfo.depth.current = k.lfoDepth;
    settings.lfo.speed.current = 3.0;
    StateVariableFilter one(settings, phaseScale), many(settings, phaseScale);
    for (StateVariableFilter* f : {&one, &many}) {
      f->keyFrequency = 330.0;
      f->cutoffCeiling = 0.43;
    }
    const float envelope[] = {0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f};
    int call = 0;
    for (int run = 0; run < 60; ++run) {
      const int count = 1 + run % 6;  // beyond four the run is prepared four at a time
      int n[6];
      const float* env[6];
      StateVariableFilter::Controls expected[6], got[6];
      for (int c = 0; c < count; ++c, ++call) {
        n[c] = 1 + call % 8;
        env[c] = call % 7 == 3 ? nullptr : &envelope[call % 10];
        expected[c] = one.PrepareControls(n[c], env[c]);
      }
      many.PrepareControls(count, n, env, got);
      for (int c = 0; c < count; ++c) {
        SCOPED_TRACE(testing::Message() << "run " << run << " call " << c);
        EXPECT_EQ(std::bit_cast<uint64_t>(got[c].g), std::bit_cast<uint64_t>(expected[c].g));
        EXPECT_EQ(std::bit_cast<uint64_t>(got[c].gh), std::bit_cast<uint64_t>(expected[c].gh));
        EXPECT_EQ(std::bit_cast<uint64_t>(got[c].twoRg),
                  std::bit_cast<uint64_t>(expected[c].twoRg));
        EXPECT_EQ(got[c].r, expected[c].r);
      }
    }
    EXPECT_EQ(one.lfo.phase, many.lfo.phase);
  }
}

}  // namespace
}  // namespace tarsk
