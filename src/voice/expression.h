// What the native plug-ins and tools play on a voice from outside the patch: a pitch offset (pitch
// bend, per-note bend, the mod wheel's vibrato, a tuning's offset from equal temperament), a
// factor on the filter's cutoff and a level (pressure, timbre). Only the native build has it; the
// module's voices are as the host knows them.
#pragma once

#include <algorithm>

namespace tarsk {

// One value moved by a straight line across the samples of the render call in which its new
// target arrived: sample k of the call (0-based) holds from + (to - from) * min((k + 1) / length,
// 1), so the call's last sample reaches the target. No zipper on a step, and no lag after it.
struct ExpressionRamp {
  float from = 0.0f;
  float to = 0.0f;
  float perSample = 0.0f;  // 1 / length
  int length = 0;          // samples of the ramp; 0 when settled on `to`

  constexpr ExpressionRamp() = default;
  constexpr explicit ExpressionRamp(float value) : from(value), to(value) {}

  // The value at sample `position` of the current ramp.
  float At(int position) const noexcept {
    const float t = std::min(static_cast<float>(position + 1) * perSample, 1.0f);
    return from + (to - from) * t;
  }
  // A new target for the next `samples` samples; with `jump` (a note that starts in them) the
  // value is there from the first sample.
  void Aim(float target, int samples, bool jump) noexcept {
    // A ramp that has ended rests exactly on its target.
    from = to;
    to = target;
    if (jump || from == to || samples <= 0) {
      from = to;
      length = 0;
      perSample = 1.0f;
      return;
    }
    length = samples;
    perSample = 1.0f / static_cast<float>(samples);
  }
  bool Settled(float value) const noexcept { return from == value && to == value; }
};

struct VoiceExpression {
  ExpressionRamp pitch{0.0f};   // pitch units (32 semitones), added to the pitch signal
  ExpressionRamp cutoff{1.0f};  // multiplies the filter's cutoff before its floor and ceiling
  ExpressionRamp level{1.0f};   // multiplies the voice's output
  int position = 0;             // samples into the current render call
  int chunkStart = 0;           // position at the start of the chunk being rendered

  bool AtRest() const noexcept {
    return pitch.Settled(0.0f) && cutoff.Settled(1.0f) && level.Settled(1.0f);
  }
};

}  // namespace tarsk
