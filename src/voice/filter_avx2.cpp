// SPDX-License-Identifier: GPL-3.0-or-later
// The filters of many voices in 256-bit registers, four to a register; this file alone is
// compiled with -mavx2, and runs only where the dispatcher names the 256-bit form.
#define TARSK_ISA avx2
#include "voice/filter_passes.inc"
