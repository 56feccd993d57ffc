// Patches, notes and clocks shared by the machine benchmarks.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "tools/host/host.h"

namespace tarsk::bench {

inline constexpr int kBenchRate = 44100;
inline constexpr int kBenchBlock = 256;
// A tick of 1/8 s, the host's default at 125 beats per minute and 4 ticks per beat, rounded.
inline constexpr int kBenchTick = 5512;

enum class Patch {
  Default,   // every parameter at its default: one oscillator, no modulation
  Heavy,     // both oscillators, the double, filter envelope and LFO, pitch and amp LFOs, glide
  Drifting,  // Heavy with Shape and Strength drifting on both oscillators
};

// Writes the patch as one tick. The heavy patch turns on every stage whose cost depends on a
// setting, with shapes away from the plain sawtooth so that the tables are not trivial.
inline void ApplyPatch(host::Host& h, Patch patch) {
  if (patch != Patch::Default) {
    h.Set("Osc1Shape", 6000);
    h.Set("Osc1Strength", 4000);
    h.Set("Osc1Width", 26000);
    h.Set("Osc1Mix", 24000);
    h.Set("Osc2Mode", 64);
    h.Set("Osc2Shape", 12000);
    h.Set("Osc2Strength", 8000);
    h.Set("Osc2Shift", 3000);
    h.Set("Osc2Pitch", 20000);
    h.Set("Osc2Mix", 24000);
    h.Set("Osc2Double", 20000);
    h.Set("Osc2DblPitch", 17000);
    h.Set("Osc2DblPitchLin", 16800);
    h.Set("Filter1Cut", 18000);
    h.Set("Filter1Emph", 20000);
    h.Set("Filter1Envelope", 26000);
    h.Set("Filter1KeyTrack", 20000);
    h.Set("Filter1Depth", 60);
    h.Set("Filter1Speed", 70);
    h.Set("PitchEnv", 72);
    h.Set("PitchDepth", 20);
    h.Set("PitchSpeed", 60);
    h.Set("AmpDepth", 40);
    h.Set("AmpSpeed", 50);
    h.Set("PitchGlide", 30);
  }
  if (patch == Patch::Drifting) {
    for (const char* osc : {"Osc1", "Osc2"}) {
      const std::string o(osc);
      h.Set(o + "ShapeFast", 26000);
      h.Set(o + "ShapeSlow", 9000);
      h.Set(o + "StrengthFast", 22000);
      h.Set(o + "StrengthSlow", 11000);
    }
  }
  h.Apply();
}

// Note byte (octave * 16 + note 1..12) of a semitone 0..119.
constexpr int NoteByte(int semitone) { return (semitone / 12) * 16 + semitone % 12 + 1; }

// Starts one held note on each of the first `voices` tracks, two semitones apart.
inline void StartNotes(host::Host& h, int voices) {
  h.SetTrackCount(voices);
  for (int t = 0; t < voices; ++t) h.Note(t, NoteByte(36 + 2 * t), 100, 0);
  h.Apply();
}

inline int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}
inline int64_t ThreadCpuNs() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }
inline int64_t ProcessCpuNs() { return ClockNs(CLOCK_PROCESS_CPUTIME_ID); }
inline int64_t WallNs() { return ClockNs(CLOCK_MONOTONIC); }

}  // namespace tarsk::bench
