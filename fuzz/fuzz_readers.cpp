// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer harness over the renderer's readers: the song and preset parsers and the MIDI import.
// The first byte chooses the import's options (ticks per beat, track count, lenient or strict, a
// mapped controller); the rest is the file. Every input goes through all three readers, since a
// file that looks like one kind is still handed to the others by a user's mistake.
//
// A reader may refuse its input only with InputError; anything else thrown, an abort (libsmf's
// assertions among them), a sanitizer's report or a leak is a finding. What a reader returns
// must hold the Song's promises: rows in tick order within the song's length, one cell per
// track, values within their parameters' ranges, and a MIDI song no longer than the renderer's
// limit (plus the tick it is rounded up to).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/render/midi_import.h"
#include "tools/render/song.h"

namespace {

using namespace tarsk::tools;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tarsk_fuzz_readers: %s\n", what);
  std::abort();
}

void CheckAssignments(const std::vector<Assignment>& assignments) {
  for (const Assignment& a : assignments) {
    const ParameterRange range = RangeOf(a.index);
    if (a.value < range.min || a.value > range.max) Fail("a value outside its parameter's range");
  }
}

void CheckSong(const Song& song) {
  if (song.trackCount < 1 || song.trackCount > 20) Fail("track count outside 1..20");
  CheckAssignments(song.patch);
  int64_t last = -1;
  for (const Row& row : song.rows) {
    if (row.tick <= last || row.tick >= song.ticks)
      Fail("rows out of order or past the song's end");
    last = row.tick;
    if (row.cells.size() != static_cast<size_t>(song.trackCount))
      Fail("a row without one cell per track");
    for (const Cell& cell : row.cells) {
      if (cell.velocity != kNoVelocity && (cell.velocity < 0 || cell.velocity > kMaxVelocity))
        Fail("velocity");
      if (cell.delay < 0 || cell.delay > kMaxDelay) Fail("delay outside 0..127");
    }
    CheckAssignments(row.changes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);

  try {
    CheckSong(ParseSong(file, "f.song"));
  } catch (const InputError&) {
  }
  try {
    CheckAssignments(ParsePreset(file, "f.preset"));
  } catch (const InputError&) {
  }

  MidiImportOptions options;
  options.ticksPerBeat = 1 + (choice & 0x3F);  // 1..64
  options.trackCount = 1 + (choice >> 6) * 6;  // 1, 7, 13, 19
  options.lenient = (choice & 0x40) != 0;
  options.tempo = (choice & 0x80) != 0 ? 16 : 0;  // the slowest host tempo, or the file's
  if ((choice & 0x01) != 0) options.controllers = {{1, GlobalParameterIndex("Filter1Cut")}};
  for (const bool lenient : {options.lenient, !options.lenient}) {
    options.lenient = lenient;
    try {
      MidiImportReport report;
      const Song song = ImportMidi(file, "f.mid", options, &report);
      CheckSong(song);
      const int samplesPerTick = SamplesPerTick(options.sampleRate, song.tempo, song.ticksPerBeat);
      const double seconds =
          static_cast<double>(song.ticks - 1) * samplesPerTick / options.sampleRate;
      if (seconds > kMaxSongSeconds) Fail("a MIDI song longer than the renderer's limit");
    } catch (const InputError&) {
    }
  }
  return 0;
}
