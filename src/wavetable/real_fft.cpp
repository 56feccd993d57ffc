#include "wavetable/real_fft.h"

#include <cmath>
#include <numbers>

#include <immintrin.h>

#include "platform/vector_width.h"

namespace tarsk {

namespace {

// The 4-point join's only twiddle, cos = sin = sqrt(2)/2, is used in double precision rather
// than through the single-precision table.
constexpr double kHalfSqrt2 = std::numbers::sqrt2 * 0.5;

// The lanes on 256-bit registers, further down.
namespace avx2 {
class Quad;
}

// Values are stored as float between passes; each butterfly computes in double and rounds once
// per stored value. A stored value that is a single sum or difference of two stored values (or
// a doubling) is formed in float instead, which gives the same bits (see Floats below).
//
// The butterflies run two at a time on a Pair or four at a time on a Quad: double-precision
// lanes, each doing exactly the arithmetic of one butterfly on its own, in the same order, so a
// lane's results are those of the one-at-a-time loop bit for bit. The lanes are neighbouring
// butterflies of one block where a block has several, and otherwise separate blocks (see the
// passes below).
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

// Four lanes: Floats holds them in single precision, where an output is one addition or
// subtraction of two stored values (or a doubling) and so rounds to the same float whether
// computed in float or in double and narrowed, double's 53 bits being at least 2 * 24 + 2; Quad
// holds them in double, for everything else. A Quad lane does exactly the arithmetic of one
// butterfly, as a Pair lane does.
class Floats {
public:
  // Lanes p[0..3].
  static Floats Load(const float* p) noexcept { return Floats(_mm_loadu_ps(p)); }
  // Lanes p[0], p[-1], p[-2], p[-3].
  static Floats LoadReversed(const float* p) noexcept {
    const __m128 x = _mm_loadu_ps(p - 3);
    return Floats(_mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  void Store(float* p) const noexcept { _mm_storeu_ps(p, v_); }
  // p[0], p[-1], p[-2], p[-3] = the lanes.
  void StoreReversed(float* p) const noexcept {
    _mm_storeu_ps(p - 3, _mm_shuffle_ps(v_, v_, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  // Rows a, b, c, d become columns: afterwards a holds the first lanes of the four, and so on.
  static void Transpose(Floats& a, Floats& b, Floats& c, Floats& d) noexcept {
    const __m128 ab01 = _mm_unpacklo_ps(a.v_, b.v_), cd01 = _mm_unpacklo_ps(c.v_, d.v_);
    const __m128 ab23 = _mm_unpackhi_ps(a.v_, b.v_), cd23 = _mm_unpackhi_ps(c.v_, d.v_);
    a.v_ = _mm_movelh_ps(ab01, cd01);
    b.v_ = _mm_movehl_ps(cd01, ab01);
    c.v_ = _mm_movelh_ps(ab23, cd23);
    d.v_ = _mm_movehl_ps(cd23, ab23);
  }
  friend Floats operator+(Floats x, Floats y) noexcept { return Floats(_mm_add_ps(x.v_, y.v_)); }
  friend Floats operator-(Floats x, Floats y) noexcept { return Floats(_mm_sub_ps(x.v_, y.v_)); }
  // Exact in float as in double, overflow included.
  Floats Twice() const noexcept { return Floats(_mm_add_ps(v_, v_)); }

  Floats() noexcept = default;

private:
  friend class Quad;
  friend class avx2::Quad;
  explicit Floats(__m128 v) noexcept : v_(v) {}
  __m128 v_;
};

class Quad {
public:
  // The lanes of f widened to double, once per loaded value.
  explicit Quad(Floats f) noexcept
      : lo_(_mm_cvtps_pd(f.v_)), hi_(_mm_cvtps_pd(_mm_movehl_ps(f.v_, f.v_))) {}
  // Lanes p[0..3], widened straight from memory two at a time, which costs no shuffle.
  static Quad Load(const float* p) noexcept {
    return Quad(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))),
                _mm_cvtps_pd(_mm_castsi128_ps(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2)))));
  }
  // p[0..3] = the lanes rounded to single precision, stored two at a time.
  void Store(float* p) const noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(lo_)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 2), _mm_castps_si128(_mm_cvtpd_ps(hi_)));
  }
  // q[j] = lanes a[j], b[j], c[j], d[j] for j = 0..3: each pair of rows interleaved and widened,
  // fewer shuffles than transposing in single precision and widening the columns.
  static void LoadTransposed(const float* a, const float* b, const float* c, const float* d,
                             Quad (&q)[4]) noexcept {
    const __m128 qa = _mm_loadu_ps(a), qb = _mm_loadu_ps(b);
    const __m128 qc = _mm_loadu_ps(c), qd = _mm_loadu_ps(d);
    const __m128 ab01 = _mm_unpacklo_ps(qa, qb), ab23 = _mm_unpackhi_ps(qa, qb);
    const __m128 cd01 = _mm_unpacklo_ps(qc, qd), cd23 = _mm_unpackhi_ps(qc, qd);
    q[0] = Quad(_mm_cvtps_pd(ab01), _mm_cvtps_pd(cd01));
    q[1] = Quad(_mm_cvtps_pd(_mm_movehl_ps(ab01, ab01)), _mm_cvtps_pd(_mm_movehl_ps(cd01, cd01)));
    q[2] = Quad(_mm_cvtps_pd(ab23), _mm_cvtps_pd(cd23));
    q[3] = Quad(_mm_cvtps_pd(_mm_movehl_ps(ab23, ab23)), _mm_cvtps_pd(_mm_movehl_ps(cd23, cd23)));
  }
  static Quad LoadFactors(const double* p) noexcept {
    return Quad(_mm_loadu_pd(p), _mm_loadu_pd(p + 2));
  }
  static Quad Splat(double x) noexcept { return Quad(_mm_set1_pd(x), _mm_set1_pd(x)); }
  // The lanes rounded to single precision.
  Floats Narrow() const noexcept {
    return Floats(_mm_movelh_ps(_mm_cvtpd_ps(lo_), _mm_cvtpd_ps(hi_)));
  }
  friend Quad operator+(Quad x, Quad y) noexcept {
    return Quad(_mm_add_pd(x.lo_, y.lo_), _mm_add_pd(x.hi_, y.hi_));
  }
  friend Quad operator-(Quad x, Quad y) noexcept {
    return Quad(_mm_sub_pd(x.lo_, y.lo_), _mm_sub_pd(x.hi_, y.hi_));
  }
  friend Quad operator*(Quad x, Quad y) noexcept {
    return Quad(_mm_mul_pd(x.lo_, y.lo_), _mm_mul_pd(x.hi_, y.hi_));
  }

  Quad() noexcept = default;

