// SPDX-License-Identifier: GPL-3.0-or-later
// Standard MIDI Files (type 0 and 1) as songs. Each track's bytes are checked first by a walk of
// its own (libsmf loads what it can of a damaged track without saying so); libsmf then gives
// the tempo map and every event's time. The note allocator shared with the plug-ins turns the
// notes, the sustain pedal and the all-notes-off controllers into track writes; each event's
// position inside its host tick becomes the delay byte, so a note starts within 1/128 of a tick
// of its time in the file. The song lasts until the file's own end (its last End-of-Track).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notes/expression.h"
#include "notes/note_allocator.h"
#include "notes/tuning.h"
#include "tools/render/song.h"

namespace tarsk::tools {

// MIDI channel 10 (index 9), where General MIDI files keep their drums.
inline constexpr int kDrumChannel = 9;
inline constexpr uint16_t kAllChannels = 0xFFFF;
inline constexpr uint16_t kChannelsButDrums = kAllChannels & ~(1u << kDrumChannel);

// A controller whose 0..127 is spread over a global parameter's range.
struct ControllerMap {
  int controller = 0;  // 0..127, not 64, 120, 121 or 123 (the note logic's own)
  int parameter = 0;   // index of a global parameter
};

struct MidiImportOptions {
  int sampleRate = 44100;
  int tempo = 0;  // host tempo in beats per minute; 0 takes the file's first tempo
  int ticksPerBeat = 4;
  int trackCount = NoteAllocator::kMaxTracks;  // tracks the notes are spread over, 1..20
  uint16_t channels = kChannelsButDrums;       // bit c: MIDI channel c + 1 is played
  std::vector<ControllerMap> controllers;
  bool lenient = false;            // a damaged track is read up to its damage instead of refused
  ExpressionSettings expression;   // bend ranges, the wheel's vibrato, pressure, timbre, MPE
  const Tuning* tuning = nullptr;  // a Scala scale and mapping, or none: equal temperament
};

struct MidiImportReport {
  int64_t notesInFile = 0;   // note-ons of every channel
  int64_t skippedNotes = 0;  // of those, on channels left out
  uint16_t channelsWithNotes = 0;
  NoteCounters notes;                           // what the allocator did with the rest
  int64_t programChanges = 0, controllers = 0;  // ignored
  int64_t pitchBends = 0, aftertouch = 0;       // played
  int64_t mappedValues = 0;                     // controller values written as parameter changes
  int64_t droppedAtOnce = 0;    // of the dropped notes, those struck at one instant together with
                                // more notes than there are tracks (a finer grid cannot help them)
  int mostAtOnce = 0;           // the most note-ons struck at one instant
  double firstDropSeconds = 0;  // where the first dropped note was struck
  double endSeconds = 0;        // the file's end: its last End-of-Track
  std::vector<std::string> damage;    // with lenient: one line per damaged track, what was lost
  int64_t tuningMessages = 0;         // MIDI Tuning Standard messages played
  std::vector<std::string> warnings;  // tuning messages ignored, one line each
};

// True when the bytes start like a Standard MIDI File.
bool LooksLikeMidi(std::string_view bytes) noexcept;

// Reads the file's bytes into a song with the given timing. Throws InputError naming fileName
// for anything that is not a type 0 or type 1 Standard MIDI File, for a damaged track (unless
// lenient) and for a file with no notes on the chosen channels.
Song ImportMidi(std::string_view bytes, const std::string& fileName,
                const MidiImportOptions& options, MidiImportReport* report = nullptr);

// Channels as the user counts them, 1..16: "1,3-5,10"; "none" for an empty set.
std::string ChannelList(uint16_t channels);
// The inverse: a list of channels and ranges, or "all". Throws LineError.
uint16_t ParseChannelList(std::string_view text);

}  // namespace tarsk::tools
