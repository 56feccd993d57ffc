// SPDX-License-Identifier: GPL-3.0-or-later
// A thin layer over the compiler's vector types, so that a kernel is written once and compiled
// once per instruction set: the same source built for SSE2 splits a 256-bit value into two
// registers, built for AVX2 it keeps one. Every operation works lane by lane exactly as the scalar
// operation would (the compiler neither fuses nor reassociates: the engine is built with
// -ffp-contract=off and without -ffast-math), so every form gives the scalar form's bits.
//
// A file of kernels is compiled once per instruction set inside a namespace of its own (sse2,
// avx2, and scalar for the reference form), with everything but its entry points in an unnamed
// namespace: no inline function of one form can stand in for the other's at link time. Nothing
// here may be used by code that is compiled only once and shared, for the same reason: the
// helpers are always inlined.
#pragma once

#include <cstdint>
#include <immintrin.h>
#include <type_traits>
#include <utility>

// A value of 32 bytes passed between two functions built for SSE2 is passed differently than with
// AVX; gcc notes it at every such function. The helpers here are always inlined, so no such value
// crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tarsk::simd {

using f32x2 = float __attribute__((vector_size(8)));
using f32x4 = float __attribute__((vector_size(16)));
using f64x2 = double __attribute__((vector_size(16)));
using f64x4 = double __attribute__((vector_size(32)));
using f32x8 = float __attribute__((vector_size(32)));
using i32x4 = int32_t __attribute__((vector_size(16)));
using i32x8 = int32_t __attribute__((vector_size(32)));
using u32x4 = uint32_t __attribute__((vector_size(16)));
using u32x8 = uint32_t __attribute__((vector_size(32)));

