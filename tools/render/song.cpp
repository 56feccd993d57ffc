// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/render/song.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine_info.h"

namespace tarsk::tools {

namespace {

// Built by appending: GCC 12 at -O3 reports a false -Wrestrict on '"' + std::string + '"'.
std::string Quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// An empty file gives the bare message, and a line of 0 or less leaves the number out: ("a.txt",
// 3, "x") becomes "a.txt:3: x", ("a.txt", 0, "x") becomes "a.txt: x".
std::string Located(const std::string& file, int line, const std::string& message) {
  if (file.empty()) return message;
  std::string text = file;
  if (line > 0) text.append(":").append(std::to_string(line));
  return text.append(": ").append(message);
}

// The result is a view into the caller's text, empty when the text is all white space. The casts
// matter: std::isspace is undefined for a negative char, which bytes of UTF-8 text can be.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Runs of white space count as one gap and no token is ever empty, so a blank text gives an empty
// list. The tokens point into the given text, which must outlive them.
std::vector<std::string_view> SplitWhitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// Unlike SplitWhitespace this keeps empty parts: n separators always give n + 1 parts, so "a||b"
// has three and an empty text has one. ParseSong's cell count relies on that.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A "#" at the start of a line or after white space begins a comment; inside a word it is the
// sharp of a note name ("C#4").
std::string_view StripComment(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
      return line.substr(0, i);
    }
  }
  return line;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Edit distance ignoring case, for "did you mean" hints.
int Distance(std::string_view a, std::string_view b) {
  // Levenshtein distance with two rows of the table. While row i is filled, previous[j] is the
  // distance between the first i - 1 characters of x and the first j of y.
  const std::string x = Lower(a), y = Lower(b);
  std::vector<int> previous(y.size() + 1), current(y.size() + 1);
  // Row 0: from an empty text, j insertions make the first j characters.
  for (size_t j = 0; j <= y.size(); ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      const int substitute = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
    }
    // The finished row becomes previous, which is why the result is read from there; with an empty
    // x the loop never runs and row 0 already holds the answer.
    std::swap(previous, current);
  }
  return previous[y.size()];
}

// The closest of `names` to `name`, or "" when nothing is within a few typing slips.
std::string Closest(std::string_view name, const std::vector<std::string>& names) {
  std::string best;
  // Starts one above the largest distance accepted, as the test below is strict: a name of 5
  // letters allows 1 slip (5 / 3 = 1), one of 9 letters allows 3. Among equally close names the
  // first one stays.
  int bestDistance = 1 + std::max(1, static_cast<int>(name.size()) / 3);
  for (const std::string& candidate : names) {
    const int d = Distance(name, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

// Track parameters, numbered from kGlobalParameterCount up, are left out, so a hint never offers a
// name that GlobalParameterIndex would refuse.
std::vector<std::string> GlobalNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kGlobalParameterCount; ++i) names.emplace_back(ParameterName(i));
  return names;
}

// The index is not checked here: the caller must have it within 0..kParameterCount - 1, as
// ParameterName makes sure before calling.
const ParameterInfo& Info(int index) { return *TheMachineInfo().parameters[index]; }

constexpr std::string_view kNoteExpectation =
    "expected a note name C-0..B-9 such as C-4 or C#4, \"off\" or \"---\"";

// Header keys of a song file and their ranges.
struct HeaderKey {
  std::string_view name;
  int min, max;
  // Pointer to the member that receives the value, so one statement in ParseSong stores whichever
  // header matched.
  int Song::*field;
};
constexpr std::array<HeaderKey, 3> kHeaderKeys{{
    {"tempo", kMinTempo, kMaxTempo, &Song::tempo},
    {"ticks-per-beat", 1, kMaxTicksPerBeat, &Song::ticksPerBeat},
    {"tracks", 1, kMaxTracks, &Song::trackCount},
}};

// "word =" at the start of the line: a header or patch line rather than a row.
bool IsAssignmentLine(std::string_view line) {
  // The word must begin with a letter and may go on with letters, digits and "-". A line with "|"
  // anywhere is taken as a row, so "Name=3 | C-4" ends in ParseSong's cell count message.
  size_t i = 0;
  if (i >= line.size() || !std::isalpha(static_cast<unsigned char>(line[i]))) return false;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '-'))
    ++i;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  return i < line.size() && line[i] == '=' && line.find('|') == std::string_view::npos;
}

