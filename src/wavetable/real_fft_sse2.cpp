// SPDX-License-Identifier: GPL-3.0-or-later
// The transform's passes for SSE2, which every build has.
#define TARSK_ISA sse2
#include "wavetable/real_fft_passes.inc"
