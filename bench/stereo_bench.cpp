// SPDX-License-Identifier: GPL-3.0-or-later
// What the second bus and the double width cost: the heavy patch's 20 voices rendered mono,
// spread across two channels, and spread with Oscillator 2's double set apart from its main
// reader, in turns in one process, so that the machine's changes of speed fall on all alike.
#include <benchmark/benchmark.h>

#include "bench/bench_patches.h"
#include "machine/engine_seams.h"

namespace tarsk::bench {
namespace {

using host::Host;
using host::Scheduling;

constexpr int kBlocksPerTick = kBenchTick / kBenchBlock;
constexpr int kBlocksPerSecond = kBenchRate / kBenchBlock;

void BM_StereoSpread(benchmark::State& state) {
  Host mono(kBenchRate, kBenchTick, Scheduling::Deterministic);
  Host stereo(kBenchRate, kBenchTick, Scheduling::Deterministic);
  Host wide(kBenchRate, kBenchTick, Scheduling::Deterministic);
  for (Host* h : {&mono, &stereo, &wide}) {
    ApplyPatch(*h, Patch::Heavy);
    StartNotes(*h, kMaxTracks);
  }
  for (Host* h : {&stereo, &wide}) SetStereoPlacement(h->machine(), 1.0f, SpreadBy::Key);
  // Every voice filters both of its channels: the width's whole cost.
  SetDoubleWidth(wide.machine(), 1.0f);
  float buffer[kBenchBlock], left[kBenchBlock], right[kBenchBlock];
  for (int i = 0; i < kBlocksPerSecond; ++i) {
    mono.Render(buffer, kBenchBlock);
    stereo.RenderStereo(left, right, kBenchBlock);
    wide.RenderStereo(left, right, kBenchBlock);
  }
  int64_t monoNs = 0, stereoNs = 0, wideNs = 0;
  int block = 0;
  for (auto _ : state) {
    if (++block == kBlocksPerTick) {
      block = 0;
      for (Host* h : {&mono, &stereo, &wide}) h->Apply();
    }
    const int64_t t0 = ThreadCpuNs();
    mono.Render(buffer, kBenchBlock);
    const int64_t t1 = ThreadCpuNs();
    stereo.RenderStereo(left, right, kBenchBlock);
    const int64_t t2 = ThreadCpuNs();
    wide.RenderStereo(left, right, kBenchBlock);
    const int64_t t3 = ThreadCpuNs();
    monoNs += t1 - t0;
    stereoNs += t2 - t1;
    wideNs += t3 - t2;
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
    benchmark::ClobberMemory();
  }
  const double voiceSamples = static_cast<double>(state.iterations()) * kBenchBlock * kMaxTracks;
  state.counters["mono_ns_per_voice_sample"] = static_cast<double>(monoNs) / voiceSamples;
  state.counters["stereo_ns_per_voice_sample"] = static_cast<double>(stereoNs) / voiceSamples;
  state.counters["width_ns_per_voice_sample"] = static_cast<double>(wideNs) / voiceSamples;
  state.counters["stereo_to_mono"] = static_cast<double>(stereoNs) / static_cast<double>(monoNs);
  state.counters["width_to_mono"] = static_cast<double>(wideNs) / static_cast<double>(monoNs);
}
BENCHMARK(BM_StereoSpread);

}  // namespace
}  // namespace tarsk::bench
