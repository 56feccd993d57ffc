// SPDX-License-Identifier: GPL-3.0-or-later
// The static description the host reads through GetInfo: machine record and parameter table.
// The layouts are the host's and binding on 32-bit Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarsk {

enum class ParameterType : int32_t { Note = 0, Byte = 2, Word = 3 };

struct ParameterInfo {
  ParameterType type;
  const char* name;
  const char* description;
  int32_t minValue;
  int32_t maxValue;
  int32_t noValue;
  int32_t flags;
  int32_t defaultValue;
};

struct MachineInfo {
  int32_t kind;
  int32_t version;
  int32_t flags;
  int32_t minTracks;
  int32_t maxTracks;
  int32_t globalParameterCount;
  int32_t trackParameterCount;
  const ParameterInfo* const* parameters;
  int32_t attributeCount;
  const void* attributes;
  const char* name;
  const char* shortName;
  const char* author;
  const char* commands;
};

// The record as stored: followed by zero bytes up to offset 64 for hosts that read further.
struct StoredMachineInfo {
  MachineInfo info;
  uint8_t padding[sizeof(MachineInfo) < 64 ? 64 - sizeof(MachineInfo) : 8];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ParameterInfo) == 32);
static_assert(offsetof(ParameterInfo, name) == 4);
static_assert(offsetof(ParameterInfo, defaultValue) == 28);
static_assert(sizeof(MachineInfo) == 56);
static_assert(offsetof(MachineInfo, parameters) == 28);
static_assert(offsetof(MachineInfo, commands) == 52);
static_assert(sizeof(StoredMachineInfo) == 64);
#endif

inline constexpr int kGlobalParameterCount = 64;
inline constexpr int kTrackParameterCount = 3;
inline constexpr int kParameterCount = kGlobalParameterCount + kTrackParameterCount;
inline constexpr int kMaxTracks = 20;
inline constexpr int kGlobalValueBlockSize = 91;
inline constexpr int kTrackEntrySize = 3;
inline constexpr int kTrackValueBlockSize = kMaxTracks * kTrackEntrySize;

// Byte offset of a parameter's value in the GlobalValueBlock (0..63) or in one track's entry of
// the TrackValueBlock (64..66); -1 outside 0..66.
int ParameterOffset(int index) noexcept;
// Width in bytes of a parameter's value: 1 or 2.
int ParameterWidth(int index) noexcept;

const MachineInfo& TheMachineInfo() noexcept;

// Writes a global parameter's raw value into a GlobalValueBlock at its offset and width, as a
// host does (little-endian words); the value's low byte or word is kept.
void StoreParameterValue(uint8_t* globalBlock, int index, int value) noexcept;
// Every global parameter's default, as the host's first tick writes them.
void StoreDefaultValues(uint8_t* globalBlock) noexcept;

// Index of the parameter with this host-visible name, or -1.
int FindParameter(const char* name) noexcept;

// What a plug-in, its hosts and its interface are told about a parameter beyond the host's
// record above. The machine's global parameters have one such row each (native builds only; the
// module has no use for them), and the plug-ins' own parameters are rows of the same kind.
struct ParameterWord {
  int value;
  const char* text;
};

// Hints a row gives, any combination.
namespace parameter_flags {
inline constexpr uint32_t kInteger = 1u << 0;       // whole values only
inline constexpr uint32_t kSwitch = 1u << 1;        // off (min) or on (max)
inline constexpr uint32_t kSelector = 1u << 2;      // only the values its words name exist
inline constexpr uint32_t kMachineTexts = 1u << 3;  // FormatValue has a text for each value
inline constexpr uint32_t kInert = 1u << 4;         // kept for the layout; nothing reads it
inline constexpr uint32_t kLogarithmic = 1u << 5;   // a host's control moves it exponentially
inline constexpr uint32_t kNotAutomatable = 1u << 6;
inline constexpr uint32_t kOnInStandalone = 1u << 7;  // a switch the JACK program starts on
}  // namespace parameter_flags

struct ParameterDescription {
  const char* name;    // as hosts show it
  const char* symbol;  // the LV2 port symbol and the key of saved states
  const char* label;   // the interface's short name; null where the interface names it itself
  float minValue;
  float maxValue;
  float defaultValue;
  uint32_t flags;
  const char* unit;                      // "" for none
  std::span<const ParameterWord> words;  // a selector's or switch's words; empty for numbers
  // The lower-case key of a preset file's line that sets it ("volume = -3"), for a parameter a
  // preset holds beside the machine's (which a preset names by their names); null for none.
  const char* presetKey;

  constexpr bool Has(uint32_t flag) const { return (flags & flag) != 0; }
};

// The rows of the 64 global parameters in index order; native builds only.
std::span<const ParameterDescription> GlobalParameterRows() noexcept;

}  // namespace tarsk
