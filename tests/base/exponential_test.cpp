// SPDX-License-Identifier: GPL-3.0-or-later
// Our own exponentials, which the 32-bit build's audio path calls, against the C library's.
#include "base/exponential.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace tarsk {
namespace {

// Distance in units in the last place between two finite doubles of the same sign.
int64_t UlpsApart(double a, double b) {
  const auto ia = std::bit_cast<int64_t>(a), ib = std::bit_cast<int64_t>(b);
  return ia > ib ? ia - ib : ib - ia;
}

// Within one unit in the last place of the C library's everywhere the audio path goes (pitch
// ratios from e^-12 to e^12, filter factors from 2^-8 to 2^8) and well beyond.
TEST(Exponential, WithinOneUlpOfTheLibrary) {
  struct Case {
    const char* name;
    double (*own)(double);
    double (*library)(double);
    double range;
  };
  const Case cases[] = {
      {"exp", [](double x) { return OwnExp(x); }, [](double x) { return std::exp(x); }, 690.0},
      {"exp2", [](double x) { return OwnExp2(x); }, [](double x) { return std::exp2(x); }, 990.0},
  };
  std::mt19937_64 random(11);
  for (const Case& c : cases) {
    int64_t worst = 0;
    for (const double range : {1e-12, 1e-3, 0.5, 12.0, c.range}) {
      std::uniform_real_distribution<double> x(-range, range);
      for (int i = 0; i < 200000; ++i) {
        const double v = x(random);
        worst = std::max(worst, UlpsApart(c.own(v), c.library(v)));
        ASSERT_LE(UlpsApart(c.own(v), c.library(v)), 1) << c.name << "(" << v << ")";
      }
    }
    RecordProperty(c.name, std::to_string(worst));
  }
}

TEST(Exponential, ExactPointsAndTheEdges) {
  EXPECT_EQ(OwnExp(0.0), 1.0);
  EXPECT_EQ(OwnExp(-0.0), 1.0);
  for (int k = -900; k <= 900; k += 7) EXPECT_EQ(OwnExp2(k), std::ldexp(1.0, k)) << k;
  EXPECT_EQ(OwnExp2(0.5), std::sqrt(2.0));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(OwnExp(std::nan(""))));
  EXPECT_TRUE(std::isnan(OwnExp2(std::nan(""))));
  EXPECT_EQ(OwnExp(inf), inf);
  EXPECT_EQ(OwnExp(-inf), 0.0);
  EXPECT_EQ(OwnExp2(2000.0), inf);
  EXPECT_EQ(OwnExp2(-2000.0), 0.0);
  EXPECT_EQ(OwnExp(750.0), std::exp(750.0));
}

}  // namespace
}  // namespace tarsk
