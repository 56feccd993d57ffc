// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted performance every plug-in host test plays: a patch of non-default values whose
// shapes drift, and MIDI notes with chords, one-sample offsets, the sustain pedal and an
// all-notes-off, at 48000 Hz.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/tuning_messages.h"

namespace tarsk::plugin::test {

inline constexpr int kSampleRate = 48000;
inline constexpr int kFrames = 96000;

struct Event {
  uint32_t frame;
  uint8_t bytes[3];
  std::vector<uint8_t> sysex = {};  // a system-exclusive message, F0 to F7, in place of bytes
};

// Raw values by the machine's parameter names.
inline const std::vector<std::pair<std::string, int>>& Patch() {
  static const std::vector<std::pair<std::string, int>> patch = {
      {"Osc1Mode", 40},
      {"Osc1Shape", 4000},
      {"Osc1ShapeSlow", 24000},
      {"Osc1Strength", 9000},
      {"Osc1StrengthFast", 6000},
      {"Osc2Pitch", 25448},
      {"Osc2Mix", 10000},
      {"Osc2Double", 8000},
      {"Filter1Cut", 20000},
      {"Filter1Emph", 12000},
      {"Attack", 20},
      {"Decay", 60},
      {"Sustain", 90},
      {"Release", 40},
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

// The player's expression over the same patch: pitch bend and its sweeps at ranges of the
// parameters (Bend up 12, Bend down 7) and of RPN 0, the wheel, channel and key pressure, Reset
// All Controllers, then an MPE zone from its Configuration Message with per-note bends, timbre
// and pressure, a master bend, a released note whose channel moves on, and the zone's end.
// Tuning messages among them: a single-note change of the sounding key 60 (and of key 64
// before it sounds), a bulk dump before the MPE notes, one with a wrong checksum, and a
// single-note change of a released MPE note's key.
inline const std::vector<std::pair<std::string, float>>& ExpressionControls() {
  static const std::vector<std::pair<std::string, float>> controls = {{"BendUp", 12.0f},
                                                                      {"BendDown", 7.0f},
                                                                      {"WheelVibratoDepth", 1.0f},
                                                                      {"PressureToLevel", -3.0f}};
  return controls;
}

inline const std::vector<Event>& ExpressionEvents() {
  static const std::vector<Event> events = [] {
    std::vector<Event> e = {
        {1000, {0x90, 60, 100}},     {1500, {0xE0, 0x10, 0x5D}},  {8000, {0xB0, 1, 64}},
        {8001, {0xB0, 33, 10}},      {12000, {0xD0, 90, 0}},      {14000, {0xA0, 60, 120}},
        {20000, {0xB0, 101, 0}},     {20001, {0xB0, 100, 0}},     {20002, {0xB0, 6, 5}},
        {20003, {0xB0, 38, 0}},      {20004, {0xB0, 101, 127}},   {20005, {0xB0, 100, 127}},
        {22000, {0x90, 64, 90}},     {30000, {0xB0, 121, 0}},     {32000, {0x80, 60, 0}},
        {32001, {0x80, 64, 0}},      {36000, {0xB0, 101, 0}},     {36001, {0xB0, 100, 6}},
        {36002, {0xB0, 6, 15}},      {37000, {0xE1, 0x28, 0x46}}, {37001, {0xB1, 74, 100}},
        {37002, {0xD1, 70, 0}},      {37003, {0x91, 67, 110}},    {38000, {0xE2, 0x70, 0x2E}},
        {38003, {0x92, 55, 100}},    {45000, {0xE0, 0x60, 0x5D}}, {60000, {0x81, 67, 0}},
        {60500, {0xE1, 0x00, 0x40}}, {70000, {0x82, 55, 0}},      {75000, {0xB0, 6, 0}},
        {76000, {0x93, 72, 100}},    {77000, {0xE3, 0x38, 0x17}}, {90000, {0x83, 72, 0}},
    };
    std::array<double, 128> dump{};
    for (int k = 0; k < 128; ++k) dump[static_cast<size_t>(k)] = k + ((k * 37) % 100 - 50) / 120.0;
    dump[55] = -1.0;  // left as it is
    e.push_back({16000, {}, tarsk::test::SingleNoteChange({{60, 60.37}, {64, 63.81}})});
    e.push_back({34000, {}, tarsk::test::BulkTuningDump(dump, 0x7F)});
    e.push_back({35000, {}, tarsk::test::BulkTuningDump({}, 0x7F, 3)});
    e.push_back({62000, {}, tarsk::test::SingleNoteChange({{67, 67.6}}, 0x00, 5)});
    // Two sweeps: channel 1 from 3000 to 19000 frames, and a member (channel 2) from 50000 on.
    for (uint32_t f = 3000; f < 19000; f += 700) {
      const uint32_t v = 8192 + (f - 3000) / 4;
      e.push_back({f + 7, {0xE0, static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7)}});
    }
    for (uint32_t f = 50000; f < 59000; f += 333) {
      const uint32_t v = 9000 - (f - 50000) / 3;
      e.push_back({f + 11, {0xE1, static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7)}});
    }
    std::stable_sort(e.begin(), e.end(),
                     [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return e;
  }();
  return events;
}

// The bytes a message has: two for program change and channel pressure, a system-exclusive
// message its own, three otherwise.
inline uint32_t MessageSize(const Event& e) {
  if (!e.sysex.empty()) return static_cast<uint32_t>(e.sysex.size());
  const int kind = e.bytes[0] & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 2u : 3u;
}
inline const uint8_t* MessageBytes(const Event& e) {
  return e.sysex.empty() ? e.bytes : e.sysex.data();
}

}  // namespace tarsk::plugin::test
