// SPDX-License-Identifier: GPL-3.0-or-later
// The tangent the filter takes for every new cutoff, several times per block and voice. The C
// library's where it is fast; on 32-bit Windows, whose runtime computes it in x87 arithmetic
// (about a hundred cycles), our own, in SSE2 double arithmetic. Either is within about one unit in
// the last place of the exact value; neither is bit for bit the other.
#pragma once

#include <cmath>

namespace tarsk {

namespace tangent {

// tan(j/64) for j = 0..96 as a double and the rest below it, from long double series of the sine
// and the cosine: constant data, so the first call costs nothing extra and takes no lock.
struct Table {
  double high[97];
  double low[97];
};

constexpr Table MakeTable() {
  Table t{};
  for (int j = 0; j < 97; ++j) {
    // a <= 1.5: both series' terms fall below 2^-70 of their sums by the 30th power.
    const long double a = j / 64.0L;
    long double term = 1.0L, sine = 0.0L, cosine = 0.0L;
    for (int k = 0; k < 34; ++k) {
      if (k % 4 == 0) cosine += term;
      if (k % 4 == 1) sine += term;
      if (k % 4 == 2) cosine -= term;
      if (k % 4 == 3) sine -= term;
      term *= a / (k + 1);
    }
    const long double value = sine / cosine;
    t.high[j] = static_cast<double>(value);
    t.low[j] = static_cast<double>(value - t.high[j]);
  }
  return t;
}
inline constexpr Table kTable = MakeTable();

// Adding it rounds a double below 2^51 in magnitude to an integer, held in its low bits.
constexpr double kRoundingShift = 0x1.8p52;

// The series' coefficients: tan x = x + x^3/3 + 2x^5/15 + 17x^7/315 + ...
constexpr double c3 = static_cast<double>(1.0L / 3);
constexpr double c5 = static_cast<double>(2.0L / 15);
constexpr double c7 = static_cast<double>(17.0L / 315);
constexpr double c9 = static_cast<double>(62.0L / 2835);

// tan(x) for 0 <= x < 0.125 from its series to the 15th power, whose remainder is below 2^-58
// of the sum there.
inline double SmallTan(double x) noexcept {
  constexpr double c11 = static_cast<double>(1382.0L / 155925);
  constexpr double c13 = static_cast<double>(21844.0L / 6081075);
  constexpr double c15 = static_cast<double>(929569.0L / 638512875);
  const double s = x * x;
  const double p = c3 + s * (c5 + s * (c7 + s * (c9 + s * (c11 + s * (c13 + s * c15)))));
  return x + x * s * p;
}

}  // namespace tangent

// tan(x) in SSE2 double arithmetic. Below 0.125 from its series; up to 1.5 as tan(a + r) with
// a = j/64 from the table (as a double and its rest) and |r| <= 1/128 exact:
// tan(a + r) = tan a + tan r (1 + tan^2 a) / (1 - tan a tan r), the second term at most a fifth
// of the first, so its own rounding errors reach the result much reduced. Negative arguments by
// symmetry; beyond 1.5 in magnitude (and for NaN) the C library answers.
inline double OwnTan(double x) noexcept {
  using namespace tangent;
  const bool negative = x < 0.0;
  const double a = negative ? -x : x;
  if (!(a < 1.5)) return std::tan(x);
  double result;
  if (a < 0.125) {
    result = SmallTan(a);
  } else {
    const double shifted = a * 64.0 + kRoundingShift;
    const double jd = shifted - kRoundingShift;
    const int j = static_cast<int>(jd);
    const double r = a - jd * 0.015625;
    const double s = r * r;
    // The series to the 7th power: |r| <= 1/128 leaves a remainder below 2^-60 of tan r.
    const double t = r + r * s * (c3 + s * (c5 + s * c7));
    const double high = kTable.high[j];
    const double rest = t * (1.0 + high * high) / (1.0 - high * t);
    result = high + (kTable.low[j] + rest);
  }
  return negative ? -result : result;
}

#if defined(_WIN32) && !defined(_WIN64)
inline double Tan(double x) noexcept { return OwnTan(x); }
#else
inline double Tan(double x) noexcept { return std::tan(x); }
#endif

}  // namespace tarsk
