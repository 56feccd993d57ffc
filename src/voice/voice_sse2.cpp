// SPDX-License-Identifier: GPL-3.0-or-later
// The voice's per-sample loops for SSE2, which every build has.
#define TARSK_ISA sse2
#include "voice/voice_passes.inc"
