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
#include <cstddef>
#include <cstdint>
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

// What a key plays while playing: the machine's note and the offset from its equal-tempered
// pitch, in semitones; machineKey -1 for a key that plays nothing.
struct KeyPitch {
  int16_t machineKey = -1;
  double semitones = 0.0;
  bool operator==(const KeyPitch&) const = default;
};
using KeyTable = std::array<KeyPitch, 128>;
KeyTable KeyTableOf(const Tuning& tuning);

// What a MIDI Tuning Standard message did.
enum class TuningMessage {
  NotTuning,    // some other system-exclusive message, or one too short for what it names
  SingleNote,   // a real-time single-note tuning change: the keys it names sound retuned at once
  BulkDump,     // a bulk tuning dump: the keys play it from their next note-on
  BadChecksum,  // a bulk dump whose checksum is wrong, ignored
};

// The keys' tuning as notes come and go, shared by the plug-ins and the renderer: a table of
// what each key plays from its next note-on, and what each sounding note took at its note-on
// (per channel and key). A loaded tuning and a bulk dump replace the table for new notes; a
// single-note change replaces its keys' entries for new and sounding notes alike. Like the note
// allocator it allocates nothing, takes no lock and makes no system call.
//
// MIDI Tuning Standard messages are taken from every device id (the all-call 7F included) and
// every tuning program number: there is one table, and each message writes to it. A key's
// frequency is a semitone 0..127 and a 14-bit fraction of the next, 69 being 440 Hz; 7F 7F 7F
// leaves a key as it is. A frequency beyond the machine's notes is held at the nearest end.
class LiveTuning {
public:
  LiveTuning() noexcept;

  // A new table for notes from their next note-on; the sounding ones keep theirs.
  void Load(const KeyTable& table) noexcept;
  // A system-exclusive message, from its F0 (the closing F7 may be left out).
  TuningMessage Push(const uint8_t* data, size_t size) noexcept;
  // A note-on of `key` on `channel`, before the note allocator takes it: the note keeps what
  // the key plays now.
  void NoteOn(uint8_t channel, uint8_t key) noexcept {
    struck_[Index(channel, key)] = table_[key & 0x7F];
  }
  // Semitones a voice that plays machine note `machineKey` for `key` on `channel` adds to it.
  double Offset(uint8_t channel, uint8_t key, int machineKey) const noexcept {
    const KeyPitch& p = struck_[Index(channel, key)];
    if (p.machineKey < 0) return 0.0;
    return p.machineKey == machineKey ? p.semitones : p.semitones + (p.machineKey - machineKey);
  }
  // Each key's machine note for the note allocator (SetKeys), -1 where it plays nothing.
  const std::array<int16_t, 128>& machineKeys() const noexcept { return machineKeys_; }
  const KeyTable& table() const noexcept { return table_; }
  // The sounding notes' tuning forgotten (a fresh start); the table stays.
  void ForgetNotes() noexcept;

private:
  static size_t Index(uint8_t channel, uint8_t key) noexcept {
    return static_cast<size_t>(channel & 0x0F) * 128 + (key & 0x7F);
  }
  void SetKey(int key, int semitone, int fraction) noexcept;

  KeyTable table_;
  std::array<int16_t, 128> machineKeys_{};
  std::array<KeyPitch, 16 * 128> struck_;
};

}  // namespace tarsk
