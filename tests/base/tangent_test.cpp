// SPDX-License-Identifier: GPL-3.0-or-later
// Our own tangent, which the 32-bit build's filter takes for every new cutoff, against the C
// library's and against the exact value.
#include "base/tangent.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace tarsk {
namespace {

int64_t UlpsApart(double a, double b) {
  const auto ia = std::bit_cast<int64_t>(a), ib = std::bit_cast<int64_t>(b);
  return ia > ib ? ia - ib : ib - ia;
}

// The error in units in the last place of the result, against a long double tangent.
double UlpsFromExact(double value, double x) {
  const long double exact = std::tan(static_cast<long double>(x));
  const double magnitude = std::fabs(static_cast<double>(exact));
  const double ulp = std::nextafter(magnitude, 1e300) - magnitude;
  return static_cast<double>(std::fabs(value - exact) / ulp);
}

// The filter's arguments are pi times 0.0001 to 0.45 of the sample rate; the checks go a little
// beyond, on both sides of every place where the method changes (the series below 0.125, each
// table interval's edges at odd multiples of 1/128, the library from 1.5 on).
TEST(Tangent, WithinOneUlpOfTheLibraryAndOfTheExactValue) {
  std::mt19937_64 random(7);
  double worst = 0.0;
  const auto check = [&worst](double x) {
    const double own = OwnTan(x);
    ASSERT_LE(UlpsApart(own, std::tan(x)), 1) << x;
    const double error = UlpsFromExact(own, x);
    worst = std::max(worst, error);
    ASSERT_LT(error, 0.9) << x;
  };
  for (const double range : {1e-6, 0.01, 0.125, 0.25, 0.8, 1.5}) {
    std::uniform_real_distribution<double> x(0.0, range);
    for (int i = 0; i < 200000; ++i) check(x(random));
  }
  for (int j = 1; j < 193; ++j) {
    const double edge = j / 128.0;
    check(std::nextafter(edge, 0.0));
    check(edge);
    check(std::nextafter(edge, 2.0));
  }
  check(std::nextafter(1.5, 0.0));
  RecordProperty("worst_ulps_from_exact", std::to_string(worst));
}

TEST(Tangent, OddAndTheLibraryOutsideItsRange) {
  for (const double x : {1e-300, 0.001, 0.1, 0.125, 0.7, 1.0, 1.41, 1.4999}) {
    EXPECT_EQ(OwnTan(-x), -OwnTan(x)) << x;
  }
  EXPECT_EQ(OwnTan(0.0), 0.0);
  EXPECT_EQ(OwnTan(1e-300), 1e-300);
  const double inf = std::numeric_limits<double>::infinity();
  for (const double x : {1.5, 2.0, -3.0, 100.0}) EXPECT_EQ(OwnTan(x), std::tan(x)) << x;
  EXPECT_TRUE(std::isnan(OwnTan(std::nan(""))));
  EXPECT_TRUE(std::isnan(OwnTan(inf)));
}

}  // namespace
}  // namespace tarsk
