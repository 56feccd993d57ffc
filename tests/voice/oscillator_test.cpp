// SPDX-License-Identifier: GPL-3.0-or-later
// The oscillator core's arithmetic: increments and their ceiling, the mip level a block reads,
// the held value and its band-limited steps, the state of a fresh core, and the double.
#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "platform/vector_width.h"
#include "voice/oscillator_fixture.h"

namespace tarsk {
namespace {

using oscillator_test::FillSet;
using oscillator_test::FrequencyFor;
using oscillator_test::OscillatorFixture;

constexpr uint32_t kOctaveUp = 2 * kUnitRatio;

TEST(OscillatorIncrement, UnitRatioClearsTheLowFourBits) {
  for (uint32_t base :
       {0u, 1u, 15u, 16u, 17u, 0x00012345u, 0x12345678u, 0x74198AB0u, 0x74198ABFu}) {
    EXPECT_EQ(OscillatorIncrement(base, kUnitRatio), (base >> 4) << 4) << std::hex << base;
  }
}

TEST(OscillatorIncrement, CeilingAt20kHz) {
  struct Case {
    uint32_t base;
    uint32_t ratio;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x74198AB0u, kUnitRatio, 0x74198AB0u},   // the ceiling itself
      {0x74198AC0u, kUnitRatio, 0x74198AB0u},   // one step above it
      {0x40000000u, kOctaveUp, 0x74198AB0u},    // a quarter cycle, an octave up
      {0x3A0CC558u, kOctaveUp, 0x74198AB0u},    // half the ceiling, doubled, clears to it
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0x74198AB0u},  // the largest product does not wrap
      {0x20000000u, kUnitRatio / 2, 0x10000000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OscillatorIncrement(c.base, c.ratio), c.expected)
        << std::hex << c.base << " x " << c.ratio;
  }
}

class CoreTest : public OscillatorFixture, public ::testing::Test {
protected:
  // Renders `count` samples in blocks of up to 32 at a constant ratio.
  void RenderConstant(OscillatorCore& core, float* out, int count, uint32_t ratio = kUnitRatio) {
    uint32_t ratios[32];
    std::fill_n(ratios, 32, ratio);
    for (int done = 0; done < count; done += 32) {
      core.Render(out + done, std::min(32, count - done), ratios);
    }
  }

  OscillatorCore core{settings, service.get(), PhaseScale};
  WaveTableSet set;
};

TEST_F(CoreTest, NegativeFrequencyPlaysAtTheCeiling) {
  // Reachable through a negative detune on a low note: the base wraps to a huge increment.
  FillSet(set, [](int, int) { return int16_t{0}; });
  core.table = &set;
  core.frequency = -3.0;
  float out[32];
  RenderConstant(core, out, 32);
  EXPECT_EQ(core.phase, 32u * kIncrementCeiling);
}

// Level L sample i holds 1000 (L + 1) + i, so the value read names the level and the index.
int16_t LevelMarker(int level, int index) {
  return static_cast<int16_t>(1000 * (level + 1) + index);
}

TEST_F(CoreTest, LevelAndShiftFollowTheIncrement) {
  struct Case {
    uint32_t increment;
    int level;
  };
  const Case cases[] = {
      {0x00100000u, 0}, {(1u << 24) - 16, 0}, {1u << 24, 1}, {(1u << 25) - 16, 1},   {1u << 25, 2},
      {1u << 28, 5},    {(1u << 30) - 16, 6}, {1u << 30, 7}, {kIncrementCeiling, 7},
  };
  FillSet(set, LevelMarker);
  for (const Case& c : cases) {
    OscillatorCore fresh(settings, service.get(), PhaseScale);
    fresh.table = &set;
    fresh.frequency = FrequencyFor(c.increment);
    float out[64];
    RenderConstant(fresh, out, 64);
    SCOPED_TRACE(::testing::Message() << std::hex << c.increment);
    EXPECT_EQ(fresh.phase, 64u * c.increment);
    EXPECT_EQ(fresh.lastIndex, static_cast<int32_t>(fresh.phase >> (24 + c.level)));
    EXPECT_EQ(fresh.lastSample, LevelMarker(c.level, fresh.lastIndex));
  }
}

