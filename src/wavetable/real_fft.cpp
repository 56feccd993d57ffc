// SPDX-License-Identifier: GPL-3.0-or-later
// The transform's scalar form, one butterfly at a time, and the choice of form per call. The
// vector forms (real_fft_passes.inc) compute what this form computes, lane by lane.
#include "wavetable/real_fft.h"

#include <cmath>
#include <numbers>

#include "platform/vector_width.h"
#include "wavetable/real_fft_passes.h"

namespace tarsk {

namespace scalar {
namespace {

// The 4-point join's only twiddle, cos = sin = sqrt(2)/2, in double precision rather than through
// the single-precision table.
constexpr double kHalfSqrt2 = std::numbers::sqrt2 * 0.5;

// Values are stored as float between passes. Each butterfly computes in double and rounds once
// per stored value; a stored value that is a single sum or difference of two stored values (or a
// doubling) is formed in float, which rounds to the same float as double would, double's 53 bits
// being at least 2 * 24 + 2.
float Rounded(double x) noexcept { return static_cast<float>(x); }

// Passes 1 and 2: group g (0..63) becomes the 4-point packed spectrum (c0, c1, c2, s1) at 4 g of
// the samples x[r], x[r + 64], x[r + 128], x[r + 192], r being g's 6-bit reversal.
void FirstPasses(const float* x, float* out, const int32_t* bitReverse) noexcept {
  for (int g = 0; g < 64; ++g) {
    const float* p = x + bitReverse[g];
    const double s01 = double{p[0]} + double{p[128]};
    const double s23 = double{p[64]} + double{p[192]};
    float* d = out + 4 * g;
    d[0] = Rounded(s01 + s23);
    d[1] = p[0] - p[128];
    d[2] = Rounded(s01 - s23);
    d[3] = p[64] - p[192];
  }
}

// The factors of butterfly i of the join or split of M-value blocks: C_i = cos(pi i / M), S_i =
// sin(pi i / M).
void Factors(int m, const double* cosines, const double* sines, int i, double& c,
             double& s) noexcept {
  if (m == 4) {
    c = s = kHalfSqrt2;
  } else {
    c = cosines[i - 1];
    s = sines[i - 1];
  }
}

// The joins: neighbouring M-value blocks E and O become one block of 2M values. Block layout:
// cosine sums c_0..c_{M/2} at 0..M/2, sine sums s_1..s_{M/2-1} at M/2+1..M-1.
void JoinPass(int m, const float* in, float* out, const double* cosines,
              const double* sines) noexcept {
  for (int base = 0; base < kFftSize; base += 2 * m) {
    const float* e = in + base;
    const float* o = in + base + m;
    float* d = out + base;
    d[0] = e[0] + o[0];
    d[m] = e[0] - o[0];
    // Bin M/2: O's Nyquist term turns by a quarter cycle into the sine part.
    d[m / 2] = e[m / 2];
    d[m + m / 2] = o[m / 2];
    for (int i = 1; i < m / 2; ++i) {
      double c, s;
      Factors(m, cosines, sines, i, c, s);
      const double ce = e[i], se = e[m / 2 + i], co = o[i], so = o[m / 2 + i];
      const double v = c * co - s * so;
      const double w = s * co + c * so;
      d[i] = Rounded(ce + v);
      d[m - i] = Rounded(ce - v);
      d[m + i] = Rounded(w + se);
      d[2 * m - i] = Rounded(w - se);
    }
  }
}

// The splits undo the joins in reverse order: each block of 2M values becomes E and O, every
// value doubled.
void SplitPass(int m, const float* in, float* out, const double* cosines,
               const double* sines) noexcept {
  for (int base = 0; base < kFftSize; base += 2 * m) {
    const float* d = in + base;
    float* e = out + base;
    float* o = out + base + m;
    e[0] = d[0] + d[m];
    o[0] = d[0] - d[m];
    // Doubling is exact in float as in double, overflow to infinity included.
    e[m / 2] = d[m / 2] + d[m / 2];
    o[m / 2] = d[m + m / 2] + d[m + m / 2];
    for (int i = 1; i < m / 2; ++i) {
      double c, s;
      Factors(m, cosines, sines, i, c, s);
      const float ci = d[i], cmi = d[m - i], si = d[m + i], smi = d[2 * m - i];
      e[i] = ci + cmi;
      e[m / 2 + i] = si - smi;
      const double v = double{ci} - double{cmi};
      const double w = double{si} + double{smi};
      o[i] = Rounded(c * v + s * w);
      o[m / 2 + i] = Rounded(c * w - s * v);
    }
  }
}

// The last two inverse passes: each 4-value block (c0, c1, c2, s1) becomes four samples at their
// bit-reversed positions. Doubled in double: each output adds a third term, so the doubling must
// not overflow.
void LastPasses(const float* in, float* x, const int32_t* bitReverse) noexcept {
  for (int g = 0; g < 64; ++g) {
    const float* d = in + 4 * g;
    const double b0 = double{d[0]} + double{d[2]}, b2 = double{d[0]} - double{d[2]};
    const double b1 = 2.0 * d[1], b3 = 2.0 * d[3];
    float* p = x + bitReverse[g];
    p[0] = Rounded(b0 + b1);
    p[128] = Rounded(b0 - b1);
    p[64] = Rounded(b2 + b3);
    p[192] = Rounded(b2 - b3);
  }
}

}  // namespace

// Eight passes alternating between the output and the scratch array, ending in the output.
void Forward(RealFft& fft, const float* x, float* out) noexcept {
  float* scratch = fft.scratch;
  const double* c = fft.passCosine;
  const double* s = fft.passSine;
  FirstPasses(x, out, fft.bitReverse);
  JoinPass(4, out, scratch, nullptr, nullptr);
  JoinPass(8, scratch, out, c + FactorOffset(8), s + FactorOffset(8));
  JoinPass(16, out, scratch, c + FactorOffset(16), s + FactorOffset(16));
  JoinPass(32, scratch, out, c + FactorOffset(32), s + FactorOffset(32));
  JoinPass(64, out, scratch, c + FactorOffset(64), s + FactorOffset(64));
  JoinPass(128, scratch, out, c + FactorOffset(128), s + FactorOffset(128));
}

void Inverse(RealFft& fft, const float* in, float* out) noexcept {
  float* scratch = fft.scratch;
  const double* c = fft.passCosine;
  const double* s = fft.passSine;
  SplitPass(128, in, out, c + FactorOffset(128), s + FactorOffset(128));
  SplitPass(64, out, scratch, c + FactorOffset(64), s + FactorOffset(64));
  SplitPass(32, scratch, out, c + FactorOffset(32), s + FactorOffset(32));
  SplitPass(16, out, scratch, c + FactorOffset(16), s + FactorOffset(16));
  SplitPass(8, scratch, out, c + FactorOffset(8), s + FactorOffset(8));
  SplitPass(4, out, scratch, nullptr, nullptr);
  LastPasses(scratch, out, fft.bitReverse);
}

}  // namespace scalar

RealFft::RealFft() noexcept : scratch{} {
  for (int i = 0; i < 64; ++i) {
    int32_t r = 0;
    for (int bit = 0; bit < 6; ++bit) r |= ((i >> bit) & 1) << (5 - bit);
    bitReverse[i] = r;
    // Computed in double and stored in single precision.
    cosine[i] = static_cast<float>(std::cos(i * (std::numbers::pi * 0.5 * (1.0 / 64))));
  }
  // Pass M's M/2 entries follow pass M/2's: its factors start at FactorOffset(M).
  double* c = passCosine;
  double* s = passSine;
  for (int m = 8; m <= 128; c += m / 2, s += m / 2, m *= 2) {
    // cos(pi i / M) = cos(pi (i 128 / M) / 128); the sine is the cosine of the complement.
    const int stride = 128 / m;
    for (int i = 1; i < m / 2; ++i) {
      c[i - 1] = cosine[i * stride];
      s[i - 1] = cosine[64 - i * stride];
    }
    c[m / 2 - 1] = s[m / 2 - 1] = 0.0;
  }
  for (int i = 0; i < 4 * kQuarterFactors; ++i) {
    quarterCosine[i] = passCosine[i / 4];
    quarterSine[i] = passSine[i / 4];
  }
}

void RealFft::Forward(std::span<const float, kFftSize> input, PackedSpectrum output) noexcept {
  switch (platform::ActiveVectorForm()) {
    case platform::VectorForm::k256: avx2::Forward(*this, input.data(), output.data()); return;
    case platform::VectorForm::kScalar: scalar::Forward(*this, input.data(), output.data()); return;
    case platform::VectorForm::k128: break;
  }
  sse2::Forward(*this, input.data(), output.data());
}

void RealFft::Inverse(ConstPackedSpectrum input, std::span<float, kFftSize> output) noexcept {
  switch (platform::ActiveVectorForm()) {
    case platform::VectorForm::k256: avx2::Inverse(*this, input.data(), output.data()); return;
    case platform::VectorForm::kScalar: scalar::Inverse(*this, input.data(), output.data()); return;
    case platform::VectorForm::k128: break;
  }
  sse2::Inverse(*this, input.data(), output.data());
}

void RealFftScalarForward(RealFft& fft, std::span<const float, kFftSize> input,
                          PackedSpectrum output) noexcept {
  scalar::Forward(fft, input.data(), output.data());
}

void RealFftScalarInverse(RealFft& fft, ConstPackedSpectrum input,
                          std::span<float, kFftSize> output) noexcept {
  scalar::Inverse(fft, input.data(), output.data());
}

}  // namespace tarsk
