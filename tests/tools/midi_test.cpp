// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <string>

#include "midi_bytes.h"
#include "tools/render/midi_import.h"

namespace tarsk::tools {
namespace {

using test::MidiFile;
using test::NoteOff;
using test::NoteOn;
using test::Tempo;

// 44100 Hz, 4 ticks per beat; the files below divide a quarter note into 96 pulses.
MidiImportOptions Options(int tracks = 8) {
  MidiImportOptions o;
  o.trackCount = tracks;
  return o;
}

Cell On(int semitone, int velocity, int delay) {
  return {NoteByteOfSemitone(semitone), velocity, delay};
}
Cell Off(int delay = 0) { return {kNoteOff, kNoVelocity, delay}; }

// What a tick writes: a tick without a row writes nothing.
std::vector<Cell> CellsAt(const Song& song, int64_t tick) {
  const Row* row = song.RowAt(tick);
  return row != nullptr ? row->cells : std::vector<Cell>(static_cast<size_t>(song.trackCount));
}
std::vector<Assignment> ChangesAt(const Song& song, int64_t tick) {
  const Row* row = song.RowAt(tick);
  return row != nullptr ? row->changes : std::vector<Assignment>();
}

TEST(ToolsMidi, EventsLandOnTheirTickWithTheirPlaceInsideItAsDelay) {
  // 120 BPM: 5512 samples per tick. Key 60 at pulse 100 is at 100/96 * 0.5 s = 22968.75
  // samples, rounded 22969: tick 4 (from 22048), 921 samples in, 921 * 128 / 5512 = 21.39,
  // delay 21. Its release at pulse 192 is at 1.0 s = 44100: tick 8 (44096), 4 samples in,
  // delay 0. Velocity 127 is the machine's 128, 100 is 101.
  const std::string file = MidiFile(0, 96,
                                    {{Tempo(0, 500000), NoteOn(100, 60, 127), NoteOn(100, 64, 100),
                                      NoteOff(192, 60), NoteOff(192, 64)}});
  MidiImportReport report;
  const Song song = ImportMidi(file, "a.mid", Options(), &report);
  EXPECT_EQ(song.tempo, 120);
  EXPECT_EQ(song.ticksPerBeat, 4);
  EXPECT_EQ(song.trackCount, 8);
  ASSERT_EQ(song.ticks, 9);
  EXPECT_EQ(CellsAt(song, 4)[0], On(60, 128, 21));
  EXPECT_EQ(CellsAt(song, 4)[1], On(64, 101, 21));
  EXPECT_EQ(CellsAt(song, 8)[0], Off());
  EXPECT_EQ(CellsAt(song, 8)[1], Off());
  for (int tick : {0, 1, 2, 3, 5, 6, 7})
    EXPECT_EQ(CellsAt(song, tick), std::vector<Cell>(8)) << tick;
  EXPECT_EQ(report.notesInFile, 2);
  EXPECT_EQ(report.notes.played, 2);
  EXPECT_EQ(report.notes.stolen + report.notes.dropped + report.notes.outOfRange, 0);
}

TEST(ToolsMidi, TypeOneFilesFollowTheirTempoMap) {
  // Tempo track: 120 BPM for the first beat (0.5 s), then 240 BPM. The note at pulse 192 is
  // 0.5 + 0.25 s = 33075 samples in (not 1.0 s as at the first tempo): at the host's 120 BPM,
  // tick 6 (33072), delay 3 * 128 / 5512 = 0. With a given host tempo of 150 BPM (4410 samples
  // per tick) the same instant is tick 7 (30870), 2205 samples in: delay 64.
  const std::string file =
      MidiFile(1, 96, {{Tempo(0, 500000), Tempo(96, 250000)}, {NoteOn(192, 69), NoteOff(240, 69)}});
  const Song atFileTempo = ImportMidi(file, "b.mid", Options());
  EXPECT_EQ(atFileTempo.tempo, 120);
  EXPECT_EQ(CellsAt(atFileTempo, 6).at(0), On(69, 101, 0));
  MidiImportOptions faster = Options();
  faster.tempo = 150;
  const Song atHostTempo = ImportMidi(file, "b.mid", faster);
  EXPECT_EQ(atHostTempo.tempo, 150);
  EXPECT_EQ(CellsAt(atHostTempo, 7).at(0), On(69, 101, 64));
  // No tempo event: 120 BPM, the files' default.
  EXPECT_EQ(ImportMidi(MidiFile(0, 96, {{NoteOn(0, 60)}}), "c.mid", Options()).tempo, 120);
}

TEST(ToolsMidi, TracksAreSharedOutAndStolenOldestFirst) {
  // Two tracks. At 120 BPM pulse 96 is tick 4, 144 tick 6, 192 tick 8, 288 tick 12, 384 tick 16.
  const std::string file =
      MidiFile(0, 96,
               {{
                   NoteOn(0, 60), NoteOn(0, 64), NoteOn(96, 67),  // no free track: steals 60's
                   NoteOff(144, 60),                              // already stolen: nothing
                   NoteOff(144, 64),                              // frees track 2
                   NoteOff(192, 67),                              // frees track 1
                   NoteOn(288, 72),                               // track 2 has been free longer
                   NoteOn(384, 74),                               // track 1
                   NoteOn(384, 76),                               // steals 72 on track 2
                   NoteOn(384, 77),                               // both tracks busy in this tick
               }});
  MidiImportReport report;
  const Song song = ImportMidi(file, "d.mid", Options(2), &report);
  ASSERT_EQ(song.ticks, 17);
  EXPECT_EQ(CellsAt(song, 0), (std::vector<Cell>{On(60, 101, 0), On(64, 101, 0)}));
  EXPECT_EQ(CellsAt(song, 4), (std::vector<Cell>{On(67, 101, 0), Cell{}}));
  EXPECT_EQ(CellsAt(song, 6), (std::vector<Cell>{Cell{}, Off()}));
  EXPECT_EQ(CellsAt(song, 8), (std::vector<Cell>{Off(), Cell{}}));
  EXPECT_EQ(CellsAt(song, 12), (std::vector<Cell>{Cell{}, On(72, 101, 0)}));
  EXPECT_EQ(CellsAt(song, 16), (std::vector<Cell>{On(74, 101, 0), On(76, 101, 0)}));
  EXPECT_EQ(report.notes.played, 6);
  EXPECT_EQ(report.notes.stolen, 2);
  EXPECT_EQ(report.notes.dropped, 1);
}

TEST(ToolsMidi, ANoteShorterThanItsTickIsReleasedAtTheNextTick) {
  // Pulse 10 is 2297 samples in, still tick 0; velocity 0 is a release, as is 0x80.
  const std::string file =
      MidiFile(0, 96, {{NoteOn(0, 72), NoteOn(10, 72, 0), NoteOn(96, 74), NoteOff(97, 74)}});
  const Song song = ImportMidi(file, "e.mid", Options(1));
  ASSERT_EQ(song.ticks, 6);
  EXPECT_EQ(CellsAt(song, 0)[0], On(72, 101, 0));
  EXPECT_EQ(CellsAt(song, 1)[0], Off(0));
  EXPECT_EQ(CellsAt(song, 4)[0], On(74, 101, 0));
  EXPECT_EQ(CellsAt(song, 5)[0], Off(0));
}

TEST(ToolsMidi, BadFilesAreRefusedWithTheirReason) {
  auto message = [](const std::string& bytes) {
    try {
      ImportMidi(bytes, "x.mid", Options());
    } catch (const InputError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message("tempo = 120\nC-4\n"),
            "x.mid: not a Standard MIDI File (it does not begin with \"MThd\")");
  // Truncated files: 14 bytes of header chunk, then the track chunk's header (8) and body (12).
  const std::string good = MidiFile(0, 96, {{NoteOn(0, 60), NoteOff(96, 60)}});
  ASSERT_EQ(good.size(), 34u);
  EXPECT_EQ(message(good.substr(0, 20)),
            "x.mid: not a readable Standard MIDI File (truncated: the file ends inside the header "
            "of chunk 2)");
  EXPECT_EQ(message(good.substr(0, 26)),
            "x.mid: not a readable Standard MIDI File (truncated: chunk 2 (MTrk) declares 12 "
            "bytes, 4 follow)");
  EXPECT_EQ(message(good.substr(0, 12)),
            "x.mid: not a readable Standard MIDI File (truncated: chunk 1 (MThd) declares 6 bytes, "
            "4 follow)");
  // A track that stops after a delta time: refused rather than played in part.
  std::string overrun = good;
  overrun[21] = 5;  // the track chunk now ends after the first note-on and a delta time
  overrun.resize(8 + 6 + 8 + 5);
  EXPECT_EQ(message(overrun),
            "x.mid: damaged MIDI file: track 1 at byte 27: expected an event after a delta time, "
            "found the chunk's end (--lenient renders what can be read)");
  EXPECT_EQ(
      message(MidiFile(0, 96, {{Tempo(0, 500000), test::ProgramChange(0, 5), NoteOff(10, 60)}})),
      "x.mid: no notes: the MIDI file holds no note-on events");
  EXPECT_EQ(message(MidiFile(0, 96, {{NoteOn(0, 125), NoteOff(10, 125)}})),
            "x.mid: no notes the machine can play (every key is above 119)");
  EXPECT_EQ(message(MidiFile(2, 96, {{NoteOn(0, 60)}, {NoteOn(0, 62)}})),
            "x.mid: MIDI file of type 2: only types 0 and 1 are supported");
}

TEST(ToolsMidi, HeadersLibsmfWouldFailOnAreReadOrRefusedHere) {
  // libsmf fails to load these and keeps the memory of its file object; the import reads what
  // they mean or refuses them itself, so that the sanitizers' leak check has nothing to find.
  // 960 pulses a quarter note: the note at pulse 960 is 0.5 s in, tick 4 at 120 beats per minute.
  const std::string track = test::Track({NoteOn(960, 60), NoteOff(1920, 60)});
  std::string longHeader = test::Header(0, 960, 1);
  longHeader[7] = 8;  // two more bytes than a header of this version holds
  longHeader += std::string("\0\0", 2);
  std::string noTracksDeclared = test::Header(0, 960, 0);
  std::string tooManyDeclared = test::Header(1, 960, 3);
  for (const std::string& header : {longHeader, noTracksDeclared, tooManyDeclared}) {
    MidiImportReport report;
    const Song song = ImportMidi(header + track, "h.mid", Options(), &report);
    EXPECT_EQ(report.notes.played, 1);
    EXPECT_EQ(CellsAt(song, 4)[0], On(60, 101, 0));
  }
  std::string smpte = test::Header(0, 96, 1);
  smpte[12] = '\xE7';  // -25 frames per second, 40 parts each
  smpte[13] = 40;
  try {
    ImportMidi(smpte + track, "s.mid", Options());
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_STREQ(
        e.what(),
        "s.mid: the MIDI file counts time in SMPTE frames, which is not supported (only pulses per "
        "quarter note)");
  }
}

TEST(ToolsMidi, TheSongLastsUntilTheFilesEndAndAnUnendedNoteSoundsUntilThere) {
  // 120 BPM, 5512 samples per tick. Key 60 has no note-off; the track ends at pulse 960, 5 s
  // = 220500 samples, inside tick 40: 41 rows, and nothing releases key 60 before them.
  const std::string file =
      MidiFile(0, 96, {{NoteOn(0, 60), NoteOn(0, 62), NoteOff(48, 62), test::EndOfTrack(960)}});
  MidiImportReport report;
  const Song song = ImportMidi(file, "end.mid", Options(), &report);
  EXPECT_DOUBLE_EQ(report.endSeconds, 5.0);
  ASSERT_EQ(song.ticks, 41);
  EXPECT_EQ(CellsAt(song, 0)[0], On(60, 101, 0));
  EXPECT_EQ(CellsAt(song, 2)[1], Off());
  for (int64_t tick = 1; tick < song.ticks; ++tick)
    EXPECT_EQ(CellsAt(song, tick)[0], Cell{}) << tick;
  // An end exactly on a tick's start (a beat of 22050 samples is 5 ticks of 4410) adds no tick.
  MidiImportOptions five = Options();
  five.ticksPerBeat = 5;
  EXPECT_EQ(
      ImportMidi(MidiFile(0, 96, {{NoteOn(0, 60), test::EndOfTrack(96)}}), "end.mid", five).ticks,
      5);
}

TEST(ToolsMidi, AllNotesOffAndAllSoundOffReleaseTheirChannelsNotes) {
  for (const int controller : {120, 123}) {
    const Song song =
        ImportMidi(MidiFile(0, 96, {{NoteOn(0, 60), test::Controller(96, controller, 0)}}), "c.mid",
                   Options());
    EXPECT_EQ(CellsAt(song, 4)[0], Off()) << controller;
  }
}

TEST(ToolsMidi, ChannelsArePickedAndChannelTenIsLeftOutUnlessAsked) {
  // Channel indices 0, 2 and 9 (MIDI channels 1, 3 and 10, the drums).
  const std::string file = MidiFile(0, 96,
                                    {{NoteOn(0, 60, 100, 0), NoteOn(0, 36, 100, 9),
                                      NoteOn(0, 38, 100, 9), NoteOn(0, 64, 100, 2)}});
  struct Case {
    uint16_t channels;
    int64_t played, skipped;
  };
  for (const Case& c :
       {Case{kChannelsButDrums, 2, 2}, Case{kAllChannels, 4, 0}, Case{ParseChannelList("3"), 1, 3},
        Case{ParseChannelList("1-3,10"), 4, 0}}) {
    MidiImportOptions options = Options();
    options.channels = c.channels;
    MidiImportReport report;
    ImportMidi(file, "ch.mid", options, &report);
    EXPECT_EQ(report.notes.played, c.played) << ChannelList(c.channels);
    EXPECT_EQ(report.skippedNotes, c.skipped) << ChannelList(c.channels);
    EXPECT_EQ(report.notesInFile, 4);
    EXPECT_EQ(ChannelList(report.channelsWithNotes), "1,3,10");
  }
  MidiImportOptions onlyTwo = Options();
  onlyTwo.channels = ParseChannelList("2");
  EXPECT_THROW(
      {
        try {
          ImportMidi(file, "ch.mid", onlyTwo);
        } catch (const InputError& e) {
          EXPECT_STREQ(e.what(),
                       "ch.mid: no notes on the chosen channels (the file's notes are on channels "
                       "1,3,10; see "
                       "--channels)");
          throw;
        }
      },
      InputError);
  EXPECT_EQ(ChannelList(ParseChannelList("all")), "1-16");
  EXPECT_EQ(ChannelList(ParseChannelList("2,3,5-9")), "2,3,5-9");
  EXPECT_THROW(ParseChannelList("0"), LineError);
  EXPECT_THROW(ParseChannelList("3,"), LineError);
}

TEST(ToolsMidi, ThePedalHoldsNotesAndMappedControllersBecomeParameterChanges) {
  // Pedal down at 0, key 60 up at tick 2 (pulse 48), pedal up at tick 8: released there. The
  // mod wheel (controller 1) mapped onto Filter1Cut (0..32767) at ticks 1 and 3; pitch bends and
  // program changes are counted, as is controller 7, which is not mapped.
  const int cut = GlobalParameterIndex("Filter1Cut");
  const std::string file = MidiFile(
      0, 96,
      {{test::Controller(0, 64, 127), NoteOn(0, 60), test::Controller(24, 1, 127), NoteOff(48, 60),
        test::Controller(72, 1, 64), test::PitchBend(80, 9000), test::PitchBend(81, 9100),
        test::ProgramChange(82, 4), test::Controller(90, 7, 100), test::Controller(100, 2, 63),
        test::Controller(192, 64, 0)}});
  MidiImportOptions options = Options();
  // Controller 2 onto parameter 0, Osc1Mode (0..128).
  options.controllers = {{1, cut}, {2, 0}};
  MidiImportReport report;
  const Song song = ImportMidi(file, "pedal.mid", options, &report);
  ASSERT_EQ(song.ticks, 9);
  for (int tick = 1; tick < 8; ++tick) EXPECT_EQ(CellsAt(song, tick)[0], Cell{}) << tick;
  EXPECT_EQ(CellsAt(song, 8)[0], Off());
  EXPECT_EQ(ChangesAt(song, 1), (std::vector<Assignment>{{cut, 32767}}));
  EXPECT_EQ(ChangesAt(song, 3),
            (std::vector<Assignment>{{cut, 16513}}));  // 64 * 32767 / 127 = 16512.5, rounded up
  EXPECT_EQ(ChangesAt(song, 4), (std::vector<Assignment>{{0, 63}}));  // 63 * 128 / 127 = 63.496
  EXPECT_EQ(report.mappedValues, 3);
  EXPECT_EQ(report.pitchBends, 2);
  EXPECT_EQ(report.programChanges, 1);
  EXPECT_EQ(report.controllers, 1);
}

// A track of 20 notes, a quarter note each, in running status after the first.
std::string TwentyNotes() {
  std::string body;
  for (int i = 0; i < 20; ++i) {
    body += std::string(i == 0 ? "\x00\x90" : "\x00", i == 0 ? 2 : 1) + static_cast<char>(60 + i) +
            '\x64';
    body += std::string("\x60", 1) + static_cast<char>(60 + i) + '\x00';
  }
  return body + std::string("\x00\xFF\x2F\x00", 4);
}

// Empty text events, each 0x0FFFFFFF pulses after the last: after a first note of 96 pulses, the
// 8th runs past pulse 2^31 - 1.
std::string LongRests(int count) {
  std::string rests;
  for (int i = 0; i < count; ++i) rests += std::string("\xFF\xFF\xFF\x7F\xFF\x01\x00", 7);
  return rests;
}

TEST(ToolsMidi, DamagedTracksAreRefusedOrWithLenientReadUpToTheirDamage) {
  const std::string good = TwentyNotes();
  // The body: the first note-on (4 bytes) and its release (3), then 19 notes of 6 bytes in
  // running status, then the End-of-Track (4): 125 bytes from file offset 22.
  ASSERT_EQ(good.size(), 125u);
  std::string overwritten = good;
  for (size_t i = 40; i < 44; ++i)
    overwritten[i] = '\xFF';  // the 7th release and the 8th note's delta
  std::string loudVelocity = good;
  loudVelocity[21] = '\x9F';  // the 4th note-on's velocity
  struct Case {
    const char* name;
    std::string body;
    std::string what;
    int played;  // with --lenient
  };
  const Case cases[] = {
      {"four bytes of 0xFF over a note run", overwritten,
       "track 1 at byte 62: expected a delta time of at most 4 bytes, found a longer one", 7},
      {"a status byte where a velocity belongs", loudVelocity,
       "track 1 at byte 43: expected a data byte (below 0x80), found 0x9F", 3},
      {"a meta event longer than its chunk",
       good.substr(0, 25) + std::string("\x00\xFF\x01\x7Ftext", 8) + good.substr(25),
       "track 1 at byte 50: a meta event of 127 bytes, but only 104 are left in the chunk", 4},
      {"running status after a meta event",
       good.substr(0, 25) + std::string("\x00\xFF\x01\x01x", 5) + good.substr(25),
       "track 1 at byte 53: expected a status byte, found data byte 0x40", 4},
      {"no End-of-Track", good.substr(0, good.size() - 4),
       "track 1 at byte 143: expected an End-of-Track event, found the chunk's end", 20},
      {"an End-of-Track before the chunk's end",
       good.substr(0, 25) + std::string("\x00\xFF\x2F\x00", 4) + good.substr(25),
       "track 1 at byte 51: expected the chunk to end at its End-of-Track, found 100 more bytes",
       4},
      {"a chunk that ends inside a delta time", good.substr(0, 7) + std::string("\x81", 1),
       "track 1 at byte 29: expected a delta time of at most 4 bytes, found the chunk's end", 1},
      {"a system message inside a track",
       good.substr(0, 7) + std::string("\x00\xF4", 2) + good.substr(7),
       "track 1 at byte 30: expected a channel message, found status 0xF4", 1},
      // A quarter note of 1 microsecond keeps 2^31 pulses within the length limit (22 s).
      {"a track's time beyond what libsmf counts",
       std::string("\x00\xFF\x51\x03\x00\x00\x01", 7) + good.substr(0, 7) + LongRests(8) +
           good.substr(7),
       "track 1 at byte 85: the track's time runs past pulse 2147483647", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = test::Header(0, 96, 1) + test::Chunk(c.body);
    try {
      ImportMidi(file, "bad.mid", Options());
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()),
                "bad.mid: damaged MIDI file: " + c.what + " (--lenient renders what can be read)");
    }
    MidiImportOptions lenient = Options();
    lenient.lenient = true;
    MidiImportReport report;
    ImportMidi(file, "bad.mid", lenient, &report);
    EXPECT_EQ(report.notes.played, c.played);
    ASSERT_EQ(report.damage.size(), 1u);
    EXPECT_EQ(report.damage[0].rfind(c.what.substr(0, c.what.find(':')) + " (", 0), 0u)
        << report.damage[0];
  }
}

}  // namespace
}  // namespace tarsk::tools