private:
  Quad(__m128d lo, __m128d hi) noexcept : lo_(lo), hi_(hi) {}
  __m128d lo_, hi_;
};

// Pass M (8 .. 128) keeps its factors for butterflies i = 1 .. M/2 - 1 at passCosine and
// passSine[FactorOffset(M) + i - 1].
constexpr int FactorOffset(int m) { return m / 2 - 4; }
static_assert(FactorOffset(256) == RealFft::kPassFactors);

// Passes 1 and 2: the 4-point packed spectra (c0, c1, c2, s1) of the samples
// x[r], x[r + 64], x[r + 128], x[r + 192], read in bit-reversed order. For k < 16, r =
// bitReverse[k] is a multiple of 4, and reversing bits 5 and 4 of the group number shows that
// r + 1, r + 2, r + 3 start the groups k + 32, k + 16 and k + 48: one load of x[r .. r + 3]
// feeds four groups, one per lane, whose outputs lie at 4k, 4k + 128, 4k + 64 and 4k + 192.
void FirstPasses(const float* x, float* out, const int32_t* bitReverse) noexcept {
  for (int k = 0; k < 16; ++k) {
    const int r = bitReverse[k];
    const Floats f0 = Floats::Load(x + r), f1 = Floats::Load(x + r + 128);
    const Floats f2 = Floats::Load(x + r + 64), f3 = Floats::Load(x + r + 192);
    // c0 and c2 are sums of three terms, so in double, from the same samples widened straight
    // from memory; c1 and s1 are single differences.
    const Quad s01 = Quad::Load(x + r) + Quad::Load(x + r + 128);
    const Quad s23 = Quad::Load(x + r + 64) + Quad::Load(x + r + 192);
    Floats c0 = (s01 + s23).Narrow(), c1 = f0 - f1, c2 = (s01 - s23).Narrow(), s1 = f2 - f3;
    Floats::Transpose(c0, c1, c2, s1);
    c0.Store(out + 4 * k);
    c1.Store(out + 4 * k + 128);
    c2.Store(out + 4 * k + 64);
    s1.Store(out + 4 * k + 192);
  }
}

