// SPDX-License-Identifier: GPL-3.0-or-later
// The two buses: a stereo render against the mono machine playing the same notes, by the level
// of each channel.
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "machine/engine_seams.h"
#include "tests/machine/sound_measure.h"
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

// Oscillator 2 alone as a sine at A3 (220 Hz), its double as loud and 20 Hz above it, so that
// the two readers are two separate lines in each channel's spectrum; a held note on track
// `track`, the filter open or, with `resonant`, a low resonant low-pass that remembers its input.
struct PairFixture {
  static constexpr double kMainHz = 220.0, kDoubleHz = 240.0;
  host::Host host{kRate, 4410};

  PairFixture(int track, bool resonant, int doubleLevel = 32767, int release = 128) {
    for (const auto& [name, value] : {std::pair<const char*, int>{"Osc1Mix", 0},
                                      {"Osc2Mix", 32767},
                                      {"Osc2Width", 0},
                                      {"Osc2Double", doubleLevel},
                                      {"Osc2DblPitchLin", 32768},
                                      {"Attack", 0},
                                      {"Sustain", 128},
                                      {"Release", release}}) {
      host.Set(name, value);
    }
    if (resonant) {
      host.Set("Filter1Cut", 9000);
      host.Set("Filter1Emph", 26000);
    }
    host.SetTrackCount(4);
    host.Apply();
    // Calls of no samples move the patch into place before the note, as the renderer's do.
    for (int i = 0; i < 256; ++i) host.Render(nullptr, 0);
    host.Note(track, NoteByte(57), 100);
    host.Apply();
  }
  // count samples in calls of `call`, into left and right from `at`.
  void Play(std::vector<float>& left, std::vector<float>& right, int at, int count, int call) {
    for (int end = at + count; at < end; at += call) {
      const int n = std::min(call, end - at);
      RenderStereo(host.machine(), left.data() + at, right.data() + at, n);
    }
  }
};

// The equal-power law's two gains at position p.
std::pair<double, double> Law(double p) {
  const double theta = (1 + p) * M_PI / 4;
  return {std::sqrt(2.0) * std::cos(theta), std::sqrt(2.0) * std::sin(theta)};
}

// Each reader's level in each channel against the same pair played together (width 0): the
// main reader sits at -width and the double at +width inside the voice's own place.
TEST(DoubleWidth, TheDoublePlaysOnTheSideOppositeItsMainReader) {
  struct Case {
    float spread;
    int track;  // Alternate: even tracks left, odd right
    std::vector<float> widths;
  };
  const Case cases[] = {{0.0f, 0, {1.0f, 0.5f, 2.0f}},  // beyond 1 is 1
                        {0.5f, 1, {1.0f}},
                        {1.0f, 0, {0.6f}}};
  constexpr int kWindow = 16384, kFrom = 1024;
  const auto level = [](const std::vector<float>& x, double hz) {
    return measure::ToneAmplitude(x.data() + kFrom, kWindow, hz, kRate);
  };
  const auto play = [](const Case& c, float width, std::vector<float>& left,
                       std::vector<float>& right) {
    PairFixture pair(c.track, false);
    SetStereoPlacement(pair.host.machine(), c.spread, SpreadBy::Alternate);
    SetDoubleWidth(pair.host.machine(), width);
    pair.Play(left, right, 0, kFrom + kWindow, 300);
  };
  for (const Case& c : cases) {
    const auto [voiceLeft, voiceRight] = Law((c.track % 2 == 0 ? -1.0 : 1.0) * c.spread);
    // Together, each channel carries the voice at its place, both readers alike.
    std::vector<float> left(kFrom + kWindow), right(kFrom + kWindow);
    play(c, 0.0f, left, right);
    const double main = level(left, PairFixture::kMainHz) / voiceLeft;
    const double doubled = level(left, PairFixture::kDoubleHz) / voiceLeft;
    ASSERT_GT(main, 1000.0);
    ASSERT_GT(doubled, 1000.0);
    for (const float width : c.widths) {
      play(c, width, left, right);
      const double w = std::min(width, 1.0f);
      const auto [mainLeft, mainRight] = Law(-w);
      const auto [doubleLeft, doubleRight] = Law(w);
      const std::string label = "width " + std::to_string(width) + " spread " +
                                std::to_string(c.spread) + " track " + std::to_string(c.track);
      EXPECT_NEAR(level(left, PairFixture::kMainHz) / main, voiceLeft * mainLeft, 0.01) << label;
      EXPECT_NEAR(level(right, PairFixture::kMainHz) / main, voiceRight * mainRight, 0.01) << label;
      EXPECT_NEAR(level(left, PairFixture::kDoubleHz) / doubled, voiceLeft * doubleLeft, 0.01)
          << label;
      EXPECT_NEAR(level(right, PairFixture::kDoubleHz) / doubled, voiceRight * doubleRight, 0.01)
          << label;
    }
  }
}

