// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavetable/spectral_shaping.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarsk {

void ApplyTiltAndPhase(PackedSpectrum spectrum, int32_t width, int32_t shape,
                       std::span<const int32_t, 256> phaseTable) noexcept {
  PhaseRotation rotation;
  ApplyTiltAndPhase(spectrum, width, shape, phaseTable, rotation);
}

void ApplyTiltAndPhase(PackedSpectrum spectrum, int32_t width, int32_t shape,
                       std::span<const int32_t, 256> phaseTable, PhaseRotation& rotation) noexcept {
  // s is rounded to single precision on purpose: width 32767 then gives exactly 1 and a tilt of
  // exactly 1, so the full-width sawtooth keeps every magnitude bit for bit.
  const float s = static_cast<float>(width / 32767.0);
  const double tilt = s * std::pow(0.7, static_cast<double>(s) - 1.0);
  const double t = shape / 32767.0;
  // 1.3 / 2^23: the 23-bit table values give phases in [0, 1.3 pi t).
  constexpr double kPhaseStep = std::numbers::pi * 1.5497207641601563e-07;
  if (!rotation.valid || rotation.shape != shape) {
    for (int k = 1; k < 128; ++k) {
      // Shape 0 makes every phase +0 (a non-negative product times +0), whose cosine is exactly 1
      // and sine exactly +0: the sine and cosine are not computed then, but still applied below.
      double c = 1.0, sn = 0.0;
      if (shape != 0) {
        const double phi = kPhaseStep * phaseTable[k] * t;
        c = std::cos(phi);
        sn = std::sin(phi);
      }
      rotation.cosine[k] = c;
      rotation.sine[k] = sn;
    }
    rotation.valid = true;
    rotation.shape = shape;
  }
  double g = 1.0;
  for (int k = 1; k < 128; ++k) {
    const double c = rotation.cosine[k], sn = rotation.sine[k];
    const double a = spectrum[k], b = spectrum[128 + k];
    spectrum[k] = static_cast<float>(g * (a * c + b * sn));
    spectrum[128 + k] = static_cast<float>(g * (b * c - a * sn));
    g *= tilt;
  }
}

void SelfPhaseWarp(std::span<const float, kFftSize> source, std::span<float, kFftSize> destination,
                   int32_t strength) noexcept {
  const double u = strength / 32767.0;
  const double m = ((u + u + 1.0) * u + 1.0) / 64.0;
  const float* w = source.data();
  for (int j = 0; j < kFftSize; ++j) {
    // |source| stays within a few times the ramp's 8192 and m <= 1/16, so y is far inside the
    // int range, where truncation corrected by one for negative fractions is the floor of y.
    const double y = w[j] * m + 128.0;
    const int32_t truncated = static_cast<int32_t>(y);
    const int32_t n = truncated - (static_cast<double>(truncated) > y ? 1 : 0);
    // The fraction is taken from y in single precision; the subtraction itself is exact.
    const double f = static_cast<double>(static_cast<float>(y)) - n;
    // Two's complement masks wrap negative and large positions round the cycle.
    const double w0 = w[n & 255];
    const double w1 = w[(n + 1) & 255];
    destination[static_cast<size_t>(j)] = static_cast<float>(w0 + (w1 - w0) * f);
  }
}

float MakeLevelSpectrum(PackedSpectrum destination, ConstPackedSpectrum source, int32_t count,
                        double shift, float blend) noexcept {
  float* d = destination.data();
  const float* s = source.data();
  std::fill(d, d + kFftSize, 0.0f);
  double energy = 0.0;
  const int32_t n = static_cast<int32_t>(std::floor(shift));
  const double f = static_cast<float>(shift - n);
  const double keep = 1.0 - f;
  const int32_t top = count - n;
  if (top > 1) {
    const double evenScale = blend;
    // Bin n + k receives two shares in turn: harmonic k - 1's part f, then harmonic k's part
    // 1 - f. Between the two it is held here, as the float the bin would hold (0 before the
    // first harmonic), instead of being stored and loaded back.
    float cosineShare = 0.0f, sineShare = 0.0f;
    for (int32_t k = 1; k < top; ++k) {
      const double scale = (k & 1) != 0 ? 1.0 : evenScale;
      const double a = s[k] * scale, b = s[128 + k] * scale;
      energy += a * a + b * b;
      const int32_t lo = n + k;  // lo + 1 <= count
      d[lo] = static_cast<float>(cosineShare + a * keep);
      d[128 + lo] = static_cast<float>(sineShare + b * keep);
      // Bin lo + 1 still holds its cleared 0 here.
      cosineShare = static_cast<float>(0.0 + a * f);
      sineShare = static_cast<float>(0.0 + b * f);
    }
    // The last harmonic sits on the level's Nyquist bin: cosine part only, no share above it.
    const double a = s[top] * ((top & 1) != 0 ? 1.0 : evenScale);
    energy += a * a;
    d[count] = static_cast<float>(cosineShare + a * keep);
    // The sine share of harmonic top - 1 falls on bin count. A 256-point spectrum has no sine
    // entry there and drops it; in smaller levels it lands on the sine of the level's Nyquist
    // bin, which is zero at every sample the level keeps.
    if (count < 128) d[128 + count] = sineShare;
  }
  d[0] = s[0];
  return static_cast<float>(energy);
}

}  // namespace tarsk
