// SPDX-License-Identifier: GPL-3.0-or-later
// Where the voices of a stereo render sit: read by the native builds' two buses (the voice
// layer) and set through the machine's native seams.
#pragma once

namespace tarsk {

enum class SpreadBy {
  Key,        // the lowest key (0) left, the highest (119) right
  Alternate,  // voice by voice: even voices left, odd voices right
};

struct StereoPlacement {
  float spread = 0.0f;  // 0..1; 0 is the mono mix in both channels
  SpreadBy by = SpreadBy::Key;
  // 0..1: how far Oscillator 2's main reader and its double move apart, the main to the left
  // and the double to the right of the voice's place; 0 keeps them together.
  float width = 0.0f;
};

}  // namespace tarsk
