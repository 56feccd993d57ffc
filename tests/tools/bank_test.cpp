// SPDX-License-Identifier: GPL-3.0-or-later
// The bank's measurements on signals whose figures are known: a sine's loudness by BS.1770,
// where its power sits, its centroid, the envelope's level and the distance of two spectra.
#include "tools/bank/bank.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tarsk::bank {
namespace {

// `seconds` of a sine at `hz` and `amplitude` in `channels` channels.
Take Sine(double hz, double amplitude, double seconds, int channels = 1) {
  Take take;
  take.channels = channels;
  const auto frames = static_cast<size_t>(seconds * kRate);
  for (size_t i = 0; i < frames; ++i) {
    const auto x =
        static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate));
    for (int c = 0; c < channels; ++c) take.samples.push_back(x);
  }
  return take;
}

TEST(BankMeasures, LoudnessAndPeakOfSines) {
  // A full-scale 1 kHz sine in one channel is -3.01 LUFS; 20 dB down, -23.01; the same in two
  // channels adds their powers, 3 dB more.
  struct Case {
    double amplitude;
    int channels;
    double lufs, peakDbfs;
  };
  for (const Case c :
       {Case{1.0, 1, -3.01, 0.0}, Case{0.1, 1, -23.01, -20.0}, Case{0.1, 2, -20.0, -20.0}}) {
    const Loudness l = MeasureLoudness(Sine(997.0, c.amplitude, 3.0, c.channels));
    EXPECT_NEAR(l.integratedLufs, c.lufs, 0.05) << c.amplitude << " " << c.channels;
    EXPECT_NEAR(l.samplePeakDbfs, c.peakDbfs, 0.01) << c.amplitude << " " << c.channels;
  }
}

TEST(BankMeasures, WhereThePowerSits) {
  EXPECT_GT(PowerBelow(Sine(100.0, 0.5, 1.0), 250.0), 0.99);
  EXPECT_LT(PowerBelow(Sine(1000.0, 0.5, 1.0), 250.0), 0.01);
  EXPECT_NEAR(CentroidHz(Sine(1000.0, 0.5, 1.0), 0.0, 1.0), 1000.0, 20.0);
  EXPECT_NEAR(CentroidHz(Sine(3000.0, 0.5, 1.0), 0.0, 1.0), 3000.0, 30.0);
  // The band spectrum puts a sine's power into its own third-octave band.
  const std::vector<double> bands = BandSpectrum(Sine(1000.0, 0.5, 1.0), 0.0, 1.0);
  const std::vector<double> centres = BandCentres();
  ASSERT_EQ(bands.size(), centres.size());
  size_t loudest = 0;
  for (size_t b = 0; b < bands.size(); ++b) {
    if (bands[b] > bands[loudest]) loudest = b;
  }
  EXPECT_NEAR(centres[loudest], 1000.0, 120.0);
  EXPECT_GT(bands[loudest], -0.5);
}

TEST(BankMeasures, EnvelopeAndSpectralDistance) {
  // 10 ms windows of a sine of amplitude 0.1: its mean square is 0.005, -23 dB.
  const std::vector<double> env = Envelope(Sine(1000.0, 0.1, 0.5));
  ASSERT_EQ(env.size(), 50u);
  EXPECT_NEAR(env[10], 10 * std::log10(0.005), 0.05);
  // The same spectrum at another level is 0 dB away (each is relative to its whole); an octave
  // apart, far more than the bank's 3 dB.
  const std::vector<double> a = BandSpectrum(Sine(500.0, 0.5, 1.0), 0.0, 1.0);
  EXPECT_NEAR(SpectralDistance(a, BandSpectrum(Sine(500.0, 0.05, 1.0), 0.0, 1.0)), 0.0, 0.01);
  EXPECT_GT(SpectralDistance(a, BandSpectrum(Sine(1000.0, 0.5, 1.0), 0.0, 1.0)), 10.0);
}

// A 440 Hz tone whose level in dB follows `level(t)`, over the phrase's first 2.5 s.
template <typename Level>
Take Shaped(Level level) {
  Take take = Sine(440.0, 0.5, 2.5);
  for (size_t i = 0; i < take.samples.size(); ++i) {
    take.samples[i] *=
        static_cast<float>(std::pow(10.0, level(static_cast<double>(i) / kRate) / 20));
  }
  return take;
}

TEST(BankMeasures, CategoryTargetsReadTheEnvelope) {
  // The chord's last note starts 188 ms in; times count from there.
  const double last = 0.1875;
  const auto pluck = [=](double t) {
    return t < last ? 0.0 : -80.0 * (t - last);
  };  // 30 dB in 375 ms
  const auto bell = [=](double t) {
    return t < last ? 0.0 : -10.0 * (t - last);
  };  // 16 dB at 1.8 s
  const auto held = [](double) { return 0.0; };
  const auto fading = [=](double t) {
    return t < last ? 0.0 : -3.0 * (t - last);
  };  // 5 dB at 1.8 s
  // Rising 20 dB from the start: within 3 dB 0.31 s after the last note, or 0.10 s.
  const auto swell = [=](double t) {
    return t < last + 0.4 ? -20.0 * (1 - t / (last + 0.4)) : 0.0;
  };
  const auto horn = [=](double t) {
    return t < last + 0.15 ? -20.0 * (1 - t / (last + 0.15)) : 0.0;
  };
  struct Case {
    const char* category;
    bool pluck, bell, held, swell, horn;  // whether each shape meets the category's target
  };
  const Case cases[] = {
      {"Pluck", true, false, false, false, false},
      {"Bell", false, true, false, false, false},
      {"Keys", true, true, false, false, false},  // keys may decay as fast as a pluck
      {"Pad", false, false, false, true, false},
      {"Brass and strings", false, false, false, false, true},
  };
  const Preset preset;
  for (const Case& c : cases) {
    const Category* category = FindCategory(c.category);
    ASSERT_NE(category, nullptr) << c.category;
    EXPECT_EQ(CheckTarget(*category, preset, Shaped(pluck)).empty(), c.pluck)
        << c.category << " pluck";
    EXPECT_EQ(CheckTarget(*category, preset, Shaped(bell)).empty(), c.bell)
        << c.category << " bell";
    EXPECT_EQ(CheckTarget(*category, preset, Shaped(held)).empty(), c.held)
        << c.category << " held";
    // Fading 5 dB over the chord: neither a key's 6 dB nor a bell's 12.
    EXPECT_FALSE(CheckTarget(*category, preset, Shaped(fading)).empty()) << c.category << " fading";
    EXPECT_EQ(CheckTarget(*category, preset, Shaped(swell)).empty(), c.swell)
        << c.category << " swell";
    EXPECT_EQ(CheckTarget(*category, preset, Shaped(horn)).empty(), c.horn)
        << c.category << " horn";
  }
}

}  // namespace
}  // namespace tarsk::bank
