// SPDX-License-Identifier: GPL-3.0-or-later
// Presets as the renderer reads them: `Name = value` lines of the machine's parameter names and
// raw values, `#` starting a comment. The factory presets are examples/presets, built in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarsk::plugin::ui {

struct Preset {
  std::string name;
  std::string category;                     // the bank's category; empty for Init and the examples
  std::vector<std::pair<int, int>> values;  // machine parameter index, raw value
};

// "Init" (the machine's defaults) first, then examples/presets: the plug-in's programs.
const std::vector<Preset>& FactoryPresets();

// The values of a preset file's text; nullopt (with the reason in `error`) for a line that is
// not a known parameter with a whole number in its range.
std::optional<std::vector<std::pair<int, int>>> ParsePresetText(std::string_view text,
                                                                std::string& error);

// A preset file holding every machine parameter's raw value (`raw` in the machine's order),
// with a first comment line naming it.
std::string PresetText(const std::string& name, const std::vector<int>& raw);

// The preset's name from its file name: "square-lead.preset" is "Square lead".
std::string PresetName(std::string_view path);

// Every machine parameter's raw value once `values` are applied over the defaults.
std::vector<int> ApplyPreset(const std::vector<std::pair<int, int>>& values);

}  // namespace tarsk::plugin::ui
