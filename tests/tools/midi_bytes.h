// SPDX-License-Identifier: GPL-3.0-or-later
// Standard MIDI Files written byte by byte, so that tests know exactly what the file says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarsk::tools::test {

struct MidiEvent {
  int pulse;                   // absolute time in pulses (ticks of the file's division)
  std::vector<uint8_t> bytes;  // the event without its delta time
};

inline MidiEvent NoteOn(int pulse, int key, int velocity = 100, int channel = 0) {
  return {pulse,
          {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key),
           static_cast<uint8_t>(velocity)}};
}
inline MidiEvent NoteOff(int pulse, int key, int channel = 0) {
  return {pulse, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 64}};
}
// Microseconds per quarter note.
inline MidiEvent Tempo(int pulse, int microseconds) {
  return {pulse,
          {0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16),
           static_cast<uint8_t>(microseconds >> 8), static_cast<uint8_t>(microseconds)}};
}
inline MidiEvent ProgramChange(int pulse, int program) {
  return {pulse, {0xC0, static_cast<uint8_t>(program)}};
}
inline MidiEvent Controller(int pulse, int controller, int value, int channel = 0) {
  return {pulse,
          {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller),
           static_cast<uint8_t>(value)}};
}
inline MidiEvent PitchBend(int pulse, int value14, int channel = 0) {
  return {pulse,
          {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value14 & 127),
           static_cast<uint8_t>(value14 >> 7)}};
}
// A system-exclusive message from its F0 to its F7, as a file holds it: F0, a length, the rest.
inline MidiEvent SysEx(int pulse, const std::vector<uint8_t>& message) {
  MidiEvent e{pulse, {0xF0}};
  uint32_t length = static_cast<uint32_t>(message.size() - 1);
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = length & 0x7F;
    length >>= 7;
  } while (length != 0);
  while (n-- > 0) e.bytes.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
  e.bytes.insert(e.bytes.end(), message.begin() + 1, message.end());
  return e;
}
// The track's own end, when it lies after its last event.
inline MidiEvent EndOfTrack(int pulse) { return {pulse, {0xFF, 0x2F, 0x00}}; }

inline void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
inline void PutVariable(std::string& out, uint32_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = v & 0x7F;
    v >>= 7;
  } while (v != 0);
  while (n-- > 0) out += static_cast<char>(groups[n] | (n > 0 ? 0x80 : 0));
}

// One MTrk chunk around a body of events.
inline std::string Chunk(const std::string& body) {
  std::string chunk = "MTrk";
  Put32(chunk, static_cast<uint32_t>(body.size()));
  return chunk + body;
}

// One MTrk chunk; events must be in time order. End of track follows the last event unless the
// last event is an EndOfTrack.
inline std::string Track(const std::vector<MidiEvent>& events) {
  std::string body;
  int time = 0;
  for (const MidiEvent& e : events) {
    PutVariable(body, static_cast<uint32_t>(e.pulse - time));
    body.append(e.bytes.begin(), e.bytes.end());
    time = e.pulse;
  }
  if (events.empty() || events.back().bytes != std::vector<uint8_t>{0xFF, 0x2F, 0x00}) {
    body += std::string("\x00\xFF\x2F\x00", 4);
  }
  return Chunk(body);
}

// The header chunk of a file of `tracks` track chunks.
inline std::string Header(int format, int division, int tracks) {
  std::string file = "MThd";
  Put32(file, 6);
  file += static_cast<char>(0);
  file += static_cast<char>(format);
  file += static_cast<char>(0);
  file += static_cast<char>(tracks);
  file += static_cast<char>(division >> 8);
  file += static_cast<char>(division & 0xFF);
  return file;
}

inline std::string MidiFile(int format, int division,
                            const std::vector<std::vector<MidiEvent>>& tracks) {
  std::string file = Header(format, division, static_cast<int>(tracks.size()));
  for (const auto& track : tracks) file += Track(track);
  return file;
}

}  // namespace tarsk::tools::test