TEST_F(CoreTest, LevelZeroReadsEverySample) {
  FillSet(set, LevelMarker);
  core.table = &set;
  core.frequency = FrequencyFor((1u << 24) - 16);  // just under one sample per output sample
  std::bitset<256> seen;
  float out;
  RenderConstant(core, &out, 1);  // still at index 0, which a fresh core counts as read
  for (int i = 1; i < 300; ++i) {
    RenderConstant(core, &out, 1);
    seen.set(static_cast<size_t>(core.lastIndex));
    ASSERT_EQ(core.lastSample, LevelMarker(0, core.lastIndex)) << i;
  }
  EXPECT_TRUE(seen.all());
}

TEST_F(CoreTest, TheBlockLastRatioChoosesTheLevel) {
  FillSet(set, LevelMarker);
  core.table = &set;
  core.frequency = FrequencyFor((1u << 24) - 16);
  const uint32_t base = PhaseIncrement(PhaseScale * core.frequency);
  const uint32_t slow = OscillatorIncrement(base, kUnitRatio);      // level 0
  const uint32_t fast = OscillatorIncrement(base, 8 * kUnitRatio);  // level 3
  ASSERT_EQ(static_cast<int>(std::bit_width(slow)), 24);
  ASSERT_EQ(static_cast<int>(std::bit_width(fast)), 27);
  uint32_t ratios[32];
  float out[32];

  // Eight times faster only at the end: the whole block reads level 3.
  std::fill_n(ratios, 31, kUnitRatio);
  ratios[31] = 8 * kUnitRatio;
  core.Render(out, 32, ratios);
  EXPECT_EQ(core.phase, 31 * slow + fast);
  EXPECT_EQ(core.lastSample, LevelMarker(3, static_cast<int>(core.phase >> 27)));

  // Eight times faster except at the end: level 0, though each sample moves at its own ratio.
  const uint32_t before = core.phase;
  std::fill_n(ratios, 31, 8 * kUnitRatio);
  ratios[31] = kUnitRatio;
  core.Render(out, 32, ratios);
  EXPECT_EQ(core.phase - before, 31 * fast + slow);
  EXPECT_EQ(core.lastSample, LevelMarker(0, static_cast<int>(core.phase >> 24)));
}

TEST_F(CoreTest, ConstantTableSettlesSixteenSamplesAfterTheFirstChange) {
  // Index changes to an equal sample add nothing, whatever the level and the rate.
  FillSet(set, [](int, int) { return int16_t{5000}; });
  for (uint32_t increment : {1u << 18, (1u << 24) - 16, 0x0ABCDE0u, 1u << 27, kIncrementCeiling}) {
    OscillatorCore fresh(settings, service.get(), PhaseScale);
    fresh.table = &set;
    fresh.frequency = FrequencyFor(increment);
    float out[512];
    RenderConstant(fresh, out, 512);
    // A fresh core holds 0 at index 0; the first index reached is the one change of value.
    const int level = std::max(0, static_cast<int>(std::bit_width(increment)) - 24);
    const uint32_t samplesPerIndex = uint32_t{1} << (24 + level);
    const int firstChange = static_cast<int>((samplesPerIndex + increment - 1) / increment) - 1;
    SCOPED_TRACE(::testing::Message() << std::hex << increment);
    ASSERT_LT(firstChange + 16, 512);
    for (int i = firstChange + 16; i < 512; ++i) ASSERT_EQ(out[i], 5000.0f) << i;
    for (int32_t slot : fresh.ring) EXPECT_EQ(slot, 5000 * 256);
  }
}

// One change of held value, from `from` to `to`, with the phase set up so that it happens at the
// first sample of a block.
struct StepCase {
  int16_t from;
  int16_t to;
  uint32_t increment;
  uint32_t phaseAtChange;  // phase after the first sample
  int32_t lastIndex;       // index held before the change
  int expectedQ;           // sub-sample position the correction must use
};

