// SPDX-License-Identifier: GPL-3.0-or-later
// tarsk-render: renders a song file or a Standard MIDI File with the machine to a WAV file.
//
// Exit status: 0 written, 1 the output could not be written, 2 bad input or options (nothing
// written), 3 written but clipped with --strict, 130 interrupted (nothing written).

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "notes/dc_blocker.h"
#include "tools/render/command_line.h"
#include "tools/render/files.h"
#include "tools/render/midi_import.h"
#include "tools/render/renderer.h"
#include "tools/render/song.h"
#include "tools/render/wav_output.h"

namespace tarsk::tools {
namespace {

// ParseOptions hands this text to ParseCommandLine. Its ranges and defaults are typed out by hand,
// while the checks stand in ParseOptions and some fallbacks in Run, so a changed limit has to be
// changed in both places. The 4 ticks per beat given for MIDI, for example, is the fallback Run
// uses when o.ticksPerBeat is 0.
constexpr const char* kUsage =
    "usage: tarsk-render [options] INPUT\n"
    "Renders INPUT, a song file or a Standard MIDI File (type 0 or 1), to a WAV file: mono, or\n"
    "stereo when --spread, --width or the preset asks for it.\n"
    "  -o, --output FILE    WAV file to write, \"-\" for standard output (default: INPUT with\n"
    "                       the extension .wav)\n"
    "  --preset FILE        patch (Name = value lines) applied before the song starts\n"
    "  --set NAME=VALUE     one raw parameter value, applied after the preset; repeatable\n"
    "  --rate HZ            sample rate, 8000..192000 (default 44100)\n"
    "  --block N            samples per Render call, 1..8192 (default 256)\n"
    "  --tail SECONDS       longest tail after the song's end, 0..3600 (default 10); a tail cut\n"
    "                       there fades out over its last 10 ms\n"
    "  --pcm16              16-bit PCM instead of 32-bit float\n"
    "  --gain DB            scale the output, -100..100 dB\n"
    "  --normalize DBFS     scale the output so that its peak is at DBFS, -100..0\n"
    "  --dc-block           take the output's mean away (a one-pole high-pass at 5 Hz)\n"
    "  --spread PERCENT     write stereo, each voice placed across the field, 0..100 (0: the\n"
    "                       mono output in both channels); overrides the preset's spread\n"
    "  --spread-by WAY      key (low keys left, high keys right; the default) or alternate\n"
    "                       (voice by voice)\n"
    "  --width PERCENT      Oscillator 2's double apart from its main oscillator, 0..100: the\n"
    "                       main to the left, the double to the right (stereo above 0);\n"
    "                       overrides the preset's width\n"
    "  --strict             exit with status 3 when samples reach beyond full scale\n"
    "  --worker             build wave tables on the machine's worker thread, as live (the\n"
    "                       output may then differ from run to run)\n"
    "  --single-cpu         build wave tables as on a one-processor computer\n"
    "  --tempo BPM          host tempo, 16..999 (default: the song's; MIDI: the file's first)\n"
    "  --ticks-per-beat N   host ticks per beat, 1..64 (default: the song's; MIDI: 4)\n"
    "MIDI files only:\n"
    "  --tracks N           tracks the notes are spread over, 1..20 (default 20)\n"
    "  --channels LIST      channels to play, e.g. 1,3-5, or \"all\" (default: all but 10, the\n"
    "                       drums)\n"
    "  --cc N=NAME          controller N's 0..127 spread over parameter NAME's range, e.g.\n"
    "                       1=Filter1Cut for the mod wheel; repeatable\n"
    "  --lenient            render what can be read of a damaged file instead of refusing it\n"
    "  --bend-range=UP[:DOWN]  semitones of pitch bend up and down, 0..48 (default 2); RPN 0\n"
    "                       in the file sets a channel's range instead\n"
    "  --wheel-depth=SEMITONES  the mod wheel's vibrato at full wheel, 0..12 (default 0.5)\n"
    "  --wheel-rate=HZ      the mod wheel's vibrato rate, 0..20 (default 5.5)\n"
    "  --pressure-cutoff=OCTAVES  channel and key pressure on the cutoff at full pressure,\n"
    "                       -4..4 (default 1)\n"
    "  --pressure-level=DB  pressure on the level at full pressure, -40..12 (default 0)\n"
    "  --timbre-cutoff=OCTAVES  an MPE note's CC 74 on the cutoff at 127, -4..4 (default 2)\n"
    "  --tuning FILE.scl    a Scala scale to play the keys in (default: equal temperament)\n"
    "  --keymap FILE.kbm    a Scala keyboard mapping for it (default: degree 0 on key 60 at\n"
    "                       261.63 Hz, one degree per key); unmapped keys play nothing\n"
    "  --mpe=MODE           off, lower or upper: an MPE zone of 15 member channels (default\n"
    "                       off; an MPE Configuration Message in the file sets its zones)\n"
    "  -q, --quiet          no progress bar and no summary\n"
    "  -h, --help           this text\n"
    "  --version            the program's version\n"
    "Exit status: 0 written, 1 the output could not be written, 2 bad input or options\n"
    "(nothing written), 3 written but clipped with --strict, 130 interrupted (nothing written).\n";

// What the command line asked for, filled by ParseOptions and read by Run. Most fields can also
// say "not given" (an empty string, a 0 or an empty optional), because Run then falls back on the
// preset, the song or a default of its own.
struct Options {
  std::string input, output, preset;
  std::vector<std::string> sets;
  RenderOptions render;
  SampleFormat format = SampleFormat::Float32;
  // 0 stands for "not given". The usage text's ranges for all three start above 0, so no accepted
  // value can be mistaken for it.
  int tempo = 0, ticksPerBeat = 0, tracks = 0;
  // Optionals rather than a marker value, since 0 is a valid setting for each of these: --spread 0
  // asks for stereo output, while no --spread leaves the choice to the preset.
  std::optional<double> gainDb, normalizeDbfs, spreadPercent, widthPercent;
  std::optional<SpreadBy> spreadBy;
  bool dcBlock = false, strict = false, quiet = false, lenient = false;
  std::optional<uint16_t> channels;
  std::vector<ControllerMap> controllers;
  ExpressionSettings expression;
  // Kept beside the settings because a value equal to its default would not show there. Run needs
  // to know that the option was typed in order to refuse it for a song file.
  bool expressionSet = false;  // an expression option was given
  std::string tuning, keymap;  // Scala files
  bool toStandardOutput() const { return output == "-"; }
};

// The whole text has to be one number within min..max, both ends included. strtod stops at the
// first character it cannot use, so "12x" leaves end short of the text's end and is refused, as is
// "abc", where end stays at the start. The finite check turns away "inf" and "nan", which strtod
// reads happily; a NaN would also pass both range comparisons.
double ParseNumber(const std::string& option, const std::string& text, double min, double max,
                   const char* unit) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < min ||
      value > max) {
    char range[64];
    std::snprintf(range, sizeof range, "%g..%g", min, max);
    throw OptionError(option,
                      std::string("expected ") + unit + " " + range + ", found \"" + text + "\"");
  }
  return value;
}

