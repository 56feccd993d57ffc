// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/ui/presets.h"

#include <cctype>
#include <charconv>

#include "machine/machine_info.h"
#include "plugin/parameters.h"

namespace tarsk::plugin::ui {

namespace {

// As the plug-in's programs are generated from the preset files.
struct Program {
  const char* name;
  const char* category;  // the bank's, "" for the examples
  const char* description;
  std::vector<std::pair<const char*, int>> values;
  std::vector<std::pair<int, float>> own;  // the output stage's, which the browser leaves alone
};

using plugin::PresetKey;
using plugin::PresetWord;

// The result is a view into the same characters, so it must not outlive them. A carriage return
// counts as space, so lines ending in CR LF parse too. The casts keep bytes above 127 from
// reaching isspace as negative values, which would be undefined.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

const std::vector<Preset>& FactoryPresets() {
  static const std::vector<Preset> presets = [] {
    // The included file expands to the initialisers of this list, so the order of Program's fields
    // has to match its entries.
    const std::vector<Program> programs = {
#include "presets.inc"
    };
    std::vector<Preset> list = {{"Init", {}, {}}};  // the machine's defaults
    for (const Program& p : programs) {
      Preset preset{p.name, p.category, {}};
      for (const auto& [name, value] : p.values) {
        const int index = FindParameter(name);
        // An unknown name is dropped silently here, where ParsePresetText refuses the whole text.
        // The upper bound keeps out the plug-in's own parameters, which ApplyPreset has no room
        // for.
        if (index >= 0 && index < kGlobalParameterCount) preset.values.emplace_back(index, value);
      }
      list.push_back(std::move(preset));
    }
    return list;
  }();
  return presets;
}

// Works line by line and gives up at the first bad one, so a partial list is never returned. Text
// without any value line gives an empty list, not nullopt. A parameter given twice stays in the
// list twice, and the later value wins in ApplyPreset.
std::optional<std::vector<std::pair<int, int>>> ParsePresetText(std::string_view text,
                                                                std::string& error) {
  std::vector<std::pair<int, int>> values;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moves on before any continue below, so that a skipped line cannot stall the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string name(Trim(line.substr(0, eq)));
    // The bank's fields: its name, category and description, and the plug-in's own values
    // (the output stage's level and placement), which the browser leaves as they are.
    if (eq != std::string_view::npos && (name == "name" || name == "category" ||
                                         name == "description" || FindPresetKey(name) >= 0)) {
      continue;
    }
    const int index = eq == std::string_view::npos ? -1 : FindParameter(name.c_str());
    if (index < 0 || index >= kGlobalParameterCount) {
      error = "line " + std::to_string(number) + ": expected Name = value with a parameter's name";
      return std::nullopt;
    }
    const std::string_view digits = Trim(line.substr(eq + 1));
    int value = -1;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const ParameterInfo& p = *TheMachineInfo().parameters[index];
    // The number must use up all the digits' text: "12.5" stops at the point and is refused, as
    // are an empty value, a leading plus sign and a number too large for an int.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || value < p.minValue ||
        value > p.maxValue) {
      error = "line " + std::to_string(number) + ": " + name + " takes a whole number from " +
              std::to_string(p.minValue) + " to " + std::to_string(p.maxValue);
      return std::nullopt;
    }
    values.emplace_back(index, value);
  }
  return values;
}

std::string PresetText(const std::string& name, const std::vector<int>& raw) {
  std::string text = "# " + name + "\n";
  // A shorter raw writes only the parameters it has; read back, the others take their defaults in
  // ApplyPreset.
  for (int i = 0; i < kGlobalParameterCount && i < static_cast<int>(raw.size()); ++i) {
    text += std::string(TheMachineInfo().parameters[i]->name) + " = " +
            std::to_string(raw[static_cast<size_t>(i)]) + "\n";
  }
  return text;
}

std::string PresetName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  std::string_view stem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A file called just ".preset" keeps that as its name, since removing the ending would leave
  // nothing.
  if (stem.size() > 7 && stem.substr(stem.size() - 7) == ".preset") stem.remove_suffix(7);
  std::string name(stem);
  for (char& c : name) {
    if (c == '-' || c == '_') c = ' ';
  }
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// The indices go into the vector unchecked, so they must lie from 0 to kGlobalParameterCount - 1;
// FactoryPresets and ParsePresetText both let only such indices through.
std::vector<int> ApplyPreset(const std::vector<std::pair<int, int>>& values) {
  std::vector<int> raw(kGlobalParameterCount);
  for (int i = 0; i < kGlobalParameterCount; ++i) {
    raw[static_cast<size_t>(i)] = TheMachineInfo().parameters[i]->defaultValue;
  }
  for (const auto& [index, value] : values) raw[static_cast<size_t>(index)] = value;
  return raw;
}

}  // namespace tarsk::plugin::ui
