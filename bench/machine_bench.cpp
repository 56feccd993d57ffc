// SPDX-License-Identifier: GPL-3.0-or-later
// What a machine costs besides rendering: the table service's build rate and the memory creation
// and initialization allocate. The worker's CPU use is measured by a paced host, in
// paced_worker_bench.cpp.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/wave_table_set.h"
#include "bench/bench_patches.h"
#include "machine/synth_machine.h"
#include "module/host_interface.h"
#include "tests/support/counting_allocator.h"

namespace tarsk::bench {
namespace {

using host::Host;
using host::Scheduling;
using namespace support;  // the allocation counter

// Builds per second the service sustains when every core of 20 voices drifts: each iteration is
// one voice update of all 20 voices (80 requests, delivered sets taken in, the replaced ones
// handed back) followed by service steps until nothing is pending, all on this thread. Every
// request is built, also those that repeat their core's last set (which the service would serve
// without a build once a note has aged), so that the figure is the cost of a build.
void BM_ServiceBuildRate(benchmark::State& state) {
  Host h(kBenchRate, kBenchTick, Scheduling::Deterministic);
  ApplyPatch(h, Patch::Drifting);
  StartNotes(h, kMaxTracks);
  float buffer[kBenchBlock];
  for (int i = 0; i < 20; ++i) h.Render(buffer, kBenchBlock);
  auto& machine = *static_cast<SynthMachine*>(h.machine());
  machine.service.seams.buildRepeats.store(true, std::memory_order_relaxed);

  TrackBlocksOfSize(sizeof(WaveTableSet));
  const int64_t cpu0 = ThreadCpuNs();
  for (auto _ : state) {
    for (Voice* voice : machine.voices) VoiceTick(*voice, kBenchBlock);
    do {
      machine.service.ServiceStep();
    } while (machine.service.HasPending());
  }
  const double cpuNs = static_cast<double>(ThreadCpuNs() - cpu0);
  const double builds = static_cast<double>(TrackedAllocations());
  TrackBlocksOfSize(0);
  state.counters["builds_per_s"] = builds / (cpuNs * 1e-9);
  state.counters["us_per_step"] = cpuNs * 1e-3 / builds;
}
BENCHMARK(BM_ServiceBuildRate)->Unit(benchmark::kMicrosecond);

// The host's first tick: every global parameter at its default, no notes.
void WriteDefaultBlocks(MachineBase& m) {
  StoreDefaultValues(m.globalValues);
  std::memset(m.trackValues, 0, kTrackValueBlockSize);
}

// Bytes and allocations of CreateMachine and of Initialize on the host's thread (Initialize
// starts the worker, whose own allocations are not counted here), and the bytes one machine
// holds once the first sets of all 80 cores are built.
void BM_MachineMemory(benchmark::State& state) {
  AllocationCount create{};
  AllocationCount init{};
  int64_t holding = 0;
  for (auto _ : state) {
    TrackBlocksOfSize(sizeof(WaveTableSet));
    const int64_t before = LiveBytes();
    StartCountingThisThread();
    MachineBase* m = CreateMachine();
    create = StopCountingThisThread();
    HostTiming timing{0, 0, kBenchRate, kBenchTick};
    m->timing = &timing;
    WriteDefaultBlocks(*m);
    StartCountingThisThread();
    m->operations->initialize(m, nullptr);
    init = StopCountingThisThread();
    // The worker builds the other 79 first sets; a second is far more than it needs.
    for (int i = 0; i < 1000 && LiveTrackedBlocks() < 4 * kMaxTracks; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    holding = LiveBytes() - before;
    m->operations->destroy(m, kDeleteFlag);
    TrackBlocksOfSize(0);
  }
  state.counters["create_bytes"] = static_cast<double>(create.bytes);
  state.counters["create_allocations"] = static_cast<double>(create.allocations);
  state.counters["initialize_bytes"] = static_cast<double>(init.bytes);
  state.counters["initialize_allocations"] = static_cast<double>(init.allocations);
  state.counters["live_bytes_after_first_sets"] = static_cast<double>(holding);
}
BENCHMARK(BM_MachineMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarsk::bench
