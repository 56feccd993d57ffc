/*
 * Pins the numeric rules that turn stored parameter values into sound settings, mostly by
 * comparing results with worked figures. The layout tests tie parameter indices to byte offsets,
 * widths and records. The smoothing tests step values towards their targets and depend on call
 * order, since each pass starts from the state left by the last. The conversion tests check pitch,
 * stage time, damping and phase results at their boundaries.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "machine/machine_info.h"
#include "machine/patch_settings.h"

namespace tarsk {
namespace {

TEST(ValueBlockLayout, OffsetsFollowTheParameterWidths) {
  struct Case { int index; int offset; int width; };
  // Offsets are running sums of widths: index 1 starts at 1 and eight two-byte values follow, so
  // index 9 sits at 1 + 8 * 2 = 17. Index 63 ends at 90 + 1 = 91, the global total, and index 64
  // starts again from 0.
  const Case cases[] = {
      {0, 0, 1}, {1, 1, 2}, {9, 17, 2}, {10, 19, 1}, {14, 23, 2}, {15, 25, 1}, {27, 48, 2},
      {32, 54, 2}, {33, 56, 2}, {36, 62, 2}, {37, 64, 1}, {38, 65, 1}, {63, 90, 1},
      {64, 0, 1}, {65, 1, 1}, {66, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParameterOffset(c.index), c.offset) << c.index;
    EXPECT_EQ(ParameterWidth(c.index), c.width) << c.index;
  }
  int total = 0;
  for (int i = 0; i < kGlobalParameterCount; ++i) total += ParameterWidth(i);
  EXPECT_EQ(total, 91);
  // Indices just outside 0 to 66 give -1 instead of an offset.
  EXPECT_EQ(ParameterOffset(-1), -1);
  EXPECT_EQ(ParameterOffset(67), -1);
}

TEST(ValueBlockLayout, NamesAndRecords) {
  const MachineInfo& info = TheMachineInfo();
  EXPECT_EQ(FindParameter("Filter1Depth"), 37);
  EXPECT_EQ(FindParameter("Filter1Speed"), 38);
  EXPECT_EQ(FindParameter("LFO1Wave"), 63);
  EXPECT_EQ(FindParameter("Nope"), -1);
  EXPECT_STREQ(info.parameters[65]->description, "Note velocity");
  EXPECT_STREQ(info.parameters[66]->description, "Trigger delay");
  EXPECT_EQ(info.parameters[66]->noValue, 0);
  EXPECT_EQ(info.parameters[9]->maxValue, 32768);
  EXPECT_EQ(info.parameters[64]->minValue, 1);
}

TEST(SmoothedInt, UpwardJumpAndCreep) {
  SmoothedInt s;
  s.current = 0;
  s.target = 32767;
  EXPECT_TRUE(s.Step());
  EXPECT_EQ(s.current, 3070);  // 1023 + 2047
  // A gap of 16..31 creeps by one; below 16 it jumps the rest.
  s.current = 32767 - 20;
  s.Step();
  EXPECT_EQ(s.current, 32767 - 19);
  s.current = 32767 - 15;
  s.Step();
  EXPECT_EQ(s.current, 32767);
  EXPECT_FALSE(s.Step());
}

// The figures fit a step of (gap >> 5) + (gap >> 4). A gap of 20 gives 0 + 1, while a gap of -1
// gives -1 - 1 = -2, which overshoots the target and needs a second pass to come back.
TEST(SmoothedInt, OneBelowTakesTwoMovingPasses) {
  SmoothedInt s;
  s.current = 32767;
  s.target = 32766;
  EXPECT_TRUE(s.Step());
  EXPECT_EQ(s.current, 32765);  // down by 2
  EXPECT_TRUE(s.Step());
  EXPECT_EQ(s.current, 32766);  // up by 1
  EXPECT_FALSE(s.Step());
}

TEST(SmoothingPass, FirstPassMarksBothOscillatorsChanged) {
  PatchSettings p;
  // Cleared first, so a true flag can only come from the pass itself. The second pass finds
  // nothing left to move and resets both.
  p.osc1.changed = false;
  p.osc2.changed = false;
  p.SmoothingPass();
  EXPECT_TRUE(p.osc1.changed);
  EXPECT_TRUE(p.osc2.changed);
  EXPECT_EQ(p.osc1.width.current, 32767);
  p.SmoothingPass();
  EXPECT_FALSE(p.osc1.changed);
  EXPECT_FALSE(p.osc2.changed);
  // One-pole rule.
  p.filter.cutoff.target = 1.5;
  p.SmoothingPass();
  // Cutoff starts at 0.5 and covers 0.14 of the remaining gap per pass: 0.5 + (1.5 - 0.5) * 0.14 =
  // 0.64.
  EXPECT_DOUBLE_EQ(p.filter.cutoff.current, 0.5 + 1.0 * 0.14);
}

TEST(PitchCurve, OctaveDownToOctaveUp) {
  struct Case { double x; double ratio; };
  // The ratios follow 2^(2x - 1), so x = 0.25 gives 2^-0.5. The centre and top must also be exact,
  // not merely close.
  const Case cases[] = {{0.0, 0.5}, {0.25, std::pow(2.0, -0.5)}, {0.5, 1.0},
                        {0.75, std::pow(2.0, 0.5)}, {1.0, 2.0}};
  for (const Case& c : cases) EXPECT_NEAR(PitchCurve(c.x), c.ratio, 1e-12) << c.x;
  EXPECT_EQ(PitchCurve(16384 / 32768.0), 1.0);
  EXPECT_EQ(PitchCurve(1.0), 2.0);
}

TEST(Conversions, StageTimesAndCoefficients) {
  EXPECT_NEAR(StageSamples(0, 44100), 4.41, 1e-12);
  EXPECT_NEAR(OnePoleCoefficient(4.41), 0.2697, 5e-5);
  // Input 128 gives a longer time than 127, so the curve is not clamped at 127.
  EXPECT_NEAR(StageMilliseconds(128), 27702.546, 1e-3);
  EXPECT_NEAR(StageMilliseconds(127), 25118.86, 0.01);
}

TEST(Conversions, DampingEitherSideOfTheBend) {
  EXPECT_NEAR(FilterDamping(0), std::sqrt(2.0), 1e-12);
  // Adjacent inputs straddle 0.125, which places the bend between them. At full scale the damping
  // is slightly negative, not held at zero.
  EXPECT_GT(FilterDamping(29490), 0.125);
  EXPECT_LT(FilterDamping(29491), 0.125);
  EXPECT_NEAR(FilterDamping(32767), -0.045, 1e-12);
}

TEST(PhaseIncrementConversion, TruncatesAndWrapsWithoutUndefinedConversions) {
  EXPECT_EQ(PhaseIncrement(194783.9), 194783u);
  // Truncation goes towards zero before wrapping modulo 2^32: -1.5 becomes -1, then 0xFFFFFFFF.
  // Casting an out-of-range double or a NaN straight to an integer is undefined in C++, so the
  // huge and NaN inputs need defined results.
  EXPECT_EQ(PhaseIncrement(-1.5), 0xFFFFFFFFu);
  EXPECT_EQ(PhaseIncrement(4294967296.0 + 5.0), 5u);
  EXPECT_EQ(PhaseIncrement(1e300), PhaseIncrement(9.2e18));
  EXPECT_EQ(PhaseIncrement(std::nan("")), 0u);
}

}  // namespace
}  // namespace tarsk
