// SPDX-License-Identifier: GPL-3.0-or-later
// The transform's passes for AVX2; this file alone is compiled with -mavx2, and runs only
// where the dispatcher names the 256-bit form.
#define TARSK_ISA avx2
#include "wavetable/real_fft_passes.inc"
