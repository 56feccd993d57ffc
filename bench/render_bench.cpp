// SPDX-License-Identifier: GPL-3.0-or-later
// Render cost per voice and sample and the cost of a voice's tail after its release. The worker's
// own figures come from the paced host in paced_worker_bench.cpp.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

#include "base/wave_table_set.h"
#include "bench/bench_patches.h"
#include "machine/engine_seams.h"
#include "platform/vector_width.h"
#include "tests/support/counting_allocator.h"

namespace tarsk::bench {
namespace {

using host::Host;
using host::Scheduling;
using namespace support;  // the allocation counter

// Blocks per host tick: the benchmark calls ApplyParameters as often as a host would.
constexpr int kBlocksPerTick = kBenchTick / kBenchBlock;

// One second of audio in blocks, for the pre-roll that lets attacks end and first sets arrive.
constexpr int kBlocksPerSecond = kBenchRate / kBenchBlock;

// Render cost of `voices` held notes. Default and Heavy run without a worker and with the table
// service stepped to idle after every block (nothing is built once the first sets are in, so the
// figure is the voices alone); Drifting runs against the real worker thread, taking in its sets
// as fast as this loop renders (the most sets that are alive at once is its other figure).
void BM_Render(benchmark::State& state, Patch patch) {
  const int voices = static_cast<int>(state.range(0));
  const bool drifting = patch == Patch::Drifting;
  TrackBlocksOfSize(sizeof(WaveTableSet));
  Host h(kBenchRate, kBenchTick, drifting ? Scheduling::Worker : Scheduling::Deterministic);
  ApplyPatch(h, patch);
  StartNotes(h, voices);
  float buffer[kBenchBlock];
  for (int i = 0; i < kBlocksPerSecond; ++i) h.Render(buffer, kBenchBlock);

  ResetTrackedWindow();
  const int64_t host0 = ThreadCpuNs();
  int block = 0;
  bool sounding = true;
  for (auto _ : state) {
    if (++block == kBlocksPerTick) {
      block = 0;
      h.Apply();
    }
    sounding &= h.Render(buffer, kBenchBlock);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  const double hostNs = static_cast<double>(ThreadCpuNs() - host0);
  const double peakSets = static_cast<double>(PeakTrackedBlocks());
  if (!sounding) state.SkipWithError("a voice fell silent during the measurement");

  const double samples = static_cast<double>(state.iterations()) * kBenchBlock;
  const double voiceSamples = samples * voices;
  state.counters["host_ns_per_voice_sample"] = hostNs / voiceSamples;
  state.counters["realtime_factor"] = (samples / kBenchRate) / (hostNs * 1e-9);
  if (drifting) state.counters["peak_live_sets"] = peakSets;
}
BENCHMARK_CAPTURE(BM_Render, Default, Patch::Default)->Arg(1)->Arg(8)->Arg(20);
BENCHMARK_CAPTURE(BM_Render, Heavy, Patch::Heavy)->Arg(1)->Arg(8)->Arg(20);
BENCHMARK_CAPTURE(BM_Render, Drifting, Patch::Drifting)->Arg(1)->Arg(8)->Arg(20);

// The heavy patch with every kernel in its 128-bit form, as on a processor without AVX2: against
// BM_Render/Heavy/20 it shows what the 256-bit forms are worth here, and against the DLL's
// 128-bit twin under Wine what the 32-bit build and Wine cost on top.
void BM_RenderSse2(benchmark::State& state, Patch patch) {
  const platform::ForcedVectorForm forced(platform::VectorForm::k128);
  BM_Render(state, patch);
}
BENCHMARK_CAPTURE(BM_RenderSse2, Heavy, Patch::Heavy)->Arg(20);

// The heavy patch's 20 voices in the plug-ins' calls of 128 samples, still or with every voice
// bending, pressing and swelling continuously through the expression seam (new targets for every
// voice at every call, as the plug-ins send them): the moving row against the still one is what
// expression costs.
void BM_RenderExpression(benchmark::State& state, bool moving) {
  constexpr int kVoices = 20, kCall = 128;
  Host h(kBenchRate, kBenchTick, Scheduling::Deterministic);
  ApplyPatch(h, Patch::Heavy);
  StartNotes(h, kVoices);
  float buffer[kCall];
  for (int i = 0; i < 2 * kBlocksPerSecond; ++i) h.Render(buffer, kCall);
  // The targets of 256 calls, worked out beforehand: the figure is the machine's.
  constexpr int kTargetCalls = 256;
  std::vector<VoiceExpressionTarget> targets(kTargetCalls * kVoices);
  for (int c = 0; c < kTargetCalls; ++c) {
    for (int v = 0; v < kVoices; ++v) {
      const double phase = 2.0 * 3.141592653589793 * c / kTargetCalls + v;
      targets[static_cast<size_t>(c * kVoices + v)] = {
          static_cast<float>(0.02 * std::sin(phase)),
          static_cast<float>(std::exp2(std::cos(phase))),
          static_cast<float>(0.8 + 0.2 * std::sin(3.0 * phase))};
    }
  }
  const int64_t host0 = ThreadCpuNs();
  int call = 0;
  for (auto _ : state) {
    if (moving) {
      const VoiceExpressionTarget* t = targets.data() + (call % kTargetCalls) * kVoices;
      for (int v = 0; v < kVoices; ++v) SetVoiceExpression(h.machine(), v, t[v], kCall);
    }
    ++call;
    h.Render(buffer, kCall);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  const double hostNs = static_cast<double>(ThreadCpuNs() - host0);
  state.counters["host_ns_per_voice_sample"] =
      hostNs / (static_cast<double>(state.iterations()) * kCall * kVoices);
}
BENCHMARK_CAPTURE(BM_RenderExpression, Still, false);
BENCHMARK_CAPTURE(BM_RenderExpression, Moving, true);

// Per-block cost of 20 voices after ReleaseAll, over the 60 s that follow, against the same
// voices sounding. A recursion that decays into subnormal numbers would make the quiet tail
// cost more than the sound; the releases take about 1.8 s, after which the voices are silent.
void BM_ReleaseTail(benchmark::State& state) {
  constexpr int kVoices = 20;
  constexpr int kTailSeconds = 60;
  for (auto _ : state) {
    Host h(kBenchRate, kBenchTick, Scheduling::Deterministic);
    ApplyPatch(h, Patch::Heavy);
    h.Set("Release", 100);
    h.Apply();
    StartNotes(h, kVoices);
    float buffer[kBenchBlock];
    for (int i = 0; i < kBlocksPerSecond; ++i) h.Render(buffer, kBenchBlock);

    int64_t t0 = ThreadCpuNs();
    for (int i = 0; i < 2 * kBlocksPerSecond; ++i) h.Render(buffer, kBenchBlock);
    const double soundingPerBlock =
        static_cast<double>(ThreadCpuNs() - t0) / (2 * kBlocksPerSecond);

    h.ReleaseAll();
    double worstWindow = 0.0;
    double lastTen = 0.0;
    int64_t tailNs = 0;
    for (int second = 0; second < kTailSeconds; ++second) {
      t0 = ThreadCpuNs();
      for (int i = 0; i < kBlocksPerSecond; ++i) {
        h.Render(buffer, kBenchBlock);
        benchmark::DoNotOptimize(buffer);
      }
      const int64_t ns = ThreadCpuNs() - t0;
      tailNs += ns;
      const double perBlock = static_cast<double>(ns) / kBlocksPerSecond;
      worstWindow = std::max(worstWindow, perBlock);
      if (second >= kTailSeconds - 10) lastTen += perBlock / 10.0;
    }
    state.SetIterationTime(static_cast<double>(tailNs) * 1e-9);
    state.counters["sounding_ns_per_block"] = soundingPerBlock;
    state.counters["tail_ns_per_block"] = lastTen;
    state.counters["worst_window_ns_per_block"] = worstWindow;
    state.counters["tail_to_sounding"] = lastTen / soundingPerBlock;
    state.counters["worst_window_to_sounding"] = worstWindow / soundingPerBlock;
  }
}
BENCHMARK(BM_ReleaseTail)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarsk::bench