// Unaligned loads and stores: the 32-bit heap gives only 8-byte alignment.
template <typename V, typename T>
[[gnu::always_inline]] inline V Load(const T* p) noexcept {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <typename V, typename T>
[[gnu::always_inline]] inline void Store(T* p, const V& v) noexcept {
  __builtin_memcpy(p, &v, sizeof v);
}

// Every lane x.
template <typename V, typename T>
[[gnu::always_inline]] inline V Splat(T x) noexcept {
  return V{} + x;
}

// Four doubles, the lanes of most arithmetic: one register where the instruction set has 256-bit
// registers, two elsewhere. gcc lowers a 32-byte vector type to two halves without AVX, but
// through memory; this pair of halves stays in registers. Widen and Narrow convert lane by lane
// as a lone conversion does.
#if defined(__AVX2__)
using Double4 = f64x4;
inline constexpr bool kDouble4InOneRegister = true;
// Widening four floats in a register to four doubles takes the one unit that narrows four doubles
// and moves halves between registers; a widening load does not. Where a kernel has the floats in
// a register already, loading them again widened can be the cheaper way.
inline constexpr bool kWidenWhileLoading = true;

[[gnu::always_inline]] inline Double4 Widen(f32x4 f) noexcept {
  // gcc widens four lanes in two halves even where one instruction does it all.
  return reinterpret_cast<Double4>(_mm256_cvtps_pd(reinterpret_cast<__m128>(f)));
}
[[gnu::always_inline]] inline f32x4 Narrow(const Double4& d) noexcept {
  return __builtin_convertvector(d, f32x4);
}
[[gnu::always_inline]] inline Double4 LoadDouble4(const double* p) noexcept {
  return Load<Double4>(p);
}
[[gnu::always_inline]] inline Double4 SplatDouble4(double x) noexcept { return Splat<Double4>(x); }
#if defined(__FMA__)
// a * b + c and a * b - c for products that double holds exactly (two floats' product, say): one
// rounding, the sum's, as the multiply and the add would give. Fused where the instruction set has
// it, for one instruction in place of two.
[[gnu::always_inline]] inline Double4 MultiplyExactAdd(const Double4& a, const Double4& b,
                                                       const Double4& c) noexcept {
  return reinterpret_cast<Double4>(_mm256_fmadd_pd(
      reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
}
[[gnu::always_inline]] inline Double4 MultiplyExactSubtract(const Double4& a, const Double4& b,
                                                            const Double4& c) noexcept {
  return reinterpret_cast<Double4>(_mm256_fmsub_pd(
      reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
}
// a + b and a - b rounded once, as the plain sum and difference are, but computed as a * 1 + b on
// the units that multiply: a kernel whose conversions and widening loads crowd the units that
// add can move some of its sums over.
[[gnu::always_inline]] inline Double4 AddOnMultiplier(const Double4& a, const Double4& b) noexcept {
  return reinterpret_cast<Double4>(_mm256_fmadd_pd(
      reinterpret_cast<__m256d>(a), _mm256_set1_pd(1.0), reinterpret_cast<__m256d>(b)));
}
[[gnu::always_inline]] inline Double4 SubtractOnMultiplier(const Double4& a,
                                                           const Double4& b) noexcept {
  return reinterpret_cast<Double4>(_mm256_fmsub_pd(
      reinterpret_cast<__m256d>(a), _mm256_set1_pd(1.0), reinterpret_cast<__m256d>(b)));
}
[[gnu::always_inline]] inline f32x4 AddOnMultiplier(f32x4 a, f32x4 b) noexcept {
  return reinterpret_cast<f32x4>(
      _mm_fmadd_ps(reinterpret_cast<__m128>(a), _mm_set1_ps(1.0f), reinterpret_cast<__m128>(b)));
}
[[gnu::always_inline]] inline f32x4 SubtractOnMultiplier(f32x4 a, f32x4 b) noexcept {
  return reinterpret_cast<f32x4>(
      _mm_fmsub_ps(reinterpret_cast<__m128>(a), _mm_set1_ps(1.0f), reinterpret_cast<__m128>(b)));
}
#endif
#else
struct Double4 {
  f64x2 low, high;
};
inline constexpr bool kDouble4InOneRegister = false;
// Two conversions of two lanes either way: loading again only adds loads.
inline constexpr bool kWidenWhileLoading = false;

[[gnu::always_inline]] inline Double4 operator+(const Double4& x, const Double4& y) noexcept {
  return {x.low + y.low, x.high + y.high};
}
[[gnu::always_inline]] inline Double4 operator-(const Double4& x, const Double4& y) noexcept {
  return {x.low - y.low, x.high - y.high};
}
[[gnu::always_inline]] inline Double4 operator*(const Double4& x, const Double4& y) noexcept {
  return {x.low * y.low, x.high * y.high};
}
[[gnu::always_inline]] inline Double4 Widen(f32x4 f) noexcept {
  const __m128 v = reinterpret_cast<__m128>(f);
  return {reinterpret_cast<f64x2>(_mm_cvtps_pd(v)),
          reinterpret_cast<f64x2>(_mm_cvtps_pd(_mm_movehl_ps(v, v)))};
}
[[gnu::always_inline]] inline f32x4 Narrow(const Double4& d) noexcept {
  return reinterpret_cast<f32x4>(_mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<__m128d>(d.low)),
                                               _mm_cvtpd_ps(reinterpret_cast<__m128d>(d.high))));
}
[[gnu::always_inline]] inline Double4 LoadDouble4(const double* p) noexcept {
  return {Load<f64x2>(p), Load<f64x2>(p + 2)};
}
[[gnu::always_inline]] inline Double4 SplatDouble4(double x) noexcept {
  return {Splat<f64x2>(x), Splat<f64x2>(x)};
}
#endif
#if !defined(__AVX2__) || !defined(__FMA__)
[[gnu::always_inline]] inline Double4 AddOnMultiplier(const Double4& a, const Double4& b) noexcept {
  return a + b;
}
[[gnu::always_inline]] inline Double4 SubtractOnMultiplier(const Double4& a,
                                                           const Double4& b) noexcept {
  return a - b;
}
[[gnu::always_inline]] inline f32x4 AddOnMultiplier(f32x4 a, f32x4 b) noexcept { return a + b; }
[[gnu::always_inline]] inline f32x4 SubtractOnMultiplier(f32x4 a, f32x4 b) noexcept {
  return a - b;
}
[[gnu::always_inline]] inline Double4 MultiplyExactAdd(const Double4& a, const Double4& b,
                                                       const Double4& c) noexcept {
  return a * b + c;
}
[[gnu::always_inline]] inline Double4 MultiplyExactSubtract(const Double4& a, const Double4& b,
                                                            const Double4& c) noexcept {
  return a * b - c;
}
#endif

// The widest registers of doubles, for kernels that step independent recurrences side by side
// (one filter or envelope chain to a lane), and the floats they round to. The scalar form's
// sources (TARSK_SCALAR_FORM, built without the compiler's vectorizers) take one lane, a plain
// double: the same kernel then steps each recurrence alone, the reference the others are held to.
#if defined(TARSK_SCALAR_FORM)
inline constexpr int kDoubleLanes = 1;
using Doubles = double;
using DoublesAsFloats = float;
#elif defined(__AVX2__)
inline constexpr int kDoubleLanes = 4;
using Doubles = f64x4;
using DoublesAsFloats = f32x4;
#else
inline constexpr int kDoubleLanes = 2;
using Doubles = f64x2;
using DoublesAsFloats = f32x2;
#endif

// The helpers below take a plain double as a vector of one lane, so that a kernel written with
// them compiles for every width, one lane included.

// Lane k of v.
template <typename V>
[[gnu::always_inline]] inline auto Lane(const V& v, [[maybe_unused]] int k) noexcept {
  if constexpr (std::is_arithmetic_v<V>) {
    return v;
  } else {
    return v[k];
  }
}

// The vector whose lane k is value(k), for k below kCount.
template <typename V, int kCount, typename F>
[[gnu::always_inline]] inline V Gather(F value) noexcept {
  return [&]<size_t... k>(std::index_sequence<k...>) { return V{value(k)...}; }
  (std::make_index_sequence<kCount>{});
}

// |x| lane by lane: the sign bit cleared, as fabs does, NaN included.
template <typename V>
[[gnu::always_inline]] inline V Abs(const V& x) noexcept {
  if constexpr (std::is_arithmetic_v<V>) {
    return __builtin_fabs(x);
  } else {
    using Bits = decltype(x < x);
    return reinterpret_cast<V>(reinterpret_cast<Bits>(x) & Splat<Bits>(INT64_MAX));
  }
}

// Each lane of doubles rounded to float, as a lone conversion rounds it.
[[gnu::always_inline]] inline float ToFloats(double v) noexcept { return static_cast<float>(v); }
[[gnu::always_inline]] inline f32x2 ToFloats(f64x2 v) noexcept {
  return __builtin_convertvector(v, f32x2);
}
[[gnu::always_inline]] inline f32x4 ToFloats(f64x4 v) noexcept {
  return __builtin_convertvector(v, f32x4);
}

// Whether all four lanes hold the same bits.
[[gnu::always_inline]] inline bool AllLanesSame(i32x4 v) noexcept {
  const i32x4 same = v == __builtin_shufflevector(v, v, 0, 0, 0, 0);
  return _mm_movemask_ps(reinterpret_cast<__m128>(same)) == 0xF;
}

// The lanes in reverse order.
[[gnu::always_inline]] inline f32x4 Reverse(f32x4 v) noexcept {
  return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// Rows a, b, c, d become columns: afterwards a holds the first lanes of the four, and so on.
[[gnu::always_inline]] inline void Transpose(f32x4& a, f32x4& b, f32x4& c, f32x4& d) noexcept {
  const f32x4 ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const f32x4 ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const f32x4 cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const f32x4 cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
  c = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
  d = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

// A row of quads for transposing blocks of floats: two quads side by side in one 256-bit register
// where the instruction set has them, else one. Nothing here crosses between the halves of a
// register: on the processors this is tuned for, such instructions (inserts, extracts, permutes
// of halves) share one unit with the conversions between four doubles and four floats, which the
// transform's passes keep busy.
#if defined(__AVX2__)
using QuadRow = f32x8;
inline constexpr int kRowQuads = 2;

// Quads p[0..3] and p[apart .. apart + 3] side by side: each loaded into both halves, and the two
// blended, where an insert from memory would take the converting unit.
[[gnu::always_inline]] inline QuadRow LoadQuadRow(const float* p, int apart) noexcept {
  return reinterpret_cast<QuadRow>(
      _mm256_blend_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)),
                      _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p + apart)), 0xF0));
}

