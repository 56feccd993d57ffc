// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's one spectral builder: turns an oscillator's five shape values into a
// WaveTableSet of eight band-limited mip levels and delivers it on the requester's reply queue.
//
// A build starts from a rising ramp (a sawtooth), shapes its spectrum with Width and Shape,
// warps the waveform with Strength, then for each level blends out even harmonics by Mode,
// moves the harmonics up by Shift, cuts them at the level's band limit and renders the level
// at 256 points, keeping every 2^L-th sample.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/lock_free_queue.h"
#include "base/wave_table_set.h"
#include "wavetable/real_fft.h"
#include "wavetable/spectral_shaping.h"

namespace tarsk {

// Pseudo-random phases, 23-bit values, from a 47-bit shift register seeded with
// 15651 * 2^32 + 0x813d2381 whose feedback is bit 0 OR bit 5 (an inclusive OR: the register
// fills with ones, so entries from 129 on are all 8388607). Entries 1..127 are used, one per
// harmonic.
constexpr std::array<int32_t, 256> MakePhaseTable() noexcept {
  std::array<int32_t, 256> table{};
  uint64_t r = 15651ull * (1ull << 32) + 0x813d2381ull;
  for (int32_t& entry : table) {
    const uint64_t f = (r & 1) | ((r >> 5) & 1);
    r = (r >> 1) | (f << 46);
    entry = static_cast<int32_t>(r >> 24);
  }
  return table;
}

// The level-0 gain is sqrt(2^23 / E) for the energy E of level 0's harmonics, which gives the
// level a root-mean-square of 4096 around its mean. When Mode's blend removes nearly all that
// the warp left, E approaches 0 and that gain without bound; it is held at this ceiling instead.
// 64 is reached only when the harmonics carry less than 1/400 of the energy of a full-scale
// ramp (E < 2048 against the ramp's 5.6e6, level 0's harmonics below -26 dB of it).
inline constexpr float kGainCeiling = 64.0f;

class TableBuilder {
public:
  explicit TableBuilder(std::vector<WaveTableSet*>& tableSets);
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  // The machine's list of live sets; the service registers each new set through it. Build does
  // not use it.
  std::vector<WaveTableSet*>& tableSets;

  // Inputs, written by the service before every build. mode is 0..128 (not clamped), the
  // others 0..32767.
  int32_t mode, shape, strength, width, shift;
  bool busy = false;  // set by the service, cleared when the set has been delivered

  int32_t phaseTable[256];
  PhaseRotation rotation;  // the phases of the last Shape built, for phaseTable
  float bufferA[256], bufferB[256], bufferC[256];  // work arrays, rewritten by every build
  // The unscaled samples of all eight levels as rendered, level L's 256 >> L of them from
  // LevelSamplesOffset(L) on: the gain is chosen only once the largest of them is known, and
  // the levels are then stored from here. Rewritten by every build.
  float levelSamples[510];
  WaveTableSet* outputSet = nullptr;
  LockFreeQueue* replyQueue = nullptr;  // the requester's; null again after delivery
  RealFft fft;

  // One complete build into outputSet, delivered on replyQueue (a refused enqueue leaves the
  // set undelivered); then replyQueue is null and busy false. Does nothing when busy is false.
  // Allocates nothing and takes no lock.
  void Build() noexcept;

  // Level L's samples follow those of levels 0 .. L - 1: 256 + 128 + ... = 512 - (512 >> L).
  static constexpr int LevelSamplesOffset(int level) noexcept { return 512 - (512 >> level); }

private:
  // Renders all eight levels from the spectrum S in bufferA into levelSamples, bufferB already
  // holding level 0's spectrum; returns the largest magnitude among the samples (NaN not
  // counted).
  float RenderLevels(double shiftAmount, float blend) noexcept;
};

static_assert(TableBuilder::LevelSamplesOffset(WaveTableSet::kLevels) ==
              sizeof(TableBuilder::levelSamples) / sizeof(float));

// Writes the 256 >> level samples of one level: slot i = the low 16 bits of gain * source[i 2^L]
// truncated toward zero (no saturation). Products beyond +-2^62 (and NaN) are first clamped
// into that range so that the conversion is always defined.
void StoreLevel(int16_t* destination, const float* source, int level, float gain) noexcept;

}  // namespace tarsk
