// SPDX-License-Identifier: GPL-3.0-or-later
// 256-point transform of one cycle of real samples to its cosine and sine sums and back, by
// radix-2 decimation in time on real data only: every intermediate block of M values is itself
// the packed spectrum of M samples, so no complex numbers are ever formed.
#pragma once

#include <cstdint>
#include <span>

namespace tarsk {

inline constexpr int kFftSize = 256;

// Packed spectrum of 256 real samples x[0..255], 256 floats:
//   index k = 0..128        a_k = sum x[n] cos(2 pi k n / 256)   (a_0 = 256 x mean)
//   index 128 + k, k=1..127 b_k = sum x[n] sin(2 pi k n / 256)
// Bins 0 and 128 have no sine part. In complex terms a_k = Re X_k and b_k = -Im X_k.
using PackedSpectrum = std::span<float, kFftSize>;
using ConstPackedSpectrum = std::span<const float, kFftSize>;

class RealFft {
public:
  RealFft() noexcept;

  // output = the packed spectrum of input, unscaled. Input is only read; input, output and the
  // transform's own scratch must be three different arrays.
  void Forward(std::span<const float, kFftSize> input, PackedSpectrum output) noexcept;
  // output[n] = a_0 + a_128 (-1)^n + 2 sum_{k=1..127} (a_k cos + b_k sin)(2 pi k n / 256),
  // unscaled, so Inverse(Forward(x)) = 256 x. Same array rules as Forward.
  void Inverse(ConstPackedSpectrum input, std::span<float, kFftSize> output) noexcept;

  // The passes alternate between the caller's output and this array; not meaningful between
  // calls, and the reason a transform object serves one thread at a time.
  float scratch[kFftSize];
  // 6-bit reversal of i, which is the 8-bit reversal of 4 i: the first sample of the i-th
  // group of four in bit-reversed order.
  int32_t bitReverse[64];
  // cos(i pi / 128), i = 0..63: one quarter wave serves the twiddles of every pass, the sines
  // as cosines read backwards from 64.
  float cosine[64];

  // The same factors widened to double once, laid out pass by pass in the order the butterflies
  // use them, so that two neighbouring butterflies load their pair of factors together instead
  // of gathering them from cosine[i 128 / M] and cosine[64 - i 128 / M]. The passes M = 8 .. 128
  // hold M/2 - 1 factors each (i = 1 .. M/2 - 1) plus one unused entry: pass M starts at
  // M/2 - 4, 124 entries in all. Every entry is an exact copy of a cosine entry.
  static constexpr int kPassFactors = 124;
  double passCosine[kPassFactors];
  double passSine[kPassFactors];
  // The passes M = 8 .. 32 run one butterfly on four quarters at once, all four lanes with the
  // same factors: here each of their entries four times over, at 4 (FactorOffset(M) + i - 1), so
  // that a butterfly loads its factors in every lane rather than broadcasting them (the vector
  // layer's broadcast is an addition to zero, and the passes are bound by the adder).
  static constexpr int kQuarterFactors = 28;
  double quarterCosine[4 * kQuarterFactors];
  double quarterSine[4 * kQuarterFactors];
};

// Test support: the transform one butterfly at a time, the reference that a test holds the
// 128-bit and 256-bit forms to, bit for bit.
void RealFftScalarForward(RealFft& fft, std::span<const float, kFftSize> input,
                          PackedSpectrum output) noexcept;
void RealFftScalarInverse(RealFft& fft, ConstPackedSpectrum input,
                          std::span<float, kFftSize> output) noexcept;

}  // namespace tarsk
