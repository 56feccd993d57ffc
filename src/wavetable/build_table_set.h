// SPDX-License-Identifier: GPL-3.0-or-later
// One wave table set from its five inputs, in one call: the steps every caller of the builder
// takes (write the inputs, point it at the set and a queue, build, take the set back).
#pragma once

#include <cstdint>
#include <memory>

#include "base/lock_free_queue.h"
#include "base/wave_table_set.h"

namespace tarsk {

class TableBuilder;

// The builder's five inputs for one set, raw as the oscillator's settings hold them: mode
// 0..128, the others 0..32767. The defaults are the machine's own (a plain sawtooth).
struct SetInputs {
  int32_t mode = 0;
  int32_t shape = 0;
  int32_t strength = 0;
  int32_t width = 32767;
  int32_t shift = 0;
  bool operator==(const SetInputs&) const = default;
};

// Builds the set for `inputs` into `set` with `builder`, which delivers it to `handOff` (empty,
// room for one), from where it is taken back: the caller decides where the set goes. Allocates
// nothing and takes no lock.
void BuildTableSet(TableBuilder& builder, const SetInputs& inputs, WaveTableSet& set,
                   LockFreeQueue& handOff) noexcept;

// For callers that keep no builder: makes one, and the set, for this one build.
std::unique_ptr<WaveTableSet> BuildTableSet(const SetInputs& inputs);

}  // namespace tarsk
