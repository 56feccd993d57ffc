// SPDX-License-Identifier: GPL-3.0-or-later
// The safety limiter in blocks of 128, as the plug-ins run it: the ceiling, the gain's ramps and
// recovery, and silence from it where nothing reaches the ceiling.
#include "notes/limiter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace tarsk {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

// A 440 Hz wave between 0.2 and 1 times `quiet`, with a burst at `loud` from sample `from` to
// `to`: never near zero, so that out / in is the limiter's gain at every sample.
std::vector<float> Burst(int frames, int from, int to, double quiet, double loud) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double a = i >= from && i < to ? loud : quiet;
    x[static_cast<size_t>(i)] =
        static_cast<float>(a * (0.6 + 0.4 * std::sin(2 * M_PI * 440.0 * i / kRate)));
  }
  return x;
}

void Limit(PeakLimiter& limiter, std::vector<float>& left, std::vector<float>* right = nullptr) {
  for (size_t at = 0; at < left.size(); at += kBlock) {
    limiter.Process(left.data() + at, right != nullptr ? right->data() + at : nullptr, kBlock);
  }
}

TEST(PeakLimiter, HoldsTheCeilingWithRampsAndRecovers) {
  const double ceiling = std::pow(10.0, -0.3 / 20);
  // Bursts 10 dB over full scale: one that starts well inside a block, which the limiter sees
  // coming, and one that starts on a block's fifth sample, which it cannot.
  for (const int from : {100 * kBlock + 64, 100 * kBlock + 5}) {
    const int to = from + 4800;
    const std::vector<float> in = Burst(48000, from, to, 0.25, 3.16);
    std::vector<float> out = in;
    PeakLimiter limiter(kRate);
    Limit(limiter, out);
    double peak = 0.0, steepest = 0.0;
    float previous = 1.0f;
    for (size_t i = 0; i < in.size(); ++i) {
      peak = std::max(peak, static_cast<double>(std::fabs(out[i])));
      const float gain = out[i] / in[i];
      if (static_cast<int>(i) != from)
        steepest = std::max(steepest, static_cast<double>(previous - gain));
      previous = gain;
    }
    EXPECT_LE(peak, ceiling * (1 + 1e-6)) << from;
    EXPECT_GT(peak, ceiling * 0.99) << "the burst is held at the ceiling, not below it";
    // The gain falls in ramps of at most 1/64 a sample where the block shows the burst coming.
    if (from % kBlock >= 64) {
      EXPECT_LE(steepest, PeakLimiter::kAttackSlope * 1.01) << from;
    }
    // Before the burst the sine passes untouched; 40 ms after it, 6 dB from unity at most; and
    // within half a second the gain is back at exactly 1.
    for (int i = 0; i < from - kBlock; ++i) ASSERT_EQ(out[i], in[i]) << i;
    const int after = to + 1920;
    EXPECT_GT(std::fabs(out[after + 27]) / std::fabs(in[after + 27]), 0.5);
    for (int i = to + 24000; i < 48000; ++i) ASSERT_EQ(out[i], in[i]) << i;
  }
}

TEST(PeakLimiter, OneGainForBothChannels) {
  std::vector<float> left = Burst(12800, 1000, 8000, 0.5, 2.0);
  std::vector<float> right = Burst(12800, 0, 12800, 0.1, 0.1);
  const std::vector<float> quiet = right;
  PeakLimiter limiter(kRate);
  Limit(limiter, left, &right);
  for (int i = 4000; i < 8000; ++i) {
    // The quiet channel is turned down with the loud one, by the gain the loud one needed.
    const double gain = right[i] / quiet[i];
    EXPECT_NEAR(gain, std::pow(10.0, -0.3 / 20) / 2.0, 0.03) << i;
  }
}

}  // namespace
}  // namespace tarsk