// The rows of the M = 4 passes: the 4-value blocks at p and p + 4 of each quarter of the array
// (p, p + 64, p + 128, p + 192), turned so that each register holds the same entry of four
// blocks: a0..a3 those of the blocks at p + 64 j, b0..b3 those of the blocks at p + 4 + 64 j.
void LoadQuarterRows(const float* p, Floats& a0, Floats& a1, Floats& a2, Floats& a3, Floats& b0,
                     Floats& b1, Floats& b2, Floats& b3) noexcept {
  a0 = Floats::Load(p);
  a1 = Floats::Load(p + 64);
  a2 = Floats::Load(p + 128);
  a3 = Floats::Load(p + 192);
  b0 = Floats::Load(p + 4);
  b1 = Floats::Load(p + 68);
  b2 = Floats::Load(p + 132);
  b3 = Floats::Load(p + 196);
  Floats::Transpose(a0, a1, a2, a3);
  Floats::Transpose(b0, b1, b2, b3);
}

// LoadQuarterRows backwards: the entries turned back into blocks and stored.
void StoreQuarterRows(float* p, Floats a0, Floats a1, Floats a2, Floats a3, Floats b0, Floats b1,
                      Floats b2, Floats b3) noexcept {
  Floats::Transpose(a0, a1, a2, a3);
  Floats::Transpose(b0, b1, b2, b3);
  a0.Store(p);
  a1.Store(p + 64);
  a2.Store(p + 128);
  a3.Store(p + 192);
  b0.Store(p + 4);
  b1.Store(p + 68);
  b2.Store(p + 132);
  b3.Store(p + 196);
}

// The joins: neighbouring M-value blocks E and O become one block of 2M values. Block layout:
// cosine sums c_0..c_{M/2} at 0..M/2, sine sums s_1..s_{M/2-1} at M/2+1..M-1.
//
// M = 4 has a single butterfly per block, with the factor sqrt(2)/2 for both parts, so its four
// lanes are the blocks at base, base + 64, base + 128 and base + 192: four rows are loaded and
// transposed so that each register holds the same entry of four blocks, and back again to store.
void JoinPass4(const float* in, float* out) noexcept {
  const Quad h = Quad::Splat(kHalfSqrt2);
  for (int base = 0; base < kFftSize / 4; base += 8) {
    Floats e0, e1, e2, e3, o0, o1, o2, o3;  // c0 c1 c2 s1 of E, of O
    LoadQuarterRows(in + base, e0, e1, e2, e3, o0, o1, o2, o3);
    const Quad ec1(e1), es1(e3), oc1(o1), os1(o3);
    const Quad v = h * oc1 - h * os1;
    const Quad w = h * oc1 + h * os1;
    // c'0 c'1 c'2 c'3 | c'4 s'1 s'2 s'3; bin 2 of O turns by a quarter cycle into s'2. The
    // copies stay in single precision, c'0 and c'4 are single sums.
    StoreQuarterRows(out + base, e0 + o0, (ec1 + v).Narrow(), e2, (ec1 - v).Narrow(), e0 - o0,
                     (w + es1).Narrow(), o2, (w - es1).Narrow());
  }
}

