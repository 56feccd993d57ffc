// SPDX-License-Identifier: GPL-3.0-or-later
// The entry points of the voice's kernels in each of their forms. Each kernel is written once, in
// a *_passes.inc file, and compiled three times inside a namespace of its own: sse2 (128-bit
// registers, which every build has), avx2 (256-bit registers, where the processor and the system
// have them) and scalar (one value at a time: the reference the two are held to, bit for bit).
// The kernel's one dispatch, in the file that owns it, picks a form by platform::ActiveVectorForm
// at each call. Only those files and the forms' own files include this.
#pragma once

#include <cstdint>

#include "voice/envelope.h"
#include "voice/filter.h"

namespace tarsk {

struct Voice;
struct BlockWork;

namespace sse2 {
#include "voice/kernel_entry_points.inc"
}  // namespace sse2

namespace avx2 {
#include "voice/kernel_entry_points.inc"
}  // namespace avx2

namespace scalar {
#include "voice/kernel_entry_points.inc"
}  // namespace scalar

}  // namespace tarsk
