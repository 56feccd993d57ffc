// SPDX-License-Identifier: GPL-3.0-or-later
// What the interface's view of the voices costs the audio thread: one ReadSoundingVoices after a
// render call of 20 drifting voices, against that render call itself.
#include <benchmark/benchmark.h>

#include "bench/bench_patches.h"
#include "machine/engine_seams.h"

namespace tarsk::bench {
namespace {

void BM_ReadSoundingVoices(benchmark::State& state) {
  constexpr int kVoices = 20;
  // The worker builds the drifting sets on its own thread, as in a plug-in: the render call timed
  // here is the audio thread's alone.
  host::Host h(kBenchRate, kBenchTick, host::Scheduling::Worker);
  ApplyPatch(h, Patch::Drifting);
  StartNotes(h, kVoices);
  float buffer[kBenchBlock];
  for (int i = 0; i < kBenchRate / kBenchBlock; ++i) h.Render(buffer, kBenchBlock);
  // The render call's own cost, for the ratio.
  constexpr int kRenders = 200;
  const int64_t render0 = ThreadCpuNs();
  for (int i = 0; i < kRenders; ++i) h.Render(buffer, kBenchBlock);
  const double renderNs = static_cast<double>(ThreadCpuNs() - render0) / kRenders;

  VoiceShapes voices[kMaxTracks];
  int count = 0;
  const int64_t read0 = ThreadCpuNs();
  for (auto _ : state) {
    count = ReadSoundingVoices(h.machine(), voices, kMaxTracks);
    benchmark::DoNotOptimize(voices);
  }
  const double readNs =
      static_cast<double>(ThreadCpuNs() - read0) / static_cast<double>(state.iterations());
  if (count != kVoices) state.SkipWithError("not every voice sounds");
  state.counters["read_ns"] = readNs;
  state.counters["of_a_render_call"] = readNs / renderNs;
}
BENCHMARK(BM_ReadSoundingVoices);

}  // namespace
}  // namespace tarsk::bench
