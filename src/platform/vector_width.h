// Whether the processor runs 256-bit vector code (AVX2), decided once when the program loads.
// Only x86-64 builds carry such code, in functions compiled for it and chosen by this flag; the
// 32-bit build keeps to SSE2, so there it is always false.
#pragma once

namespace tarsk::platform {

#if defined(__x86_64__) && defined(__GNUC__)
#define TARSK_HAS_WIDE_VECTORS 1
inline const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#else
#define TARSK_HAS_WIDE_VECTORS 0
inline constexpr bool kHasAvx2 = false;
#endif

}  // namespace tarsk::platform
