#include "wavetable/real_fft.h"

#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarsk {

namespace {

// The 4-point join's only twiddle, cos = sin = sqrt(2)/2, is used in double precision rather
// than through the single-precision table.
constexpr double kHalfSqrt2 = std::numbers::sqrt2 * 0.5;

// Values are stored as float between passes; each butterfly computes in double and rounds once
// per stored value.
//
// The butterflies run two at a time on a Pair: two double-precision lanes, each doing exactly
// the arithmetic of one butterfly on its own, in the same order, so a lane's results are those
// of the one-at-a-time loop bit for bit. The lanes are neighbouring butterflies of one block
// where a block has several, and otherwise separate blocks (see the passes below).
#if defined(__SSE2__)
// Both lanes in one SSE2 register: x86-64 always has it, the 32-bit DLL is built with -msse2.
// Every load and store is unaligned: the 32-bit heap gives only 8-byte alignment.
class Pair {
public:
  // Lanes p[0], p[1].
  static Pair Load(const float* p) noexcept {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return Widen(_mm_castsi128_ps(low));
  }
  // Lanes p[0], p[-1].
  static Pair LoadReversed(const float* p) noexcept {
    const __m128d x = Load(p - 1).v_;
    return Pair(_mm_shuffle_pd(x, x, 1));
  }
  static Pair LoadFactors(const double* p) noexcept { return Pair(_mm_loadu_pd(p)); }
  static Pair Splat(double x) noexcept { return Pair(_mm_set1_pd(x)); }
  // q[j] = lanes a[j], b[j] for j = 0..3.
  static void LoadTransposed(const float* a, const float* b, Pair (&q)[4]) noexcept {
    const __m128 qa = _mm_loadu_ps(a), qb = _mm_loadu_ps(b);
    const __m128 lo = _mm_unpacklo_ps(qa, qb);  // a0 b0 a1 b1
    const __m128 hi = _mm_unpackhi_ps(qa, qb);  // a2 b2 a3 b3
    q[0] = Widen(lo);
    q[1] = Widen(_mm_movehl_ps(lo, lo));
    q[2] = Widen(hi);
    q[3] = Widen(_mm_movehl_ps(hi, hi));
  }
  // a[j] = first lane of qj, b[j] = second lane of qj, each rounded to single precision.
  static void StoreTransposed(float* a, float* b, Pair q0, Pair q1, Pair q2, Pair q3) noexcept {
    const __m128 f01 = _mm_movelh_ps(q0.Narrow(), q1.Narrow());  // a0 b0 a1 b1
    const __m128 f23 = _mm_movelh_ps(q2.Narrow(), q3.Narrow());  // a2 b2 a3 b3
    _mm_storeu_ps(a, _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(b, _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // p[0], p[1] = the lanes rounded to single precision.
  void Store(float* p) const noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(Narrow()));
  }
  // p[0], p[-1] = the lanes rounded to single precision.
  void StoreReversed(float* p) const noexcept { Pair(_mm_shuffle_pd(v_, v_, 1)).Store(p - 1); }

  friend Pair operator+(Pair x, Pair y) noexcept { return Pair(_mm_add_pd(x.v_, y.v_)); }
  friend Pair operator-(Pair x, Pair y) noexcept { return Pair(_mm_sub_pd(x.v_, y.v_)); }
  friend Pair operator*(Pair x, Pair y) noexcept { return Pair(_mm_mul_pd(x.v_, y.v_)); }

  Pair() noexcept = default;

private:
  explicit Pair(__m128d v) noexcept : v_(v) {}
  // Lanes f[0], f[1].
  static Pair Widen(__m128 f) noexcept { return Pair(_mm_cvtps_pd(f)); }
  // The lanes rounded to single precision, in the low half.
  __m128 Narrow() const noexcept { return _mm_cvtpd_ps(v_); }

  __m128d v_;
};
#else
// The same two lanes as plain doubles, for processors without SSE2.
class Pair {
public:
  static Pair Load(const float* p) noexcept { return Pair(p[0], p[1]); }
  static Pair LoadReversed(const float* p) noexcept { return Pair(p[0], p[-1]); }
  static Pair LoadFactors(const double* p) noexcept { return Pair(p[0], p[1]); }
  static Pair Splat(double x) noexcept { return Pair(x, x); }
  static void LoadTransposed(const float* a, const float* b, Pair (&q)[4]) noexcept {
    for (int j = 0; j < 4; ++j) q[j] = Pair(a[j], b[j]);
  }
  static void StoreTransposed(float* a, float* b, Pair q0, Pair q1, Pair q2, Pair q3) noexcept {
    const Pair q[4] = {q0, q1, q2, q3};
    for (int j = 0; j < 4; ++j) {
      a[j] = static_cast<float>(q[j].lo_);
      b[j] = static_cast<float>(q[j].hi_);
    }
  }

  void Store(float* p) const noexcept {
    p[0] = static_cast<float>(lo_);
    p[1] = static_cast<float>(hi_);
  }
  void StoreReversed(float* p) const noexcept {
    p[0] = static_cast<float>(lo_);
    p[-1] = static_cast<float>(hi_);
  }

