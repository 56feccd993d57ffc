// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/render/song.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "machine/machine_info.h"

namespace tarsk::tools {
namespace {

// What a tick writes: a tick without a row writes nothing.
std::vector<Cell> CellsAt(const Song& song, int64_t tick) {
  // RowAt gives null for a tick inside a rest, so the fallback builds one default Cell per track.
  // That lets a test compare a silent tick with std::vector<Cell>(2) without caring whether a row
  // exists there.
  const Row* row = song.RowAt(tick);
  return row != nullptr ? row->cells : std::vector<Cell>(static_cast<size_t>(song.trackCount));
}
// Rows and rests are folded together as in CellsAt: an empty result means either no row at this
// tick or a row without changes.
std::vector<Assignment> ChangesAt(const Song& song, int64_t tick) {
  const Row* row = song.RowAt(tick);
  return row != nullptr ? row->changes : std::vector<Assignment>();
}

// The message a LineError carries, or "" when the call succeeded.
template <typename F>
std::string ErrorOf(F f) {
  // Only the two input error types become text. Any other exception leaves this helper and fails
  // the running test, so a wrong exception type can't pass as a message mismatch.
  try {
    f();
  } catch (const LineError& e) {
    return e.what();
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

// The tail shared by every malformed-note message. The cell and song tests reuse it to check that
// the note parser's wording reaches the user unchanged through ParseCell and ParseSong.
const std::string kBadNote = "expected a note name C-0..B-9 such as C-4 or C#4, \"off\" or \"---\"";

TEST(ToolsSong, NoteNamesAreTheHostsNoteBytes) {
  struct Case {
    const char* text;
    // The high four bits hold the octave and the low four the semitone within it, counted from 1.
    // C#4 is octave 4, second semitone: 0x42. B-9 is 9 * 16 + 12 = 156.
    int noteByte;
  } good[] = {{"C-0", 0x01}, {"C-4", 0x41}, {"c#4", 0x42},
              {"A-5", 0x5A}, {"F#2", 0x27}, {"B-9", 156}};
  for (const Case& c : good) EXPECT_EQ(ParseNoteName(c.text), c.noteByte) << c.text;
  // Near misses: a letter outside A..G, a missing separator, a missing or two-digit octave, sharps
  // on E and B, which have none here, a flat, and empty text.
  for (const char* bad : {"H-4", "C4", "C-", "C-10", "E#4", "B#2", "Cb4", "C-x", ""}) {
    EXPECT_EQ(ErrorOf([&] { ParseNoteName(bad); }),
              "malformed note \"" + std::string(bad) + "\": " + kBadNote);
  }
  // Every playable semitone survives name and byte, and the byte decodes, as the machine's
  // voices decode it, to the same semitone (semitone 69 = 440 Hz is A-5).
  for (int semitone = 0; semitone <= 119; ++semitone) {
    // Worked for semitone 69: 69 = 5 * 12 + 9, so the byte is 0x5A, and decoding gives 10 + 5 * 12
    // - 1 = 69. The ASSERTs stop at the first bad semitone instead of repeating a failure up to
    // 120 times.
    const int noteByte = NoteByteOfSemitone(semitone);
    ASSERT_EQ((noteByte & 15) + (noteByte >> 4) * 12 - 1, semitone);
    ASSERT_EQ(ParseNoteName(NoteName(noteByte)), noteByte) << NoteName(noteByte);
  }
  EXPECT_EQ(NoteName(NoteByteOfSemitone(69)), "A-5");
  // Semitone 119 is B-9 (9 * 12 + 11), so 120 is the first one past the range and must come back
  // as kNoNote rather than as a byte for a tenth octave.
  EXPECT_EQ(NoteByteOfSemitone(120), kNoNote);
}

TEST(ToolsSong, TrackCells) {
  // Velocity and delay may come in either order, and outer spaces are ignored. A note or "off"
  // without vN gets kNoVelocity, and without dN delay 0. Dashes, dots and blanks all equal a
  // default Cell. The last entry sits on the upper limits, 128 and 127, which are still accepted.
  const std::pair<const char*, Cell> goodCells[] = {
      {"C-4 v100 d64", {0x41, 100, 64}},
      {"  D#3 d5 v0 ", {0x34, 0, 5}},
      {"off d10", {kNoteOff, kNoVelocity, 10}},
      {"OFF", {kNoteOff, kNoVelocity, 0}},
      {"---", {}},
      {"...", {}},
      {"   ", {}},
      {"B-9 v128 d127", {156, 128, 127}},
  };
  for (const auto& [text, cell] : goodCells) EXPECT_EQ(ParseCell(text), cell) << text;

  // A number that is too large and text that is no number get different messages. A repeated
  // letter, as in "v1 v2", is reported like an unknown one, quoting the second occurrence.
  const std::pair<const char*, std::string> badCells[] = {
      {"C-4 v129", "velocity 129 is out of range (0..128)"},
      {"C-4 d128", "delay 128 is out of range (0..127)"},
      {"C-4 vX", "velocity: expected a whole number 0..128, found \"X\""},
      {"C-4 d", "delay: expected a whole number 0..127, found \"\""},
      {"C-4 x5",
       "unexpected \"x5\" in a track cell: expected vN (velocity 0..128) or dN (delay 0..127), "
       "each once"},
      {"C-4 v1 v2",
       "unexpected \"v2\" in a track cell: expected vN (velocity 0..128) or dN (delay 0..127), "
       "each once"},
      {"--- v100", "\"--- v100\" has no note: velocity and delay go with a note or \"off\""},
      {"H-4 v100", "malformed note \"H-4\": " + kBadNote},
  };
  for (const auto& [text, message] : badCells)
    EXPECT_EQ(ErrorOf([&] { ParseCell(text); }), message) << text;
}

TEST(ToolsSong, AssignmentsUseTheParameterTable) {
  // The parameter is looked up by name, so the expected values stay right if the table is
  // reordered.
  const int shape = FindParameter("Osc1Shape");
  EXPECT_EQ(ParseAssignment("Osc1Shape = 1200"), (Assignment{shape, 1200}));
  EXPECT_EQ(ParseAssignment("Osc1Shape=0"), (Assignment{shape, 0}));
  // The pitch and detune words run to 32768, the mode bytes to 128, the LFO bytes to 127.
  EXPECT_EQ(ParseAssignment("Osc2DblPitchLin = 32768").value, 32768);
  EXPECT_EQ(ParseAssignment("Osc1Mode = 128").value, 128);

  // The 20-digit value exceeds 64 bits, yet must be reported as out of range with its digits
  // intact, not wrapped into a valid number. A minus sign counts as not a whole number. Names are
  // case-sensitive, but the suggestion still finds Filter1Cut for "filter1cut"; "Wobble" gets no
  // suggestion.
  const std::pair<const char*, std::string> bad[] = {
      {"Osc1Shape = 32768", "Osc1Shape 32768 is out of range (0..32767)"},
      {"Filter1Speed = 128", "Filter1Speed 128 is out of range (0..127)"},
      {"Filter1Mode = 3", "Filter1Mode 3 is out of range (0..2)"},
      {"Osc1Mode = 99999999999999999999", "Osc1Mode 99999999999999999999 is out of range (0..128)"},
      {"Osc1Shape = -1", "Osc1Shape: expected a whole number 0..32767, found \"-1\""},
      {"Osc1Shape = 12x", "Osc1Shape: expected a whole number 0..32767, found \"12x\""},
      {"Osc1Shape =", "Osc1Shape: expected a whole number 0..32767, found \"\""},
      {"Osc1Shap = 3", "unknown parameter \"Osc1Shap\" (did you mean Osc1Shape?)"},
      {"filter1cut = 3", "unknown parameter \"filter1cut\" (did you mean Filter1Cut?)"},
      {"Wobble = 3", "unknown parameter \"Wobble\""},
      {"Velocity = 3", "\"Velocity\" is a track parameter: write it in a track cell"},
      {"Osc1Shape 3", "expected \"Name = value\", found \"Osc1Shape 3\""},
      {"= 3", "expected \"Name = value\", found \"= 3\""},
  };
  for (const auto& [text, message] : bad)
    EXPECT_EQ(ErrorOf([&] { ParseAssignment(text); }), message) << text;
}

TEST(ToolsSong, ParsesHeadersPatchRowsRestsAndChanges) {
  // Ticks run 0 for the first row, 1 and 2 for the rest, then 3 and 4 for the last two rows. The
  // rest line ends in \r\n to show that a carriage return is not taken as part of the number.
  const Song song = ParseSong(
      "# a comment\n"
      "tempo = 140\n"
      "ticks-per-beat = 6\n"
      "tracks = 2\n"
      "Osc1Mode = 64   # trailing comment\n"
      "\n"
      "C#4 v90 | E-4 d32 | Filter1Cut = 1000 PitchGlide=20\n"
      "rest 2\r\n"
      "off     | ---\n"
      "---     |     | Osc1Shape=5\n",
      "x.song");
  EXPECT_EQ(song.tempo, 140);
  EXPECT_EQ(song.ticksPerBeat, 6);
  EXPECT_EQ(song.trackCount, 2);
  // Fatal on purpose: the next check indexes patch[0].
  ASSERT_EQ(song.patch.size(), 1u);
  EXPECT_EQ(song.patch[0], (Assignment{FindParameter("Osc1Mode"), 64}));
  ASSERT_EQ(song.ticks, 5);
  EXPECT_EQ(song.rows.size(), 3u);  // "rest 2" adds ticks, not rows
  EXPECT_EQ(CellsAt(song, 0)[0], (Cell{0x42, 90, 0}));
  EXPECT_EQ(CellsAt(song, 0)[1], (Cell{0x45, kNoVelocity, 32}));
  // Several changes share the last cell, separated by spaces, and keep their written order.
  EXPECT_EQ(ChangesAt(song, 0), (std::vector<Assignment>{{FindParameter("Filter1Cut"), 1000},
                                                         {FindParameter("PitchGlide"), 20}}));
  EXPECT_EQ(CellsAt(song, 1), std::vector<Cell>(2));
  EXPECT_TRUE(ChangesAt(song, 2).empty());
  EXPECT_EQ(CellsAt(song, 3)[0].note, kNoteOff);
  // A row can carry a change while all its tracks stay empty; a blank cell counts as a track cell
  // just like "---".
  EXPECT_EQ(CellsAt(song, 4), std::vector<Cell>(2));
  EXPECT_EQ(ChangesAt(song, 4), (std::vector<Assignment>{{FindParameter("Osc1Shape"), 5}}));
  // 44100 * 60 / (140 * 6) = 3150 exactly; the next case has a fraction, which is dropped.
  EXPECT_EQ(SamplesPerTick(44100, 140, 6), 3150);
  EXPECT_EQ(SamplesPerTick(44100, 120, 4), 5512);  // 5512.5, whole samples
}

TEST(ToolsSong, BadSongsNameTheFileAndLine) {
  const std::pair<const char*, std::string> bad[] = {
      {"tracks = 2\nC-4 | E-4\nC-4\n",
       "s.song:3: expected 2 track cells separated by \"|\" (then optionally Name=value changes "
       "after one more "
       "\"|\"), found 1"},
      {"tracks = 2\nC-4 | Filter1Cut=3\n",
       "s.song:2: expected 2 track cells separated by \"|\" (then optionally Name=value changes "
       "after one more "
       "\"|\"), found 1"},
      {"C-4 | E-4\n",
       "s.song:1: expected 1 track cell separated by \"|\" (then optionally Name=value changes "
       "after one more "
       "\"|\"), found 2"},
      {"tracks = 2\n\nC-4 | Q-4\n", "s.song:3: track 2: malformed note \"Q-4\": " + kBadNote},
      {"C-4 | Osc1Shap=3\n", "s.song:1: unknown parameter \"Osc1Shap\" (did you mean Osc1Shape?)"},
      {"C-4 | Osc1Shape=40000\n", "s.song:1: Osc1Shape 40000 is out of range (0..32767)"},
      {"Osc1Shape = 40000\nC-4\n", "s.song:1: Osc1Shape 40000 is out of range (0..32767)"},
      {"C-4\ntempo = 120\n",
       "s.song:2: \"tempo\" after the first row: header and patch lines come first (change a "
       "parameter mid-song in "
       "a row's last cell, as Name=value)"},
      {"tempo = 5\nC-4\n", "s.song:1: tempo 5 is out of range (16..999)"},
      {"tracks = 21\nC-4\n", "s.song:1: tracks 21 is out of range (1..20)"},
      {"tempi = 120\nC-4\n",
       "s.song:1: unknown header \"tempi\" (expected tempo, ticks-per-beat or tracks)"},
      {"rest\n", "s.song:1: expected \"rest N\" (N empty rows)"},
      {"rest 0\n", "s.song:1: rest 0 is out of range (1..1000000)"},
      {"tempo = 120\n# only a header\n",
       "s.song: no rows: a song needs at least one row of track cells"},
  };
  for (const auto& [text, message] : bad)
    EXPECT_EQ(ErrorOf([&] { ParseSong(text, "s.song"); }), message) << text;
  // The explicit length keeps the bytes after the embedded zero; built from the literal alone, the
  // string would end at "MT".
  const std::string binary("C-4\nMT\0hd\n", 10);
  EXPECT_EQ(ErrorOf([&] { ParseSong(binary, "s.song"); }),
            "s.song:2: not a text file (it holds zero bytes)");
}

TEST(ToolsSong, Presets) {
  // Comments, blank lines and indentation are skipped, and the values keep the file's order.
  const auto preset =
      ParsePreset("# lead\nOsc1Mode = 128\n\n  Filter1Cut=200  # dark\n", "p.preset");
  EXPECT_EQ(preset, (std::vector<Assignment>{{FindParameter("Osc1Mode"), 128},
                                             {FindParameter("Filter1Cut"), 200}}));
  EXPECT_EQ(ErrorOf([] { ParsePreset("Osc1Mode = 1\nOsc1Mode = 129\n", "p.preset"); }),
            "p.preset:2: Osc1Mode 129 is out of range (0..128)");
  EXPECT_EQ(ErrorOf([] { ParsePreset("Osc1Mode = 1\nC-4\n", "p.preset"); }),
            "p.preset:2: expected \"Name = value\", found \"C-4\"");
  // Saved as UTF-8 with a byte-order mark: the mark is not part of the first line, and lines
  // are still counted from it.
  EXPECT_EQ(ParsePreset("\xEF\xBB\xBFOsc1Mode = 128\n", "b.preset"),
            (std::vector<Assignment>{{FindParameter("Osc1Mode"), 128}}));
  EXPECT_EQ(ParseSong("\xEF\xBB\xBFtempo = 90\nC-4\n", "b.song").tempo, 90);
  EXPECT_EQ(ErrorOf([] { ParseSong("\xEF\xBB\xBF\nC-4\nX-4\n", "b.song"); }).substr(0, 9),
            "b.song:3:");
  EXPECT_EQ(ErrorOf([] { ReadFile("/nonexistent/x.preset"); }),
            "/nonexistent/x.preset: cannot read: No such file or directory");
}

TEST(ToolsSong, PresetFieldsSayWhatAPresetIsAndHowItPlays) {
  // Descriptive fields, playback fields and parameters may be mixed. The description contains a
  // second "=", so a line must be split at the first one only.
  const PresetFile preset = ParsePresetFile(
      "name = Round bass\ncategory = Bass\ndescription = A low sine = warm\nOsc1Mode = 128\n"
      "volume = -4.5\nspread = 60\nspread-by = alternate\nwidth = 35.5\n",
      "p.preset");
  EXPECT_EQ(preset.name, "Round bass");
  EXPECT_EQ(preset.category, "Bass");
  EXPECT_EQ(preset.description, "A low sine = warm");
  EXPECT_EQ(preset.values, (std::vector<Assignment>{{FindParameter("Osc1Mode"), 128}}));
  // -4.5 and 35.5 are exact in binary, so plain equality is enough here.
  EXPECT_EQ(preset.volumeDb, -4.5);
  EXPECT_EQ(preset.spreadPercent, 60.0);
  EXPECT_EQ(preset.spreadBy, SpreadBy::Alternate);
  EXPECT_EQ(preset.widthPercent, 35.5);
  // A file without them has none, and its parameters read as before.
  const PresetFile plain = ParsePresetFile("Osc1Mode = 128\n", "p.preset");
  EXPECT_TRUE(plain.name.empty());
  EXPECT_FALSE(plain.volumeDb || plain.spreadPercent || plain.spreadBy || plain.widthPercent);
  // Each number lies just outside its range. Unlike parameters, these fields use one message for
  // every bad value, giving the accepted range or words.
  const std::pair<const char*, const char*> bad[] = {
      {"volume = 13\n", "p.preset:1: volume must be a number -60..12, found \"13\""},
      {"spread = -1\n", "p.preset:1: spread must be a number 0..100, found \"-1\""},
      {"spread-by = pitch\n", "p.preset:1: spread-by must be key or alternate, found \"pitch\""},
      {"width = 101\n", "p.preset:1: width must be a number 0..100, found \"101\""},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_EQ(ErrorOf([&] { ParsePresetFile(text, "p.preset"); }), message) << text;
  }
}

TEST(ToolsSong, ShippedExamplesParse) {
  const std::filesystem::path examples = std::filesystem::path(TARSK_SOURCE_DIR) / "examples";
  // Counted so that an empty presets directory fails the test instead of passing with nothing
  // parsed.
  int presets = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples / "presets")) {
    EXPECT_NO_THROW(ParsePreset(ReadFile(entry.path()), entry.path())) << entry.path();
    ++presets;
  }
  EXPECT_GT(presets, 0);
  EXPECT_NO_THROW(ParseSong(ReadFile(examples / "demo.song"), "demo.song"));
}

}  // namespace
}  // namespace tarsk::tools
