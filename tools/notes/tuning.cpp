// SPDX-License-Identifier: GPL-3.0-or-later
#include "notes/tuning.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tarsk {

namespace {

constexpr double kKeyZeroHz = 8.1758;  // the machine's note 0 (C-0)
constexpr int kHighestKey = 119;

double MachineKeyHz(int key) { return kKeyZeroHz * std::pow(2.0, key / 12.0); }

// The file's lines that are not comments, with their numbers (from 1).
struct Line {
  int number;
  std::string text;
};
// Splits at '\n', so text that ends in a newline gives one more, empty line, and empty text gives
// a single empty line. Blank lines are kept, because an empty description is still a line of a
// scale. Comment lines are dropped but counted, so an error names the line as an editor shows it.
// Only a '!' in the first column makes a comment.
std::vector<Line> ContentLines(std::string_view text) {
  std::vector<Line> lines;
  int number = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    ++number;
    // FirstWord takes only blanks and tabs as separators, so a '\r' left on the line would become
    // part of its last word, and an empty line would seem to hold one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] != '!') lines.push_back({number, line});
    if (end == text.size()) break;
    at = end + 1;
  }
  return lines;
}

// The first word of a line, leading blanks skipped.
std::string FirstWord(const std::string& line) {
  size_t a = line.find_first_not_of(" \t");
  // An empty result is how both parsers recognise a blank line.
  if (a == std::string::npos) return {};
  size_t b = line.find_first_of(" \t", a);
  return line.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Succeeds only when the entire word is a decimal number that fits a long; a sign is accepted, so
// callers check the range themselves. `value` is written on failure too and means nothing then.
bool WholeNumber(const std::string& word, long& value) {
  // strtol reads nothing from an empty word and leaves `end` at its start, which the last test
  // would accept as a 0.
  if (word.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise count against this word.
  errno = 0;
  char* end = nullptr;
  value = std::strtol(word.c_str(), &end, 10);
  return errno == 0 && end == word.c_str() + word.size();
}

}  // namespace

namespace {
std::string Located(const std::string& file, int line, const std::string& message) {
  std::string text = file;
  if (line > 0) text.append(":").append(std::to_string(line));
  text.append(": ").append(message);
  return text;
}
}  // namespace

TuningError::TuningError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(Located(file, line, message)), line_(line) {}

// Lines are taken by position: content[0] is the description, content[1] the count and content[2 +
// i] the pitch of degree i + 1. A blank line between them is therefore not skipped, as it would be
// in a keyboard map, but reported as a malformed entry. Lines after the last counted degree are
// ignored.
Scale ParseScale(std::string_view text, const std::string& file) {
  const std::vector<Line> lines = ContentLines(text);
  // A file that ends in a newline leaves an empty last line, which is no content.
  std::vector<Line> content = lines;
  // One line stays even if it is blank; the check below then reports the file as empty.
  while (!content.empty() && FirstWord(content.back().text).empty() && content.size() > 1)
    content.pop_back();
  // Starts true so that a file of nothing but comments, whose content is empty, also ends in the
  // error before content[0] is read.
  bool blank = true;
  for (const Line& line : content) blank = blank && FirstWord(line.text).empty();
  if (blank) throw TuningError(file, 0, "empty scale: no description line");
  Scale scale;
  scale.description = content[0].text;
  if (content.size() < 2) throw TuningError(file, 0, "no count of notes after the description");
  long count = 0;
  const Line& countLine = content[1];
  if (!WholeNumber(FirstWord(countLine.text), count) || count < 0 || count > 1000) {
    throw TuningError(
        file, countLine.number,
        "expected the number of notes (0..1000), found \"" + FirstWord(countLine.text) + "\"");
  }
  // MakeTuning divides by the number of degrees, and the period is read with back(), so at least
  // one degree has to exist.
  if (count == 0) throw TuningError(file, countLine.number, "a scale of 0 notes has no period");
  for (long i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(2 + i);
    if (at >= content.size()) {
      throw TuningError(
          file, 0,
          "the scale names " + std::to_string(count) + " notes but gives " + std::to_string(i));
    }
    const Line& line = content[at];
    const std::string word = FirstWord(line.text);
    double cents = 0.0;
    // The decimal point alone decides how a pitch is read: "2.0" is two cents, while "2" is the
    // ratio 2/1, which is 1200 cents.
    if (word.find('.') != std::string::npos) {
      char* end = nullptr;
      cents = std::strtod(word.c_str(), &end);
      if (end != word.c_str() + word.size() || !std::isfinite(cents)) {
        throw TuningError(file, line.number, "expected a pitch in cents, found \"" + word + "\"");
      }
    } else {
      const size_t slash = word.find('/');
      long num = 0, den = 1;
      // Without a slash `den` stays 1. With one, both sides must be whole numbers, so "3/" and
      // "3/2/1" fail, as does an empty word.
      const bool ok = slash == std::string::npos ? WholeNumber(word, num)
                                                 : WholeNumber(word.substr(0, slash), num) &&
                                                       WholeNumber(word.substr(slash + 1), den);
      if (!ok)
        throw TuningError(
            file, line.number,
            "expected a ratio such as 3/2 or cents such as 701.955, found \"" + word + "\"");
      // The logarithm needs a positive ratio. One below 1 is accepted and gives negative cents;
      // 3/2 gives about 701.955.
      if (num <= 0 || den <= 0)
        throw TuningError(file, line.number, "a ratio must be positive, found \"" + word + "\"");
      cents = 1200.0 * std::log2(static_cast<double>(num) / static_cast<double>(den));
    }
    scale.cents.push_back(cents);
  }
  // Only the last degree is checked; those before it may be negative or out of order. With 12
  // notes the error names content[13], the line of the twelfth.
  if (!(scale.cents.back() > 0.0)) {
    throw TuningError(file, content[static_cast<size_t>(1 + count)].number,
                      "the period (the last note) must lie above 1/1");
  }
  return scale;
}

// Reads seven header fields in a fixed order, then one entry per key of the map, skipping blank
// lines throughout. A file that ends inside the header is an error; one that ends inside the
// entries is not.
KeyboardMap ParseKeyboardMap(std::string_view text, const std::string& file) {
  const std::vector<Line> lines = ContentLines(text);
  KeyboardMap map;
  const char* fields[] = {"map size",      "first key",           "last key",     "middle key",
                          "reference key", "reference frequency", "period degree"};
  size_t at = 0;
  // Returns the next line that is not blank and moves `at` past it. The entry loop below goes on
  // from the same `at`, so the header must be read first.
  auto next = [&](const char* what) -> const Line& {
    while (at < lines.size() && FirstWord(lines[at].text).empty()) ++at;
    if (at >= lines.size())
      throw TuningError(file, 0, std::string("the file ends before its ") + what);
    return lines[at++];
  };
  long values[7] = {};
  for (int f = 0; f < 7; ++f) {
    const Line& line = next(fields[f]);
    const std::string word = FirstWord(line.text);
    // The frequency is the only field that is not a whole number; it goes straight into the map
    // and values[5] stays unused.
    if (f == 5) {
      char* end = nullptr;
      const double hz = std::strtod(word.c_str(), &end);
      if (word.empty() || end != word.c_str() + word.size() || !(hz > 0.0) || !std::isfinite(hz)) {
        throw TuningError(
            file, line.number,
            "expected the reference frequency in Hz, above 0, found \"" + word + "\"");
      }
      map.referenceHz = hz;
      continue;
    }
    // The map size and the period degree go up to 1000, the four key fields up to 127, so the
    // casts to int below lose nothing.
    const long lo = 0, hi = f == 0 ? 1000 : f == 6 ? 1000 : 127;
    if (!WholeNumber(word, values[f]) || values[f] < lo || values[f] > hi) {
      throw TuningError(file, line.number,
                        std::string("expected the ") + fields[f] + " (" + std::to_string(lo) +
                            ".." + std::to_string(hi) + "), found \"" + word + "\"");
    }
  }
  map.size = static_cast<int>(values[0]);
  map.firstKey = static_cast<int>(values[1]);
  map.lastKey = static_cast<int>(values[2]);
  map.middleKey = static_cast<int>(values[3]);
  map.referenceKey = static_cast<int>(values[4]);
  map.periodDegree = static_cast<int>(values[6]);
  if (map.lastKey < map.firstKey) {
    throw TuningError(file, 0,
                      "the last key (" + std::to_string(map.lastKey) + ") lies below the first (" +
                          std::to_string(map.firstKey) + ")");
  }
  // The map's entries; those it does not give play nothing.
  for (int i = 0; i < map.size; ++i) {
    while (at < lines.size() && FirstWord(lines[at].text).empty()) ++at;
    if (at >= lines.size()) {
      map.map.push_back(-1);
      continue;
    }
    const Line& line = lines[at++];
    const std::string word = FirstWord(line.text);
    long degree = 0;
    if (word == "x" || word == "X") {
      map.map.push_back(-1);
    } else if (WholeNumber(word, degree) && degree >= 0 && degree <= 100000) {
      // A degree may exceed the scale's size: MakeTuning carries it into further periods, so
      // degree 14 of a 12-note scale is one period plus degree 2.
      map.map.push_back(static_cast<int>(degree));
    } else {
      throw TuningError(file, line.number, "expected a scale degree or x, found \"" + word + "\"");
    }
  }
  return map;
}

// Size 0 makes each key a degree of its own. Moving the reference from key 69 to 60, where degree
// 0 sits, keeps that key at about 261.63 Hz whatever the scale's other degrees are.
KeyboardMap DefaultKeyboardMap() {
  KeyboardMap map;
  map.referenceKey = 60;
  map.referenceHz = MachineKeyHz(60);
  return map;
}

Tuning EqualTuning() {
  Tuning t;
  for (int k = 0; k < 128; ++k) {
    TunedKey& key = t.keys[static_cast<size_t>(k)];
    // Keys 120..127 carry machine key 119 and their own frequency but stay unmapped, so KeyTableOf
    // gives them -1.
    key.mapped = k <= kHighestKey;
    key.machineKey = std::min(k, kHighestKey);
    key.hz = MachineKeyHz(k);
  }
  return t;
}

// Each key goes from its degree to cents, to a frequency measured from the reference key, then to
// the nearest machine note and the remainder. The scale must hold at least one degree.
Tuning MakeTuning(const Scale& scale, const KeyboardMap& map, const std::string& mapFile) {
  const int n = static_cast<int>(scale.cents.size());
  const auto degreeCents = [&](long degree) {
    // Degree d of an endless scale: whole periods, then a degree within one.
    const long periods = degree >= 0 ? degree / n : -((-degree + n - 1) / n);
    // The division above rounds down, so `within` is 0..n-1 for negative degrees too: with n = 12,
    // degree -1 is period -1 and degree 11, in an equal scale -1200 + 1100 = -100 cents. Degree 0
    // is 1/1, which `cents` does not store, hence the shift by one.
    const long within = degree - periods * n;
    return periods * scale.cents.back() +
           (within == 0 ? 0.0 : scale.cents[static_cast<size_t>(within - 1)]);
  };
  const int periodDegree = map.periodDegree == 0 ? n : map.periodDegree;
  // A map of size 0 never uses the period degree, so it is checked only for a real map.
  if (map.size > 0 && periodDegree > n * 64) {
    throw TuningError(mapFile, 0,
                      "period degree " + std::to_string(periodDegree) + " lies beyond the scale");
  }
  // Cents of a key above the middle key's degree 0, or false for an unmapped key.
  const auto keyCents = [&](int key, double& cents) {
    const int offset = key - map.middleKey;
    if (map.size == 0) {
      cents = degreeCents(offset);
      return true;
    }
    const int periods = offset >= 0 ? offset / map.size : -((-offset + map.size - 1) / map.size);
    // Rounded down like the degrees, so keys below the middle key index the map from its end: with
    // size 12, offset -1 gives period -1 and index 11.
    const int index = offset - periods * map.size;
    const int degree = map.map[static_cast<size_t>(index)];
    if (degree < 0) return false;
    // The map repeats by its own period degree, not by its size: a 12-key map over a 7-note scale
    // with period degree 7 rises one scale period every 12 keys.
    cents = periods * degreeCents(periodDegree) + degreeCents(degree);
    return true;
  };
  double referenceCents = 0.0;
  // Only the map entry counts here; the reference key may lie outside the first and last key.
  if (!keyCents(map.referenceKey, referenceCents)) {
    throw TuningError(mapFile, 0,
                      "the reference key " + std::to_string(map.referenceKey) + " is unmapped");
  }
  Tuning t;
  const double lowest = MachineKeyHz(0), highest = MachineKeyHz(kHighestKey);
  for (int k = 0; k < 128; ++k) {
    TunedKey& key = t.keys[static_cast<size_t>(k)];
    double cents = 0.0;
    // A skipped key keeps TunedKey's defaults, unmapped and without a warning.
    if (k < map.firstKey || k > map.lastKey || !keyCents(k, cents)) continue;
    // The difference is 0 for the reference key, which so gets exactly referenceHz; 1200 cents
    // above 440 Hz gives 880 Hz.
    double hz = map.referenceHz * std::exp2((cents - referenceCents) / 1200.0);
    if (hz < lowest || hz > highest) {
      // Written before the clamp, so that the warning shows the frequency the tuning asked for.
      t.warnings.push_back(
          "key " + std::to_string(k) + ": " + std::to_string(hz) + " Hz is held at " +
          (hz < lowest ? "the lowest note, 8.18 Hz" : "the highest note, 7902 Hz"));
      hz = std::clamp(hz, lowest, highest);
    }
    // In semitones above machine note 0: 450 Hz is about 69.39, so the key plays note 69 with an
    // offset of +0.39.
    const double fromZero = 12.0 * std::log2(hz / kKeyZeroHz);
    const int nearest = std::clamp(static_cast<int>(std::lround(fromZero)), 0, kHighestKey);
    key.mapped = true;
    key.machineKey = nearest;
    key.semitones = fromZero - nearest;
    key.hz = hz;
  }
  return t;
}

}  // namespace tarsk

