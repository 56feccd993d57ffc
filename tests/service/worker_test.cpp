// SPDX-License-Identifier: GPL-3.0-or-later
// The table service on its worker thread and on the one-processor path, through a machine.
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

#include "machine/synth_machine.h"
#include "platform/platform.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

SynthMachine& Machine(host::Host& h) { return *static_cast<SynthMachine*>(h.machine()); }

TEST(OneProcessor, EachRenderBuildsAtMostOneSet) {
  host::Host h(44100, 5512, host::Scheduling::SingleCpu);
  SynthMachine& m = Machine(h);
  ASSERT_FALSE(m.workerRunning);
  std::vector<float> block(64);
  size_t built = m.tableSets.size();
  for (int i = 0; i < 100; ++i) {
    h.Render(block.data(), 64);
    EXPECT_LE(m.tableSets.size(), built + 1);
    built = m.tableSets.size();
  }
  // All 80 cores have their first set and the replaced ones are freed.
  EXPECT_TRUE(m.service.pending.empty());
  EXPECT_EQ(m.tableSets.size(), 80u);
}

TEST(Worker, BuildsTheFirstSetsWithoutRender) {
  platform::SetProcessorCountOverride(2);
  host::Host h(44100, 5512, host::Scheduling::Worker);
  SynthMachine& m = Machine(h);
  ASSERT_TRUE(m.workerRunning);
  h.SetTrackCount(20);  // only active voices take their sets in
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<float> block(64);
  int cores = 0;
  while (std::chrono::steady_clock::now() < until && cores < 80) {
    h.Render(block.data(), 64);  // takes delivered sets in
    cores = 0;
    for (Voice* v : m.voices) {
      for (OscillatorCore* c :
           {&v->osc1.mainCore, &v->osc1.doubleCore, &v->osc2.mainCore, &v->osc2.doubleCore}) {
        cores += c->table != nullptr;
      }
    }
  }
  EXPECT_EQ(cores, 80);
  platform::SetProcessorCountOverride(0);
}

// An idle worker sleeps until a render call posts a request: it stays parked through calls
// that ask for nothing, and one that asks wakes it, gets its set built and leaves it parked again.
TEST(Worker, ParksWhenIdleAndWakesForARequest) {
  platform::SetProcessorCountOverride(2);
  host::Host h(44100, 5512, host::Scheduling::Worker);
  SynthMachine& m = Machine(h);
  ASSERT_TRUE(m.workerRunning);
  std::vector<float> block(64);
  const auto parked = [&m] {
    return m.service.workerParked.load() == 1 && m.service.pending.empty();
  };
  const auto renderUntil = [&](auto done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      h.Render(block.data(), 64);
      platform::SleepMilliseconds(1);
    }
    return done();
  };
  ASSERT_TRUE(renderUntil(parked));  // the first sets built

  const int64_t parks = m.service.seams.parks.load();
  for (int i = 0; i < 200; ++i) h.Render(block.data(), 64);
  platform::SleepMilliseconds(20);
  EXPECT_EQ(m.service.seams.parks.load(), parks) << "woken with nothing to build";
  EXPECT_EQ(m.service.workerParked.load(), 1u);

  const WaveTableSet* before = m.voices[0]->osc1.mainCore.table;
  h.Set("Osc1Shape", 5000);
  h.Apply();
  EXPECT_TRUE(renderUntil([&] { return m.voices[0]->osc1.mainCore.table != before; }));
  EXPECT_TRUE(renderUntil([&] { return parked() && m.service.seams.parks.load() > parks; }));
  platform::SetProcessorCountOverride(0);
}

// A plug-in learns whether its tables must be reproducible only when its host hands over the
// saved values, after the machine is made: chosen before the first render, the mode is the
// machine's as if it had been made in it, and the worker made for the other one never steps.
TEST(Worker, AModeChosenBeforeTheFirstRenderIsTheMachinesFromTheStart) {
  platform::SetProcessorCountOverride(2);
  const auto play = [](host::Host& h) {
    h.SetTrackCount(4);
    h.Set("Osc1ShapeFast", 30000);
    h.Set("Osc2StrengthSlow", 2000);
    h.Set("Osc2Mix", 20000);
    for (int t = 0; t < 4; ++t) h.Note(t, 0x41 + 3 * t, 128, 16 * t);
    h.Apply();
    std::vector<float> out(300 * 128);
    for (size_t at = 0; at < out.size(); at += 128) h.Render(out.data() + at, 128);
    return out;
  };
  host::Host fromTheStart(44100, 5512, host::Scheduling::Deterministic);
  host::Host chosenLater(44100, 5512, host::Scheduling::Worker);
  SynthMachine& m = Machine(chosenLater);
  ASSERT_TRUE(m.workerRunning);
  SetServiceMode(&m, ServiceMode::Deterministic);
  EXPECT_FALSE(m.workerRunning);
  EXPECT_EQ(play(chosenLater), play(fromTheStart));
  EXPECT_EQ(m.service.workerParked.load(), 1u);  // never woken
  // Once rendered, the mode stays.
  SetServiceMode(&m, ServiceMode::Automatic);
  EXPECT_FALSE(m.workerRunning);
  platform::SetProcessorCountOverride(0);
}

// Destruction while the worker is in the middle of builds for drifting shapes: ASan and TSan
// see any release of something the worker still touches.
TEST(WorkerStress, DestroyWhileTheWorkerBuilds) {
  platform::SetProcessorCountOverride(2);
  for (int round = 0; round < 20; ++round) {
    host::Host h(44100, 5512, host::Scheduling::Worker);
    h.SetTrackCount(20);
    h.Set("Osc1ShapeFast", 0);
    h.Set("Osc2StrengthSlow", 32767);
    h.Apply();
    std::vector<float> block(128);
    for (int i = 0; i < round; ++i) h.Render(block.data(), 128);
  }
  platform::SetProcessorCountOverride(0);
}

}  // namespace
}  // namespace tarsk
