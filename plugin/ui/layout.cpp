// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/ui/layout.h"

#include <array>
#include <vector>

#include "plugin/parameters.h"

namespace tarsk::plugin::ui {

namespace {

// A machine parameter by its symbol, with its label inside its section.
struct Cell {
  const char* symbol;
  const char* label;
};

// The frame's width comes from columns alone, so columns must be at least the length of the longer
// row, or the last cells would stick out of the frame.
struct SectionPlan {
  const char* title;
  int columns;
  std::vector<Cell> rows[2];
};

// A selector wherever the parameter has only words.
ControlKind KindOf(int index) {
  return Row(index)->Has(parameter_flags::kSelector) ? ControlKind::Selector : ControlKind::Dial;
}

// Two rows of controls per section.
const std::vector<SectionPlan>& Plans() {
  static const std::vector<SectionPlan> plans = {
      {"Oscillator 1",
       6,
       {{{"Osc1Mode", "Mode"},
         {"Osc1Shape", "Shape"},
         {"Osc1ShapeFast", "Shape fast"},
         {"Osc1ShapeSlow", "Shape slow"},
         {"Osc1Width", "Width"},
         {"Osc1Shift", "Shift"}},
        {{"Osc1Strength", "Strength"},
         {"Osc1StrengthFast", "Str. fast"},
         {"Osc1StrengthSlow", "Str. slow"},
         {"Osc1Pitch", "Pitch"},
         {"Osc1Mix", "Mix"}}}},
      {"Oscillator 2 and double",
       7,
       {{{"Osc2Mode", "Mode"},
         {"Osc2Shape", "Shape"},
         {"Osc2ShapeFast", "Shape fast"},
         {"Osc2ShapeSlow", "Shape slow"},
         {"Osc2Width", "Width"},
         {"Osc2Shift", "Shift"},
         {"Osc2Pitch", "Pitch"}},
        {{"Osc2Strength", "Strength"},
         {"Osc2StrengthFast", "Str. fast"},
         {"Osc2StrengthSlow", "Str. slow"},
         {"Osc2Mix", "Mix"},
         {"Osc2Double", "Double"},
         {"Osc2DblPitch", "Dbl. pitch"},
         {"Osc2DblPitchLin", "Dbl. detune"}}}},
      {"Filter, its envelope and LFO",
       6,
       {{{"Filter1Mode", "Response"},
         {"Filter1Cut", "Cutoff"},
         {"Filter1Emph", "Emphasis"},
         {"Filter1Envelope", "Envelope"},
         {"Filter1KeyTrack", "Key track"},
         {"Filter1Depth", "LFO depth"}},
        {{"FilterAttack", "Attack"},
         {"FilterDecay", "Decay"},
         {"FilterSustain", "Sustain"},
         {"FilterRelease", "Release"},
         {"Filter1Speed", "LFO speed"},
         {"Filter1LfoWave", "LFO wave"}}}},
      {"Pitch envelope, glide, vibrato",
       5,
       {{{"PitchAttack", "Attack"},
         {"PitchDecay", "Decay"},
         {"PitchSustain", "Sustain"},
         {"PitchRelease", "Release"},
         {"PitchEnv", "Amount"}},
        {{"PitchGlide", "Glide"},
         {"PitchDepth", "LFO depth"},
         {"PitchSpeed", "LFO speed"},
         {"PitchWave", "LFO wave"}}}},
      {"Amplitude envelope and LFO",
       4,
       {{{"Attack", "Attack"}, {"Decay", "Decay"}, {"Sustain", "Sustain"}, {"Release", "Release"}},
        {{"AmpDepth", "LFO depth"}, {"AmpSpeed", "LFO speed"}, {"AmpWave", "LFO wave"}}}},
      {"Oscillator envelopes 1 / 2",
       4,
       {{{"Osc1Attack", "1 Attack"},
         {"Osc1Decay", "1 Decay"},
         {"Osc1Sustain", "1 Sustain"},
         {"Osc1Release", "1 Release"}},
        {{"Osc2Attack", "2 Attack"},
         {"Osc2Decay", "2 Decay"},
         {"Osc2Sustain", "2 Sustain"},
         {"Osc2Release", "2 Release"}}}},
  };
  return plans;
}

struct Built {
  std::vector<Control> controls;
  std::vector<Section> sections;
  Rect presets{};
  Rect tuning{};
};

// Builds the layout on the first call and returns the same object afterwards. It is const and
// lives as long as the program, so the spans and Control pointers handed out below stay valid.
const Built& TheLayout() {
  static const Built built = [] {
    Built b;
    // The title strip, two rows of cells and 6 units of space below them: 20 + 2 * 84 + 6 = 194.
    // The three rows of sections then start at 308, 510 and 712, and the last ends at 906, one
    // margin above kHeight.
    const float sectionHeight = kSectionTitle + 2 * kCellHeight + 6;
    const float row1 = kMargin + kTopBarHeight + kMargin + kWaveViewHeight + kMargin;
    const float row2 = row1 + sectionHeight + kMargin;
    float x = kMargin;
    float y = row1;
    for (size_t s = 0; s < Plans().size(); ++s) {
      const SectionPlan& plan = Plans()[s];
      // The break goes by position in Plans(), so adding or removing a section among the first
      // three means changing this index too.
      if (s == 3) {  // the second row of sections
        x = kMargin;
        y = row2;
      }
      // The 12 units are an inset of 6 on each side of the cells: six columns give 6 * 62 + 12 =
      // 384.
      const Rect bounds{x, y, static_cast<float>(plan.columns * kCellWidth + 12), sectionHeight};
      b.sections.push_back({plan.title, bounds});
      for (int r = 0; r < 2; ++r) {
        for (size_t c = 0; c < plan.rows[r].size(); ++c) {
          const Cell& cell = plan.rows[r][c];
          // Every symbol in the plans has to name an existing parameter, because KindOf
          // dereferences the row of this index without a check.
          const int index = FindSymbol(cell.symbol);
          b.controls.push_back({index,
                                cell.label,
                                KindOf(index),
                                {bounds.x + 6 + static_cast<float>(c) * kCellWidth,
                                 bounds.y + kSectionTitle + static_cast<float>(r) * kCellHeight,
                                 kCellWidth, kCellHeight}});
        }
      }
      // When the loop ends, x is one margin past the second row's last section, at 8 + 330 + 268 +
      // 268 = 874. The presets start there and the tuning panel ends one margin before it.
      x += bounds.w + kMargin;
    }
    // The plug-in's own parameters, whatever they are, in a third row: two rows of cells, each
    // named by its row's label.
    const float row3 = row2 + sectionHeight + kMargin;
    const int own = kParameterCount - kGlobalParameterCount;
    // Rounds up, so an odd count leaves its gap at the end of the lower row: 7 parameters give 4
    // columns, 4 cells above and 3 below. With no parameters this is 0, but the loop that divides
    // by it then never runs.
    const int columns = (own + 1) / 2;
    const Rect plugin{kMargin, row3, static_cast<float>(columns * kCellWidth + 12), sectionHeight};
    b.sections.push_back({"Plug-in", plugin});
    for (int k = 0; k < own; ++k) {
      const int index = kGlobalParameterCount + k;
      const int r = k / columns, c = k % columns;
      const ParameterDescription& row = *Row(index);
      b.controls.push_back({index,
                            row.label != nullptr ? row.label : row.name,
                            KindOf(index),
                            {plugin.x + 6 + static_cast<float>(c) * kCellWidth,
                             plugin.y + kSectionTitle + static_cast<float>(r) * kCellHeight,
                             kCellWidth, kCellHeight}});
    }
    // The presets beside the second and third rows.
    b.presets = {x, row2, kWidth - kMargin - x, 2 * sectionHeight + kMargin};
    // The tuning's files between the plug-in's parameters and the presets.
    const float tx = plugin.x + plugin.w + kMargin;
    // The width is what remains up to the presets, so each further column of plug-in parameters
    // takes 62 from it: with 4 columns tx is 276 and the width 866 - 276 = 590.
    b.tuning = {tx, row3, x - kMargin - tx, sectionHeight};
    b.sections.push_back({"Tuning", b.tuning});
    return b;
  }();
  return built;
}

}  // namespace

std::span<const Control> Controls() noexcept { return TheLayout().controls; }
std::span<const Section> Sections() noexcept { return TheLayout().sections; }

// Computed from the constants alone, without TheLayout. For oscillator 0 or 1 the panel is (1260 -
// 24) / 2 = 618 wide and starts at x = 8 or 634, so the right one ends one margin before the
// window's edge.
Rect WavePanel(int oscillator) noexcept {
  const float w = (kWidth - 3 * kMargin) / 2.0f;
  return {kMargin + static_cast<float>(oscillator) * (w + kMargin),
          kMargin + kTopBarHeight + kMargin, w, kWaveViewHeight};
}

Rect PresetPanel() noexcept { return TheLayout().presets; }
Rect TuningPanel() noexcept { return TheLayout().tuning; }

// The point is in base units, so callers divide window pixels by the scale first. Neighbouring
// cells touch, but Contains leaves out the right and bottom edges, so a point on a shared edge
// belongs to one cell only.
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