// Splits "N=NAME" at the first equals sign: "1=Filter1Cut" gives controller 1 and the global
// parameter Filter1Cut. Whatever is wrong with either half is reported as an OptionError naming
// --cc.
ControllerMap ParseControllerMap(const std::string& text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos)
    throw OptionError("--cc", "expected N=Parameter, found \"" + text + "\"");
  const int controller = IntegerOption("--cc", text.substr(0, equals), 0, 127);
  // These four numbers already have a meaning to the note logic, so mapping one onto a parameter
  // would give a single message two effects.
  if (controller == 64 || controller == 120 || controller == 121 || controller == 123) {
    throw OptionError(
        "--cc",
        "controller " + std::to_string(controller) +
            " is the note logic's own (sustain pedal, all sound off, reset, all notes off)");
  }
  const std::string name = text.substr(equals + 1);
  // Tested before the lookup below so that the user learns why a track's parameter cannot be used
  // here, rather than getting the lookup's own message.
  if (IsTrackParameter(name)) {
    throw OptionError(
        "--cc", name +
                    " is one of a track's own values, which the file's notes set; a controller "
                    "can drive a global parameter only, such as Filter1Cut");
  }
  try {
    // A LineError from the lookup speaks of a line in a file; it is turned into an OptionError
    // because this text came from the command line.
    return {controller, GlobalParameterIndex(name)};
  } catch (const LineError& e) {
    throw OptionError("--cc", e.what());
  }
}

