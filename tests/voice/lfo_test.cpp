// SPDX-License-Identifier: GPL-3.0-or-later
// LFO values, their four-sample steps and the phase arithmetic the voice and filter rely on.
#include "voice/lfo.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace tarsk {
namespace {

constexpr double kPhaseScale44100 = 4294967296.0 / 44100.0;

struct LfoTest : testing::Test {
  LfoSettings settings;
  double phaseScale = kPhaseScale44100;
  Lfo lfo{settings, phaseScale};
  float out[32];

  // The value held at phase `at`, read through a one-sample render.
  float ValueAt(int32_t wave, uint32_t at) {
    settings.wave = wave;
    lfo.phase = at;
    lfo.Render(out, 1);
    return out[0];
  }
};

TEST_F(LfoTest, SpeedBecomesAPhaseIncrement) {
  settings.speed.current = 2.0;
  EXPECT_EQ(lfo.Increment(), 194783u);  // 2 * 2^32 / 44100 = 194783.097, truncated
}

TEST_F(LfoTest, SineTableHoldsOneCycle) {
  EXPECT_EQ(lfo.SineTable[0], 0.0f);
  EXPECT_EQ(lfo.SineTable[64], 1.0f);
  EXPECT_EQ(lfo.SineTable[192], -1.0f);
  EXPECT_NEAR(lfo.SineTable[128], 0.0f, 1e-7f);
  EXPECT_NEAR(lfo.SineTable[256], 0.0f, 1e-7f);  // closes the cycle for interpolation
  EXPECT_NEAR(lfo.SineTable[32], 0.70710678f, 1e-7f);
}

TEST_F(LfoTest, WaveValuesAtKeyPhases) {
  settings.depth.current = 0.5;
  struct Case {
    int32_t wave;
    uint32_t phase;
    float value;
  };
  const Case cases[] = {
      {1, 0u, 0.5f},       {2, 0u, -0.5f},       {1, 1u << 31, 0.0f},
      {2, 1u << 31, 0.0f}, {0, 1u << 30, 0.5f},  {0, 3u << 30, -0.5f},
      {0, 0u, 0.0f},       {1, 1u << 30, 0.25f}, {2, 3u << 30, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wave " << c.wave << " phase " << c.phase);
    EXPECT_EQ(ValueAt(c.wave, c.phase), c.value);
    lfo.phase = c.phase;
    EXPECT_EQ(lfo.AdvanceAndValue(0), c.value);
  }
  // The unsigned phase just before the wrap: the ramps are about to close their cycle.
  EXPECT_NEAR(ValueAt(1, 0xFFFFFFFFu), -0.5f, 1e-6f);
  EXPECT_NEAR(ValueAt(2, 0xFFFFFFFFu), 0.5f, 1e-6f);
}

// Values are held for four samples counted from the start of the call; a rising ramp climbs by
// 4 x inc x 2^-31 x depth from step to step, and the phase moves by n x inc.
TEST_F(LfoTest, RendersInFourSampleSteps) {
  settings.wave = 2;
  settings.depth.current = 1.0;
  settings.speed.current = 15.0;
  const uint32_t inc = lfo.Increment();
  const double rise = 4.0 * inc / 2147483648.0;
  for (int n : {1, 4, 5, 7, 32}) {
    SCOPED_TRACE(n);
    lfo.phase = 0;
    lfo.Render(out, n);
    EXPECT_EQ(lfo.phase, static_cast<uint32_t>(n) * inc);
    EXPECT_EQ(out[0], -1.0f);
    for (int i = 1; i < n; ++i) {
      if (i % 4 == 0) {
        EXPECT_NEAR(out[i] - out[i - 1], rise, 1e-6) << i;
      } else {
        EXPECT_EQ(out[i], out[i - 1]) << i;
      }
    }
  }
}

// Steps are counted from each call's start, so calls whose lengths are multiples of four give
// the values and end phase of one call over the same samples: a whole block of 32 (taken in one
// run of eight steps) against 16 + 16, 4 x 8 and 12 + 20, for every wave. And the filter's point
// values over several calls at once are those of one call after another.
TEST_F(LfoTest, CallsOfWholeStepsJoinSeamlessly) {
  settings.depth.current = 0.83;
  settings.speed.current = 777.0;
  const std::vector<std::vector<int>> splits = {{16, 16}, {4, 4, 4, 4, 4, 4, 4, 4}, {12, 20}};
  for (int32_t wave : {0, 1, 2}) {
    settings.wave = wave;
    lfo.phase = 0xFFF00000u;
    float whole[32];
    lfo.Render(whole, 32);
    const uint32_t end = lfo.phase;
    for (const std::vector<int>& split : splits) {
      lfo.phase = 0xFFF00000u;
      int at = 0;
      for (int n : split) {
        lfo.Render(out + at, n);
        at += n;
      }
      EXPECT_EQ(lfo.phase, end) << wave;
      for (int i = 0; i < 32; ++i)
        EXPECT_EQ(out[i], whole[i]) << "wave " << wave << " sample " << i;
    }

    const int spans[] = {8, 8, 3, 16};
    float together[4];
    lfo.phase = 0x12345678u;
    lfo.AdvanceAndValues(4, spans, together);
    const uint32_t afterTogether = lfo.phase;
    lfo.phase = 0x12345678u;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(lfo.AdvanceAndValue(spans[c]), together[c]) << c;
    EXPECT_EQ(lfo.phase, afterTogether);
  }
}

TEST_F(LfoTest, PhaseWrapsModulo2To32) {
  settings.speed.current = 15.0;
  const uint32_t inc = lfo.Increment();
  lfo.phase = 0xFFFFFFFFu - inc;
  lfo.Render(out, 32);
  EXPECT_EQ(lfo.phase, 0xFFFFFFFFu - inc + 32u * inc);  // unsigned arithmetic wraps
}

TEST_F(LfoTest, ZeroDepthGivesZeros) {
  settings.speed.current = 15.0;
  for (int32_t wave : {0, 1, 2}) {
    settings.wave = wave;
    lfo.phase = 0x12345678u;
    std::fill_n(out, 32, 1.0f);
    lfo.Render(out, 32);
    for (float v : out) EXPECT_EQ(v, 0.0f) << wave;
    EXPECT_EQ(lfo.AdvanceAndValue(8), 0.0f);
  }
}

// The filter's point value is taken after the phase has moved over the call, so two calls of 8
// samples and one of 16 end at the same phase but sample different points.
TEST_F(LfoTest, PointValueIsTakenAfterAdvancing) {
  settings.wave = 2;
  settings.depth.current = 1.0;
  settings.speed.current = 15.0;
  const uint32_t inc = lfo.Increment();
  const float atEight = lfo.AdvanceAndValue(8);
  EXPECT_EQ(lfo.phase, 8u * inc);
  EXPECT_EQ(atEight, ValueAt(2, 8u * inc));
  lfo.phase = 8u * inc;
  const float atSixteen = lfo.AdvanceAndValue(8);

  Lfo once{settings, phaseScale};
  EXPECT_EQ(once.AdvanceAndValue(16), atSixteen);
  EXPECT_EQ(once.phase, lfo.phase);
  EXPECT_NE(atEight, atSixteen);
}

// Selectors outside 0..2 play the sine, and reading them stays inside the table.
TEST_F(LfoTest, UnknownWavesPlayTheSine) {
  settings.depth.current = 0.5;
  settings.speed.current = 15.0;
  float sine[32];
  settings.wave = 0;
  lfo.phase = 0x9ABCDEF0u;
  lfo.Render(sine, 32);
  const float sinePoint = lfo.AdvanceAndValue(8);
  for (int32_t wave :
       {3, -1, 1000, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(wave);
    settings.wave = wave;
    lfo.phase = 0x9ABCDEF0u;
    lfo.Render(out, 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], sine[i]);
    EXPECT_EQ(lfo.AdvanceAndValue(8), sinePoint);
  }
}

}  // namespace
}  // namespace tarsk
