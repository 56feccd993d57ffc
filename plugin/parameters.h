// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-ins' parameters: the machine's 64 global parameters in the machine's own index order
// (LV2 port symbols, CLAP ids and VST3 ids derive from it, so it never changes), then the rows
// of the plug-ins' own, appended so that the machine's keep their ids. Every parameter is one
// row (ParameterDescription) and everything here reads the rows; a new parameter of the
// plug-ins' own is one more row at the end of kOwnRows, and a name for its index below if the
// adapter reads it.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine_info.h"

namespace tarsk::plugin {

namespace rows {

using namespace parameter_flags;

inline constexpr ParameterWord kOffOn[] = {{0, "off"}, {1, "on"}};
inline constexpr ParameterWord kMpeZones[] = {
    {0, "off"}, {1, "lower zone of 15"}, {2, "upper zone of 15"}};
inline constexpr ParameterWord kSpreadWords[] = {{0, "key"}, {1, "alternate"}};

constexpr ParameterDescription Number(const char* name, const char* symbol, const char* label,
                                      float min, float max, float def, const char* unit,
                                      uint32_t flags = 0) {
  return {name, symbol, label, min, max, def, flags, unit, {}, nullptr};
}
// Off (0) or on (1).
constexpr ParameterDescription Switch(const char* name, const char* symbol, const char* label,
                                      uint32_t flags = 0) {
  ParameterDescription row =
      Number(name, symbol, label, 0, 1, 0, "", kInteger | kSwitch | kSelector | flags);
  row.words = kOffOn;
  return row;
}
// One of its words, the first by default.
constexpr ParameterDescription Selector(const char* name, const char* symbol, const char* label,
                                        std::span<const ParameterWord> words) {
  const auto first = static_cast<float>(words.front().value);
  ParameterDescription row =
      Number(name, symbol, label, first, static_cast<float>(words.back().value), first, "",
             kInteger | kSelector);
  row.words = words;
  return row;
}
// A row a preset sets too, by the key of its line, to the preset's value or to its default.
constexpr ParameterDescription InPresets(ParameterDescription row, const char* key) {
  row.presetKey = key;
  return row;
}

}  // namespace rows

// The plug-ins' own, in their order after the machine's: the name hosts show, the symbol (LV2
// port and saved state), the interface's short label, range, default, unit and hints.
inline constexpr ParameterDescription kOwnRows[] = {
    // A note's gain is 1 - s + s * velocity / 128, taken when it starts.
    rows::Number("Velocity sensitivity", "VelocitySensitivity", "Velocity", 0, 100, 0, "%"),
    rows::Switch("DC filter", "DcFilter", "DC filter"),
    rows::Switch("Reproducible tables (export)", "Reproducible", "Reproducible"),
    // The player's expression (tools/notes/expression.h).
    rows::Number("Bend up", "BendUp", "Bend up", 0, 48, 2, "semitones", rows::kInteger),
    rows::Number("Bend down", "BendDown", "Bend down", 0, 48, 2, "semitones", rows::kInteger),
    rows::Number("Wheel vibrato depth", "WheelVibratoDepth", "Wheel depth", 0, 12, 0.5f,
                 "semitones"),
    rows::Number("Wheel vibrato rate", "WheelVibratoRate", "Wheel rate", 0, 20, 5.5f, "Hz"),
    rows::Number("Pressure to cutoff", "PressureToCutoff", "Press. cutoff", -4, 4, 1, "octaves"),
    rows::Number("Pressure to level", "PressureToLevel", "Press. level", -40, 12, 0, "dB"),
    rows::Number("Timbre to cutoff", "TimbreToCutoff", "Timbre", -4, 4, 2, "octaves"),
    rows::Selector("MPE", "Mpe", "MPE", rows::kMpeZones),
    // The output stage's: placement of the voices, then the level and its limiter.
    // A preset of the bank sets these three with the machine's, as the renderer reads them.
    rows::InPresets(rows::Number("Stereo spread", "StereoSpread", "Spread", 0, 100, 0, "%"),
                    "spread"),
    rows::InPresets(rows::Selector("Spread by", "SpreadBy", "Spread by", rows::kSpreadWords),
                    "spread-by"),
    rows::InPresets(rows::Number("Volume", "Volume", "Volume", -60, 12, 0, "dB"), "volume"),
    // On in the JACK program, which plays straight to a sound card; off in a host's mix.
    rows::Switch("Safety limiter", "SafetyLimiter", "Limiter", rows::kOnInStandalone),
    // Oscillator 2's double on the side opposite its main reader; after the limiter, so that no
    // id that hosts have stored moves.
    rows::InPresets(rows::Number("Double width", "DoubleWidth", "Dbl. width", 0, 100, 0, "%"),
                    "width"),
};

inline constexpr int kParameterCount =
    kGlobalParameterCount + static_cast<int>(std::size(kOwnRows));

// The index of one of the plug-ins' own by its symbol; a symbol that has no row does not compile.
consteval int OwnParameter(std::string_view symbol) {
  for (size_t i = 0; i < std::size(kOwnRows); ++i) {
    if (symbol == kOwnRows[i].symbol) return kGlobalParameterCount + static_cast<int>(i);
  }
  throw "no such parameter";
}

// The index of the parameter of the plug-ins' own that a preset's line sets by this key, or -1.
constexpr int FindPresetKey(std::string_view key) {
  for (size_t i = 0; i < std::size(kOwnRows); ++i) {
    if (kOwnRows[i].presetKey != nullptr && key == kOwnRows[i].presetKey)
      return kGlobalParameterCount + static_cast<int>(i);
  }
  return -1;
}

// The generated programs name their values of the plug-ins' own by these: a key or a word that
// no row has does not compile.
consteval int PresetKey(std::string_view key) {
  if (FindPresetKey(key) < 0) throw "no parameter has this preset key";
  return FindPresetKey(key);
}
consteval float PresetWord(std::string_view key, std::string_view word) {
  for (const ParameterWord& w : kOwnRows[PresetKey(key) - kGlobalParameterCount].words) {
    if (word == w.text) return static_cast<float>(w.value);
  }
  throw "the parameter has no such word";
}

inline constexpr int kVelocitySensitivity = OwnParameter("VelocitySensitivity");
inline constexpr int kDcFilter = OwnParameter("DcFilter");
inline constexpr int kReproducible = OwnParameter("Reproducible");
inline constexpr int kBendUp = OwnParameter("BendUp");
inline constexpr int kBendDown = OwnParameter("BendDown");
inline constexpr int kWheelVibratoDepth = OwnParameter("WheelVibratoDepth");
inline constexpr int kWheelVibratoRate = OwnParameter("WheelVibratoRate");
inline constexpr int kPressureToCutoff = OwnParameter("PressureToCutoff");
inline constexpr int kPressureToLevel = OwnParameter("PressureToLevel");
inline constexpr int kTimbreToCutoff = OwnParameter("TimbreToCutoff");
inline constexpr int kMpe = OwnParameter("Mpe");
inline constexpr int kStereoSpread = OwnParameter("StereoSpread");
inline constexpr int kSpreadBy = OwnParameter("SpreadBy");
inline constexpr int kVolume = OwnParameter("Volume");
inline constexpr int kSafetyLimiter = OwnParameter("SafetyLimiter");
inline constexpr int kDoubleWidth = OwnParameter("DoubleWidth");

// The row of any parameter, the machine's or the plug-ins' own; null outside 0..kParameterCount.
const ParameterDescription* Row(int index) noexcept;

// The index of the parameter with this symbol, or -1.
int FindSymbol(std::string_view symbol) noexcept;

struct ValueText {
  int value;
  std::string text;
};

struct ParameterSpec {
  std::string name;    // shown to the musician
  std::string symbol;  // LV2 port symbol and the key of saved state
  float minValue;
  float maxValue;
  float defaultValue;
  bool integer;
  bool boolean;
  std::string unit;
  // Texts for values; `restricted` when only these values exist (the selectors).
  std::vector<ValueText> texts;
  bool restricted;
};

// Off the audio thread only: the machine's value texts come from one shared buffer, which this
// reads under a lock and copies at once.
// `standalone`: the JACK program, which plays straight to a sound card and so starts with the
// safety limiter on; in a host's floating-point mix it starts off.
ParameterSpec DescribeParameter(int index, bool standalone = false);

// A parameter's default; the safety limiter's depends on `standalone` as above.
float DefaultValue(int index, bool standalone = false) noexcept;

// The value a parameter holds when a host, a state or a program gives it `value`: within its
// range (infinities at its ends), whole for integer parameters and switches, and its default for
// NaN. Any thread, the audio thread too: it allocates nothing.
float HeldValue(int index, float value) noexcept;

// The text a control shows for a value: the machine's value text, the selectors' words, or the
// number itself. Off the audio thread only, like DescribeParameter.
std::string ValueText(int index, float value);

// The raw machine value a plug-in parameter value stands for: HeldValue, as an integer.
int RawValue(int index, float value) noexcept;

}  // namespace tarsk::plugin
