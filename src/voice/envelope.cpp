// SPDX-License-Identifier: GPL-3.0-or-later
#include "voice/envelope.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/simd.h"
#include "platform/vector_width.h"
#include "voice/kernel_forms.h"

namespace tarsk {
namespace {

// out[from..to) = value, four at a time: a held envelope's whole block. (The compiler leaves the
// standard fill, whose length it cannot know, one float per store.) A whole block of 32, by far
// the most common, takes eight stores and no loop.
inline void Fill(float* out, int from, int to, float value) noexcept {
  const auto four = simd::Splat<simd::f32x4>(value);
  if (to - from == 32) {
    for (int k = 0; k < 32; k += 4) simd::Store(out + from + k, four);
    return;
  }
  int i = from;
  for (; i + 4 <= to; i += 4) simd::Store(out + i, four);
  for (; i < to; ++i) out[i] = value;
}

// Whether n steps of a decay from a level stored as a float all round back to that float, so
// that the block only repeats it. A long decay ends this way a few float steps short of its
// sustain: each step in double still moves the level, but by too little to reach the next
// float, and the level is stored as a float between blocks.
//
// With e the distance to the target, a step leaves e (1 - coef) up to the roundings of the
// product and the sum, each below |L| 2^-53 (the target is within a few float steps of the level
// L, so their difference is exact). After i <= n steps the level has moved by at most
// e (1 - (1 - coef)^i) + i |L| 2^-51, which grows with i; while that stays below the half gap h
// to the nearest float on either side of L, every level rounds to L. L is above the silence
// floor, a normal float, so h is far above the double roundings.
//
// 1 - (1 - c)^n is the alternating sum of the binomial terms C(n, k) c^k, k >= 1, which shrink
// from the fourth on when n c <= 1: the first three bound it from above. With n c > 1 the level
// moves by more than half its distance, at least one float step, and is never held.
// The second and third binomial terms over powers of n c: C(n, 2) / n^2 and C(n, 3) / n^3.
struct BinomialShares {
  double second[33];
  double third[33];
};
constexpr BinomialShares kShares = [] {
  BinomialShares b{};
  for (int n = 1; n <= 32; ++n) {
    const double m = n;
    b.second[n] = (m - 1.0) / (2.0 * m);
    b.third[n] = (m - 1.0) * (m - 2.0) / (6.0 * m * m);
  }
  return b;
}();

bool HeldByRounding(double level, double target, double coef, int n) noexcept {
  const float stored = static_cast<float>(level);
  if (double{stored} != level || !(coef >= 0.0) || !std::isfinite(stored)) return false;
  const double x = n * coef;
  if (!(x <= 1.0)) return false;
  const uint32_t bits = std::bit_cast<uint32_t>(stored);  // positive: above the silence floor
  const double up = std::bit_cast<float>(bits + 1);
  const double down = std::bit_cast<float>(bits - 1);
  const double halfGap = std::min(up - level, level - down) * 0.5;  // exact in double
  const double distance = std::abs(target - level);
  const double share = x - x * x * kShares.second[n] + x * x * x * kShares.third[n];
  // The slack covers the roundings of share, far below 2^-40 of it.
  const double moved =
      distance * (share * (1.0 + 0x1p-40) + 0x1p-60) + n * std::abs(level) * 0x1p-50;
  return moved < halfGap;
}

// HeldByRounding for the envelope's decay, remembered: a held level stays held, block after block,
// until the note, the settings or the block length change.
inline bool IsHeld(Envelope& e, double level, int n) noexcept {
  const EnvelopeSettings& s = e.settings;
  const Envelope::Held& h = e.held;
  if (h.level == level && h.sustain == s.sustain && h.coef == s.decayCoef && h.n == n) return true;
  if (!HeldByRounding(level, s.sustain, s.decayCoef, n)) return false;
  e.held = {static_cast<float>(level), s.sustain, s.decayCoef, n};
  return true;
}

// One call of the state machine. Render, Advance and Plan share it, so leaving out the output
// or running the chain elsewhere cannot change where the envelope ends up. The state and the
// silence test are decided here once per call; the loops themselves are straight recurrences.
// With kPlan, a block that is one plain chain from its first sample is handed back in chain.
template <bool kWrite, bool kPlan>
EnvelopePlan RunEnvelope(Envelope& e, float* out, int n, EnvelopeChain* chain) noexcept {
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
      return EnvelopePlan::Written;
    }
    start = attack;
  }

  // Once per call, never per sample: a level that sinks below the floor inside a block keeps
  // falling to the block's end and is snapped to 0 by the next call.
  if (level < SilenceFloor) {
    e.level = 0.0f;
    return EnvelopePlan::Silent;
  }
  if (e.state == EnvelopeState::Decay) {
    const double target = s.sustain;
    const double coef = s.decayCoef;
    if (level + (target - level) * coef == level || IsHeld(e, level, n - start)) {
      // Settled on the sustain level, or held a few float steps short of it: every step gives
      // back the same value, so a held note's envelope costs a fill instead of a chain of
      // dependent multiplications.
      if constexpr (kWrite) Fill(out, start, n, static_cast<float>(level));
      e.level = static_cast<float>(level);
      return EnvelopePlan::Written;
    }
    if (kPlan && start == 0) {
      *chain = {&e, out, level, target, coef};
      return EnvelopePlan::Chain;
    }
    for (int i = start; i < n; ++i) {
      level += (target - level) * coef;
      if constexpr (kWrite) out[i] = static_cast<float>(level);
    }
  } else {
    const double coef = s.releaseCoef;
    if (kPlan && start == 0) {
      *chain = {&e, out, level, 0.0, coef};
      return EnvelopePlan::Chain;
    }
    for (int i = start; i < n; ++i) {
      level -= level * coef;
      if constexpr (kWrite) out[i] = static_cast<float>(level);
    }
  }
  e.level = static_cast<float>(level);
  return EnvelopePlan::Written;
}

}  // namespace

bool Envelope::Render(float* out, int n) noexcept {
  EnvelopeChain chain;
  switch (RunEnvelope<true, true>(*this, out, n, &chain)) {
    case EnvelopePlan::Silent: return false;
    case EnvelopePlan::Written: return true;
    case EnvelopePlan::Chain: break;
  }
  RunChains(&chain, 1, n);
  return true;
}

void Envelope::Advance(int n) noexcept { RunEnvelope<false, false>(*this, nullptr, n, nullptr); }

EnvelopePlan Envelope::Plan(float* out, int n, EnvelopeChain& chain) noexcept {
  return RunEnvelope<true, true>(*this, out, n, &chain);
}

void RunChains(EnvelopeChain* chains, int count, int n) noexcept {
  switch (platform::ActiveVectorForm()) {
    case platform::VectorForm::k256: avx2::RunChains(chains, count, n); return;
    case platform::VectorForm::kScalar: scalar::RunChains(chains, count, n); return;
    case platform::VectorForm::k128: break;
  }
  sse2::RunChains(chains, count, n);
}

void Envelope::NoteOn() noexcept {
  state = EnvelopeState::Attack;
  attackRemaining = settings.attackSamples;
}

void Envelope::NoteOff() noexcept { state = EnvelopeState::Release; }

}  // namespace tarsk
