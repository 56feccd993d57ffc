// tarsk-table: draws the wave table set that five shape values produce, as an SVG file.
//
// Exit status: 0 written, 1 the output could not be written, 2 bad input or options.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/machine_info.h"
#include "tools/render/song.h"
#include "tools/table/table_svg.h"

namespace tarsk::tools {
namespace {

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
    "  -q, --quiet     no summary line\n";

// The five shape parameters of oscillator 1 or 2, in ShapeValues' order.
constexpr const char* kShapeNames[] = {"Mode", "Shape", "Strength", "Width", "Shift"};

int* Field(ShapeValues& v, int i) {
  int* fields[] = {&v.mode, &v.shape, &v.strength, &v.width, &v.shift};
  return fields[i];
}

void TakeFrom(const std::vector<Assignment>& patch, int oscillator, ShapeValues& values) {
  for (int i = 0; i < 5; ++i) {
    const std::string name = "Osc" + std::to_string(oscillator) + kShapeNames[i];
    const int index = FindParameter(name.c_str());
    for (const Assignment& a : patch) {
      if (a.index == index) *Field(values, i) = a.value;
    }
  }
}

void WriteAtomically(const std::string& path, const std::string& content) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string temporary = directory + "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  auto fail = [&](int error) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
  };
  if (fd < 0) fail(errno);
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE* file = fdopen(fd, "wb");
  const bool ok = file != nullptr && std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const int error = errno;
  const bool closed = file != nullptr ? std::fclose(file) == 0 : close(fd) == 0;
  if (!ok || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int reason = ok && closed ? errno : error;
    std::remove(temporary.c_str());
    fail(reason);
  }
}

int Run(int argc, char** argv) {
  ShapeValues values;
  std::string preset, song, output;
  int oscillator = 1, level = 0;
  bool quiet = false;
  std::vector<std::pair<int, int>> explicitValues;  // field, value
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) throw InputError(arg, 0, "expects a value");
      return args[++i];
    };
    auto integer = [&](int min, int max) {
      try {
        return ParseInteger(next(), min, max, "value");
      } catch (const LineError& e) {
        throw InputError(arg, 0, e.what());
      }
    };
    bool shapeOption = false;
    for (int f = 0; f < 5; ++f) {
      std::string option = std::string("--") + kShapeNames[f];
      for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (arg == option) {
        // The range of the machine's own parameter, e.g. Osc1Shape.
        const ParameterInfo& info = *TheMachineInfo().parameters[FindParameter((std::string("Osc1") + kShapeNames[f]).c_str())];
        explicitValues.emplace_back(f, integer(info.minValue, info.maxValue));
        shapeOption = true;
      }
    }
    if (shapeOption) continue;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--preset") {
      preset = next();
    } else if (arg == "--song") {
      song = next();
    } else if (arg == "--osc") {
      oscillator = integer(1, 2);
    } else if (arg == "--level") {
      level = integer(0, WaveTableSet::kLevels - 1);
    } else if (arg == "-o" || arg == "--output") {
      output = next();
    } else if (arg == "-q" || arg == "--quiet") {
      quiet = true;
    } else {
      throw InputError(arg, 0, "unknown option (see --help)");
    }
  }
  if (!song.empty()) TakeFrom(ParseSong(ReadFile(song), song).patch, oscillator, values);
  if (!preset.empty()) TakeFrom(ParsePreset(ReadFile(preset), preset), oscillator, values);
  for (const auto& [field, value] : explicitValues) *Field(values, field) = value;

  const std::string svg = TableSvg(*BuildTableSet(values), values, level);
  if (output.empty()) {
    std::fwrite(svg.data(), 1, svg.size(), stdout);
    return 0;
  }
  WriteAtomically(output, svg);
  if (!quiet) {
    std::printf("wrote %s: wave table set of Mode %d, Shape %d, Strength %d, Width %d, Shift %d (level %d large)\n",
                output.c_str(), values.mode, values.shape, values.strength, values.width, values.shift, level);
  }
  return 0;
}

}  // namespace
}  // namespace tarsk::tools

int main(int argc, char** argv) {
  return tarsk::tools::RunTool("tarsk-table", tarsk::tools::Run, argc, argv);
}
