// SPDX-License-Identifier: GPL-3.0-or-later
// The builder's starting waveform, shared by the transform and shaping tests.
#pragma once

#include <array>

namespace tarsk::wavetable_test {

using Array = std::array<float, 256>;

// A rising ramp from -8192 to 8128 in steps of 64: one cycle of a sawtooth.
inline Array Ramp() {
  Array x;
  for (int i = 0; i < 256; ++i) x[i] = static_cast<float>(-8192 + 64 * i);
  return x;
}

}  // namespace tarsk::wavetable_test
