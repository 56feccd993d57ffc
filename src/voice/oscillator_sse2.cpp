// SPDX-License-Identifier: GPL-3.0-or-later
// The oscillator core's passes for SSE2, which every build has.
#define TARSK_ISA sse2
#include "voice/oscillator_passes.inc"