// Returns false when the usage or the version was printed.
bool ParseOptions(int argc, char** argv, Options& o) {
  CLI::App app;
  // Numbers are taken as text first and converted further down, so that a bad one is reported by
  // IntegerOption or ParseNumber with its range, and so that an empty string can mean that the
  // option was absent.
  std::string rate, block, tail, tempo, ticks, tracks, gain, normalize, channels, spread, spreadBy,
      width;
  std::vector<std::string> ccs;
  std::string bendRange, wheelDepth, wheelRate, pressureCutoff, pressureLevel, timbreCutoff, mpe;
  bool pcm16 = false, worker = false, singleCpu = false;
  // For options that may be given more than once. Each occurrence takes exactly one value, as
  // otherwise a list option would go on to swallow the input file in "--set A=1 song.mid"; TakeAll
  // keeps the values of all occurrences, in order.
  auto repeatable = [](CLI::Option* option) {
    option->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  app.add_option("-o,--output", o.output);
  app.add_option("--preset", o.preset);
  repeatable(app.add_option("--set", o.sets));
  app.add_option("--rate", rate);
  app.add_option("--block", block);
  app.add_option("--tail", tail);
  app.add_flag("--pcm16", pcm16);
  CLI::Option* gainOption = app.add_option("--gain", gain);
  CLI::Option* normalizeOption = app.add_option("--normalize", normalize);
  // Normalizing works out its own gain from the peak, so a fixed gain beside it would have no
  // effect on the result. Run relies on this: with --normalize, o.gainDb is empty.
  gainOption->excludes(normalizeOption);
  app.add_flag("--dc-block", o.dcBlock);
  app.add_option("--spread", spread);
  app.add_option("--spread-by", spreadBy);
  app.add_option("--width", width);
  app.add_flag("--strict", o.strict);
  CLI::Option* workerOption = app.add_flag("--worker", worker);
  CLI::Option* singleOption = app.add_flag("--single-cpu", singleCpu);
  workerOption->excludes(singleOption);
  app.add_option("--tempo", tempo);
  app.add_option("--ticks-per-beat", ticks);
  app.add_option("--tracks", tracks);
  app.add_option("--channels", channels);
  repeatable(app.add_option("--cc", ccs));
  app.add_flag("--lenient", o.lenient);
  app.add_option("--bend-range", bendRange);
  app.add_option("--wheel-depth", wheelDepth);
  app.add_option("--wheel-rate", wheelRate);
  app.add_option("--pressure-cutoff", pressureCutoff);
  app.add_option("--pressure-level", pressureLevel);
  app.add_option("--timbre-cutoff", timbreCutoff);
  app.add_option("--mpe", mpe);
  app.add_option("--tuning", o.tuning);
  app.add_option("--keymap", o.keymap);
  app.add_flag("-q,--quiet", o.quiet);
  std::vector<std::string> positional;
  // Fills the variables registered above, so nothing may read them before this call. The file
  // names without an option land in positional and are checked at the end.
  if (!ParseCommandLine(app, "tarsk-render", kUsage, argc, argv, positional)) return false;

  // From here each option that was given is checked and stored; one that was not leaves the
  // default in Options or RenderOptions untouched. The first bad value throws, so a partly filled
  // Options never reaches Run's later steps.
  if (!rate.empty()) o.render.sampleRate = IntegerOption("--rate", rate, 8000, 192000);
  if (!block.empty()) o.render.blockSize = IntegerOption("--block", block, 1, 8192);
  if (!tail.empty()) o.render.tailSeconds = ParseNumber("--tail", tail, 0, 3600, "seconds");
  if (pcm16) o.format = SampleFormat::Pcm16;
  if (worker) o.render.scheduling = host::Scheduling::Worker;
  if (singleCpu) o.render.scheduling = host::Scheduling::SingleCpu;
  if (!gain.empty()) o.gainDb = ParseNumber("--gain", gain, -100, 100, "decibels");
  if (!normalize.empty()) o.normalizeDbfs = ParseNumber("--normalize", normalize, -100, 0, "dBFS");
  if (!spread.empty()) o.spreadPercent = ParseNumber("--spread", spread, 0, 100, "percent");
  if (!width.empty()) o.widthPercent = ParseNumber("--width", width, 0, 100, "percent");
  if (!spreadBy.empty()) {
    if (spreadBy != "key" && spreadBy != "alternate") {
      throw OptionError("--spread-by", "expected key or alternate, found \"" + spreadBy + "\"");
    }
    o.spreadBy = spreadBy == "key" ? SpreadBy::Key : SpreadBy::Alternate;
  }
  if (!tempo.empty()) o.tempo = IntegerOption("--tempo", tempo, kMinTempo, kMaxTempo);
  if (!ticks.empty())
    o.ticksPerBeat = IntegerOption("--ticks-per-beat", ticks, 1, kMaxTicksPerBeat);
  if (!tracks.empty()) o.tracks = IntegerOption("--tracks", tracks, 1, NoteAllocator::kMaxTracks);
  if (!channels.empty()) {
    // ParseChannelList reports a bad list as a LineError, which is passed on under the option's
    // name.
    try {
      o.channels = ParseChannelList(channels);
    } catch (const LineError& e) {
      throw OptionError("--channels", e.what());
    }
  }
  for (const std::string& cc : ccs) o.controllers.push_back(ParseControllerMap(cc));
  ExpressionSettings& x = o.expression;
  // "2:12" bends 2 semitones up and 12 down. Without a colon, find gives npos, substr(0, npos) is
  // the whole text, and the same range serves both ways: "7" means 7 up and 7 down. "2:" is
  // refused, as ParseNumber accepts no empty text.
  if (!bendRange.empty()) {
    const size_t colon = bendRange.find(':');
    x.bendUpSemitones = ParseNumber("--bend-range", bendRange.substr(0, colon), 0, 48, "semitones");
    x.bendDownSemitones =
        colon == std::string::npos
            ? x.bendUpSemitones
            : ParseNumber("--bend-range", bendRange.substr(colon + 1), 0, 48, "semitones");
  }
  if (!wheelDepth.empty())
    x.wheelDepthSemitones = ParseNumber("--wheel-depth", wheelDepth, 0, 12, "semitones");
  if (!wheelRate.empty()) x.wheelRateHz = ParseNumber("--wheel-rate", wheelRate, 0, 20, "Hz");
  if (!pressureCutoff.empty()) {
    x.pressureToCutoffOctaves = ParseNumber("--pressure-cutoff", pressureCutoff, -4, 4, "octaves");
  }
  if (!pressureLevel.empty())
    x.pressureToLevelDb = ParseNumber("--pressure-level", pressureLevel, -40, 12, "decibels");
  if (!timbreCutoff.empty())
    x.timbreToCutoffOctaves = ParseNumber("--timbre-cutoff", timbreCutoff, -4, 4, "octaves");
  if (!mpe.empty()) {
    if (mpe == "off") {
      x.mpe = MpeMode::Off;
    } else if (mpe == "lower") {
      x.mpe = MpeMode::Lower;
    } else if (mpe == "upper") {
      x.mpe = MpeMode::Upper;
    } else {
      throw OptionError("--mpe", "expected off, lower or upper, found \"" + mpe + "\"");
    }
  }
  // True as soon as one of these was typed, whatever its value; the two Scala files count as well,
  // since Run reads them for MIDI input alone.
  o.expressionSet = !(bendRange.empty() && wheelDepth.empty() && wheelRate.empty() &&
                      pressureCutoff.empty() && pressureLevel.empty() && timbreCutoff.empty() &&
                      mpe.empty() && o.tuning.empty() && o.keymap.empty());
  // Run reads the keymap only while it builds a tuning from a scale, so a keymap on its own would
  // be ignored without a word.
  if (!o.keymap.empty() && o.tuning.empty())
    throw OptionError("--keymap", "needs a scale (--tuning FILE.scl)");

  if (positional.empty()) throw OptionError("", "no input file (see --help)");
  if (positional.size() > 1)
    throw OptionError(positional[1], "only one input file can be rendered at a time");
  o.input = positional[0];
  // A dot counts as the start of an extension only behind the last slash: "a/song.mid" becomes
  // "a/song.wav", but "dir.v2/song" becomes "dir.v2/song.wav" instead of "dir.wav". An input that
  // already ends in .wav yields its own name, which Run then refuses as an output.
  if (o.output.empty()) {
    const size_t slash = o.input.rfind('/');
    const size_t dot = o.input.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    o.output = (hasExtension ? o.input.substr(0, dot) : o.input) + ".wav";
  }
  return true;
}

// Case does not matter, so "SONG.MID" matches. No check for a slash is needed: for "dir.mid/song"
// the text behind the last dot is "mid/song", which equals none of the three.
bool HasMidiExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast to unsigned char first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "mid" || extension == "midi" || extension == "smf";
}

