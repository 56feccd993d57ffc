// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/format_value.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>

namespace tarsk {
namespace {

// Pins the display text of parameter values: exact strings for chosen index and value pairs, null
// for indices without a text, and bounded length for extreme values. Comparisons go through a
// std::string copy, and null becomes "(null)" because building a std::string from a null pointer
// is undefined.
std::string Text(int index, int value) {
  const char* t = FormatValue(index, value);
  return t ? t : "(null)";
}

TEST(FormatValue, TextsInEachParametersUnit) {
  struct Case {
    int index;
    int value;
    const char* text;
  };
  // Rows sit at the ends, centres and special cases of each scale. At index 9, 20000 gives 6 (1 -
  // cos 2 pi (20000 / 32768 - 1/2)) = 1.3854 semitones. At index 56 full scale is 127, so 128
  // reads 20 log10(128 / 127) = 0.068 dB.
  const Case cases[] = {
      {9, 16384, "+0.0000 st"},
      {9, 32768, "+12.0000 st"},
      {9, 0, "-12.0000 st"},
      {9, 20000, "+1.3854 st"},
      {24, 32768, "+12.0000 st"},
      {26, 0, "-12.0000 st"},
      {14, 16384, "-6.021 dB"},
      {14, 32767, "-0.000 dB"},
      {14, 0, "-inf"},
      {56, 127, "0.000 dB"},
      {56, 128, "0.068 dB"},
      {56, 50, "-8.097 dB"},
      {56, 0, "-inf"},
      {12, 127, "0.000 dB"},
      {54, 0, "0.100 ms"},
      {54, 6, "0.180 ms"},
      {54, 128, "27702.546 ms"},
      {49, 64, "0.0"},
      {49, 0, "-32.0"},
      {49, 128, "32.0"},
      {8, 0, "1.0000"},
      {8, 32767, "16.0000"},
      {0, 64, "0.500"},
      {0, 0, "////"},
      {15, 128, "^_^_"},
      {27, 32768, "+20.0000 Hz"},
      {35, 0, "-4.0000"},
      {36, 32767, "+1.9999"},
      {40, 0, "Lowpass"},
      {40, 1, "Bandpass"},
      {40, 2, "Highpass"},
      {40, 3, "--"},
      {43, 127, "1.000"},
      {1, 32767, "1.0000"},
      {33, 0, "0.0000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text(c.index, c.value), c.text) << c.index << " " << c.value;
}

TEST(FormatValue, NullWhereTheHostShowsTheNumber) {
  for (int index : {2,  3,  5,  6,  17, 18, 20, 21, 37, 38,      39,
                    50, 51, 52, 53, 58, 63, 64, 66, -1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(FormatValue(index, 5), nullptr) << index;
  }
}

TEST(FormatValue, ConstantTextsAreNotTheSharedBuffer) {
  const char* lowpass = FormatValue(40, 0);
  const char* number = FormatValue(1, 5);
  // Equal pointers would mean the number had overwritten the mode name.
  EXPECT_NE(lowpass, number);
  EXPECT_STREQ(FormatValue(0, 0), "////");
}

TEST(FormatValue, AnyValueGivesATerminatedTextThatFits) {
  for (int index = 0; index < 58; ++index) {
    for (int value : {INT_MIN, -1, 65535, 1 << 20, INT_MAX}) {
      const char* t = FormatValue(index, value);
      if (t) {
        // At most 19 characters, so text and terminator fit in 20 bytes.
        EXPECT_LT(std::string(t).size(), 20u) << index << " " << value;
      }
    }
  }
}

}  // namespace
}  // namespace tarsk
