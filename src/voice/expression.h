// SPDX-License-Identifier: GPL-3.0-or-later
// What the native plug-ins and tools play on a voice from outside the patch: a pitch offset (pitch
// bend, per-note bend, the mod wheel's vibrato), a factor on the filter's cutoff and a level
// (pressure, timbre). Only the native build has it; the module's voices are as the host knows them.
#pragma once

#include <algorithm>
#include <utility>

namespace tarsk {

// One value on its way from `from` to `to`.
struct ExpressionRamp {
  float from = 0.0f;
  float to = 0.0f;

  constexpr ExpressionRamp() = default;
  constexpr explicit ExpressionRamp(float value) : from(value), to(value) {}

  [[gnu::always_inline]] bool Settled(float value) const noexcept {
    return from == value && to == value;
  }
};

// The kernels of every form read these helpers, so they are always inlined: a copy the compiler
// kept out of line in a 256-bit kernel's file could be the one every form calls.
//
// The voice's three values move together, in a straight line over `length` samples from the
// moment their targets arrive: sample k after it (0-based) holds from + (to - from) * min((k + 1)
// / length, 1), so the ramp's last sample reaches the targets, with no zipper on a step and no lag
// after it. The samples are counted across render calls.
struct VoiceExpression {
  ExpressionRamp pitch{0.0f};   // pitch units (32 semitones), added to the pitch signal
  ExpressionRamp cutoff{1.0f};  // multiplies the filter's cutoff before its floor and ceiling
  ExpressionRamp level{1.0f};   // multiplies the voice's output
  float perSample = 1.0f;       // 1 / length
  int length = 0;               // samples of the current ramps
  int position = 0;             // samples of them rendered, held at length once they end
  int chunkStart = 0;           // position at the start of the chunk being rendered
  // Some value is off its rest or on its way: the one test a voice at rest pays per chunk.
  bool active = false;

  [[gnu::always_inline]] bool AtRest() const noexcept {
    return pitch.Settled(0.0f) && cutoff.Settled(1.0f) && level.Settled(1.0f);
  }

  // A ramp's line in locals, for the kernels' loops (a store into a voice's block could
  // otherwise alias the ramp's members and reload them every sample).
  struct Line {
    float from, delta, perSample;
    [[gnu::always_inline]] float At(int at) const noexcept {
      const float t = static_cast<float>(at + 1) * perSample;
      return from + delta * (1.0f < t ? 1.0f : t);
    }
  };
  [[gnu::always_inline]] Line LineOf(const ExpressionRamp& ramp) const noexcept {
    return {ramp.from, ramp.to - ramp.from, perSample};
  }
  [[gnu::always_inline]] float At(const ExpressionRamp& ramp, int at) const noexcept {
    return LineOf(ramp).At(at);
  }
  // New targets, reached over `samples` samples, or at once for 0 (a note that starts then).
  void Aim(float pitchUnits, float cutoffFactor, float levelFactor, int samples) noexcept {
    // Each ramp starts from where the last one has got to.
    const int at = position - 1;
    for (auto [ramp, target] : {std::pair{&pitch, pitchUnits}, std::pair{&cutoff, cutoffFactor},
                                std::pair{&level, levelFactor}}) {
      ramp->from = position >= length ? ramp->to : At(*ramp, at);
      ramp->to = target;
      if (samples <= 0) ramp->from = target;
    }
    length = samples > 0 ? samples : 0;
    perSample = samples > 0 ? 1.0f / static_cast<float>(samples) : 1.0f;
    position = 0;
    active = !AtRest();
  }
  // At the start of each chunk of n samples; a ramp that has ended rests on its target, and a
  // voice whose values all rest goes inactive.
  void BeginChunk(int n) noexcept {
    if (!active) return;
    if (position >= length) {
      for (ExpressionRamp* ramp : {&pitch, &cutoff, &level}) ramp->from = ramp->to;
      position = length;
      if (AtRest()) {
        active = false;
        return;
      }
    }
    chunkStart = position;
    position = std::min(position + n, length);
  }
};

}  // namespace tarsk
