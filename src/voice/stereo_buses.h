// SPDX-License-Identifier: GPL-3.0-or-later
// The native builds' second bus: the voices of a render plan mixed into a left and a right
// channel, each voice placed across the field with an equal-power law. The module's build
// compiles none of this (TARSK_STEREO_BUSES); its host hears one channel.
//
// A voice at position p (-1 left .. +1 right) plays with the gains sqrt(2) cos(theta) and
// sqrt(2) sin(theta), theta = (1 + p) pi / 4: the sum of their squares is 2 wherever it sits,
// and in the centre both are exactly 1, so a spread of 0 puts the mono mix in both channels,
// bit for bit.
//
// Inside a voice, a double width moves Oscillator 2's main reader to the left and its double to
// the right by the same law, as a detuned pair is widened. The filter comes after the mix and is
// not linear, so a voice whose readers are apart filters each channel's mix on its own (the
// voice's second filter state) and both channels take the amplitude stages.
#pragma once

#include "base/stereo_placement.h"
#include "voice/render_plan.h"

namespace tarsk {

struct PanGains {
  float left, right;
};

// The gains of a voice at position p, -1..1.
PanGains PanLaw(double position) noexcept;

// Where a voice sits: `key` is the semitone of the voice's last note (0..119), `voice` its index.
double VoicePosition(const StereoPlacement& placement, int key, int voice) noexcept;

// Oscillator 2's two readers across one render call: the main reader's and the double's gains
// in each channel at the call's start and end, taken in a straight line between them sample by
// sample (the last sample at `to`). A width w places the main reader at -w and the double at +w
// (PanLaw), inside the voice's own place; at 0 all four gains are exactly 1.
struct DoubleRamp {
  PanGains mainFrom, mainTo, doubleFrom, doubleTo;
};
DoubleRamp DoubleWidthRamp(double fromWidth, double toWidth) noexcept;

// Renders `count` samples of `activeCount` voices through the plan into left and right; the
// first voice that sounded in a chunk is written, later ones added in voice order, as the mono
// mix does. gains[v] is voice v's, `width` Oscillator 2's readers'. Returns whether any voice
// sounded.
bool MixStereo(RenderPlan& plan, Voice* const* voices, int activeCount, const PanGains* gains,
               const DoubleRamp& width, float* left, float* right, int count) noexcept;

}  // namespace tarsk
