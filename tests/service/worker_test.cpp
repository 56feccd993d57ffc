// The table service on its worker thread and on the one-processor path, through a machine.
#include <gtest/gtest.h>

#include <chrono>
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
      for (OscillatorCore* c : {&v->osc1.mainCore, &v->osc1.doubleCore, &v->osc2.mainCore, &v->osc2.doubleCore}) {
        cores += c->table != nullptr;
      }
    }
  }
  EXPECT_EQ(cores, 80);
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
