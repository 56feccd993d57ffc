#include "voice/envelope.h"

#include <algorithm>
#include <limits>

namespace tarsk {
namespace {

// One call of the state machine. Render and Advance share it, so leaving out the output cannot
// change where the envelope ends up. The state and the silence test are decided here once per
// call; the loops themselves are straight recurrences.
template <bool kWrite>
bool RunEnvelope(Envelope& e, float* out, int n) noexcept {
  const EnvelopeSettings& s = e.settings;
  double level = e.level;  // carried in double for the whole call, rounded to float once at the end
  int start = 0;

  if (e.state == EnvelopeState::Attack) {
    const int32_t before = e.attackRemaining;
    // Saturated: a counter driven far below zero by odd settings must not overflow.
    e.attackRemaining = static_cast<int32_t>(
        std::max<int64_t>(int64_t{before} - n, std::numeric_limits<int32_t>::min()));
    int attack = n;
    if (e.attackRemaining < 0) {
      // The attack ends inside this block; an empty or negative count goes straight to decay.
      attack = std::max(before, 0);
      e.state = EnvelopeState::Decay;
    }
    const double coef = s.attackCoef;
    for (int i = 0; i < attack; ++i) {
      level += (1.0 - level) * coef;
      if constexpr (kWrite) out[i] = static_cast<float>(level);
    }
    if (e.state == EnvelopeState::Attack) {
      e.level = static_cast<float>(level);
      return true;
    }
    start = attack;
  }

  // Once per call, never per sample: a level that sinks below the floor inside a block keeps
  // falling to the block's end and is snapped to 0 by the next call.
  if (level < SilenceFloor) {
    e.level = 0.0f;
    return false;
  }
  if (e.state == EnvelopeState::Decay) {
    const double target = s.sustain;
    const double coef = s.decayCoef;
    if (level + (target - level) * coef == level) {
      // Settled on the sustain level: every step gives back the same value, so a held note's
      // envelope costs a fill instead of a chain of dependent multiplications.
      if constexpr (kWrite) std::fill(out + start, out + n, static_cast<float>(level));
      e.level = static_cast<float>(level);
      return true;
    }
    for (int i = start; i < n; ++i) {
      level += (target - level) * coef;
      if constexpr (kWrite) out[i] = static_cast<float>(level);
    }
  } else {
    const double coef = s.releaseCoef;
    for (int i = start; i < n; ++i) {
      level -= level * coef;
      if constexpr (kWrite) out[i] = static_cast<float>(level);
    }
  }
  e.level = static_cast<float>(level);
  return true;
}

}  // namespace

bool Envelope::Render(float* out, int n) noexcept { return RunEnvelope<true>(*this, out, n); }

void Envelope::Advance(int n) noexcept { RunEnvelope<false>(*this, nullptr, n); }

void Envelope::NoteOn() noexcept {
  state = EnvelopeState::Attack;
  attackRemaining = settings.attackSamples;
}

void Envelope::NoteOff() noexcept { state = EnvelopeState::Release; }

}  // namespace tarsk
