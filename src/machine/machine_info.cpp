// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/machine_info.h"

#include <array>
#include <cstring>
#include <utility>

#include "machine/parameter_table.h"

namespace tarsk {

namespace {

// Expands the index pack into the addresses of the rows' own records, in table order. Nothing is
// copied, so the host reads the same records as the code here.
template <std::size_t... I>
constexpr std::array<const ParameterInfo*, kParameterCount> PointersTo(std::index_sequence<I...>) {
  return {&kParameterTable[I].info...};
}
constexpr auto kParameterPointers = PointersTo(std::make_index_sequence<kParameterCount>{});

// Filled by position, so the order must follow MachineInfo's fields. The empty braces zero the
// padding.
constexpr StoredMachineInfo kInfo = {
    {
        1,   // kind
        15,  // version
        0,   // flags
        1,   // minTracks
        kMaxTracks,
        kGlobalParameterCount,
        kTrackParameterCount,
        kParameterPointers.data(),
        0,
        nullptr,
        "kx tarsk",
        "tarsk",
        "Quennick",
        "About kx tarsk...",
    },
    {},
};

// Value-block offsets, computed once from the widths so the table stays the one source.
struct Offsets {
  int value[kParameterCount];
  constexpr Offsets() : value() {
    int at = 0;
    for (int i = 0; i < kGlobalParameterCount; ++i) {
      // Values are packed without alignment: the byte Osc1Mode sits at 0, the word Osc1Shape at 1
      // and the word Osc1ShapeFast at 3.
      value[i] = at;
      at += kParameterTable[i].info.type == ParameterType::Word ? 2 : 1;
    }
    // Track offsets restart at 0 within each track's entry; index alone serves because all three
    // values are one byte wide.
    for (int i = 0; i < kTrackParameterCount; ++i) value[kGlobalParameterCount + i] = i;
  }
};
constexpr Offsets kOffsets;

// Adding 1 holds only while the last global parameter is a byte. The 64 parameters, 27 of them
// words, give 64 + 27 = 91.
constexpr int GlobalBlockSize() { return kOffsets.value[kGlobalParameterCount - 1] + 1; }
static_assert(GlobalBlockSize() == kGlobalValueBlockSize);

}  // namespace

int ParameterOffset(int index) noexcept {
  return index >= 0 && index < kParameterCount ? kOffsets.value[index] : -1;
}

int ParameterWidth(int index) noexcept {
  if (index < 0 || index >= kParameterCount) return 0;
  return kParameterTable[index].info.type == ParameterType::Word ? 2 : 1;
}

const MachineInfo& TheMachineInfo() noexcept { return kInfo.info; }

// Track parameters are ignored as well, since their offsets refer to a different block.
void StoreParameterValue(uint8_t* globalBlock, int index, int value) noexcept {
  if (index < 0 || index >= kGlobalParameterCount) return;
  uint8_t* at = globalBlock + kOffsets.value[index];
  // Written byte by byte because a word may start at an odd offset: 16384 is stored as 0x00, then
  // 0x40.
  at[0] = static_cast<uint8_t>(value);
  if (kParameterTable[index].info.type == ParameterType::Word)
    at[1] = static_cast<uint8_t>(value >> 8);
}

void StoreDefaultValues(uint8_t* globalBlock) noexcept {
  for (int i = 0; i < kGlobalParameterCount; ++i) {
    StoreParameterValue(globalBlock, i, kParameterTable[i].info.defaultValue);
  }
}

// Case-sensitive search over global and track rows, so "Note" gives 64; name must not be null.
int FindParameter(const char* name) noexcept {
  for (int i = 0; i < kParameterCount; ++i) {
    if (std::strcmp(kParameterTable[i].info.name, name) == 0) return i;
  }
  return -1;
}

}  // namespace tarsk