  friend Pair operator+(Pair x, Pair y) noexcept { return Pair(x.lo_ + y.lo_, x.hi_ + y.hi_); }
  friend Pair operator-(Pair x, Pair y) noexcept { return Pair(x.lo_ - y.lo_, x.hi_ - y.hi_); }
  friend Pair operator*(Pair x, Pair y) noexcept { return Pair(x.lo_ * y.lo_, x.hi_ * y.hi_); }

  Pair() noexcept = default;

private:
  Pair(double lo, double hi) noexcept : lo_(lo), hi_(hi) {}
  double lo_, hi_;
};
#endif

// Pass M (8 .. 128) keeps its factors for butterflies i = 1 .. M/2 - 1 at passCosine and
// passSine[FactorOffset(M) + i - 1].
constexpr int FactorOffset(int m) { return m / 2 - 4; }
static_assert(FactorOffset(256) == RealFft::kPassFactors);

// Passes 1 and 2: the 4-point packed spectra (c0, c1, c2, s1) of the samples
// x[r], x[r + 64], x[r + 128], x[r + 192], read in bit-reversed order. Reversing the top bit
// of k gives bitReverse[k + 32] = bitReverse[k] + 1, so groups k and k + 32 read neighbouring
// samples and run as the two lanes; their outputs lie 128 values apart.
void FirstPasses(const float* x, float* out, const int32_t* bitReverse) noexcept {
  for (int k = 0; k < 32; ++k) {
    const int r = bitReverse[k];
    const Pair x0 = Pair::Load(x + r), x1 = Pair::Load(x + r + 128);
    const Pair x2 = Pair::Load(x + r + 64), x3 = Pair::Load(x + r + 192);
    const Pair s01 = x0 + x1, s23 = x2 + x3;
    Pair::StoreTransposed(out + 4 * k, out + 4 * k + 128, s01 + s23, x0 - x1, s01 - s23, x2 - x3);
  }
}

// The joins: neighbouring M-value blocks E and O become one block of 2M values. Block layout:
// cosine sums c_0..c_{M/2} at 0..M/2, sine sums s_1..s_{M/2-1} at M/2+1..M-1.
//
// M = 4 has a single butterfly per block, with the factor sqrt(2)/2 for both parts, so its
// lanes are block b and block b + 16, 128 values further on.
void JoinPass4(const float* in, float* out) noexcept {
  const Pair h = Pair::Splat(kHalfSqrt2);
  for (int base = 0; base < kFftSize / 2; base += 8) {
    Pair e[4], o[4];
    Pair::LoadTransposed(in + base, in + base + 128, e);
    Pair::LoadTransposed(in + base + 4, in + base + 132, o);
    const Pair v = h * o[1] - h * o[3];
    const Pair w = h * o[1] + h * o[3];
    // c'0 c'1 c'2 c'3 | c'4 s'1 s'2 s'3; bin 2 of O turns by a quarter cycle into s'2. The two
    // copies pass through double and back unchanged.
    Pair::StoreTransposed(out + base, out + base + 128, e[0] + o[0], e[1] + v, e[2], e[1] - v);
    Pair::StoreTransposed(out + base + 4, out + base + 132, e[0] - o[0], w + e[3], o[2], w - e[3]);
  }
}

// M = 8 .. 128: the lanes are butterflies i and i + 1 of one block. There are M/2 - 1, an odd
// number, so the last pair starts at M/2 - 2 and repeats that butterfly, storing the same values
// once more.
template <int M>
void JoinPass(const float* in, float* out, const double* cosines, const double* sines) noexcept {
  static_assert(M >= 8 && M <= 128);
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
    const auto butterflies = [&](int i) noexcept {
      // C_i = cos(pi i / M), S_i = sin(pi i / M).
      const Pair c = Pair::LoadFactors(cosines + i - 1), s = Pair::LoadFactors(sines + i - 1);
      const Pair ce = Pair::Load(e + i), se = Pair::Load(e + M / 2 + i);
      const Pair co = Pair::Load(o + i), so = Pair::Load(o + M / 2 + i);
      const Pair v = c * co - s * so;
      const Pair w = s * co + c * so;
      (ce + v).Store(d + i);
      (ce - v).StoreReversed(d + M - i);
      (w + se).Store(d + M + i);
      (w - se).StoreReversed(d + 2 * M - i);
    };
    for (int i = 1; i < M / 2 - 2; i += 2) butterflies(i);
    butterflies(M / 2 - 2);
  }
}

// The splits undo the joins in reverse order: each block of 2M values becomes E and O, every
// value doubled. The lanes are chosen as for the joins.
template <int M>
void SplitPass(const float* in, float* out, const double* cosines, const double* sines) noexcept {
  static_assert(M >= 8 && M <= 128);
  for (int base = 0; base < kFftSize; base += 2 * M) {
    const float* d = in + base;
    float* e = out + base;
    float* o = out + base + M;
    const double c0 = d[0], cm = d[M];
    e[0] = static_cast<float>(c0 + cm);
    o[0] = static_cast<float>(c0 - cm);
    e[M / 2] = static_cast<float>(2.0 * d[M / 2]);
    o[M / 2] = static_cast<float>(2.0 * d[M + M / 2]);
    const auto butterflies = [&](int i) noexcept {
      const Pair c = Pair::LoadFactors(cosines + i - 1), s = Pair::LoadFactors(sines + i - 1);
      const Pair ci = Pair::Load(d + i), cmi = Pair::LoadReversed(d + M - i);
      const Pair si = Pair::Load(d + M + i), smi = Pair::LoadReversed(d + 2 * M - i);
      (ci + cmi).Store(e + i);
      (si - smi).Store(e + M / 2 + i);
      const Pair v = ci - cmi;
      const Pair w = si + smi;
      (c * v + s * w).Store(o + i);
      (c * w - s * v).Store(o + M / 2 + i);
    };
    for (int i = 1; i < M / 2 - 2; i += 2) butterflies(i);
    butterflies(M / 2 - 2);
  }
}

void SplitPass4(const float* in, float* out) noexcept {
  const Pair h = Pair::Splat(kHalfSqrt2), two = Pair::Splat(2.0);
  for (int base = 0; base < kFftSize / 2; base += 8) {
    Pair c[4], d[4];  // c'0 c'1 c'2 c'3 | c'4 s'1 s'2 s'3
    Pair::LoadTransposed(in + base, in + base + 128, c);
    Pair::LoadTransposed(in + base + 4, in + base + 132, d);
    const Pair v = c[1] - c[3];
    const Pair w = d[1] + d[3];
    Pair::StoreTransposed(out + base, out + base + 128, c[0] + d[0], c[1] + c[3], two * c[2],
                          d[1] - d[3]);
    Pair::StoreTransposed(out + base + 4, out + base + 132, c[0] - d[0], h * v + h * w,
                          two * d[2], h * w - h * v);
  }
}

// The last two inverse passes: each 4-value block (c0, c1, c2, s1) becomes four samples, written
// straight to their bit-reversed positions; groups k and k + 32 as in FirstPasses.
void LastPasses(const float* in, float* x, const int32_t* bitReverse) noexcept {
  const Pair two = Pair::Splat(2.0);
  for (int k = 0; k < 32; ++k) {
    const int r = bitReverse[k];
    Pair q[4];  // c0 c1 c2 s1
    Pair::LoadTransposed(in + 4 * k, in + 4 * k + 128, q);
    const Pair b0 = q[0] + q[2], b2 = q[0] - q[2], b1 = two * q[1], b3 = two * q[3];
    (b0 + b1).Store(x + r);
    (b0 - b1).Store(x + r + 128);
    (b2 + b3).Store(x + r + 64);
    (b2 - b3).Store(x + r + 192);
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
  for (int m = 8; m <= 128; m *= 2) {
    // cos(pi i / M) = cos(pi (i 128 / M) / 128); the sine is the cosine of the complement.
    const int stride = 128 / m;
    double* c = passCosine + FactorOffset(m);
    double* s = passSine + FactorOffset(m);
    for (int i = 1; i < m / 2; ++i) {
      c[i - 1] = cosine[i * stride];
      s[i - 1] = cosine[64 - i * stride];
    }
    c[m / 2 - 1] = s[m / 2 - 1] = 0.0;
  }
}

void RealFft::Forward(std::span<const float, kFftSize> input, PackedSpectrum output) noexcept {
  // Eight passes, starting and ending in the output: 1-2 and then every other join land there.
  float* out = output.data();
  FirstPasses(input.data(), out, bitReverse);
  JoinPass4(out, scratch);
  JoinPass<8>(scratch, out, passCosine + FactorOffset(8), passSine + FactorOffset(8));
  JoinPass<16>(out, scratch, passCosine + FactorOffset(16), passSine + FactorOffset(16));
  JoinPass<32>(scratch, out, passCosine + FactorOffset(32), passSine + FactorOffset(32));
  JoinPass<64>(out, scratch, passCosine + FactorOffset(64), passSine + FactorOffset(64));
  JoinPass<128>(scratch, out, passCosine + FactorOffset(128), passSine + FactorOffset(128));
}

void RealFft::Inverse(ConstPackedSpectrum input, std::span<float, kFftSize> output) noexcept {
  float* out = output.data();
  SplitPass<128>(input.data(), out, passCosine + FactorOffset(128), passSine + FactorOffset(128));
  SplitPass<64>(out, scratch, passCosine + FactorOffset(64), passSine + FactorOffset(64));
  SplitPass<32>(scratch, out, passCosine + FactorOffset(32), passSine + FactorOffset(32));
  SplitPass<16>(out, scratch, passCosine + FactorOffset(16), passSine + FactorOffset(16));
  SplitPass<8>(scratch, out, passCosine + FactorOffset(8), passSine + FactorOffset(8));
  SplitPass4(out, scratch);
  LastPasses(scratch, out, bitReverse);
}

}  // namespace tarsk