class StepTest : public CoreTest {
protected:
  void Check(const StepCase& c) {
    FillSet(set, [&](int, int i) { return i < 128 ? c.from : c.to; });
    OscillatorCore fresh(settings, service.get(), PhaseScale);
    fresh.table = &set;
    fresh.frequency = c.increment == 0 ? 0.0 : FrequencyFor(c.increment);
    fresh.phase = c.phaseAtChange - c.increment;
    fresh.lastIndex = c.lastIndex;
    fresh.lastSample = c.from;
    std::fill_n(fresh.ring, 16, c.from * 256);  // held long enough for the ring to settle
    fresh.ringPos = 11;                         // the correction wraps round the ring
    float out[32];
    RenderConstant(fresh, out, 32);
    ASSERT_EQ(fresh.phase, c.phaseAtChange + 31 * c.increment);

    const double difference = static_cast<double>(c.to) - c.from;
    for (int k = 0; k < 16; ++k) {
      const int32_t step = BlepTable[64 * k + c.expectedQ];
      // D >> 3 drops up to 7/8 of a unit of D/8 from the correction, and the two shifts after
      // it round down: together at most 8 |step| / 32768 + 1.
      const double expected = c.from + difference * step / 32768.0;
      const double tolerance = 8.0 * std::abs(step) / 32768.0 + 1.0;
      EXPECT_NEAR(out[k], expected, tolerance) << "tap " << k;
    }
    for (int i = 16; i < 32; ++i) EXPECT_EQ(out[i], c.to) << i;
  }
};

TEST_F(StepTest, ChangeFollowsTheBandLimitedStep) {
  // An increment of 2^20 is 2^14 phase units per 1/64 of a sample: the position is the phase
  // past the sample boundary in units of 2^14.
  constexpr uint32_t kIncrement = 1u << 20;
  constexpr uint32_t kBoundary = 128u << 24;
  const StepCase cases[] = {
      {0, 8000, kIncrement, kBoundary, 127, 0},
      {1000, -7000, kIncrement, kBoundary + 17 * (1u << 14), 127, 17},
      {-32768, 32767, kIncrement, kBoundary + 32 * (1u << 14), 127, 32},  // the largest D
      {32767, -32768, kIncrement, kBoundary + 63 * (1u << 14), 127, 63},
      {5, 12350, kIncrement, kBoundary + 40 * (1u << 14) + 123, 127, 40},  // D not a multiple of 8
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " q " << c.expectedQ);
    Check(c);
  }
}

TEST_F(StepTest, IncrementBelow64TakesPositionZero) {
  // The sixty-fourth of such an increment is 0: the position is 0 instead of a division by
  // zero. A standing phase (increment 0) still changes index when the previous block read
  // another level, here pretended by a held index of 100.
  constexpr uint32_t kBoundary = 128u << 24;
  const StepCase cases[] = {
      {-3000, 9000, 0, kBoundary + 777, 100, 0},
      {2000, -2000, 48, kBoundary + 32, 127, 0},
      {0, 4000, 16, kBoundary + 8, 127, 0},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "increment " << c.increment);
    Check(c);
  }
}

TEST_F(CoreTest, FreshCoreTreatsIndexZeroAsAlreadyRead) {
  // lastIndex starts at 0 with a held 0: slot 0 of the first set is skipped, and the first
  // change of value comes with index 1.
  FillSet(set, [](int, int i) { return static_cast<int16_t>(i == 0 ? 3000 : -2000); });
  core.table = &set;
  core.frequency = FrequencyFor(1u << 20);
  float out[64];
  RenderConstant(core, out, 64);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(out[i], 0.0f) << i;  // phase still inside index 0
  EXPECT_LT(out[24], -1000.0f);                               // nine samples into the step
  EXPECT_EQ(out[63], -2000.0f);
}

TEST_F(CoreTest, NoTableIsSilentAndStandsStill) {
  core.frequency = 440.0;
  float out[32];
  std::fill_n(out, 32, 123.0f);
  RenderConstant(core, out, 32);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(core.phase, 0u);
  EXPECT_EQ(core.lastIndex, 0);
  EXPECT_EQ(core.ringPos, 0);
}

