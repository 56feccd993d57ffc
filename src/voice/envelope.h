// SPDX-License-Identifier: GPL-3.0-or-later
// Attack-decay-release envelope: a one-pole level chasing 1.0 for a fixed number of samples, then
// the sustain level (which is simply the decay's target), then 0 after note-off. It renders blocks
// of up to 32 samples and tells the caller when it has fallen silent, so silent work is skipped.
#pragma once

#include <cstdint>

#include "base/patch_settings.h"

namespace tarsk {

// Decay also covers the held sustain: there is no separate sustain state.
enum class EnvelopeState : int32_t { Attack = 0, Decay = 1, Release = 2 };

// A decaying or releasing level below this at the start of a call counts as silence (about
// -106 dB below full scale, well under one step of 16-bit output).
inline constexpr double SilenceFloor = 5e-6;

struct Envelope;

// A whole block of one-pole steps, level += (target - level) * coef, left for RunChains: a
// decay toward its sustain or a release toward 0 (the release's own step, level -= level * coef,
// gives exactly the same values).
struct EnvelopeChain {
  Envelope* envelope;
  float* out;
  double level;
  double target;
  double coef;
};

// What a block of an envelope comes to, decided at its start.
enum class EnvelopePlan {
  Silent,   // Render would return false
  Written,  // done: out holds the block
  Chain,    // the block is a plain chain, to be run by RunChains
};

struct Envelope {
  explicit Envelope(const EnvelopeSettings& settings) : settings(settings) {}

  const EnvelopeSettings& settings;
  EnvelopeState state = EnvelopeState::Release;
  // Nominally 0..1. Kept as a float between calls; inside a call the recurrence runs in double,
  // so a long stage (coefficients down to about 1e-6) does not lose its steps to float rounding.
  float level = 0.0f;
  int32_t attackRemaining = 0;  // samples of attack still to run; reloaded at each note-on
  // The last decay block found held by rounding a few float steps short of its sustain: its
  // level, sustain, coefficient and length. A block with the same four is held as well.
  struct Held {
    float level = 0.0f;  // never a decaying level, which lies above the silence floor
    float sustain = 0.0f;
    float coef = 0.0f;
    int32_t n = 0;
  } held;

  // Advances by n (0..32) samples writing each new level to out[0..n-1]. Returns false when the
  // envelope is silent: then out holds nothing usable (an attack that ended inside the block may
  // have written its part) and the caller treats the block as zeros.
  bool Render(float* out, int n) noexcept;
  // Render without output, for envelopes whose values nobody needs while the voice is silent.
  void Advance(int n) noexcept;

  // Render in two halves: Plan runs everything but a plain chain over the whole block, which it
  // describes in chain instead; RunChains runs such chains, many at once, so that their
  // dependency chains overlap in the processor. Plan followed by RunChains is exactly Render.
  EnvelopePlan Plan(float* out, int n, EnvelopeChain& chain) noexcept;

  // Both keep the level, so a retrigger or release starts from wherever the envelope stands.
  void NoteOn() noexcept;
  void NoteOff() noexcept;
};

// Runs count chains over the same n (0..32) samples, storing each final level in its envelope.
void RunChains(EnvelopeChain* chains, int count, int n) noexcept;

}  // namespace tarsk
