// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavetable/spectral_shaping.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

#include "wavetable/ramp.h"
#include "wavetable/real_fft.h"
#include "wavetable/table_builder.h"

namespace tarsk {
namespace {

using wavetable_test::Array;
using wavetable_test::Ramp;

// Checks tilt and phase, the self phase warp and the spectrum of a single level against values
// worked out by hand or by formula. Spectra use the transform's packed layout: the mean at 0,
// cosine parts at 1 to 127, Nyquist at 128 and the sine part of harmonic k at 128 + k. The inputs
// are the ramp, its transform, seeded random numbers or small hand-filled arrays. Entries that
// tilt and phase must leave alone are compared exactly, while magnitudes and angles get a
// tolerance.
Array RampSpectrum() {
  RealFft fft;
  Array x = Ramp(), s;
  fft.Forward(x, s);
  return s;
}

Array RandomSpectrum(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  Array s;
  for (float& v : s) v = dist(rng);
  return s;
}

// Valid for k from 1 to 127 only: k = 0 would pair the mean with Nyquist, and k = 128 would read
// past the end of the array.
double Magnitude(const Array& s, int k) { return std::hypot(s[k], s[128 + k]); }

constexpr std::array<int32_t, 256> kPhases = MakePhaseTable();

// Equality is exact, so full width has to scale by exactly 1: a factor a hair below it, raised to
// the 126th power, would show at harmonic 127.
TEST(ApplyTiltAndPhase, FullWidthWithoutShapeLeavesSpectrumExactly) {
  for (const Array& original : {RampSpectrum(), RandomSpectrum(5)}) {
    Array s = original;
    ApplyTiltAndPhase(s, 32767, 0, kPhases);
    EXPECT_EQ(s, original);
  }
}

TEST(ApplyTiltAndPhase, ZeroWidthKeepsOnlyMeanFundamentalAndNyquist) {
  for (int32_t shape : {0, 12000, 32767}) {
    SCOPED_TRACE(testing::Message() << "shape " << shape);
    const Array original = RandomSpectrum(11);
    Array s = original;
    ApplyTiltAndPhase(s, 0, shape, kPhases);
    EXPECT_EQ(s[0], original[0]);
    EXPECT_EQ(s[128], original[128]);
    // Only the magnitude is compared, because a nonzero shape still turns the fundamental's cosine
    // and sine parts into each other.
    EXPECT_NEAR(Magnitude(s, 1), Magnitude(original, 1), 1e-3);
    for (int k = 2; k < 128; ++k) {
      ASSERT_EQ(s[k], 0.0f) << k;
      ASSERT_EQ(s[128 + k], 0.0f) << k;
    }
  }
}

TEST(ApplyTiltAndPhase, WidthRollsHarmonicsOffGeometrically) {
  // Harmonic k is scaled by tilt^(k - 1), tilt = s 0.7^(s - 1).
  struct Case {
    int32_t width;
    double tilt;
  } cases[] = {{8192, 0.3267}, {16384, 0.5976}, {24575, 0.8199}};
  const Array original = RampSpectrum();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width);
    Array s = original;
    ApplyTiltAndPhase(s, c.width, 0, kPhases);
    EXPECT_EQ(s[1], original[1]);
    for (int k : {2, 3, 5, 10}) {
      // Width 16384 gives s = 0.5 and tilt 0.5976, so harmonic 3 keeps 0.5976^2, about 0.357. The
      // tolerance grows with k because an error in the rounded tilt is multiplied by the power.
      EXPECT_NEAR(Magnitude(s, k) / Magnitude(original, k), std::pow(c.tilt, k - 1),
                  2e-3 * std::pow(c.tilt, k - 1) * k);
    }
  }
}

TEST(ApplyTiltAndPhase, FullShapeAdvancesEachHarmonicByItsTablePhase) {
  const Array original = RampSpectrum();
  Array s = original;
  ApplyTiltAndPhase(s, 32767, 32767, kPhases);
  for (int k : {1, 2, 3, 50, 127}) {
    // Harmonic k as R cos(theta - psi), psi = atan2(b, a); the shape moves psi back by phi.
    const double before = std::atan2(original[128 + k], original[k]);
    const double after = std::atan2(s[128 + k], s[k]);
    // Table phases are fractions of 2^23: harmonic 1 holds 3098848, about 0.369, which gives phi
    // of about 0.48 pi.
    const double phi = 1.3 * std::numbers::pi * kPhases[k] / 8388608.0;
    // atan2 wraps at half a turn, so the difference may be off by whole turns; remainder takes
    // them out.
    EXPECT_NEAR(std::remainder(before - after - phi, 2 * std::numbers::pi), 0.0, 1e-5) << k;
    EXPECT_NEAR(Magnitude(s, k), Magnitude(original, k), 1e-6 * Magnitude(original, k)) << k;
  }
}

// A rotation kept from build to build gives each build the bits a fresh one gives, whatever the
// order of the Shape values (held, changed, back to one already seen, 0 and back).
TEST(ApplyTiltAndPhase, AKeptRotationFollowsEveryShape) {
  // Declared outside the loop so that it carries over between builds. The width changes at every
  // step, so a rotation reused for a repeated shape must not bring an earlier tilt with it.
  PhaseRotation kept;
  int build = 0;
  for (const int32_t shape : {9000, 9000, 20000, 9000, 0, 0, 32767, 9000}) {
    const int32_t width = 16000 + 1000 * build;
    Array fresh = RandomSpectrum(static_cast<uint32_t>(build));
    Array reused = fresh;
    ApplyTiltAndPhase(fresh, width, shape, kPhases);
    ApplyTiltAndPhase(reused, width, shape, kPhases, kept);
    EXPECT_EQ(reused, fresh) << "build " << build << ", shape " << shape;
    ++build;
  }
}

