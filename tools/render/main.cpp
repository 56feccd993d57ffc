// tarsk-render: renders a song file or a Standard MIDI File with the machine to a WAV file.
//
// Exit status: 0 written, 1 the output could not be written, 2 bad input or options (nothing
// written), 130 interrupted (nothing written).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/render/midi_import.h"
#include "tools/render/renderer.h"
#include "tools/render/song.h"
#include "tools/render/wav_output.h"

namespace tarsk::tools {
namespace {

constexpr const char* kUsage =
    "usage: tarsk-render [options] INPUT\n"
    "Renders INPUT, a song file or a Standard MIDI File (type 0 or 1), to a mono WAV file.\n"
    "  -o, --output FILE    WAV file to write (default: INPUT with the extension .wav)\n"
    "  --preset FILE        patch (Name = value lines) applied before the song starts\n"
    "  --set NAME=VALUE     one raw parameter value, applied after the preset; repeatable\n"
    "  --rate HZ            sample rate, 8000..192000 (default 44100)\n"
    "  --block N            samples per Render call, 1..8192 (default 256)\n"
    "  --tail SECONDS       longest tail after the last row, 0..3600 (default 10)\n"
    "  --pcm16              16-bit PCM instead of 32-bit float\n"
    "  --worker             build wave tables on the machine's worker thread, as live (the\n"
    "                       output may then differ from run to run)\n"
    "  --single-cpu         build wave tables as on a one-processor computer\n"
    "  --tempo BPM          host tempo, 16..999 (default: the song's; MIDI: the file's first)\n"
    "  --ticks-per-beat N   host ticks per beat, 1..64 (default: the song's; MIDI: 4)\n"
    "  --tracks N           MIDI: tracks the notes are spread over, 1..20 (default 8)\n"
    "  -q, --quiet          no progress bar and no summary\n"
    "  -h, --help           this text\n";

std::atomic<bool> interrupted{false};
void OnSignal(int) { interrupted.store(true, std::memory_order_relaxed); }

struct Options {
  std::string input, output, preset;
  std::vector<std::string> sets;
  RenderOptions render;
  SampleFormat format = SampleFormat::Float32;
  int tempo = 0, ticksPerBeat = 0, tracks = 8;
  bool quiet = false;
};

// Usage errors: reported like bad input (status 2).
InputError OptionError(const std::string& option, const std::string& message) {
  return InputError(option, 0, message);
}

double ParseSeconds(const std::string& option, const std::string& text, double max) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 || value > max) {
    throw OptionError(option, "expected seconds 0.." + std::to_string(static_cast<int>(max)) + ", found \"" +
                                  text + "\"");
  }
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    const bool hasInline = arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos;
    if (hasInline) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    auto next = [&]() -> std::string {
      if (hasInline) return value;
      if (i + 1 >= args.size()) throw OptionError(arg, "expects a value");
      return args[++i];
    };
    auto integer = [&](int min, int max) {
      try {
        return ParseInteger(next(), min, max, "value");
      } catch (const LineError& e) {
        throw OptionError(arg, e.what());
      }
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "-o" || arg == "--output") {
      o.output = next();
    } else if (arg == "--preset") {
      o.preset = next();
    } else if (arg == "--set") {
      o.sets.push_back(next());
    } else if (arg == "--rate") {
      o.render.sampleRate = integer(8000, 192000);
    } else if (arg == "--block") {
      o.render.blockSize = integer(1, 8192);
    } else if (arg == "--tail") {
      o.render.tailSeconds = ParseSeconds(arg, next(), 3600);
    } else if (arg == "--pcm16") {
      o.format = SampleFormat::Pcm16;
    } else if (arg == "--worker") {
      o.render.scheduling = host::Scheduling::Worker;
    } else if (arg == "--single-cpu") {
      o.render.scheduling = host::Scheduling::SingleCpu;
    } else if (arg == "--tempo") {
      o.tempo = integer(kMinTempo, kMaxTempo);
    } else if (arg == "--ticks-per-beat") {
      o.ticksPerBeat = integer(1, kMaxTicksPerBeat);
    } else if (arg == "--tracks") {
      o.tracks = integer(1, kMaxTracks);
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      throw OptionError(arg, "unknown option (see --help)");
    } else if (o.input.empty()) {
      o.input = arg;
    } else {
      throw OptionError(arg, "only one input file can be rendered at a time");
    }
  }
  if (o.input.empty()) throw OptionError("", "no input file (see --help)");
  if (o.output.empty()) {
    const size_t slash = o.input.rfind('/');
    const size_t dot = o.input.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    o.output = (hasExtension ? o.input.substr(0, dot) : o.input) + ".wav";
  }
  return o;
}

