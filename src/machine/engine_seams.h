// SPDX-License-Identifier: GPL-3.0-or-later
// What the native tools and the plug-ins may set on a machine beyond the host's table of
// operations. The DLL's host never reaches these; a machine left alone behaves as the host knows.
#pragma once

#include <cstdint>

#include "base/stereo_placement.h"
#include "machine/machine_base.h"

namespace tarsk {

// How table-service steps are scheduled.
enum class ServiceMode {
  // A worker thread when the computer has more than one processor, else one step per Render.
  Automatic,
  // No worker; after every Render the service steps until nothing is pending, as an infinitely
  // fast worker would. Offline rendering uses it so the same input gives the same output.
  Deterministic,
};

// Chosen before Initialize; a machine from CreateMachine, or null (then nothing happens).
void SetServiceMode(MachineBase* machine, ServiceMode mode) noexcept;

// The plug-ins' velocity sensitivity s, 0..1: a note's gain is 1 - s + s * velocity / 128,
// taken when the note starts. 0 (the default) leaves every gain exactly 1.
void SetVelocitySensitivity(MachineBase* machine, float s) noexcept;

// What one sounding voice plays, for an interface that draws it: each oscillator's five table
// inputs at the voice's drift point (what a set built for its main core now would get) and the
// mip level the core's pitch reads.
struct VoiceShapes {
  struct Oscillator {
    int32_t mode, shape, strength, width, shift;
    int32_t level;  // 0..7
  };
  int32_t track;     // 0..kMaxTracks - 1
  int32_t semitone;  // of the note it plays (or last played, once released): C-0 is 0, C-5 60
  Oscillator osc[2];
};

// The sounding voices after a Render, in track order, at most `capacity` of them; returns how
// many were written. On the thread that renders, between Render calls: it allocates nothing,
// takes no lock and makes no system call. Native builds only; the DLL has no such function.
int ReadSoundingVoices(MachineBase* machine, VoiceShapes* out, int capacity) noexcept;
#if TARSK_STEREO_BUSES
// Where the voices sit in a stereo render: spread 0..1 (0, the default, is the mono mix in both
// channels), by key or voice by voice. Read at every RenderStereo.
void SetStereoPlacement(MachineBase* machine, float spread, SpreadBy by) noexcept;

// How far apart Oscillator 2's main reader and its double play in a stereo render, 0..1: the
// main towards the left and the double towards the right of each voice's place (at 1 each sits
// on its side). 0, the default, keeps them together, and the render is what it is without a
// width. A change ramps across the next RenderStereo call; with no double playing (Oscillator
// 2's mix or its double's level at 0) the width is 0.
void SetDoubleWidth(MachineBase* machine, float width) noexcept;

// Whether a stereo render may still differ from the mono mix in both channels through the
// width: the last call played one above 0, or a voice still plays its channels apart (its two
// filters go back to one only once their states have met, or the voice is silent). A caller that
// renders mono while spread and width are 0 renders stereo while this holds: a mono render takes
// every voice's channels together at once.
bool DoubleWidthPending(MachineBase* machine) noexcept;

// The machine's render (as its table's `render` with mode 0) into two channels of count samples.
bool RenderStereo(MachineBase* machine, float* left, float* right, int32_t count) noexcept;
#endif

#if TARSK_EXPRESSION_SEAMS
// What a player adds to one voice beyond its note: pitch bend, vibrato, a tuning's offset,
// pressure and timbre, summed by the caller.
struct VoiceExpressionTarget {
  float pitchUnits = 0.0f;    // added to the voice's pitch signal; 1.0 is 32 semitones
  float cutoffFactor = 1.0f;  // multiplies the filter's cutoff before its floor and ceiling
  float level = 1.0f;         // multiplies the voice's output
};

// New targets for voice `voice` (0..19): each value goes there in a straight line over the next
// `rampSamples` samples the machine renders (the plug-ins' grid call), from wherever its last
// ramp has got to; with 0 (a note that starts in the next call) it is there from the next
// sample. A machine whose targets were never set, or are the defaults, sounds exactly as one
// without this seam.
void SetVoiceExpression(MachineBase* machine, int voice, const VoiceExpressionTarget& target,
                        int rampSamples) noexcept;
#endif

}  // namespace tarsk
