// SPDX-License-Identifier: GPL-3.0-or-later
// tarsk-render against files made to hurt it: songs far longer than anyone means, and damaged
// MIDI files, each refused or read in part with a clear word, never a crash.
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "midi_bytes.h"
#include "tool_run.h"

namespace tarsk::tools {
namespace {

using test::ScratchDirectory;

constexpr const char* kRender = TARSK_RENDER;

struct Measured {
  int status = -1;  // exit status, -1 when killed
  long maxRssKb = 0;
  std::string err;
};

// Runs the renderer in `dir` and measures its peak resident memory, which a per-tick allocation
// drives into gigabytes within a second. A limit on address space (ulimit -v) would stop the
// sanitizers' builds before main, since their shadow memory reserves terabytes; the peak
// resident set counts only what is touched, in every build. The child is killed after `deadline`.
Measured RunMeasured(const ScratchDirectory& dir, const std::vector<std::string>& arguments,
                     std::chrono::seconds deadline) {
  const std::string err = dir / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(99);
    if (freopen("/dev/null", "w", stdout) == nullptr ||
        freopen(err.c_str(), "w", stderr) == nullptr)
      _exit(99);
    std::vector<char*> argv{const_cast<char*>(kRender)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kRender, argv.data());
    _exit(98);
  }
  Measured m;
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m.maxRssKb = usage.ru_maxrss;
  m.err = dir.Read(".stderr");
  std::filesystem::remove(err);
  return m;
}

TEST(ToolsLimits, ASongLongerThanADayIsRefusedBeforeItsRowsAreBuilt) {
  // One note, then an End-of-Track 0x0FFFFFFF pulses later at the slowest tempo (16.8 s a
  // quarter note): 13,031 hours.
  std::string slowest =
      test::Header(0, 96, 1) + test::Chunk(std::string("\x00\xFF\x51\x03\xFF\xFF\xFF"
                                                       "\x00\x90\x3C\x64"
                                                       "\x60\x80\x3C\x40"
                                                       "\xFF\xFF\xFF\x7F\xFF\x2F\x00",
                                                       22));
  // At the default 120 beats per minute, a note and an End-of-Track a day and a second later
  // (86401 s = 16588992 pulses of 1/96 of a quarter note), the release in running status.
  std::string day = test::Header(0, 96, 1) + test::Chunk(std::string("\x00\x90\x3C\x64"
                                                                     "\x60\x3C\x00"
                                                                     "\x87\xF4\xC1\x40\xFF\x2F\x00",
                                                                     14));
  ASSERT_EQ(slowest.size(), 44u);
  ASSERT_EQ(day.size(), 36u);
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"slowest.mid",
       slowest,
       {},
       "the MIDI file lasts 13031:15:09 (h:mm:ss), longer than the renderer's limit of 24 hours"},
      {"day.mid",
       day,
       {"--lenient"},
       "the MIDI file lasts 24:00:01 (h:mm:ss), longer than the renderer's limit of 24 hours"},
      // A song file's rests are ticks, not rows: 1,000,000 ticks of 3.75 s.
      {"long.song",
       "tempo = 16\nticks-per-beat = 1\nC-4\nrest 1000000\n",
       {},
       "the song lasts 1041:40:03 (h:mm:ss), longer than the renderer's limit of 24 hours"},
      // Tempo from the command line makes a day of song file too long, too.
      {"day.song",
       "tempo = 120\nticks-per-beat = 1\nC-4\nrest 172799\n",
       {"--tempo", "119"},
       "the song lasts 24:12:04 (h:mm:ss), longer than the renderer's limit of 24 hours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.Write(c.name, c.file);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {c.name, "-o", "out.wav"});
    const Measured m = RunMeasured(dir, arguments, std::chrono::seconds(20));
    EXPECT_EQ(m.status, 2) << m.err;
    EXPECT_EQ(m.err, "tarsk-render: " + std::string(c.name) + ": " + c.message + "\n");
    EXPECT_LT(m.maxRssKb, 200 * 1024) << "peak resident memory in KiB";
    EXPECT_EQ(dir.Names(), std::set<std::string>{c.name});
  }
  // The limit itself plays: a song file and a MIDI file of exactly a day start rendering (and
  // are stopped after two seconds).
  std::string midiDay = day;
  midiDay[31] = '\xBF';  // the End-of-Track 16588704 pulses after the release: 86400 s
  midiDay[32] = '\x20';
  ScratchDirectory dir;
  dir.Write("day.song", "tempo = 120\nticks-per-beat = 1\nC-4\nrest 172799\n");
  dir.Write("day.mid", midiDay);
  for (const char* name : {"day.song", "day.mid"}) {
    const Measured m = RunMeasured(dir, {name, "-q", "-o", "out.wav"}, std::chrono::seconds(2));
    EXPECT_EQ(m.status, -1) << name << ": " << m.err;
  }
}

