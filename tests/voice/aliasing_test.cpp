// SPDX-License-Identifier: GPL-3.0-or-later
// What a listener hears of the band limiting: a band-limited sawtooth played one note per octave
// from 8 Hz to 8 kHz, with the energy that lands between the harmonics (aliasing) measured
// against the harmonic energy. The same measurement is shown to fail for a reader without the
// step correction, for one that reads a mip level too low and for one that loses the steps'
// sub-sample timing.
#include <cmath>
#include <complex>
#include <cstdio>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

#include "voice/oscillator_fixture.h"

namespace tarsk {
namespace {

using oscillator_test::FillSet;
using oscillator_test::FrequencyFor;
using oscillator_test::kSampleRate;
using oscillator_test::OscillatorFixture;

// 2^16 samples: with an increment of c * 2^16 the render holds exactly c cycles, so every
// harmonic falls on a bin that is a multiple of c. With c odd, and so prime to the length, a
// frequency folded at half the sample rate lands off those bins: all inharmonic energy is
// aliasing (or the output's rounding), with no window and no leakage.
constexpr int kLog2Length = 16;
constexpr int kLength = 1 << kLog2Length;
constexpr int kWarmUp = 1024;  // lets the ring and the first index change settle

// Level L: 256 >> L points of a sawtooth with harmonics up to 128 >> L, every 2^L-th point of
// the 256-point rendering; one gain for all levels, putting level 0's peak at 8000.
void BuildSawtooth(WaveTableSet& set) {
  std::vector<double> level0(256);
  auto saw = [](int harmonics, double x) {
    double sum = 0.0;
    for (int h = 1; h <= harmonics; ++h) sum += std::sin(h * x) / h;
    return sum;
  };
  double peak = 0.0;
  for (int i = 0; i < 256; ++i) {
    peak = std::max(peak, std::abs(saw(128, 2.0 * std::numbers::pi * i / 256.0)));
  }
  const double gain = 8000.0 / peak;
  FillSet(set, [&](int level, int i) {
    const int points = 256 >> level;
    if (i >= points) return int16_t{0};
    const double x = 2.0 * std::numbers::pi * (i << level) / 256.0;
    return static_cast<int16_t>(std::lround(gain * saw(128 >> level, x)));
  });
}

// In-place radix-2 transform; the length is a power of two.
void Transform(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> unit(std::cos(angle), std::sin(angle));
    for (size_t start = 0; start < n; start += len) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[start + k];
        const std::complex<double> v = a[start + k + len / 2] * w;
        a[start + k] = u + v;
        a[start + k + len / 2] = u - v;
        w *= unit;
      }
    }
  }
}

struct Measurement {
  double frequency;  // Hz
  double aliasDb;    // inharmonic against harmonic energy
};

class AliasingTest : public OscillatorFixture, public ::testing::Test {
protected:
  AliasingTest() { BuildSawtooth(set); }

  // Plays `cycles` (odd) cycles per render length with the given fault and measures.
  Measurement Measure(int cycles, CoreRenderFault fault) {
    OscillatorCore core(settings, service.get(), PhaseScale);
    core.table = &set;
    const uint32_t increment = static_cast<uint32_t>(cycles) << (32 - kLog2Length);
    core.frequency = FrequencyFor(increment);

    uint32_t ratios[32];
    std::fill_n(ratios, 32, kUnitRatio);
    std::vector<float> out(kWarmUp + kLength);
    for (int done = 0; done < kWarmUp + kLength; done += 32) {
      RenderCoreWithFault(core, out.data() + done, 32, ratios, fault);
    }
    // The frequency is exactly what it is meant to be: the phase moved by the increment per
    // sample.
    EXPECT_EQ(core.phase, static_cast<uint32_t>(kWarmUp + kLength) * increment);

    std::vector<std::complex<double>> bins(kLength);
    for (int i = 0; i < kLength; ++i) bins[i] = out[kWarmUp + i];
    Transform(bins);
    double harmonic = 0.0;
    double inharmonic = 0.0;
    for (int k = 1; k < kLength / 2; ++k) {
      (k % cycles == 0 ? harmonic : inharmonic) += std::norm(bins[k]);
    }
    return {cycles * kSampleRate / kLength, 10.0 * std::log10(inharmonic / harmonic)};
  }

  WaveTableSet set;
};

// The odd cycle count per render length nearest to f.
int CyclesFor(double frequency) {
  const int c = static_cast<int>(std::lround(frequency * kLength / kSampleRate));
  return c | 1;
}

TEST_F(AliasingTest, SawtoothAliasingStaysLowInEveryOctave) {
  // The bound rises by 2.9 dB per octave, as the measured aliasing does (twice the notes' table
  // steps per second at level 0, twice the energy in the highest harmonics above). It sits about
  // 14 dB above the correct oscillator and at least 20 dB below each broken one.
  auto bound = [](int octave) { return -62.0 + 2.9 * octave; };
  std::printf("%9s %9s %9s %9s %9s %9s\n", "Hz", "bound", "alias", "no step", "level-1", "q = 0");
  for (int octave = 0; octave <= 10; ++octave) {
    const int cycles = CyclesFor(8.0 * (1 << octave));
    const Measurement good = Measure(cycles, CoreRenderFault::kNone);
    const Measurement held = Measure(cycles, CoreRenderFault::kNoStepCorrection);
    const Measurement late = Measure(cycles, CoreRenderFault::kPositionZero);
    // Below an increment of 2^24 (44100 / 256 = 172 Hz) level 0 is already the lowest: there
    // is no level below it to read by mistake.
    const bool hasLowerLevel = good.frequency > 44100.0 / 256.0;
    const double lowDb =
        hasLowerLevel ? Measure(cycles, CoreRenderFault::kLevelOneTooLow).aliasDb : NAN;
    std::printf("%9.2f %9.1f %9.1f %9.1f %9.1f %9.1f\n", good.frequency, bound(octave),
                good.aliasDb, held.aliasDb, lowDb, late.aliasDb);
    SCOPED_TRACE(::testing::Message() << good.frequency << " Hz");
    EXPECT_LT(good.aliasDb, bound(octave));
    EXPECT_GT(held.aliasDb, bound(octave));
    EXPECT_GT(late.aliasDb, bound(octave));
    if (hasLowerLevel) {
      EXPECT_GT(lowDb, bound(octave));
    }
  }
}

}  // namespace
}  // namespace tarsk
