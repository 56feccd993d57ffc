// A thin layer over the compiler's vector types, so that a kernel is written once and compiled
// once per instruction set: the same source built for SSE2 splits a 256-bit value into two
// registers, built for AVX2 it keeps one. Every operation works lane by lane exactly as the scalar
// operation would (the compiler neither fuses nor reassociates: the engine is built with
// -ffp-contract=off and without -ffast-math), so every form gives the scalar form's bits.
//
// A file of kernels is compiled once per instruction set inside a namespace of its own (sse2,
// avx2), with everything but its entry points in an unnamed namespace: no inline function of one
// form can stand in for the other's at link time. Nothing here may be used by code that is
// compiled only once and shared, for the same reason: the helpers are always inlined.
#pragma once

#include <cstdint>

#include <immintrin.h>

// A value of 32 bytes passed between two functions built for SSE2 is passed differently than with
// AVX; gcc notes it at every such function. The helpers here are always inlined, so no such value
// crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tarsk::simd {

using f32x4 = float __attribute__((vector_size(16)));
using f64x2 = double __attribute__((vector_size(16)));
using f64x4 = double __attribute__((vector_size(32)));
using i32x4 = int32_t __attribute__((vector_size(16)));
using i32x8 = int32_t __attribute__((vector_size(32)));
using i64x4 = int64_t __attribute__((vector_size(32)));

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
[[gnu::always_inline]] inline Double4 SplatDouble4(double x) noexcept {
  return Splat<Double4>(x);
}
#else
struct Double4 {
  f64x2 low, high;
};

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

}  // namespace tarsk::simd
