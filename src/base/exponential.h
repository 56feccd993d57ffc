// SPDX-License-Identifier: GPL-3.0-or-later
// The exponentials the audio path takes several times per block and voice: the pitch ratios, the
// filter's LFO and envelope factors. The C library's where it is fast; on 32-bit Windows, whose
// runtime computes them with x87 instructions (control-word changes, f2xm1, fscale: about a
// hundred cycles each), our own, in SSE2 double arithmetic. Either is within about one unit in
// the last place of the exact value; neither is bit for bit the other.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace tarsk {

namespace exponential {

// 2^(j/128) for j = 0..127, each rounded once from a long double series: constant data, so the
// first call costs nothing extra and takes no lock.
struct PowerTable {
  double value[128];
};

constexpr long double kLn2 = 0.693147180559945309417232121458176568L;

constexpr PowerTable MakePowerTable() {
  PowerTable t{};
  for (int j = 0; j < 128; ++j) {
    // e^y with y = j ln2 / 128 < ln2: the series' terms fall below 2^-70 of the sum by the 25th.
    const long double y = j * kLn2 / 128.0L;
    long double term = 1.0L, sum = 1.0L;
    for (int k = 1; k < 30; ++k) {
      term *= y / k;
      sum += term;
    }
    t.value[j] = static_cast<double>(sum);
  }
  return t;
}
inline constexpr PowerTable kPowers = MakePowerTable();

// Adding it rounds a double below 2^51 in magnitude to an integer, held in its low bits.
constexpr double kRoundingShift = 0x1.8p52;

// 2^(k/128) x (1 + q): the table entry for k mod 128, scaled by 2^(k div 128), which stays in the
// normal range for the arguments the callers let through. Only 32-bit integers take part, which
// the 32-bit build handles in single registers.
inline double Scale(int32_t k, double q) noexcept {
  const double t = kPowers.value[k & 127];
  const int32_t e = k >> 7;  // arithmetic: floor division
  // Shifted into place inside a vector register: built from two 32-bit halves in memory, the
  // double would be read before the processor can forward the two stores, a stall of a dozen
  // cycles in the middle of the chain.
  const double scale =
      _mm_cvtsd_f64(_mm_castsi128_pd(_mm_slli_epi64(_mm_cvtsi32_si128(e + 1023), 52)));
  return scale * (t + t * q);
}

// The integer nearest x (|x| < 2^31), as a double and as an integer: after the shift it sits in
// the low bits of the sum, two's complement in the low 32 of them.
inline int32_t Nearest(double x, double& rounded) noexcept {
  const double shifted = x + kRoundingShift;
  rounded = shifted - kRoundingShift;
  // The low 32 bits straight from the vector register.
  return _mm_cvtsi128_si32(_mm_castpd_si128(_mm_set_sd(shifted)));
}

// |x| < limit, false for NaN, without fabs (whose 32-bit Windows header form is an x87
// instruction taking the value through memory).
inline bool Within(double x, double limit) noexcept { return x < limit && x > -limit; }

}  // namespace exponential

// 2^x in SSE2 double arithmetic: x = k/128 + r with |r| <= 1/256 (r exact), 2^(k/128) from the
// table, 2^r = e^(r ln 2) from its Taylor series to the fifth power, whose remainder is below
// 2^-60. Outside |x| < 1000 (and for NaN) the C library answers.
inline double OwnExp2(double x) noexcept {
  using namespace exponential;
  if (!Within(x, 1000.0)) return std::exp2(x);
  double kd;
  const int32_t k = Nearest(x * 128.0, kd);
  const double r = x - kd * 0.0078125;
  constexpr double c1 = static_cast<double>(kLn2);
  constexpr double c2 = static_cast<double>(kLn2 * kLn2 / 2);
  constexpr double c3 = static_cast<double>(kLn2 * kLn2 * kLn2 / 6);
  constexpr double c4 = static_cast<double>(kLn2 * kLn2 * kLn2 * kLn2 / 24);
  constexpr double c5 = static_cast<double>(kLn2 * kLn2 * kLn2 * kLn2 * kLn2 / 120);
  const double q = r * (c1 + r * (c2 + r * (c3 + r * (c4 + r * c5))));
  return Scale(k, q);
}

// e^x the same way: x = k ln2/128 + r with |r| <= ln2/256, the product k ln2/128 taken in two
// parts (the first with its low 21 bits clear, so exact for |k| < 2^21), e^r from its series.
// Outside |x| < 700 (and for NaN) the C library answers.
inline double OwnExp(double x) noexcept {
  using namespace exponential;
  if (!Within(x, 700.0)) return std::exp(x);
  constexpr long double kStep = kLn2 / 128.0L;
  constexpr double kStepHigh = std::bit_cast<double>(
      std::bit_cast<uint64_t>(static_cast<double>(kStep)) & ~((uint64_t{1} << 21) - 1));
  constexpr double kStepLow = static_cast<double>(kStep - kStepHigh);
  constexpr double kInverseStep = static_cast<double>(1.0L / kStep);
  double kd;
  const int32_t k = Nearest(x * kInverseStep, kd);
  const double r = (x - kd * kStepHigh) - kd * kStepLow;
  const double q = r * (1.0 + r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120)))));
  return Scale(k, q);
}

#if defined(_WIN32) && !defined(_WIN64)
inline double Exp(double x) noexcept { return OwnExp(x); }
inline double Exp2(double x) noexcept { return OwnExp2(x); }
#else
// Always inlined, so that a kernel compiled for AVX2 that takes them leaves no copy of its own
// that the linker could hand to every caller (a debug build inlines nothing else).
[[gnu::always_inline]] inline double Exp(double x) noexcept { return std::exp(x); }
[[gnu::always_inline]] inline double Exp2(double x) noexcept { return std::exp2(x); }
#endif

}  // namespace tarsk