// A bar on stderr, shown only on a terminal and only once the render has taken a while; it fits
// the terminal's width.
class ProgressBar {
public:
  // When stderr is redirected to a file or a pipe the bar is disabled for good, so no control
  // sequences end up there.
  ProgressBar(bool enabled, int sampleRate)
      : enabled_(enabled && isatty(STDERR_FILENO) != 0), rate_(sampleRate), start_(Clock::now()) {}
  // Also runs when an exception leaves Run, so that an error message does not follow on the
  // remains of the bar.
  ~ProgressBar() { Clear(); }

  // Called from RenderSong's progress callback with the frames done so far and the song's length
  // without its tail. Calls may come as often as they like: those within the first half second, or
  // less than 100 ms after the last drawing, return at once.
  void Update(int64_t done, int64_t songFrames) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500) ||
        now - last_ < std::chrono::milliseconds(100))
      return;
    last_ = now;
    shown_ = true;
    // Asked again for each drawing, so a terminal resized during the render is followed. 80
    // columns are assumed when the terminal does not tell its width or says 0.
    winsize size{};
    const int columns =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    char text[64];
    // A song of no frames counts as complete, which avoids a division by zero. During the tail
    // done exceeds songFrames, and the limit of 1 keeps the bar from growing past its width.
    const double fraction =
        songFrames > 0 ? std::min(1.0, static_cast<double>(done) / songFrames) : 1.0;
    if (done <= songFrames) {
      std::snprintf(text, sizeof text, " %3d%%  %.1f / %.1f s", static_cast<int>(fraction * 100),
                    static_cast<double>(done) / rate_, static_cast<double>(songFrames) / rate_);
    } else {
      std::snprintf(text, sizeof text, " tail %.1f s",
                    static_cast<double>(done - songFrames) / rate_);
    }
    // One column stays free: a line that fills the last column wraps on some terminals.
    std::string line(text);
    // What is left for the bar after the free column, the text and the two brackets. With 40
    // columns and a text of 20 characters that is 40 - 1 - 20 - 2 = 17, and at half way 8 of them
    // are filled. Below 5 the text stands alone.
    const int width = std::min(30, columns - 1 - static_cast<int>(line.size()) - 2);
    if (width >= 5) {
      const int filled = static_cast<int>(fraction * width);
      line = "[" + std::string(static_cast<size_t>(filled), '#') +
             std::string(static_cast<size_t>(width - filled), '-') + "]" + line;
    }
    // On a very narrow terminal even the text alone may be too long. Were it to wrap, the carriage
    // return would go back to the start of the last row only and each drawing would leave a row
    // behind.
    if (static_cast<int>(line.size()) > columns - 1)
      line.resize(static_cast<size_t>(std::max(columns - 1, 0)));
    // The carriage return draws over the previous line, and the escape sequence erases what a
    // longer one left at the right. There is no newline, hence the explicit flush.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
  }
  // Prints nothing unless a bar is on the screen, so Run can call it before its messages and the
  // destructor can call it again.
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

// A gain or peak as a factor, in decibels with its sign: 0.5 gives "-6.0" and 1 gives "+0.0".
// Silence has no logarithm and is written as "-inf".
std::string Decibels(double ratio) {
  if (ratio <= 0) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", 20 * std::log10(ratio));
  return text;
}

