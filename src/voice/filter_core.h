// SPDX-License-Identifier: GPL-3.0-or-later
// One sample of the filter, written once for a lone double and for every width of simd::Doubles:
// filter.cpp's Run and the kernel that steps many filters side by side (filter_passes.inc) share
// it, so that each lane goes through exactly the operations of a lone filter. Only those files
// include it; everything here is always inlined or constant, so that no code of one instruction
// set can stand in for another's.
#pragma once

#include "base/simd.h"
#include "voice/filter.h"

namespace tarsk::filter_core {

inline constexpr double kInputScale = 1.0 / 32768.0;  // 16-bit scale to full scales
inline constexpr double kOutputScale = 32768.0;
inline constexpr double kStateLimit = 10.0;  // +/-10 full scales = +/-327680 in 16-bit scale
// Below this magnitude a state is replaced by +5e-6: decaying toward 0 it would reach subnormal
// numbers, which cost dearly on x86 without the flush-to-zero mode we must not switch on.
inline constexpr double kStateFloor = 5e-6;

// min(max(x, -limit), limit) without a comparison, so the sample loop has no branch.
template <typename T>
[[gnu::always_inline]] inline T Clamp(const T& x) noexcept {
  return (simd::Abs(x + kStateLimit) - simd::Abs(x - kStateLimit)) * 0.5;
}

// A state lifted away from zero, lane by lane (a NaN stays as it is).
template <typename T>
[[gnu::always_inline]] inline void SnapAwayFromZero(T& x) noexcept {
  x = simd::Abs(x) < kStateFloor ? simd::Splat<T>(kStateFloor) : x;
}

template <typename T>
struct Coefficients {
  T g;
  T gh;
  T twoRg;
  T r;
};

template <typename T>
struct State {
  T x1;  // previous input
  T b;   // band
  T l;   // low
};

// The band and low outputs of one sample.
template <typename T>
struct Outputs {
  T band;
  T low;
};

// One sample of the exact one-sample solution of the trapezoidal integration of band' = high,
// low' = band, high = x - r band - low.
template <typename T>
[[gnu::always_inline]] inline Outputs<T> Advance(const T& x, State<T>& s,
                                                 const Coefficients<T>& c) noexcept {
  const T a = x + s.x1 - c.twoRg * s.b - 2.0 * s.l;
  const T bn = s.b + c.gh * a;
  const T ln = s.l + c.g * (s.b + bn);
  // Saturation of the stored band state only; it grows with g and, through its quadratic half,
  // is asymmetric.
  s.b = Clamp(bn - c.g * (bn * bn * bn + bn * bn * 0.5));
  s.l = Clamp(ln);
  s.x1 = x;
  return {bn, ln};
}

// The three responses in 16-bit scale, still in double.
template <typename T>
[[gnu::always_inline]] inline T LowPass(const T&, const Outputs<T>& o,
                                        const Coefficients<T>&) noexcept {
  return kOutputScale * o.low;
}
template <typename T>
[[gnu::always_inline]] inline T BandPass(const T&, const Outputs<T>& o,
                                         const Coefficients<T>&) noexcept {
  return kOutputScale * o.band;
}
template <typename T>
[[gnu::always_inline]] inline T HighPass(const T& x, const Outputs<T>& o,
                                         const Coefficients<T>& c) noexcept {
  return kOutputScale * (x - c.r * o.band - o.low);
}

// The chosen response of one sample.
template <FilterMode kMode, typename T>
[[gnu::always_inline]] inline T Response(const T& x, State<T>& s,
                                         const Coefficients<T>& c) noexcept {
  const Outputs<T> o = Advance(x, s, c);
  if constexpr (kMode == FilterMode::BandPass) {
    return BandPass(x, o, c);
  } else if constexpr (kMode == FilterMode::HighPass) {
    return HighPass(x, o, c);
  } else {
    return LowPass(x, o, c);
  }
}

[[gnu::always_inline]] inline Coefficients<double> Scalar(
    const StateVariableFilter::Controls& c) noexcept {
  return {c.g, c.gh, c.twoRg, c.r};
}

[[gnu::always_inline]] inline State<double> LoadState(const StateVariableFilter& f) noexcept {
  return {f.previousInput, f.band, f.low};
}

// Stores a state after a call, lifting every value away from zero first.
[[gnu::always_inline]] inline void StoreState(StateVariableFilter& f, State<double> s) noexcept {
  SnapAwayFromZero(s.x1);
  SnapAwayFromZero(s.b);
  SnapAwayFromZero(s.l);
  f.previousInput = s.x1;
  f.band = s.b;
  f.low = s.l;
}

}  // namespace tarsk::filter_core
