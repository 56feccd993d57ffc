// SPDX-License-Identifier: GPL-3.0-or-later
// A peak limiter for outputs that go straight to a sound card: no sample leaves above its
// ceiling, and the gain moves in ramps rather than steps.
//
// It works on whole blocks that are known before they play (the plug-ins' grid calls of 128
// samples, already one call late), so it looks ahead inside the block and adds no latency of
// its own. Per sample the gain a peak needs is ceiling / |x|; a backward pass over the block
// turns those needs into ramps that fall at most kAttackSlope per sample towards each peak (a
// peak 6 dB over the ceiling is met by a ramp of 32 samples, 0.7 ms at 44.1 kHz, and any peak
// at least 64 samples into a block by a whole ramp from unity: short enough to meet the fastest
// attack the machine has inside one block, long enough to make no click); the forward
// pass takes the lower of that ramp and the previous gain recovering towards 1 with a release
// time constant of kReleaseSeconds. A peak in the first samples of a block, which the block
// before could not see, gets a steeper ramp: the ceiling holds whatever comes.
// A block that never reaches the ceiling while the gain is back at 1 passes unchanged, bit for
// bit. No allocation, no system call: usable on an audio thread.
#pragma once

#include <algorithm>
#include <cmath>

namespace tarsk {

class PeakLimiter {
public:
  static constexpr double kDefaultCeilingDbfs = -0.3;
  static constexpr double kReleaseSeconds = 0.050;
  static constexpr float kAttackSlope = 1.0f / 64.0f;  // gain per sample
  static constexpr int kMaxBlock = 128;

  // `fullScale` is the level of 0 dBFS in the samples' own scale (1 for -1..1).
  explicit PeakLimiter(double sampleRate, double ceilingDbfs = kDefaultCeilingDbfs,
                       double fullScale = 1.0) noexcept
      : ceiling_(static_cast<float>(fullScale * std::pow(10.0, ceilingDbfs / 20.0))),
        recovery_(static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * sampleRate)))) {}

  float ceiling() const noexcept { return ceiling_; }
  float gain() const noexcept { return gain_; }
  void Reset() noexcept { gain_ = 1.0f; }

  // Limits `count` (at most kMaxBlock) samples of two channels in place with one gain, taken
  // from the louder; `right` may be `left` (one channel) or null.
  void Process(float* left, float* right, int count) noexcept {
    count = std::min(count, kMaxBlock);
    const bool two = right != nullptr && right != left;
    float ramp[kMaxBlock];
    float next = 1.0f;
    bool over = false;
    for (int i = count - 1; i >= 0; --i) {
      const float peak =
          two ? std::max(std::fabs(left[i]), std::fabs(right[i])) : std::fabs(left[i]);
      const float need = peak > ceiling_ ? ceiling_ / peak : 1.0f;
      over |= peak > ceiling_;
      next = std::min(need, next + kAttackSlope);
      ramp[i] = next;
    }
    if (!over && gain_ == 1.0f) return;
    float g = gain_;
    for (int i = 0; i < count; ++i) {
      g = std::min(ramp[i], g + (1.0f - g) * recovery_);
      // Within a ten-thousandth of 1 (0.001 dB, about 0.45 s after a peak) the gain is 1: a
      // limiter at rest leaves the samples alone.
      if (g > 0.9999f && ramp[i] == 1.0f) g = 1.0f;
      left[i] *= g;
      if (two) right[i] *= g;
    }
    gain_ = g;
  }

private:
  float ceiling_;
  float recovery_;
  float gain_ = 1.0f;
};

}  // namespace tarsk
