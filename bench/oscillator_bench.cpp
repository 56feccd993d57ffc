// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one oscillator core's sample loop alone: 32-sample blocks, as a voice renders them, at
// a low, a middle and a high note, each with its pitch swept by a slow vibrato so that the ratio
// changes every sample and the table index moves in the irregular pattern a real voice sees.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/patch_settings.h"
#include "base/wave_table_set.h"
#include "service/table_service.h"
#include "voice/oscillator.h"
#include "wavetable/table_builder.h"

namespace tarsk::bench {
namespace {

constexpr int kBlock = 32;
constexpr double kRate = 44100.0;
// Ratios for 1.5 s of vibrato (256 KiB, read once per lap): the blocks do not repeat for 2048
// iterations, so the index pattern is not one the branch predictors can learn.
constexpr int kRatioSamples = 65536;

// Ratios of a +-3 % (about half a semitone) vibrato at 5.5 Hz.
std::vector<uint32_t> VibratoRatios() {
  std::vector<uint32_t> ratios(kRatioSamples + kBlock);
  for (size_t i = 0; i < ratios.size(); ++i) {
    const double vibrato = 1.0 + 0.03 * std::sin(2.0 * M_PI * 5.5 * static_cast<double>(i) / kRate);
    ratios[i] = static_cast<uint32_t>(vibrato * kUnitRatio);
  }
  return ratios;
}

// The table service the cores are built with; rendering never touches it.
struct ServiceStandIn {
  std::vector<WaveTableSet*> tableSets;
  TableBuilder builder{tableSets};
  TableService service{builder, tableSets};
};

// A table of random samples: every index change is a real step.
void FillRandom(WaveTableSet& set) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> sample(-30000, 30000);
  for (int16_t& s : set.slots) s = static_cast<int16_t>(sample(random));
}

// Calls render(out, ratios) on 32-sample blocks along the vibrato for as long as the benchmark
// runs, and reports the time per sample of `cores` cores.
template <typename Render>
void RenderBlocksOfVibrato(benchmark::State& state, int cores, const char* counter,
                           Render&& render) {
  const std::vector<uint32_t> ratios = VibratoRatios();
  float out[kBlock];
  size_t at = 0;
  for (auto _ : state) {
    render(out, ratios.data() + at);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    at = (at + kBlock) % kRatioSamples;
  }
  // Seconds per core-sample (printed with its SI prefix, "n" for nanoseconds).
  state.counters[counter] = benchmark::Counter(
      cores * kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One core playing a table of random samples (every index change is a real step) at `hz`, with
// the ratio swept by +-3 % (about half a semitone) at 5.5 Hz.
void BM_OscillatorCore(benchmark::State& state) {
  const double hz = static_cast<double>(state.range(0));
  PhaseScale = 4294967296.0 / kRate;
  ServiceStandIn service;
  OscillatorSettings settings;
  OscillatorCore core(settings, service.service, PhaseScale);

  WaveTableSet set;
  FillRandom(set);
  core.table = &set;
  core.frequency = hz;
  RenderBlocksOfVibrato(state, 1, "per_sample", [&core](float* out, const uint32_t* ratios) {
    core.Render(out, kBlock, ratios);
  });
}
// Level 0 at a third of a table sample per output sample, level 2 and level 5 (both about 0.64).
BENCHMARK(BM_OscillatorCore)->ArgName("hz")->Arg(55)->Arg(440)->Arg(3520);

// A whole oscillator with its double core on, a little detuned, as a voice renders it: both
// cores over the same vibrato ratios and the double mixed in. Reported per core-sample.
void BM_OscillatorWithDouble(benchmark::State& state) {
  const double hz = static_cast<double>(state.range(0));
  PhaseScale = 4294967296.0 / kRate;
  ServiceStandIn service;
  OscillatorSettings settings;
  settings.doubleLevel.current = 0.5;
  WavetableOscillator oscillator(settings, service.service, PhaseScale);

  WaveTableSet set;
  FillRandom(set);
  oscillator.mainCore.table = &set;
  oscillator.doubleCore.table = &set;
  oscillator.mainCore.frequency = hz;
  oscillator.doubleCore.frequency = hz * 1.006;  // about a tenth of a semitone up
  RenderBlocksOfVibrato(state, 2, "per_core_sample",
                        [&oscillator](float* out, const uint32_t* ratios) {
                          oscillator.Render(out, kBlock, ratios);
                        });
}
BENCHMARK(BM_OscillatorWithDouble)->ArgName("hz")->Arg(55)->Arg(440)->Arg(3520);

}  // namespace
}  // namespace tarsk::bench
