// SPDX-License-Identifier: GPL-3.0-or-later
// Runs against the real worker thread; the ThreadSanitizer build runs every test named Stress.
#include <gtest/gtest.h>
#include <string>

#include "machine/synth_machine.h"
#include "platform/platform.h"
#include "robustness/robustness_support.h"
#include "tests/support/patches.h"

namespace tarsk::robustness {
namespace {

// Two processors make every machine start a worker, whatever the computer running the test has.
class StressTest : public ::testing::Test {
protected:
  void SetUp() override { platform::SetProcessorCountOverride(2); }
  void TearDown() override { platform::SetProcessorCountOverride(0); }
};

TEST_F(StressTest, CreateAndDestroy200MachinesWithRunningWorkers) {
  float buffer[256];
  for (int i = 0; i < 200; ++i) {
    host::Host h(44100, 5512, host::Scheduling::Worker);
    ASSERT_TRUE(static_cast<SynthMachine*>(h.machine())->workerRunning) << "machine " << i;
    // Every other machine is destroyed while its worker is busy with drifting shapes; the others
    // while it is still building the first sets of Initialize.
    if (i % 2 == 1) {
      support::ApplyPatch(h, support::Patch::Drifting);
      h.SetTrackCount(4);
      for (int t = 0; t < 4; ++t) h.Note(t, 0x31 + t, 100, 0);
      h.Apply();
      for (int b = 0; b < 3; ++b) h.Render(buffer, 256);
    }
  }
}

TEST_F(StressTest, TenSecondsAgainstTheWorkerWithDriftingShapes) {
  constexpr int kRate = 44100;
  constexpr int kBlock = 256;
  host::Host h(kRate, 5512, host::Scheduling::Worker);
  auto& machine = *static_cast<SynthMachine*>(h.machine());
  ASSERT_TRUE(machine.workerRunning);
  support::ApplyPatch(h, support::Patch::Drifting);
  h.SetTrackCount(kMaxTracks);
  const double bound = DeriveOutputBound(kDeclaredRanges).machine;

  Random random(7);
  float buffer[kBlock];
  bool failed = false;
  // The sets a core plays are the host thread's own; new ones arriving show the worker at work.
  // Changes are counted rather than distinct pointers, since a freed set's memory comes back.
  const WaveTableSet* lastSeen[kMaxTracks] = {};
  int changes = 0;
  const int blocks = 10 * kRate / kBlock;
  for (int b = 0; b < blocks && !failed; ++b) {
    if (b % 40 == 0) {
      // Retrigger a few voices now and then, so that drifting restarts from young notes.
      for (int k = 0; k < 5; ++k)
        h.Note(random.Below(kMaxTracks), 0x21 + random.Below(0x60), 100, random.Below(128));
      h.Apply();
    }
    RenderChecked(h, buffer, kBlock, bound, failed, "block " + std::to_string(b));
    const WaveTableSet* table = machine.voices[b % kMaxTracks]->osc2.mainCore.table;
    changes += table != lastSeen[b % kMaxTracks];
    lastSeen[b % kMaxTracks] = table;
  }
  EXPECT_FALSE(failed);
  EXPECT_GT(changes, 20);
}

}  // namespace
}  // namespace tarsk::robustness