TEST(DoubleWidth, WithoutADoubleThereIsNothingToWiden) {
  // The double's level at 0: a width leaves the voice as it is, both channels the mono mix.
  PairFixture pair(0, false, 0);
  SetDoubleWidth(pair.host.machine(), 1.0f);
  std::vector<float> left(4096), right(4096);
  pair.Play(left, right, 0, 4096, 300);
  ASSERT_GT(Rms(left), 100.0);
  EXPECT_EQ(left, right);
  EXPECT_FALSE(DoubleWidthPending(pair.host.machine()));
}

// A note that starts inside a chunk while the pair is apart, on a voice that has played and
// fallen silent: both channels hold silence until its trigger sample, as the mono voice does.
TEST(DoubleWidth, ANoteStartsOnItsSampleInBothChannels) {
  PairFixture pair(0, false, 32767, 0);
  SetDoubleWidth(pair.host.machine(), 1.0f);
  constexpr int kPlayed = 2000, kSilent = 4000, kDelay = 100;
  constexpr int kOnset = kDelay * 4410 / 128;  // 3445: sample 21 of a chunk
  std::vector<float> left(kPlayed + kSilent + 4410), right(left.size());
  pair.Play(left, right, 0, kPlayed, 300);
  pair.host.Note(0, 255);
  pair.host.Apply();
  pair.Play(left, right, kPlayed, kSilent, 300);
  pair.host.Note(0, NoteByte(57), 100, kDelay);
  pair.host.Apply();
  const int from = kPlayed + kSilent;
  pair.Play(left, right, from, 4410, 300);
  for (int i = from; i < from + kOnset; ++i) {
    ASSERT_EQ(left[i], 0.0f) << "sample " << i - from;
    ASSERT_EQ(right[i], 0.0f) << "sample " << i - from;
  }
  for (const std::vector<float>* x : {&left, &right}) {
    double largest = 0.0;
    for (int i = from + kOnset; i < from + kOnset + 200; ++i)
      largest = std::max(largest, std::fabs(double{(*x)[i]}));
    EXPECT_GT(largest, 1000.0) << (x == &left ? "left" : "right");
  }
}

// The rest of the voice's stages reach both channels of a pair apart alike: a note's velocity
// gain, the player's level and the amplitude LFO, each measured as the ratio of each channel to
// the same render without it (the LFO's ratio sample by sample, as the mono voice shows it).
TEST(DoubleWidth, TheVoicesGainsActOnBothChannels) {
  struct Case {
    const char* what;
    float sensitivity, level;
    int lfoDepth;
    double gain;  // expected, or 0: the mono voice's ratio at each sample
  };
  const Case cases[] = {{"velocity", 1.0f, 1.0f, 0, 100.0 / 128},
                        {"level", 0.0f, 0.25f, 0, 0.25},
                        {"amplitude LFO", 0.0f, 1.0f, 100, 0.0}};
  constexpr int kLength = 4096;
  struct Take {
    std::vector<float> left = std::vector<float>(kLength), right = left, mono = left;
  };
  const auto play = [](const Case& c, Take& take) {
    for (const float width : {0.7f, 0.0f}) {
      PairFixture pair(0, true);
      pair.host.Set("AmpDepth", c.lfoDepth);
      pair.host.Set("AmpSpeed", 90);
      pair.host.Apply();
      SetDoubleWidth(pair.host.machine(), width);
      SetVelocitySensitivity(pair.host.machine(), c.sensitivity);
      // The fixture's note starts with the first render: its velocity gain is taken then.
      SetVoiceExpression(pair.host.machine(), 0, {0.0f, 1.0f, c.level}, 0);
      std::vector<float> unused(kLength);
      pair.Play(width > 0.0f ? take.left : take.mono, width > 0.0f ? take.right : unused, 0,
                kLength, 300);
    }
  };
  Take plain, played;
  play({"plain", 0.0f, 1.0f, 0, 1.0}, plain);
  for (const Case& c : cases) {
    play(c, played);
    int compared = 0;
    for (int i = 1024; i < kLength; ++i) {
      if (std::fabs(plain.mono[i]) < 1000.0f) continue;
      const double gain = c.gain != 0.0 ? c.gain : played.mono[i] / plain.mono[i];
      ASSERT_NEAR(played.left[i], gain * plain.left[i], 1e-3 * (1 + std::fabs(plain.left[i])))
          << c.what << " left " << i;
      ASSERT_NEAR(played.right[i], gain * plain.right[i], 1e-3 * (1 + std::fabs(plain.right[i])))
          << c.what << " right " << i;
      ++compared;
    }
    ASSERT_GT(compared, 1000) << c.what;
  }
}