bool HasMidiExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "mid" || extension == "midi" || extension == "smf";
}

// A bar on stderr, shown only on a terminal and only once the render has taken a while.
class ProgressBar {
public:
  ProgressBar(bool enabled, int sampleRate)
      : enabled_(enabled && isatty(STDERR_FILENO) != 0), rate_(sampleRate), start_(Clock::now()) {}
  ~ProgressBar() { Clear(); }

  void Update(int64_t done, int64_t songFrames) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    constexpr int kWidth = 30;
    const double fraction = songFrames > 0 ? std::min(1.0, static_cast<double>(done) / songFrames) : 1.0;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    if (done <= songFrames) {
      std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar.c_str(), static_cast<int>(fraction * 100),
                   static_cast<double>(done) / rate_, static_cast<double>(songFrames) / rate_);
    } else {
      std::fprintf(stderr, "\r[%s] tail %.1f s\033[K", bar.c_str(), static_cast<double>(done - songFrames) / rate_);
    }
    std::fflush(stderr);
  }
  void Clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

private:
  using Clock = std::chrono::steady_clock;
  bool enabled_, shown_ = false;
  int rate_;
  Clock::time_point start_, last_{};
};

std::string Seconds(int64_t frames, int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / rate);
  return text;
}

int Run(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  std::vector<Assignment> overrides;
  if (!o.preset.empty()) overrides = ParsePreset(ReadFile(o.preset), o.preset);
  for (const std::string& set : o.sets) {
    try {
      overrides.push_back(ParseAssignment(set));
    } catch (const LineError& e) {
      throw OptionError("--set", e.what());
    }
  }

  const std::string bytes = ReadFile(o.input);
  Song song;
  MidiImportReport midi;
  const bool isMidi = LooksLikeMidi(bytes) || HasMidiExtension(o.input);
  if (isMidi) {
    MidiImportOptions import;
    import.sampleRate = o.render.sampleRate;
    import.tempo = o.tempo;
    import.ticksPerBeat = o.ticksPerBeat > 0 ? o.ticksPerBeat : 4;
    import.trackCount = o.tracks;
    song = ImportMidi(bytes, o.input, import, &midi);
  } else {
    song = ParseSong(bytes, o.input);
    if (o.tempo > 0) song.tempo = o.tempo;
    if (o.ticksPerBeat > 0) song.ticksPerBeat = o.ticksPerBeat;
  }
  if (isMidi && (midi.stolen > 0 || midi.dropped > 0 || midi.outOfRange > 0)) {
    std::fprintf(stderr,
                 "tarsk-render: warning: %s: %d notes on %d tracks: %d cut off the oldest sounding note, "
                 "%d found no track in their tick, %d are above the highest playable key (119)\n",
                 o.input.c_str(), midi.notes, song.trackCount, midi.stolen, midi.dropped, midi.outOfRange);
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  WavWriter writer(o.output, o.render.sampleRate, o.format);
  ProgressBar bar(!o.quiet, o.render.sampleRate);
  const RenderResult result = RenderSong(song, overrides, o.render, writer, [&](int64_t done, int64_t total) {
    bar.Update(done, total);
    return !interrupted.load(std::memory_order_relaxed);
  });
  bar.Clear();
  if (result.cancelled) {
    std::fputs("tarsk-render: interrupted, nothing written\n", stderr);
    return 130;
  }
  writer.Commit();

  if (!o.quiet) {
    const int rate = o.render.sampleRate;
    char peak[32];
    if (writer.peak() > 0) {
      std::snprintf(peak, sizeof peak, "%.1f dBFS", 20 * std::log10(writer.peak()));
    } else {
      std::snprintf(peak, sizeof peak, "-inf dBFS");
    }
    std::printf("wrote %s: %s (%s song + %s tail%s), %d Hz %s, peak %s, %lld clipped samples\n", o.output.c_str(),
                Seconds(writer.frames(), rate).c_str(), Seconds(result.songFrames, rate).c_str(),
                Seconds(result.tailFrames, rate).c_str(), result.tailCut ? ", cut at --tail" : "", rate,
                o.format == SampleFormat::Float32 ? "32-bit float" : "16-bit PCM", peak,
                static_cast<long long>(writer.clipped()));
  }
  return 0;
}

}  // namespace
}  // namespace tarsk::tools

int main(int argc, char** argv) {
  return tarsk::tools::RunTool("tarsk-render", tarsk::tools::Run, argc, argv);
}
