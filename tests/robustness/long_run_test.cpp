// SPDX-License-Identifier: GPL-3.0-or-later
// Ten minutes of audio from 20 voices retriggered throughout, while every global parameter in turn
// sweeps from 0 to the largest value a host can send (past its declared maximum) and back. Every
// sample is checked against the bound derived from the signal chain, and the number of live wave
// table sets must stay bounded however long the machine runs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "machine/synth_machine.h"
#include "robustness/robustness_support.h"

namespace tarsk::robustness {
namespace {

constexpr int kRate = 44100;
// On one processor every render runs one service step, and while shapes move or drift each step
// builds a set: blocks of 512 keep that work, the larger part of the run under the sanitizers,
// at half of what blocks of 256 would cost.
constexpr int kBlock = 512;
constexpr int kTick = 4 * kBlock;
constexpr int64_t kSamples = int64_t{10} * 60 * kRate;
constexpr int kTicks = static_cast<int>(kSamples / kTick);
constexpr int kTicksPerParameter = kTicks / kGlobalParameterCount;

// On one processor the host thread runs every service step inside Render, so the list of sets can
// be read between renders. After a render each of the 80 cores holds one set, and at most one
// other set exists: the one a core handed back when it took in the set this render's step built,
// which the next step frees.
constexpr size_t kMostLiveSets = 4 * kMaxTracks + 1;

// Triangle from 0 up to `top` and back down over one parameter's window of ticks.
int SweepValue(int tickInWindow, int top) {
  const double x = static_cast<double>(tickInWindow) / (kTicksPerParameter - 1);
  return static_cast<int>(std::lround(top * (1.0 - std::fabs(2.0 * x - 1.0))));
}

TEST(LongRun, TenMinutesOfRetriggeredVoicesWithEveryParameterSwept) {
  host::Host h(kRate, kTick, host::Scheduling::SingleCpu);
  auto& machine = *static_cast<SynthMachine*>(h.machine());
  const double bound = DeriveOutputBound(kAnyValues).machine;
  const MachineInfo& info = TheMachineInfo();

  // Notes fade within about 70 ms: every envelope decays toward a sustain of 0, and releases are
  // short. A silent voice still advances its other four envelopes, so they must fall silent too
  // for the voice to cost nothing. One or two voices sound at most moments, which keeps the run
  // under a minute with the sanitizers; the sweeps of the envelope bytes themselves hold notes
  // much longer in their turn.
  const auto base = [&h](int index) {
    const std::string name = TheMachineInfo().parameters[index]->name;
    if (name.ends_with("Decay")) h.Set(index, 45);
    if (name.ends_with("Sustain")) h.Set(index, 0);
    if (name.ends_with("Release")) h.Set(index, 30);
  };
  for (int i = 0; i < kGlobalParameterCount; ++i) base(i);
  h.SetTrackCount(kMaxTracks);
  h.Apply();

  // The drift amounts come last: once one has been away from 0, smoothing leaves it a subnormal
  // away from 0 for good, and from then on every core asks for a set at every update.
  std::vector<int> order;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kGlobalParameterCount; ++i) {
      const std::string name = info.parameters[i]->name;
      const bool drift = name.ends_with("Fast") || name.ends_with("Slow");
      if (drift == (pass == 1)) order.push_back(i);
    }
  }

  Random random(20241222);
  float buffer[kBlock];
  bool failed = false;
  size_t mostSets = 0;
  int64_t soundingBlocks = 0;
  for (int tick = 0; tick < kTicks && !failed; ++tick) {
    const int window = tick / kTicksPerParameter;
    const int parameter =
        window < kGlobalParameterCount ? order[static_cast<size_t>(window)] : window;
    const int inWindow = tick % kTicksPerParameter;
    if (parameter < kGlobalParameterCount) {
      if (inWindow + 1 < kTicksPerParameter) {
        h.Set(parameter, SweepValue(inWindow, LargestValue(parameter)));
      } else {
        h.Set(parameter, info.parameters[parameter]->defaultValue);
        base(parameter);
      }
    }

    // One voice per tick gets a new event: mostly a note within the range, sometimes a note byte
    // past it, and a release in one case of four (which also keeps the windows that hold notes
    // long affordable); velocity and delay anywhere in their bytes.
    const int roll = random.Below(16);
    const int note = roll < 4 ? 255 : roll == 4 ? 157 + random.Below(98) : 1 + random.Below(156);
    h.Note(tick % kMaxTracks, note, random.Below(256), random.Below(256));
    h.Apply();

    const std::string where =
        "tick " + std::to_string(tick) + " (" +
        (parameter < kGlobalParameterCount ? info.parameters[parameter]->name : "defaults") + ")";
    for (int b = 0; b < kTick / kBlock && !failed; ++b) {
      soundingBlocks += RenderChecked(h, buffer, kBlock, bound, failed, where);
      mostSets = std::max(mostSets, machine.tableSets.size());
    }
  }
  EXPECT_FALSE(failed);
  EXPECT_LE(mostSets, kMostLiveSets);
  // The run must actually have sounded for most of its length.
  EXPECT_GT(soundingBlocks, int64_t{kTicks} * (kTick / kBlock) / 2);
}

}  // namespace
}  // namespace tarsk::robustness
