// SPDX-License-Identifier: GPL-3.0-or-later
// The voice's per-sample loops for AVX2; this file alone is compiled with -mavx2, and runs only
// where the dispatcher names the 256-bit form.
#define TARSK_ISA avx2
#include "voice/voice_passes.inc"