// M = 8 .. 128: the lanes are neighbouring butterflies of one block. There are M/2 - 1, an odd
// number; M = 8 runs its three as two Pairs, the second starting at M/2 - 2, and the larger
// passes as Quads, the last starting at M/2 - 4. Overlapping lanes repeat a butterfly, storing
// the same values once more.
template <int M>
void JoinPass(const float* in, float* out, const double* cosines, const double* sines) noexcept {
  static_assert(M >= 8 && M <= 128);
  for (int base = 0; base < kFftSize; base += 2 * M) {
    const float* e = in + base;
    const float* o = in + base + M;
    float* d = out + base;
    // Single sums, in float.
    d[0] = e[0] + o[0];
    d[M] = e[0] - o[0];
    // Bin M/2: O's Nyquist term turns by a quarter cycle into the sine part.
    d[M / 2] = e[M / 2];
    d[M + M / 2] = o[M / 2];
    if constexpr (M == 8) {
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
      butterflies(1);
      butterflies(M / 2 - 2);
    } else {
      const auto butterflies = [&](int i) noexcept {
        const Quad c = Quad::LoadFactors(cosines + i - 1), s = Quad::LoadFactors(sines + i - 1);
        const Quad ce = Quad::Load(e + i), se = Quad::Load(e + M / 2 + i);
        const Quad co = Quad::Load(o + i), so = Quad::Load(o + M / 2 + i);
        const Quad v = c * co - s * so;
        const Quad w = s * co + c * so;
        (ce + v).Store(d + i);
        (ce - v).Narrow().StoreReversed(d + M - i);
        (w + se).Store(d + M + i);
        (w - se).Narrow().StoreReversed(d + 2 * M - i);
      };
      for (int i = 1; i < M / 2 - 4; i += 4) butterflies(i);
      butterflies(M / 2 - 4);
    }
  }
}

// The splits undo the joins in reverse order: each block of 2M values becomes E and O, every
// value doubled. The lanes are chosen as for the joins. E's values are single sums, so they are
// formed in float; O's are products, formed in double from the same loaded values.
template <int M>
void SplitPass(const float* in, float* out, const double* cosines, const double* sines) noexcept {
  static_assert(M >= 8 && M <= 128);
  for (int base = 0; base < kFftSize; base += 2 * M) {
    const float* d = in + base;
    float* e = out + base;
    float* o = out + base + M;
    e[0] = d[0] + d[M];
    o[0] = d[0] - d[M];
    // Doubling is exact in float as in double, overflow to infinity included.
    e[M / 2] = d[M / 2] + d[M / 2];
    o[M / 2] = d[M + M / 2] + d[M + M / 2];
    if constexpr (M == 8) {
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
      butterflies(1);
      butterflies(M / 2 - 2);
    } else {
      const auto butterflies = [&](int i) noexcept {
        const Quad c = Quad::LoadFactors(cosines + i - 1), s = Quad::LoadFactors(sines + i - 1);
        const Floats ci = Floats::Load(d + i), cmi = Floats::LoadReversed(d + M - i);
        const Floats si = Floats::Load(d + M + i), smi = Floats::LoadReversed(d + 2 * M - i);
        (ci + cmi).Store(e + i);
        (si - smi).Store(e + M / 2 + i);
        // The same values again, widened straight from memory where they are in order.
        const Quad v = Quad::Load(d + i) - Quad(cmi);
        const Quad w = Quad::Load(d + M + i) + Quad(smi);
        (c * v + s * w).Store(o + i);
        (c * w - s * v).Store(o + M / 2 + i);
      };
      for (int i = 1; i < M / 2 - 4; i += 4) butterflies(i);
      butterflies(M / 2 - 4);
    }
  }
}

// Undoes the 4-point join, every value doubled; lanes as for the join.
void SplitPass4(const float* in, float* out) noexcept {
  const Quad h = Quad::Splat(kHalfSqrt2);
  for (int base = 0; base < kFftSize / 4; base += 8) {
    Floats c0, c1, c2, c3, c4, s1, s2, s3;  // c'0 c'1 c'2 c'3, c'4 s'1 s'2 s'3
    LoadQuarterRows(in + base, c0, c1, c2, c3, c4, s1, s2, s3);
    const Quad v = Quad(c1) - Quad(c3);
    const Quad w = Quad(s1) + Quad(s3);
    StoreQuarterRows(out + base, c0 + c4, c1 + c3, c2.Twice(), s1 - s3, c0 - c4,
                     (h * v + h * w).Narrow(), s2.Twice(), (h * w - h * v).Narrow());
  }
}

