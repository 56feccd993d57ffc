// SPDX-License-Identifier: GPL-3.0-or-later
// Test support for the oscillator core, kept out of the oscillator's own header: the core with one
// of its parts broken on purpose, and its scalar reference form. The engine never calls these.
#pragma once

#include <cstdint>

#include "voice/oscillator.h"

namespace tarsk {

// Test support: OscillatorCore::Render with one of its parts broken on purpose, so that a
// measurement can show it would catch that fault. Never used by the engine.
enum class CoreRenderFault {
  kNone,              // exactly OscillatorCore::Render
  kNoStepCorrection,  // holds each table sample, with no band-limited step (ring correction off)
  kLevelOneTooLow,    // reads one mip level below the chosen one (twice the harmonics)
  kPositionZero,      // takes every step at sub-sample position 0 (loses its timing)
};
void RenderCoreWithFault(OscillatorCore& core, float* out, int n, const uint32_t* ratios,
                         CoreRenderFault fault) noexcept;
// Test support: the core one sample at a time, the reference that a test holds the 128-bit and
// the 256-bit forms to, bit for bit.
void RenderCoreScalar(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept;

}  // namespace tarsk