// The core's 128-bit and 256-bit forms give the samples of the scalar form and leave its state,
// call after call: notes from the bottom to the ceiling, vibrato and jumps that change the level
// inside a run of blocks, two tables swapped under the cores, blocks of every length. The 256-bit
// form is skipped where the processor lacks it.
TEST_F(CoreTest, VectorFormsGiveTheScalarFormsBits) {
  for (const platform::VectorForm form : {platform::VectorForm::k128, platform::VectorForm::k256}) {
    const bool wide = form == platform::VectorForm::k256;
    if (wide && platform::ProcessorVectorForm() != form) {
      GTEST_SKIP() << "this processor runs the 128-bit form only";
    }
    SCOPED_TRACE(wide ? "256-bit form" : "128-bit form");
    const platform::ForcedVectorForm forced(form);
    std::mt19937 random(5);
    WaveTableSet set, other;
    FillSet(set, [&random](int, int) { return static_cast<int16_t>(random()); });
    FillSet(other,
            [](int level, int i) { return static_cast<int16_t>((i << level) * 97 - 12000); });
    OscillatorCore reference{settings, service.get(), PhaseScale};
    OscillatorCore vector{settings, service.get(), PhaseScale};
    // Notes from the bottom past the ceiling, then increments of exact powers of two, whose
    // crossings fall on whole sub-sample positions (a quotient with no remainder).
    for (int note = 0; note < 54; ++note) {
      const bool exact = note >= 40;
      const double frequency = exact ? (std::ldexp(1.0, note - 24) + 0.5) / PhaseScale
                                     : 20.0 * std::pow(2.0, note * 0.25);
      for (OscillatorCore* c : {&reference, &vector}) {
        if (note == 40) c->phase = 0;  // so that every crossing is a multiple of the increment
        c->frequency = frequency;
        c->table = note % 3 == 2 ? &other : &set;
      }
      for (int call = 0; call < 60; ++call) {
        const int n = 1 + static_cast<int>(random() % 32);
        uint32_t ratios[32];
        const bool jump = random() % 4 == 0;  // an octave up or down for the whole block
        for (int i = 0; i < n; ++i) {
          const double vibrato = exact ? 1.0 : 1.0 + 0.04 * std::sin(0.05 * (call * 32 + i));
          const double octave = jump ? (call % 2 == 0 ? 2.0 : 0.5) : 1.0;
          ratios[i] = static_cast<uint32_t>(vibrato * octave * kUnitRatio);
        }
        float a[32], b[32];
        RenderCoreScalar(reference, a, n, ratios);
        vector.Render(b, n, ratios);
        SCOPED_TRACE(testing::Message() << "note " << note << " call " << call << " n " << n);
        ASSERT_EQ(std::memcmp(a, b, sizeof(float) * n), 0);
        ASSERT_EQ(reference.phase, vector.phase);
        ASSERT_EQ(reference.lastIndex, vector.lastIndex);
        ASSERT_EQ(reference.lastSample, vector.lastSample);
        ASSERT_EQ(reference.ringPos, vector.ringPos);
        ASSERT_EQ(std::memcmp(reference.ring, vector.ring, sizeof reference.ring), 0);
      }
    }
  }
}

class DoubleTest : public OscillatorFixture, public ::testing::TestWithParam<double> {
protected:
  static int16_t Ramp(int level, int i) { return static_cast<int16_t>((i << level) * 64 - 8192); }
};

TEST_P(DoubleTest, RunsExactlyWhenItsFloatLevelIsNotZero) {
  const double level = GetParam();
  const float w = static_cast<float>(level);
  WaveTableSet set;
  FillSet(set, Ramp);
  OscillatorSettings plain;
  settings.doubleLevel.current = level;

  WavetableOscillator with(settings, service.get(), PhaseScale);
  WavetableOscillator without(plain, service.get(), PhaseScale);
  for (WavetableOscillator* o : {&with, &without}) {
    o->mainCore.table = &set;
    o->doubleCore.table = &set;
    o->mainCore.frequency = 440.0;
    o->doubleCore.frequency = 663.5;
  }
  uint32_t ratios[32];
  std::fill_n(ratios, 32, kUnitRatio);
  float out[32];
  float reference[32];
  for (int block = 0; block < 4; ++block) {
    with.Render(out, 32, ratios);
    without.Render(reference, 32, ratios);
    for (int i = 0; i < 32; ++i) {
      const float expected = w == 0.0f ? reference[i] : w * with.doubleBuffer[i] + reference[i];
      ASSERT_EQ(out[i], expected) << "block " << block << " sample " << i;
    }
  }
  EXPECT_EQ(without.doubleCore.phase, 0u);
  if (w == 0.0f) {
    EXPECT_EQ(with.doubleCore.phase, 0u);
  } else {
    EXPECT_EQ(with.doubleCore.phase,
              128u * OscillatorIncrement(PhaseIncrement(PhaseScale * 663.5), kUnitRatio));
  }
}

// 1e-60 is not 0 as a double but is as a float, so the double stays silent; 1e-40 survives as a
// subnormal float and runs it.
INSTANTIATE_TEST_SUITE_P(Levels, DoubleTest,
                         ::testing::Values(0.0, -0.0, 1e-60, 1e-40, -0.25, 0.75, 1.0));

}  // namespace
}  // namespace tarsk
