// SPDX-License-Identifier: GPL-3.0-or-later
// Scala tunings as a listener hears them through the renderer, every mapped key within half a
// cent, unmapped keys silent; and each fault of a malformed file named with its file and line.
#include "notes/tuning.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "machine/sound_measure.h"
#include "midi_bytes.h"
#include "tool_run.h"
#include "tuning_messages.h"

namespace tarsk::tools {
namespace {

using test::MidiEvent;
using test::MidiFile;
using test::ReadWav;
using test::ScratchDirectory;

constexpr const char* kRender = TARSK_RENDER;
constexpr int kRate = 44100;
constexpr const char* kSine =
    "--set Osc1Width=0 --set Osc2Width=0 --set Osc2Mix=0 --set Attack=0 --set Decay=0 "
    "--set Sustain=128 --set Release=0 --set Filter1Cut=32767";

double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

std::string Example(const std::string& name) {
  return std::string(TARSK_SOURCE_DIR) + "/examples/tuning/" + name;
}

// Each key held for half a second, one after the other (96 pulses per quarter at 120 BPM), and
// the pitch of each from the middle of its note.
std::vector<double> PlayKeys(const ScratchDirectory& dir, const std::vector<int>& keys,
                             const std::vector<double>& near, const std::string& options) {
  std::vector<MidiEvent> events;
  for (size_t i = 0; i < keys.size(); ++i) {
    events.push_back(test::NoteOn(static_cast<int>(i) * 96, keys[i]));
    events.push_back(test::NoteOff(static_cast<int>(i + 1) * 96, keys[i]));
  }
  dir.Write("keys.mid", MidiFile(0, 96, {events}));
  const test::ToolResult r =
      dir.Run(kRender, "keys.mid --tail 0 -o keys.wav " + std::string(kSine) + " " + options);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<float> x = ReadWav(dir / "keys.wav");
  std::vector<double> hz;
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t from = i * kRate / 2 + 4000;
    if (from + 16384 > x.size()) break;
    hz.push_back(measure::PeakHz(x.data() + from, 16384, near[i] / 1.03, near[i] * 1.03, kRate));
  }
  return hz;
}

TEST(Tuning, NineteenEqualStepsEveryKeyWithinHalfACent) {
  ScratchDirectory dir;
  std::vector<int> keys;
  std::vector<double> expected;
  const double middleC = 8.1758 * std::exp2(60 / 12.0);
  for (int k = 48; k <= 86; k += 2) {
    keys.push_back(k);
    expected.push_back(middleC * std::exp2((k - 60) / 19.0));
  }
  const std::vector<double> hz =
      PlayKeys(dir, keys, expected, "--tuning " + Example("19-equal.scl"));
  ASSERT_EQ(hz.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_NEAR(Cents(hz[i], expected[i]), 0.0, 0.5) << "key " << keys[i];
}

TEST(Tuning, JustScaleWithAAt432) {
  ScratchDirectory dir;
  const double ratios[12] = {1,         16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3,
                             45.0 / 32, 3.0 / 2,   8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8};
  std::vector<int> keys;
  std::vector<double> expected;
  const double middleC = 432.0 / ratios[9];  // A is degree 9, 5/3 above C
  for (int k = 55; k <= 84; ++k) {
    keys.push_back(k);
    const int offset = k - 60;
    const int octave = offset >= 0 ? offset / 12 : -((-offset + 11) / 12);
    expected.push_back(middleC * std::exp2(octave) * ratios[offset - 12 * octave]);
  }
  const std::vector<double> hz =
      PlayKeys(dir, keys, expected,
               "--tuning " + Example("just-12.scl") + " --keymap " + Example("a432.kbm"));
  ASSERT_EQ(hz.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_NEAR(Cents(hz[i], expected[i]), 0.0, 0.5) << "key " << keys[i];
}

TEST(Tuning, UnmappedKeysPlayNothing) {
  ScratchDirectory dir;
  // A 5-note map: the black keys of a pentatonic keyboard, the rest unmapped.
  dir.Write("five.kbm", "12\n0\n127\n60\n60\n261.6\n5\n0\nx\n1\nx\n2\n3\nx\n4\nx\nx\nx\nx\n");
  dir.Write("five.scl", "five\n5\n200.\n400.\n700.\n900.\n2/1\n");
  // Key 61 (unmapped) for the first half second, then key 60 (degree 0).
  dir.Write("two.mid", MidiFile(0, 96,
                                {{test::NoteOn(0, 61), test::NoteOff(96, 61), test::NoteOn(192, 60),
                                  test::NoteOff(288, 60)}}));
  const test::ToolResult r =
      dir.Run(kRender, "two.mid --tail 0 -o two.wav --tuning five.scl --keymap five.kbm");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> x = ReadWav(dir / "two.wav");
  ASSERT_GT(x.size(), static_cast<size_t>(kRate));
  double before = 0.0, after = 0.0;
  for (size_t i = 0; i < x.size(); ++i)
    (i < static_cast<size_t>(kRate) ? before : after) += x[i] * x[i];
  EXPECT_EQ(before, 0.0);
  EXPECT_GT(after, 0.0);
}

TEST(Tuning, MalformedFilesNameTheirFileLineAndFault) {
  struct Case {
    const char* what;
    bool scale;  // a .scl, else a .kbm
    const char* text;
    const char* message;
  };
  const std::string goodScale = "ok\n1\n2/1\n";
  const Case cases[] = {
      {"empty scale", true, "", "bad.scl: empty scale: no description line"},
      {"no count", true, "description only\n", "bad.scl: no count of notes after the description"},
      {"count not a number", true, "d\nseven\n",
       "bad.scl:2: expected the number of notes (0..1000), found \"seven\""},
      {"count of 0", true, "d\n0\n", "bad.scl:2: a scale of 0 notes has no period"},
      {"too few notes", true, "d\n3\n100.0\n2/1\n", "bad.scl: the scale names 3 notes but gives 2"},
      {"bad cents", true, "d\n1\n12.5.3\n",
       "bad.scl:3: expected a pitch in cents, found \"12.5.3\""},
      {"bad ratio", true, "! comment\nd\n1\n3/x\n",
       "bad.scl:4: expected a ratio such as 3/2 or cents such as 701.955, found \"3/x\""},
      {"negative ratio", true, "d\n1\n-3/2\n",
       "bad.scl:3: a ratio must be positive, found \"-3/2\""},
      {"period not above 1/1", true, "d\n2\n100.0\n-5.0\n",
       "bad.scl:4: the period (the last note) must lie above 1/1"},
      {"short map", false, "12\n0\n127\n", "bad.kbm: the file ends before its middle key"},
      {"key out of range", false, "0\n0\n128\n60\n69\n440\n0\n",
       "bad.kbm:3: expected the last key (0..127), found \"128\""},
      {"bad frequency", false, "0\n0\n127\n60\n69\nloud\n0\n",
       "bad.kbm:6: expected the reference frequency in Hz, above 0, found \"loud\""},
      {"last below first", false, "0\n70\n60\n60\n69\n440\n0\n",
       "bad.kbm: the last key (60) lies below the first (70)"},
      {"bad map entry", false, "2\n0\n127\n60\n60\n440\n1\n0\ny\n",
       "bad.kbm:9: expected a scale degree or x, found \"y\""},
  };
  for (const Case& c : cases) {
    try {
      if (c.scale) {
        ParseScale(c.text, "bad.scl");
      } else {
        ParseKeyboardMap(c.text, "bad.kbm");
      }
      ADD_FAILURE() << c.what << ": no error";
    } catch (const TuningError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  // An unmapped reference key is the map's fault, as a whole.
  const KeyboardMap map = ParseKeyboardMap("2\n0\n127\n60\n61\n440\n1\n0\nx\n", "ref.kbm");
  try {
    MakeTuning(ParseScale(goodScale, "ok.scl"), map, "ref.kbm");
    ADD_FAILURE() << "unmapped reference: no error";
  } catch (const TuningError& e) {
    EXPECT_EQ(std::string(e.what()), "ref.kbm: the reference key 61 is unmapped");
  }
}

TEST(Tuning, TheRendererRefusesAMalformedFileAndWarnsOfHeldKeys) {
  ScratchDirectory dir;
  dir.Write("one.mid", MidiFile(0, 96, {{test::NoteOn(0, 60), test::NoteOff(96, 60)}}));
  dir.Write("bad.scl", "d\n1\n3/x\n");
  const test::ToolResult bad = dir.Run(kRender, "one.mid --tail 0 -o one.wav --tuning bad.scl");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad.scl:3: expected a ratio"), std::string::npos) << bad.err;
  // Octaves of 3/1: the top keys lie beyond the machine's highest note and are held there.
  dir.Write("wide.scl", "wide\n1\n3/1\n");
  const test::ToolResult wide = dir.Run(kRender, "one.mid --tail 0 -o one.wav --tuning wide.scl");
  EXPECT_EQ(wide.status, 0) << wide.err;
  EXPECT_NE(wide.err.find("warning: key 127:"), std::string::npos) << wide.err;
  EXPECT_NE(wide.err.find("held at the highest note"), std::string::npos) << wide.err;
}

// MIDI Tuning Standard messages in a file: 96 pulses per quarter at 120 BPM (96 pulses are half
// a second); the renderer's tick is 5512 samples.
constexpr int kTick = 5512;

struct Rendered {
  test::ToolResult run;
  std::vector<float> samples;
  // The pitch of the window of 16384 samples from `seconds`, in MIDI's semitones (69 = 440 Hz).
  double PitchAt(double seconds, double near) const {
    const auto from = static_cast<size_t>(seconds * kRate);
    if (from + 16384 > samples.size()) return -1.0;
    const double nearHz = 440.0 * std::exp2((near - 69.0) / 12.0);
    const double hz =
        measure::PeakHz(samples.data() + from, 16384, nearHz / 1.03, nearHz * 1.03, kRate);
    return 69.0 + 12.0 * std::log2(hz / 440.0);
  }
};

Rendered RenderEvents(const ScratchDirectory& dir, const std::vector<MidiEvent>& events,
                      const std::string& options = "") {
  dir.Write("mts.mid", MidiFile(0, 96, {events}));
  Rendered r;
  r.run = dir.Run(kRender, "mts.mid --tail 0 -o mts.wav " + std::string(kSine) + " " + options);
  if (r.run.status == 0) r.samples = ReadWav(dir / "mts.wav");
  return r;
}

constexpr double kCent = 0.01;  // in semitones

TEST(TuningStandard, ASingleNoteChangeRetunesASoundingNoteAtOnceAndTheKeysNextNotes) {
  ScratchDirectory dir;
  // Key 69 held for two seconds; at one second key 69 goes 30 cents above B flat and key 60
  // to a quarter tone above C (device 10, not the all-call); key 60 is struck after.
  const std::vector<MidiEvent> events = {
      test::NoteOn(0, 69),
      test::SysEx(192, tarsk::test::SingleNoteChange({{69, 70.3}, {60, 60.5}}, 0x10)),
      test::NoteOff(384, 69),
      test::NoteOn(384, 60),
      test::NoteOff(576, 60),
  };
  const Rendered r = RenderEvents(dir, events);
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_NEAR(r.PitchAt(0.1, 69), 69.0, 0.5 * kCent);
  // One tick after the message the note is there (the change ramps across its tick).
  EXPECT_NEAR(r.PitchAt(1.0 + 2.0 * kTick / kRate, 70.3), 70.3, 0.5 * kCent);
  EXPECT_NEAR(r.PitchAt(2.1, 60.5), 60.5, 0.5 * kCent);
}

TEST(TuningStandard, ABulkDumpPlaysFromTheNextNoteAndABadChecksumIsIgnored) {
  std::array<double, 128> quarterTones{};
  for (int k = 0; k < 128; ++k) quarterTones[static_cast<size_t>(k)] = k + 0.5;
  quarterTones[72] = -1.0;  // 7F 7F 7F: key 72 stays as it is
  for (const int checksumError : {0, 1}) {
    SCOPED_TRACE(checksumError != 0 ? "wrong checksum" : "good checksum");
    ScratchDirectory dir;
    // Key 69 held across the dump; then keys 64 and 72, one after the other.
    const std::vector<MidiEvent> events = {
        test::NoteOn(0, 69),
        test::SysEx(96, tarsk::test::BulkTuningDump(quarterTones, 0x7F, checksumError)),
        test::NoteOn(192, 64),
        test::NoteOff(384, 69),
        test::NoteOff(384, 64),
        test::NoteOn(384, 72),
        test::NoteOff(576, 72),
    };
    const Rendered r = RenderEvents(dir, events);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const double tuned = checksumError == 0 ? 0.5 : 0.0;
    EXPECT_NEAR(r.PitchAt(0.6, 69), 69.0, 0.5 * kCent) << "the sounding note keeps its pitch";
    EXPECT_NEAR(r.PitchAt(1.2, 64 + tuned), 64.0 + tuned, 0.5 * kCent);
    EXPECT_NEAR(r.PitchAt(2.1, 72), 72.0, 0.5 * kCent);
    const bool warned = r.run.err.find("wrong checksum: ignored") != std::string::npos;
    EXPECT_EQ(warned, checksumError != 0) << r.run.err;
  }
}

}  // namespace
}  // namespace tarsk::tools
