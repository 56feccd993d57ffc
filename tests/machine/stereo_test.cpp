// SPDX-License-Identifier: GPL-3.0-or-later
// The two buses: a stereo render against the mono machine playing the same notes, by the level
// of each channel.
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "machine/engine_seams.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 8192;

// The machine's note byte of a semitone 0..119.
int NoteByte(int semitone) { return (semitone / 12) * 16 + semitone % 12 + 1; }

struct Take {
  std::vector<float> mono, left, right;
};

// The same notes (track, semitone) on two machines, one rendered mono and one in stereo; the
// sawtooth of the defaults, with a tick of the host between render calls of 300 samples, so that
// a call ends inside a chunk of the mix.
Take Play(const std::vector<std::pair<int, int>>& notes, float spread, SpreadBy by) {
  host::Host mono(kRate, 4410), stereo(kRate, 4410);
  Take take{std::vector<float>(kFrames), std::vector<float>(kFrames), std::vector<float>(kFrames)};
  for (host::Host* h : {&mono, &stereo}) {
    h->SetTrackCount(20);
    for (const auto& [track, semitone] : notes) h->Note(track, NoteByte(semitone), 100);
    h->Apply();
  }
  SetStereoPlacement(stereo.machine(), spread, by);
  for (int at = 0; at < kFrames; at += 300) {
    const int n = std::min(300, kFrames - at);
    mono.Render(take.mono.data() + at, n);
    RenderStereo(stereo.machine(), take.left.data() + at, take.right.data() + at, n);
  }
  return take;
}

double Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (size_t i = 2048; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(x.size() - 2048));
}

TEST(StereoBuses, NoSpreadIsTheMonoMixInBothChannels) {
  const std::vector<std::pair<int, int>> chord = {{0, 45}, {1, 52}, {2, 57}, {3, 61}, {7, 90}};
  for (SpreadBy by : {SpreadBy::Key, SpreadBy::Alternate}) {
    const Take take = Play(chord, 0.0f, by);
    ASSERT_GT(Rms(take.mono), 100.0);
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(take.left[i], take.mono[i]) << "sample " << i;
      ASSERT_EQ(take.right[i], take.mono[i]) << "sample " << i;
    }
  }
}

// Each channel's level against the mono voice's: the equal-power law, sqrt(2) cos and sin of
// (1 + p) pi / 4, their squares summing to 2 wherever the voice sits.
TEST(StereoBuses, ByKeyTheLowestKeyLeftTheHighestRight) {
  struct Case {
    int semitone;
    float spread;
    double position;  // -1 left .. +1 right
  };
  const Case cases[] = {
      {0, 1.0f, -1.0},            // the lowest key: all left
      {119, 1.0f, 1.0},           // the highest: all right
      {30, 1.0f, 30 / 59.5 - 1},  // between, by its key
      {90, 0.5f, 0.5 * (90 / 59.5 - 1)},
      {30, 1.5f, 30 / 59.5 - 1},  // a spread beyond 100 % is 100 %
  };
  for (const Case& c : cases) {
    const Take take = Play({{0, c.semitone}}, c.spread, SpreadBy::Key);
    const double level = Rms(take.mono);
    ASSERT_GT(level, 10.0) << c.semitone;
    const double theta = (1 + c.position) * M_PI / 4;
    const double left = std::sqrt(2.0) * std::cos(theta), right = std::sqrt(2.0) * std::sin(theta);
    EXPECT_NEAR(Rms(take.left) / level, left, 1e-4) << c.semitone;
    EXPECT_NEAR(Rms(take.right) / level, right, 1e-4) << c.semitone;
    // Each channel is the mono voice scaled, in phase: neither is turned upside down.
    for (int i = 0; i < kFrames; i += 61) {
      ASSERT_NEAR(take.left[i], left * take.mono[i], 1e-3 + 1e-5 * std::fabs(take.mono[i])) << i;
      ASSERT_NEAR(take.right[i], right * take.mono[i], 1e-3 + 1e-5 * std::fabs(take.mono[i])) << i;
    }
  }
}

TEST(StereoBuses, AlternateSpreadsConsecutiveVoices) {
  // The same key on voices 0, 1, 2 and 3: even voices left, odd voices right, whatever the key.
  for (int track : {0, 1, 2, 3}) {
    const Take take = Play({{track, 100}}, 1.0f, SpreadBy::Alternate);
    const double level = Rms(take.mono);
    ASSERT_GT(level, 10.0);
    const bool left = track % 2 == 0;
    EXPECT_NEAR(Rms(take.left) / level, left ? std::sqrt(2.0) : 0.0, 1e-4) << track;
    EXPECT_NEAR(Rms(take.right) / level, left ? 0.0 : std::sqrt(2.0), 1e-4) << track;
  }
  // Half the spread: the law at a quarter of the way from the centre to each side.
  const Take half = Play({{1, 20}}, 0.5f, SpreadBy::Alternate);
  EXPECT_NEAR(Rms(half.right) / Rms(half.left), std::tan(1.5 * M_PI / 4), 1e-4);
}

}  // namespace
}  // namespace tarsk