// The largest step from one sample to the next in x[from..to), and the largest change of step
// (the second difference): a click is a step the tone itself never takes, and a gain that jumps
// where it should glide bends the waveform where the tone never bends.
double LargestStep(const std::vector<float>& x, int from, int to) {
  double largest = 0.0;
  for (int i = from + 1; i < to; ++i)
    largest = std::max(largest, std::fabs(double{x[i]} - x[i - 1]));
  return largest;
}
double LargestBend(const std::vector<float>& x, int from, int to) {
  double largest = 0.0;
  for (int i = from + 2; i < to; ++i) {
    largest = std::max(largest, std::fabs(double{x[i]} - 2.0 * x[i - 1] + x[i - 2]));
  }
  return largest;
}

// The width moved on a held note: out to 1 in one call, held, back to 0 in one call; neither
// channel takes a step larger than the tone's own. With the filter open a change of the readers'
// gains would be heard at once; a resonant low-pass remembers its input, so that its state must
// move over to the right channel's filter and back without a jump. Once the voice's two filters
// have met, the channels are the mono mix again.
TEST(DoubleWidth, MovingTheWidthOnAHeldNoteMakesNoClick) {
  for (const bool resonant : {false, true}) {
    PairFixture pair(0, resonant);
    MachineBase* m = pair.host.machine();
    constexpr int kCall = 300, kOut = 6000, kBack = 12000, kEnd = 30000;
    std::vector<float> left(kEnd), right(kEnd);
    pair.Play(left, right, 0, kOut, kCall);
    SetDoubleWidth(m, 1.0f);
    pair.Play(left, right, kOut, kBack - kOut, kCall);
    SetDoubleWidth(m, 0.0f);
    pair.Play(left, right, kBack, kEnd - kBack, kCall);
    for (const std::vector<float>* x : {&left, &right}) {
      const std::string label =
          std::string(x == &left ? "left" : "right") + (resonant ? ", resonant" : ", open");
      // The steady tone's steps, together and apart.
      const double together = LargestStep(*x, kOut - 2000, kOut);
      const double apart = LargestStep(*x, kBack - 2000, kBack);
      ASSERT_GT(together, 100.0) << label;
      const double steady = std::max(together, apart);
      EXPECT_LT(LargestStep(*x, kOut - 10, kOut + 2 * kCall), 1.1 * steady) << label << " out";
      EXPECT_LT(LargestStep(*x, kBack - 10, kEnd), 1.1 * steady) << label << " back";
      const double bend =
          std::max(LargestBend(*x, kOut - 2000, kOut), LargestBend(*x, kBack - 2000, kBack));
      EXPECT_LT(LargestBend(*x, kOut - 10, kOut + 2 * kCall), 1.5 * bend) << label << " out";
      EXPECT_LT(LargestBend(*x, kBack - 10, kEnd), 1.5 * bend) << label << " back";
    }
    // Together again: the right channel follows the left once the two filters have met.
    EXPECT_FALSE(DoubleWidthPending(m));
    for (int i = kEnd - 4096; i < kEnd; ++i) ASSERT_EQ(left[i], right[i]) << "sample " << i;
  }
}

}  // namespace
}  // namespace tarsk
