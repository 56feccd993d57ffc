// SPDX-License-Identifier: GPL-3.0-or-later
// Resonant state-variable filter: two trapezoidal integrators solved exactly per sample, giving
// low-pass, band-pass and high-pass at once; the patch picks one. The cutoff follows the note,
// the filter envelope and the filter's own LFO, all evaluated once per call (the voice calls it
// once per 8 samples). The band integrator saturates gently and both integrators are held to
// +/-10 full scales, which keeps a self-oscillating filter bounded.
#pragma once

#include <cstdint>

#include "base/patch_settings.h"
#include "voice/lfo.h"

namespace tarsk {

// Output selector, the settings' `mode`. Any other value gives the low-pass.
enum class FilterMode : int32_t { LowPass = 0, BandPass = 1, HighPass = 2 };

struct StateVariableFilter {
  StateVariableFilter(const FilterSettings& settings, const double& phaseScale)
      : settings(settings), lfo(settings.lfo, phaseScale) {}

  const FilterSettings& settings;
  Lfo lfo;                      // cutoff modulation, bound to settings.lfo
  double keyFrequency = 440.0;  // Hz, the note's frequency; set at note-on
  double cutoffCeiling = 0.45;  // fraction of the sample rate; set at note-on
  // Integrator states in full scales (the input is divided by 32768). None ever drops below
  // 5e-6 in magnitude after a call, which keeps the recursion clear of subnormal numbers.
  double previousInput = 0.0;
  double band = 0.0;
  double low = 0.0;
  // All three responses of the last call, in 16-bit scale.
  float lowPass[32];
  float highPass[32];
  float bandPass[32];

  // Control values of the last call with the inputs they came from: powers and the tangent are
  // only recomputed when an input changed, which gives the same values at a fraction of the cost.
  struct ControlCache {
    double keyFrequency = -1.0;
    double keyTrack = 0.0;
    double keyFactor = 1.0;
    double envelopeArgument = 0.0;  // envAmount x envelope[0]
    double envelopeFactor = 1.0;    // e^envelopeArgument
    double fc = -1.0;
    double g = 0.0;
  } cache;
#if TARSK_EXPRESSION_SEAMS
  // When not null, PrepareControls multiplies call c's cutoff by cutoffFactors[c] before the
  // floor and the ceiling. The voice points it at its factors for the calls it prepares. Last,
  // so that the filter's other members lie where they did without it.
  const float* cutoffFactors = nullptr;
#endif

  // The coefficients of one call, fixed for all of its samples. No member initializers: a
  // voice declares a block's worth of them on every render, and PrepareControls fills them all.
  struct Controls {
    double g;      // tan(pi fc)
    double gh;     // g / (1 + g (r + g))
    double twoRg;  // 2 (r + g)
    double r;      // damping, 1/Q
  };

  // Filters samples[0..n-1] (16-bit scale, 1 <= n <= 32) in place. Only envelope[0] is read;
  // a null envelope counts as a factor of 1.
  void Process(float* samples, int n, const float* envelope) noexcept;

  // Process in two halves: the control values (advancing the cutoff LFO over n samples), and
  // the sample recursion with them. A voice computes each call's controls in order and may run
  // the recursions later, together with other voices' (see FilterTogether).
  Controls PrepareControls(int n, const float* envelope) noexcept;
  // PrepareControls for count consecutive calls of n[c] samples whose envelope is envelope[c],
  // into out[c]: the same values as count calls in turn, with the calls' powers and tangents
  // taken one after another.
  void PrepareControls(int count, const int* n, const float* const* envelope,
                       Controls* out) noexcept;
  void Run(float* samples, int n, const Controls& controls) noexcept;

private:
  static constexpr int kMaxPreparedCalls = 4;
#if TARSK_EXPRESSION_SEAMS
  // factors: null, or the calls' cutoff factors.
  void PrepareSome(int count, const int* n, const float* const* envelope, Controls* out,
                   const float* factors) noexcept;
#else
  void PrepareSome(int count, const int* n, const float* const* envelope, Controls* out) noexcept;
#endif
};

// One call's worth of samples for FilterTogether: n (1..32) samples with their controls.
struct FilterCall {
  float* samples;
  int n;
  StateVariableFilter::Controls controls;
};

// Run for several filters bound to the same settings, each through its own run of calls:
// calls[k][0..callCount-1] for filter k, in order, with call c of the same length for every
// filter. The recursions of different filters are independent, so they are stepped side by side,
// two or (where the processor has 256-bit registers) four to a register: the processor overlaps
// their dependency chains. Every filter's samples and state end exactly as its own Run calls
// would leave them; only the chosen response is computed, and the three response arrays are left
// as they were. count is 1..kFilterGroup.
// Twelve: three 256-bit registers' worth of states keep the processor busy (four would spill).
// The 32-bit build, with eight vector registers, spills some of them, but still gains more from
// twelve independent recursions in flight than it loses: against groups of four, its native
// build's heavy patch took about 40 % less time per voice-sample in the 256-bit form and the
// same in the 128-bit form.
inline constexpr int kFilterGroup = 12;
void FilterTogether(StateVariableFilter* const* filters, const FilterCall* const* calls,
                    int callCount, int count) noexcept;

}  // namespace tarsk
