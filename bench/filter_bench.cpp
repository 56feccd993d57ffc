// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the filters' sample recursion alone, as the machine runs it: a chunk's four 8-sample
// calls for every voice, the voices' filters stepped side by side in groups of kFilterGroup.
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <vector>

#include "base/patch_settings.h"
#include "voice/filter.h"

namespace tarsk::bench {
namespace {

constexpr int kCalls = 4;
constexpr int kSpan = 8;

void BM_FilterTogether(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  FilterSettings settings;
  settings.cutoff.current = 0.05;
  settings.damping.current = 0.3;
  std::vector<std::unique_ptr<StateVariableFilter>> filters;
  std::vector<std::vector<float>> blocks(voices, std::vector<float>(kCalls * kSpan));
  std::vector<std::vector<FilterCall>> calls(voices, std::vector<FilterCall>(kCalls));
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-20000.0f, 20000.0f);
  for (int v = 0; v < voices; ++v) {
    filters.push_back(std::make_unique<StateVariableFilter>(settings, PhaseScale));
    filters.back()->keyFrequency = 110.0 * (v + 1);
    filters.back()->cutoffCeiling = 0.43;
    for (int c = 0; c < kCalls; ++c) {
      calls[v][c] = {blocks[v].data() + kSpan * c, kSpan,
                     filters.back()->PrepareControls(kSpan, nullptr)};
    }
  }
  // Noise for every voice, copied into the blocks before each chunk (the filters run in place).
  std::vector<std::vector<float>> input(voices, std::vector<float>(kCalls * kSpan));
  for (auto& block : input) {
    for (float& x : block) x = noise(random);
  }
  for (auto _ : state) {
    for (int v = 0; v < voices; ++v) std::copy(input[v].begin(), input[v].end(), blocks[v].begin());
    for (int first = 0; first < voices; first += kFilterGroup) {
      const int count = std::min(kFilterGroup, voices - first);
      StateVariableFilter* group[kFilterGroup];
      const FilterCall* runs[kFilterGroup];
      for (int k = 0; k < count; ++k) {
        group[k] = filters[first + k].get();
        runs[k] = calls[first + k].data();
      }
      FilterTogether(group, runs, kCalls, count);
    }
    benchmark::ClobberMemory();
  }
  state.counters["filter_sample"] =
      benchmark::Counter(voices * kCalls * kSpan, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_FilterTogether)->ArgName("voices")->Arg(8)->Arg(12)->Arg(20);

}  // namespace
}  // namespace tarsk::bench
