// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI Tuning Standard messages built byte by byte for tests: a key's frequency as a semitone
// (69 = 440 Hz) and its 14-bit fraction.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tarsk::test {

inline std::array<uint8_t, 3> TuningFrequency(double pitch) {
  int semitone = static_cast<int>(std::floor(pitch));
  long fraction = std::lround((pitch - semitone) * 16384.0);
  if (fraction == 16384) {
    ++semitone;
    fraction = 0;
  }
  return {static_cast<uint8_t>(semitone), static_cast<uint8_t>(fraction >> 7),
          static_cast<uint8_t>(fraction & 0x7F)};
}

// Real-time single-note tuning change: each (key, pitch) pair, F0 to F7.
inline std::vector<uint8_t> SingleNoteChange(const std::vector<std::pair<int, double>>& keys,
                                             uint8_t device = 0x7F, uint8_t program = 0) {
  std::vector<uint8_t> m = {
      0xF0, 0x7F, device, 0x08, 0x02, program, static_cast<uint8_t>(keys.size())};
  for (const auto& [key, pitch] : keys) {
    m.push_back(static_cast<uint8_t>(key));
    for (uint8_t b : TuningFrequency(pitch)) m.push_back(b);
  }
  m.push_back(0xF7);
  return m;
}

// Bulk tuning dump of all 128 keys (a negative pitch leaves its key unchanged: 7F 7F 7F), its
// checksum off by `checksumError` when that is not 0.
inline std::vector<uint8_t> BulkTuningDump(const std::array<double, 128>& pitches,
                                           uint8_t device = 0x7F, int checksumError = 0) {
  std::vector<uint8_t> m = {0xF0, 0x7E, device, 0x08, 0x01, 0x00};
  for (char c : std::string_view("test tuning     ")) m.push_back(static_cast<uint8_t>(c));
  for (double pitch : pitches) {
    const std::array<uint8_t, 3> f =
        pitch < 0 ? std::array<uint8_t, 3>{0x7F, 0x7F, 0x7F} : TuningFrequency(pitch);
    m.insert(m.end(), f.begin(), f.end());
  }
  uint8_t sum = 0;
  for (size_t i = 1; i < m.size(); ++i) sum ^= m[i];
  m.push_back(static_cast<uint8_t>((sum ^ checksumError) & 0x7F));
  m.push_back(0xF7);
  return m;
}

}  // namespace tarsk::test