// What the renderer hands on, after the optional DC blocker and gain (the point where the
// plug-ins apply their Volume), channel by channel.
class ProcessingSink final : public SampleSink {
public:
  // Keeps a reference to next, which must outlive this sink. There are two blockers whatever the
  // channel count, and Write picks them by channel number, so channels may be 1 or 2 and no more.
  ProcessingSink(SampleSink& next, int sampleRate, int channels, bool dcBlock, double gain)
      : next_(next),
        blockers_{DcBlocker(sampleRate), DcBlocker(sampleRate)},
        channels_(channels),
        dcBlock_(dcBlock),
        gain_(static_cast<float>(gain)) {}
  // count is in frames: samples holds count * channels_ interleaved values. With nothing to do the
  // caller's buffer is passed straight on; otherwise the work is done on a copy, because the input
  // is const.
  void Write(const float* samples, int count) override {
    if (!dcBlock_ && gain_ == 1.0f) {
      next_.Write(samples, count);
      return;
    }
    buffer_.assign(samples, samples + static_cast<size_t>(count) * channels_);
    if (dcBlock_) {
      channel_.resize(static_cast<size_t>(count));
      // Each channel is picked out of the interleaved buffer, filtered by its own blocker and put
      // back. In stereo, frame 3 of channel 1 sits at 3 * 2 + 1 = 7. One blocker for both would
      // mix the filter's memory of the left side into the right.
      for (int c = 0; c < channels_; ++c) {
        for (int i = 0; i < count; ++i)
          channel_[static_cast<size_t>(i)] = buffer_[static_cast<size_t>(i * channels_ + c)];
        blockers_[c].Process(channel_.data(), count);
        for (int i = 0; i < count; ++i)
          buffer_[static_cast<size_t>(i * channels_ + c)] = channel_[static_cast<size_t>(i)];
      }
    }
    if (gain_ != 1.0f) {
      for (float& x : buffer_) x *= gain_;
    }
    next_.Write(buffer_.data(), count);
  }

private:
  SampleSink& next_;
  DcBlocker blockers_[2];
  int channels_;
  bool dcBlock_;
  float gain_;
  // Members rather than locals so that their memory is reused from one Write to the next.
  std::vector<float> buffer_, channel_;
};

void Warn(const std::string& text) {
  std::fprintf(stderr, "tarsk-render: warning: %s\n", text.c_str());
}

// What became of a MIDI file's notes and of everything else it says: warnings on stderr, the
// rest into the summary.
void ReportMidi(const Options& o, const MidiImportReport& midi, const Song& song,
                std::vector<std::string>& summary) {
  for (const std::string& damage : midi.damage)
    Warn(o.input + ": damaged, rendered what could be read: " + damage);
  for (const std::string& warning : midi.warnings) Warn(o.input + ": " + warning);
  const NoteCounters& n = midi.notes;
  char line[256];
  // The dropped figure in the summary joins two counters, notes that found no track and notes
  // outside the key range; the warnings further down treat them apart, as their remedies differ.
  std::snprintf(line, sizeof line,
                "notes: %lld in the file, %lld played, %lld stolen, %lld dropped",
                static_cast<long long>(midi.notesInFile), static_cast<long long>(n.played),
                static_cast<long long>(n.stolen), static_cast<long long>(n.dropped + n.outOfRange));
  summary.emplace_back(line);
  if (midi.skippedNotes > 0) {
    // The same fallback as Run gives the importer, so that the channels named here are the ones it
    // left out. Taking the chosen bits away from the channels that have notes leaves those that
    // were skipped.
    const uint16_t chosen = o.channels.value_or(kChannelsButDrums);
    const uint16_t left = midi.channelsWithNotes & static_cast<uint16_t>(~chosen);
    std::string text = std::to_string(midi.skippedNotes) + " notes on channel" +
                       (std::has_single_bit(left) ? " " : "s ") + ChannelList(left) + " left out";
    // The hint is for users who never chose channels; whoever gave --channels left out channel 10
    // knowingly.
    if (!o.channels && (left & (1u << kDrumChannel)) != 0)
      text += " (channel 10 holds drums; --channels all plays it)";
    summary.push_back(text);
  }
  std::vector<std::string> expressed;
  for (const auto& [count, what] :
       {std::pair{midi.pitchBends, "pitch bends"}, std::pair{midi.aftertouch, "pressure values"},
        std::pair{midi.tuningMessages, "tuning messages"}}) {
    if (count > 0) expressed.push_back(std::to_string(count) + " " + what);
  }
  if (!expressed.empty()) {
    std::string text = "played:";
    for (size_t i = 0; i < expressed.size(); ++i) text += (i == 0 ? " " : ", ") + expressed[i];
    summary.push_back(text);
  }
  std::vector<std::string> ignored;
  auto add = [&](int64_t count, const char* what) {
    if (count > 0) ignored.push_back(std::to_string(count) + " " + what);
  };
  add(midi.programChanges, "program changes");
  add(midi.controllers, "controller values (--cc maps a controller onto a parameter)");
  if (!ignored.empty()) {
    std::string text = "ignored:";
    for (size_t i = 0; i < ignored.size(); ++i) text += (i == 0 ? " " : ", ") + ignored[i];
    summary.push_back(text);
  }
  if (n.dropped > 0) {
    // A track takes one write per tick. Notes struck at one instant beyond the tracks find none
    // on any grid; notes crowded into one tick at different instants are kept apart by a finer
    // grid.
    const int tracks = song.trackCount;
    const bool allTracks = tracks == NoteAllocator::kMaxTracks;
    char at[32];
    std::snprintf(at, sizeof at, "%.2f s", midi.firstDropSeconds);
    std::vector<std::string> causes;
    // Drops fall into two causes, and both may occur in one file. droppedAtOnce counts those for
    // which a finer grid would not help; only more tracks could, as long as there are more to be
    // had.
    if (midi.droppedAtOnce > 0) {
      const std::string beyond = allTracks
                                     ? "the machine's 20 voices"
                                     : "the " + std::to_string(tracks) +
                                           " tracks; --tracks 20 gives the machine all its voices";
      causes.push_back(std::to_string(midi.mostAtOnce) +
                       " notes struck at one instant, more than " + beyond);
    }
    // Whatever dropped beyond droppedAtOnce was crowded into one tick at different instants. The
    // advice doubles the grid up to its limit, 4 ticks per beat becoming 8, and is left out when
    // the song is already at the limit.
    if (midi.droppedAtOnce < n.dropped) {
      std::string crowd = "more notes struck within one tick than there are tracks (" +
                          std::to_string(tracks) + ")";
      if (song.ticksPerBeat < kMaxTicksPerBeat) {
        crowd += "; a finer grid keeps them apart: --ticks-per-beat " +
                 std::to_string(std::min(song.ticksPerBeat * 2, kMaxTicksPerBeat));
      }
      // With droppedAtOnce above 0 the first cause has already suggested --tracks 20, so it is not
      // repeated.
      if (!allTracks && midi.droppedAtOnce == 0) crowd += ", or --tracks 20";
      causes.push_back(crowd);
    }
    std::string text = o.input + ": " + std::to_string(n.dropped) + " of " +
                       std::to_string(midi.notesInFile) + " notes dropped, the first at " + at +
                       ": ";
    for (size_t i = 0; i < causes.size(); ++i) text += (i == 0 ? "" : "; and ") + causes[i];
    Warn(text);
  }
  if (n.stolen > 0) {
    Warn(o.input + ": " + std::to_string(n.stolen) + " notes cut another note short: more than " +
         std::to_string(song.trackCount) + " sounded at once" +
         (song.trackCount < NoteAllocator::kMaxTracks
              ? "; --tracks 20 gives the machine all its voices"
              : " (the machine has 20 voices)"));
  }
  if (n.outOfRange > 0) {
    Warn(o.input + ": " + std::to_string(n.outOfRange) +
         " notes above key 119 (B-9), the machine's highest, not played");
  }
}

