// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <utility>

#include "module/host_interface.h"

namespace tarsk::plugin {

namespace {

// A machine that is never initialized, only asked for value texts; its one buffer is shared by
// the whole process, so every use holds the lock.
class TextSource {
public:
  TextSource() : machine_(CreateMachine()) {}
  ~TextSource() {
    if (machine_ != nullptr) machine_->operations->destroy(machine_, kDeleteFlag);
  }
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;
  // The text, copied, or "" when the machine has none.
  std::string Text(int index, int value) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (machine_ == nullptr) return {};
    const char* text = machine_->operations->formatValue(machine_, index, value);
    return text != nullptr ? std::string(text) : std::string();
  }

private:
  std::mutex lock_;
  MachineBase* machine_;
};

TextSource& Texts() {
  static TextSource source;
  return source;
}

// A parameter's range, its default and whether its values are whole: the machine's from its
// parameter table, the plug-ins' own (velocity sensitivity in percent, two switches) here.
struct Range {
  float minValue, maxValue, defaultValue;
  bool whole;
};
constexpr Range kVelocityRange{0.0f, 100.0f, 0.0f, false};
constexpr Range kSwitchRange{0.0f, 1.0f, 0.0f, true};
constexpr Range kSpreadRange{0.0f, 100.0f, 0.0f, false};
constexpr Range kVolumeRange{-60.0f, 12.0f, 0.0f, false};

// The expression parameters, from Bend up to MPE, with their units.
struct ExpressionRow {
  const char* name;
  const char* symbol;
  Range range;
  const char* unit;
};
constexpr ExpressionRow kExpressionRows[] = {
    {"Bend up", "BendUp", {0.0f, 48.0f, 2.0f, true}, "semitones"},
    {"Bend down", "BendDown", {0.0f, 48.0f, 2.0f, true}, "semitones"},
    {"Wheel vibrato depth", "WheelVibratoDepth", {0.0f, 12.0f, 0.5f, false}, "semitones"},
    {"Wheel vibrato rate", "WheelVibratoRate", {0.0f, 20.0f, 5.5f, false}, "Hz"},
    {"Pressure to cutoff", "PressureToCutoff", {-4.0f, 4.0f, 1.0f, false}, "octaves"},
    {"Pressure to level", "PressureToLevel", {-40.0f, 12.0f, 0.0f, false}, "dB"},
    {"Timbre to cutoff", "TimbreToCutoff", {-4.0f, 4.0f, 2.0f, false}, "octaves"},
    {"MPE", "Mpe", {0.0f, 2.0f, 0.0f, true}, ""},
};
static_assert(std::size(kExpressionRows) == kMpe - kBendUp + 1);
bool IsExpression(int index) noexcept { return index >= kBendUp && index <= kMpe; }

Range RangeOf(int index) noexcept {
  if (index == kVelocitySensitivity) return kVelocityRange;
  if (IsExpression(index)) return kExpressionRows[index - kBendUp].range;
  if (index == kStereoSpread || index == kDoubleWidth) return kSpreadRange;
  if (index == kVolume) return kVolumeRange;
  if (index >= kGlobalParameterCount) return kSwitchRange;
  const ParameterInfo& p = *TheMachineInfo().parameters[index];
  return {static_cast<float>(p.minValue), static_cast<float>(p.maxValue),
          static_cast<float>(p.defaultValue), true};
}

// One of the plug-ins' own: a percentage, or a switch that reads "off" and "on".
ParameterSpec OwnParameter(int index, const char* name, const char* symbol) {
  const Range r = RangeOf(index);
  const bool isSwitch = r.whole;
  ParameterSpec spec{name,     symbol,   r.minValue,          r.maxValue, r.defaultValue,
                     isSwitch, isSwitch, isSwitch ? "" : "%", {},         isSwitch};
  if (isSwitch) spec.texts = {{0, "off"}, {1, "on"}};
  return spec;
}

// The machine has no texts for its LFO waves.
constexpr const char* kLfoWaves[] = {"sine", "ramp down", "ramp up"};
// The output stage's: the spread and its selector, the volume in decibels, the limiter, the
// double's width.
ParameterSpec OutputParameter(int index, bool standalone) {
  if (index == kStereoSpread) return OwnParameter(index, "Stereo spread", "StereoSpread");
  if (index == kDoubleWidth) return OwnParameter(index, "Double width", "DoubleWidth");
  if (index == kSpreadBy) {
    ParameterSpec spec = OwnParameter(index, "Spread by", "SpreadBy");
    spec.boolean = false;
    spec.texts = {{0, "key"}, {1, "alternate"}};
    return spec;
  }
  if (index == kVolume) {
    ParameterSpec spec = OwnParameter(index, "Volume", "Volume");
    spec.unit = "dB";
    return spec;
  }
  ParameterSpec spec = OwnParameter(index, "Safety limiter", "SafetyLimiter");
  spec.defaultValue = DefaultValue(index, standalone);
  return spec;
}

bool IsLfoWave(int index) { return index == 39 || index == 52 || index == 60 || index == 63; }
constexpr int kFilterMode = 40;

// Byte parameters have at most 129 values, few enough to list with the machine's texts.
void AddMachineTexts(int index, const ParameterInfo& p, ParameterSpec& spec) {
  if (p.type != ParameterType::Byte) return;
  for (int v = p.minValue; v <= p.maxValue; ++v) {
    std::string text = Texts().Text(index, v);
    if (text.empty()) {
      spec.texts.clear();
      return;
    }
    spec.texts.push_back({v, std::move(text)});
  }
}

ParameterSpec ExpressionParameter(int index) {
  const ExpressionRow& row = kExpressionRows[index - kBendUp];
  ParameterSpec spec{row.name,
                     row.symbol,
                     row.range.minValue,
                     row.range.maxValue,
                     row.range.defaultValue,
                     row.range.whole,
                     false,
                     row.unit,
                     {},
                     false};
  if (index == kMpe) {
    spec.texts = {{0, "off"}, {1, "lower zone of 15"}, {2, "upper zone of 15"}};
    spec.restricted = true;
  }
  return spec;
}

}  // namespace

