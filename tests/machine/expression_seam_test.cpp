// SPDX-License-Identifier: GPL-3.0-or-later
// The voices' expression seam as a listener hears it: a pitch offset moves the note by exactly its
// interval and is there by the end of the call in which it arrived, a cutoff factor moves the
// filter's cutoff by that factor, a level scales the voice, and a step of level ramps instead of
// clicking. Every form gives its scalar reference's bits while the seam moves.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "machine/engine_seams.h"
#include "machine/sound_measure.h"
#include "platform/vector_width.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

constexpr int kRate = 44100;
constexpr int kCall = 128;
constexpr int kA4 = 69;  // 440 Hz, where the filter's key tracking is neutral

int NoteByte(int semitone) { return (semitone / 12) * 16 + semitone % 12 + 1; }
double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// One voice playing a pure sine at A4 with every envelope held open, in calls of kCall samples.
class Player {
public:
  explicit Player(std::initializer_list<std::pair<const char*, int>> patch = {}) {
    for (auto [name, value] : {std::pair{"Osc1Width", 0},
                               {"Osc2Width", 0},
                               {"Attack", 0},
                               {"Decay", 0},
                               {"Sustain", 128},
                               {"Release", 128}}) {
      host.Set(name, value);
    }
    for (auto [name, value] : patch) host.Set(name, value);
    host.Apply();
    Render(100 * 256);
    host.Note(0, NoteByte(kA4), 128, 0);
    host.Apply();
    Render(8 * kCall);
  }
  void Aim(float pitchUnits, float cutoff = 1.0f, float level = 1.0f, bool jump = false) {
    SetVoiceExpression(host.machine(), 0, {pitchUnits, cutoff, level}, jump ? 0 : kCall);
  }
  std::vector<float> Render(int count) {
    std::vector<float> out(static_cast<size_t>(count));
    for (int at = 0; at < count; at += kCall)
      host.Render(out.data() + at, std::min(kCall, count - at));
    return out;
  }
  host::Host host{kRate, kCall};
};

TEST(ExpressionSeam, PitchOffsetMovesTheNoteByItsIntervalWithinTheCall) {
  for (const double semitones : {-48.0, -12.0, -2.0, 0.5, 2.0, 12.0, 24.0}) {
    SCOPED_TRACE(semitones);
    Player p;
    p.Aim(static_cast<float>(semitones / 32.0));
    p.Render(kCall);  // the ramp's call
    const std::vector<float> x = p.Render(8192);
    const double expected = 440.0 * std::exp2(semitones / 12.0);
    const double hz = measure::PeakHz(x.data(), 8192, expected * 0.9, expected * 1.1, kRate);
    EXPECT_NEAR(Cents(hz, expected), 0.0, 1.0);
  }
}

TEST(ExpressionSeam, TheRampSpansTheCallItArrivesIn) {
  // An octave up: the old pitch before the call, the new one after it, and halfway there (in
  // pitch, so near a tritone up: a period-long measure blurs it) at the call's middle.
  Player p;
  std::vector<float> x = p.Render(4 * kCall);
  p.Aim(12.0f / 32.0f);
  for (const int count : {kCall, 4 * kCall}) {
    const std::vector<float> more = p.Render(count);
    x.insert(x.end(), more.begin(), more.end());
  }
  const measure::Track f = measure::FrequencyTrack(x, kRate);
  constexpr int kStart = 4 * kCall;
  EXPECT_NEAR(Cents(measure::MeanOver(f, 0, kStart - 50), 440.0), 0.0, 1.0);
  EXPECT_NEAR(Cents(measure::MeanOver(f, kStart + 40, kStart + 88), 440.0 * std::sqrt(2.0)), 0.0,
              150.0);
  EXPECT_NEAR(Cents(measure::MeanOver(f, kStart + kCall + 20, kStart + 5 * kCall), 880.0), 0.0,
              1.0);
}

