// The scripted performance every plug-in host test plays: a patch of non-default values whose
// shapes drift, and MIDI notes with chords, one-sample offsets, the sustain pedal and an
// all-notes-off, at 48000 Hz.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarsk::plugin::test {

inline constexpr int kSampleRate = 48000;
inline constexpr int kFrames = 96000;

struct Event {
  uint32_t frame;
  uint8_t bytes[3];
};

// Raw values by the machine's parameter names.
inline const std::vector<std::pair<std::string, int>>& Patch() {
  static const std::vector<std::pair<std::string, int>> patch = {
      {"Osc1Mode", 40},       {"Osc1Shape", 4000},   {"Osc1ShapeSlow", 24000}, {"Osc1Strength", 9000},
      {"Osc1StrengthFast", 6000}, {"Osc2Pitch", 25448}, {"Osc2Mix", 10000},   {"Osc2Double", 8000},
      {"Filter1Cut", 20000},  {"Filter1Emph", 12000}, {"Attack", 20},          {"Decay", 60},
      {"Sustain", 90},        {"Release", 40},
  };
  return patch;
}

inline const std::vector<Event>& Events() {
  static const std::vector<Event> events = {
      {1000, {0x90, 60, 100}},  {1003, {0x90, 64, 90}},   {5000, {0x90, 67, 127}},
      {12345, {0x80, 60, 0}},   {12346, {0x80, 64, 0}},   {20000, {0x90, 72, 64}},
      {20001, {0x90, 67, 0}},   {25000, {0xB0, 64, 127}}, {26000, {0x80, 72, 0}},
      {30000, {0x90, 55, 110}}, {40000, {0xB0, 64, 0}},   {45000, {0x80, 55, 0}},
      {50000, {0x90, 48, 100}}, {50127, {0x90, 79, 100}}, {50128, {0x90, 84, 100}},
      {55000, {0xB0, 123, 0}},  {60000, {0x90, 69, 120}}, {70000, {0x80, 69, 0}},
  };
  return events;
}

}  // namespace tarsk::plugin::test