// Expression fills a row in every tick: a bend at the start of a file of 4000 s, at the finest
// tick the options allow (41 samples), would be more than four million rows. It is refused with
// a clear word before they are built; at the default tick the same file plays.
TEST(ToolsLimits, ExpressionAtAFineTickIsRefusedBeforeItsRowsAreBuilt) {
  // A bend and a note at 0, the End-of-Track 768000 pulses (4000 s at 120 beats per minute) on.
  const std::string file =
      test::Header(0, 96, 1) + test::Chunk(std::string("\x00\xE0\x00\x50"
                                                       "\x00\x90\x3C\x64"
                                                       "\xAE\xF0\x00\xFF\x2F\x00",
                                                       14));
  ScratchDirectory dir;
  dir.Write("bend.mid", file);
  const Measured m =
      RunMeasured(dir, {"--tempo", "999", "--ticks-per-beat", "64", "bend.mid", "-o", "out.wav"},
                  std::chrono::seconds(20));
  EXPECT_EQ(m.status, 2) << m.err;
  EXPECT_EQ(m.err,
            "tarsk-render: bend.mid: the MIDI file's expression needs a row in each of its ticks, "
            "and at this tick (--tempo, --ticks-per-beat) on 20 tracks it has more than 838860 "
            "of them\n");
  EXPECT_LT(m.maxRssKb, 200 * 1024) << "peak resident memory in KiB";
  const Measured plays =
      RunMeasured(dir, {"bend.mid", "-q", "-o", "out.wav"}, std::chrono::seconds(2));
  EXPECT_EQ(plays.status, -1) << plays.err;
}

// A track of `notes` quarter notes on key 60 and up.
std::vector<test::MidiEvent> Notes(int notes) {
  std::vector<test::MidiEvent> events;
  for (int i = 0; i < notes; ++i) {
    events.push_back(test::NoteOn(i * 96, 60 + i));
    events.push_back(test::NoteOff(i * 96 + 48, 60 + i));
  }
  return events;
}

TEST(ToolsLimits, DamagedFilesAreRefusedOrReadInPartButNeverStopTheRenderer) {
  // A system-exclusive message in its 0xF7 form between the first two notes: libsmf stops on an
  // assertion when it reads one.
  std::string escaped = test::Header(0, 96, 1);
  {
    std::string track = test::Track(Notes(6));
    track.insert(
        8 + 8, std::string("\x00\xF7\x03\x43\x12\x00", 6));  // after the first note-on and note-off
    track[7] = static_cast<char>(track.size() - 8);
    escaped += track;
  }
  // The same, and then a status byte where the fourth note-on's velocity belongs.
  std::string escapedAndDamaged = escaped;
  escapedAndDamaged[14 + 8 + 8 + 6 + 8 + 8 + 3] = '\x9F';
  // A track chunk that declares more bytes than the file holds, cut inside its fifth note.
  std::string cut = test::MidiFile(0, 96, {Notes(8)});
  cut.resize(14 + 8 + 4 * 8 + 2);
  // Three bytes after the last chunk, too few for a chunk's header.
  const std::string trailing = test::MidiFile(0, 96, {Notes(2)}) + "MTr";
  struct Case {
    const char* name;
    std::string file;
    const char* options;
    int status;
    std::string err;     // the whole of stderr
    std::string played;  // in the summary, when it renders
  };
  const Case cases[] = {
      {"escape", escaped, "", 0, "", "notes: 6 in the file, 6 played"},
      {"escape", escaped, "--lenient", 0, "", "notes: 6 in the file, 6 played"},
      {"escape and damage", escapedAndDamaged, "", 2,
       "tarsk-render: f.mid: damaged MIDI file: track 1 at byte 55: expected a data byte (below "
       "0x80), found 0x9F "
       "(--lenient renders what can be read)\n",
       ""},
      {"escape and damage", escapedAndDamaged, "--lenient", 0,
       "tarsk-render: warning: f.mid: damaged, rendered what could be read: track 1 at byte 55 "
       "(expected a data byte "
       "(below 0x80), found 0x9F): 28 of its 58 bytes skipped, 3 notes read before them\n",
       "notes: 3 in the file, 3 played"},
      {"cut chunk", cut, "", 2,
       "tarsk-render: f.mid: not a readable Standard MIDI File (truncated: chunk 2 (MTrk) declares "
       "68 bytes, 34 "
       "follow)\n",
       ""},
      {"cut chunk", cut, "--lenient", 0,
       "tarsk-render: warning: f.mid: damaged, rendered what could be read: track 1 at byte 56 "
       "(chunk 2 (MTrk) "
       "declares 68 bytes, 34 follow): 4 notes read before the file's end\n",
       "notes: 4 in the file, 4 played"},
      {"trailing bytes", trailing, "", 2,
       "tarsk-render: f.mid: not a readable Standard MIDI File (truncated: the file ends inside "
       "the header of chunk "
       "3)\n",
       ""},
      {"trailing bytes", trailing, "--lenient", 0,
       "tarsk-render: warning: f.mid: damaged, rendered what could be read: the file ends inside "
       "the header of chunk "
       "3: its 3 bytes skipped\n",
       "notes: 2 in the file, 2 played"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.options);
    ScratchDirectory dir;
    dir.Write("f.mid", c.file);
    const test::ToolResult r =
        dir.Run(kRender, std::string("f.mid --tail 0 -o f.wav ") + c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.played), std::string::npos) << r.out;
      EXPECT_GT(test::ReadWav(dir / "f.wav").size(), 0u);
    }
  }
}

}  // namespace
}  // namespace tarsk::tools