TEST(ExpressionSeam, CutoffFactorMultipliesTheFiltersCutoff) {
  // The low-pass at 440 Hz with the damping of the square root of 2 passes its cutoff at -3 dB;
  // at twice and half the cutoff, the bilinear image of the two-pole passes what it predicts.
  const auto gain = [](double hz, double cutoffHz) {
    const double w =
        std::tan(measure::kPi * hz / kRate) / std::tan(measure::kPi * cutoffHz / kRate);
    return 1.0 / std::sqrt((1 - w * w) * (1 - w * w) + 2.0 * w * w);
  };
  const int cutWord =
      static_cast<int>(std::lround(32767.0 * std::log(440.0 / 30.0) / std::log(17000.0 / 30.0)));
  const double cutoffHz = 30.0 * std::pow(17000.0 / 30.0, cutWord / 32767.0);
  const auto amplitude = [&](float factor) {
    Player p({{"Filter1Cut", cutWord}});
    p.Aim(0.0f, factor);
    p.Render(16 * kCall);
    const std::vector<float> x = p.Render(8192);
    return measure::ToneAmplitude(x.data(), 8192, 440.0, kRate);
  };
  const double at1 = amplitude(1.0f);
  for (const float factor : {2.0f, 0.5f, 4.0f}) {
    SCOPED_TRACE(factor);
    const double expected = gain(440.0, cutoffHz * factor) / gain(440.0, cutoffHz);
    EXPECT_NEAR(20.0 * std::log10(amplitude(factor) / at1), 20.0 * std::log10(expected), 0.1);
  }
}

TEST(ExpressionSeam, LevelScalesTheVoiceAndItsStepDoesNotClick) {
  Player p;
  const std::vector<float> steady = p.Render(4096);
  const double full = measure::ToneAmplitude(steady.data(), 4096, 440.0, kRate);
  double ownStep = 0.0;
  for (size_t i = 1; i < steady.size(); ++i)
    ownStep = std::max<double>(ownStep, std::fabs(steady[i] - steady[i - 1]));

  // From full level to silence in one call: the ramp's steps stay within the note's own.
  for (const bool jump : {false, true}) {
    Player q;
    std::vector<float> x = q.Render(kCall);
    q.Aim(0.0f, 1.0f, 0.0f, jump);
    const std::vector<float> more = q.Render(2 * kCall);
    x.insert(x.end(), more.begin(), more.end());
    double largest = 0.0;
    for (size_t i = 1; i < x.size(); ++i)
      largest = std::max<double>(largest, std::fabs(x[i] - x[i - 1]));
    if (jump) {
      EXPECT_GT(largest, 2.0 * ownStep);  // what the ramp prevents
    } else {
      EXPECT_LE(largest, ownStep * 1.01);
    }
  }
  Player half;
  half.Aim(0.0f, 1.0f, 0.5f);
  half.Render(kCall);
  const std::vector<float> x = half.Render(4096);
  EXPECT_NEAR(measure::ToneAmplitude(x.data(), 4096, 440.0, kRate) / full, 0.5, 0.002);
}

// Twenty voices bending, pressing and swelling across calls of every length, as the heavy
// test of the vector forms plays them.
std::vector<float> PlayMoving(platform::VectorForm form) {
  const platform::ForcedVectorForm forced(form);
  host::Host h(kRate, 1400, host::Scheduling::Deterministic);
  h.SetTrackCount(20);
  h.Set("Filter1Cut", 12000);
  h.Set("Filter1Emph", 20000);
  h.Apply();
  for (int t = 0; t < 20; ++t) h.Note(t, NoteByte(30 + 3 * t), 100, (11 * t) % 128);
  h.Apply();
  std::vector<float> out;
  const int lengths[] = {128, 100, 7, 1, 64, 333};
  float block[333];
  for (int call = 0; call < 90; ++call) {
    for (int t = 0; t < 20; ++t) {
      const double phase = 0.1 * call + t;
      SetVoiceExpression(h.machine(), t,
                         {static_cast<float>(0.05 * std::sin(phase)),
                          static_cast<float>(std::exp2(std::cos(phase))),
                          static_cast<float>(0.75 + 0.25 * std::sin(2.0 * phase))},
                         call % 17 == t % 17 ? 0 : 128);
    }
    const int n = lengths[call % 6];
    if (!h.Render(block, n)) std::fill_n(block, n, 0.0f);
    out.insert(out.end(), block, block + n);
  }
  return out;
}

TEST(ExpressionSeam, EveryFormGivesItsScalarReferencesBitsWhileTheSeamMoves) {
  const std::vector<float> reference = PlayMoving(platform::VectorForm::kScalar);
  for (const platform::VectorForm form : {platform::VectorForm::k128, platform::VectorForm::k256}) {
    if (form == platform::VectorForm::k256 && platform::ProcessorVectorForm() != form) continue;
    const std::vector<float> x = PlayMoving(form);
    ASSERT_EQ(x.size(), reference.size());
    EXPECT_TRUE(std::equal(x.begin(), x.end(), reference.begin(), [](float a, float b) {
      return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    }));
  }
}

}  // namespace
}  // namespace tarsk
