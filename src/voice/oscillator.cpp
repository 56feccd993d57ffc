// SPDX-License-Identifier: GPL-3.0-or-later
// The oscillator's sample loop. A core keeps the next 16 output samples in a ring scaled by 256;
// whenever the phase reaches a new table sample, the change of held value is spread over those
// 16 samples along the band-limited step, so the output is the held value with each jump
// replaced by a step whose spectrum ends below half the sample rate.
#include "voice/oscillator.h"

#include <algorithm>

#include "platform/vector_width.h"
#include "voice/oscillator_core.h"
#include "voice/oscillator_test_support.h"

namespace tarsk {

using oscillator_core::ChooseLevel;

namespace {

// Overflow bounds of the correction in 32-bit signed arithmetic: D is the difference of two
// 16-bit samples, |D| <= 65535, so |D >> 3| <= 8192, and the step stays within 36000 (its
// overshoot is about 35140), so a product stays within 2.95e8. A ring slot collects at most 16
// corrections, one per sample between its reuse and its output, each a product >> 4, on top of
// a held value scaled by 256.
constexpr int64_t kMaxStep = 36000;
constexpr int64_t kMaxScaledDifference = 8192;
static_assert(kMaxStep * kMaxScaledDifference < int64_t{1} << 31);
static_assert(16 * ((kMaxStep * kMaxScaledDifference) >> 4) + (int64_t{32768} << 8) < int64_t{1}
                                                                                          << 31);
static_assert(kMaxStep / 2 + 1 < 32768 && kMaxScaledDifference < 32768,
              "a tap's halves and a difference fit the multiply-add's 16-bit lanes");

// The scalar form: the same arithmetic one sample at a time, the reference the vector forms are
// held to.
namespace scalar {

// The step table regrouped by sub-sample position: value[q][k] = BlepTable[64k + q], so the 16
// taps of one correction are contiguous. Built once, on first use, from the table itself.
struct StepTaps {
  alignas(16) int32_t value[64][16];
};

const StepTaps& StepTapsByPosition() noexcept {
  static const StepTaps taps = [] {
    StepTaps t{};
    for (int q = 0; q < 64; ++q) {
      for (int k = 0; k < 16; ++k) t.value[q][k] = BlepTable[64 * k + q];
    }
    return t;
  }();
  return taps;
}

// slots[k] += (step[k] * difference) >> 4 for the 16 taps of one correction, in 32-bit signed
// arithmetic (the bounds above keep every product in range).
inline void AddStep(int32_t* slots, const int32_t* step, int32_t difference) noexcept {
  for (int k = 0; k < 16; ++k) slots[k] += (step[k] * difference) >> 4;
}

// The engine renders with kFault = kNone; the other instances exist for the tests.
template <CoreRenderFault kFault>
void RenderCore(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept {
  constexpr bool kStepCorrection = kFault != CoreRenderFault::kNoStepCorrection;
  constexpr int kLevelBias = kFault == CoreRenderFault::kLevelOneTooLow ? -1 : 0;
  constexpr uint32_t kPositionMask = kFault == CoreRenderFault::kPositionZero ? 0u : 63u;
  const WaveTableSet* table = core.table;
  if (table == nullptr) {
    // Nothing to play until the first set arrives: silence, and the core stands still, so the
    // waveform starts from the phase and ring it had when the set comes in.
    std::fill_n(out, n, 0.0f);
    return;
  }

  const uint32_t base = PhaseIncrement(core.phaseScale * core.frequency);
  const auto [shift, mask, samples] = ChooseLevel<kLevelBias>(*table, base, ratios[n - 1]);

  uint32_t phase = core.phase;
  int32_t lastIndex = core.lastIndex;
  int32_t held = core.lastSample;

  // The ring is unrolled into a sliding window: window[w + k] is the slot of the k-th sample from
  // now, so a step correction adds to 16 consecutive slots (a loop the compiler vectorizes)
  // instead of wrapping around the ring. A slot's next use, 16 samples on, is window[w + 16];
  // every 16 samples the upper half moves down. The core's ring is the window's state between
  // calls.
  alignas(16) int32_t window[32];
  const int32_t ringPos = core.ringPos;
  for (int k = 0; k < 16; ++k) window[k] = core.ring[(ringPos + k) & 15];
  int w = 0;
  const StepTaps& taps = StepTapsByPosition();

  for (int i = 0; i < n; ++i) {
    const uint32_t d = OscillatorIncrement(base, ratios[i]);
    phase += d;
    // At most 256 >> level: the index stays inside the level's samples.
    const int32_t index = static_cast<int32_t>(phase >> shift);
    if (index != lastIndex) {
      lastIndex = index;
      const int32_t s = samples[index];
      if constexpr (kStepCorrection) {
        const int32_t scaledDifference = (s - held) >> 3;
        // How long ago the phase crossed into this sample, in 1/64 of an output sample. Below an
        // increment of 64 the sixty-fourth is 0 and the position is taken as 0 instead of
        // dividing by zero; the divisor is forced to 1 there and the result masked off.
        const uint32_t sixtyFourth = d >> 6;
        const uint32_t divisor = sixtyFourth | static_cast<uint32_t>(sixtyFourth == 0);
        const uint32_t valid = 0u - static_cast<uint32_t>(sixtyFourth != 0);
        const uint32_t q = ((phase & mask) / divisor) & kPositionMask & valid;
        const int32_t* step = taps.value[q];
        // D / 8 x 32768 / 16 / 256 = D: a whole step adds exactly D to the output.
        AddStep(window + w, step, scaledDifference);
      }
      held = s;
    }
    out[i] = static_cast<float>(window[w] >> 8);
    // The slot comes round again 16 samples later, starting from the value held now.
    window[w + 16] = held * 256;
    if (++w == 16) {
      std::copy_n(window + 16, 16, window);
      w = 0;
    }
  }

  const int32_t pos = (ringPos + n) & 15;
  for (int k = 0; k < 16; ++k) core.ring[(pos + k) & 15] = window[w + k];
  core.phase = phase;
  core.lastIndex = lastIndex;
  core.lastSample = held;
  core.ringPos = pos;
  core.heading = samples + lastIndex;
}

}  // namespace scalar

// The engine's render, in the form the dispatcher names for this call.
inline void RenderActive(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept {
  if (core.table == nullptr) {
    // Nothing to play until the first set arrives: silence, and the core stands still, so the
    // waveform starts from the phase and ring it had when the set comes in.
    std::fill_n(out, n, 0.0f);
    return;
  }
  switch (platform::ActiveVectorForm()) {
    case platform::VectorForm::k256: avx2::RenderCore(core, out, n, ratios); return;
    case platform::VectorForm::kScalar:
      scalar::RenderCore<CoreRenderFault::kNone>(core, out, n, ratios);
      return;
    case platform::VectorForm::k128: break;
  }
  sse2::RenderCore(core, out, n, ratios);
}

}  // namespace

namespace oscillator_core {

// Built when the module loads, before any machine exists: the render reads it without asking
// whether it has been built.
const StepTaps stepTaps = [] {
  StepTaps t{};
  for (int r = 0; r < 4; ++r) {
    for (int q = 0; q < 64; ++q) {
      for (int p = 0; p < 16; ++p) {
        const int32_t tap = BlepTable[64 * ((p - r) & 15) + q];
        t.rotated[r][q][p] = MultiplyPair(tap >> 1, tap - (tap >> 1));
      }
    }
  }
  return t;
}();

BlockEnd FirstPassAnyCore(const OscillatorCore& core, int n, const uint32_t* ratios,
                          Block& block) noexcept {
  const BlockStart start = StartBlock(core, n, ratios);
  uint32_t phase = core.phase;
  int32_t lastIndex = core.lastIndex;
  // Held is kept while the index stays: until it first changes it is the value the core came in
  // with, which after a table or level change may differ from the sample its index now names.
  int32_t held = core.lastSample;
  int i = 0;
  for (; i < n; ++i) {
    const uint32_t d = OscillatorIncrement(start.base, ratios[i]);
    phase += d;
    const auto index = static_cast<int32_t>(phase >> start.shift);
    int32_t difference = 0;
    int32_t row = 0;
    if (index != lastIndex) {
      lastIndex = index;
      const int32_t s = start.samples[index];
      difference = (s - held) >> 3;
      // How long ago the phase crossed into this sample, in 1/64 of an output sample; below an
      // increment of 64 it is taken as 0.
      const uint32_t sixtyFourth = d >> 6;
      if (sixtyFourth != 0) row = static_cast<int32_t>(((phase & start.mask) / sixtyFourth) & 63);
      held = s;
    }
    block.heldScaled[i] = held * 256;
    block.differencePair[i] = MultiplyPair(difference, difference);
    block.rowOffset[i] = row * 64;
  }
  // The second pass reads the held values of whole groups of four.
  for (; (i & 3) != 0; ++i) block.heldScaled[i] = held * 256;
  return {phase, lastIndex, held};
}

}  // namespace oscillator_core

OscillatorCore::OscillatorCore(OscillatorSettings& settings, TableService& service,
                               const double& phaseScale)
    : ShapeRequest(settings),
      service(service),
      shapeModulation(settings.shapeFast),
      strengthModulation(settings.strengthFast),
      phaseScale(phaseScale) {}

void OscillatorCore::Render(float* out, int n, const uint32_t* ratios) noexcept {
  RenderActive(*this, out, n, ratios);
}

void RenderCoreScalar(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept {
  scalar::RenderCore<CoreRenderFault::kNone>(core, out, n, ratios);
}

void RenderCoreWithFault(OscillatorCore& core, float* out, int n, const uint32_t* ratios,
                         CoreRenderFault fault) noexcept {
  switch (fault) {
    case CoreRenderFault::kNone: RenderActive(core, out, n, ratios); break;
    case CoreRenderFault::kNoStepCorrection:
      scalar::RenderCore<CoreRenderFault::kNoStepCorrection>(core, out, n, ratios);
      break;
    case CoreRenderFault::kLevelOneTooLow:
      scalar::RenderCore<CoreRenderFault::kLevelOneTooLow>(core, out, n, ratios);
      break;
    case CoreRenderFault::kPositionZero:
      scalar::RenderCore<CoreRenderFault::kPositionZero>(core, out, n, ratios);
      break;
  }
}

WavetableOscillator::WavetableOscillator(OscillatorSettings& settings, TableService& service,
                                         const double& phaseScale)
    : settings(settings),
      mainCore(settings, service, phaseScale),
      doubleCore(settings, service, phaseScale),
      doubleBuffer{} {}

void WavetableOscillator::Render(float* out, int n, const uint32_t* ratios) noexcept {
  RenderInto(out, n, ratios, [out](int i, float sample) { out[i] = sample; });
}

}  // namespace tarsk
