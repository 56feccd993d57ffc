// SPDX-License-Identifier: GPL-3.0-or-later
// The heavy patch as plain parameter values, so that the native benchmarks and tests, the LV2
// host and the DLL's measurement under Wine play exactly the same thing: both oscillators, the
// double, filter envelope and LFO, pitch and amplitude LFOs, glide, with shapes away from the
// plain sawtooth so that the tables are not trivial. Every stage whose cost depends on a setting
// is on.
#pragma once

namespace tarsk::support {

struct PatchValue {
  const char* name;
  int value;
};

inline constexpr PatchValue kHeavyPatch[] = {
    {"Osc1Shape", 6000},        {"Osc1Strength", 4000},     {"Osc1Width", 26000},
    {"Osc1Mix", 24000},         {"Osc2Mode", 64},           {"Osc2Shape", 12000},
    {"Osc2Strength", 8000},     {"Osc2Shift", 3000},        {"Osc2Pitch", 20000},
    {"Osc2Mix", 24000},         {"Osc2Double", 20000},      {"Osc2DblPitch", 17000},
    {"Osc2DblPitchLin", 16800}, {"Filter1Cut", 18000},      {"Filter1Emph", 20000},
    {"Filter1Envelope", 26000}, {"Filter1KeyTrack", 20000}, {"Filter1Depth", 60},
    {"Filter1Speed", 70},       {"PitchEnv", 72},           {"PitchDepth", 20},
    {"PitchSpeed", 60},         {"AmpDepth", 40},           {"AmpSpeed", 50},
    {"PitchGlide", 30},
};

// The benchmarks' notes: one held note per track, two semitones apart from semitone 36 up.
constexpr int BenchSemitone(int track) { return 36 + 2 * track; }

// Note byte (octave * 16 + note 1..12) of a semitone 0..119.
constexpr int NoteByte(int semitone) { return (semitone / 12) * 16 + semitone % 12 + 1; }

}  // namespace tarsk::support
