// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers on wave table sets for the tests.
#pragma once

#include <algorithm>

#include "base/wave_table_set.h"

namespace tarsk::support {

// How many samples level `level` holds: the slots past them are never written.
constexpr int LevelSamples(int level) { return WaveTableSet::kSlotsPerLevel >> level; }

// Whether two sets hold the same samples in every level.
inline bool SameSamples(const WaveTableSet& a, const WaveTableSet& b) {
  for (int level = 0; level < WaveTableSet::kLevels; ++level) {
    if (!std::equal(a.Level(level), a.Level(level) + LevelSamples(level), b.Level(level))) {
      return false;
    }
  }
  return true;
}

}  // namespace tarsk::support
