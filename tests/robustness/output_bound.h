// SPDX-License-Identifier: GPL-3.0-or-later
// The largest magnitude a machine's output sample can reach, derived stage by stage from the
// signal chain. The fuzzer and the long-run tests check every rendered sample against it.
//
// Oscillator core. The output is the value held 16 samples ago plus each later change of held
// value D weighted by a step coefficient B / 32768 (B from BlepTable, the newest change with the
// smallest tap). Summing by parts, the output is a combination of held table values (|v| <= 32768)
// whose weights are the differences of consecutive coefficients, from 0 before any change through
// the taps to exactly 1 once the held value takes over. The taps of successive changes are read at
// increasing table entries, so those differences add up to at most the total variation of the
// table between 0 and 32768; the step's overshoot and ripple make that about 1.4. The integer
// correction (B * (D >> 3)) >> 4 loses at most |B| * 7/128 + 1 ring units per change against the
// exact D * B / 128, at most 16 changes are in flight, and the output takes ring >> 8.
//
// Oscillator. The main core plus w times the double core, w = doubleLevel (word / 32768); only
// oscillator 2 has a double (oscillator 1's level stays 0).
//
// Mix. Each oscillator times its envelope times its mix (word / 32768). An envelope's level moves
// toward 1 (attack), toward sustain = byte / 128 (decay) or toward 0 (release) with coefficients
// in 0..1, so it never leaves 0..max(1, sustain).
//
// Filter. With x the input in full scales (|x| <= X), both integrators held to +/-10 after every
// sample and r = damping, g = tan(pi fc) for fc within 0.0001..0.45 (the cutoff is clamped there
// whatever the envelope, key and LFO factors), h = 1 / (1 + g (r + g)), which stays positive for
// r > -2, one sample gives
//   |A|  <= |x| + |x_prev| + 2 |r + g| 10 + 2 * 10
//   |Bn| <= 10 + g h |A|,   |Ln| <= 10 + g (10 + |Bn|),   |Hp| <= |x| + |r| |Bn| + |Ln|,
// and the output is 32768 times one of them. The bound is the largest over a fine grid of g and
// the reachable dampings, with 5 % added for the grid.
//
// Amplitude. Times the amplitude envelope (as above) and the amplitude LFO's gain
// (1 - d/2) + d W with |W| <= 1, d = depth byte * 0.5 / 127: |gain| <= max(1 + d/2, |1 - 3d/2|).
//
// Machine. The plain sum of at most 20 voices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/patch_settings.h"
#include "voice/oscillator.h"

namespace tarsk::robustness {

// The largest raw values that reach the stages the bound depends on.
struct ValueLimits {
  int mixWord;       // Osc1Mix, Osc2Mix
  int doubleWord;    // Osc2Double
  int sustainByte;   // the five sustain bytes
  int emphasisWord;  // Filter1Emph
  int ampDepthByte;  // AmpDepth
};

// Whatever bytes the host writes: 255 and 65535 are the no-value codes, so 254 and 65534 are the
// largest values that are applied.
inline constexpr ValueLimits kAnyValues{65534, 65534, 254, 65534, 254};
// Every value within its parameter's declared range.
inline constexpr ValueLimits kDeclaredRanges{32767, 32767, 128, 32767, 127};

struct OutputBound {
  double core;          // one oscillator core, 16-bit scale
  double filterInput;   // full scales
  double filterOutput;  // 16-bit scale
  double voice;
  double machine;
};

inline double StepTotalVariation() {
  double variation = std::fabs(static_cast<double>(BlepTable[0]));
  for (int j = 1; j < 1024; ++j)
    variation += std::fabs(static_cast<double>(BlepTable[j]) - BlepTable[j - 1]);
  variation += std::fabs(32768.0 - BlepTable[1023]);
  return variation;
}

inline double CoreBound() {
  double lostRingUnits = 0.0;
  for (int k = 0; k < 16; ++k) {
    double largest = 0.0;
    for (int q = 0; q < 64; ++q)
      largest = std::max(largest, std::fabs(static_cast<double>(BlepTable[64 * k + q])));
    lostRingUnits += largest * 7.0 / 128.0 + 1.0;
  }
  // |v| <= 32768 times the variation in units of 32768 is the variation itself.
  return StepTotalVariation() + lostRingUnits / 256.0 + 1.0;
}

inline OutputBound DeriveOutputBound(const ValueLimits& limits) {
  OutputBound b{};
  b.core = CoreBound();
  const double mix = limits.mixWord / 32768.0;
  const double doubleLevel = limits.doubleWord / 32768.0;
  const double envelope = std::max(1.0, limits.sustainByte / 128.0);
  const double oscillators = b.core + b.core * (1.0 + doubleLevel);
  b.filterInput = oscillators * envelope * mix / 32768.0;

  // Damping is smoothed from its initial 1.414 toward the values written, so it stays between
  // the extremes of FilterDamping over the values that can be written and that start.
  double rLow = 1.414;
  double rHigh = 1.414;
  for (int v = 0; v <= limits.emphasisWord; ++v) {
    const double r = FilterDamping(v);
    rLow = std::min(rLow, r);
    rHigh = std::max(rHigh, r);
  }
  const double pi = 3.141592653589793;
  const double gLow = std::tan(pi * 0.0001);
  const double gHigh = std::tan(pi * 0.45);
  const double x = b.filterInput;
  double worst = 0.0;
  constexpr int kGSteps = 4000;
  constexpr int kRSteps = 64;
  for (int i = 0; i <= kGSteps; ++i) {
    const double g = gLow * std::pow(gHigh / gLow, static_cast<double>(i) / kGSteps);
    for (int j = 0; j <= kRSteps; ++j) {
      const double r = rLow + (rHigh - rLow) * j / kRSteps;
      const double denominator = 1.0 + g * (r + g);
      if (!(denominator > 0.0)) return {b.core, x, INFINITY, INFINITY, INFINITY};
      const double gh = g / denominator;
      const double a = 2.0 * x + 2.0 * std::fabs(r + g) * 10.0 + 20.0;
      const double band = 10.0 + gh * a;
      const double low = 10.0 + g * (10.0 + band);
      const double high = x + std::fabs(r) * band + low;
      worst = std::max({worst, band, low, high});
    }
  }
  b.filterOutput = 32768.0 * worst * 1.05;

  const double d = limits.ampDepthByte * 0.5 / 127.0;
  const double gain = std::max(1.0 + 0.5 * d, std::fabs(1.0 - 1.5 * d));
  b.voice = b.filterOutput * envelope * gain;
  b.machine = 20.0 * b.voice;
  return b;
}

// The index of the first sample that is not finite or lies beyond `bound`, or -1.
inline int FirstSampleOutside(const float* samples, int n, double bound) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(samples[i]) || std::fabs(static_cast<double>(samples[i])) > bound) return i;
  }
  return -1;
}

}  // namespace tarsk::robustness
