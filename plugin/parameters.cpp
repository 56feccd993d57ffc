#include "plugin/parameters.h"

#include <algorithm>
#include <cmath>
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

}  // namespace

ParameterSpec DescribeParameter(int index) {
  if (index == kVelocitySensitivity) {
    return {"Velocity sensitivity", "VelocitySensitivity", 0.0f, 100.0f, 0.0f, false, false, "%", {}, false};
  }
  if (index == kDcFilter) {
    return {"DC filter", "DcFilter", 0.0f, 1.0f, 0.0f, true, true, "", {{0, "off"}, {1, "on"}}, true};
  }
  if (index == kReproducible) {
    return {"Reproducible tables (export)", "Reproducible", 0.0f, 1.0f, 0.0f, true, true, "",
            {{0, "off"}, {1, "on"}}, true};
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

std::string ValueText(int index, float value) {
  if (index == kVelocitySensitivity) return std::to_string(static_cast<int>(std::lround(value))) + " %";
  if (index == kDcFilter || index == kReproducible) return value >= 0.5f ? "on" : "off";
  if (index < 0 || index >= kGlobalParameterCount) return {};
  const int raw = RawValue(index, value);
  if (IsLfoWave(index)) {
    static const char* const kWaves[] = {"sine", "ramp down", "ramp up"};
    return kWaves[std::clamp(raw, 0, 2)];
  }
  std::string text = Texts().Text(index, raw);
  return text.empty() ? std::to_string(raw) : text;
}

int RawValue(int index, float value) noexcept {
  if (index < 0 || index >= kGlobalParameterCount) return 0;
  const ParameterInfo& p = *TheMachineInfo().parameters[index];
  if (!(value >= static_cast<float>(p.minValue))) return p.minValue;  // NaN as well
  if (value >= static_cast<float>(p.maxValue)) return p.maxValue;
  return static_cast<int>(std::lround(value));
}

}  // namespace tarsk::plugin
