// SPDX-License-Identifier: GPL-3.0-or-later
// One oscillator shape as eight band-limited mip levels of signed 16-bit samples.
#pragma once

#include <cstdint>

namespace tarsk {

// Level L occupies slots 256*L .. 256*L + 255 and holds 256 >> L samples of one cycle in its
// first slots, band-limited to harmonic 128 >> L. The remaining slots of a level are never
// written and must not be read.
struct WaveTableSet {
  static constexpr int kLevels = 8;
  static constexpr int kSlotsPerLevel = 256;

  int16_t slots[kLevels * kSlotsPerLevel];

  int16_t* Level(int level) noexcept { return slots + level * kSlotsPerLevel; }
  const int16_t* Level(int level) const noexcept { return slots + level * kSlotsPerLevel; }
};
static_assert(sizeof(WaveTableSet) == 4096);

}  // namespace tarsk
