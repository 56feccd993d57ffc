// SPDX-License-Identifier: GPL-3.0-or-later
// Band-limited wavetable oscillator: an integer phase accumulator reads one mip level of a
// WaveTableSet, holds each table sample until the phase reaches the next, and smooths every
// change of held value with a band-limited step spread over the next 16 output samples.
#pragma once

#include <cstdint>

#include "base/patch_settings.h"
#include "base/wave_table_set.h"
#include "service/shape_request.h"

namespace tarsk {

class TableService;

// Band-limited unit step in Q15 (32768 = a whole step), 16 taps x 64 sub-sample positions:
// entry 64k + q is tap k at position q. Entry 1024 closes the table and is never read.
extern const int32_t BlepTable[1025];

// The highest phase increment an oscillator uses: 20000/44100 of a cycle per sample with the
// low four bits cleared.
inline constexpr uint32_t kIncrementCeiling = 0x74198AB0u;

// Ratios are unsigned 4.28 fixed point: 1 << 28 is a ratio of 1.0.
inline constexpr uint32_t kUnitRatio = 1u << 28;

struct OscillatorCore : ShapeRequest {
  OscillatorCore(OscillatorSettings& settings, TableService& service, const double& phaseScale);
  OscillatorCore(const OscillatorCore&) = delete;
  OscillatorCore& operator=(const OscillatorCore&) = delete;

  // The shape request (settings, note clocks, reply queue) is the base; the service reads it.
  WaveTableSet* table = nullptr;  // the set being played; null until the first one arrives
  TableService& service;
  // The pairs that drive the drifts, named as the core's record names them. Nothing reads them:
  // the service reads the drift amounts through the request's settings, which hold both pairs.
  SharedSmoothedDouble& shapeModulation;     // settings.shapeFast (shapeSlow follows it)
  SharedSmoothedDouble& strengthModulation;  // settings.strengthFast (strengthSlow follows it)
  double frequency = 0.0;                    // Hz
  const double& phaseScale;                  // the machine's 2^32 / sample rate

  uint32_t phase = 0;     // one cycle = 2^32
  int32_t lastIndex = 0;  // table index of the last sample read
  int32_t lastSample = 0;
  // Output of the next 16 samples, scaled by 256: one cache line, read and written whole.
  alignas(64) int32_t ring[16] = {};
  int32_t ringPos = 0;
  // Where the next block's table reads begin: the last sample read, in the level read. Only a
  // hint for Prefetch; it may point into a set that has since been replaced.
  const int16_t* heading = nullptr;

  // Asks for the table line the next block starts on, ahead of the block: the voices' work
  // between two blocks of one core pushes it out of the nearest cache.
  [[gnu::always_inline]] void Prefetch() const noexcept {
    if (heading != nullptr) __builtin_prefetch(heading);
  }
  // Renders n (1..32) samples into out; all n ratios are read, the mip level is chosen from
  // ratios[n - 1]. A core with no table yet outputs silence and does not advance.
  void Render(float* out, int n, const uint32_t* ratios) noexcept;
};

// body(i) for every sample i of a part of n (1..32) samples. A whole block of 32, by far the most
// common part, runs with its length known to the compiler, so its loop has no remainder.
template <typename Body>
[[gnu::always_inline]] inline void EachSample(int n, Body body) noexcept {
  if (n == 32) {
    for (int i = 0; i < 32; ++i) body(i);
  } else {
    for (int i = 0; i < n; ++i) body(i);
  }
}

struct WavetableOscillator {
  WavetableOscillator(OscillatorSettings& settings, TableService& service,
                      const double& phaseScale);

  OscillatorSettings& settings;
  OscillatorCore mainCore;
  OscillatorCore doubleCore;
  double noteFrequency = 8.1758;  // Hz, set at note-on
  alignas(64) float doubleBuffer[32];

  // The pitch curve of the last Pitch and DoublePitch values: a held knob (nearly always) costs
  // no cosine and no power at each update. NaN until the first update.
  struct CurveCache {
    double input = __builtin_nan("");
    double value = 0.0;
  };
  CurveCache pitchCurve, doublePitchCurve;

  // Overwrites out[0..n-1] (1 <= n <= 32) with the oscillator's output in 16-bit scale; the
  // double core runs and is mixed in only when doubleLevel.current is not exactly 0.
  void Render(float* out, int n, const uint32_t* ratios) noexcept;
  // Render, each output sample handed to take(i, sample) in the same loop that mixes the double
  // (or copies the main reader's sample where no double plays); block holds the main reader's
  // samples afterwards. The voice takes its envelope and mix there.
  template <typename Take>
  [[gnu::always_inline]] void RenderInto(float* block, int n, const uint32_t* ratios,
                                         Take take) noexcept {
    mainCore.Render(block, n, ratios);
    // Stored as double, mixed in float: the test for "no double" is on the float, so a level too
    // small for a float also leaves the double core standing.
    const float w = static_cast<float>(settings.doubleLevel.current);
    if (w == 0.0f) {
      EachSample(n, [&](int i) { take(i, block[i]); });
      return;
    }
    doubleCore.Render(doubleBuffer, n, ratios);
    EachSample(n, [&](int i) { take(i, w * doubleBuffer[i] + block[i]); });
  }
};

// The per-render-call update of one oscillator's two cores: frequencies from the pitch settings,
// note clocks, delivered sets taken in (the replaced ones handed back), new requests posted.
void OscillatorTick(WavetableOscillator& oscillator, int count) noexcept;

// The ceiling applies to the product's high word, before the final << 4: above it the shifted
// value would exceed kIncrementCeiling (and, further up, wrap).
constexpr uint32_t kCeilingHigh = kIncrementCeiling >> 4;
static_assert(kCeilingHigh == 121739435u);
static_assert((kCeilingHigh << 4) == kIncrementCeiling);

// Per-sample increment from a base increment and a 4.28 ratio, with the ceiling applied. Always
// inlined: each vector form's code takes it, and an out-of-line copy built for one could be the
// one every caller gets.
[[gnu::always_inline]] inline uint32_t OscillatorIncrement(uint32_t base, uint32_t ratio) noexcept {
  const uint32_t high = static_cast<uint32_t>((uint64_t{ratio} * base) >> 32);
  // 4.28 ratio x base / 2^32 is the increment / 16: the shift restores it with the low four bits
  // clear. The selection keeps the per-sample loop free of branches (a conditional move).
  return (high < kCeilingHigh ? high : kCeilingHigh) << 4;
}

}  // namespace tarsk
