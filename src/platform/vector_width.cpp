// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vector_width.h"

#include <atomic>
#include <cpuid.h>

namespace tarsk::platform {
namespace {

#if !defined(TARSK_FIXED_VECTOR_FORM)
// Bits of CPUID leaf 1 (ECX), leaf 7 sub-leaf 0 (EBX) and of XCR0.
constexpr unsigned kFma = 1u << 12;
constexpr unsigned kOsSavesState = 1u << 27;  // OSXSAVE: XGETBV may be used
constexpr unsigned kAvx = 1u << 28;
constexpr unsigned kAvx2 = 1u << 5;
constexpr unsigned kSseAndAvxState = 0b110;

VectorForm AskProcessor() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return VectorForm::k128;
  const unsigned needed = kFma | kOsSavesState | kAvx;
  // Must come before xgetbv, which raises an invalid-opcode fault while OSXSAVE is clear.
  if ((c & needed) != needed) return VectorForm::k128;
  unsigned low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  // Both state bits are required: a low word of 0b011 has SSE but not AVX state and gives k128.
  if ((low & kSseAndAvxState) != kSseAndAvxState) return VectorForm::k128;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return VectorForm::k128;
  return (b & kAvx2) != 0 ? VectorForm::k256 : VectorForm::k128;
}
#endif

// Asked once, on load, before any machine exists.
const VectorForm kProcessorForm =
#if defined(TARSK_FIXED_VECTOR_FORM)
    VectorForm::TARSK_FIXED_VECTOR_FORM;
#else
    AskProcessor();
#endif

}  // namespace

// Must stay below kProcessorForm, since dynamic initialisation within a file follows definition
// order; until it runs, the zeroed atomic reads as k128, the enum's first value.
std::atomic<VectorForm> detail::activeForm{kProcessorForm};

VectorForm ProcessorVectorForm() noexcept { return kProcessorForm; }

// Saves the form in force, not the processor's, so nested objects unwind in reverse order: k128
// forced, then kScalar inside it, returns to k128 first.
ForcedVectorForm::ForcedVectorForm(VectorForm form) noexcept : previous_(ActiveVectorForm()) {
  detail::activeForm.store(form, std::memory_order_relaxed);
}

ForcedVectorForm::~ForcedVectorForm() {
  detail::activeForm.store(previous_, std::memory_order_relaxed);
}

}  // namespace tarsk::platform
