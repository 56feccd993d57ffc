// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of wave table sets: the machine's own builder makes the set from five shape values,
// and the picture shows each level's waveform and harmonic magnitudes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/wave_table_set.h"
#include "wavetable/build_table_set.h"

namespace tarsk::tools {

// The builder's five inputs, raw as the oscillator parameters hold them; the defaults are the
// machine's (a plain sawtooth). BuildTableSet(values) makes the set as the table service would.
using ShapeValues = SetInputs;

// Amplitude of each harmonic k = 0..count/2 of one cycle of `count` samples, in sample units:
// a cosine of amplitude A at harmonic k gives A (the mean at k = 0 gives the mean).
std::vector<double> HarmonicAmplitudes(const int16_t* samples, int count);

// An SVG document: the chosen level (0..7) large, waveform and harmonics, and all eight levels
// small beneath it.
std::string TableSvg(const WaveTableSet& set, const ShapeValues& values, int level);

}  // namespace tarsk::tools