// The last two inverse passes: each 4-value block (c0, c1, c2, s1) becomes four samples, written
// straight to their bit-reversed positions. The groups k, k + 32, k + 16 and k + 48 of
// FirstPasses write neighbouring samples, so each result is one store of four.
void LastPasses(const float* in, float* x, const int32_t* bitReverse) noexcept {
  const Quad two = Quad::Splat(2.0);
  for (int k = 0; k < 16; ++k) {
    const int r = bitReverse[k];
    Quad q[4];  // c0 c1 c2 s1
    Quad::LoadTransposed(in + 4 * k, in + 4 * k + 128, in + 4 * k + 64, in + 4 * k + 192, q);
    // Doubled in double: each output adds a third term, so the doubling must not overflow.
    const Quad b0 = q[0] + q[2], b2 = q[0] - q[2], b1 = two * q[1], b3 = two * q[3];
    (b0 + b1).Store(x + r);
    (b0 - b1).Store(x + r + 128);
    (b2 + b3).Store(x + r + 64);
    (b2 - b3).Store(x + r + 192);
  }
}

// The same transform on 256-bit registers, where the dispatcher names that form:
// a Quad is one register instead of two, and widening or narrowing four values is one
// instruction. Every lane still does exactly the arithmetic of one butterfly of the passes
// above, in the same order and without fused multiply-adds, so both versions store the same
// bits. The functions carry their own target so that the rest of the build stays plain SSE2.
// Floats is shared: its 128-bit operations compile to their VEX forms once inlined here. There
// are no lambdas here, since a lambda does not take on the target of the function around it.
//
// The passes up to M = 32 work on the four quarters of the array independently: each quarter is
// the transform of one of the four sample sequences x[4n + q], and every block those passes
// join or split lies inside one quarter. So until then the lanes are the quarters, in "quarter
// order", and every butterfly is the scalar one on four quarters at once: no shuffles, no
// reversed loads or stores, no butterfly computed twice or in a spare lane. Entry t of the
// quarter in lane j is at 4 t + j, with the quarters at 0, 128, 64 and 192 in lanes 0 to 3 (the
// order in which FirstPasses' groups k, k + 32, k + 16, k + 48 fill its lanes). The joins of
// M = 64 and 128 combine quarters, so before them the array goes back to its plain order, and
// their lanes are neighbouring butterflies as in JoinPass.
namespace avx2 {

class Quad {
public:
  [[gnu::target("avx2")]] explicit Quad(Floats f) noexcept : v_(_mm256_cvtps_pd(f.v_)) {}
  [[gnu::target("avx2")]] static Quad Load(const float* p) noexcept {
    return Quad(_mm256_cvtps_pd(_mm_loadu_ps(p)));
  }
  [[gnu::target("avx2")]] void Store(float* p) const noexcept { _mm_storeu_ps(p, Narrow().v_); }
  [[gnu::target("avx2")]] static Quad LoadFactors(const double* p) noexcept {
    return Quad(_mm256_loadu_pd(p));
  }
  [[gnu::target("avx2")]] static Quad Splat(double x) noexcept { return Quad(_mm256_set1_pd(x)); }
  [[gnu::target("avx2")]] Floats Narrow() const noexcept { return Floats(_mm256_cvtpd_ps(v_)); }
  [[gnu::target("avx2")]] friend Quad operator+(Quad x, Quad y) noexcept {
    return Quad(_mm256_add_pd(x.v_, y.v_));
  }
  [[gnu::target("avx2")]] friend Quad operator-(Quad x, Quad y) noexcept {
    return Quad(_mm256_sub_pd(x.v_, y.v_));
  }
  [[gnu::target("avx2")]] friend Quad operator*(Quad x, Quad y) noexcept {
    return Quad(_mm256_mul_pd(x.v_, y.v_));
  }

