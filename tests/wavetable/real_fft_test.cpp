// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavetable/real_fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

#include "platform/vector_width.h"
#include "wavetable/ramp.h"

namespace tarsk {
namespace {

using wavetable_test::Array;
using wavetable_test::Ramp;

// Values lie in [-amplitude, amplitude) and depend only on the seed, so a failure can be repeated
// from the seed in its trace with the same standard library.
Array Random(uint32_t seed, float amplitude) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  Array x;
  for (float& v : x) v = dist(rng);
  return x;
}

// check() once in each vector form, the form forced and named in the trace; the 256-bit form is
// skipped where the processor lacks it.
template <typename Check>
void InEachVectorForm(const Check& check) {
  using platform::VectorForm;
  for (const VectorForm form : {VectorForm::k128, VectorForm::k256}) {
    const bool wide = form == VectorForm::k256;
    if (wide && platform::ProcessorVectorForm() != form) {
      GTEST_SKIP() << "this processor runs the 128-bit passes only";
    }
    SCOPED_TRACE(wide ? "256-bit form" : "128-bit form");
    const platform::ForcedVectorForm forced(form);
    check();
  }
}

TEST(RealFft, TablesHoldReversalsAndQuarterCosine) {
  RealFft fft;
  const int32_t first[] = {0, 32, 16, 48, 8, 40, 24, 56, 4, 36};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(fft.bitReverse[i], first[i]);
  for (int i = 0; i < 64; ++i) {
    // Reversing 4i as an 8-bit number gives the same value.
    int32_t r = 0;
    // For i = 3, 4i is 12 = 00001100, which reverses to 00110000 = 48, the fourth entry of the
    // list above.
    for (int bit = 0; bit < 8; ++bit) r |= (((4 * i) >> bit) & 1) << (7 - bit);
    EXPECT_EQ(fft.bitReverse[i], r);
    // Entries 0 to 63 run from angle 0 to just short of a quarter turn. The comparison is exact:
    // each entry must be the double cosine rounded once to float.
    EXPECT_EQ(fft.cosine[i], static_cast<float>(std::cos(i * std::numbers::pi / 128)));
  }
}

// Forward sums without dividing, so a constant 3.5 gives 256 * 3.5 = 896 at index 0, and the
// alternating sign adds up to 256 at index 128. The other slots, sines included, must cancel to
// nearly zero.
TEST(RealFft, ForwardOfConstantAndAlternatingSignHitsOneBin) {
  RealFft fft;
  struct Case {
    const char* name;
    float (*sample)(int);
    int bin;
    float expected;
  } cases[] = {
      {"constant 3.5", [](int) { return 3.5f; }, 0, 896.0f},
      {"(-1)^n", [](int n) { return n % 2 == 0 ? 1.0f : -1.0f; }, 128, 256.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array x, spectrum;
    for (int n = 0; n < 256; ++n) x[n] = c.sample(n);
    fft.Forward(x, spectrum);
    for (int k = 0; k < 256; ++k) {
      EXPECT_NEAR(spectrum[k], k == c.bin ? c.expected : 0.0f, 1e-4f) << "index " << k;
    }
  }
}

TEST(RealFft, InverseOfSingleBins) {
  RealFft fft;
  struct Case {
    int index;
    double (*expected)(int);
  } cases[] = {
      {1, [](int n) { return 2.0 * std::cos(2 * std::numbers::pi * n / 256); }},
      {129, [](int n) { return 2.0 * std::sin(2 * std::numbers::pi * n / 256); }},
      {64, [](int n) { return n % 4 == 0   ? 2.0
                              : n % 4 == 2 ? -2.0
                                           : 0.0; }},
      {192, [](int n) { return n % 4 == 1   ? 2.0
                               : n % 4 == 3 ? -2.0
                                            : 0.0; }},
      {0, [](int) { return 1.0; }},
      {128, [](int n) { return n % 2 == 0 ? 1.0 : -1.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index);
    Array spectrum{}, x;
    spectrum[c.index] = 1.0f;
    fft.Inverse(spectrum, x);
    for (int n = 0; n < 256; ++n) ASSERT_NEAR(x[n], c.expected(n), 1e-6) << "sample " << n;
  }
}

// Over a full cycle the ramp's offset cancels for k > 0, and the sum of 64n cos(2 pi k n / 256) is
// 64 * -128 = -8192 for each such k. The mean slot agrees: 256 * -8192 + 64 * 32640 = -8192. The
// sine sums are -8192 cot(pi k / 256).
TEST(RealFft, RampSpectrumHasFlatCosinesAndCotangentSines) {
  RealFft fft;
  Array x = Ramp(), spectrum;
  fft.Forward(x, spectrum);
  for (int k = 0; k <= 128; ++k) EXPECT_NEAR(spectrum[k], -8192.0f, 0.05f) << "a_" << k;
  EXPECT_NEAR(spectrum[129], -667510.7, 0.2);
  for (int k = 1; k < 128; ++k) {
    const double b = -8192.0 / std::tan(std::numbers::pi * k / 256);
    // The tolerance is a fixed share of the largest bin, about 0.67, because rounding error
    // spreads from the big low harmonics into the small high ones.
    EXPECT_NEAR(spectrum[128 + k], b, 1e-6 * 667510.7) << "b_" << k;
  }
}

// Straightforward double-precision sums of the packed layout.
Array ReferenceForward(const Array& x) {
  Array out{};
  for (int k = 0; k <= 128; ++k) {
    double a = 0.0, b = 0.0;
    for (int n = 0; n < 256; ++n) {
      // Reducing k * n modulo 256 keeps the angle within one turn, so the reference does not lose
      // precision to large arguments.
      const double angle = 2.0 * std::numbers::pi * ((k * n) % 256) / 256.0;
      a += x[n] * std::cos(angle);
      b += x[n] * std::sin(angle);
    }
    out[k] = static_cast<float>(a);
    // The sines of harmonics 0 and 128 are zero at every sample and have no slot; for k = 128 the
    // index would be 256, past the end of the array.
    if (k > 0 && k < 128) out[128 + k] = static_cast<float>(b);
  }
  return out;
}

TEST(RealFft, ForwardMatchesDirectSumsOnRandomInput) {
  RealFft fft;
  for (uint32_t seed : {1u, 2u, 3u, 99u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Array x = Random(seed, 8192.0f), spectrum;
    fft.Forward(x, spectrum);
    const Array reference = ReferenceForward(x);
    double errorSquares = 0.0, referenceSquares = 0.0;
    for (int k = 0; k < 256; ++k) {
      errorSquares += std::pow(spectrum[k] - reference[k], 2.0);
      referenceSquares += std::pow(reference[k], 2.0);
    }
    // Eight passes of single-precision storage: a few ulps of float in relative RMS terms.
    EXPECT_LT(std::sqrt(errorSquares / referenceSquares), 3e-7);
  }
}

TEST(RealFft, InverseOfForwardIs256TimesInputAndInputsStayUnchanged) {
  RealFft fft;
  for (uint32_t seed : {7u, 8u, 9u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Array original = Random(seed, 10000.0f);
    Array x = original, spectrum, back;
    fft.Forward(x, spectrum);
    EXPECT_EQ(x, original);
    // Both directions write to a separate array and must leave their input as it was, so the copy
    // is compared after the inverse.
    const Array spectrumCopy = spectrum;
    fft.Inverse(spectrum, back);
    EXPECT_EQ(spectrum, spectrumCopy);
    for (int n = 0; n < 256; ++n) {
      // The bound is absolute, 2.56 on values that reach 2,560,000, since small samples carry the
      // rounding error of the large ones.
      ASSERT_NEAR(back[n], 256.0 * original[n], 256.0 * 10000.0 * 1e-6) << "sample " << n;
    }
  }
}

// The 128-bit and 256-bit passes give the scalar form's bits: inputs of many magnitudes,
// subnormals and signed zeros, both directions; and pairs of equal impulses 64 samples apart,
// for which one 4-point join turns two equal values by sqrt(2)/2: the scalar form's difference of
// the two rounded products is exactly zero there, and a form that fused the product with the
// difference (right only where the factors are floats, as from M = 8 on) would keep the first
// product's rounding error (3 is a value whose product with sqrt(2)/2 does round).
// Afterwards the object's tables are as built: a pass that ran past its arrays would write
// into them first, the scratch array lying before them. The 256-bit form is skipped where the
// processor lacks it.
TEST(RealFft, VectorFormsGiveTheScalarFormsBits) {
  InEachVectorForm([&] {
    RealFft fft, reference;
    const auto expectScalarBits = [&](const Array& x) {
      Array a, b, backA, backB;
      fft.Forward(x, a);
      RealFftScalarForward(reference, x, b);
      EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof a), 0) << "forward";
      fft.Inverse(x, backA);
      RealFftScalarInverse(reference, x, backB);
      EXPECT_EQ(std::memcmp(backA.data(), backB.data(), sizeof backA), 0) << "inverse";
      return !testing::Test::HasFailure();
    };
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> exponent(-140, 40);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    for (int vector = 0; vector < 400; ++vector) {
      Array x;
      for (float& v : x) {
        v = vector % 7 == 0 ? 0.0f
                            : std::ldexp(mantissa(rng), vector % 3 == 0 ? exponent(rng) : 14);
      }
      if (vector % 11 == 0) x[static_cast<size_t>(vector % 256)] = -0.0f;
      ASSERT_TRUE(expectScalarBits(x)) << "random vector " << vector;
    }
    for (int at = 0; at < 64; ++at) {
      Array x{};
      x[static_cast<size_t>(at)] = x[static_cast<size_t>(at + 64)] = 3.0f;
      ASSERT_TRUE(expectScalarBits(x)) << "impulses at " << at << " and " << at + 64;
    }
    const RealFft built;
    const auto same = [](const auto& a, const auto& b) { return std::memcmp(a, b, sizeof a) == 0; };
    EXPECT_TRUE(same(fft.bitReverse, built.bitReverse) && same(fft.cosine, built.cosine) &&
                same(fft.passCosine, built.passCosine) && same(fft.passSine, built.passSine) &&
                same(fft.quarterCosine, built.quarterCosine) &&
                same(fft.quarterSine, built.quarterSine))
        << "the passes wrote outside their arrays";
  });
}

// The turn from quarter order to plain order places its rows on the output's aligned blocks, so
// it takes another way at each offset of the output from a 32-byte boundary: the scalar form's
// bits at every offset, and nothing written outside the output.
TEST(RealFft, VectorFormsGiveTheScalarFormsBitsWhereverTheOutputStarts) {
  InEachVectorForm([&] {
    RealFft fft, reference;
    const Array x = Random(5, 8192.0f);
    Array expected;
    RealFftScalarForward(reference, x, expected);
    constexpr float kGuard = 12345.0f;
    alignas(32) float buffer[kFftSize + 8];
    for (int offset = 0; offset < 8; ++offset) {
      SCOPED_TRACE(testing::Message() << "output " << offset << " floats past a 32-byte boundary");
      std::fill(std::begin(buffer), std::end(buffer), kGuard);
      const std::span<float, kFftSize> out(buffer + offset, kFftSize);
      fft.Forward(x, out);
      EXPECT_EQ(std::memcmp(out.data(), expected.data(), sizeof expected), 0);
      for (int i = 0; i < kFftSize + 8; ++i) {
        if (i < offset || i >= offset + kFftSize) {
          ASSERT_EQ(buffer[i], kGuard) << "float " << i;
        }
      }
    }
  });
}

}  // namespace
}  // namespace tarsk
