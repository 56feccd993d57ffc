#include "wavetable/spectral_shaping.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarsk {

void ApplyTiltAndPhase(PackedSpectrum spectrum, int32_t width, int32_t shape,
                       std::span<const int32_t, 256> phaseTable) noexcept {
  // s is rounded to single precision on purpose: width 32767 then gives exactly 1 and a tilt of
  // exactly 1, so the full-width sawtooth keeps every magnitude bit for bit.
  const float s = static_cast<float>(width / 32767.0);
  const double tilt = s * std::pow(0.7, static_cast<double>(s) - 1.0);
  const double t = shape / 32767.0;
  // 1.3 / 2^23: the 23-bit table values give phases in [0, 1.3 pi t).
  constexpr double kPhaseStep = std::numbers::pi * 1.5497207641601563e-07;
  double g = 1.0;
  for (int k = 1; k < 128; ++k) {
    const double phi = kPhaseStep * phaseTable[k] * t;
    const double c = std::cos(phi), sn = std::sin(phi);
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
  for (int j = 0; j < kFftSize; ++j) {
    // |source| stays within a few times the ramp's 8192 and m <= 1/16, so y is far inside the
    // int range.
    const double y = source[j] * m + 128.0;
    const int32_t n = static_cast<int32_t>(std::floor(y));
    // The fraction is taken from y in single precision; the subtraction itself is exact.
    const double f = static_cast<double>(static_cast<float>(y)) - n;
    // Two's complement masks wrap negative and large positions round the cycle.
    const double w0 = source[static_cast<size_t>(n & 255)];
    const double w1 = source[static_cast<size_t>((n + 1) & 255)];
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
    for (int32_t k = 1; k < top; ++k) {
      const double scale = k % 2 == 0 ? static_cast<double>(blend) : 1.0;
      const double a = s[k] * scale, b = s[128 + k] * scale;
      energy += a * a + b * b;
      const int32_t lo = n + k;  // lo + 1 <= count
      d[lo] = static_cast<float>(d[lo] + a * keep);
      d[lo + 1] = static_cast<float>(d[lo + 1] + a * f);
      d[128 + lo] = static_cast<float>(d[128 + lo] + b * keep);
      // The share above bin 127 has no sine entry in a 256-point spectrum and is dropped; in
      // smaller levels it lands on the sine of the level's Nyquist bin, which is zero at every
      // sample the level keeps.
      if (lo + 1 < 128) d[128 + lo + 1] = static_cast<float>(d[128 + lo + 1] + b * f);
    }
    // The last harmonic sits on the level's Nyquist bin: cosine part only, no share above it.
    const double a = s[top] * (top % 2 == 0 ? static_cast<double>(blend) : 1.0);
    energy += a * a;
    d[count] = static_cast<float>(d[count] + a * keep);
  }
  d[0] = s[0];
  return static_cast<float>(energy);
}

}  // namespace tarsk