float DefaultValue(int index, bool standalone) noexcept {
  if (index == kSafetyLimiter) return standalone ? 1.0f : 0.0f;
  if (index < 0 || index >= kParameterCount) return 0.0f;
  return RangeOf(index).defaultValue;
}

ParameterSpec DescribeParameter(int index, bool standalone) {
  if (IsExpression(index)) return ExpressionParameter(index);
  if (index >= kStereoSpread) return OutputParameter(index, standalone);
  if (index == kVelocitySensitivity) {
    return OwnParameter(index, "Velocity sensitivity", "VelocitySensitivity");
  }
  if (index == kDcFilter) return OwnParameter(index, "DC filter", "DcFilter");
  if (index == kReproducible) {
    return OwnParameter(index, "Reproducible tables (export)", "Reproducible");
  }
  const ParameterInfo& p = *TheMachineInfo().parameters[index];
  ParameterSpec spec{p.name,
                     p.name,
                     static_cast<float>(p.minValue),
                     static_cast<float>(p.maxValue),
                     static_cast<float>(p.defaultValue),
                     true,
                     false,
                     "",
                     {},
                     false};
  if (IsLfoWave(index)) {
    // The machine has no texts for its LFO waves.
    spec.texts = {{0, kLfoWaves[0]}, {1, kLfoWaves[1]}, {2, kLfoWaves[2]}};
    spec.restricted = true;
  } else {
    AddMachineTexts(index, p, spec);
    spec.restricted = index == kFilterMode;
  }
  return spec;
}

float HeldValue(int index, float value) noexcept {
  if (index < 0 || index >= kParameterCount) return 0.0f;
  const Range r = RangeOf(index);
  if (std::isnan(value)) return r.defaultValue;
  const float held = std::clamp(value, r.minValue, r.maxValue);
  return r.whole ? std::round(held) : held;
}

std::string ValueText(int index, float value) {
  value = HeldValue(index, value);  // NaN and infinities read as the values they are held at
  if (index < 0 || index >= kParameterCount) return {};
  if (index >= kGlobalParameterCount) {
    // The plug-ins' own: a selector's or switch's word, else the number with its unit.
    const ParameterSpec spec = DescribeParameter(index);
    for (const auto& t : spec.texts) {
      if (t.value == std::lround(value)) return t.text;
    }
    char text[32];
    if (spec.unit == "%") {
      std::snprintf(text, sizeof text, "%ld %%", std::lround(value));
    } else {
      std::snprintf(text, sizeof text, "%.1f%s%s", static_cast<double>(value),
                    spec.unit.empty() ? "" : " ", spec.unit.c_str());
    }
    return text;
  }
  const int raw = RawValue(index, value);
  if (IsLfoWave(index)) return kLfoWaves[std::clamp(raw, 0, 2)];
  std::string text = Texts().Text(index, raw);
  return text.empty() ? std::to_string(raw) : text;
}

int RawValue(int index, float value) noexcept {
  if (index < 0 || index >= kGlobalParameterCount) return 0;
  return static_cast<int>(HeldValue(index, value));
}

}  // namespace tarsk::plugin
