// SPDX-License-Identifier: GPL-3.0-or-later
// Microtuning from Scala files: a scale (.scl: a description, a count of degrees, then each
// degree's pitch in cents, with a decimal point, or as a ratio a/b or a whole number, the last
// being the period) and a keyboard mapping (.kbm: the map's size, the first and last key it
// retunes, the key where degree 0 sits, a reference key with its frequency, the degree that is
// the mapping's period, then the map itself, a degree per line or `x` for a key that plays
// nothing). Lines starting with `!` are comments; text after a number on its line is ignored.
//
// A tuning gives every MIDI key the machine's key nearest to its frequency and the offset from
// that key's equal-tempered pitch, within half a semitone, so that a voice plays it with its
// pitch offset; a key the map leaves out, or beyond its first and last key, plays nothing.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarsk {

// A malformed file: what() is "FILE:LINE: what is wrong" (line 0 for the file as a whole).
class TuningError : public std::runtime_error {
public:
  TuningError(const std::string& file, int line, const std::string& message);
  int line() const noexcept { return line_; }

private:
  int line_;
};

struct Scale {
  std::string description;
  std::vector<double> cents;  // degrees 1..N; the last is the period
};

struct KeyboardMap {
  int size = 0;  // 0: every key a degree of its own, counted from the middle key
  int firstKey = 0, lastKey = 127;
  int middleKey = 60;  // where degree 0 sits
  int referenceKey = 69;
  double referenceHz = 440.0;
  int periodDegree = 0;  // the scale degree the map's period is; 0 takes the scale's size
  std::vector<int> map;  // size entries: a degree, or -1 for a key that plays nothing
};

// Throw TuningError naming `file`.
Scale ParseScale(std::string_view text, const std::string& file);
KeyboardMap ParseKeyboardMap(std::string_view text, const std::string& file);

// What one MIDI key plays.
struct TunedKey {
  bool mapped = false;
  int machineKey = 0;      // 0..119: the machine's note whose pitch lies nearest
  double semitones = 0.0;  // from that note's equal-tempered pitch, -0.5..+0.5
  double hz = 0.0;         // the key's frequency, after any holding
};

struct Tuning {
  std::array<TunedKey, 128> keys{};
  std::vector<std::string> warnings;  // keys held at the machine's range
};

// Equal temperament of 12 as the machine plays it: each key its own note, no offset.
Tuning EqualTuning();
// The scale over the mapping (a default mapping: degree 0 on key 60 at the equal-tempered
// 261.63 Hz, one degree per key). A frequency beyond the machine's notes, 8.18 Hz to 7902 Hz,
// is held at that end, with a warning naming the key. Throws TuningError (naming mapFile) when
// the map names a degree the scale lacks as its period or leaves its reference key unmapped.
Tuning MakeTuning(const Scale& scale, const KeyboardMap& map, const std::string& mapFile = "");
KeyboardMap DefaultKeyboardMap();

}  // namespace tarsk
