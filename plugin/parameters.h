// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-ins' parameters: the machine's 64 global parameters in the machine's own index order
// (LV2 port symbols, CLAP ids and VST3 ids derive from it, so it never changes), then the
// extras that only the plug-ins have, appended so that the machine's keep their ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine_info.h"

namespace tarsk::plugin {

inline constexpr int kVelocitySensitivity = kGlobalParameterCount;  // 0..100 %
inline constexpr int kDcFilter = kGlobalParameterCount + 1;         // off / on
inline constexpr int kReproducible = kGlobalParameterCount + 2;     // off / on
// The player's expression (tools/notes/expression.h).
inline constexpr int kBendUp = kGlobalParameterCount + 3;             // 0..48 semitones
inline constexpr int kBendDown = kGlobalParameterCount + 4;           // 0..48 semitones
inline constexpr int kWheelVibratoDepth = kGlobalParameterCount + 5;  // semitones at full wheel
inline constexpr int kWheelVibratoRate = kGlobalParameterCount + 6;   // Hz
inline constexpr int kPressureToCutoff = kGlobalParameterCount + 7;   // octaves at full pressure
inline constexpr int kPressureToLevel = kGlobalParameterCount + 8;    // dB at full pressure
inline constexpr int kTimbreToCutoff = kGlobalParameterCount + 9;     // octaves at CC 74 = 127
inline constexpr int kMpe = kGlobalParameterCount + 10;               // off, lower zone, upper zone
// The output stage's: placement of the voices, then the level and its limiter, then Oscillator
// 2's double apart from its main reader.
inline constexpr int kStereoSpread = kMpe + 1;   // 0..100 %
inline constexpr int kSpreadBy = kMpe + 2;       // 0 key, 1 alternate
inline constexpr int kVolume = kMpe + 3;         // -60..+12 dB
inline constexpr int kSafetyLimiter = kMpe + 4;  // off / on
inline constexpr int kDoubleWidth = kMpe + 5;    // 0..100 %
inline constexpr int kParameterCount = kMpe + 6;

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