// Each quad position of the four rows transposed apart: rows a, b, c, d become their columns.
[[gnu::always_inline]] inline void TransposeQuads(QuadRow& a, QuadRow& b, QuadRow& c,
                                                  QuadRow& d) noexcept {
  const QuadRow ab01 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
  const QuadRow ab23 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
  const QuadRow cd01 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
  const QuadRow cd23 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
  a = __builtin_shufflevector(ab01, cd01, 0, 1, 8, 9, 4, 5, 12, 13);
  b = __builtin_shufflevector(ab01, cd01, 2, 3, 10, 11, 6, 7, 14, 15);
  c = __builtin_shufflevector(ab23, cd23, 0, 1, 8, 9, 4, 5, 12, 13);
  d = __builtin_shufflevector(ab23, cd23, 2, 3, 10, 11, 6, 7, 14, 15);
}
#else
using QuadRow = f32x4;
inline constexpr int kRowQuads = 1;

[[gnu::always_inline]] inline QuadRow LoadQuadRow(const float* p, int) noexcept {
  return Load<f32x4>(p);
}
[[gnu::always_inline]] inline void TransposeQuads(QuadRow& a, QuadRow& b, QuadRow& c,
                                                  QuadRow& d) noexcept {
  Transpose(a, b, c, d);
}
#endif

