// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI Tuning Standard messages read byte by byte: which keys each one retunes, to what, and
// which messages change nothing; and which notes follow a change (sounding ones only for a
// single-note change).
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "notes/tuning.h"
#include "tuning_messages.h"

namespace tarsk {
namespace {

// What a new note of `key` plays, in MIDI's semitones (69 = 440 Hz).
double Pitch(const LiveTuning& t, int key) {
  const KeyPitch& p = t.table()[static_cast<size_t>(key)];
  return p.machineKey + p.semitones;
}

TEST(LiveTuning, MessagesRetuneTheKeysTheyNameAndNothingElse) {
  const std::vector<uint8_t> single = test::SingleNoteChange({{69, 70.25}, {60, 59.5}}, 0x10, 3);
  const std::vector<uint8_t> unended(single.begin(), single.end() - 1);  // no F7
  // Two changes named, one given.
  std::vector<uint8_t> truncated(single.begin(), single.end() - 5);
  truncated.push_back(0xF7);
  std::vector<uint8_t> kept = test::SingleNoteChange({{69, 0.0}, {60, 59.5}});
  kept[8] = kept[9] = kept[10] = 0x7F;  // key 69: no change
  std::array<double, 128> up{};
  for (int k = 0; k < 128; ++k) up[static_cast<size_t>(k)] = k + 0.3;
  up[60] = -1.0;  // 7F 7F 7F
  const std::vector<uint8_t> dump = test::BulkTuningDump(up);
  const std::vector<uint8_t> dumpUnended(dump.begin(), dump.end() - 1);
  const std::vector<uint8_t> dumpShort(dump.begin(), dump.end() - 2);  // no checksum
  std::vector<uint8_t> nonRealTimeSingle = single;
  nonRealTimeSingle[1] = 0x7E;  // a non-real-time single-note change: not one we take

  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    TuningMessage result;
    double key0, key60, key69, key119, key127;  // -1: plays nothing
  };
  const Case cases[] = {
      {"single-note change", single, TuningMessage::SingleNote, 0, 59.5, 70.25, 119, -1},
      {"without its F7", unended, TuningMessage::SingleNote, 0, 59.5, 70.25, 119, -1},
      {"fewer changes than named", truncated, TuningMessage::NotTuning, 0, 60, 69, 119, -1},
      {"7F 7F 7F keeps a key", kept, TuningMessage::SingleNote, 0, 59.5, 69, 119, -1},
      {"bulk dump", dump, TuningMessage::BulkDump, 0.3, 60, 69.3, 119, 119},
      {"bulk dump without its F7", dumpUnended, TuningMessage::BulkDump, 0.3, 60, 69.3, 119, 119},
      {"bulk dump without its checksum", dumpShort, TuningMessage::NotTuning, 0, 60, 69, 119, -1},
      {"wrong checksum", test::BulkTuningDump(up, 0x7F, 1), TuningMessage::BadChecksum, 0, 60, 69,
       119, -1},
      {"non-real-time single-note", nonRealTimeSingle, TuningMessage::NotTuning, 0, 60, 69, 119,
       -1},
      {"General MIDI on",
       {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
       TuningMessage::NotTuning,
       0,
       60,
       69,
       119,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveTuning t;
    EXPECT_EQ(t.Push(c.message.data(), c.message.size()), c.result);
    // Key 127 plays nothing in equal temperament; the dump's 119.3 and 127.3 lie beyond the
    // machine's highest note and are held there. A frequency is good to 1/16384 semitone.
    const std::pair<int, double> expected[] = {
        {0, c.key0}, {60, c.key60}, {69, c.key69}, {119, c.key119}, {127, c.key127}};
    for (const auto& [key, pitch] : expected) EXPECT_NEAR(Pitch(t, key), pitch, 1.0 / 16384) << key;
    EXPECT_EQ(t.machineKeys()[69], t.table()[69].machineKey);
  }
}

TEST(LiveTuning, SoundingNotesFollowASingleNoteChangeButNotADumpOrANewTable) {
  LiveTuning t;
  t.NoteOn(3, 69);  // channel 4
  t.NoteOn(0, 60);
  std::array<double, 128> up{};
  for (int k = 0; k < 128; ++k) up[static_cast<size_t>(k)] = k + 0.3;
  const std::vector<uint8_t> dump = test::BulkTuningDump(up);
  t.Push(dump.data(), dump.size());
  KeyTable flat = t.table();
  flat[60] = {59, 0.25};
  t.Load(flat);
  EXPECT_EQ(t.Offset(3, 69, 69), 0.0);
  EXPECT_EQ(t.Offset(0, 60, 60), 0.0);
  const std::vector<uint8_t> change = test::SingleNoteChange({{69, 71.5}});
  t.Push(change.data(), change.size());
  // The note sounding on machine note 69 now plays 71.5; the other key's note is left alone.
  EXPECT_NEAR(t.Offset(3, 69, 69), 2.5, 1e-9);
  EXPECT_EQ(t.Offset(0, 60, 60), 0.0);
  // A new note takes the table: key 60 on machine note 59, a quarter tone up.
  t.NoteOn(5, 60);
  EXPECT_EQ(t.machineKeys()[60], 59);
  EXPECT_EQ(t.Offset(5, 60, 59), 0.25);
}

}  // namespace
}  // namespace tarsk
