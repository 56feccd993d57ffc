// SPDX-License-Identifier: GPL-3.0-or-later
// tarsk-render as musicians use it: MIDI files of the kinds real ones are, levels, and files
// that are never lost or overwritten.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "midi_bytes.h"
#include "tool_run.h"

namespace tarsk::tools {
namespace {

using test::MidiEvent;
using test::MidiFile;
using test::NoteOff;
using test::NoteOn;
using test::ReadWav;
using test::ScratchDirectory;

constexpr const char* kRender = TARSK_RENDER;
constexpr int kRate = 44100;
constexpr int kSamplesPerTick = 5512;  // 120 BPM, 4 ticks per beat

double Rms(const std::vector<float>& x, double fromSeconds, double toSeconds) {
  const auto from = static_cast<size_t>(fromSeconds * kRate),
             to = std::min(x.size(), static_cast<size_t>(toSeconds * kRate));
  double energy = 0;
  for (size_t i = from; i < to; ++i) energy += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(energy / static_cast<double>(to - from)) : 0.0;
}

double Peak(const std::vector<float>& x) {
  double peak = 0;
  for (float v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  return peak;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// 96 pulses per quarter note at 120 BPM: a tick is 24 pulses.
std::vector<MidiEvent> Sorted(std::vector<MidiEvent> events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.pulse < b.pulse; });
  return events;
}

// Chords of ten notes, legato (each released where the next one starts), over a bass that holds
// through two chords, with grace notes that begin and end inside one tick: at most 16 notes
// sound at once and no track needs two events in one tick.
std::string DenseFile() {
  std::vector<MidiEvent> events;
  for (int chord = 0; chord < 32; ++chord) {
    const int at = chord * 48;
    for (int voice = 0; voice < 10; ++voice) {
      const int key = 48 + voice * 3 + chord % 5;
      events.push_back(NoteOn(at, key, 90));
      events.push_back(NoteOff(at + 48, key));
    }
    if (chord % 2 == 0) {
      events.push_back(NoteOn(at, 36 + chord % 7, 100));
      events.push_back(NoteOff(at + 96, 36 + chord % 7));
    }
    events.push_back(NoteOn(at + 30, 90, 70));  // 5 pulses: 26 ms, inside tick
    events.push_back(NoteOff(at + 35, 90));
  }
  return MidiFile(0, 96, {Sorted(events)});
}

TEST(ToolsMusician, ADenseFileKeepsEveryNoteAndTheOldDefaultsSayWhatWouldHelp) {
  ScratchDirectory dir;
  dir.Write("dense.mid", DenseFile());
  const test::ToolResult result = dir.Run(kRender, "dense.mid --tail 0 -o dense.wav");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(Has(result.err, " notes "))
      << result.err;  // no note is stolen, dropped or out of range
  // 32 chords of 10, 16 bass notes, 32 grace notes.
  EXPECT_TRUE(Has(result.out, "notes: 368 in the file, 368 played, 0 stolen, 0 dropped\n"))
      << result.out;

  // Eight tracks, as the renderer once had by default: notes are cut, and the warning says why
  // and what helps.
  const test::ToolResult eight = dir.Run(kRender, "dense.mid --tracks 8 --tail 0 -q -o eight.wav");
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_TRUE(
      Has(eight.err,
          "notes cut another note short: more than 8 sounded at once; --tracks 20 gives the "
          "machine all its voices"))
      << eight.err;
  // Twenty-one notes struck in one tick on 20 tracks: one finds no track there; a finer grid
  // puts them in different ticks.
  std::vector<MidiEvent> crowd;
  for (int i = 0; i < 21; ++i) crowd.push_back(NoteOn(i, 40 + i));
  dir.Write("crowd.mid", MidiFile(0, 96, {crowd}));
  const test::ToolResult crowded = dir.Run(kRender, "crowd.mid --tail 0 -o crowd.wav");
  EXPECT_TRUE(
      Has(crowded.err,
          "warning: crowd.mid: 1 of 21 notes dropped, the first at 0.10 s: more notes struck "
          "within one tick than there are tracks (20); a finer grid keeps them apart: "
          "--ticks-per-beat 8"))
      << crowded.err;
  // With one tick per note all 21 find a track, and the 21st takes the oldest note's: 21 sound
  // at once.
  const test::ToolResult finer =
      dir.Run(kRender, "crowd.mid --ticks-per-beat 64 --tail 0 -o crowd.wav");
  EXPECT_TRUE(Has(finer.out, "notes: 21 in the file, 21 played, 1 stolen, 0 dropped")) << finer.out;
}

TEST(ToolsMusician, TheRenderersWordsNameWhatWentWrongAndWhatHelps) {
  // 24 keys struck at one instant, half a second in: no grid separates them.
  std::vector<MidiEvent> chord;
  for (int i = 0; i < 24; ++i) chord.push_back(NoteOn(96, 40 + i));
  // Every velocity byte of this file is a status byte: nothing before its damage is a note.
  const std::string badVelocities =
      test::Header(0, 96, 1) +
      test::Chunk(std::string("\x00\x90\x3C\x80\x60\x80\x3C\x40\x00\xFF\x2F\x00", 12));
  const std::string tune = MidiFile(0, 96, {{NoteOn(0, 60), NoteOff(96, 60)}});
  // 21 keys, one pulse apart: at 96 pulses a quarter note each falls in its own tick of the
  // finest grid, where the 21st takes the oldest note's voice; at 9600 all fall in one.
  std::vector<MidiEvent> run;
  for (int i = 0; i < 21; ++i) run.push_back(NoteOn(i, 40 + i));
  struct Case {
    const char* name;
    std::string file;  // m.mid
    std::string arguments;
    int status;
    std::string err;  // the whole of stderr
  };
  const Case cases[] = {
      {"a chord beyond the voices", MidiFile(0, 96, {chord}), "--gain=-20", 0,
       "tarsk-render: warning: m.mid: 4 of 24 notes dropped, the first at 0.50 s: 24 notes struck "
       "at one instant, "
       "more than the machine's 20 voices\n"},
      {"a chord beyond the tracks", MidiFile(0, 96, {chord}), "--tracks 8 --gain=-20", 0,
       "tarsk-render: warning: m.mid: 16 of 24 notes dropped, the first at 0.50 s: 24 notes struck "
       "at one instant, "
       "more than the 8 tracks; --tracks 20 gives the machine all its voices\n"},
      {"more notes than voices", MidiFile(0, 96, {run}), "--ticks-per-beat 64 --gain=-20", 0,
       "tarsk-render: warning: m.mid: 1 notes cut another note short: more than 20 sounded at once "
       "(the machine has "
       "20 voices)\n"},
      {"a tick crowded at the finest grid", MidiFile(0, 9600, {run}),
       "--ticks-per-beat 64 --gain=-20", 0,
       "tarsk-render: warning: m.mid: 1 of 21 notes dropped, the first at 0.00 s: more notes "
       "struck within one tick "
       "than there are tracks (20)\n"},
      {"lenient with nothing left", badVelocities, "--lenient", 2,
       "tarsk-render: m.mid: nothing playable is left of the damaged file (no note-on events "
       "before the damage): "
       "--lenient skipped track 1 at byte 25 (expected a data byte (below 0x80), found 0x80): 12 "
       "of its 12 bytes "
       "skipped, 0 notes read before them\n"},
      {"a rate that is no number", tune, "--rate 44.1k", 2,
       "tarsk-render: --rate: expected a whole number 8000..192000, found \"44.1k\"\n"},
      {"a range of channels backwards", tune, "--channels 5-3", 2,
       "tarsk-render: --channels: the range 5-3 runs backwards (write 3-5)\n"},
      {"no channel list", tune, "--channels x", 2,
       "tarsk-render: --channels: expected channels 1..16 and ranges such as 1,3-5, or \"all\", "
       "found \"x\"\n"},
      {"a controller onto a track's value", tune, "--cc 1=Note", 2,
       "tarsk-render: --cc: Note is one of a track's own values, which the file's notes set; a "
       "controller can drive "
       "a global parameter only, such as Filter1Cut\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.Write("m.mid", c.file);
    const test::ToolResult r = dir.Run(kRender, "m.mid -q --tail 0 -o m.wav " + c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ToolsMusician, ChannelTenIsLeftOutByDefaultAndWhatIsIgnoredIsCounted) {
  ScratchDirectory dir;
  dir.Write("band.mid", MidiFile(0, 96,
                                 {{NoteOn(0, 60), NoteOn(0, 36, 100, 9), test::PitchBend(10, 9000),
                                   test::PitchBend(20, 9100), test::ProgramChange(30, 5),
                                   NoteOff(96, 60), NoteOff(96, 36, 9)}}));
  const test::ToolResult result = dir.Run(kRender, "band.mid --tail 0 -o band.wav");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(
      Has(result.out,
          "notes: 2 in the file, 1 played, 0 stolen, 0 dropped\n"
          "1 notes on channel 10 left out (channel 10 holds drums; --channels all plays it)\n"
          "played: 2 pitch bends\n"
          "ignored: 1 program changes\n"))
      << result.out;
  const test::ToolResult all = dir.Run(kRender, "band.mid --channels all --tail 0 -o band.wav");
  EXPECT_TRUE(Has(all.out, "notes: 2 in the file, 2 played")) << all.out;
}

TEST(ToolsMusician, TheSustainPedalHoldsANoteUntilItIsLifted) {
  // Key 69 from 0 to 0.25 s; with the pedal down from 0 to 1.5 s it sounds until 1.5 s. A
  // release of 0 makes a released note fall silent at once.
  ScratchDirectory dir;
  const std::vector<MidiEvent> note = {NoteOn(0, 69), NoteOff(48, 69), test::EndOfTrack(384)};
  std::vector<MidiEvent> pedalled = {test::Controller(0, 64, 127), NoteOn(0, 69), NoteOff(48, 69),
                                     test::Controller(288, 64, 0), test::EndOfTrack(384)};
  dir.Write("plain.mid", MidiFile(0, 96, {note}));
  dir.Write("pedal.mid", MidiFile(0, 96, {pedalled}));
  dir.Write("quick.preset", "Sustain = 128\nRelease = 0\n");
  for (const char* name : {"plain", "pedal"}) {
    const test::ToolResult r = dir.Run(
        kRender, std::string(name) + ".mid --preset quick.preset --tail 0 -q -o " + name + ".wav");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::vector<float> plain = ReadWav(dir / "plain.wav"), pedal = ReadWav(dir / "pedal.wav");
  EXPECT_GT(Rms(plain, 0.05, 0.2), 0.01);
  EXPECT_LT(Rms(plain, 0.5, 1.4), 1e-4);
  EXPECT_GT(Rms(pedal, 0.5, 1.4), 0.01);
  EXPECT_LT(Rms(pedal, 1.6, 2.0), 1e-4);
}

TEST(ToolsMusician, TheSongLastsUntilTheFilesEndAndAnUnendedNoteSoundsThere) {
  // End-of-Track at pulse 576, 3 s = 132300 samples: 25 ticks of 5512 samples. The note at 0 has
  // no note-off: it sounds until then, and the tail starts there.
  ScratchDirectory dir;
  dir.Write(
      "held.mid",
      MidiFile(0, 96, {{NoteOn(0, 69), NoteOn(0, 72), NoteOff(48, 72), test::EndOfTrack(576)}}));
  dir.Write("quick.preset", "Sustain = 128\nRelease = 0\n");
  const test::ToolResult result =
      dir.Run(kRender, "held.mid --preset quick.preset --tail 0 -o held.wav");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<float> held = ReadWav(dir / "held.wav");
  EXPECT_EQ(held.size(), 25u * kSamplesPerTick);
  EXPECT_GT(Rms(held, 2.7, 3.0), 0.01);
  // A tail cut at its bound fades out over 10 ms instead of stopping dead.
  dir.Write("slow.preset", "Sustain = 128\nRelease = 127\n");
  const test::ToolResult cut =
      dir.Run(kRender, "held.mid --preset slow.preset --tail 0.5 -o cut.wav");
  EXPECT_TRUE(Has(cut.out, "cut at --tail")) << cut.out;
  const std::vector<float> faded = ReadWav(dir / "cut.wav");
  ASSERT_EQ(faded.size(), 25u * kSamplesPerTick + kRate / 2);
  const double before = Rms(faded, 3.3, 3.45);
  EXPECT_GT(before, 0.01);
  double last = 0;
  for (size_t i = faded.size() - 44; i < faded.size(); ++i)
    last = std::max(last, std::fabs(static_cast<double>(faded[i])));
  EXPECT_LT(last, 0.15 * before * std::sqrt(2.0));
  EXPECT_EQ(faded.back(), 0.0f);
}

TEST(ToolsMusician, ADamagedFileIsRefusedAndWithLenientRenderedWithWhatWasLost) {
  std::string file = MidiFile(0, 96,
                              {{NoteOn(0, 60), NoteOff(24, 60), NoteOn(48, 62), NoteOff(72, 62),
                                NoteOn(96, 64), NoteOff(120, 64)}});
  // Four bytes of 0xFF over the second note: its delta time reads as longer than 4 bytes.
  for (size_t i = 30; i < 34; ++i) file[i] = '\xFF';
  ScratchDirectory dir;
  dir.Write("bad.mid", file);
  const test::ToolResult refused = dir.Run(kRender, "bad.mid -o bad.wav");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(
      refused.err,
      "tarsk-render: bad.mid: damaged MIDI file: track 1 at byte 30: expected a delta time of at "
      "most 4 bytes, found a longer one (--lenient renders what can be read)\n");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"bad.mid"});
  const test::ToolResult lenient = dir.Run(kRender, "bad.mid --lenient --tail 0 -o bad.wav");
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_EQ(
      lenient.err,
      "tarsk-render: warning: bad.mid: damaged, rendered what could be read: track 1 at byte 30 "
      "(expected a delta time of at most 4 bytes, found a longer one): 20 of its 28 bytes "
      "skipped, 1 notes read before them\n");
  EXPECT_TRUE(Has(lenient.out, "notes: 1 in the file, 1 played")) << lenient.out;
}

// Twenty voices start the same note in the same sample: far beyond full scale.
std::string LoudSong() {
  std::string song = "tracks = 20\nOsc1Mode = 128\nSustain = 128\nRelease = 0\n";
  for (int t = 0; t < 20; ++t) song += t == 0 ? "C-4" : " | C-4";
  return song + "\nrest 1\n";
}

TEST(ToolsMusician, ClippingIsReportedEvenWhenQuietAndStrictMakesItAFailure) {
  ScratchDirectory dir;
  dir.Write("loud.song", LoudSong());
  const test::ToolResult quiet = dir.Run(kRender, "loud.song -q --tail 0 -o loud.wav");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(Has(quiet.err, "tarsk-render: warning: loud.wav: ")) << quiet.err;
  EXPECT_TRUE(Has(quiet.err, " samples beyond full scale, peak +")) << quiet.err;
  EXPECT_TRUE(Has(quiet.err, "(kept in the float file); --normalize=-1 or --gain=")) << quiet.err;
  const std::vector<float> samples = ReadWav(dir / "loud.wav");
  EXPECT_GT(Peak(samples), 1.0) << "the float file keeps the unclipped samples";
  const test::ToolResult strict = dir.Run(kRender, "loud.song -q --strict --tail 0 -o strict.wav");
  EXPECT_EQ(strict.status, 3);
  EXPECT_TRUE(ReadWav(dir / "strict.wav") == samples) << "the file is kept";
  // The summary's peak is the file's, and the gain the warning suggests brings it in range.
  const test::ToolResult told = dir.Run(kRender, "loud.song --tail 0 -o told.wav");
  char peak[16];
  std::snprintf(peak, sizeof peak, "%+.1f", 20 * std::log10(Peak(samples)));
  EXPECT_TRUE(Has(told.out, std::string(", peak ") + peak + " dBFS, "))
      << told.out << " peak " << peak;
  const size_t at = quiet.err.find("--gain=");
  ASSERT_NE(at, std::string::npos);
  const std::string gain = quiet.err.substr(at + 7, quiet.err.find(' ', at) - at - 7);
  const test::ToolResult fixed =
      dir.Run(kRender, "loud.song -q --strict --tail 0 --gain=" + gain + " -o fixed.wav");
  EXPECT_EQ(fixed.status, 0) << gain << ": " << fixed.err;
  const double fixedPeak = 20 * std::log10(Peak(ReadWav(dir / "fixed.wav")));
  EXPECT_LT(fixedPeak, 0.0);
  EXPECT_GT(fixedPeak, -0.3);
}

TEST(ToolsMusician, NormalizeHitsItsPeakAndGainScales) {
  ScratchDirectory dir;
  dir.Write("loud.song", LoudSong());
  const std::vector<std::pair<std::string, double>> cases = {{"--normalize=-3", -3.0},
                                                             {"--normalize -0.5 --pcm16", -0.5},
                                                             {"--normalize=-20 --dc-block", -20.0}};
  for (const auto& [options, target] : cases) {
    SCOPED_TRACE(options);
    const test::ToolResult r = dir.Run(kRender, "loud.song --tail 0 " + options + " -o n.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NEAR(20 * std::log10(Peak(ReadWav(dir / "n.wav"))), target, 0.01);
  }
  // -6.0206 dB halves every sample.
  dir.Write("soft.song", "tempo = 150\nC-4\nrest 3\noff\n");
  ASSERT_EQ(dir.Run(kRender, "soft.song -q -o plain.wav").status, 0);
  ASSERT_EQ(dir.Run(kRender, "soft.song -q --gain=-6.0206 -o half.wav").status, 0);
  const std::vector<float> plain = ReadWav(dir / "plain.wav"), half = ReadWav(dir / "half.wav");
  ASSERT_EQ(plain.size(), half.size());
  ASSERT_GT(Peak(plain), 0.01);
  double worst = 0;
  for (size_t i = 0; i < plain.size(); ++i)
    worst = std::max(worst, std::fabs(half[i] - 0.5 * plain[i]));
  EXPECT_LT(worst, 1e-4 * Peak(plain));
}

TEST(ToolsMusician, DcBlockTakesTheMachinesOffsetAway) {
  // A narrow pulse held for two seconds carries a large mean.
  ScratchDirectory dir;
  dir.Write("pulse.song",
            "tempo = 120\nOsc1Mode = 128\nOsc1Width = 4000\nSustain = 128\nC-3\nrest 15\n");
  ASSERT_EQ(dir.Run(kRender, "pulse.song -q --tail 0 -o plain.wav").status, 0);
  ASSERT_EQ(dir.Run(kRender, "pulse.song -q --tail 0 --dc-block -o blocked.wav").status, 0);
  // The mean of the second half under a Hann window, which keeps the 65 Hz tone's own
  // partial cycles out of it.
  auto mean = [](const std::vector<float>& x) {
    const size_t from = x.size() / 2, n = x.size() - from;
    double sum = 0, weights = 0;
    for (size_t i = 0; i < n; ++i) {
      const double w =
          0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
      sum += w * x[from + i];
      weights += w;
    }
    return sum / weights;
  };
  const std::vector<float> plain = ReadWav(dir / "plain.wav"),
                           blocked = ReadWav(dir / "blocked.wav");
  ASSERT_GT(std::fabs(mean(plain)), 1e-3);
  EXPECT_LT(std::fabs(mean(blocked)), 0.05 * std::fabs(mean(plain)))
      << mean(blocked) << " of " << mean(plain);
  EXPECT_NEAR(Rms(blocked, 1.0, 2.0) / Rms(plain, 1.0, 2.0), 1.0, 0.5);
}

TEST(ToolsMusician, OutputsNeverLandOnInputsAndStandardOutputGetsTheSameBytes) {
  ScratchDirectory dir;
  dir.Write("s.song", "C-4\nrest 2\noff\n");
  dir.Write("p.preset", "Release = 3\n");
  ASSERT_EQ(link((dir / "s.song").c_str(), (dir / "linked.wav").c_str()), 0);
  const std::pair<std::string, std::string> refused[] = {
      {"s.song -o ./s.song", "./s.song: is the input (s.song): choose another output with -o"},
      {"s.song -o linked.wav", "linked.wav: is the input (s.song): choose another output with -o"},
      {"s.song --preset p.preset -o p.preset",
       "p.preset: is the preset: choose another output with -o"},
  };
  for (const auto& [arguments, message] : refused) {
    const test::ToolResult r = dir.Run(kRender, arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.err, "tarsk-render: " + message + "\n");
  }
  EXPECT_EQ(dir.Read("s.song"), "C-4\nrest 2\noff\n");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"s.song", "p.preset", "linked.wav"}));

  const test::ToolResult file = dir.Run(kRender, "s.song -o s.wav");
  const test::ToolResult piped = dir.Run(kRender, "s.song -o -");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == dir.Read("s.wav"))
      << "standard output holds " << piped.out.size() << " bytes";
  EXPECT_TRUE(Has(piped.err, "wrote standard output: ")) << piped.err;
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"s.song", "p.preset", "linked.wav", "s.wav"}));
  int format = 0;
  ReadWav(dir / "s.wav", nullptr, &format);
  EXPECT_EQ(format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX) << "float needs the extensible header";
  ASSERT_EQ(dir.Run(kRender, "s.song --pcm16 -q -o p.wav").status, 0);
  ReadWav(dir / "p.wav", nullptr, &format);
  EXPECT_EQ(format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  EXPECT_EQ(dir.Run(kRender, "--version").out, "tarsk-render " TARSK_VERSION "\n");
}

}  // namespace
}  // namespace tarsk::tools
