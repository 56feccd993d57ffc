// SPDX-License-Identifier: GPL-3.0-or-later
// The renderer's input model and its text formats.
//
// A Song is what the host does tick by tick: a length in host ticks and a list of rows, each
// naming the tick it is written in, with one cell per track (the note, velocity and delay bytes
// of that track's TrackValueBlock entry) and the global parameter changes written in that tick.
// A tick without a row writes nothing, so a long silence costs no memory: a song holds as many
// rows as it has ticks that say something. Song files and MIDI files are both turned into this
// model, so the renderer has one path for both.
//
// A preset is a list of raw parameter values (`Name = value`), applied before the first tick.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/engine_seams.h"

namespace tarsk::tools {

// Bad input: names the file and, when it has one, the line. what() is "file:line: message"
// ("file: message" for line 0, the message alone when there is no file).
class InputError : public std::runtime_error {
public:
  InputError(const std::string& file, int line, const std::string& message);
  const std::string& file() const noexcept { return file_; }
  int line() const noexcept { return line_; }
  // The message without the file and line.
  const std::string& message() const noexcept { return message_; }

private:
  std::string file_;
  int line_;
  std::string message_;
};

// A message about one piece of a line; the file parsers add the file and the line.
class LineError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Note bytes as the host writes them: octave * 16 + note (notes 1..12), 0 none, 255 release.
inline constexpr int kNoNote = 0;
inline constexpr int kNoteOff = 255;
inline constexpr int kNoVelocity = 255;  // keep the voice's previous velocity
inline constexpr int kMaxVelocity = 128;
inline constexpr int kMaxDelay = 127;  // in 1/128 of a tick

// One track's entry of one tick.
struct Cell {
  int note = kNoNote;
  int velocity = kNoVelocity;
  int delay = 0;
  bool operator==(const Cell&) const = default;
};

// One raw value for one global parameter (index 0..63 of the parameter table).
struct Assignment {
  int index = -1;
  int value = 0;
  bool operator==(const Assignment&) const = default;
};

// What a track's voice adds to its note by the end of a tick: pitch bend, vibrato, pressure,
// timbre (from MIDI files only).
struct VoiceTarget {
  float pitchUnits = 0.0f;  // 1.0 is 32 semitones
  float cutoffFactor = 1.0f;
  float level = 1.0f;
  bool operator==(const VoiceTarget&) const = default;
};

struct Row {
  int64_t tick = 0;                 // the host tick it is written in, from 0
  std::vector<Cell> cells;          // one per track
  std::vector<Assignment> changes;  // written in this tick, in the order given
  // One per track, reached across the tick (from the start of a note that starts in it); empty
  // when every voice is at rest.
  std::vector<VoiceTarget> expression = {};
};

struct Song {
  int tempo = 125;  // beats per minute
  int ticksPerBeat = 4;
  int trackCount = 1;             // 1..20
  std::vector<Assignment> patch;  // the song's own patch, applied before the first tick
  int64_t ticks = 0;              // length in host ticks
  std::vector<Row> rows;          // in tick order, at most one per tick, each before `ticks`

  // The row written in this tick, or nullptr when the tick writes nothing.
  const Row* RowAt(int64_t tick) const noexcept;
};

// Host ticks of this length: sampleRate * 60 / (tempo * ticksPerBeat), in whole samples.
int SamplesPerTick(int sampleRate, int tempo, int ticksPerBeat) noexcept;

// The longest song the renderer plays, before its tail: a day. 24 hours of 32-bit samples at
// 44.1 kHz are 15 GB (written as RF64 past 4 GiB); a longer file is far more likely damaged or
// hostile than meant, and is refused before anything is allocated for it.
inline constexpr double kMaxSongSeconds = 24.0 * 3600.0;
// "lasts 25:18:00 (h:mm:ss), longer than the renderer's limit of 24 hours", for a message.
std::string TooLong(double seconds);

// The note byte of a note name: a letter C D E F G A B, then "-" or "#", then the octave 0..9,
// as the host shows note bytes ("C-4" is 0x41, "A-5" = 0x5A plays 440 Hz). Letters may be lower
// case. Throws LineError for anything else.
int ParseNoteName(std::string_view text);
// The inverse of ParseNoteName for 1..156 with a valid note nibble; "???" otherwise.
std::string NoteName(int noteByte);
// Note byte of a semitone 0..119 (semitone 0 = 8.1758 Hz, the MIDI key number); 0 outside.
int NoteByteOfSemitone(int semitone) noexcept;

// One track cell: "---", "...", "." or empty for no note, "off" for a release, or a note name;
// then optionally "vN" (velocity 0..128) and "dN" (delay 0..127) in either order.
Cell ParseCell(std::string_view text);

// The index of a global parameter by its host-visible name; throws LineError naming the
// closest known name when there is none, and for the per-track parameters.
int GlobalParameterIndex(std::string_view name);
// True for the names of the per-track parameters (the note, velocity and delay of a cell).
bool IsTrackParameter(std::string_view name);
// "Name = value" or "Name=value": a global parameter and a raw value within its min..max.
Assignment ParseAssignment(std::string_view text);
// A whole decimal number in min..max, else LineError naming `what` (when it is not empty) and
// the range.
int ParseInteger(std::string_view text, int min, int max, std::string_view what);

struct ParameterRange {
  int min = 0, max = 0;
};
// Raw value range of the global parameter with this index.
ParameterRange RangeOf(int index) noexcept;

// Name of the global parameter with this index.
const char* ParameterName(int index) noexcept;

// Preset file: `Name = value` lines, `#` starts a comment, blank lines are ignored. Besides the
// machine's parameters a preset may say what it is and how it plays, in lower-case fields:
//   name = Warm bass            what a browser shows
//   category = Bass             the bank's group
//   description = ...           one line on what it is for
//   volume = -4.5               its level in dB, -60..12 (the plug-ins' Volume)
//   spread = 60                 its stereo spread in percent, 0..100
//   spread-by = key             or alternate
//   width = 40                  Oscillator 2's double apart from its main oscillator, percent
struct PresetFile {
  std::vector<Assignment> values;
  std::string name, category, description;  // empty when the file has none
  std::optional<double> volumeDb;
  std::optional<double> spreadPercent;
  std::optional<SpreadBy> spreadBy;
  std::optional<double> widthPercent;
};
PresetFile ParsePresetFile(std::string_view text, const std::string& fileName);
// Only its parameter values.
std::vector<Assignment> ParsePreset(std::string_view text, const std::string& fileName);
// Song file (format in docs/tools.md).
Song ParseSong(std::string_view text, const std::string& fileName);

// The whole file, or InputError "cannot read ..." naming the system's reason.
std::string ReadFile(const std::string& path);

// Ranges of the song's header values (the command line's overrides use the same).
inline constexpr int kMinTempo = 16, kMaxTempo = 999;
// The most ticks, and values over all tracks, of the rows a MIDI file with expression fills (a
// few hundred megabytes): a day at the default tick on 20 tracks fits.
inline constexpr int64_t kMaxExpressionTicks = int64_t{1} << 22;
inline constexpr int64_t kMaxExpressionValues = int64_t{1} << 24;
inline constexpr int kMaxTicksPerBeat = 64;

// A tool's main: runs `run` and turns what it throws into a message on stderr, prefixed with the
// tool's name, and an exit status: 2 for bad input, 1 for anything else.
int RunTool(const char* name, int (*run)(int, char**), int argc, char** argv);

}  // namespace tarsk::tools
