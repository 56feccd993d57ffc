// SPDX-License-Identifier: GPL-3.0-or-later
// Where everything sits in the interface, in base units: the window at scale 1 is kWidth by
// kHeight, and every size scales with it. The sections follow the machine: the two oscillators,
// the filter with its LFO and envelope, pitch, amplitude, the oscillators' envelopes, and in a
// row of its own every parameter of the plug-in's own.
#pragma once

#include <span>

namespace tarsk::plugin::ui {

inline constexpr int kWidth = 1260;
inline constexpr int kHeight = 914;
inline constexpr int kCellWidth = 62;
inline constexpr int kCellHeight = 84;
inline constexpr int kMargin = 8;
inline constexpr int kTopBarHeight = 34;
inline constexpr int kWaveViewHeight = 250;
inline constexpr int kSectionTitle = 20;

struct Rect {
  float x, y, w, h;
  bool Contains(float px, float py) const noexcept {
    return px >= x && px < x + w && py >= y && py < y + h;
  }
  float CentreX() const noexcept { return x + w / 2; }
  float CentreY() const noexcept { return y + h / 2; }
};

enum class ControlKind {
  Dial,      // drags, steps, resets
  Selector,  // one button per word
};

struct Control {
  int parameter;      // the plug-in's parameter index
  const char* label;  // short name within its section
  ControlKind kind;
  Rect bounds;
};

struct Section {
  const char* title;
  Rect bounds;
};

// Every control, one per shown parameter (the three inert LFO1 values have none).
std::span<const Control> Controls() noexcept;
std::span<const Section> Sections() noexcept;

// The two oscillators' panels of the live view, and the preset browser.
Rect WavePanel(int oscillator) noexcept;
Rect PresetPanel() noexcept;
// The tuning's scale and key map files, chosen through the file dialog.
Rect TuningPanel() noexcept;

// The control at a point, or null.
const Control* ControlAt(float x, float y) noexcept;
// The control of a parameter, or null.
const Control* ControlOf(int parameter) noexcept;

}  // namespace tarsk::plugin::ui