  Quad() noexcept = default;

private:
  [[gnu::target("avx2")]] explicit Quad(__m256d v) noexcept : v_(v) {}
  __m256d v_;
};

// Offset of entry t in quarter order.
constexpr int At(int t) { return 4 * t; }

// Passes 1 and 2 as in FirstPasses, whose lanes already are the quarters: the four results of
// group k are entries 4k .. 4k + 3 of each quarter, stored as they are.
[[gnu::target("avx2")]] void FirstPasses(const float* x, float* out,
                                        const int32_t* bitReverse) noexcept {
  for (int k = 0; k < 16; ++k) {
    const float* p = x + bitReverse[k];
    const Floats f0 = Floats::Load(p), f1 = Floats::Load(p + 128);
    const Floats f2 = Floats::Load(p + 64), f3 = Floats::Load(p + 192);
    const Quad s01 = Quad::Load(p) + Quad::Load(p + 128);
    const Quad s23 = Quad::Load(p + 64) + Quad::Load(p + 192);
    float* d = out + At(4 * k);
    (s01 + s23).Store(d);
    (f0 - f1).Store(d + At(1));
    (s01 - s23).Store(d + At(2));
    (f2 - f3).Store(d + At(3));
  }
}

// The factors of butterfly i of the join or split of M-value blocks.
template <int M>
[[gnu::target("avx2")]] inline void Factors(const double* cosines, const double* sines, int i,
                                           Quad& c, Quad& s) noexcept {
  if constexpr (M == 4) {
    c = s = Quad::Splat(kHalfSqrt2);
  } else {
    c = Quad::Splat(cosines[i - 1]);
    s = Quad::Splat(sines[i - 1]);
  }
}

// The join of JoinPass4 and JoinPass, M = 4 .. 32, on the quarters in quarter order.
template <int M>
[[gnu::target("avx2")]] void JoinQuarters(const float* in, float* out, const double* cosines,
                                         const double* sines) noexcept {
  static_assert(M >= 4 && M <= 32);
  for (int base = 0; base < kFftSize / 4; base += 2 * M) {
    const float* e = in + At(base);
    const float* o = in + At(base + M);
    float* d = out + At(base);
    const Floats e0 = Floats::Load(e), o0 = Floats::Load(o);
    (e0 + o0).Store(d);
    (e0 - o0).Store(d + At(M));
    Floats::Load(e + At(M / 2)).Store(d + At(M / 2));
    Floats::Load(o + At(M / 2)).Store(d + At(M + M / 2));
    for (int i = 1; i < M / 2; ++i) {
      Quad c, s;
      Factors<M>(cosines, sines, i, c, s);
      const Quad ce = Quad::Load(e + At(i)), se = Quad::Load(e + At(M / 2 + i));
      const Quad co = Quad::Load(o + At(i)), so = Quad::Load(o + At(M / 2 + i));
      const Quad v = c * co - s * so;
      const Quad w = s * co + c * so;
      (ce + v).Store(d + At(i));
      (ce - v).Store(d + At(M - i));
      (w + se).Store(d + At(M + i));
      (w - se).Store(d + At(2 * M - i));
    }
  }
}

// The split of SplitPass4 and SplitPass, M = 32 .. 4, on the quarters in quarter order.
template <int M>
[[gnu::target("avx2")]] void SplitQuarters(const float* in, float* out, const double* cosines,
                                          const double* sines) noexcept {
  static_assert(M >= 4 && M <= 32);
  for (int base = 0; base < kFftSize / 4; base += 2 * M) {
    const float* d = in + At(base);
    float* e = out + At(base);
    float* o = out + At(base + M);
    const Floats d0 = Floats::Load(d), dm = Floats::Load(d + At(M));
    (d0 + dm).Store(e);
    (d0 - dm).Store(o);
    Floats::Load(d + At(M / 2)).Twice().Store(e + At(M / 2));
    Floats::Load(d + At(M + M / 2)).Twice().Store(o + At(M / 2));
    for (int i = 1; i < M / 2; ++i) {
      Quad c, s;
      Factors<M>(cosines, sines, i, c, s);
      const Floats ci = Floats::Load(d + At(i)), cmi = Floats::Load(d + At(M - i));
      const Floats si = Floats::Load(d + At(M + i)), smi = Floats::Load(d + At(2 * M - i));
      (ci + cmi).Store(e + At(i));
      (si - smi).Store(e + At(M / 2 + i));
      const Quad v = Quad(ci) - Quad(cmi);
      const Quad w = Quad(si) + Quad(smi);
      (c * v + s * w).Store(o + At(i));
      (c * w - s * v).Store(o + At(M / 2 + i));
    }
  }
}

// The last two inverse passes as in LastPasses, whose lanes are the quarters: entries 4k ..
// 4k + 3 of each quarter are group k's block.
[[gnu::target("avx2")]] void LastPasses(const float* in, float* x,
                                       const int32_t* bitReverse) noexcept {
  const Quad two = Quad::Splat(2.0);
  for (int k = 0; k < 16; ++k) {
    const float* d = in + At(4 * k);
    const Quad q0 = Quad::Load(d), q1 = Quad::Load(d + At(1));
    const Quad q2 = Quad::Load(d + At(2)), q3 = Quad::Load(d + At(3));
    const Quad b0 = q0 + q2, b2 = q0 - q2, b1 = two * q1, b3 = two * q3;
    float* p = x + bitReverse[k];
    (b0 + b1).Store(p);
    (b0 - b1).Store(p + 128);
    (b2 + b3).Store(p + 64);
    (b2 - b3).Store(p + 192);
  }
}

// From quarter order to the plain order, and back: four entries of the four quarters at a time,
// one transpose each.
[[gnu::target("avx2")]] void FromQuarters(const float* in, float* out) noexcept {
  for (int t = 0; t < kFftSize / 4; t += 4) {
    Floats a = Floats::Load(in + At(t)), b = Floats::Load(in + At(t + 1));
    Floats c = Floats::Load(in + At(t + 2)), d = Floats::Load(in + At(t + 3));
    Floats::Transpose(a, b, c, d);
    a.Store(out + t);
    b.Store(out + 128 + t);
    c.Store(out + 64 + t);
    d.Store(out + 192 + t);
  }
}

[[gnu::target("avx2")]] void ToQuarters(const float* in, float* out) noexcept {
  for (int t = 0; t < kFftSize / 4; t += 4) {
    Floats a = Floats::Load(in + t), b = Floats::Load(in + 128 + t);
    Floats c = Floats::Load(in + 64 + t), d = Floats::Load(in + 192 + t);
    Floats::Transpose(a, b, c, d);
    a.Store(out + At(t));
    b.Store(out + At(t + 1));
    c.Store(out + At(t + 2));
    d.Store(out + At(t + 3));
  }
}

// Butterflies i .. i + 3 of the join of e and o into d, in plain order.
template <int M>
[[gnu::target("avx2")]] inline void JoinButterflies(const float* e, const float* o, float* d,
                                                   const double* cosines, const double* sines,
                                                   int i) noexcept {
  const Quad c = Quad::LoadFactors(cosines + i - 1), s = Quad::LoadFactors(sines + i - 1);
  const Quad ce = Quad::Load(e + i), se = Quad::Load(e + M / 2 + i);
  const Quad co = Quad::Load(o + i), so = Quad::Load(o + M / 2 + i);
  const Quad v = c * co - s * so;
  const Quad w = s * co + c * so;
  (ce + v).Store(d + i);
  (ce - v).Narrow().StoreReversed(d + M - i);
  (w + se).Store(d + M + i);
  (w - se).Narrow().StoreReversed(d + 2 * M - i);
}

// JoinPass for M = 64 and 128, in plain order.
template <int M>
[[gnu::target("avx2")]] void JoinPass(const float* in, float* out, const double* cosines,
                                     const double* sines) noexcept {
  static_assert(M == 64 || M == 128);
  for (int base = 0; base < kFftSize; base += 2 * M) {
    const float* e = in + base;
    const float* o = in + base + M;
    float* d = out + base;
    d[0] = e[0] + o[0];
    d[M] = e[0] - o[0];
    d[M / 2] = e[M / 2];
    d[M + M / 2] = o[M / 2];
    for (int i = 1; i < M / 2 - 4; i += 4) JoinButterflies<M>(e, o, d, cosines, sines, i);
    JoinButterflies<M>(e, o, d, cosines, sines, M / 2 - 4);
  }
}

template <int M>
[[gnu::target("avx2")]] inline void SplitButterflies(const float* d, float* e, float* o,
                                                    const double* cosines, const double* sines,
                                                    int i) noexcept {
  const Quad c = Quad::LoadFactors(cosines + i - 1), s = Quad::LoadFactors(sines + i - 1);
  const Floats ci = Floats::Load(d + i), cmi = Floats::LoadReversed(d + M - i);
  const Floats si = Floats::Load(d + M + i), smi = Floats::LoadReversed(d + 2 * M - i);
  (ci + cmi).Store(e + i);
  (si - smi).Store(e + M / 2 + i);
  const Quad v = Quad::Load(d + i) - Quad(cmi);
  const Quad w = Quad::Load(d + M + i) + Quad(smi);
  (c * v + s * w).Store(o + i);
  (c * w - s * v).Store(o + M / 2 + i);
}

// SplitPass for M = 128 and 64, in plain order.
template <int M>
[[gnu::target("avx2")]] void SplitPass(const float* in, float* out, const double* cosines,
                                      const double* sines) noexcept {
  static_assert(M == 64 || M == 128);
  for (int base = 0; base < kFftSize; base += 2 * M) {
    const float* d = in + base;
    float* e = out + base;
    float* o = out + base + M;
    e[0] = d[0] + d[M];
    o[0] = d[0] - d[M];
    e[M / 2] = d[M / 2] + d[M / 2];
    o[M / 2] = d[M + M / 2] + d[M + M / 2];
    for (int i = 1; i < M / 2 - 4; i += 4) SplitButterflies<M>(d, e, o, cosines, sines, i);
    SplitButterflies<M>(d, e, o, cosines, sines, M / 2 - 4);
  }
}

// Eight stages alternating between the two arrays, starting in the scratch array so as to end
// in the output.
[[gnu::target("avx2")]] void Forward(RealFft& fft, const float* x, float* out) noexcept {
  float* scratch = fft.scratch;
  const double* c = fft.passCosine;
  const double* s = fft.passSine;
  FirstPasses(x, scratch, fft.bitReverse);
  JoinQuarters<4>(scratch, out, nullptr, nullptr);
  JoinQuarters<8>(out, scratch, c + FactorOffset(8), s + FactorOffset(8));
  JoinQuarters<16>(scratch, out, c + FactorOffset(16), s + FactorOffset(16));
  JoinQuarters<32>(out, scratch, c + FactorOffset(32), s + FactorOffset(32));
  FromQuarters(scratch, out);
  JoinPass<64>(out, scratch, c + FactorOffset(64), s + FactorOffset(64));
  JoinPass<128>(scratch, out, c + FactorOffset(128), s + FactorOffset(128));
}

[[gnu::target("avx2")]] void Inverse(RealFft& fft, const float* in, float* out) noexcept {
  float* scratch = fft.scratch;
  const double* c = fft.passCosine;
  const double* s = fft.passSine;
  SplitPass<128>(in, scratch, c + FactorOffset(128), s + FactorOffset(128));
  SplitPass<64>(scratch, out, c + FactorOffset(64), s + FactorOffset(64));
  ToQuarters(out, scratch);
  SplitQuarters<32>(scratch, out, c + FactorOffset(32), s + FactorOffset(32));
  SplitQuarters<16>(out, scratch, c + FactorOffset(16), s + FactorOffset(16));
  SplitQuarters<8>(scratch, out, c + FactorOffset(8), s + FactorOffset(8));
  SplitQuarters<4>(out, scratch, nullptr, nullptr);
  LastPasses(scratch, out, fft.bitReverse);
}

}  // namespace avx2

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
  if (platform::Use256()) return avx2::Forward(*this, input.data(), output.data());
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
  if (platform::Use256()) return avx2::Inverse(*this, input.data(), output.data());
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
