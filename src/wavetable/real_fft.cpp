#include "wavetable/real_fft.h"

#include <cmath>
#include <numbers>

namespace tarsk {

namespace {

// The 4-point join's only twiddle, cos = sin = sqrt(2)/2, is used in double precision rather
// than through the single-precision table.
constexpr double kHalfSqrt2 = std::numbers::sqrt2 * 0.5;

// Values are stored as float between passes; each butterfly computes in double and rounds once
// per stored value.

// Passes 1 and 2: the 4-point packed spectra (c0, c1, c2, s1) of the samples
// x[r], x[r + 64], x[r + 128], x[r + 192], read in bit-reversed order.
void FirstPasses(const float* x, float* out, const int32_t* bitReverse) noexcept {
  for (int k = 0; k < 64; ++k) {
    const int r = bitReverse[k];
    const double x0 = x[r], x1 = x[r + 128], x2 = x[r + 64], x3 = x[r + 192];
    const double s01 = x0 + x1, s23 = x2 + x3;
    float* d = out + 4 * k;
    d[0] = static_cast<float>(s01 + s23);
    d[1] = static_cast<float>(x0 - x1);
    d[2] = static_cast<float>(s01 - s23);
    d[3] = static_cast<float>(x2 - x3);
  }
}

template <int M>
void Twiddle(int i, const float* cosine, double& c, double& s) noexcept {
  if constexpr (M == 4) {
    c = kHalfSqrt2;
    s = kHalfSqrt2;
  } else {
    // cos(pi i / M) = cos(pi (i 128 / M) / 128); the sine is the cosine of the complement.
    constexpr int kStride = 128 / M;
    c = cosine[i * kStride];
    s = cosine[64 - i * kStride];
  }
}

// Joins neighbouring M-value blocks E and O into one block of 2M values. Block layout: cosine
// sums c_0..c_{M/2} at 0..M/2, sine sums s_1..s_{M/2-1} at M/2+1..M-1.
template <int M>
void JoinPass(const float* in, float* out, const float* cosine) noexcept {
  for (int base = 0; base < kFftSize; base += 2 * M) {
    const float* e = in + base;
    const float* o = in + base + M;
    float* d = out + base;
    const double e0 = e[0], o0 = o[0];
    d[0] = static_cast<float>(e0 + o0);
    d[M] = static_cast<float>(e0 - o0);
    // Bin M/2: O's Nyquist term turns by a quarter cycle into the sine part.
    d[M / 2] = e[M / 2];
    d[M + M / 2] = o[M / 2];
    for (int i = 1; i < M / 2; ++i) {
      double c, s;
      Twiddle<M>(i, cosine, c, s);
      const double ce = e[i], se = e[M / 2 + i], co = o[i], so = o[M / 2 + i];
      const double v = c * co - s * so;
      const double w = s * co + c * so;
      d[i] = static_cast<float>(ce + v);
      d[M - i] = static_cast<float>(ce - v);
      d[M + i] = static_cast<float>(w + se);
      d[2 * M - i] = static_cast<float>(w - se);
    }
  }
}

// Undoes JoinPass<M>: splits each block of 2M values into E and O, every value doubled.
template <int M>
void SplitPass(const float* in, float* out, const float* cosine) noexcept {
  for (int base = 0; base < kFftSize; base += 2 * M) {
    const float* d = in + base;
    float* e = out + base;
    float* o = out + base + M;
    const double c0 = d[0], cm = d[M];
    e[0] = static_cast<float>(c0 + cm);
    o[0] = static_cast<float>(c0 - cm);
    e[M / 2] = static_cast<float>(2.0 * d[M / 2]);
    o[M / 2] = static_cast<float>(2.0 * d[M + M / 2]);
    for (int i = 1; i < M / 2; ++i) {
      double c, s;
      Twiddle<M>(i, cosine, c, s);
      const double ci = d[i], cmi = d[M - i], si = d[M + i], smi = d[2 * M - i];
      e[i] = static_cast<float>(ci + cmi);
      e[M / 2 + i] = static_cast<float>(si - smi);
      const double v = ci - cmi;
      const double w = si + smi;
      o[i] = static_cast<float>(c * v + s * w);
      o[M / 2 + i] = static_cast<float>(c * w - s * v);
    }
  }
}

// The last two inverse passes: each 4-value block (c0, c1, c2, s1) becomes four samples, written
// straight to their bit-reversed positions.
void LastPasses(const float* in, float* x, const int32_t* bitReverse) noexcept {
  for (int k = 0; k < 64; ++k) {
    const int r = bitReverse[k];
    const float* d = in + 4 * k;
    const double c0 = d[0], c1 = d[1], c2 = d[2], s1 = d[3];
    const double b0 = c0 + c2, b2 = c0 - c2, b1 = 2.0 * c1, b3 = 2.0 * s1;
    x[r] = static_cast<float>(b0 + b1);
    x[r + 128] = static_cast<float>(b0 - b1);
    x[r + 64] = static_cast<float>(b2 + b3);
    x[r + 192] = static_cast<float>(b2 - b3);
  }
}

}  // namespace

RealFft::RealFft() noexcept : scratch{} {
  for (int i = 0; i < 64; ++i) {
    int32_t r = 0;
    for (int bit = 0; bit < 6; ++bit) r |= ((i >> bit) & 1) << (5 - bit);
    bitReverse[i] = r;
    // Computed in double and stored in single precision.
    cosine[i] = static_cast<float>(std::cos(i * (std::numbers::pi * 0.5 * (1.0 / 64))));
  }
}

void RealFft::Forward(std::span<const float, kFftSize> input, PackedSpectrum output) noexcept {
  // Eight passes, starting and ending in the output: 1-2 and then every other join land there.
  float* out = output.data();
  FirstPasses(input.data(), out, bitReverse);
  JoinPass<4>(out, scratch, cosine);
  JoinPass<8>(scratch, out, cosine);
  JoinPass<16>(out, scratch, cosine);
  JoinPass<32>(scratch, out, cosine);
  JoinPass<64>(out, scratch, cosine);
  JoinPass<128>(scratch, out, cosine);
}

void RealFft::Inverse(ConstPackedSpectrum input, std::span<float, kFftSize> output) noexcept {
  float* out = output.data();
  SplitPass<128>(input.data(), out, cosine);
  SplitPass<64>(out, scratch, cosine);
  SplitPass<32>(scratch, out, cosine);
  SplitPass<16>(out, scratch, cosine);
  SplitPass<8>(scratch, out, cosine);
  SplitPass<4>(out, scratch, cosine);
  LastPasses(scratch, out, bitReverse);
}

}  // namespace tarsk
