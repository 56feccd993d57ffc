// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "base/patch_settings.h"
#include "service/table_service.h"
#include "voice/oscillator.h"
#include "wavetable/table_builder.h"

namespace tarsk {
namespace {

// A service with its builder, the list of live sets and one oscillator's settings.
struct ServiceFixture : testing::Test {
  std::vector<WaveTableSet*> tableSets;
  TableBuilder builder{tableSets};
  TableService service{builder, tableSets};
  OscillatorSettings settings;
  double phaseScale = PhaseScaleOf(44100.0);
  WavetableOscillator oscA{settings, service, phaseScale};
  WavetableOscillator oscB{settings, service, phaseScale};

  ~ServiceFixture() override {
    for (WaveTableSet* s : tableSets) {
      if (!service.IsPooled(s)) delete s;
    }
  }

  void Ask(OscillatorCore& core) { ASSERT_TRUE(service.requestQueue.Enqueue(&core)); }
  int Delivered(OscillatorCore& core) {
    int n = 0;
    void* v;
    while (core.replyQueue.Dequeue(v)) ++n;
    return n;
  }
};

TEST_F(ServiceFixture, DuplicatesFromOneCoreGiveOneBuild) {
  OscillatorCore& a = oscA.mainCore;
  Ask(a);
  Ask(a);
  Ask(a);
  service.ServiceStep();
  EXPECT_TRUE(service.pending.empty());
  EXPECT_EQ(tableSets.size(), 1u);
  EXPECT_EQ(Delivered(a), 1);
  service.ServiceStep();
  EXPECT_EQ(tableSets.size(), 1u);
}

TEST_F(ServiceFixture, PendingKeepsEachCoreOnceAndBuildsTheOldest) {
  OscillatorCore& a = oscA.mainCore;
  OscillatorCore& b = oscB.mainCore;
  Ask(a);
  Ask(b);
  Ask(a);
  service.ServiceStep();
  ASSERT_EQ(service.pending.size(), 1u);
  EXPECT_EQ(service.pending[0], &b);
  EXPECT_EQ(Delivered(a), 1);
  // An empty request queue with a request pending still builds.
  service.ServiceStep();
  EXPECT_TRUE(service.pending.empty());
  EXPECT_EQ(Delivered(b), 1);
}

TEST_F(ServiceFixture, HandedBackSetsAreFreedKeepingTheOrder) {
  for (int i = 0; i < 3; ++i) {
    settings.shape.current = 1000 * i;  // three different sets
    Ask(oscA.mainCore);
    service.ServiceStep();
  }
  ASSERT_EQ(tableSets.size(), 3u);
  WaveTableSet* first = tableSets[0];
  WaveTableSet* middle = tableSets[1];
  WaveTableSet* last = tableSets[2];
  ASSERT_TRUE(service.recycleQueue.Enqueue(middle));
  service.ServiceStep();
  EXPECT_EQ(tableSets, (std::vector<WaveTableSet*>{first, last}));
  Delivered(oscA.mainCore);
}

TEST(DriftedShapeInput, GrowsInOverTheNotesAge) {
  struct Case {
    int32_t shape;
    double fast;
    double slow;
    uint32_t clock;
    int32_t expected;
  };
  const Case cases[] = {
      {20000, 0.0, 0.0, 0, 20000},           {20000, 0.0, 0.0, 5000, 20000},
      {20000, 0.0, 0.0, 4000000000u, 20000}, {1000, 0.5, 0.0, 0, 1000},  // t = 0: no drift yet
      {1000, 0.5, 0.0, 5000, 1000 + 6027},                               // trunc(32767 * 0.5 / e)
      {1000, -1.0, 0.0, 4000000000u, 0},                                 // clamps at 0
      {30000, 1.0, 0.0, 4000000000u, 32767},                             // and at 32767
      {0, 0.0, 1.0, 4000000000u, 32766},     // e^(-20000/t) just below 1
      {70000, 0.0, 0.0, 10, 70000 - 65536},  // low 16 bits, signed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriftedShapeInput(c.shape, c.fast, c.slow, c.clock), c.expected)
        << c.shape << " " << c.fast << " " << c.slow << " " << c.clock;
  }
  // Equal signs narrow the slow term, opposite signs widen it.
  EXPECT_LT(DriftedShapeInput(0, 0.5, 0.5, 100000),
            DriftedShapeInput(0, 0.5, 0.0, 100000) + DriftedShapeInput(0, 0.0, 0.5, 100000));
}

TEST_F(ServiceFixture, TheBuilderGetsTheDriftedInputs) {
  settings.shape.current = 1000;
  settings.shapeFast.current = 0.5;
  settings.width.current = 32767;
  settings.mode.current = 128;
  oscA.mainCore.shapeClock = 5000;
  Ask(oscA.mainCore);
  service.ServiceStep();
  EXPECT_EQ(builder.shape, 7027);
  EXPECT_EQ(builder.width, 32767);
  EXPECT_EQ(builder.mode, 128);
  EXPECT_FALSE(builder.busy);
  Delivered(oscA.mainCore);
}

// A set is a pure function of its five inputs: a request that would repeat the last set its core
// was delivered builds nothing, and a change of any input (the drifted ones through the clocks)
// builds again.
TEST_F(ServiceFixture, OnlyRequestsWithNewInputsAreBuilt) {
  OscillatorCore& core = oscA.mainCore;
  settings.shapeFast.current = 0.5;
  settings.strengthSlow.current = -0.5;
  Ask(core);
  EXPECT_TRUE(service.ServiceStep());
  EXPECT_EQ(Delivered(core), 1);
  struct Change {
    const char* name;
    void (*apply)(OscillatorSettings&, OscillatorCore&);
  };
  const Change changes[] = {
      {"none", [](OscillatorSettings&, OscillatorCore&) {}},
      {"mode", [](OscillatorSettings& s, OscillatorCore&) { s.mode.current = 64; }},
      {"shape", [](OscillatorSettings& s, OscillatorCore&) { s.shape.current = 3000; }},
      {"strength", [](OscillatorSettings& s, OscillatorCore&) { s.strength.current = 3000; }},
      {"width", [](OscillatorSettings& s, OscillatorCore&) { s.width.current = 3000; }},
      {"shift", [](OscillatorSettings& s, OscillatorCore&) { s.shift.current = 3000; }},
      {"shape clock", [](OscillatorSettings&, OscillatorCore& c) { c.shapeClock = 5000; }},
      {"strength clock", [](OscillatorSettings&, OscillatorCore& c) { c.strengthClock = 5000; }},
  };
  for (const Change& change : changes) {
    change.apply(settings, core);
    const size_t sets = tableSets.size();
    Ask(core);
    const bool built = service.ServiceStep();
    const bool expected = std::string(change.name) != "none";
    EXPECT_EQ(built, expected) << change.name;
    EXPECT_EQ(Delivered(core), expected ? 1 : 0) << change.name;
    EXPECT_EQ(tableSets.size(), sets + (expected ? 1 : 0)) << change.name;
    EXPECT_TRUE(service.pending.empty());
    // The same request again is a repeat.
    Ask(core);
    EXPECT_FALSE(service.ServiceStep()) << change.name;
    EXPECT_EQ(Delivered(core), 0) << change.name;
  }
}

// What counts is the last set the core's queue took: a build it refused is forgotten.
TEST_F(ServiceFixture, ARefusedDeliveryIsBuiltAgain) {
  OscillatorCore& core = oscA.mainCore;
  for (int i = 0; i < 15; ++i) {  // the reply queue's capacity, never taken in
    settings.shape.current = 100 * i;
    Ask(core);
    service.ServiceStep();
  }
  settings.shape.current = 5000;
  Ask(core);
  EXPECT_TRUE(service.ServiceStep());  // built, and refused by the full queue
  // The refused set is no longer live: a pooled one goes straight back to the pool.
  EXPECT_EQ(tableSets.size(), 15u);
  EXPECT_EQ(Delivered(core), 15);
  Ask(core);
  EXPECT_TRUE(service.ServiceStep());
  EXPECT_EQ(Delivered(core), 1);
  settings.shape.current = 1400;  // the last of the fifteen, no longer the last delivered
  Ask(core);
  EXPECT_TRUE(service.ServiceStep());
  EXPECT_EQ(Delivered(core), 1);
}

// On the host's thread a repeat takes a step as a build would, so the pace of the builds is
// that of a service that builds every request; the worker goes on to the next request at once.
TEST_F(ServiceFixture, TheWorkerGoesPastRepeatsAndTheHostThreadDoesNot) {
  OscillatorCore& a = oscA.mainCore;
  OscillatorCore& b = oscB.mainCore;
  settings.shapeFast.current = 0.5;
  for (OscillatorCore* core : {&a, &b}) {
    Ask(*core);
    service.ServiceStep();
    Delivered(*core);
  }
  for (bool worker : {false, true}) {
    b.shapeClock = b.shapeClock + 5000;  // only b's inputs move
    Ask(a);
    Ask(b);
    if (worker) {
      EXPECT_TRUE(service.WorkerStep());
    } else {
      EXPECT_FALSE(service.ServiceStep());
      EXPECT_EQ(service.pending, (std::vector<TableRequest>{&b}));
      EXPECT_TRUE(service.ServiceStep());
    }
    EXPECT_TRUE(service.pending.empty());
    EXPECT_EQ(Delivered(a), 0);
    EXPECT_EQ(Delivered(b), 1);
  }
  // A worker step that found only repeats built nothing: the worker counts it as idle.
  Ask(a);
  Ask(b);
  EXPECT_FALSE(service.WorkerStep());
  EXPECT_TRUE(service.pending.empty());
}

// The per-update core traffic.
TEST_F(ServiceFixture, OnlyTheNewestDeliveredSetStays) {
  OscillatorCore& core = oscA.mainCore;
  auto* played = new WaveTableSet;
  tableSets.push_back(played);
  core.table = played;
  WaveTableSet* sets[3];
  for (WaveTableSet*& s : sets) {
    s = new WaveTableSet;
    tableSets.push_back(s);
    ASSERT_TRUE(core.replyQueue.Enqueue(s));
  }
  settings.changed = false;
  OscillatorTick(oscA, 64);
  EXPECT_EQ(core.table, sets[2]);
  std::vector<void*> recycled;
  void* v;
  while (service.recycleQueue.Dequeue(v)) recycled.push_back(v);
  EXPECT_EQ(recycled, (std::vector<void*>{played, sets[0], sets[1]}));
  EXPECT_EQ(core.shapeClock, 64u);
  core.table = nullptr;
}

TEST_F(ServiceFixture, CoresAskOnlyWhenTheShapeMovedOrDrifts) {
  settings.changed = false;
  OscillatorTick(oscA, 32);
  void* v;
  EXPECT_FALSE(service.requestQueue.Dequeue(v));

  settings.shapeFast.current = 0.25;  // Osc1ShapeFast away from its centre
  for (int update = 0; update < 3; ++update) {
    OscillatorTick(oscA, 32);
    std::vector<void*> asked;
    while (service.requestQueue.Dequeue(v)) asked.push_back(v);
    EXPECT_EQ(asked, (std::vector<void*>{&oscA.mainCore, &oscA.doubleCore}));
  }
  // A drift amount smoothed back toward 0 stops at a subnormal, never at 0: cores keep asking.
  settings.shapeFast.current = 5e-324;
  OscillatorTick(oscA, 32);
  EXPECT_TRUE(service.requestQueue.Dequeue(v));
}

TEST_F(ServiceFixture, FrequenciesFollowThePitchSettings) {
  oscB.noteFrequency = 440.0;
  settings.pitch.current = 1.0;        // an octave up
  settings.doublePitch.current = 0.0;  // the double an octave below that
  settings.doubleDetune.current = 3.0;
  OscillatorTick(oscB, 1);
  EXPECT_DOUBLE_EQ(oscB.mainCore.frequency, 880.0);
  EXPECT_DOUBLE_EQ(oscB.doubleCore.frequency, 443.0);
  void* v;
  while (service.requestQueue.Dequeue(v)) {
  }
}

}  // namespace
}  // namespace tarsk
