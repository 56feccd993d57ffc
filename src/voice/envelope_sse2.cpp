// SPDX-License-Identifier: GPL-3.0-or-later
// The envelopes' chains in 128-bit registers, two to a register.
#define TARSK_ISA sse2
#include "voice/envelope_passes.inc"
