// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one wave table build and of the 256-point transform, the transform side by side with
// FFTW's single-precision real transforms of the same size (plans measured once).
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fftw3.h>
#include <random>
#include <vector>

#include "base/lock_free_queue.h"
#include "base/wave_table_set.h"
#include "platform/vector_width.h"
#include "wavetable/build_table_set.h"
#include "wavetable/real_fft.h"
#include "wavetable/table_builder.h"

namespace tarsk::bench {
namespace {

using BuildInputs = SetInputs;

// One complete Build, including the delivery and taking the set back off the reply queue
// (two uncontended queue operations, tens of nanoseconds).
void BM_TableBuild(benchmark::State& state, BuildInputs in) {
  std::vector<WaveTableSet*> sets;
  TableBuilder builder(sets);
  LockFreeQueue handOff(1);
  WaveTableSet set;
  for (auto _ : state) {
    BuildTableSet(builder, in, set, handOff);
    benchmark::DoNotOptimize(set.slots);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_TableBuild, Defaults, BuildInputs{0, 0, 0, 32767, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TableBuild, Shaped, BuildInputs{64, 20000, 9000, 24000, 5000})
    ->Unit(benchmark::kMicrosecond);
// Nearly empty harmonics: held at the gain ceiling.
BENCHMARK_CAPTURE(BM_TableBuild, EmptyHarmonics, BuildInputs{128, 0, 32767, 32767, 0})
    ->Unit(benchmark::kMicrosecond);
// Would overflow 16 bits: stored at the fitted gain instead.
BENCHMARK_CAPTURE(BM_TableBuild, FittedToRange, BuildInputs{124, 32767, 12287, 0, 0})
    ->Unit(benchmark::kMicrosecond);

std::array<float, kFftSize> RandomCycle() {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> dist(-8192.0f, 8192.0f);
  std::array<float, kFftSize> x;
  for (float& v : x) v = dist(rng);
  return x;
}

// avx2 = false measures the 128-bit passes, the DLL's where the processor lacks AVX2.
platform::VectorForm FormFor(bool avx2) {
  return avx2 ? platform::ProcessorVectorForm() : platform::VectorForm::k128;
}

void RealFftForward(benchmark::State& state, bool avx2) {
  const platform::ForcedVectorForm forced(FormFor(avx2));
  RealFft fft;
  const std::array<float, kFftSize> x = RandomCycle();
  std::array<float, kFftSize> spectrum;
  for (auto _ : state) {
    fft.Forward(x, spectrum);
    benchmark::DoNotOptimize(spectrum.data());
    benchmark::ClobberMemory();
  }
}

void RealFftInverse(benchmark::State& state, bool avx2) {
  const platform::ForcedVectorForm forced(FormFor(avx2));
  RealFft fft;
  const std::array<float, kFftSize> x = RandomCycle();
  std::array<float, kFftSize> spectrum, back;
  fft.Forward(x, spectrum);
  for (auto _ : state) {
    fft.Inverse(spectrum, back);
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
}

void BM_RealFftForward(benchmark::State& state) { RealFftForward(state, true); }
BENCHMARK(BM_RealFftForward);
void BM_RealFftInverse(benchmark::State& state) { RealFftInverse(state, true); }
BENCHMARK(BM_RealFftInverse);
void BM_RealFftForwardSse2(benchmark::State& state) { RealFftForward(state, false); }
BENCHMARK(BM_RealFftForwardSse2);
void BM_RealFftInverseSse2(benchmark::State& state) { RealFftInverse(state, false); }
BENCHMARK(BM_RealFftInverseSse2);

// FFTW's real transforms of 256 floats: r2c to 129 complex bins and c2r back, both unscaled
// like ours. The arrays come from fftwf_malloc so the plans may use its SIMD alignment. The c2r
// plan is asked to preserve its input, the contract our Inverse keeps.
struct FftwPlans {
  float* real = fftwf_alloc_real(kFftSize);
  fftwf_complex* bins = fftwf_alloc_complex(kFftSize / 2 + 1);
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(kFftSize, real, bins, FFTW_MEASURE);
  fftwf_plan inverse =
      fftwf_plan_dft_c2r_1d(kFftSize, bins, real, FFTW_MEASURE | FFTW_PRESERVE_INPUT);

  FftwPlans() {
    // Planning with FFTW_MEASURE overwrites the arrays; fill them afterwards.
    const std::array<float, kFftSize> x = RandomCycle();
    std::copy(x.begin(), x.end(), real);
    fftwf_execute(forward);
  }
  ~FftwPlans() {
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(bins);
    fftwf_free(real);
  }
};

FftwPlans& Plans() {
  static FftwPlans plans;
  return plans;
}

void BM_FftwForward(benchmark::State& state) {
  FftwPlans& p = Plans();
  for (auto _ : state) {
    fftwf_execute(p.forward);
    benchmark::DoNotOptimize(p.bins);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftwForward);

void BM_FftwInverse(benchmark::State& state) {
  FftwPlans& p = Plans();
  for (auto _ : state) {
    fftwf_execute(p.inverse);
    benchmark::DoNotOptimize(p.real);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftwInverse);

// Ours against FFTW's in turns of 200 transforms each, the order within a round alternating, so
// that both sides of a pair run under the same conditions on a machine whose speed drifts: the
// counters are the median ns per transform of each and the median of the rounds' ratios.
void BM_RealFftToFftw(benchmark::State& state, bool forward) {
  constexpr int kRounds = 2000, kTurn = 200;
  RealFft fft;
  FftwPlans& p = Plans();
  const std::array<float, kFftSize> x = RandomCycle();
  std::array<float, kFftSize> spectrum, back;
  fft.Forward(x, spectrum);
  const auto ours = [&] {
    for (int i = 0; i < kTurn; ++i) {
      if (forward) {
        fft.Forward(x, spectrum);
        benchmark::DoNotOptimize(spectrum.data());
      } else {
        fft.Inverse(spectrum, back);
        benchmark::DoNotOptimize(back.data());
      }
      benchmark::ClobberMemory();
    }
  };
  const auto theirs = [&] {
    for (int i = 0; i < kTurn; ++i) {
      fftwf_execute(forward ? p.forward : p.inverse);
      benchmark::DoNotOptimize(forward ? static_cast<void*>(p.bins) : static_cast<void*>(p.real));
      benchmark::ClobberMemory();
    }
  };
  const auto timed = [](const auto& turn) {
    const auto t0 = std::chrono::steady_clock::now();
    turn();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
           kTurn;
  };
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> oursNs, theirsNs, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double a, b;
      if (round % 2 == 0) {
        a = timed(ours);
        b = timed(theirs);
      } else {
        b = timed(theirs);
        a = timed(ours);
      }
      oursNs.push_back(a);
      theirsNs.push_back(b);
      ratios.push_back(a / b);
    }
  }
  state.counters["ours_ns"] = median(oursNs);
  state.counters["fftw_ns"] = median(theirsNs);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK_CAPTURE(BM_RealFftToFftw, Forward, true)->Iterations(1);
BENCHMARK_CAPTURE(BM_RealFftToFftw, Inverse, false)->Iterations(1);

}  // namespace
}  // namespace tarsk::bench
