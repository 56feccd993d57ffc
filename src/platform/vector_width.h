// SPDX-License-Identifier: GPL-3.0-or-later
// The width of the vector registers the engine's kernels run on. The processor is asked once, here
// and nowhere else; every kernel with a 128-bit and a 256-bit form takes its choice from
// ActiveVectorForm at each call, so that a test can force either form for a while.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarsk::platform {

enum class VectorForm : uint8_t {
  k128,  // SSE2, which every build has (the 32-bit module is built with -msse2)
  k256,  // AVX2, on a system that saves the upper halves of the registers
  // The reference the two are held to, bit for bit: every kernel one value at a time (the FFT
  // one butterfly, the oscillator core one sample, each envelope chain and filter alone, the
  // voice's loops compiled without vectors). Slow; only tests force it, never the processor.
  kScalar,
};

// What this processor and its operating system allow. The 256-bit form needs AVX2, AVX itself
// and FMA (the oscillator core's quotient estimate fuses its multiply and add; every processor
// with AVX2 has it, but it is a feature of its own), and XGETBV must show that the system saves
// both the SSE and the AVX register state on a thread switch: without that the upper halves would
// be lost. A build can fix its form at compile time (the test-only DLL of the 128-bit form does),
// and then asks nothing.
VectorForm ProcessorVectorForm() noexcept;

namespace detail {
// The processor's form from the module's load on (the 128-bit one, which every processor runs,
// before that), another while a test forces it. Relaxed: a test forces a form before it renders
// and on the thread that renders.
extern std::atomic<VectorForm> activeForm;
}  // namespace detail

// The form the kernels take: the processor's, unless a test forces another. Inlined, as every
// kernel asks at each call.
inline VectorForm ActiveVectorForm() noexcept {
  return detail::activeForm.load(std::memory_order_relaxed);
}
inline bool Use256() noexcept { return ActiveVectorForm() == VectorForm::k256; }

// Test hook: the kernels take `form` while the object lives. Forcing the 256-bit form on a
// processor without it would crash; tests ask ProcessorVectorForm first and skip.
class ForcedVectorForm {
public:
  explicit ForcedVectorForm(VectorForm form) noexcept;
  ~ForcedVectorForm();
  ForcedVectorForm(const ForcedVectorForm&) = delete;
  ForcedVectorForm& operator=(const ForcedVectorForm&) = delete;

private:
  VectorForm previous_;
};

}  // namespace tarsk::platform
