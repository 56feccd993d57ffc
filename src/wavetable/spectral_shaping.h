// SPDX-License-Identifier: GPL-3.0-or-later
// The three shaping steps of a wave table build, as pure functions on 256-point waveforms and
// packed spectra (layout in real_fft.h):
//   Width, Shape  ApplyTiltAndPhase  geometric roll-off and pseudo-random phases of harmonics
//   Strength      SelfPhaseWarp      the cycle read back at positions given by its own values
//   Mode, Shift   MakeLevelSpectrum  even harmonics blended out, all harmonics moved up, and
//                                    the band limit of one mip level applied
#pragma once

#include <cstdint>
#include <span>

#include "wavetable/real_fft.h"

namespace tarsk {

// Scales harmonic k (1..127) by tilt^(k-1), where tilt = s 0.7^(s-1) and s = width / 32767,
// and advances its phase by 1.3 pi phaseTable[k] (shape / 32767) / 2^23. Bins 0 and 128 are left
// as they are. Width 32767 and shape 0 leave the spectrum exactly unchanged.
void ApplyTiltAndPhase(PackedSpectrum spectrum, int32_t width, int32_t shape,
                       std::span<const int32_t, 256> phaseTable) noexcept;

// The cosine and sine of every harmonic's phase advance for one Shape value, kept from one build
// to the next: a table service mostly rebuilds for other reasons (a note's range, Strength), and
// the 254 cosines and sines cost more than the rest of the shaping. A rotation belongs to one
// phase table.
struct PhaseRotation {
  bool valid = false;
  int32_t shape = 0;  // what the cosines and sines are for
  double cosine[128];
  double sine[128];
};

// The same, the phases' cosines and sines taken from `rotation` while Shape holds.
void ApplyTiltAndPhase(PackedSpectrum spectrum, int32_t width, int32_t shape,
                       std::span<const int32_t, 256> phaseTable, PhaseRotation& rotation) noexcept;

// destination[j] = source read (linearly interpolated, wrapping round the cycle) at position
// source[j] m + 128, with m = (2u^2 + u + 1) / 64 and u = strength / 32767. At strength 0 the
// exact ramp -8192 + 64 j reads itself back; at 32767 it becomes four ramps per cycle.
void SelfPhaseWarp(std::span<const float, kFftSize> source, std::span<float, kFftSize> destination,
                   int32_t strength) noexcept;

// The spectrum of one mip level with band limit `count` (128 >> level): source harmonic k moves
// to k + shift (shift 0..15, a fraction split between neighbouring bins), even source harmonics
// are scaled by blend, harmonics 1..count - floor(shift) are kept, the last through its cosine
// part only; bin 0 copies the source mean. Returns the energy of the placed harmonics, each
// counted whole before the split: sum of a^2 + b^2 (a^2 only for the last).
float MakeLevelSpectrum(PackedSpectrum destination, ConstPackedSpectrum source, int32_t count,
                        double shift, float blend) noexcept;

}  // namespace tarsk
