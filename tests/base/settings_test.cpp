// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <gtest/gtest.h>
#include <string>

#include "base/patch_settings.h"
#include "machine/format_value.h"
#include "machine/machine_info.h"

namespace tarsk {
namespace {

// A global parameter's offset is the sum of the widths before it: index 0 takes one byte and
// indexes 1 to 8 two each, so index 9 starts at 1 + 16 = 17.
TEST(ValueBlockLayout, OffsetsFollowTheParameterWidths) {
  struct Case {
    int index;
    int offset;
    int width;
  };
  // The rows sit mostly where the width changes, since a wrong width shows up in the next offset.
  // Index 64 starts again at 0 because the track parameters are laid out in a block of their own,
  // so a global and a track parameter can share an offset.
  const Case cases[] = {
      {0, 0, 1},   {1, 1, 2},   {9, 17, 2},  {10, 19, 1}, {14, 23, 2}, {15, 25, 1},
      {27, 48, 2}, {32, 54, 2}, {33, 56, 2}, {36, 62, 2}, {37, 64, 1}, {38, 65, 1},
      {63, 90, 1}, {64, 0, 1},  {65, 1, 1},  {66, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParameterOffset(c.index), c.offset) << c.index;
    EXPECT_EQ(ParameterWidth(c.index), c.width) << c.index;
  }
  // The 64 global parameters take a byte each and 27 of them a second one, 64 + 27 = 91, which
  // agrees with the last one's offset of 90 and width of 1.
  int total = 0;
  for (int i = 0; i < kGlobalParameterCount; ++i) total += ParameterWidth(i);
  EXPECT_EQ(total, 91);
  // Indexes on either side of the valid 0..66 give -1, which can't be mistaken for an offset.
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
  // For the delay, 0 is both the smallest value and the "no value" mark, so a delay of 0 can't be
  // told from an empty entry. The note avoids this by starting at 1.
  EXPECT_EQ(info.parameters[66]->noValue, 0);
  // The pitch range ends at 32768, not 32767, so that its middle, 16384, is exactly half of it.
  EXPECT_EQ(info.parameters[9]->maxValue, 32768);
  EXPECT_EQ(info.parameters[64]->minValue, 1);
}

// The host's records, the value block and the value texts, all read from the parameter table,
// against their frozen form: songs stored by the host and hosts reading the records rely on every
// field. Texts at a third of the range and at the top.
TEST(ValueBlockLayout, TheTableGivesTheFrozenRecordsOffsetsAndTexts) {
  // One row per parameter. The type also settles the width: rows of type 3 take two bytes in the
  // block, those of types 0 and 2 one. A null text means that FormatValue gives null for that
  // value.
  struct Frozen {
    int type;
    const char* name;
    const char* description;
    int min, max, noValue, flags, def, offset;
    const char* third;
    const char* top;
  };
  // Row i is compared with parameter i, so the order of the rows is part of what is frozen:
  // inserting or swapping a parameter shifts the indexes and offsets after it. The texts show each
  // scale's divisor: sustain values divide by 127, so 42 reads 0.331 and the top value 128 reads
  // 1.008, or 0.068 dB. PitchEnv is (value - 64) / 2, giving -11.0 at 42 and 32.0 at 128.
  const Frozen frozen[kParameterCount] = {
      {2, "Osc1Mode", "Osc1Mode", 0, 128, 255, 2, 0, 0, "0.328", "^_^_"},
      {3, "Osc1Shape", "Osc1Shape", 0, 32767, 65535, 2, 0, 1, "0.3333", "1.0000"},
      {3, "Osc1ShapeFast", "Osc1ShapeFast", 0, 32767, 65535, 2, 16384, 3, nullptr, nullptr},
      {3, "Osc1ShapeSlow", "Osc1ShapeSlow", 0, 32767, 65535, 2, 16384, 5, nullptr, nullptr},
      {3, "Osc1Strength", "Osc1Strength", 0, 32767, 65535, 2, 0, 7, "0.3333", "1.0000"},
      {3, "Osc1StrengthFast", "Osc1StrengthFast", 0, 32767, 65535, 2, 16384, 9, nullptr, nullptr},
      {3, "Osc1StrengthSlow", "Osc1StrengthSlow", 0, 32767, 65535, 2, 16384, 11, nullptr, nullptr},
      {3, "Osc1Width", "Osc1Width", 0, 32767, 65535, 2, 32767, 13, "0.3333", "1.0000"},
      {3, "Osc1Shift", "Osc1Shift", 0, 32767, 65535, 2, 0, 15, "5.9998", "16.0000"},
      {3, "Osc1Pitch", "Osc1Pitch", 0, 32768, 65535, 2, 16384, 17, "-3.0007 st", "+12.0000 st"},
      {2, "Osc1Attack", "Osc1Attack", 0, 128, 255, 2, 0, 19, "6.107 ms", "27702.546 ms"},
      {2, "Osc1Decay", "Osc1Decay", 0, 128, 255, 2, 0, 20, "6.107 ms", "27702.546 ms"},
      {2, "Osc1Sustain", "Osc1Sustain", 0, 128, 255, 2, 128, 21, "-9.611 dB", "0.068 dB"},
      {2, "Osc1Release", "Osc1Release", 0, 128, 255, 2, 128, 22, "6.107 ms", "27702.546 ms"},
      {3, "Osc1Mix", "Osc1Mix", 0, 32767, 65535, 2, 32767, 23, "-9.543 dB", "-0.000 dB"},
      {2, "Osc2Mode", "Osc2Mode", 0, 128, 255, 2, 0, 25, "0.328", "^_^_"},
      {3, "Osc2Shape", "Osc2Shape", 0, 32767, 65535, 2, 0, 26, "0.3333", "1.0000"},
      {3, "Osc2ShapeFast", "Osc2ShapeFast", 0, 32767, 65535, 2, 16384, 28, nullptr, nullptr},
      {3, "Osc2ShapeSlow", "Osc2ShapeSlow", 0, 32767, 65535, 2, 16384, 30, nullptr, nullptr},
      {3, "Osc2Strength", "Osc2Strength", 0, 32767, 65535, 2, 0, 32, "0.3333", "1.0000"},
      {3, "Osc2StrengthFast", "Osc2StrengthFast", 0, 32767, 65535, 2, 16384, 34, nullptr, nullptr},
      {3, "Osc2StrengthSlow", "Osc2StrengthSlow", 0, 32767, 65535, 2, 16384, 36, nullptr, nullptr},
      {3, "Osc2Width", "Osc2Width", 0, 32767, 65535, 2, 32767, 38, "0.3333", "1.0000"},
      {3, "Osc2Shift", "Osc2Shift", 0, 32767, 65535, 2, 0, 40, "5.9998", "16.0000"},
      {3, "Osc2Pitch", "Osc2Pitch", 0, 32768, 65535, 2, 16384, 42, "-3.0007 st", "+12.0000 st"},
      {3, "Osc2Double", "Osc2Double", 0, 32767, 65535, 2, 0, 44, "-9.543 dB", "-0.000 dB"},
      {3, "Osc2DblPitch", "Osc2DblPitch", 0, 32768, 65535, 2, 16384, 46, "-3.0007 st",
       "+12.0000 st"},
      {3, "Osc2DblPitchLin", "Osc2DblPitchLin", 0, 32768, 65535, 2, 16384, 48, "-6.6675 Hz",
       "+20.0000 Hz"},
      {2, "Osc2Attack", "Osc2Attack", 0, 128, 255, 2, 0, 50, "6.107 ms", "27702.546 ms"},
      {2, "Osc2Decay", "Osc2Decay", 0, 128, 255, 2, 0, 51, "6.107 ms", "27702.546 ms"},
      {2, "Osc2Sustain", "Osc2Sustain", 0, 128, 255, 2, 128, 52, "-9.611 dB", "0.068 dB"},
      {2, "Osc2Release", "Osc2Release", 0, 128, 255, 2, 128, 53, "6.107 ms", "27702.546 ms"},
      {3, "Osc2Mix", "Osc2Mix", 0, 32767, 65535, 2, 0, 54, "-9.543 dB", "-0.000 dB"},
      {3, "Filter1Cut", "Filter1Cut", 0, 32767, 65535, 2, 32767, 56, "0.3333", "1.0000"},
      {3, "Filter1Emph", "Filter1Emph", 0, 32767, 65535, 2, 0, 58, "0.3333", "1.0000"},
      {3, "Filter1Envelope", "Filter1Envelope", 0, 32767, 65535, 2, 16384, 60, "-1.3335",
       "+3.9998"},
      {3, "Filter1KeyTrack", "Filter1KeyTrack", 0, 32767, 65535, 2, 16384, 62, "-0.6667",
       "+1.9999"},
      {2, "Filter1Depth", "Filter1Depth", 0, 127, 255, 2, 0, 64, nullptr, nullptr},
      {2, "Filter1Speed", "Filter1Speed", 0, 127, 255, 2, 0, 65, nullptr, nullptr},
      {2, "Filter1LfoWave", "Filter1LfoWave", 0, 2, 255, 2, 0, 66, nullptr, nullptr},
      {2, "Filter1Mode", "Filter1Mode", 0, 2, 255, 2, 0, 67, "Lowpass", "Highpass"},
      {2, "FilterAttack", "FilterAttack", 0, 128, 255, 2, 6, 68, "6.107 ms", "27702.546 ms"},
      {2, "FilterDecay", "FilterDecay", 0, 128, 255, 2, 30, 69, "6.107 ms", "27702.546 ms"},
      {2, "FilterSustain", "FilterSustain", 0, 128, 255, 2, 50, 70, "0.331", "1.008"},
      {2, "FilterRelease", "FilterRelease", 0, 128, 255, 2, 20, 71, "6.107 ms", "27702.546 ms"},
      {2, "PitchAttack", "PitchAttack", 0, 128, 255, 2, 6, 72, "6.107 ms", "27702.546 ms"},
      {2, "PitchDecay", "PitchDecay", 0, 128, 255, 2, 30, 73, "6.107 ms", "27702.546 ms"},
      {2, "PitchSustain", "PitchSustain", 0, 128, 255, 2, 50, 74, "0.331", "1.008"},
      {2, "PitchRelease", "PitchRelease", 0, 128, 255, 2, 20, 75, "6.107 ms", "27702.546 ms"},
      {2, "PitchEnv", "PitchEnv", 0, 128, 255, 2, 64, 76, "-11.0", "32.0"},
      {2, "PitchDepth", "PitchDepth", 0, 127, 255, 2, 0, 77, nullptr, nullptr},
      {2, "PitchSpeed", "PitchSpeed", 0, 127, 255, 2, 0, 78, nullptr, nullptr},
      {2, "PitchWave", "PitchWave", 0, 2, 255, 2, 0, 79, nullptr, nullptr},
      {2, "PitchGlide", "PitchGlide", 0, 128, 255, 2, 0, 80, nullptr, nullptr},
      {2, "Attack", "Attack", 0, 128, 255, 2, 6, 81, "6.107 ms", "27702.546 ms"},
      {2, "Decay", "Decay", 0, 128, 255, 2, 30, 82, "6.107 ms", "27702.546 ms"},
      {2, "Sustain", "Sustain", 0, 128, 255, 2, 50, 83, "-9.611 dB", "0.068 dB"},
      {2, "Release", "Release", 0, 128, 255, 2, 20, 84, "6.107 ms", "27702.546 ms"},
      {2, "AmpDepth", "AmpDepth", 0, 127, 255, 2, 0, 85, nullptr, nullptr},
      {2, "AmpSpeed", "AmpSpeed", 0, 127, 255, 2, 0, 86, nullptr, nullptr},
      {2, "AmpWave", "AmpWave", 0, 2, 255, 2, 0, 87, nullptr, nullptr},
      {2, "LFO1Depth", "LFO1Depth", 0, 127, 255, 2, 0, 88, nullptr, nullptr},
      {2, "LFO1Speed", "LFO1Speed", 0, 127, 255, 2, 0, 89, nullptr, nullptr},
      {2, "LFO1Wave", "LFO1Wave", 0, 2, 255, 2, 0, 90, nullptr, nullptr},
      {0, "Note", "Note", 1, 156, 0, 0, 0, 0, nullptr, nullptr},
      {2, "Velocity", "Note velocity", 0, 128, 255, 0, 128, 1, nullptr, nullptr},
      {2, "Delay", "Trigger delay", 0, 127, 0, 0, 0, 2, nullptr, nullptr},
  };
  const MachineInfo& info = TheMachineInfo();
  // This must stop the test on a mismatch, because the loop below indexes the machine's records up
  // to kParameterCount.
  ASSERT_EQ(info.globalParameterCount + info.trackParameterCount, kParameterCount);
  int blockBytes = 0;
  for (int i = 0; i < kParameterCount; ++i) {
    const Frozen& f = frozen[i];
    const ParameterInfo& p = *info.parameters[i];
    EXPECT_EQ(static_cast<int>(p.type), f.type) << f.name;
    EXPECT_STREQ(p.name, f.name);
    EXPECT_STREQ(p.description, f.description);
    EXPECT_EQ(p.minValue, f.min) << f.name;
    EXPECT_EQ(p.maxValue, f.max) << f.name;
    EXPECT_EQ(p.noValue, f.noValue) << f.name;
    EXPECT_EQ(p.flags, f.flags) << f.name;
    EXPECT_EQ(p.defaultValue, f.def) << f.name;
    EXPECT_EQ(ParameterOffset(i), f.offset) << f.name;
    EXPECT_EQ(FindParameter(f.name), i);
    // A null text becomes "(none)", since building a std::string from null is undefined; a null
    // then matches only a null, unless a real text reads the same.
    const auto text = [](const char* t) { return std::string(t ? t : "(none)"); };
    // The division is an integer one: 128 / 3 gives 42, 32767 / 3 and 32768 / 3 both give 10922,
    // and the note's (1 + 156) / 3 gives 52.
    EXPECT_EQ(text(FormatValue(i, (f.min + f.max) / 3)), text(f.third)) << f.name;
    EXPECT_EQ(text(FormatValue(i, f.max)), text(f.top)) << f.name;
    // Track parameters are left out, as they don't belong to the global block whose size is
    // checked below.
    if (i < kGlobalParameterCount) blockBytes += ParameterWidth(i);
  }
  EXPECT_EQ(blockBytes, kGlobalValueBlockSize);
  EXPECT_EQ(kGlobalValueBlockSize, 91);
}

// The expected step is a 32nd plus a 16th of the gap, each rounded down. For a gap of 20 that is 0
// + 1; for 15 both parts are 0, so without the final jump the value would never arrive. Step
// returns whether the value moved.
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

// Rounding down also applies to negative gaps: for a gap of -1 both parts round to -1, so the
// value drops by 2 and passes its target. The next gap is +1, which the jump closes. Changing the
// rounding to truncation toward zero would break this sequence.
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

// The flags are cleared first, so only the pass itself can set them. The second pass finds nothing
// to move and must clear them again.
TEST(SmoothingPass, FirstPassMarksBothOscillatorsChanged) {
  PatchSettings p;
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
  // The cutoff starts at 0.5 and covers 14% of the gap of 1.0 in one pass, reaching 0.64.
  EXPECT_DOUBLE_EQ(p.filter.cutoff.current, 0.5 + 1.0 * 0.14);
}

// The expected ratio is 2^(2x - 1), so equal steps of x are equal musical intervals: 0.25 lies
// half an octave below the centre.
TEST(PitchCurve, OctaveDownToOctaveUp) {
  struct Case {
    double x;
    double ratio;
  };
  const Case cases[] = {
      {0.0, 0.5}, {0.25, std::pow(2.0, -0.5)}, {0.5, 1.0}, {0.75, std::pow(2.0, 0.5)}, {1.0, 2.0}};
  for (const Case& c : cases) EXPECT_NEAR(PitchCurve(c.x), c.ratio, 1e-12) << c.x;
  // These are compared exactly, without the tolerance above: the default pitch word 16384 must
  // give a ratio of precisely 1, or an untouched oscillator would be slightly detuned.
  EXPECT_EQ(PitchCurve(16384 / 32768.0), 1.0);
  EXPECT_EQ(PitchCurve(1.0), 2.0);
}

// The times fit 0.1 ms * 10^(5.4 v / 127): v = 0 gives 0.1 ms, which is 4.41 samples at 44100 Hz,
// and 127 gives 25118.86 ms. Value 128 is one more step of the same curve, about 10% longer. With
// the coefficient 0.2697, about a quarter of the gap remains after 4.41 samples.
TEST(Conversions, StageTimesAndCoefficients) {
  EXPECT_NEAR(StageSamples(0, 44100), 4.41, 1e-12);
  EXPECT_NEAR(OnePoleCoefficient(4.41), 0.2697, 5e-5);
  EXPECT_NEAR(StageMilliseconds(128), 27702.546, 1e-3);
  EXPECT_NEAR(StageMilliseconds(127), 25118.86, 0.01);
}

TEST(Conversions, DampingEitherSideOfTheBend) {
  EXPECT_NEAR(FilterDamping(0), std::sqrt(2.0), 1e-12);
  EXPECT_GT(FilterDamping(29490), 0.125);
  EXPECT_LT(FilterDamping(29491), 0.125);
  EXPECT_NEAR(FilterDamping(32767), -0.045, 1e-12);
}

// The fraction is dropped toward zero and the integer is then taken modulo 2^32: -1.5 becomes -1,
// which wraps to 0xFFFFFFFF, and 2^32 + 5 becomes 5. NaN gives 0.
TEST(PhaseIncrementConversion, TruncatesAndWrapsWithoutUndefinedConversions) {
  const struct {
    double x;
    uint32_t expected;
  } cases[] = {
      {194783.9, 194783u},
      {-1.5, 0xFFFFFFFFu},
      // Both sides of the 32-bit conversion's range, where the 64-bit one takes over.
      {2147483647.9, 0x7FFFFFFFu},
      {2147483648.0, 0x80000000u},
      {3000000000.5, 3000000000u},
      {-2147483647.5, 0x80000001u},
      {-2147483648.0, 0x80000000u},
      {-2147483649.5, 0x7FFFFFFFu},
      {4294967296.0 + 5.0, 5u},
      {-4294967296.0 - 5.0, 0xFFFFFFFBu},
      {std::nan(""), 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(PhaseIncrement(c.x), c.expected) << c.x;
  // Converting a double beyond the 64-bit integer range is undefined in C++, so huge values must
  // give the same result as 9.2e18, which lies just inside the limit of 2^63, about 9.223e18.
  EXPECT_EQ(PhaseIncrement(1e300), PhaseIncrement(9.2e18));
  EXPECT_EQ(PhaseIncrement(-1e300), PhaseIncrement(-9.2e18));
}

}  // namespace
}  // namespace tarsk
