// SPDX-License-Identifier: GPL-3.0-or-later
// The host thread's render path allocates nothing, even with every voice sounding and the shapes
// drifting: with a worker building the tables, and without one, where the steps inside Render
// take their sets from the service's pool.
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "machine/synth_machine.h"
#include "platform/platform.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/patches.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

struct Case {
  host::Scheduling scheduling;
  int calls;
};

class RenderPath : public testing::TestWithParam<Case> {};

TEST_P(RenderPath, TwentyDriftingVoicesAllocateNothing) {
  platform::SetProcessorCountOverride(2);
  host::Host h(44100, 5512, GetParam().scheduling);
  auto& machine = *static_cast<SynthMachine*>(h.machine());
  ASSERT_EQ(machine.workerRunning, GetParam().scheduling == host::Scheduling::Worker);
  h.SetTrackCount(20);
  support::SetDrift(h);
  h.Set("Osc2Mix", 20000);
  h.Set("Osc2Double", 12000);
  h.Set("Osc1Mix", 12000);
  h.Set("Sustain", 100);
  h.Apply();
  std::vector<float> block(256);
  for (int t = 0; t < 20; ++t) h.Note(t, 16 * (2 + t % 6) + 1 + t % 12, 128, t * 5);
  h.Apply();

  bool finite = true;
  support::StartCountingThisThread();
  for (int i = 0; i < GetParam().calls; ++i) {
    h.Render(block.data(), 256);
    for (float x : block) finite &= std::isfinite(x);
  }
  EXPECT_EQ(support::StopCountingThisThread().allocations, 0u);
  EXPECT_TRUE(finite);
  // Without a worker no step went without a set: the pool is as large as the steps need.
  if (!machine.workerRunning) {
    EXPECT_EQ(machine.service.seams.poolEmpty.load(), 0);
  }
  platform::SetProcessorCountOverride(0);
}

INSTANTIATE_TEST_SUITE_P(Scheduling, RenderPath,
                         testing::Values(Case{host::Scheduling::Worker, 60 * 44100 / 256},
                                         Case{host::Scheduling::Deterministic, 500},
                                         Case{host::Scheduling::SingleCpu, 2000}));

}  // namespace
}  // namespace tarsk
