// SPDX-License-Identifier: GPL-3.0-or-later
// The voice's per-sample loops one value at a time: the reference the vector forms are held to,
// bit for bit. Built with TARSK_SCALAR_FORM and without the compiler's vectorizers.
#define TARSK_ISA scalar
#include "voice/voice_passes.inc"
