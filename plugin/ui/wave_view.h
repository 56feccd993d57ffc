// SPDX-License-Identifier: GPL-3.0-or-later
// What the live view draws: a wave table set rebuilt in the interface's thread with the
// machine's own builder from the five shape values a voice (or the patch) gives, the waveform
// of one mip level and its first harmonics in dB.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/wave_table_set.h"
#include "wavetable/table_builder.h"

namespace tarsk::plugin::ui {

inline constexpr int kHarmonicsShown = 32;
// 0 dB is a harmonic of this amplitude in sample units: about the fundamental of the ramp the
// builder starts from, whose level has a root-mean-square of 4096.
inline constexpr double kFullScaleHarmonic = 8192.0;
inline constexpr float kFloorDb = -72.0f;

struct ShapeInputs {
  int32_t mode = 0, shape = 0, strength = 0, width = 32767, shift = 0;
  bool operator==(const ShapeInputs&) const = default;
};

struct Trace {
  int level = 0;                                     // the mip level drawn
  std::vector<float> waveform;                       // the level's samples, -1..1 of full scale
  std::array<float, kHarmonicsShown> harmonicsDb{};  // harmonics 1..32, floored at kFloorDb
};

// Builds sets one after another with one builder; keeps the last few so that an unchanged voice
// costs no build.
class TableCache {
public:
  TableCache();
  TableCache(const TableCache&) = delete;
  TableCache& operator=(const TableCache&) = delete;

  const WaveTableSet& Set(const ShapeInputs& inputs);
  Trace TraceOf(const ShapeInputs& inputs, int level);

private:
  struct Entry {
    ShapeInputs inputs;
    std::unique_ptr<WaveTableSet> set;
    uint64_t used = 0;
  };
  std::vector<WaveTableSet*> registry_;  // the builder's list of live sets; a build does not use it
  std::unique_ptr<TableBuilder> builder_;
  std::vector<Entry> entries_;
  uint64_t clock_ = 0;
};

// Harmonic amplitudes 1..count of one cycle of n samples, in sample units (a cosine of
// amplitude A at harmonic k gives A); harmonics at or above n / 2 are 0.
std::array<double, kHarmonicsShown> HarmonicAmplitudes(const int16_t* samples, int n);

}  // namespace tarsk::plugin::ui