// Visits each non-blank line, comment removed and trimmed; a LineError thrown by the visitor
// becomes an InputError naming the file and the line.
template <typename Visit>
void ForEachLine(std::string_view text, const std::string& fileName, Visit visit) {
  // Blank and comment lines are counted too, so the number in a message is the one an editor
  // shows.
  int number = 0;
  // Editors that save UTF-8 with a byte-order mark put it before the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  for (std::string_view line : Split(text, '\n')) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tested before the comment is cut, so a zero byte inside a comment is refused as well.
    // Further down, names and numbers are handed on as C strings, which would end at such a byte.
    if (line.find('\0') != std::string_view::npos) {
      throw InputError(fileName, number, "not a text file (it holds zero bytes)");
    }
    // The comment goes first, so that the white space in front of "#" is trimmed with the rest.
    line = Trim(StripComment(line));
    if (line.empty()) continue;
    try {
      visit(line);
    } catch (const LineError& e) {
      throw InputError(fileName, number, e.what());
    }
  }
}

}  // namespace

// what() gives the located text for printing, while the file, line and bare message are kept apart
// as well.
InputError::InputError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(Located(file, line, message)),
      file_(file),
      line_(line),
      message_(message) {}

// Needs the rows in rising tick order, as ParseSong appends them. The search gives the first row
// at or after the tick; since rests leave gaps, that row may be a later one, hence the comparison.
// The pointer leads into rows and does not survive a change to that vector.
const Row* Song::RowAt(int64_t tick) const noexcept {
  const auto at = std::lower_bound(rows.begin(), rows.end(), tick,
                                   [](const Row& r, int64_t t) { return r.tick < t; });
  return at != rows.end() && at->tick == tick ? &*at : nullptr;
}

std::string TooLong(double seconds) {
  char text[128];
  // The bound keeps the conversion within long long's range. Fractions are dropped: 3725.9 s is
  // printed as 1:02:05.
  const auto whole = static_cast<long long>(std::min(seconds, 1e15));
  std::snprintf(
      text, sizeof text,
      "lasts %lld:%02lld:%02lld (h:mm:ss), longer than the renderer's limit of %.0f hours",
      whole / 3600, whole / 60 % 60, whole % 60, kMaxSongSeconds / 3600);
  return text;
}

// Rounds down: 44100 Hz at 125 beats per minute and 4 ticks per beat gives 2646000 / 500 = 5292,
// but at 120 it gives 5512 for 5512.5, and RenderSong uses that length for every tick. Tempo and
// ticks per beat must not be 0.
int SamplesPerTick(int sampleRate, int tempo, int ticksPerBeat) noexcept {
  const int64_t perMinute = int64_t{sampleRate} * 60;
  return static_cast<int>(perMinute / (int64_t{tempo} * ticksPerBeat));
}

const char* ParameterName(int index) noexcept {
  return index >= 0 && index < kParameterCount ? Info(index).name : "?";
}

int ParseInteger(std::string_view text, int min, int max, std::string_view what) {
  const std::string range = std::to_string(min) + ".." + std::to_string(max);
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // std::from_chars would take a leading minus sign; this test leaves digits only, so "-3" is
  // reported as not a whole number even though it would parse.
  const bool digitsOnly = !text.empty() && std::all_of(text.begin(), text.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  // A number too long for long long passes this test, since it is made of digits and was read to
  // its end; it belongs to the range message below.
  if (!digitsOnly || (error != std::errc() && error != std::errc::result_out_of_range) ||
      at != end) {
    throw LineError((what.empty() ? std::string() : std::string(what) + ": ") +
                    "expected a whole number " + range + ", found " + Quote(text));
  }
  // On overflow std::from_chars leaves value at 0, which may lie inside min..max, so the error
  // code has to be tested as well.
  if (error == std::errc::result_out_of_range || value < min || value > max) {
    throw LineError((what.empty() ? std::string() : std::string(what) + " ") + std::string(text) +
                    " is out of range (" + range + ")");
  }
  return static_cast<int>(value);
}

int ParseNoteName(std::string_view text) {
  // Semitone of each letter within the octave, C = 0.
  static constexpr std::string_view kLetters = "CDEFGAB";
  static constexpr int kSemitones[] = {0, 2, 4, 5, 7, 9, 11};
  if (text.size() == 3) {
    // The letter may be written in either case: "c#4" equals "C#4".
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    const size_t at = kLetters.find(letter);
    const bool sharp = text[1] == '#';
    // E# and B# would leave their octave's note numbering; the host has no such names.
    const bool sharpable = letter != 'E' && letter != 'B';
    if (at != std::string_view::npos && (text[1] == '-' || (sharp && sharpable)) &&
        text[2] >= '0' && text[2] <= '9') {
      // The low four bits hold the semitone plus 1 and the high bits the octave: C-4 is 4 * 16 + 1
      // = 65, C#4 is 66, and the highest, B-9, is 9 * 16 + 12 = 156.
      const int note = kSemitones[at] + (sharp ? 1 : 0) + 1;  // 1..12
      return (text[2] - '0') * 16 + note;
    }
  }
  throw LineError("malformed note " + Quote(text) + ": " + std::string(kNoteExpectation));
}

std::string NoteName(int noteByte) {
  static constexpr const char* kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                           "F#", "G-", "G#", "A-", "A#", "B-"};
  const int note = noteByte & 15, octave = noteByte >> 4;
  if (noteByte < 1 || noteByte > 156 || note < 1 || note > 12) return "???";
  return std::string(kNames[note - 1]) + static_cast<char>('0' + octave);
}

