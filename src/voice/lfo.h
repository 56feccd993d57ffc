// SPDX-License-Identifier: GPL-3.0-or-later
// Low-frequency oscillator: a free-running 32-bit phase accumulator (2^32 = one cycle) read as a
// sine from a small table or as a falling or rising ramp. Block output changes once every four
// samples; the filter instead takes one point value per call.
#pragma once

#include <cstdint>

#include "base/patch_settings.h"

namespace tarsk {

// The settings' `wave`. Any other value plays the sine, so a stray selector still sounds like an
// LFO and never indexes outside anything.
enum class LfoWave : int32_t { Sine = 0, RampDown = 1, RampUp = 2 };

// Samples that share one LFO value in a rendered block.
inline constexpr int LfoStep = 4;

// The sine every LFO reads, built once when the module loads: sin(i pi / 128) as floats over
// entries 0..256 (256 closing the cycle), and each of the 256 intervals as its start and its rise
// in double, the rise scaled by 2^-24 (exactly: a power of two on a normal number). The value at
// a phase is start + rise x (its low 24 bits): the same product and sum as the floats
// interpolated by the fraction of the interval, with the subtraction and the scaling done once.
struct LfoSineTable {
  float value[257];
  double start[256];
  double rise[256];
};
extern const LfoSineTable lfoSine;

// depth x the sine at `phase`, before its rounding to float.
[[gnu::always_inline]] inline double LfoSineValue(double depth, uint32_t phase) noexcept {
  const uint32_t i = phase >> 24;
  const auto low = static_cast<double>(static_cast<int32_t>(phase & 0xFFFFFFu));
  return depth * (lfoSine.start[i] + lfoSine.rise[i] * low);
}

struct Lfo {
  Lfo(const LfoSettings& settings, const double& phaseScale);

  const LfoSettings& settings;
  const double& phaseScale;  // the machine's 2^32 / sample rate
  // sin(i * pi / 128): one cycle over entries 0..256, entry 256 closing it for interpolation.
  static constexpr const float (&SineTable)[257] = lfoSine.value;
  uint32_t phase = 0;  // one cycle = 2^32; never reset by notes

  // Per-sample phase increment: low 32 bits of trunc(speed.current * phaseScale).
  uint32_t Increment() const noexcept;
  // Writes n (0..32) values depth x W to out, one value per LfoStep counted from the start of
  // the call (the last step takes the remaining 1..4 samples), and advances the phase by n samples.
  void Render(float* out, int n) noexcept;
  // Advances by n samples first, then returns depth x W at the new phase.
  float AdvanceAndValue(int n) noexcept;
  // AdvanceAndValue for count calls in a row, call c advancing by n[c] into values[c].
  void AdvanceAndValues(int count, const int* n, float* values) noexcept;
  // Asks for the sine table's lines at the phase, ahead of a block that reads them.
  [[gnu::always_inline]] void Prefetch() const noexcept {
    __builtin_prefetch(&lfoSine.start[phase >> 24]);
    __builtin_prefetch(&lfoSine.rise[phase >> 24]);
  }
};

}  // namespace tarsk