// The widest registers of 32-bit lanes, and the operations on them that the compiler's vector
// types do not offer: one small section per instruction set.
#if defined(__AVX2__)
inline constexpr int kLanes = 8;
using Ints = i32x8;
using Unsigneds = u32x8;
using Floats = f32x8;

// The high 32 bits of each lane's unsigned product with b.
[[gnu::always_inline]] inline Unsigneds MultiplyHigh(Unsigneds a, uint32_t b) noexcept {
  const __m256i x = reinterpret_cast<__m256i>(a);
  const __m256i y = _mm256_set1_epi32(static_cast<int32_t>(b));
  const __m256i even = _mm256_mul_epu32(x, y);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), y);
  return reinterpret_cast<Unsigneds>(_mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA));
}

// Lane j: the sum of lanes 0..j, within each half and then the lower half's total onto the upper.
[[gnu::always_inline]] inline Ints PrefixSum(Ints v) noexcept {
  __m256i sum = reinterpret_cast<__m256i>(v);
  sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 4));
  sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
  return reinterpret_cast<Ints>(
      _mm256_add_epi32(sum, _mm256_permute2x128_si256(_mm256_shuffle_epi32(sum, 0xFF), sum, 0x08)));
}

// Pairs of signed 16-bit lanes multiplied and each pair's products added into one 32-bit lane.
[[gnu::always_inline]] inline Ints MultiplyAddPairs(Ints a, Ints b) noexcept {
  return reinterpret_cast<Ints>(
      _mm256_madd_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}

// The processor's reciprocal estimate, relative error at most 1.5 x 2^-12.
[[gnu::always_inline]] inline Floats Reciprocal(Floats x) noexcept {
  return reinterpret_cast<Floats>(_mm256_rcp_ps(reinterpret_cast<__m256>(x)));
}

// a * b + c for an estimate that tolerates either rounding: one rounding here (the 256-bit form's
// files are built with FMA, which the dispatcher asks for), two in the 128-bit form. Never for a
// value that must match the scalar form's bits.
[[gnu::always_inline]] inline Floats EstimateMultiplyAdd(Floats a, Floats b, Floats c) noexcept {
  return reinterpret_cast<Floats>(_mm256_fmadd_ps(
      reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(c)));
}

// Lanes 4..7 of a, then the four lanes of b: one permute, b's register taken as it is.
[[gnu::always_inline]] inline Ints MovedOnByFour(Ints a, i32x4 b) noexcept {
  return reinterpret_cast<Ints>(_mm256_permute2x128_si256(
      reinterpret_cast<__m256i>(a), _mm256_castsi128_si256(reinterpret_cast<__m128i>(b)), 0x21));
}

// samples[at[j]] sign-extended in lane j: eight loads into two chains of inserts.
[[gnu::always_inline]] inline Ints LoadSamples(const int16_t* samples, const int32_t* at) noexcept {
  __m128i lo = _mm_cvtsi32_si128(static_cast<uint16_t>(samples[at[0]]));
  __m128i hi = _mm_cvtsi32_si128(static_cast<uint16_t>(samples[at[4]]));
  lo = _mm_insert_epi16(lo, samples[at[1]], 1);
  hi = _mm_insert_epi16(hi, samples[at[5]], 1);
  lo = _mm_insert_epi16(lo, samples[at[2]], 2);
  hi = _mm_insert_epi16(hi, samples[at[6]], 2);
  lo = _mm_insert_epi16(lo, samples[at[3]], 3);
  hi = _mm_insert_epi16(hi, samples[at[7]], 3);
  return reinterpret_cast<Ints>(_mm256_cvtepi16_epi32(_mm_unpacklo_epi64(lo, hi)));
}
#else
inline constexpr int kLanes = 4;
using Ints = i32x4;
using Unsigneds = u32x4;
using Floats = f32x4;

[[gnu::always_inline]] inline Unsigneds MultiplyHigh(Unsigneds a, uint32_t b) noexcept {
  const __m128i x = reinterpret_cast<__m128i>(a);
  const __m128i y = _mm_set1_epi32(static_cast<int32_t>(b));
  const __m128i even = _mm_mul_epu32(x, y);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), y);
  return reinterpret_cast<Unsigneds>(
      _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0))));
}