// Semitones count from C-0 = 0, ten octaves in all: 60 becomes 5 * 16 + 0 + 1 = 81 (C-5) and 119
// becomes 156 (B-9). Outside them the result is kNoNote rather than an error, so the caller has to
// look for it.
int NoteByteOfSemitone(int semitone) noexcept {
  if (semitone < 0 || semitone > 119) return kNoNote;
  return (semitone / 12) * 16 + semitone % 12 + 1;
}

// The note comes first, then velocity and delay in either order, as in "C-4 v100 d64". A blank
// cell returns the defaults of Cell.
Cell ParseCell(std::string_view text) {
  Cell cell;
  const std::vector<std::string_view> tokens = SplitWhitespace(text);
  if (tokens.empty()) return cell;
  const std::string_view first = tokens[0];
  // These placeholders leave cell.note at its default; the check at the end then refuses a
  // velocity or delay beside them.
  const bool empty = first == "---" || first == "..." || first == "." || first == "-";
  if (Lower(first) == "off") {
    cell.note = kNoteOff;
  } else if (!empty) {
    cell.note = ParseNoteName(first);
  }
  bool velocitySeen = false, delaySeen = false;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    const char kind =
        token.empty() ? 0 : static_cast<char>(std::tolower(static_cast<unsigned char>(token[0])));
    // A second velocity fails this condition and falls through to the "each once" message; the
    // delay works the same way.
    if (kind == 'v' && !velocitySeen) {
      cell.velocity = ParseInteger(token.substr(1), 0, kMaxVelocity, "velocity");
      velocitySeen = true;
    } else if (kind == 'd' && !delaySeen) {
      cell.delay = ParseInteger(token.substr(1), 0, kMaxDelay, "delay");
      delaySeen = true;
    } else {
      throw LineError(
          "unexpected " + Quote(token) +
          " in a track cell: expected vN (velocity 0..128) or dN (delay 0..127), each once");
    }
  }
  if (cell.note == kNoNote && (velocitySeen || delaySeen)) {
    throw LineError(Quote(Trim(text)) +
                    " has no note: velocity and delay go with a note or \"off\"");
  }
  return cell;
}

int GlobalParameterIndex(std::string_view name) {
  // The copy provides the terminating zero, which a string_view does not promise. Global
  // parameters are numbered before track parameters, so one comparison tells them apart; a
  // negative index means an unknown name.
  const int index = FindParameter(std::string(name).c_str());
  if (index >= kGlobalParameterCount) {
    throw LineError(Quote(name) + " is a track parameter: write it in a track cell");
  }
  if (index >= 0) return index;
  const std::string hint = Closest(name, GlobalNames());
  throw LineError("unknown parameter " + Quote(name) +
                  (hint.empty() ? "" : " (did you mean " + hint + "?)"));
}

// An unknown name gives false, the same as a global one.
bool IsTrackParameter(std::string_view name) {
  return FindParameter(std::string(name).c_str()) >= kGlobalParameterCount;
}

