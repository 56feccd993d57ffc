// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/ui/layout.h"

#include <array>
#include <string>
#include <vector>

#include "plugin/parameters.h"

namespace tarsk::plugin::ui {

namespace {

struct Cell {
  int parameter;
  const char* label;
  ControlKind kind = ControlKind::Dial;
};

struct SectionPlan {
  const char* title;
  int columns;
  std::vector<Cell> rows[2];
};

constexpr ControlKind kSelector = ControlKind::Selector;

// Two rows of controls per section. The indices are the machine's parameter order.
const std::vector<SectionPlan>& Plans() {
  static const std::vector<SectionPlan> plans = {
      {"Oscillator 1",
       6,
       {{{0, "Mode"},
         {1, "Shape"},
         {2, "Shape fast"},
         {3, "Shape slow"},
         {7, "Width"},
         {8, "Shift"}},
        {{4, "Strength"}, {5, "Str. fast"}, {6, "Str. slow"}, {9, "Pitch"}, {14, "Mix"}}}},
      {"Oscillator 2 and double",
       7,
       {{{15, "Mode"},
         {16, "Shape"},
         {17, "Shape fast"},
         {18, "Shape slow"},
         {22, "Width"},
         {23, "Shift"},
         {24, "Pitch"}},
        {{19, "Strength"},
         {20, "Str. fast"},
         {21, "Str. slow"},
         {32, "Mix"},
         {25, "Double"},
         {26, "Dbl. pitch"},
         {27, "Dbl. detune"}}}},
      {"Filter, its envelope and LFO",
       6,
       {{{40, "Response", kSelector},
         {33, "Cutoff"},
         {34, "Emphasis"},
         {35, "Envelope"},
         {36, "Key track"},
         {37, "LFO depth"}},
        {{41, "Attack"},
         {42, "Decay"},
         {43, "Sustain"},
         {44, "Release"},
         {38, "LFO speed"},
         {39, "LFO wave", kSelector}}}},
      {"Pitch envelope, glide, vibrato",
       5,
       {{{45, "Attack"}, {46, "Decay"}, {47, "Sustain"}, {48, "Release"}, {49, "Amount"}},
        {{53, "Glide"}, {50, "LFO depth"}, {51, "LFO speed"}, {52, "LFO wave", kSelector}}}},
      {"Amplitude envelope and LFO",
       4,
       {{{54, "Attack"}, {55, "Decay"}, {56, "Sustain"}, {57, "Release"}},
        {{58, "LFO depth"}, {59, "LFO speed"}, {60, "LFO wave", kSelector}}}},
      {"Oscillator envelopes 1 / 2",
       4,
       {{{10, "1 Attack"}, {11, "1 Decay"}, {12, "1 Sustain"}, {13, "1 Release"}},
        {{28, "2 Attack"}, {29, "2 Decay"}, {30, "2 Sustain"}, {31, "2 Release"}}}},
  };
  return plans;
}

// Short names for the plug-in's own parameters; any other shows its full name.
const char* ShortLabel(int index) {
  if (index == kVelocitySensitivity) return "Velocity";
  if (index == kDcFilter) return "DC filter";
  if (index == kReproducible) return "Reproducible";
  if (index == kBendUp) return "Bend up";
  if (index == kBendDown) return "Bend down";
  if (index == kWheelVibratoDepth) return "Wheel depth";
  if (index == kWheelVibratoRate) return "Wheel rate";
  if (index == kPressureToCutoff) return "Press. cutoff";
  if (index == kPressureToLevel) return "Press. level";
  if (index == kTimbreToCutoff) return "Timbre";
  if (index == kMpe) return "MPE";
  if (index == kStereoSpread) return "Spread";
  if (index == kSpreadBy) return "Spread by";
  if (index == kVolume) return "Volume";
  if (index == kSafetyLimiter) return "Limiter";
  return nullptr;
}

struct Built {
  std::vector<Control> controls;
  std::vector<Section> sections;
  std::vector<std::string> labels;  // the plug-in section's, which the controls point into
  Rect presets{};
};

const Built& TheLayout() {
  static const Built built = [] {
    Built b;
    const float sectionHeight = kSectionTitle + 2 * kCellHeight + 6;
    const float row1 = kMargin + kTopBarHeight + kMargin + kWaveViewHeight + kMargin;
    const float row2 = row1 + sectionHeight + kMargin;
    float x = kMargin;
    float y = row1;
    for (size_t s = 0; s < Plans().size(); ++s) {
      const SectionPlan& plan = Plans()[s];
      if (s == 3) {  // the second row of sections
        x = kMargin;
        y = row2;
      }
      const Rect bounds{x, y, static_cast<float>(plan.columns * kCellWidth + 12), sectionHeight};
      b.sections.push_back({plan.title, bounds});
      for (int r = 0; r < 2; ++r) {
        for (size_t c = 0; c < plan.rows[r].size(); ++c) {
          const Cell& cell = plan.rows[r][c];
          b.controls.push_back({cell.parameter,
                                cell.label,
                                cell.kind,
                                {bounds.x + 6 + static_cast<float>(c) * kCellWidth,
                                 bounds.y + kSectionTitle + static_cast<float>(r) * kCellHeight,
                                 kCellWidth, kCellHeight}});
        }
      }
      x += bounds.w + kMargin;
    }
    // The plug-in's own parameters, whatever they are, in a third row: two rows of cells, a
    // selector wherever the parameter has only words.
    const float row3 = row2 + sectionHeight + kMargin;
    const int own = kParameterCount - kGlobalParameterCount;
    const int columns = (own + 1) / 2;
    b.labels.reserve(static_cast<size_t>(own));
    const Rect plugin{kMargin, row3, static_cast<float>(columns * kCellWidth + 12), sectionHeight};
    b.sections.push_back({"Plug-in", plugin});
    for (int k = 0; k < own; ++k) {
      const int index = kGlobalParameterCount + k;
      const ParameterSpec spec = DescribeParameter(index);
      const char* label = ShortLabel(index);
      b.labels.push_back(label != nullptr ? label : spec.name);
      const int r = k / columns, c = k % columns;
      b.controls.push_back({index,
                            b.labels.back().c_str(),
                            spec.restricted ? kSelector : ControlKind::Dial,
                            {plugin.x + 6 + static_cast<float>(c) * kCellWidth,
                             plugin.y + kSectionTitle + static_cast<float>(r) * kCellHeight,
                             kCellWidth, kCellHeight}});
    }
    // The presets beside the second and third rows.
    b.presets = {x, row2, kWidth - kMargin - x, 2 * sectionHeight + kMargin};
    return b;
  }();
  return built;
}

}  // namespace

std::span<const Control> Controls() noexcept { return TheLayout().controls; }
std::span<const Section> Sections() noexcept { return TheLayout().sections; }

Rect WavePanel(int oscillator) noexcept {
  const float w = (kWidth - 3 * kMargin) / 2.0f;
  return {kMargin + static_cast<float>(oscillator) * (w + kMargin),
          kMargin + kTopBarHeight + kMargin, w, kWaveViewHeight};
}

Rect PresetPanel() noexcept { return TheLayout().presets; }

const Control* ControlAt(float x, float y) noexcept {
  for (const Control& c : Controls()) {
    if (c.bounds.Contains(x, y)) return &c;
  }
  return nullptr;
}

const Control* ControlOf(int parameter) noexcept {
  for (const Control& c : Controls()) {
    if (c.parameter == parameter) return &c;
  }
  return nullptr;
}

}  // namespace tarsk::plugin::ui
