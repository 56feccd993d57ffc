// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/patch_settings.h"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace tarsk {

double PhaseScale = 4294967296.0 / 44100.0;

bool SmoothedInt::Step() noexcept {
  const int32_t c = current;
  // Done in 64 bits: the host can write any word, and current may sit anywhere in int32.
  const int64_t d = int64_t{target} - c;
  // Arithmetic shifts round toward minus infinity: upward the step creeps by 1 while the gap is
  // 16..31 and then jumps the rest; downward it never rounds to 0, so it may overshoot by one.
  int64_t s = (d >> 5) + (d >> 4);
  if (s == 0) s = d;
  current = static_cast<int32_t>(c + s);
  return d != 0;
}

void PatchSettings::SmoothingPass() noexcept {
  for (OscillatorSettings* o : {&osc1, &osc2}) {
    bool moved = o->shape.Step();
    moved |= o->strength.Step();
    moved |= o->width.Step();
    moved |= o->shift.Step();
    moved |= o->mode.Step();
    o->changed = moved;
    o->pitch.Step();
    o->doubleLevel.Step();
    o->doublePitch.Step();
    o->doubleDetune.Step();
    o->mix.Step();
    o->shapeFast.Step();
    o->shapeSlow.Step();
    o->strengthFast.Step();
    o->strengthSlow.Step();
  }
  filter.cutoff.Step();
  filter.damping.Step();
  filter.envAmount.Step();
  filter.keyTrack.Step();
  filter.lfo.speed.Step();
  filter.lfo.depth.Step();
  pitchLfo.speed.Step();
  pitchLfo.depth.Step();
  ampLfo.speed.Step();
  ampLfo.depth.Step();
  pitchEnvAmount.Step();
  glide.Step();
}

double PitchCurve(double x) noexcept {
  const double a = 2.0 * 3.141592653589793 * (x - 0.5);
  const double c = std::cos(a) / 2.0;
  return a < 0.0 ? std::exp2(c - 0.5) : std::exp2(0.5 - c);
}

double StageMilliseconds(int v) noexcept { return 0.1 * std::pow(100000.0, 1.08 * v / 127.0); }

double StageSamples(int v, double sampleRate) noexcept {
  return StageMilliseconds(v) * sampleRate * 0.001;
}

double OnePoleCoefficient(double n) noexcept { return 1.0 - std::pow(4.0, -1.0 / n); }

double FilterDamping(int v) noexcept {
  const double x = v / 32767.0;
  // 3.5 / 0.81 makes both branches meet at 0.125 for x = 0.9.
  if (x < 0.9) return 1.0 / std::pow(2.0, 4.320987654320987 * x * x - 0.5);
  return 0.125 - (x - 0.9) * 1.7;
}

}  // namespace tarsk
