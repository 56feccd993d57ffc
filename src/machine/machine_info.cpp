#include "machine/machine_info.h"

#include <array>
#include <cstring>
#include <utility>

namespace tarsk {

namespace {

constexpr ParameterType kNote = ParameterType::Note;
constexpr ParameterType kByte = ParameterType::Byte;
constexpr ParameterType kWord = ParameterType::Word;
constexpr int32_t kGlobal = 2;  // flag the host expects on every global parameter

// Byte parameters use 255 as "no new value", words 65535.
constexpr ParameterInfo Byte(const char* name, int32_t max, int32_t def) {
  return {kByte, name, name, 0, max, 255, kGlobal, def};
}
constexpr ParameterInfo Word(const char* name, int32_t max, int32_t def) {
  return {kWord, name, name, 0, max, 65535, kGlobal, def};
}

constexpr ParameterInfo kParameters[kParameterCount] = {
    Byte("Osc1Mode", 128, 0),
    Word("Osc1Shape", 32767, 0),
    Word("Osc1ShapeFast", 32767, 16384),
    Word("Osc1ShapeSlow", 32767, 16384),
    Word("Osc1Strength", 32767, 0),
    Word("Osc1StrengthFast", 32767, 16384),
    Word("Osc1StrengthSlow", 32767, 16384),
    Word("Osc1Width", 32767, 32767),
    Word("Osc1Shift", 32767, 0),
    Word("Osc1Pitch", 32768, 16384),
    Byte("Osc1Attack", 128, 0),
    Byte("Osc1Decay", 128, 0),
    Byte("Osc1Sustain", 128, 128),
    Byte("Osc1Release", 128, 128),
    Word("Osc1Mix", 32767, 32767),
    Byte("Osc2Mode", 128, 0),
    Word("Osc2Shape", 32767, 0),
    Word("Osc2ShapeFast", 32767, 16384),
    Word("Osc2ShapeSlow", 32767, 16384),
    Word("Osc2Strength", 32767, 0),
    Word("Osc2StrengthFast", 32767, 16384),
    Word("Osc2StrengthSlow", 32767, 16384),
    Word("Osc2Width", 32767, 32767),
    Word("Osc2Shift", 32767, 0),
    Word("Osc2Pitch", 32768, 16384),
    Word("Osc2Double", 32767, 0),
    Word("Osc2DblPitch", 32768, 16384),
    Word("Osc2DblPitchLin", 32768, 16384),
    Byte("Osc2Attack", 128, 0),
    Byte("Osc2Decay", 128, 0),
    Byte("Osc2Sustain", 128, 128),
    Byte("Osc2Release", 128, 128),
    Word("Osc2Mix", 32767, 0),
    Word("Filter1Cut", 32767, 32767),
    Word("Filter1Emph", 32767, 0),
    Word("Filter1Envelope", 32767, 16384),
    Word("Filter1KeyTrack", 32767, 16384),
    Byte("Filter1Depth", 127, 0),
    Byte("Filter1Speed", 127, 0),
    Byte("Filter1LfoWave", 2, 0),
    Byte("Filter1Mode", 2, 0),
    Byte("FilterAttack", 128, 6),
    Byte("FilterDecay", 128, 30),
    Byte("FilterSustain", 128, 50),
    Byte("FilterRelease", 128, 20),
    Byte("PitchAttack", 128, 6),
    Byte("PitchDecay", 128, 30),
    Byte("PitchSustain", 128, 50),
    Byte("PitchRelease", 128, 20),
    Byte("PitchEnv", 128, 64),
    Byte("PitchDepth", 127, 0),
    Byte("PitchSpeed", 127, 0),
    Byte("PitchWave", 2, 0),
    Byte("PitchGlide", 128, 0),
    Byte("Attack", 128, 6),
    Byte("Decay", 128, 30),
    Byte("Sustain", 128, 50),
    Byte("Release", 128, 20),
    Byte("AmpDepth", 127, 0),
    Byte("AmpSpeed", 127, 0),
    Byte("AmpWave", 2, 0),
    Byte("LFO1Depth", 127, 0),
    Byte("LFO1Speed", 127, 0),
    Byte("LFO1Wave", 2, 0),
    // Track parameters: a note byte (0 = none, 255 = release), velocity and trigger delay.
    {kNote, "Note", "Note", 1, 156, 0, 0, 0},
    {kByte, "Velocity", "Note velocity", 0, 128, 255, 0, 128},
    {kByte, "Delay", "Trigger delay", 0, 127, 0, 0, 0},
};

template <std::size_t... I>
constexpr std::array<const ParameterInfo*, kParameterCount> PointersTo(std::index_sequence<I...>) {
  return {&kParameters[I]...};
}
constexpr auto kParameterPointers = PointersTo(std::make_index_sequence<kParameterCount>{});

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
      value[i] = at;
      at += kParameters[i].type == kWord ? 2 : 1;
    }
    for (int i = 0; i < kTrackParameterCount; ++i) value[kGlobalParameterCount + i] = i;
  }
};
constexpr Offsets kOffsets;

constexpr int GlobalBlockSize() {
  return kOffsets.value[kGlobalParameterCount - 1] + 1;
}
static_assert(GlobalBlockSize() == kGlobalValueBlockSize);

}  // namespace

int ParameterOffset(int index) noexcept {
  return index >= 0 && index < kParameterCount ? kOffsets.value[index] : -1;
}

int ParameterWidth(int index) noexcept {
  if (index < 0 || index >= kParameterCount) return 0;
  return kParameters[index].type == kWord ? 2 : 1;
}

const MachineInfo& TheMachineInfo() noexcept { return kInfo.info; }

void StoreParameterValue(uint8_t* globalBlock, int index, int value) noexcept {
  if (index < 0 || index >= kGlobalParameterCount) return;
  uint8_t* at = globalBlock + kOffsets.value[index];
  at[0] = static_cast<uint8_t>(value);
  if (kParameters[index].type == kWord) at[1] = static_cast<uint8_t>(value >> 8);
}

void StoreDefaultValues(uint8_t* globalBlock) noexcept {
  for (int i = 0; i < kGlobalParameterCount; ++i) {
    StoreParameterValue(globalBlock, i, kParameters[i].defaultValue);
  }
}

int FindParameter(const char* name) noexcept {
  for (int i = 0; i < kParameterCount; ++i) {
    if (std::strcmp(kParameters[i].name, name) == 0) return i;
  }
  return -1;
}

}  // namespace tarsk
