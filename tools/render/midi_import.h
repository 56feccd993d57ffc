// Standard MIDI Files (type 0 and 1) as songs: every note-on goes to a free track, its note-off
// releases that track, and each event's position inside its host tick becomes the track's delay
// byte, so a note starts within 1/128 of a tick of its time in the file.
#pragma once

#include <string>
#include <string_view>

#include "tools/render/song.h"

namespace tarsk::tools {

struct MidiImportOptions {
  int sampleRate = 44100;
  int tempo = 0;         // host tempo in beats per minute; 0 takes the file's first tempo
  int ticksPerBeat = 4;
  int trackCount = 8;    // tracks the notes are spread over, 1..20
};

struct MidiImportReport {
  int notes = 0;       // note-ons placed on a track
  int stolen = 0;      // of those, how many cut off the oldest sounding note
  int dropped = 0;     // note-ons that found no track (every track already has an event in that tick)
  int outOfRange = 0;  // note-ons above key 119, which the machine cannot play
};

// True when the bytes start like a Standard MIDI File.
bool LooksLikeMidi(std::string_view bytes) noexcept;

// Reads the file's bytes into a song with the given timing. Throws InputError naming fileName
// for anything that is not a type 0 or type 1 Standard MIDI File, and for a file with no notes.
Song ImportMidi(std::string_view bytes, const std::string& fileName, const MidiImportOptions& options,
                MidiImportReport* report = nullptr);

}  // namespace tarsk::tools
