// SPDX-License-Identifier: GPL-3.0-or-later
// Requests whose set would repeat the last one delivered to their core are served without a
// build. Through a whole machine: in shadow mode every such request is built anyway and compared
// with the set the core was given, and the one-processor and deterministic paths give the same
// output with and without the skipping.
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "machine/synth_machine.h"
#include "platform/platform.h"
#include "tests/support/patches.h"
#include "tests/support/table_sets.h"
#include "tools/host/host.h"
#include "wavetable/table_builder.h"

namespace tarsk {
namespace {

using host::Host;
using host::Scheduling;
using support::ApplyPatch;
using support::Patch;
using support::SameSamples;

SynthMachine& Machine(Host& h) { return *static_cast<SynthMachine*>(h.machine()); }

// Large blocks keep the rendering short; the cores' clocks still advance by the block.
constexpr int kBlock = 1024;
constexpr int kVoices = 4;
constexpr int kBlocksPerSecond = 44100 / kBlock;

enum class Story {
  Drifting,        // the benchmark's drifting patch, notes held until their shapes settle
  FastReturned,    // the heavy patch; Osc1ShapeFast moved away while notes sound, then back
  RestartedNotes,  // the drifting patch; two of its notes struck again at 11 s, as shapes settle
  ReturnedBesideDrift,  // FastReturned with Osc2's shape drifting: repeats and builds interleave
};

std::string StoryName(const testing::TestParamInfo<Story>& info) {
  switch (info.param) {
    case Story::Drifting: return "Drifting";
    case Story::FastReturned: return "FastReturned";
    case Story::RestartedNotes: return "RestartedNotes";
    case Story::ReturnedBesideDrift: return "ReturnedBesideDrift";
  }
  return "";
}

void StartNotes(Host& h, int voices = kVoices) {
  for (int t = 0; t < voices; ++t) h.Note(t, support::NoteByte(support::BenchSemitone(t)), 100, 0);
}

// Plays the story for `seconds`, calling `afterBlock(block, output)` after every block.
template <typename AfterBlock>
void Play(Host& h, Story story, int seconds, AfterBlock afterBlock) {
  const bool returned = story == Story::FastReturned || story == Story::ReturnedBesideDrift;
  ApplyPatch(h, returned ? Patch::Heavy : Patch::Drifting);
  if (story == Story::ReturnedBesideDrift) h.Set("Osc2ShapeSlow", 30000);
  h.SetTrackCount(kVoices);
  StartNotes(h);
  h.Apply();
  std::vector<float> buffer(kBlock);
  for (int block = 0; block < seconds * kBlocksPerSecond; ++block) {
    if (returned && block == kBlocksPerSecond) {
      h.Set("Osc1ShapeFast", 26000);
      h.Apply();
    }
    if (returned && block == 2 * kBlocksPerSecond) {
      h.Set("Osc1ShapeFast", 16384);
      h.Apply();
    }
    if (story == Story::RestartedNotes && block == 11 * kBlocksPerSecond) {
      StartNotes(h, 2);
      h.Apply();
    }
    h.Render(buffer.data(), kBlock);
    afterBlock(block, buffer);
  }
}

// A build of its own, outside the machine: the set these inputs give.
class ReferenceBuilder {
public:
  const WaveTableSet& Build(const SetInputs& in) {
    BuildTableSet(builder_, in, set_, queue_);
    return set_;
  }

private:
  std::vector<WaveTableSet*> sets_;
  TableBuilder builder_{sets_};
  LockFreeQueue queue_{1};
  WaveTableSet set_;
};

std::vector<OscillatorCore*> Cores(SynthMachine& m) {
  std::vector<OscillatorCore*> cores;
  for (int v = 0; v < kVoices; ++v) {
    Voice& voice = *m.voices[v];
    for (OscillatorCore* c : {&voice.osc1.mainCore, &voice.osc1.doubleCore, &voice.osc2.mainCore,
                              &voice.osc2.doubleCore}) {
      cores.push_back(c);
    }
  }
  return cores;
}

struct Counts {
  std::atomic<int64_t> builds{0};
  std::atomic<int64_t> skips{0};
  static void Hook(void* context, const ShapeRequest&, const WaveTableSet&, uint32_t,
                   bool skipped) noexcept {
    auto& c = *static_cast<Counts*>(context);
    (skipped ? c.skips : c.builds).fetch_add(1, std::memory_order_relaxed);
  }
  void Attach(TableService& service) {
    service.seams.context.store(this, std::memory_order_relaxed);
    service.seams.served.store(&Hook, std::memory_order_release);
  }
};

class ShadowTest : public testing::TestWithParam<Story> {};

// Deterministic service: each skipped request's shadow build equals the set its core was given,
// and every few seconds the set each core plays equals a build of its current inputs.
TEST_P(ShadowTest, EverySkippedSetEqualsTheOneTheCorePlays) {
  Host h(44100, 5512, Scheduling::Deterministic);
  SynthMachine& m = Machine(h);
  TableService::Seams& seams = m.service.seams;
  seams.shadow.store(true);
  Counts counts;
  counts.Attach(m.service);
  ReferenceBuilder reference;
  int checkedCores = 0;
  Play(h, GetParam(), 16, [&](int block, const std::vector<float>&) {
    if (block % (3 * kBlocksPerSecond) != 3 * kBlocksPerSecond - 1) return;
    // The steps after this block served every core at its present inputs; a call of no samples
    // makes the cores take in what they were given (its own requests stay in their queues).
    const std::vector<OscillatorCore*> cores = Cores(m);
    std::vector<WaveTableSet> expected;
    for (OscillatorCore* core : cores) expected.push_back(reference.Build(RequestInputs(*core)));
    std::vector<float> none(1);
    h.Render(none.data(), 0);
    for (size_t i = 0; i < cores.size(); ++i) {
      ASSERT_NE(cores[i]->table, nullptr);
      EXPECT_TRUE(SameSamples(*cores[i]->table, expected[i]))
          << "block " << block << ", core " << i;
      ++checkedCores;
    }
  });
  EXPECT_GT(checkedCores, 0);
  EXPECT_GT(seams.shadowCompared.load(), 100);
  EXPECT_EQ(seams.shadowDiffered.load(), 0);
  EXPECT_EQ(counts.skips.load(), seams.shadowCompared.load());
  EXPECT_GT(counts.builds.load(), 100);
}

// The real worker, with the host thread changing settings and clocks while it builds.
TEST_P(ShadowTest, WorkerStressSkippedSetsEqualTheDeliveredOnes) {
  platform::SetProcessorCountOverride(2);
  Host h(44100, 5512, Scheduling::Worker);
  platform::SetProcessorCountOverride(0);
  SynthMachine& m = Machine(h);
  ASSERT_TRUE(m.workerRunning);
  m.service.seams.shadow.store(true);
  Play(h, GetParam(), 12, [](int, const std::vector<float>&) {});
  // A few blocks at a pace the worker keeps up with: with a returned knob, repeats for sure.
  std::vector<float> block(kBlock);
  for (int i = 0; i < 20; ++i) {
    h.Render(block.data(), kBlock);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(m.service.seams.shadowDiffered.load(), 0);
  if (GetParam() == Story::FastReturned || GetParam() == Story::ReturnedBesideDrift) {
    EXPECT_GT(m.service.seams.shadowCompared.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Stories, ShadowTest,
                         testing::Values(Story::Drifting, Story::FastReturned,
                                         Story::RestartedNotes, Story::ReturnedBesideDrift),
                         StoryName);

// Once a Fast value is back at its centre its current value stays a subnormal away from 0, so
// the cores keep asking; after the drift has faded from the inputs, none of it is built.
TEST(ReturnedKnob, KeepsAskingAndBuildsNothing) {
  Host h(44100, 5512, Scheduling::Deterministic);
  SynthMachine& m = Machine(h);
  Counts counts;
  counts.Attach(m.service);
  int64_t buildsAtSettled = -1;
  int64_t skipsAtSettled = -1;
  Play(h, Story::FastReturned, 6, [&](int block, const std::vector<float>&) {
    if (block == 4 * kBlocksPerSecond) {
      buildsAtSettled = counts.builds.load();
      skipsAtSettled = counts.skips.load();
    }
  });
  EXPECT_NE(m.settings.osc1.shapeFast.current.load(), 0.0);
  EXPECT_EQ(counts.builds.load(), buildsAtSettled);
  // Both osc1 cores of each voice ask at every block.
  EXPECT_EQ(counts.skips.load() - skipsAtSettled,
            int64_t{2} * kVoices * (2 * kBlocksPerSecond - 1));
}

// The paths that run steps on the host's thread keep one request per step, so skipping changes
// nothing they render, to the bit.
class HostThreadSteps : public testing::TestWithParam<std::tuple<Scheduling, Story>> {};

TEST_P(HostThreadSteps, RenderTheSameBitsWithAndWithoutSkipping) {
  const auto [scheduling, story] = GetParam();
  std::vector<float> outputs[2];
  for (int skipping = 0; skipping < 2; ++skipping) {
    Host h(44100, 5512, scheduling);
    Machine(h).service.seams.buildRepeats.store(skipping == 0);
    Counts counts;
    counts.Attach(Machine(h).service);
    Play(h, story, 16, [&](int, const std::vector<float>& block) {
      outputs[skipping].insert(outputs[skipping].end(), block.begin(), block.end());
    });
    // A returned knob gives repeats on either path; drifting cores served one per call on one
    // processor age too far between their sets to repeat one within 16 s.
    if (skipping == 1 && story == Story::ReturnedBesideDrift) {
      EXPECT_GT(counts.skips.load(), 100);
    }
  }
  ASSERT_EQ(outputs[0].size(), outputs[1].size());
  EXPECT_EQ(std::memcmp(outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof(float)),
            0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostThreadSteps,
    testing::Combine(testing::Values(Scheduling::Deterministic, Scheduling::SingleCpu),
                     testing::Values(Story::ReturnedBesideDrift, Story::RestartedNotes)),
    [](const testing::TestParamInfo<std::tuple<Scheduling, Story>>& info) {
      const char* path =
          std::get<0>(info.param) == Scheduling::SingleCpu ? "OneProcessor" : "Deterministic";
      return std::string(path) + "_" +
             StoryName(testing::TestParamInfo<Story>(std::get<1>(info.param), 0));
    });

}  // namespace
}  // namespace tarsk
