// SPDX-License-Identifier: GPL-3.0-or-later
#include "voice/lfo.h"

#include <algorithm>
#include <cmath>

namespace tarsk {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoToMinus24 = 1.0 / 16777216.0;
constexpr double kTwoToMinus31 = 1.0 / 2147483648.0;

// The top 8 bits of the phase pick one of 256 table intervals, the low 24 bits interpolate.
double SineWave(double depth, uint32_t phase) noexcept { return LfoSineValue(depth, phase); }

// The phase is read as unsigned: +1 at the start of the cycle down to just above -1 at its end.
double RampDownWave(double depth, uint32_t phase) noexcept {
  return depth * (1.0 - phase * kTwoToMinus31);
}

double RampUpWave(double depth, uint32_t phase) noexcept {
  return depth * (phase * kTwoToMinus31 - 1.0);
}

using WaveFunction = double (*)(double, uint32_t) noexcept;

// One block with the wave chosen once, outside the loop.
template <WaveFunction kWave>
[[gnu::always_inline]] inline uint32_t StepsOf(uint32_t phase, uint32_t inc, double depth,
                                               float* out, int n) noexcept {
  if (n <= 0) return phase;
  // All steps but the last are full; the last takes 1..4 samples.
  const int fullSteps = (n - 1) / LfoStep;
  for (int s = 0; s < fullSteps; ++s) {
    const float value = static_cast<float>(kWave(depth, phase));
    for (int k = 0; k < LfoStep; ++k) out[s * LfoStep + k] = value;
    phase += LfoStep * inc;  // modulo 2^32
  }
  const int rest = n - fullSteps * LfoStep;
  const float value = static_cast<float>(kWave(depth, phase));
  for (int k = 0; k < rest; ++k) out[fullSteps * LfoStep + k] = value;
  return phase + static_cast<uint32_t>(rest) * inc;
}

template <WaveFunction kWave>
uint32_t RenderSteps(uint32_t phase, uint32_t inc, double depth, float* out, int n) noexcept {
  // A whole block, the usual call, with its length known here: its eight steps unrolled.
  if (n == 32) return StepsOf<kWave>(phase, inc, depth, out, 32);
  return StepsOf<kWave>(phase, inc, depth, out, n);
}

}  // namespace

// Built when the module loads, before any machine exists: the render reads it without asking
// whether it has been built.
const LfoSineTable lfoSine = [] {
  LfoSineTable t{};
  for (int i = 0; i <= 256; ++i) t.value[i] = static_cast<float>(std::sin(i * kPi / 128.0));
  for (int i = 0; i < 256; ++i) {
    t.start[i] = t.value[i];
    t.rise[i] = (double{t.value[i + 1]} - t.value[i]) * kTwoToMinus24;
  }
  return t;
}();

Lfo::Lfo(const LfoSettings& s, const double& scale) : settings(s), phaseScale(scale) {}

uint32_t Lfo::Increment() const noexcept {
  return PhaseIncrement(settings.speed.current * phaseScale);
}

void Lfo::Render(float* out, int n) noexcept {
  const uint32_t inc = Increment();
  const double depth = settings.depth.current;
  if (depth == 0.0 && n > 0) {
    // No depth: every value is 0 (the product with the wave would be a zero carrying the wave's
    // sign, a difference nothing downstream can tell), and only the phase moves on.
    std::fill_n(out, n, 0.0f);
    phase += static_cast<uint32_t>(n) * inc;
    return;
  }
  switch (static_cast<LfoWave>(settings.wave)) {
    case LfoWave::RampDown: phase = RenderSteps<RampDownWave>(phase, inc, depth, out, n); return;
    case LfoWave::RampUp: phase = RenderSteps<RampUpWave>(phase, inc, depth, out, n); return;
    case LfoWave::Sine: break;
  }
  phase = RenderSteps<SineWave>(phase, inc, depth, out, n);
}

namespace {
template <WaveFunction kWave>
uint32_t PointValues(uint32_t phase, uint32_t inc, double depth, int count, const int* n,
                     float* values) noexcept {
  for (int c = 0; c < count; ++c) {
    phase += static_cast<uint32_t>(n[c]) * inc;
    values[c] = static_cast<float>(kWave(depth, phase));
  }
  return phase;
}
}  // namespace

void Lfo::AdvanceAndValues(int count, const int* n, float* values) noexcept {
  const uint32_t inc = Increment();
  const double depth = settings.depth.current;
  switch (static_cast<LfoWave>(settings.wave)) {
    case LfoWave::RampDown:
      phase = PointValues<RampDownWave>(phase, inc, depth, count, n, values);
      return;
    case LfoWave::RampUp:
      phase = PointValues<RampUpWave>(phase, inc, depth, count, n, values);
      return;
    case LfoWave::Sine: break;
  }
  phase = PointValues<SineWave>(phase, inc, depth, count, n, values);
}

float Lfo::AdvanceAndValue(int n) noexcept {
  float value;
  AdvanceAndValues(1, &n, &value);
  return value;
}

}  // namespace tarsk
