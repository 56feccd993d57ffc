// SPDX-License-Identifier: GPL-3.0-or-later
#include "notes/note_allocator.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <vector>

#include "notes/dc_blocker.h"

namespace tarsk {

void PrintTo(const NoteWrite& w, std::ostream* out) {
  *out << "{tick " << w.tick << " offset " << w.offset << " track " << w.track << " note "
       << int{w.note} << " velocity " << int{w.velocity} << "}";
}

namespace {

constexpr uint8_t kOff = NoteAllocator::kNoteOff;
constexpr uint8_t kKeep = NoteAllocator::kNoVelocity;

// Feeds messages and keeps every write that comes out.
struct Feed {
  explicit Feed(int tracks) : allocator(tracks) {}
  void Take(std::span<const NoteWrite> out) { writes.insert(writes.end(), out.begin(), out.end()); }
  Feed& On(int64_t tick, int key, int velocity = 100, int offset = 0, int channel = 0) {
    return Message(tick, offset, static_cast<uint8_t>(0x90 | channel), key, velocity);
  }
  Feed& Off(int64_t tick, int key, int offset = 0, int channel = 0) {
    return Message(tick, offset, static_cast<uint8_t>(0x80 | channel), key, 0);
  }
  Feed& Cc(int64_t tick, int controller, int value, int offset = 0, int channel = 0) {
    return Message(tick, offset, static_cast<uint8_t>(0xB0 | channel), controller, value);
  }
  Feed& Message(int64_t tick, int offset, uint8_t status, int a, int b) {
    Take(allocator.Push({tick, offset, status, static_cast<uint8_t>(a), static_cast<uint8_t>(b)}));
    return *this;
  }
  std::vector<NoteWrite> Done() {
    Take(allocator.Finish());
    return writes;
  }
  NoteAllocator allocator;
  std::vector<NoteWrite> writes;
};

NoteWrite W(int64_t tick, int offset, int track, uint8_t note, uint8_t velocity = 101) {
  return {tick, offset, track, note, velocity};
}

TEST(NoteAllocator, NotesBecomeNoteBytesAndVelocitiesOnTheirTickOnceItIsOver) {
  Feed f(4);
  f.On(3, 60, 127, 21).On(3, 0, 1, 21).On(3, 119, 64, 50);
  EXPECT_TRUE(f.writes.empty()) << "tick 3 is not over yet";
  f.Off(5, 60, 9);
  // Middle C (key 60) is C-5, 0x51; key 119 is B-9, 156. Velocity 127 is the machine's 128.
  EXPECT_EQ(f.writes, (std::vector<NoteWrite>{W(3, 21, 0, 0x51, 128), W(3, 21, 1, 0x01, 1),
                                              W(3, 50, 2, 156, 65)}));
  f.Take(f.allocator.Advance(6));
  EXPECT_EQ(f.writes.back(), W(5, 9, 0, kOff, kKeep));
  EXPECT_EQ(f.allocator.sounding(), 2);
  EXPECT_EQ(f.allocator.counters().seen, 3);
  EXPECT_EQ(f.allocator.counters().played, 3);
}

TEST(NoteAllocator, OffsetsAreDelayBytesAndResetStartsAfresh) {
  Feed f(2);
  f.On(7, 60, 100, 300).On(7, 62, 100, -5);
  f.Take(f.allocator.Advance(8));
  EXPECT_EQ(f.writes, (std::vector<NoteWrite>{W(7, 127, 0, 0x51), W(7, 0, 1, 0x53)}));
  // After a reset the first message may lie at any tick, earlier ones included, and nothing of
  // before sounds or counts.
  f.allocator.Reset();
  EXPECT_EQ(f.allocator.sounding(), 0);
  EXPECT_EQ(f.allocator.counters().seen, 0);
  f.writes.clear();
  EXPECT_EQ(f.On(2, 64).Done(), (std::vector<NoteWrite>{W(2, 0, 0, 0x55)}));
}

TEST(NoteAllocator, KeysAboveTheMachinesRangeAreCountedNotPlayed) {
  Feed f(2);
  const auto writes = f.On(0, 120).On(0, 127).Done();
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(f.allocator.counters().seen, 2);
  EXPECT_EQ(f.allocator.counters().outOfRange, 2);
  EXPECT_EQ(f.allocator.counters().played, 0);
}

TEST(NoteAllocator, AReleaseInItsNotesTickWaitsForTheNextTick) {
  Feed f(1);
  // Note-on velocity 0 is a release as 0x80 is.
  const auto writes = f.On(0, 72, 100, 10).On(0, 72, 0, 90).On(4, 74).Off(4, 74, 100).Done();
  EXPECT_EQ(writes, (std::vector<NoteWrite>{W(0, 10, 0, 0x61), W(1, 0, 0, kOff, kKeep),
                                            W(4, 0, 0, 0x63), W(5, 0, 0, kOff, kKeep)}));
}

TEST(NoteAllocator, ANewNoteTakesTheTrackOfAReleaseEarlierInItsTick) {
  // Two tracks, two notes each tick, legato: every release is replaced by the next note.
  Feed f(2);
  f.On(0, 60).On(0, 64);
  for (int tick = 1; tick <= 3; ++tick) {
    f.Off(tick, 59 + tick, 5)
        .Off(tick, 63 + tick, 5)
        .On(tick, 60 + tick, 100, 5)
        .On(tick, 64 + tick, 100, 5);
  }
  const auto writes = f.Done();
  EXPECT_EQ(writes.size(), 8u);
  for (const NoteWrite& w : writes) EXPECT_NE(w.note, kOff);
  EXPECT_EQ(f.allocator.counters().played, 8);
  EXPECT_EQ(f.allocator.counters().stolen, 0);
  // A release later in the tick than the new note: the new note cuts it short.
  Feed g(1);
  const auto cut = g.On(0, 60).Off(1, 60, 80).On(1, 62, 100, 20).Done();
  EXPECT_EQ(cut, (std::vector<NoteWrite>{W(0, 0, 0, 0x51), W(1, 20, 0, 0x53)}));
  EXPECT_EQ(g.allocator.counters().stolen, 1);
}

TEST(NoteAllocator, FreeTracksFirstThenTheOldestNoteIsStolenThenNotesAreDropped) {
  Feed f(2);
  f.On(0, 60)
      .On(0, 64)
      .On(4, 67)    // no free track: steals 60's
      .Off(6, 60)   // already stolen: nothing
      .Off(6, 64)   // frees track 1
      .Off(8, 67)   // frees track 0
      .On(12, 72)   // track 1 has been free longer
      .On(16, 74)   // track 0
      .On(16, 76)   // steals 72 on track 1
      .On(16, 77);  // both tracks have a write in tick 16
  const auto writes = f.Done();
  EXPECT_EQ(writes,
            (std::vector<NoteWrite>{W(0, 0, 0, 0x51), W(0, 0, 1, 0x55), W(4, 0, 0, 0x58),
                                    W(6, 0, 1, kOff, kKeep), W(8, 0, 0, kOff, kKeep),
                                    W(12, 0, 1, 0x61), W(16, 0, 0, 0x63), W(16, 0, 1, 0x65)}));
  const NoteCounters& c = f.allocator.counters();
  EXPECT_EQ(c.seen, 7);
  EXPECT_EQ(c.played, 6);
  EXPECT_EQ(c.stolen, 2);
  EXPECT_EQ(c.dropped, 1);
}

TEST(NoteAllocator, TheSustainPedalHoldsReleasesPerChannelUntilItIsLifted) {
  Feed f(4);
  f.Cc(0, 64, 127).On(0, 60).On(0, 64, 100, 0, 1).Off(1, 60).Off(1, 64, 0, 1);
  // Channel 1 has no pedal: its release is written; channel 0's is held.
  f.Take(f.allocator.Advance(2));
  EXPECT_EQ(f.writes.back(), W(1, 0, 1, kOff, kKeep));
  EXPECT_EQ(f.allocator.sounding(), 1);
  // The held key struck again: the new note takes the held note's track, no release between.
  // 67 goes to track 2, silent since the start, rather than track 1, released in tick 1.
  f.On(3, 60, 50, 7).Off(4, 60).On(5, 67).Off(5, 67, 64);
  EXPECT_EQ(f.allocator.sounding(), 2);
  f.Cc(8, 64, 63, 30);  // lifted (below 64): both releases at the pedal's place
  const auto writes = f.Done();
  EXPECT_EQ(std::vector<NoteWrite>(writes.begin() + 3, writes.end()),
            (std::vector<NoteWrite>{W(3, 7, 0, 0x51, 50), W(5, 0, 2, 0x58),
                                    W(8, 30, 0, kOff, kKeep), W(8, 30, 2, kOff, kKeep)}));
  EXPECT_EQ(f.allocator.sounding(), 0);
  EXPECT_EQ(f.allocator.counters().stolen, 0);
}

TEST(NoteAllocator, AllNotesOffRespectsThePedalAllSoundOffDoesNot) {
  Feed f(4);
  f.On(0, 60).On(0, 62, 100, 0, 1).Cc(1, 64, 100).On(1, 64).Cc(2, 123, 0);
  f.Take(f.allocator.Advance(3));
  EXPECT_EQ(f.allocator.sounding(), 3) << "the pedal holds what All Notes Off released";
  f.Cc(3, 64, 0);
  f.Take(f.allocator.Advance(4));
  EXPECT_EQ(f.allocator.sounding(), 1) << "lifting the pedal releases channel 0 only";
  f.Cc(5, 64, 127, 0, 1).Cc(5, 120, 0, 10, 1);
  const auto writes = f.Done();
  EXPECT_EQ(writes.back(), W(5, 10, 1, kOff, kKeep));
  EXPECT_EQ(f.allocator.sounding(), 0);
  // Reset all controllers lifts the pedal.
  Feed g(2);
  g.Cc(0, 64, 127).On(0, 60).Off(1, 60).Cc(2, 121, 0);
  EXPECT_EQ(g.Done().back(), W(2, 0, 0, kOff, kKeep));
}

// Random streams in which at most `tracks` notes sound at once and every message has a tick of
// its own: every note is played, and after every tick the tracks sound exactly the notes whose
// keys are down or held by the pedal.
TEST(NoteAllocator, RandomStreamsWithinTheLimitsKeepEveryNote) {
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const int tracks = 1 + static_cast<int>(random() % 20);
    NoteAllocator allocator(tracks);
    std::vector<NoteWrite> writes;
    std::map<int64_t, std::multiset<int>> expected;  // note bytes sounding after each tick
    std::set<int> down, held;                        // channel * 128 + key
    bool pedal = false;                              // on channel 3 only
    int64_t tick = 0;
    for (int i = 0; i < 3000; ++i) {
      tick += 1 + static_cast<int64_t>(random() % 3);
      const int channel = static_cast<int>(random() % 4), key = static_cast<int>(random() % 120);
      const int what = static_cast<int>(random() % 10);
      NoteInput in{tick, static_cast<int>(random() % 128), 0, 0, 0};
      std::set<int> sounding = down;
      sounding.insert(held.begin(), held.end());
      if (what == 0) {
        pedal = !pedal;
        in.status = 0xB3;
        in.data1 = 64;
        in.data2 = pedal ? 64 : 63;
        if (!pedal) held.clear();
      } else if (what < 5 && !down.empty()) {
        auto it = down.begin();
        std::advance(it, random() % down.size());
        const int up = *it;
        down.erase(it);
        if (up / 128 == 3 && pedal) held.insert(up);
        in.status = static_cast<uint8_t>(0x80 | (up / 128));
        in.data1 = static_cast<uint8_t>(up % 128);
      } else {
        const int id = channel * 128 + key;
        if (down.count(id) != 0 ||
            (static_cast<int>(sounding.size()) >= tracks && held.count(id) == 0))
          continue;
        held.erase(id);
        down.insert(id);
        in.status = static_cast<uint8_t>(0x90 | channel);
        in.data1 = static_cast<uint8_t>(key);
        in.data2 = static_cast<uint8_t>(1 + random() % 127);
      }
      for (const NoteWrite& w : allocator.Push(in)) writes.push_back(w);
      std::multiset<int>& now = expected[tick];
      for (int id : down) now.insert((id % 128 / 12) * 16 + id % 128 % 12 + 1);
      for (int id : held) now.insert((id % 128 / 12) * 16 + id % 128 % 12 + 1);
    }
    for (const NoteWrite& w : allocator.Finish()) writes.push_back(w);
    EXPECT_EQ(allocator.counters().played, allocator.counters().seen);
    EXPECT_EQ(allocator.counters().stolen + allocator.counters().dropped, 0);

    std::vector<int> track(static_cast<size_t>(tracks), 0);
    size_t next = 0;
    std::set<std::pair<int64_t, int>> used;
    for (const auto& [at, notes] : expected) {
      for (; next < writes.size() && writes[next].tick <= at; ++next) {
        const NoteWrite& w = writes[next];
        ASSERT_TRUE(used.insert({w.tick, w.track}).second)
            << "two writes to track " << w.track << " in " << w.tick;
        ASSERT_LT(w.track, tracks);
        track[static_cast<size_t>(w.track)] = w.note == kOff ? 0 : w.note;
      }
      std::multiset<int> sounding;
      for (int note : track) {
        if (note != 0) sounding.insert(note);
      }
      ASSERT_EQ(sounding, notes) << "after tick " << at;
    }
  }
}

TEST(DcBlocker, TakesTheMeanAwayAndLeavesTheAudibleBandAlone) {
  // A 40 Hz sine on an offset of 0.5: after a second the offset is gone and the sine is within
  // 0.1 dB of its level.
  constexpr int kRate = 44100;
  DcBlocker blocker(kRate);
  std::vector<float> x(2 * kRate);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = 0.5f + 0.25f * static_cast<float>(std::sin(2 * M_PI * 40 * i / kRate));
  for (size_t at = 0; at < x.size(); at += 256)
    blocker.Process(x.data() + at, static_cast<int>(std::min<size_t>(256, x.size() - at)));
  double mean = 0, energy = 0;
  for (size_t i = kRate; i < x.size(); ++i) {
    mean += x[i];
    energy += static_cast<double>(x[i]) * x[i];
  }
  mean /= kRate;
  const double rms = std::sqrt(energy / kRate - mean * mean);
  EXPECT_NEAR(mean, 0.0, 1e-3);
  EXPECT_NEAR(20 * std::log10(rms / (0.25 / std::sqrt(2.0))), 0.0, 0.1);
  // -3 dB at its corner.
  DcBlocker corner(kRate, 5.0);
  std::vector<float> slow(20 * kRate);
  for (size_t i = 0; i < slow.size(); ++i)
    slow[i] = static_cast<float>(std::sin(2 * M_PI * 5 * i / kRate));
  corner.Process(slow.data(), static_cast<int>(slow.size()));
  double e = 0;
  for (size_t i = 10 * kRate; i < slow.size(); ++i) e += static_cast<double>(slow[i]) * slow[i];
  EXPECT_NEAR(10 * std::log10(e / (10 * kRate) * 2), -3.0, 0.05);
}

TEST(DcBlocker, ATailEndsInSilenceWithoutSubnormals) {
  // A note with a mean, then silence, in a plug-in's calls of 128 samples: the output decays to
  // exact zeros and passes no subnormal float on the way (unflushed, half a second of them
  // about three seconds in).
  constexpr int kRate = 48000;
  DcBlocker blocker(kRate);
  std::vector<float> x(8 * kRate, 0.0f);
  for (int i = 0; i < kRate / 10; ++i)
    x[i] = 0.5f + 0.25f * static_cast<float>(std::sin(2 * M_PI * 440 * i / kRate));
  for (size_t at = 0; at < x.size(); at += 128) blocker.Process(x.data() + at, 128);
  int subnormal = 0;
  for (float s : x) subnormal += std::fpclassify(s) == FP_SUBNORMAL ? 1 : 0;
  EXPECT_EQ(subnormal, 0);
  for (size_t i = 6 * kRate; i < x.size(); ++i) ASSERT_EQ(x[i], 0.0f) << "sample " << i;
}

}  // namespace
}  // namespace tarsk
