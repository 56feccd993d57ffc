// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavetable/build_table_set.h"

#include <vector>

#include "wavetable/table_builder.h"

namespace tarsk {

void BuildTableSet(TableBuilder& builder, const SetInputs& inputs, WaveTableSet& set,
                   LockFreeQueue& handOff) noexcept {
  builder.mode = inputs.mode;
  builder.shape = inputs.shape;
  builder.strength = inputs.strength;
  builder.width = inputs.width;
  builder.shift = inputs.shift;
  builder.replyQueue = &handOff;
  builder.outputSet = &set;
  builder.busy = true;
  // Build: exactly one call, which hands the set over and clears busy.
  while (builder.busy) builder.Build();
  void* built = nullptr;
  handOff.Dequeue(built);
}

std::unique_ptr<WaveTableSet> BuildTableSet(const SetInputs& inputs) {
  std::vector<WaveTableSet*> liveSets;  // the builder's list of live sets; a build does not use it
  auto builder = std::make_unique<TableBuilder>(liveSets);
  LockFreeQueue handOff(1);
  auto set = std::make_unique<WaveTableSet>();
  BuildTableSet(*builder, inputs, *set, handOff);
  return set;
}

}  // namespace tarsk
