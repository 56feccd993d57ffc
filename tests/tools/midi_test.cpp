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

Cell On(int semitone, int velocity, int delay) { return {NoteByteOfSemitone(semitone), velocity, delay}; }
Cell Off(int delay = 0) { return {kNoteOff, kNoVelocity, delay}; }

TEST(ToolsMidi, EventsLandOnTheirTickWithTheirPlaceInsideItAsDelay) {
  // 120 BPM: 5512 samples per tick. Key 60 at pulse 100 is at 100/96 * 0.5 s = 22968.75
  // samples, rounded 22969: tick 4 (from 22048), 921 samples in, 921 * 128 / 5512 = 21.39,
  // delay 21. Its release at pulse 192 is at 1.0 s = 44100: tick 8 (44096), 4 samples in,
  // delay 0. Velocity 127 is the machine's 128, 100 is 101.
  const std::string file = MidiFile(0, 96, {{Tempo(0, 500000), NoteOn(100, 60, 127), NoteOn(100, 64, 100),
                                              NoteOff(192, 60), NoteOff(192, 64)}});
  MidiImportReport report;
  const Song song = ImportMidi(file, "a.mid", Options(), &report);
  EXPECT_EQ(song.tempo, 120);
  EXPECT_EQ(song.ticksPerBeat, 4);
  EXPECT_EQ(song.trackCount, 8);
  ASSERT_EQ(song.rows.size(), 9u);
  EXPECT_EQ(song.rows[4].cells[0], On(60, 128, 21));
  EXPECT_EQ(song.rows[4].cells[1], On(64, 101, 21));
  EXPECT_EQ(song.rows[8].cells[0], Off());
  EXPECT_EQ(song.rows[8].cells[1], Off());
  for (int tick : {0, 1, 2, 3, 5, 6, 7}) EXPECT_EQ(song.rows[tick].cells, std::vector<Cell>(8)) << tick;
  EXPECT_EQ(report.notes, 2);
  EXPECT_EQ(report.stolen + report.dropped + report.outOfRange, 0);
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
  EXPECT_EQ(atFileTempo.rows.at(6).cells[0], On(69, 101, 0));
  MidiImportOptions faster = Options();
  faster.tempo = 150;
  const Song atHostTempo = ImportMidi(file, "b.mid", faster);
  EXPECT_EQ(atHostTempo.tempo, 150);
  EXPECT_EQ(atHostTempo.rows.at(7).cells[0], On(69, 101, 64));
  // No tempo event: 120 BPM, the files' default.
  EXPECT_EQ(ImportMidi(MidiFile(0, 96, {{NoteOn(0, 60)}}), "c.mid", Options()).tempo, 120);
}

TEST(ToolsMidi, TracksAreSharedOutAndStolenOldestFirst) {
  // Two tracks. At 120 BPM pulse 96 is tick 4, 144 tick 6, 192 tick 8, 288 tick 12, 384 tick 16.
  const std::string file = MidiFile(0, 96, {{
                                               NoteOn(0, 60), NoteOn(0, 64),
                                               NoteOn(96, 67),   // no free track: steals 60's
                                               NoteOff(144, 60), // already stolen: nothing
                                               NoteOff(144, 64), // frees track 2
                                               NoteOff(192, 67), // frees track 1
                                               NoteOn(288, 72),  // track 2 has been free longer
                                               NoteOn(384, 74),  // track 1
                                               NoteOn(384, 76),  // steals 72 on track 2
                                               NoteOn(384, 77),  // both tracks busy in this tick
                                           }});
  MidiImportReport report;
  const Song song = ImportMidi(file, "d.mid", Options(2), &report);
  ASSERT_EQ(song.rows.size(), 17u);
  EXPECT_EQ(song.rows[0].cells, (std::vector<Cell>{On(60, 101, 0), On(64, 101, 0)}));
  EXPECT_EQ(song.rows[4].cells, (std::vector<Cell>{On(67, 101, 0), Cell{}}));
  EXPECT_EQ(song.rows[6].cells, (std::vector<Cell>{Cell{}, Off()}));
  EXPECT_EQ(song.rows[8].cells, (std::vector<Cell>{Off(), Cell{}}));
  EXPECT_EQ(song.rows[12].cells, (std::vector<Cell>{Cell{}, On(72, 101, 0)}));
  EXPECT_EQ(song.rows[16].cells, (std::vector<Cell>{On(74, 101, 0), On(76, 101, 0)}));
  EXPECT_EQ(report.notes, 6);
  EXPECT_EQ(report.stolen, 2);
  EXPECT_EQ(report.dropped, 1);
}

TEST(ToolsMidi, ANoteShorterThanItsTickIsReleasedAtTheNextTick) {
  // Pulse 10 is 2297 samples in, still tick 0; velocity 0 is a release, as is 0x80.
  const std::string file = MidiFile(0, 96, {{NoteOn(0, 72), NoteOn(10, 72, 0), NoteOn(96, 74), NoteOff(97, 74)}});
  const Song song = ImportMidi(file, "e.mid", Options(1));
  ASSERT_EQ(song.rows.size(), 6u);
  EXPECT_EQ(song.rows[0].cells[0], On(72, 101, 0));
  EXPECT_EQ(song.rows[1].cells[0], Off(0));
  EXPECT_EQ(song.rows[4].cells[0], On(74, 101, 0));
  EXPECT_EQ(song.rows[5].cells[0], Off(0));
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
  EXPECT_EQ(message("tempo = 120\nC-4\n"), "x.mid: not a Standard MIDI File (it does not begin with \"MThd\")");
  // Truncated files: 14 bytes of header chunk, then the track chunk's header (8) and body (12).
  const std::string good = MidiFile(0, 96, {{NoteOn(0, 60), NoteOff(96, 60)}});
  ASSERT_EQ(good.size(), 34u);
  EXPECT_EQ(message(good.substr(0, 20)),
            "x.mid: not a readable Standard MIDI File (truncated: the file ends inside the header of chunk 2)");
  EXPECT_EQ(message(good.substr(0, 26)),
            "x.mid: not a readable Standard MIDI File (truncated: chunk 2 (MTrk) declares 12 bytes, 4 follow)");
  EXPECT_EQ(message(good.substr(0, 12)),
            "x.mid: not a readable Standard MIDI File (truncated: chunk 1 (MThd) declares 6 bytes, 4 follow)");
  // A track whose events run past their chunk: libsmf finds it, and the file is refused
  // rather than played in part.
  std::string overrun = good;
  overrun[21] = 5;  // the track chunk now ends in the middle of the first note-on
  overrun.resize(8 + 6 + 8 + 5);
  EXPECT_EQ(message(overrun), "x.mid: not a readable Standard MIDI File (Unable to parse MIDI event; truncating track.)");
  EXPECT_EQ(message(MidiFile(0, 96, {{Tempo(0, 500000), test::ProgramChange(0, 5), NoteOff(10, 60)}})),
            "x.mid: no notes: the MIDI file holds no note-on events");
  EXPECT_EQ(message(MidiFile(0, 96, {{NoteOn(0, 125), NoteOff(10, 125)}})),
            "x.mid: no notes the machine can play (every key is above 119)");
  EXPECT_EQ(message(MidiFile(2, 96, {{NoteOn(0, 60)}, {NoteOn(0, 62)}})),
            "x.mid: not a readable Standard MIDI File (SMF file uses format #2, no support for that yet.)");
}

}  // namespace
}  // namespace tarsk::tools