TEST(SelfPhaseWarp, RampReadsItselfAtZeroAndFourTimesAtFullStrength) {
  const Array ramp = Ramp();
  Array out;
  SelfPhaseWarp(ramp, out, 0);
  EXPECT_EQ(out, ramp);

  SelfPhaseWarp(ramp, out, 32767);
  // Sample j holds 64j - 8192. At full strength m is 4/64, so the position is 4j - 512 + 128,
  // which wraps to 4j + 128; sample 0 reads ramp[128].
  for (int j = 0; j < 256; ++j) ASSERT_EQ(out[j], ramp[(4 * j + 128) & 255]) << j;
  // Period 64: only harmonics 4, 8, 12, ... remain.
  RealFft fft;
  Array spectrum;
  fft.Forward(out, spectrum);
  for (int k = 1; k < 128; ++k) {
    if (k % 4 == 0) {
      EXPECT_GT(Magnitude(spectrum, k), 1000.0) << k;
    } else {
      EXPECT_LT(Magnitude(spectrum, k), 0.5) << k;
    }
  }
}

TEST(SelfPhaseWarp, InterpolatesBetweenNeighboursAndWrapsNegativePositions) {
  // At strength 0 (m = 1/64): sample 0 holds -2048, so y = 96 and it reads sample 96; sample 1
  // holds -8000 and reads sample 3; sample 2 holds -8224, y = -0.5, halfway between sample 255
  // and sample 0.
  Array w{};
  w[0] = -2048.0f;
  w[1] = -8000.0f;
  w[2] = -8224.0f;
  w[3] = 10.0f;
  w[96] = 7.0f;
  w[255] = 20.0f;
  Array out;
  SelfPhaseWarp(w, out, 0);
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_EQ(out[1], 10.0f);
  // Position -0.5 wraps to 255.5, so the result is -1014.
  EXPECT_FLOAT_EQ(out[2], (20.0f - 2048.0f) / 2);
}

TEST(MakeLevelSpectrum, BlendsEvenHarmonicsAndKeepsNyquistCosineOnly) {
  Array source;
  source[0] = 3.0f;
  for (int k = 1; k <= 128; ++k) source[k] = 1.0f;
  for (int k = 1; k < 128; ++k) source[128 + k] = 2.0f;
  Array d;
  // Harmonic 4 is the Nyquist harmonic of an 8-sample cycle, where its sine is zero at every
  // sample; d[132] therefore stays 0, as do harmonics 5 and up.
  const float energy = MakeLevelSpectrum(d, source, 4, 0.0, 0.5f);
  // Harmonics 1 and 3 whole (1 + 4 each), 2 halved (0.25 + 1), 4 halved and cosine only (0.25).
  EXPECT_FLOAT_EQ(energy, 11.5f);
  Array expected{};
  expected[0] = 3.0f;
  expected[1] = 1.0f, expected[129] = 2.0f;
  expected[2] = 0.5f, expected[130] = 1.0f;
  expected[3] = 1.0f, expected[131] = 2.0f;
  expected[4] = 0.5f;
  EXPECT_EQ(d, expected);
}

TEST(MakeLevelSpectrum, HalfShiftSplitsEachHarmonicButCountsItOnce) {
  Array source{};
  source[1] = 4.0f, source[129] = -2.0f;
  source[2] = 6.0f;
  Array d;
  // Harmonic 1 moves to 11.5 and harmonic 2 to 12.5, so each gives half to both neighbours and
  // they overlap at 12. The energy is taken before the split, 56 in all; summing the squares of
  // the placed parts would give 40.
  const float energy = MakeLevelSpectrum(d, source, 128, 10.5, 1.0f);
  EXPECT_FLOAT_EQ(energy, 16.0f + 4.0f + 36.0f);
  EXPECT_EQ(d[11], 2.0f);
  EXPECT_EQ(d[12], 2.0f + 3.0f);
  EXPECT_EQ(d[13], 3.0f);
  EXPECT_EQ(d[128 + 11], -1.0f);
  EXPECT_EQ(d[128 + 12], -1.0f);
}

TEST(MakeLevelSpectrum, NothingToPlaceLeavesOnlyTheMean) {
  struct Case {
    const char* name;
    Array source;
    int32_t count;
    double shift;
    float blend;
  };
  Array evenOnly{};
  evenOnly[0] = -32.0f;
  for (int k = 2; k < 128; k += 2) evenOnly[k] = 100.0f, evenOnly[128 + k] = 50.0f;
  evenOnly[128] = 100.0f;
  const Array full = RandomSpectrum(3);
  // Harmonic 1 shifted by 15 lands on 16, which is the limit itself in one case and beyond it in
  // the other; both expect nothing but the mean.
  const Case cases[] = {
      {"blend 0 on even harmonics", evenOnly, 128, 0.0, 0.0f},
      {"shift 15 at band limit 16", full, 16, 15.0, 1.0f},
      {"shift 15 at band limit 8", full, 8, 15.0, 1.0f},
      {"band limit 1", full, 1, 0.0, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array d;
    // Stale values show whether the call writes all 256 entries, including those above the band
    // limit.
    d.fill(123.0f);
    EXPECT_EQ(MakeLevelSpectrum(d, c.source, c.count, c.shift, c.blend), 0.0f);
    EXPECT_EQ(d[0], c.source[0]);
    for (int k = 1; k < 256; ++k) ASSERT_EQ(d[k], 0.0f) << k;
  }
}

}  // namespace
}  // namespace tarsk