ParameterRange RangeOf(int index) noexcept {
  const ParameterInfo& info = Info(index);
  return {info.minValue, info.maxValue};
}

Assignment ParseAssignment(std::string_view text) {
  const size_t equals = text.find('=');
  // Without "=" the name becomes empty, so both faults share the message below. The split is at
  // the first "=": in "A=1=2" the value is "1=2", which ParseInteger refuses.
  const std::string_view name = Trim(text.substr(0, equals == std::string_view::npos ? 0 : equals));
  if (equals == std::string_view::npos || name.empty()) {
    throw LineError("expected \"Name = value\", found " + Quote(Trim(text)));
  }
  Assignment assignment;
  assignment.index = GlobalParameterIndex(name);
  const ParameterInfo& info = Info(assignment.index);
  assignment.value =
      ParseInteger(Trim(text.substr(equals + 1)), info.minValue, info.maxValue, info.name);
  return assignment;
}

namespace {

double ParseDecimal(std::string_view text, double min, double max, std::string_view what) {
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // Each test catches something of its own: an empty text reads as 0 with end in the right place,
  // "5dB" stops short of the end, and "nan" is read as a number that fails neither range
  // comparison.
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value < min ||
      value > max) {
    char range[64];
    std::snprintf(range, sizeof range, "%g..%g", min, max);
    throw LineError(std::string(what) + " must be a number " + range + ", found " + Quote(text));
  }
  return value;
}

}  // namespace

PresetFile ParsePresetFile(std::string_view text, const std::string& fileName) {
  PresetFile preset;
  ForEachLine(text, fileName, [&](std::string_view line) {
    const size_t equals = line.find('=');
    // A line without "=" gets an empty key, matches none of the names below and reaches
    // ParseAssignment, which words the error.
    const std::string_view key =
        Trim(line.substr(0, equals == std::string_view::npos ? 0 : equals));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : Trim(line.substr(equals + 1));
    if (key == "name") {
      // A repeated text or number key keeps its last value, whereas repeated parameters are all
      // kept, in file order. ForEachLine has already cut comments, so "name = Lead #2" arrives
      // here as "Lead".
      preset.name = value;
    } else if (key == "category") {
      preset.category = value;
    } else if (key == "description") {
      preset.description = value;
    } else if (key == "volume") {
      preset.volumeDb = ParseDecimal(value, -60, 12, "volume");
    } else if (key == "spread") {
      preset.spreadPercent = ParseDecimal(value, 0, 100, "spread");
    } else if (key == "spread-by") {
      if (value != "key" && value != "alternate") {
        throw LineError("spread-by must be key or alternate, found " + Quote(value));
      }
      preset.spreadBy = value == "key" ? SpreadBy::Key : SpreadBy::Alternate;
    } else if (key == "width") {
      preset.widthPercent = ParseDecimal(value, 0, 100, "width");
    } else {
      preset.values.push_back(ParseAssignment(line));
    }
  });
  return preset;
}

std::vector<Assignment> ParsePreset(std::string_view text, const std::string& fileName) {
  return ParsePresetFile(text, fileName).values;
}

