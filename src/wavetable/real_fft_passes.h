// SPDX-License-Identifier: GPL-3.0-or-later
// The transform's entry points per instruction set, and what the forms share. The passes
// themselves are in real_fft_passes.inc, compiled once for SSE2 and once for AVX2.
#pragma once

#include "wavetable/real_fft.h"

namespace tarsk {

// Pass M (8 .. 128) keeps its factors for butterflies i = 1 .. M/2 - 1 at passCosine and
// passSine[FactorOffset(M) + i - 1]. consteval, so that no form emits a copy of it.
consteval int FactorOffset(int m) { return m / 2 - 4; }
static_assert(FactorOffset(256) == RealFft::kPassFactors);
static_assert(FactorOffset(64) == RealFft::kQuarterFactors);

namespace sse2 {
void Forward(RealFft& fft, const float* x, float* out) noexcept;
void Inverse(RealFft& fft, const float* in, float* out) noexcept;
}  // namespace sse2

namespace avx2 {
void Forward(RealFft& fft, const float* x, float* out) noexcept;
void Inverse(RealFft& fft, const float* in, float* out) noexcept;
}  // namespace avx2

}  // namespace tarsk
