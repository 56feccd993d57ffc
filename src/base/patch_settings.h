// SPDX-License-Identifier: GPL-3.0-or-later
// The converted parameter state every voice reads. The host's raw values only ever set a
// `target`; the smoothing pass at the start of each render call moves `current`, which is
// what the signal chain reads.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarsk {

// A value the worker thread reads while the host thread writes it. Relaxed ordering is enough:
// each access is whole, and a value one pass older or newer only changes which shape is built.
// On x86 these loads and stores are plain moves.
template <typename T>
class Relaxed {
public:
  constexpr Relaxed(T value = T{}) noexcept : value_(value) {}
  Relaxed(const Relaxed& other) noexcept : value_(other.load()) {}
  Relaxed& operator=(const Relaxed& other) noexcept {
    store(other.load());
    return *this;
  }
  Relaxed& operator=(T value) noexcept {
    store(value);
    return *this;
  }
  operator T() const noexcept { return load(); }
  T load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

private:
  static_assert(std::atomic<T>::is_always_lock_free);
  std::atomic<T> value_;
};

// Integer setting stepped by a fast-then-creeping rule (see Step). Only oscillator shape inputs
// are integers, and the worker reads all of them, so `current` is always shared.
struct SmoothedInt {
  Relaxed<int32_t> current;
  int32_t target = 0;

  // Moves `current` toward `target`; returns whether it moved.
  bool Step() noexcept;
};

// A double setting smoothed by a one-pole factor of 0.14 per pass. `Current` is `double` for
// values only the host thread reads and `Relaxed<double>` for the ones the worker reads.
template <typename Current>
struct BasicSmoothedDouble {
  Current current{};
  double target = 0.0;

  void Step() noexcept {
    const double c = current;
    current = c + (target - c) * 0.14;
  }
};
using SmoothedDouble = BasicSmoothedDouble<double>;
using SharedSmoothedDouble = BasicSmoothedDouble<Relaxed<double>>;

struct OscillatorSettings {
  bool changed = true;  // the last smoothing pass moved mode, shape, strength, width or shift
  SmoothedInt mode;
  SmoothedInt shape;
  SmoothedInt strength;
  SmoothedInt width;
  SmoothedInt shift;
  SmoothedDouble pitch{0.5, 0.5};  // 0..1, 0.5 = no transposition (see PitchCurve)
  SmoothedDouble doubleLevel{0.0, 0.0};
  SmoothedDouble doublePitch{0.5, 0.5};
  SmoothedDouble doubleDetune{0.0, 0.0};  // Hz, -20..+20
  SmoothedDouble mix{0.0, 0.0};
  SharedSmoothedDouble shapeFast{0.0, 0.0};  // -1..+1 drift amounts
  SharedSmoothedDouble shapeSlow{0.0, 0.0};
  SharedSmoothedDouble strengthFast{0.0, 0.0};
  SharedSmoothedDouble strengthSlow{0.0, 0.0};
};

struct LfoSettings {
  SmoothedDouble speed{2.0, 2.0};  // cycles per second
  SmoothedDouble depth{0.0, 0.0};
  int32_t wave = 0;  // 0 sine, 1 ramp down, 2 ramp up
};

struct FilterSettings {
  SmoothedDouble cutoff{0.5, 0.5};  // fraction of the sample rate
  SmoothedDouble damping{1.414, 1.414};
  SmoothedDouble envAmount{0.0, 0.0};
  SmoothedDouble keyTrack{0.0, 0.0};
  LfoSettings lfo;
  int32_t mode = 0;  // 0 low-pass, 1 band-pass, 2 high-pass
};

// Written directly by ApplyParameters, not smoothed. Zero until the first tick sets them.
struct EnvelopeSettings {
  float attackCoef = 0.0f;
  int32_t attackSamples = 0;
  float decayCoef = 0.0f;
  float sustain = 0.0f;
  float releaseCoef = 0.0f;
};

struct PatchSettings {
  PatchSettings() noexcept {
    // A fresh machine's widths start one step below their targets, so the first smoothing pass
    // reports a change and every oscillator core asks for its first wave table set.
    osc1.width.current = 32766;
    osc1.width.target = 32767;
    osc2.width.current = 32766;
    osc2.width.target = 32767;
  }

  OscillatorSettings osc1;
  OscillatorSettings osc2;
  FilterSettings filter;
  EnvelopeSettings ampEnvelope;
  EnvelopeSettings osc1Envelope;
  EnvelopeSettings osc2Envelope;
  EnvelopeSettings filterEnvelope;
  EnvelopeSettings pitchEnvelope;
  LfoSettings ampLfo;
  LfoSettings pitchLfo;
  SmoothedDouble pitchEnvAmount{0.0, 0.0};  // -1..+1 pitch units at full envelope
  SmoothedDouble glide{1.0, 1.0};           // one-pole coefficient; 1.0 = no glide
  // 0..1, outside the host's parameters: a note's gain is 1 - s + s * velocity / 128, latched
  // when it starts. Only the plug-in adapters set it; at 0 every gain is exactly 1.
  float velocitySensitivity = 0.0f;

  // One smoothing pass over every smoothed setting, in a fixed order.
  void SmoothingPass() noexcept;
};

// Maps a 0..1 pitch setting to a frequency ratio from 0.5 through 1 (at 0.5) to 2.
double PitchCurve(double x) noexcept;

// Stage time in samples for a time-like parameter byte: 0.1 * 100000^(1.08 v / 127) ms.
double StageSamples(int v, double sampleRate) noexcept;
double StageMilliseconds(int v) noexcept;

// One-pole coefficient that shrinks a distance by a factor of 4 over n samples.
double OnePoleCoefficient(double n) noexcept;

// Filter1Emph's raw value to the filter's damping (1/Q): sqrt(2) at 0, 0.125 at 0.9 of the range,
// and below zero (self-oscillation) at the top.
double FilterDamping(int v) noexcept;

// 2^32 / sample rate: a frequency f in Hz becomes a per-sample phase increment as the low 32 bits
// of trunc(f * phase scale). A native machine keeps its own and hands it to its oscillator cores
// and LFOs when it makes them; the module's machines all follow this process-wide one, which
// every Initialize writes, as their host expects.
extern double PhaseScale;
inline double PhaseScaleOf(double sampleRate) noexcept { return 4294967296.0 / sampleRate; }

// Low 32 bits of trunc(x), for phase increments. Converting through a signed 64-bit integer keeps
// negative frequencies defined; values beyond the 64-bit range are saturated first.
// Always inlined: the 256-bit oscillator code takes it too, and an out-of-line copy built there
// could be the one every caller gets.
[[gnu::always_inline]] inline uint32_t PhaseIncrement(double x) noexcept {
  // Every audible increment fits a 32-bit conversion, one instruction in either build; the 32-bit
  // build's conversion to 64 bits goes through the x87 and two control-word changes.
  if (x < 2147483648.0 && x > -2147483648.0) {
    return static_cast<uint32_t>(static_cast<int32_t>(x));
  }
  // Saturate before converting: beyond the int64 range (or NaN) the conversion is undefined.
  constexpr double kLimit = 9.2e18;
  if (!(x > -kLimit)) x = x != x ? 0.0 : -kLimit;
  if (x > kLimit) x = kLimit;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

}  // namespace tarsk