// song.ticks is both the position of the next row and the sign that the rows have begun. Rows and
// rests both advance it, so headers and patch lines must precede either; the track count in
// particular has to be settled before cells are counted.
Song ParseSong(std::string_view text, const std::string& fileName) {
  Song song;
  ForEachLine(text, fileName, [&](std::string_view line) {
    if (IsAssignmentLine(line)) {
      const std::string_view key = Trim(line.substr(0, line.find('=')));
      const auto header = std::find_if(kHeaderKeys.begin(), kHeaderKeys.end(),
                                       [&](const HeaderKey& h) { return h.name == key; });
      if (song.ticks > 0) {
        throw LineError(Quote(key) +
                        " after the first row: header and patch lines come first "
                        "(change a parameter mid-song in a row's last cell, as Name=value)");
      }
      // Parameter names are PascalCase; a lower-case word can only be meant as a header.
      if (header == kHeaderKeys.end() && std::islower(static_cast<unsigned char>(key[0]))) {
        throw LineError("unknown header " + Quote(key) +
                        " (expected tempo, ticks-per-beat or tracks)");
      }
      if (header != kHeaderKeys.end()) {
        song.*(header->field) = ParseInteger(Trim(line.substr(line.find('=') + 1)), header->min,
                                             header->max, header->name);
      } else {
        song.patch.push_back(ParseAssignment(line));
      }
      return;
    }
    const std::vector<std::string_view> words = SplitWhitespace(line);
    // words[0] exists because ForEachLine passes on no blank line.
    if (Lower(words[0]) == "rest") {
      if (words.size() != 2) throw LineError("expected \"rest N\" (N empty rows)");
      // A rest adds time without adding a Row: after four rows (ticks 0..3), "rest 12" puts the
      // next row at tick 16.
      song.ticks += ParseInteger(words[1], 1, 1000000, "rest");
      return;
    }
    const std::vector<std::string_view> parts = Split(line, '|');
    const size_t tracks = static_cast<size_t>(song.trackCount);
    // Limits the search below to parts that exist when the line has too few.
    const size_t cells = std::min(parts.size(), tracks);
    // A "=" among the track cells means a cell is missing and the changes took its place. With 3
    // tracks, "C-4 | --- | Name=5" has the right number of parts, yet only two of them are cells.
    const bool cellHoldsChange =
        std::any_of(parts.begin(), parts.begin() + static_cast<long>(cells),
                    [](std::string_view p) { return p.find('=') != p.npos; });
    auto wrongCellCount = [&](size_t found) {
      return LineError(
          "expected " + std::to_string(tracks) + " track cell" + (tracks == 1 ? "" : "s") +
          " separated by \"|\" (then optionally Name=value changes after one more \"|\"), "
          "found " +
          std::to_string(found));
    };
    if (parts.size() < tracks || parts.size() > tracks + 1 || cellHoldsChange) {
      // Counts the parts before the first one with "=", so the example with three tracks reports 2
      // found, while a line with too many plain cells reports them all.
      size_t found = 0;
      while (found < parts.size() && parts[found].find('=') == std::string_view::npos) ++found;
      throw wrongCellCount(found);
    }
    Row row;
    // The row takes the count before it as its tick, so the first row of a song is at tick 0.
    row.tick = song.ticks++;
    for (size_t t = 0; t < tracks; ++t) {
      try {
        row.cells.push_back(ParseCell(parts[t]));
      } catch (const LineError& e) {
        // Adds the track, counted from 1; ForEachLine then adds file and line, giving for example
        // "a.txt:12: track 2: velocity 200 is out of range (0..128)".
        throw LineError("track " + std::to_string(t + 1) + ": " + e.what());
      }
    }
    // The extra part may be blank: a row that ends in "|" simply has no changes.
    if (parts.size() == tracks + 1) {
      // Spaces around "=" are allowed: join them to their name before splitting the changes.
      std::string changes;
      // "A = 5 B= 6" becomes "A=5 B=6": a "=" removes the white space collected before it, and
      // white space right after a "=" is not copied.
      for (char c : parts[tracks]) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (c == '=') {
          while (!changes.empty() && std::isspace(static_cast<unsigned char>(changes.back())))
            changes.pop_back();
          changes += '=';
        } else if (!(space && !changes.empty() && changes.back() == '=')) {
          changes += c;
        }
      }
      for (std::string_view token : SplitWhitespace(changes)) {
        // A word without "=" after the last cell is most likely one cell too many.
        if (token.find('=') == std::string_view::npos) throw wrongCellCount(parts.size());
        row.changes.push_back(ParseAssignment(token));
      }
    }
    song.rows.push_back(std::move(row));
  });
  if (song.ticks == 0) {
    throw InputError(fileName, 0, "no rows: a song needs at least one row of track cells");
  }
  return song;
}

std::string ReadFile(const std::string& path) {
  // Binary mode delivers the bytes as stored, without line-end translation.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    throw InputError(path, 0, std::string("cannot read: ") + std::strerror(errno));
  std::string content;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it has to be asked before the file is closed.
  const bool failed = std::ferror(file) != 0;
  // Saved here because fclose may change errno.
  const int error = errno;
  std::fclose(file);
  if (failed) throw InputError(path, 0, std::string("cannot read: ") + std::strerror(error));
  return content;
}

// Turns exceptions into exit codes: 2 for bad input, 1 for other failures, otherwise whatever run
// returns. InputError derives from std::runtime_error, so its handler must stay ahead of the
// general one or it would never be reached.
int RunTool(const char* name, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const InputError& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
}

}  // namespace tarsk::tools
