// SPDX-License-Identifier: GPL-3.0-or-later
// The filters of many voices in 128-bit registers, two to a register.
#define TARSK_ISA sse2
#include "voice/filter_passes.inc"
