// SPDX-License-Identifier: GPL-3.0-or-later
// The envelopes' chains one at a time, one double each: the reference the vector forms are held
// to, bit for bit. Built with TARSK_SCALAR_FORM and without the compiler's vectorizers.
#define TARSK_ISA scalar
#include "voice/envelope_passes.inc"
