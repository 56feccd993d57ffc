// SPDX-License-Identifier: GPL-3.0-or-later
// What the second bus and the double width cost: the heavy patch's 20 voices rendered mono,
// spread across two channels, with Oscillator 2's double set apart from its main reader, and
// with both, in turns in one process, so that the machine's changes of speed fall on all alike.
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
  // Mono, then the stereo renders: spread 100 % by key, width 100 % (every voice then filters
  // both of its channels, the width's whole cost), and both.
  constexpr int kRenders = 4;
  constexpr float kSpread[kRenders] = {0.0f, 1.0f, 0.0f, 1.0f};
  constexpr float kWidth[kRenders] = {0.0f, 0.0f, 1.0f, 1.0f};
  Host hosts[kRenders] = {Host(kBenchRate, kBenchTick, Scheduling::Deterministic),
                          Host(kBenchRate, kBenchTick, Scheduling::Deterministic),
                          Host(kBenchRate, kBenchTick, Scheduling::Deterministic),
                          Host(kBenchRate, kBenchTick, Scheduling::Deterministic)};
  for (int k = 0; k < kRenders; ++k) {
    ApplyPatch(hosts[k], Patch::Heavy);
    StartNotes(hosts[k], kMaxTracks);
    SetStereoPlacement(hosts[k].machine(), kSpread[k], SpreadBy::Key);
    SetDoubleWidth(hosts[k].machine(), kWidth[k]);
  }
  float buffer[kBenchBlock], left[kBenchBlock], right[kBenchBlock];
  const auto render = [&](int k) {
    if (k == 0) {
      hosts[k].Render(buffer, kBenchBlock);
    } else {
      hosts[k].RenderStereo(left, right, kBenchBlock);
    }
  };
  for (int i = 0; i < kBlocksPerSecond; ++i) {
    for (int k = 0; k < kRenders; ++k) render(k);
  }
  int64_t ns[kRenders] = {};
  int block = 0;
  for (auto _ : state) {
    if (++block == kBlocksPerTick) {
      block = 0;
      for (Host& h : hosts) h.Apply();
    }
    for (int k = 0; k < kRenders; ++k) {
      const int64_t t0 = ThreadCpuNs();
      render(k);
      ns[k] += ThreadCpuNs() - t0;
    }
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
    benchmark::ClobberMemory();
  }
  const double voiceSamples = static_cast<double>(state.iterations()) * kBenchBlock * kMaxTracks;
  const char* names[kRenders] = {"mono", "stereo", "width", "stereo_width"};
  for (int k = 0; k < kRenders; ++k) {
    state.counters[std::string(names[k]) + "_ns_per_voice_sample"] =
        static_cast<double>(ns[k]) / voiceSamples;
    if (k > 0) {
      state.counters[std::string(names[k]) + "_to_mono"] =
          static_cast<double>(ns[k]) / static_cast<double>(ns[0]);
    }
  }
}
BENCHMARK(BM_StereoSpread);

}  // namespace
}  // namespace tarsk::bench
