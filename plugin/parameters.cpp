// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "module/host_interface.h"

namespace tarsk::plugin {

namespace {

using namespace parameter_flags;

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

// A range of at most this many values is listed with the machine's texts for hosts that show a
// list (the bytes); the words' are too long to list.
constexpr float kMostListed = 256;

bool Whole(const ParameterDescription& row) { return row.Has(kInteger) || row.Has(kSwitch); }

float DefaultOf(const ParameterDescription& row, bool standalone) {
  return standalone && row.Has(kOnInStandalone) ? row.maxValue : row.defaultValue;
}

}  // namespace

const ParameterDescription* Row(int index) noexcept {
  if (index >= 0 && index < kGlobalParameterCount) return &GlobalParameterRows()[index];
  if (index >= kGlobalParameterCount && index < kParameterCount)
    return &kOwnRows[index - kGlobalParameterCount];
  return nullptr;
}

int FindSymbol(std::string_view symbol) noexcept {
  for (int i = 0; i < kParameterCount; ++i) {
    if (symbol == Row(i)->symbol) return i;
  }
  return -1;
}

float DefaultValue(int index, bool standalone) noexcept {
  const ParameterDescription* row = Row(index);
  return row != nullptr ? DefaultOf(*row, standalone) : 0.0f;
}

ParameterSpec DescribeParameter(int index, bool standalone) {
  const ParameterDescription* row = Row(index);
  if (row == nullptr) return {};
  ParameterSpec spec{row->name,
                     row->symbol,
                     row->minValue,
                     row->maxValue,
                     DefaultOf(*row, standalone),
                     Whole(*row),
                     row->Has(kSwitch),
                     row->unit,
                     {},
                     row->Has(kSelector)};
  for (const ParameterWord& w : row->words) spec.texts.push_back({w.value, w.text});
  if (row->words.empty() && row->Has(kMachineTexts) &&
      row->maxValue - row->minValue < kMostListed) {
    for (int v = static_cast<int>(row->minValue); v <= static_cast<int>(row->maxValue); ++v) {
      std::string text = Texts().Text(index, v);
      if (text.empty()) {
        spec.texts.clear();
        break;
      }
      spec.texts.push_back({v, std::move(text)});
    }
  }
  return spec;
}

float HeldValue(int index, float value) noexcept {
  const ParameterDescription* row = Row(index);
  if (row == nullptr) return 0.0f;
  if (std::isnan(value)) return row->defaultValue;
  const float held = std::clamp(value, row->minValue, row->maxValue);
  return Whole(*row) ? std::round(held) : held;
}

std::string ValueText(int index, float value) {
  const ParameterDescription* row = Row(index);
  if (row == nullptr) return {};
  value = HeldValue(index, value);  // NaN and infinities read as the values they are held at
  for (const ParameterWord& w : row->words) {
    if (w.value == std::lround(value)) return w.text;
  }
  if (row->Has(kMachineTexts)) {
    std::string text = Texts().Text(index, RawValue(index, value));
    if (!text.empty()) return text;
  }
  // The number: whole without a unit (the machine's own raw values), in percent, or with one
  // decimal and its unit.
  char text[32];
  if (*row->unit == '\0' && Whole(*row)) {
    std::snprintf(text, sizeof text, "%ld", std::lround(value));
  } else if (std::strcmp(row->unit, "%") == 0) {
    std::snprintf(text, sizeof text, "%ld %%", std::lround(value));
  } else {
    std::snprintf(text, sizeof text, "%.1f%s%s", static_cast<double>(value),
                  *row->unit == '\0' ? "" : " ", row->unit);
  }
  return text;
}

int RawValue(int index, float value) noexcept {
  if (index < 0 || index >= kGlobalParameterCount) return 0;
  return static_cast<int>(HeldValue(index, value));
}

}  // namespace tarsk::plugin
