// SPDX-License-Identifier: GPL-3.0-or-later
// A one-pole high-pass that takes a signal's mean away: y[n] = x[n] - x[n-1] + r * y[n-1].
//
// The machine's waveforms carry their own mean (a pulse of unequal halves, a shifted shape), so
// its output has a DC offset by design; this filter is for outputs that must not have one.
// With the pole r = exp(-2 pi fc / fs) the response is -3 dB at fc; a 5 Hz corner costs 0.26 dB
// at 20 Hz and 0.06 dB at 40 Hz, and the filter settles with a time constant of
// 1 / (2 pi fc) = 32 ms. State in double: at r near 1 a float state would add its own offset.
// After its input falls silent the output decays by r a sample and would pass through the
// subnormal floats (below 1.2e-38, many times slower to compute with wherever the host leaves
// denormal flushing off) for half a second at 48 kHz; so the filter flushes its own state to
// zero below 1e-30, far under anything audible, and its output is exact silence instead.
// No allocation, no branches: usable on an audio thread.
#pragma once

#include <cmath>

namespace tarsk {

class DcBlocker {
public:
  static constexpr double kDefaultCornerHz = 5.0;
  static constexpr double kFlushBelow = 1e-30;

  explicit DcBlocker(double sampleRate, double cornerHz = kDefaultCornerHz) noexcept
      : pole_(std::exp(-2.0 * 3.14159265358979323846 * cornerHz / sampleRate)) {}

  double pole() const noexcept { return pole_; }
  void Reset() noexcept { previousInput_ = previousOutput_ = 0.0; }

  // Filters `count` samples in place.
  void Process(float* samples, int count) noexcept {
    double x1 = previousInput_, y1 = previousOutput_;
    for (int i = 0; i < count; ++i) {
      const double x = samples[i];
      double y = x - x1 + pole_ * y1;
      y = std::fabs(y) < kFlushBelow ? 0.0 : y;
      x1 = x;
      y1 = y;
      samples[i] = static_cast<float>(y);
    }
    previousInput_ = x1;
    previousOutput_ = y1;
  }

private:
  double pole_;
  double previousInput_ = 0.0, previousOutput_ = 0.0;
};

}  // namespace tarsk
