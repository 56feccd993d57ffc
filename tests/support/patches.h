// SPDX-License-Identifier: GPL-3.0-or-later
// The patches, notes and clocks of time that the benchmarks and the tests play: the default, the
// heavy patch and the heavy patch with its shapes drifting, on held notes two semitones apart.
#pragma once

#include <string>

#include "tests/support/heavy_patch.h"
#include "tools/host/host.h"

namespace tarsk::support {

inline constexpr int kBenchRate = 44100;
inline constexpr int kBenchBlock = 256;
// A tick of 1/8 s, the host's default at 125 beats per minute and 4 ticks per beat, rounded.
inline constexpr int kBenchTick = 5512;

enum class Patch {
  Default,   // every parameter at its default: one oscillator, no modulation
  Heavy,     // both oscillators, the double, filter envelope and LFO, pitch and amp LFOs, glide
  Drifting,  // Heavy with Shape and Strength drifting on both oscillators
};

// Sets the drift of Shape and Strength on both oscillators (not yet applied).
inline void SetDrift(host::Host& h) {
  for (const char* osc : {"Osc1", "Osc2"}) {
    const std::string o(osc);
    h.Set(o + "ShapeFast", 26000);
    h.Set(o + "ShapeSlow", 9000);
    h.Set(o + "StrengthFast", 22000);
    h.Set(o + "StrengthSlow", 11000);
  }
}

// Writes the patch as one tick.
inline void ApplyPatch(host::Host& h, Patch patch) {
  if (patch != Patch::Default) {
    for (const PatchValue& p : kHeavyPatch) h.Set(p.name, p.value);
  }
  if (patch == Patch::Drifting) SetDrift(h);
  h.Apply();
}

// Starts one held note on each of the first `voices` tracks, two semitones apart.
inline void StartNotes(host::Host& h, int voices) {
  h.SetTrackCount(voices);
  for (int t = 0; t < voices; ++t) h.Note(t, NoteByte(BenchSemitone(t)), 100, 0);
  h.Apply();
}

}  // namespace tarsk::support