// Everything that can be refused, options, preset, scale and song, is read and checked before an
// output is opened. Then the render goes into a temporary file, is scaled if --normalize asks for
// it, and is put in place last. Errors leave as exceptions; the returned values are the exit
// statuses 0, 3 and 130.
int Run(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 0;
  // Every message goes to stderr when the WAV file goes to standard output.
  std::FILE* const summaryStream = o.toStandardOutput() ? stderr : stdout;
  // Never write over what is read, however the two paths are spelled or linked.
  for (const auto& [path, what] :
       {std::pair{o.input, "the input"}, std::pair{o.preset, "the preset"}}) {
    // SameFile is true only when both paths exist, so an output yet to be created passes. The
    // plain comparison also catches equal names of a file that does not exist, and it decides
    // whether the message needs to show the second spelling.
    if (!path.empty() && !o.toStandardOutput() && (path == o.output || SameFile(path, o.output))) {
      throw OptionError(o.output, std::string("is ") + what +
                                      (path == o.output ? "" : " (" + path + ")") +
                                      ": choose another output with -o");
    }
  }
  std::vector<Assignment> overrides;
  PresetFile preset;
  if (!o.preset.empty()) {
    // The values go into overrides here, while the preset itself is kept for its spread, width and
    // volume, which are used further down.
    preset = ParsePresetFile(ReadFile(o.preset), o.preset);
    overrides = preset.values;
  }
  // Stereo when the command line gives a spread, or the preset a spread above 0, or either a
  // double width above 0.
  const double spreadPercent = o.spreadPercent.value_or(preset.spreadPercent.value_or(0.0));
  const double widthPercent = o.widthPercent.value_or(preset.widthPercent.value_or(0.0));
  o.render.stereoOutput = o.spreadPercent.has_value() || spreadPercent > 0.0 || widthPercent > 0.0;
  o.render.stereo.spread = static_cast<float>(spreadPercent / 100.0);
  o.render.stereo.width = static_cast<float>(widthPercent / 100.0);
  o.render.stereo.by = o.spreadBy.value_or(preset.spreadBy.value_or(SpreadBy::Key));
  // Appended behind the preset's values: overrides is in the order of application, with --set
  // coming last.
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
  std::vector<std::string> summary;
  // Either sign is enough. A file named like a MIDI file goes to ImportMidi even when its contents
  // do not look like one, so a damaged file is judged as MIDI and not as song text.
  const bool isMidi = LooksLikeMidi(bytes) || HasMidiExtension(o.input);
  if (isMidi) {
    // A tempo of 0 is handed on as it is, while missing ticks per beat and tracks get their
    // defaults here: 4 and the largest number of tracks.
    MidiImportOptions import;
    import.sampleRate = o.render.sampleRate;
    import.tempo = o.tempo;
    import.ticksPerBeat = o.ticksPerBeat > 0 ? o.ticksPerBeat : 4;
    import.trackCount = o.tracks > 0 ? o.tracks : NoteAllocator::kMaxTracks;
    import.channels = o.channels.value_or(kChannelsButDrums);
    import.controllers = o.controllers;
    import.lenient = o.lenient;
    import.expression = o.expression;
    // Declared outside the block that fills it because the import options keep a pointer to it,
    // which has to stay valid until ImportMidi returns.
    Tuning tuning;
    if (!o.tuning.empty()) {
      try {
        const Scale scale = ParseScale(ReadFile(o.tuning), o.tuning);
        const KeyboardMap map = o.keymap.empty() ? DefaultKeyboardMap()
                                                 : ParseKeyboardMap(ReadFile(o.keymap), o.keymap);
        tuning = MakeTuning(scale, map, o.keymap);
      } catch (const TuningError& e) {
        throw InputError("", 0, e.what());
      }
      for (const std::string& w : tuning.warnings)
        std::fprintf(stderr, "tarsk-render: warning: %s\n", w.c_str());
      import.tuning = &tuning;
    }
    song = ImportMidi(bytes, o.input, import, &midi);
    ReportMidi(o, midi, song, summary);
  } else {
    // Options that have no meaning for a song file are refused rather than ignored. The first one
    // found in this order is named; --tempo and --ticks-per-beat are missing because they apply to
    // both kinds of input.
    const char* midiOnly = o.tracks > 0             ? "--tracks"
                           : o.channels             ? "--channels"
                           : !o.controllers.empty() ? "--cc"
                           : o.lenient              ? "--lenient"
                           : o.expressionSet        ? "an expression option"
                                                    : nullptr;
    if (midiOnly != nullptr) {
      throw OptionError(midiOnly, std::string("applies to MIDI files only; ") + o.input +
                                      " is a song file" +
                                      (o.tracks > 0 ? " (it sets its own \"tracks = N\")" : ""));
    }
    song = ParseSong(bytes, o.input);
    if (o.tempo > 0) song.tempo = o.tempo;
    if (o.ticksPerBeat > 0) song.ticksPerBeat = o.ticksPerBeat;
    // Computed after the two overrides above, since they change the length. At 120 beats per
    // minute and 4 ticks per beat a tick lasts 0.125 s, so 480 ticks make 60 s.
    const double seconds = static_cast<double>(song.ticks) *
                           SamplesPerTick(o.render.sampleRate, song.tempo, song.ticksPerBeat) /
                           o.render.sampleRate;
    if (seconds > kMaxSongSeconds) throw InputError(o.input, 0, "the song " + TooLong(seconds));
  }

  // From here on a signal that would end the process stops the render instead, and whatever
  // was written so far is removed.
  HandleTerminatingSignals();
  auto keepGoing = [] { return !StopRequested(); };
  // Returning its result from Run is what cleans up: the destructors of the writers and of target
  // then remove temporary files that were not committed.
  const auto stop = [] {
    std::fputs("tarsk-render: interrupted, nothing written\n", stderr);
    return 130;
  };

  // The file the samples are written to first: the output itself, or with --normalize a float
  // scratch file that is scaled into the output once the peak is known. Standard output, and an
  // output that exists and is no regular file (a device, a FIFO, a terminal), get a scratch
  // file that is then copied there: a WAV file's header is finished last, which only a file
  // can take. The output is opened first, so that one that cannot be written is known before
  // the render.
  const int rate = o.render.sampleRate;
  const std::string outputName = o.toStandardOutput() ? "standard output" : o.output;
  const int direct = o.toStandardOutput() ? STDOUT_FILENO : OpenSpecialOutput(o.output);
  // OpenSpecialOutput returns -1 both for an ordinary output and when a stop request ended its
  // wait for a FIFO's reader; the flag tells the two apart.
  if (direct < 0 && StopRequested()) return stop();
  // Closes a descriptor that OpenSpecialOutput opened on every way out of Run. The comparison
  // leaves standard output open and skips the -1 of an ordinary output.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd > STDERR_FILENO) close(fd);
    }
  } closeDirect{direct};
  // A scratch file takes its purpose as its target, so committing it would rename it to a file
  // called "render" in the current directory. That is why the direct branch below calls Close and
  // copies, and never Commit.
  TemporaryFile target = direct >= 0 ? TemporaryFile::Scratch("render") : TemporaryFile(o.output);
  // Past 4 GiB the file is RF64 (see WavWriter).
  const int64_t maxFrames = MaxFrames(song, o.render);
  std::optional<WavWriter> first;
  const int channels = o.render.channels();
  // With --normalize the first pass is stored as float, so that neither clamping nor rounding to
  // 16 bits happens before the final scale is known. target stays unused until the second writer
  // takes it over.
  if (o.normalizeDbfs) {
    first.emplace(TemporaryFile::Scratch("normalize"), rate, SampleFormat::Float32, channels,
                  maxFrames);
  } else {
    // The move leaves target without a path, descriptor or slot, so its destructor has nothing to
    // remove and the file now lives as long as the writer.
    first.emplace(std::move(target), rate, o.format, channels, maxFrames);
  }
  // The preset's own level, then --gain on top of it.
  const double gainDb =
      o.gainDb.value_or(0.0) + (o.normalizeDbfs ? 0.0 : preset.volumeDb.value_or(0.0));
  const double gain = gainDb != 0.0 ? std::pow(10.0, gainDb / 20) : 1.0;
  // Holds a reference to the writer inside first, which therefore must not be replaced while the
  // render runs.
  ProcessingSink processing(*first, rate, channels, o.dcBlock, gain);
  ProgressBar bar(!o.quiet, rate);
  // The callback has two jobs: it draws the bar and its return value tells RenderSong whether to
  // go on. After a stop signal it returns false and the render comes back as cancelled.
  const RenderResult result =
      RenderSong(song, overrides, o.render, processing, [&](int64_t done, int64_t total) {
        bar.Update(done, total);
        return keepGoing();
      });
  bar.Clear();
  if (result.cancelled) return stop();

  // Points to the writer that holds the final samples, so that delivery, the clipping check and
  // the summary need not know whether there was a second pass.
  WavWriter* written = &*first;
  std::optional<WavWriter> second;
  double appliedGain = gain;
  if (o.normalizeDbfs) {
    // Has to come before the reader opens the file, as the header is finished on closing.
    first->Close();
    // The factor that brings the peak to the wanted level: for -1 dBFS that is 0.891, so a peak of
    // 0.5 is scaled by about 1.78. A silent render has a peak of 0 and keeps the factor 1 instead
    // of dividing by zero.
    appliedGain = first->peak() > 0 ? std::pow(10.0, *o.normalizeDbfs / 20) / first->peak() : 1.0;
    second.emplace(std::move(target), rate, o.format, channels, maxFrames);
    WavReader reader(first->temporaryPath());
    // An even size, so a full block holds whole frames in mono and in stereo.
    std::vector<float> block(65536);
    const auto scale = static_cast<float>(appliedGain);
    // Read counts single values while Write takes frames: a full stereo block of 65536 values is
    // written as 32768 frames.
    for (int n; (n = reader.Read(block.data(), static_cast<int>(block.size()))) > 0;) {
      if (!keepGoing()) return stop();
      for (int i = 0; i < n; ++i) block[static_cast<size_t>(i)] *= scale;
      second->Write(block.data(), n / channels);
    }
    written = &*second;
  }
  // The file is closed first so that its header is complete before the first byte is copied, as a
  // pipe or device cannot be corrected afterwards. The scratch file itself goes away with its
  // writer.
  if (direct >= 0) {
    written->Close();
    if (!keepGoing() || !CopyToDescriptor(written->temporaryPath(), direct, outputName))
      return stop();
  } else {
    // The last chance to stop. Once Commit has renamed the file over the output, the run counts as
    // done and a later signal does not change its status.
    if (!keepGoing()) return stop();
    written->Commit();
  }

  // Taken from the final writer, so after --normalize it describes the scaled samples and not
  // those of the first pass.
  const bool clipped = written->clipped() > 0;
  if (clipped) {
    const double over = 20 * std::log10(written->peak());
    char text[256];
    // The suggested gain adds 0.1 dB of room to the overshoot and rounds up to a tenth: 2.34 dB
    // over becomes 2.44, then 2.5, and is printed as -2.5.
    std::snprintf(
        text, sizeof text,
        "%s: %lld samples beyond full scale, peak %+.1f dBFS%s; --normalize=-1 or --gain=%.1f "
        "keeps "
        "them in range",
        outputName.c_str(), static_cast<long long>(written->clipped()), over,
        o.format == SampleFormat::Pcm16 ? " (clamped to 16 bits)" : " (kept in the float file)",
        -std::ceil((over + 0.1) * 10) / 10);
    Warn(text);
  }
  // --quiet silences the summary only; the warnings above are printed regardless.
  if (!o.quiet) {
    for (const std::string& line : summary) std::fprintf(summaryStream, "%s\n", line.c_str());
    std::string extras;
    // appliedGain is the factor really used, so with --normalize the user sees the gain that was
    // worked out from the peak.
    if (o.normalizeDbfs || o.gainDb || preset.volumeDb)
      extras += ", gain " + Decibels(appliedGain) + " dB";
    if (o.render.stereoOutput) extras += ", stereo";
    if (o.dcBlock) extras += ", DC blocked";
    std::fprintf(
        summaryStream,
        "wrote %s: %s (%s song + %s tail%s), %d Hz %s%s, peak %s dBFS, %lld clipped samples\n",
        outputName.c_str(), Seconds(written->frames(), rate).c_str(),
        Seconds(result.songFrames, rate).c_str(), Seconds(result.tailFrames, rate).c_str(),
        result.tailCut ? ", cut at --tail" : "", rate,
        o.format == SampleFormat::Float32 ? "32-bit float" : "16-bit PCM", extras.c_str(),
        Decibels(written->peak()).c_str(), static_cast<long long>(written->clipped()));
  }
  // By now the output is in place, so with --strict a clipped render still leaves its file and
  // differs only in the status.
  return clipped && o.strict ? 3 : 0;
}

}  // namespace
}  // namespace tarsk::tools

int main(int argc, char** argv) {
  return tarsk::tools::RunTool("tarsk-render", tarsk::tools::Run, argc, argv);
}