[[gnu::always_inline]] inline Ints PrefixSum(Ints v) noexcept {
  __m128i sum = reinterpret_cast<__m128i>(v);
  sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 4));
  return reinterpret_cast<Ints>(_mm_add_epi32(sum, _mm_slli_si128(sum, 8)));
}

[[gnu::always_inline]] inline Ints MultiplyAddPairs(Ints a, Ints b) noexcept {
  return reinterpret_cast<Ints>(
      _mm_madd_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
}

[[gnu::always_inline]] inline Floats Reciprocal(Floats x) noexcept {
  return reinterpret_cast<Floats>(_mm_rcp_ps(reinterpret_cast<__m128>(x)));
}

[[gnu::always_inline]] inline Floats EstimateMultiplyAdd(Floats a, Floats b, Floats c) noexcept {
  return a * b + c;
}

// A register of four lanes moved on by four is the next four lanes.
[[gnu::always_inline]] inline Ints MovedOnByFour(Ints, i32x4 b) noexcept { return b; }

// Each sample in the upper half of its lane, so that one arithmetic shift extends it; two chains
// of inserts, not one, halve the latency.
[[gnu::always_inline]] inline Ints LoadSamples(const int16_t* samples, const int32_t* at) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lower =
      _mm_insert_epi16(_mm_insert_epi16(zero, samples[at[0]], 1), samples[at[1]], 3);
  const __m128i upper =
      _mm_insert_epi16(_mm_insert_epi16(zero, samples[at[2]], 5), samples[at[3]], 7);
  return reinterpret_cast<Ints>(_mm_srai_epi32(_mm_or_si128(lower, upper), 16));
}
#endif

// Holds v in a register at this point of a loop. With eight vector registers (the 32-bit build)
// the compiler would otherwise regroup sums that are exact in any order, keep many values alive
// at once and spill them; elsewhere it does nothing.
template <typename V>
[[gnu::always_inline]] inline void Settle([[maybe_unused]] V& v) noexcept {
#if !defined(__x86_64__)
  asm("" : "+x"(v));
#endif
}

}  // namespace tarsk::simd
