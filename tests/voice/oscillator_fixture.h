// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the oscillator tests: settings, a stand-in table service, and helpers that
// give a core an exact phase increment.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/patch_settings.h"
#include "base/wave_table_set.h"
#include "service/table_service.h"
#include "voice/oscillator.h"
#include "voice/oscillator_test_support.h"
#include "wavetable/table_builder.h"

namespace tarsk::oscillator_test {

inline constexpr double kSampleRate = 44100.0;

// The cores keep a reference to the machine's table service; rendering never touches it
// (requests and hand-backs happen in the per-tick update), but it is a real one.
struct ServiceStandIn {
  std::vector<WaveTableSet*> tableSets;
  TableBuilder builder{tableSets};
  TableService service{builder, tableSets};
  TableService& get() noexcept { return service; }
};

// A frequency whose base increment, at the test's sample rate, falls in the middle of the
// 16-wide window that clears to `increment` (a multiple of 16): the rounding of the product
// with the phase scale can then not move the result.
inline double FrequencyFor(uint32_t increment) {
  return (static_cast<double>(increment) + 8.0) / PhaseScale;
}

// Every slot of every level (used ones and unused ones) set by f(level, index).
inline void FillSet(WaveTableSet& set, const std::function<int16_t(int, int)>& f) {
  for (int level = 0; level < WaveTableSet::kLevels; ++level) {
    for (int i = 0; i < WaveTableSet::kSlotsPerLevel; ++i) set.Level(level)[i] = f(level, i);
  }
}

class OscillatorFixture {
protected:
  OscillatorFixture() { PhaseScale = 4294967296.0 / kSampleRate; }

  OscillatorSettings settings;
  ServiceStandIn service;
};

}  // namespace tarsk::oscillator_test
