// SPDX-License-Identifier: GPL-3.0-or-later
// tarsk-table: draws the wave table set that five shape values produce, as an SVG file.
//
// Exit status: 0 written, 1 the output could not be written, 2 bad input or options.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/machine_info.h"
#include "tools/render/command_line.h"
#include "tools/render/files.h"
#include "tools/render/song.h"
#include "tools/table/table_svg.h"

namespace tarsk::tools {
namespace {

// Command-line front end that turns five shape values into one SVG picture. Run reads all options
// as text, checks their numbers against their ranges, then layers the values: the ShapeValues
// defaults first, then the song's patch, then the preset, then the options given explicitly. The
// result goes through BuildTableSet and TableSvg before any output is written. Bad input leaves
// Run as an exception, which RunTool in main turns into a message and the exit status.
constexpr const char* kUsage =
    "usage: tarsk-table [options] -o FILE.svg\n"
    "Draws the wave table set of one oscillator: the chosen level's waveform and harmonics\n"
    "large, all eight levels small.\n"
    "  --preset FILE   take the oscillator's shape values from a preset\n"
    "  --song FILE     take them from a song file's patch lines\n"
    "  --osc 1|2       which oscillator's values a preset or song gives (default 1)\n"
    "  --mode N        0..128     (these five override the preset or song;\n"
    "  --shape N       0..32767    the defaults are the machine's: a sawtooth)\n"
    "  --strength N    0..32767\n"
    "  --width N       0..32767\n"
    "  --shift N       0..32767\n"
    "  --level L       level drawn large, 0..7 (default 0)\n"
    "  -o, --output F  SVG file to write (default: standard output)\n"
    "  -q, --quiet     no summary line\n"
    "  -h, --help      this text\n"
    "  --version       the program's version\n"
    "Exit status: 0 written, 1 the output could not be written, 2 bad input or options.\n";

// The five shape parameters of oscillator 1 or 2, in ShapeValues' order.
constexpr const char* kShapeNames[] = {"Mode", "Shape", "Strength", "Width", "Shift"};

// Maps a position in kShapeNames to its member, so both orders must change together. There is no
// bounds check: i must be 0..4.
int* Field(ShapeValues& v, int i) {
  int* fields[] = {&v.mode, &v.shape, &v.strength, &v.width, &v.shift};
  return fields[i];
}

// Builds each parameter's full name, so oscillator 2 and i = 1 look up "Osc2Shape". Fields the
// patch does not mention keep their earlier value, which lets calls be layered.
void TakeFrom(const std::vector<Assignment>& patch, int oscillator, ShapeValues& values) {
  for (int i = 0; i < 5; ++i) {
    const std::string name = "Osc" + std::to_string(oscillator) + kShapeNames[i];
    const int index = FindParameter(name.c_str());
    // The scan does not stop at a match, so the last of several assignments to one parameter wins.
    for (const Assignment& a : patch) {
      if (a.index == index) *Field(values, i) = a.value;
    }
  }
}

int Run(int argc, char** argv) {
  ShapeValues values;
  // Numbers are collected as text first: an empty string means the option was not given and the
  // default or file value stands.
  std::string preset, song, output, oscillatorText, levelText;
  int oscillator = 1, level = 0;
  bool quiet = false;
  CLI::App app;
  std::string shapeTexts[5];
  // The option names come from kShapeNames in lower case ("Strength" becomes "--strength"), and f
  // ties each text to the same field that Field(values, f) returns.
  for (int f = 0; f < 5; ++f) {
    std::string option = std::string("--") + kShapeNames[f];
    for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    app.add_option(option, shapeTexts[f]);
  }
  app.add_option("--preset", preset);
  app.add_option("--song", song);
  app.add_option("--osc", oscillatorText);
  app.add_option("--level", levelText);
  app.add_option("-o,--output", output);
  app.add_flag("-q,--quiet", quiet);
  std::vector<std::string> positional;
  if (!ParseCommandLine(app, "tarsk-table", kUsage, argc, argv, positional)) return 0;
  if (!positional.empty()) throw OptionError(positional[0], "unexpected argument (see --help)");
  if (!oscillatorText.empty()) oscillator = IntegerOption("--osc", oscillatorText, 1, 2);
  if (!levelText.empty()) level = IntegerOption("--level", levelText, 0, WaveTableSet::kLevels - 1);
  std::vector<std::pair<int, int>> explicitValues;  // field, value
  for (int f = 0; f < 5; ++f) {
    if (shapeTexts[f].empty()) continue;
    // The range of the machine's own parameter, e.g. Osc1Shape.
    const ParameterInfo& info =
        *TheMachineInfo().parameters[FindParameter((std::string("Osc1") + kShapeNames[f]).c_str())];
    std::string option = std::string("--") + kShapeNames[f];
    for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Held back rather than stored in values at once, because the song and preset are applied
    // later and would overwrite it.
    explicitValues.emplace_back(f,
                                IntegerOption(option, shapeTexts[f], info.minValue, info.maxValue));
  }
  // The picture is SVG and nothing else: a name promising another format would mislead.
  if (!output.empty() && (output.size() < 4 || output.substr(output.size() - 4) != ".svg")) {
    // The size test comes first because size() - 4 would wrap around for a shorter name. The match
    // is case-sensitive, so "table.SVG" is refused too.
    throw OptionError(output, "the picture is written as SVG: name the output FILE.svg");
  }
  // Only the song's patch counts; changes written in its rows are not looked at. With both files
  // given, the preset overrides the song where they name the same parameter.
  if (!song.empty()) TakeFrom(ParseSong(ReadFile(song), song).patch, oscillator, values);
  if (!preset.empty()) TakeFrom(ParsePreset(ReadFile(preset), preset), oscillator, values);
  for (const auto& [field, value] : explicitValues) *Field(values, field) = value;

  const std::string svg = TableSvg(*BuildTableSet(values), values, level);
  // Standard output carries the picture itself, so this path returns before the summary line,
  // which would otherwise end up inside the SVG.
  if (output.empty()) {
    std::fwrite(svg.data(), 1, svg.size(), stdout);
    return 0;
  }
  WriteFileAtomically(output, svg);
  if (!quiet) {
    std::printf(
        "wrote %s: wave table set of Mode %d, Shape %d, Strength %d, Width %d, Shift %d (level %d "
        "large)\n",
        output.c_str(), values.mode, values.shape, values.strength, values.width, values.shift,
        level);
  }
  return 0;
}

}  // namespace
}  // namespace tarsk::tools

int main(int argc, char** argv) {
  return tarsk::tools::RunTool("tarsk-table", tarsk::tools::Run, argc, argv);
}
