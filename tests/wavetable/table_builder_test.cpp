// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavetable/table_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "tests/support/table_sets.h"
#include "wavetable/build_table_set.h"

namespace tarsk {
namespace {

constexpr int16_t kMarker = 0x5A5A;

using Shape = SetInputs;

class TableBuilderTest : public testing::Test {
protected:
  // Builds one set for `s` and returns it, after checking the delivery.
  const WaveTableSet& Build(const Shape& s) {
    sets.push_back(std::make_unique<WaveTableSet>());
    WaveTableSet* set = sets.back().get();
    std::fill(std::begin(set->slots), std::end(set->slots), kMarker);
    BuildTableSet(builder, s, *set, reply);
    EXPECT_FALSE(builder.busy);
    EXPECT_EQ(builder.replyQueue, nullptr);
    void* delivered = nullptr;
    EXPECT_FALSE(reply.Dequeue(delivered)) << "more than one enqueue";
    return *set;
  }

  std::vector<WaveTableSet*> liveSets;
  TableBuilder builder{liveSets};
  LockFreeQueue reply{15};
  std::vector<std::unique_ptr<WaveTableSet>> sets;
};

void ExpectSamples(const int16_t* level, int first, std::initializer_list<int> expected) {
  int i = first;
  for (int e : expected) {
    EXPECT_NEAR(level[i], e, 1) << "slot " << i;
    ++i;
  }
}

double RmsAroundMean(const int16_t* level, int n) {
  double mean = 0.0, squares = 0.0;
  for (int i = 0; i < n; ++i) mean += level[i];
  mean /= n;
  for (int i = 0; i < n; ++i) squares += (level[i] - mean) * (level[i] - mean);
  return std::sqrt(squares / n);
}

TEST(TableBuilderPhaseTable, MatchesItsStatedRows) {
  std::vector<WaveTableSet*> none;
  TableBuilder builder(none);
  const int32_t first[] = {6197696, 3098848, 5743728, 7066168};
  const int32_t middle[] = {8388599, 8388603, 8388605, 8388606};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(builder.phaseTable[i], first[i]);
    EXPECT_EQ(builder.phaseTable[125 + i], middle[i]);
  }
  for (int i = 129; i < 256; ++i) EXPECT_EQ(builder.phaseTable[i], 8388607) << i;
  for (int i = 0; i < 256; ++i) EXPECT_LT(builder.phaseTable[i], 1 << 23);
}

TEST_F(TableBuilderTest, DefaultsGiveTheScaledRamp) {
  const WaveTableSet& set = Build({});
  ExpectSamples(set.Level(0), 0, {-7094, -7038, -6983, -6928});
  ExpectSamples(set.Level(0), 252, {6872, 6928, 6983, 7038});
  ExpectSamples(set.Level(1), 0, {-3574, -7924, -6364, -7100});
  ExpectSamples(set.Level(7), 0, {-27, -27});
  EXPECT_NEAR(RmsAroundMean(set.Level(0), 256), 4096.0, 8.0);
}

TEST_F(TableBuilderTest, FullModeGivesSquare) {
  const WaveTableSet& set = Build({.mode = 128});
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(set.Level(0)[i], i < 128 ? -4127 : 4063, 1) << i;
}

TEST_F(TableBuilderTest, FullShiftLeavesOnlyTheMeanInLevelsThreeToSeven) {
  const WaveTableSet& set = Build({.shift = 32767});
  for (int level = 3; level < 8; ++level) {
    for (int i = 0; i < (256 >> level); ++i) {
      EXPECT_NEAR(set.Level(level)[i], -27, 1) << "level " << level << " slot " << i;
    }
  }
}

const Shape kVariety[] = {
    {},
    {.mode = 64, .shape = 20000, .strength = 9000, .width = 24000, .shift = 5000},
    {.mode = 0, .shape = 32767, .strength = 32767, .width = 0, .shift = 32767},
    {.mode = 126, .shape = 0, .strength = 16384, .width = 32767, .shift = 0},
    {.mode = 128, .shape = 3000, .strength = 25000, .width = 12000, .shift = 17000},
};

TEST_F(TableBuilderTest, ModesOneTwentySevenAndOneTwentyEightAgree) {
  for (Shape s : kVariety) {
    s.mode = 127;
    const WaveTableSet& a = Build(s);
    s.mode = 128;
    const WaveTableSet& b = Build(s);
    EXPECT_TRUE(std::equal(std::begin(a.slots), std::end(a.slots), std::begin(b.slots)));
  }
}

TEST_F(TableBuilderTest, WritesOnlyTheSamplesOfEachLevelAndLevelSevenIsFlat) {
  for (const Shape& s : kVariety) {
    const WaveTableSet& set = Build(s);
    for (int level = 0; level < 8; ++level) {
      for (int i = 256 >> level; i < 256; ++i) {
        ASSERT_EQ(set.Level(level)[i], kMarker) << "level " << level << " slot " << i;
      }
    }
    EXPECT_EQ(set.Level(7)[0], set.Level(7)[1]);
  }
}

TEST_F(TableBuilderTest, BuildDeliversItsSetOnceThenIdles) {
  WaveTableSet set;
  builder.mode = builder.shape = builder.strength = builder.shift = 0;
  builder.width = 32767;
  builder.outputSet = &set;
  builder.replyQueue = &reply;
  builder.busy = true;
  builder.Build();
  EXPECT_FALSE(builder.busy);
  EXPECT_EQ(builder.replyQueue, nullptr);
  void* delivered = nullptr;
  EXPECT_TRUE(reply.Dequeue(delivered));
  EXPECT_EQ(delivered, &set);
  EXPECT_FALSE(reply.Dequeue(delivered)) << "more than one enqueue";
  // The same bits as the one call that callers use.
  const auto alone = BuildTableSet(SetInputs{});
  EXPECT_TRUE(support::SameSamples(set, *alone));
}

TEST_F(TableBuilderTest, IdleBuildTouchesNothing) {
  WaveTableSet set;
  std::fill(std::begin(set.slots), std::end(set.slots), kMarker);
  builder.outputSet = &set;
  builder.replyQueue = &reply;
  builder.busy = false;
  builder.Build();
  EXPECT_EQ(builder.replyQueue, &reply);
  EXPECT_EQ(builder.outputSet, &set);
  EXPECT_TRUE(std::all_of(std::begin(set.slots), std::end(set.slots),
                          [](int16_t v) { return v == kMarker; }));
  void* v = nullptr;
  EXPECT_FALSE(reply.Dequeue(v));
}

TEST_F(TableBuilderTest, FullReplyQueueLeavesSetUndeliveredButBuilderIdle) {
  LockFreeQueue full(1);
  int dummy = 0;
  ASSERT_TRUE(full.Enqueue(&dummy));
  WaveTableSet set;
  builder.mode = builder.shape = builder.strength = builder.shift = 0;
  builder.width = 32767;
  builder.outputSet = &set;
  builder.replyQueue = &full;
  builder.busy = true;
  builder.Build();
  EXPECT_FALSE(builder.busy);
  EXPECT_EQ(builder.replyQueue, nullptr);
  void* v = nullptr;
  ASSERT_TRUE(full.Dequeue(v));
  EXPECT_EQ(v, &dummy);
  EXPECT_FALSE(full.Dequeue(v));
}

TEST_F(TableBuilderTest, OrdinarySetsBelowTheCeilingKeepTheirLoudness) {
  // Mode 126 on the nearly even-only warp leaves 1/64 of the even harmonics: the largest gain of
  // any set that Mode does not empty (about 55), still normalized to 4096.
  for (const Shape& s : {Shape{.mode = 126, .strength = 16384}, Shape{.width = 0},
                         Shape{.mode = 128}, Shape{.mode = 64, .shape = 20000, .strength = 9000}}) {
    const WaveTableSet& set = Build(s);
    EXPECT_NEAR(RmsAroundMean(set.Level(0), 256), 4096.0, 4096.0 * 0.01) << s.mode;
  }
}

TEST_F(TableBuilderTest, NearlyEmptyHarmonicsHoldTheGainAtTheCeiling) {
  // Mode 127/128 removes the even harmonics, and a warp of reading speed 2 (Strength 16384) or
  // 4 (Strength 32767) leaves almost nothing else: E is about 2 and 4e-7, which would ask for a
  // gain of about 1900 and 4.5e6. Held at kGainCeiling, a set keeps its mean times 64 (-8192
  // for the four-fold ramp, whose mean is exactly -128) and a faint residue around it.
  struct Case {
    Shape shape;
    double residue;  // largest distance of a sample from the mean (one narrow spike at 16384)
  } cases[] = {
      {{.mode = 128, .strength = 16384}, 2048.0},
      {{.mode = 127, .strength = 32767}, 2.0},
      {{.mode = 128, .strength = 32767}, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.shape.mode << " strength " << c.shape.strength);
    const WaveTableSet& set = Build(c.shape);
    EXPECT_LT(RmsAroundMean(set.Level(0), 256), 200.0);
    const int mean = set.Level(7)[0];
    if (c.shape.strength == 32767) {
      EXPECT_NEAR(mean, -128 * kGainCeiling, 1);
    }
    for (int level = 0; level < 8; ++level) {
      for (int i = 0; i < (256 >> level); ++i) {
        ASSERT_NEAR(set.Level(level)[i], mean, c.residue) << "level " << level << " slot " << i;
      }
    }
  }
}

TEST_F(TableBuilderTest, SoundChangesContinuouslyAcrossAnEmptySpectrum) {
  // Strength moved one step at a time through both points at Mode 128. Approaching them, the
  // gain first grows, then the largest sample is held at full scale, then the gain stops at
  // the ceiling and the harmonics fade. A sample wrapping round the 16-bit range would jump by
  // tens of thousands from one step to the next, and would raise the level's loudness above
  // the 4096 that no set exceeds.
  struct Sweep {
    int32_t from, to;
  } sweeps[] = {{16320, 16448}, {32640, 32767}};
  for (const Sweep& sweep : sweeps) {
    std::vector<int16_t> previous;
    for (int32_t strength = sweep.from; strength <= sweep.to; ++strength) {
      SCOPED_TRACE(testing::Message() << "strength " << strength);
      const WaveTableSet& set = Build({.mode = 128, .strength = strength});
      const int16_t* level0 = set.Level(0);
      ASSERT_LE(RmsAroundMean(level0, 256), 4096.0 * 1.01);
      if (!previous.empty()) {
        int change = 0;
        for (int i = 0; i < 256; ++i) change = std::max(change, std::abs(level0[i] - previous[i]));
        ASSERT_LT(change, 12000);
      }
      previous.assign(level0, level0 + 256);
    }
  }
}

TEST_F(TableBuilderTest, SetThatWouldOverflowIsScaledToFit) {
  // A narrow, peaky waveform whose level 0 at the normal gain would exceed the 16-bit range
  // by about an eighth: it is scaled so that its largest sample is 32767.
  const WaveTableSet& set = Build({.mode = 124, .shape = 32767, .strength = 12287, .width = 0});
  int peak = 0;
  for (int level = 0; level < 8; ++level) {
    const int16_t* samples = set.Level(level);
    const int n = 256 >> level;
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(int{samples[i]}));
  }
  EXPECT_GE(peak, 32760);
  EXPECT_LE(peak, 32767);
  // Quieter than the normal 4096 by the same factor, not louder as wrapped samples would make it.
  const double rms = RmsAroundMean(set.Level(0), 256);
  EXPECT_GT(rms, 4096.0 * 0.8);
  EXPECT_LT(rms, 4096.0 * 0.95);
}

TEST(StoreLevel, TruncatesKeepsLowSixteenBitsAndTakesEveryStepthSample) {
  float source[256] = {};
  source[0] = 1.75f;
  source[2] = -1.75f;
  source[4] = 40000.0f;   // wraps: 40000 - 65536
  source[6] = -70000.5f;  // -70000 + 65536
  source[8] = 1e30f;      // far beyond any integer type: clamped, still defined
  source[10] = std::nanf("");
  int16_t level[256];
  std::fill(std::begin(level), std::end(level), kMarker);
  StoreLevel(level, source, 1, 1.0f);
  EXPECT_EQ(level[0], 1);
  EXPECT_EQ(level[1], -1);
  EXPECT_EQ(level[2], 40000 - 65536);
  EXPECT_EQ(level[3], -70000 + 65536);
  EXPECT_EQ(level[4], 0);
  EXPECT_EQ(level[5], 0);
  EXPECT_EQ(level[127], 0);
  EXPECT_EQ(level[128], kMarker);
}

}  // namespace
}  // namespace tarsk