namespace tarsk {

KeyTable KeyTableOf(const Tuning& tuning) {
  KeyTable table;
  for (size_t k = 0; k < 128; ++k) {
    const TunedKey& key = tuning.keys[k];
    // Unmapped keys keep the default entry, machineKey -1.
    if (key.mapped) table[k] = {static_cast<int16_t>(key.machineKey), key.semitones};
  }
  return table;
}

namespace {

constexpr uint8_t kSysEx = 0xF0, kEndOfSysEx = 0xF7;
constexpr uint8_t kNonRealTime = 0x7E, kRealTime = 0x7F;
constexpr uint8_t kTuningStandard = 0x08, kBulkDump = 0x01, kSingleNote = 0x02;
constexpr size_t kDumpName = 16;
// F0 7E id 08 01 program, the name, 128 keys of 3 bytes, the checksum (then F7).
constexpr size_t kDumpSize = 6 + kDumpName + 3 * 128 + 1;

}  // namespace

LiveTuning::LiveTuning() noexcept {
  // Load has to come first, since ForgetNotes copies the table it fills.
  Load(KeyTableOf(EqualTuning()));
  ForgetNotes();
}

// machineKeys_ repeats the table's notes and must change with it. NoteAllocator::SetKeys copies
// that array, so the allocator follows a new table only once it is given machineKeys() again.
void LiveTuning::Load(const KeyTable& table) noexcept {
  table_ = table;
  std::transform(table_.begin(), table_.end(), machineKeys_.begin(),
                 [](const KeyPitch& p) { return p.machineKey; });
}

// Every channel's entries are set to the current table rather than cleared, so Offset has a value
// even for a key without a NoteOn.
void LiveTuning::ForgetNotes() noexcept {
  for (size_t c = 0; c < 16; ++c)
    std::copy(table_.begin(), table_.end(), struck_.begin() + static_cast<std::ptrdiff_t>(c * 128));
}

// Changes the table and machineKeys_ but not struck_, which is left to the caller. Semitone 69
// with fraction 8192 is 69.5, which rounds up to note 70 with offset -0.5; semitone 127 is held at
// 119 with offset 0. A key that played nothing becomes playable.
void LiveTuning::SetKey(int key, int semitone, int fraction) noexcept {
  // The machine's notes are MIDI's keys 0..119, so the frequency's semitone is its pitch there.
  const double pitch = std::clamp(semitone + fraction / 16384.0, 0.0, double{kHighestKey});
  const int nearest = static_cast<int>(std::lround(pitch));
  const auto k = static_cast<size_t>(key);
  table_[k] = {static_cast<int16_t>(nearest), pitch - nearest};
  machineKeys_[k] = static_cast<int16_t>(nearest);
}

TuningMessage LiveTuning::Push(const uint8_t* data, size_t size) noexcept {
  // The size test comes first so that bytes 3 and 4 can be read. The device id in data[2] is not
  // examined.
  if (size < 5 || data[0] != kSysEx || data[3] != kTuningStandard) return TuningMessage::NotTuning;
  const auto keep = [](const uint8_t* f) { return f[0] == 0x7F && f[1] == 0x7F && f[2] == 0x7F; };
  if (data[1] == kRealTime && data[4] == kSingleNote) {
    // F0 7F id 08 02 program count, then key and frequency (3 bytes) per change.
    if (size < 7) return TuningMessage::NotTuning;
    const size_t count = data[6] & 0x7F;
    // Checked before the first change is applied, so a message cut short alters no key.
    if (size < 7 + 4 * count) return TuningMessage::NotTuning;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* change = data + 7 + 4 * i;
      const int key = change[0] & 0x7F;
      if (keep(change + 1)) continue;
      // The two low bytes give 7 bits each: 40 00 in hex is 64 * 128 = 8192, half a semitone.
      SetKey(key, change[1] & 0x7F, ((change[2] & 0x7F) << 7) | (change[3] & 0x7F));
      // Sounding notes of the key follow at once, on every channel.
      for (size_t c = 0; c < 16; ++c) struck_[c * 128 + static_cast<size_t>(key)] = table_[key];
    }
    return TuningMessage::SingleNote;
  }
  if (data[1] == kNonRealTime && data[4] == kBulkDump) {
    // A dump is 407 bytes without its F7. It may end there, but if more bytes follow, the first
    // must be F7.
    if (size < kDumpSize || (size > kDumpSize && data[kDumpSize] != kEndOfSysEx))
      return TuningMessage::NotTuning;
    // The checksum is the exclusive or of every byte from 7E to the last key's, in 7 bits.
    uint8_t sum = 0;
    for (size_t i = 1; i + 1 < kDumpSize; ++i) sum ^= data[i];
    // Compared before any key is set, so a damaged dump leaves the whole table as it was. The sum
    // covers bytes 1 to 405; byte 406 is the checksum itself.
    if ((sum & 0x7F) != data[kDumpSize - 1]) return TuningMessage::BadChecksum;
    for (int key = 0; key < 128; ++key) {
      const uint8_t* f = data + 6 + kDumpName + 3 * key;
      // struck_ is not touched here, unlike in a single-note change, so sounding notes keep their
      // pitch.
      if (!keep(f)) SetKey(key, f[0] & 0x7F, ((f[1] & 0x7F) << 7) | (f[2] & 0x7F));
    }
    return TuningMessage::BulkDump;
  }
  return TuningMessage::NotTuning;
}

}  // namespace tarsk
