#include "plugin/parameters.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <iterator>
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
  ParameterSpec spec{row.name, row.symbol, row.range.minValue, row.range.maxValue, row.range.defaultValue,
                     row.range.whole, false, row.unit, {}, false};
  if (index == kMpe) {
    spec.texts = {{0, "off"}, {1, "lower zone of 15"}, {2, "upper zone of 15"}};
    spec.restricted = true;
  }
  return spec;
}

}  // namespace

ParameterSpec DescribeParameter(int index) {
  if (IsExpression(index)) return ExpressionParameter(index);
  if (index == kVelocitySensitivity) {
    return OwnParameter(index, "Velocity sensitivity", "VelocitySensitivity");
  }
  if (index == kDcFilter) return OwnParameter(index, "DC filter", "DcFilter");
  if (index == kReproducible) {
    return OwnParameter(index, "Reproducible tables (export)", "Reproducible");
  }
  const ParameterInfo& p = *TheMachineInfo().parameters[index];
  ParameterSpec spec{p.name, p.name, static_cast<float>(p.minValue), static_cast<float>(p.maxValue),
                     static_cast<float>(p.defaultValue), true, false, "", {}, false};
  if (IsLfoWave(index)) {
    // The machine has no texts for its LFO waves.
    spec.texts = {{0, "sine"}, {1, "ramp down"}, {2, "ramp up"}};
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

int RawValue(int index, float value) noexcept {
  if (index < 0 || index >= kGlobalParameterCount) return 0;
  return static_cast<int>(HeldValue(index, value));
}

}  // namespace tarsk::plugin
