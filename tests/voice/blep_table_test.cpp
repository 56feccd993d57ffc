// SPDX-License-Identifier: GPL-3.0-or-later
// The band-limited step against reference values. The table is generated
// (tools/gen_blep_table.py); a few points of it are exact by construction, the rest may lie
// within +-9 of the reference: the windowed sinc's integral fixes the shape, not every last unit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "voice/oscillator.h"

namespace tarsk {
namespace {

constexpr int kTolerance = 9;

TEST(BlepTable, MatchesTheReferenceTaps) {
  // Taps k = 0..15 at sub-sample positions 0 and 32.
  constexpr int kReference[16][2] = {
      {1, 6},         {-1, -40},      {-110, -148},   {-42, 261},
      {612, 642},     {-7, -1259},    {-2302, -1757}, {1630, 8137},
      {16661, 25114}, {31444, 34631}, {35034, 33942}, {32712, 32109},
      {32172, 32529}, {32821, 32916}, {32872, 32803}, {32767, 32762},
  };
  int worst = 0;
  for (int k = 0; k < 16; ++k) {
    for (int column = 0; column < 2; ++column) {
      const int entry = 64 * k + 32 * column;
      const int deviation = BlepTable[entry] - kReference[k][column];
      EXPECT_LE(std::abs(deviation), kTolerance) << "tap " << k << " entry " << entry;
      worst = std::max(worst, std::abs(deviation));
    }
  }
  std::printf("largest deviation from the reference taps: %d\n", worst);
}

TEST(BlepTable, EndsCentreAndSymmetry) {
  EXPECT_NEAR(BlepTable[0], 1, kTolerance);
  EXPECT_EQ(BlepTable[511], 16384);  // half-way, exactly
  EXPECT_EQ(BlepTable[1023], 32768);
  EXPECT_EQ(BlepTable[1024], 32768);
  for (int k = 0; k <= 511; ++k) {
    EXPECT_NEAR(BlepTable[511 - k] + BlepTable[511 + k], 32768, 1) << k;
  }
}

TEST(BlepTable, OvershootAndUndershootAreWhereTheyBelong) {
  const int32_t* begin = BlepTable;
  const int32_t* end = BlepTable + 1025;
  // 118 entries (about 1.84 output samples) either side of the centre: the first zero of the
  // sinc at pi / 1.70 samples.
  EXPECT_EQ(*std::max_element(begin, end), BlepTable[629]);
  EXPECT_EQ(*std::min_element(begin, end), BlepTable[393]);
  EXPECT_NEAR(BlepTable[629], 35140, kTolerance);
  EXPECT_NEAR(BlepTable[393], -2373, kTolerance);
  // The oscillator's 32-bit correction products are proved free of overflow for |step| <= 36000.
  for (const int32_t* p = begin; p != end; ++p) EXPECT_LE(std::abs(*p), 36000);
}

}  // namespace
}  // namespace tarsk
