// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's own interface: every parameter in the machine's sections, the live wave tables
// of both oscillators (each sounding voice's own, or the patch's when nothing sounds) and a
// preset browser. Drawn with NanoVG in base units scaled to the window, so that it is sharp at
// any scale factor.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "DistrhoUI.hpp"
#include "machine/engine_seams.h"
#include "machine/machine_info.h"
#include "plugin/live_voices.h"
#include "plugin/parameters.h"
#include "plugin/ui/layout.h"
#include "plugin/ui/presets.h"
#include "plugin/ui/wave_view.h"

START_NAMESPACE_DISTRHO

namespace {

namespace ui = tarsk::plugin::ui;
using tarsk::plugin::kParameterCount;

static_assert(DISTRHO_UI_DEFAULT_WIDTH == ui::kWidth && DISTRHO_UI_DEFAULT_HEIGHT == ui::kHeight);

// The oscillators' shape parameters, in ShapeInputs' order: mode, shape, strength, width, shift.
constexpr const char* kShapeSymbols[2][5] = {
    {"Osc1Mode", "Osc1Shape", "Osc1Strength", "Osc1Width", "Osc1Shift"},
    {"Osc2Mode", "Osc2Shape", "Osc2Strength", "Osc2Width", "Osc2Shift"}};

// Their indices, looked up by symbol once.
const std::array<std::array<int, 5>, 2>& ShapeParameters() {
  static const std::array<std::array<int, 5>, 2> indices = [] {
    std::array<std::array<int, 5>, 2> found{};
    for (int o = 0; o < 2; ++o) {
      for (int i = 0; i < 5; ++i) found[o][i] = tarsk::plugin::FindSymbol(kShapeSymbols[o][i]);
    }
    return found;
  }();
  return indices;
}

bool IsShapeParameter(int index) {
  for (const auto& osc : ShapeParameters()) {
    if (std::find(std::begin(osc), std::end(osc), index) != std::end(osc)) return true;
  }
  return false;
}

// The live view redraws at most this often while voices change.
constexpr auto kFramePeriod = std::chrono::milliseconds(33);
// Two presses on one control within this time are a double-click.
constexpr uint kDoubleClickMs = 400;
// A drag over this many base units sweeps a control's whole range; with Shift ten times as far.
constexpr double kDragRange = 200.0;
constexpr double kFineFactor = 10.0;

const Color kBackground(18, 20, 26);
const Color kPanel(29, 32, 41);
const Color kPanelEdge(44, 48, 60);
const Color kTrack(52, 57, 71);
const Color kText(214, 219, 229);
const Color kDimText(138, 147, 166);
const Color kOscColour[2] = {Color(79, 209, 197), Color(246, 173, 85)};

// One colour per track, eight far apart, none of them an oscillator's own.
Color VoiceColour(int track) {
  static const Color kVoices[8] = {Color(255, 110, 110), Color(130, 200, 255), Color(190, 240, 100),
                                   Color(200, 140, 255), Color(255, 215, 90),  Color(255, 140, 210),
                                   Color(110, 240, 200), Color(255, 160, 80)};
  return kVoices[track & 7];
}

// "C-5" for semitone 60, as the host names notes.
std::string NoteName(int semitone) {
  static const char* const kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                         "F#", "G-", "G#", "A-", "A#", "B-"};
  if (semitone < 0 || semitone >= 120) return "?";
  return kNames[semitone % 12] + std::to_string(semitone / 12);
}

std::string UserDataDir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string base = data != nullptr && *data != '\0' ? std::string(data)
                     : home != nullptr                ? std::string(home) + "/.local/share"
                                                      : std::string(".");
  return base + "/kx-tarsk";
}
std::string UserPresetDir() { return UserDataDir() + "/presets"; }
// Where the tuning's file dialog opens: the user's folder of scales and maps.
std::string UserTuningDir() { return UserDataDir() + "/tuning"; }

// The plug-in's states for the tuning's files (file paths; the plug-in keeps their texts too).
constexpr const char* kTuningStates[2] = {"scale", "keymap"};

}  // namespace

class TarskUI : public UI {
public:
  // The scale is ours, not the framework's automatic one: that one stretches a frame drawn at
  // scale 1, which blurs the text, where drawing at the window's own size keeps it sharp.
  TarskUI() : UI(ui::kWidth, ui::kHeight, false) {
    FitScale(getScaleFactor());
    loadSharedResources();
    for (int i = 0; i < kParameterCount; ++i) {
      const tarsk::plugin::ParameterSpec spec = tarsk::plugin::DescribeParameter(i);
      Spec s{spec.minValue, spec.maxValue, spec.defaultValue, spec.integer, {}};
      for (const auto& t : spec.texts) s.words.push_back({static_cast<float>(t.value), t.text});
      specs_.push_back(std::move(s));
      values_.push_back(spec.defaultValue);
      texts_.push_back(tarsk::plugin::ValueText(i, spec.defaultValue));
    }
#if DISTRHO_PLUGIN_WANT_DIRECT_ACCESS
    live_ = tarsk::plugin::LiveVoicesOf(getPluginInstancePointer());
#endif
    if (live_ != nullptr) live_->watchers.fetch_add(1, std::memory_order_relaxed);
    ScanUserPresets();
    RebuildPatchTraces();
  }

  ~TarskUI() override {
    if (live_ != nullptr) live_->watchers.fetch_sub(1, std::memory_order_relaxed);
  }

protected:
  // ---- the host's side

  void parameterChanged(uint32_t index, float value) override {
    if (index >= static_cast<uint32_t>(kParameterCount)) return;
    if (values_[index] == value) return;
    Store(static_cast<int>(index), value);
    repaint();
  }

  void programLoaded(uint32_t index) override {
    if (index < ui::FactoryPresets().size()) current_ = ui::FactoryPresets()[index].name;
    repaint();
  }

  void uiScaleFactorChanged(double scaleFactor) override {
    FitScale(scaleFactor);
    repaint();
  }

  void uiIdle() override {
    // The first frames may be drawn while the window is still taking the size of its scale
    // factor, and the interface redraws only on change: it draws again once it is shown.
    if (settling_ > 0 && --settling_ % 10 == 0) repaint();
    if (live_ == nullptr) return;
    tarsk::VoiceShapes voices[tarsk::kMaxTracks];
    int count = 0;
    if (!live_->Read(voices, count)) return;
    std::vector<tarsk::VoiceShapes> now(voices, voices + count);
    if (SameVoices(now, shown_)) return;
    const auto t = std::chrono::steady_clock::now();
    if (t - lastFrame_ < kFramePeriod) return;  // taken at a later idle call
    lastFrame_ = t;
    shown_ = std::move(now);
    RebuildVoiceTraces();
    repaint();
  }

  void uiFileBrowserSelected(const char* filename) override {
    if (filename == nullptr) return;
    if (choosing_ >= 0) {
      ChooseTuningFile(choosing_, filename);
    } else if (saving_) {
      SavePreset(filename);
    } else {
      LoadPresetFile(filename);
    }
    repaint();
  }

  // ---- drawing

  void onNanoDisplay() override {
    const float s = Scale();
    beginPath();
    rect(0, 0, static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    fillColor(kBackground);
    fill();
    save();
    scale(s, s);
    fontFace(NANOVG_DEJAVU_SANS_TTF);
    DrawTopBar();
    for (int o = 0; o < 2; ++o) DrawWavePanel(o);
    for (const ui::Section& section : ui::Sections()) DrawSection(section);
    for (const ui::Control& c : ui::Controls()) DrawControl(c);
    DrawPresets();
    DrawTuning();
    restore();
  }

  // ---- the mouse

  bool onMouse(const MouseEvent& ev) override {
    const float s = Scale();
    const float x = static_cast<float>(ev.pos.getX()) / s,
                y = static_cast<float>(ev.pos.getY()) / s;
    if (ev.button != 1) return false;
    if (!ev.press) {
      if (dragging_ >= 0) {
        if (dragBegun_) editParameter(static_cast<uint32_t>(dragging_), false);
        dragging_ = -1;
        if (dragMoved_) lastPressed_ = -1;  // a drag is no first click of a double-click
      }
      return true;
    }
    if (PresetClick(x, y)) return true;
    if (TuningClick(x, y)) return true;
    const ui::Control* c = ui::ControlAt(x, y);
    if (c == nullptr) return false;
    const int p = c->parameter;
    if (c->kind == ui::ControlKind::Selector) {
      const int word = WordAt(*c, y);
      if (word >= 0) Edit(p, specs_[p].words[static_cast<size_t>(word)].value);
      return true;
    }
    if (p == lastPressed_ && ev.time - lastPressTime_ < kDoubleClickMs) {
      lastPressed_ = -1;
      Edit(p, specs_[p].def);
      return true;
    }
    lastPressed_ = p;
    lastPressTime_ = ev.time;
    dragging_ = p;
    dragMoved_ = false;
    dragFine_ = (ev.mod & kModifierShift) != 0;
    dragStartY_ = y;
    dragStartValue_ = values_[p];
    dragBegun_ = false;  // the host hears of the edit once the drag moves the value
    return true;
  }

  bool onMotion(const MotionEvent& ev) override {
    if (dragging_ < 0) return false;
    const float y = static_cast<float>(ev.pos.getY()) / Scale();
    const bool fine = (ev.mod & kModifierShift) != 0;
    if (fine != dragFine_) {  // Shift pressed or let go mid-drag: go on from here
      dragFine_ = fine;
      dragStartY_ = y;
      dragStartValue_ = values_[dragging_];
    }
    if (std::abs(y - dragStartY_) >= 2) dragMoved_ = true;
    const Spec& sp = specs_[dragging_];
    const double travel = kDragRange * (fine ? kFineFactor : 1.0);
    const double v = dragStartValue_ + (dragStartY_ - y) / travel * (sp.max - sp.min);
    if (!dragBegun_ && Clamped(dragging_, static_cast<float>(v)) != values_[dragging_]) {
      editParameter(static_cast<uint32_t>(dragging_), true);
      dragBegun_ = true;
    }
    Set(dragging_, static_cast<float>(v));
    return true;
  }

  bool onScroll(const ScrollEvent& ev) override {
    const float s = Scale();
    const float x = static_cast<float>(ev.pos.getX()) / s,
                y = static_cast<float>(ev.pos.getY()) / s;
    if (ScrollPresets(x, y, static_cast<float>(ev.delta.getY()))) return true;
    const ui::Control* c = ui::ControlAt(x, y);
    if (c == nullptr || c->kind != ui::ControlKind::Dial || ev.delta.getY() == 0.0) return false;
    const int p = c->parameter;
    const Spec& sp = specs_[p];
    const double range = sp.max - sp.min;
    // Bytes step by one; words by a hundredth of their range, or by one with Shift.
    double step = sp.integer && range <= 200.0 ? 1.0 : range / 100.0;
    if ((ev.mod & kModifierShift) != 0) step = sp.integer ? 1.0 : range / 1000.0;
    Edit(p, static_cast<float>(values_[p] + (ev.delta.getY() > 0 ? step : -step)));
    return true;
  }

private:
  struct Word {
    float value;
    std::string text;
  };
  struct Spec {
    float min, max, def;
    bool integer;
    std::vector<Word> words;
  };
  struct OscTraces {
    std::vector<ui::Trace> traces;
    std::vector<int> tracks;  // the track of each trace; empty for the patch's own
    std::vector<int> notes;   // the semitone of each trace's note
  };

  // The window at the base size times the scale factor, and never smaller.
  void FitScale(double scaleFactor) {
    if (!(scaleFactor > 0)) scaleFactor = 1;
    const uint w = static_cast<uint>(ui::kWidth * scaleFactor + 0.5);
    const uint h = static_cast<uint>(ui::kHeight * scaleFactor + 0.5);
    setGeometryConstraints(w, h, true, false);
    if (getWidth() != w || getHeight() != h) setSize(w, h);
  }

  float Scale() const {
    return std::min(static_cast<float>(getWidth()) / ui::kWidth,
                    static_cast<float>(getHeight()) / ui::kHeight);
  }

  float Clamped(int p, float v) const {
    const Spec& sp = specs_[p];
    if (!(v >= sp.min)) v = sp.min;
    if (v > sp.max) v = sp.max;
    return sp.integer ? std::round(v) : v;
  }

  void Store(int p, float v) {
    values_[p] = v;
    texts_[p] = tarsk::plugin::ValueText(p, v);
    if (IsShapeParameter(p)) RebuildPatchTraces();
  }

  // Within an edit the host already knows of.
  void Set(int p, float v) {
    v = Clamped(p, v);
    if (v == values_[p]) return;
    Store(p, v);
    setParameterValue(static_cast<uint32_t>(p), v);
    repaint();
  }

  // One whole edit: begin, the value, end; nothing when the value is already v.
  void Edit(int p, float v) {
    if (Clamped(p, v) == values_[p]) return;
    editParameter(static_cast<uint32_t>(p), true);
    Set(p, v);
    editParameter(static_cast<uint32_t>(p), false);
  }

  int RawOf(int p) const { return tarsk::plugin::RawValue(p, values_[p]); }

  ui::ShapeInputs PatchInputs(int o) const {
    const auto& q = ShapeParameters()[o];
    return {RawOf(q[0]), RawOf(q[1]), RawOf(q[2]), RawOf(q[3]), RawOf(q[4])};
  }

  void RebuildPatchTraces() {
    for (int o = 0; o < 2; ++o) patch_[o] = {{cache_.TraceOf(PatchInputs(o), 0)}, {}, {}};
  }

  void RebuildVoiceTraces() {
    for (int o = 0; o < 2; ++o) {
      live_traces_[o] = {};
      for (const tarsk::VoiceShapes& v : shown_) {
        const auto& in = v.osc[o];
        live_traces_[o].traces.push_back(
            cache_.TraceOf({in.mode, in.shape, in.strength, in.width, in.shift}, in.level));
        live_traces_[o].tracks.push_back(v.track);
        live_traces_[o].notes.push_back(v.semitone);
      }
    }
  }

  static bool SameVoices(const std::vector<tarsk::VoiceShapes>& a,
                         const std::vector<tarsk::VoiceShapes>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::bit_cast<tarsk::plugin::LiveVoices::Words>(a[i]) !=
          std::bit_cast<tarsk::plugin::LiveVoices::Words>(b[i])) {
        return false;
      }
    }
    return true;
  }

  void Text(float x, float y, const std::string& t, int align, float size, const Color& c) {
    fontSize(size);
    textAlign(align);
    fillColor(c);
    text(x, y, t.c_str(), nullptr);
  }

  void Panel(const ui::Rect& r) {
    beginPath();
    roundedRect(r.x, r.y, r.w, r.h, 5);
    fillColor(kPanel);
    fill();
    strokeColor(kPanelEdge);
    strokeWidth(1);
    stroke();
  }

  void DrawTopBar() {
    Text(ui::kMargin + 4, ui::kMargin + ui::kTopBarHeight / 2.0f, "kx tarsk",
         ALIGN_LEFT | ALIGN_MIDDLE, 20, kText);
    Text(ui::kMargin + 100, ui::kMargin + ui::kTopBarHeight / 2.0f + 1,
         "spectral wavetable synthesizer", ALIGN_LEFT | ALIGN_MIDDLE, 12, kDimText);
    Text(ui::kWidth - ui::kMargin - 4, ui::kMargin + ui::kTopBarHeight / 2.0f, current_,
         ALIGN_RIGHT | ALIGN_MIDDLE, 15, kText);
  }

  void DrawWavePanel(int o) {
    const ui::Rect r = ui::WavePanel(o);
    Panel(r);
    const bool live = !shown_.empty();
    const OscTraces& set = live ? live_traces_[o] : patch_[o];
    Text(r.x + 12, r.y + 15, o == 0 ? "Oscillator 1" : "Oscillator 2", ALIGN_LEFT | ALIGN_MIDDLE,
         13, kOscColour[o]);
    char info[64];
    if (live) {
      std::snprintf(info, sizeof info, "%d voice%s, each at its own drift point",
                    static_cast<int>(set.traces.size()), set.traces.size() == 1 ? "" : "s");
    } else {
      std::snprintf(info, sizeof info, "the patch's table, level 0");
    }
    Text(r.x + r.w - 12, r.y + 15, info, ALIGN_RIGHT | ALIGN_MIDDLE, 11, kDimText);

    const ui::Rect wave{r.x + 12, r.y + 30, r.w * 0.56f, r.h - 42};
    const float barsX = wave.x + wave.w + 44;  // the dB labels sit in the gap
    const ui::Rect bars{barsX, wave.y, r.x + r.w - 12 - barsX, wave.h};
    // Axes: the waveform's zero line and the harmonics' dB grid.
    beginPath();
    moveTo(wave.x, wave.CentreY());
    lineTo(wave.x + wave.w, wave.CentreY());
    strokeColor(kTrack);
    strokeWidth(1);
    stroke();
    for (int db = 0; db >= static_cast<int>(ui::kFloorDb); db -= 24) {
      const float y = bars.y + bars.h * (static_cast<float>(db) / ui::kFloorDb);
      beginPath();
      moveTo(bars.x, y);
      lineTo(bars.x + bars.w, y);
      strokeColor(kTrack);
      stroke();
      char label[16];
      std::snprintf(label, sizeof label, "%d dB", db);
      Text(bars.x - 5, y, label, ALIGN_RIGHT | ALIGN_MIDDLE, 9, kDimText);
    }

    // Harmonics: the loudest of the traces as bars, each trace's own level as a tick.
    const float barStep = bars.w / ui::kHarmonicsShown;
    for (int k = 0; k < ui::kHarmonicsShown; ++k) {
      float loudest = ui::kFloorDb;
      for (const ui::Trace& t : set.traces)
        loudest = std::max(loudest, t.harmonicsDb[static_cast<size_t>(k)]);
      const float top = bars.y + bars.h * (loudest / ui::kFloorDb);
      beginPath();
      rect(bars.x + k * barStep + 1, top, barStep - 2, bars.y + bars.h - top);
      Color c = kOscColour[o];
      c.alpha = live ? 0.35f : 0.8f;
      fillColor(c);
      fill();
    }
    for (size_t i = 0; live && i < set.traces.size(); ++i) {
      const ui::Trace& t = set.traces[i];
      for (int k = 0; k < ui::kHarmonicsShown; ++k) {
        const float db = t.harmonicsDb[static_cast<size_t>(k)];
        if (db <= ui::kFloorDb) continue;
        const float y = bars.y + bars.h * (db / ui::kFloorDb);
        beginPath();
        moveTo(bars.x + k * barStep + 1, y);
        lineTo(bars.x + (k + 1) * barStep - 1, y);
        strokeColor(VoiceColour(set.tracks[i]));
        strokeWidth(2);
        stroke();
      }
    }

    // Waveforms: one cycle across the width, scaled so that the ramp's peak fills about
    // two thirds of the half height.
    save();
    scissor(wave.x, wave.y, wave.w, wave.h);
    for (size_t i = 0; i < set.traces.size(); ++i) {
      const ui::Trace& t = set.traces[i];
      const size_t n = t.waveform.size();
      if (n == 0) continue;
      beginPath();
      for (size_t j = 0; j <= n; ++j) {
        const float x = wave.x + wave.w * static_cast<float>(j) / static_cast<float>(n);
        const float y = wave.CentreY() - t.waveform[j % n] * 3.0f * wave.h / 2;
        if (j == 0) {
          moveTo(x, y);
        } else {
          lineTo(x, y);
        }
      }
      Color c = live ? VoiceColour(set.tracks[i]) : kOscColour[o];
      c.alpha = live ? 0.85f : 1.0f;
      strokeColor(c);
      strokeWidth(live ? 1.5f : 2.2f);
      lineJoin(ROUND);
      stroke();
    }
    restore();
    if (live) {
      // Each voice's note and the mip level it reads, in its colour.
      float x = r.x + 12;
      for (size_t i = 0; i < set.traces.size(); ++i) {
        const std::string label =
            NoteName(set.notes[i]) + " L" + std::to_string(set.traces[i].level);
        Text(x, r.y + r.h - 7, label, ALIGN_LEFT | ALIGN_MIDDLE, 9, VoiceColour(set.tracks[i]));
        x += 44;
      }
    }
  }

  void DrawSection(const ui::Section& s) {
    Panel(s.bounds);
    Text(s.bounds.x + 10, s.bounds.y + 11, s.title, ALIGN_LEFT | ALIGN_MIDDLE, 11, kDimText);
  }

  void DrawControl(const ui::Control& c) {
    const int p = c.parameter;
    const ui::Rect& b = c.bounds;
    Text(b.CentreX(), b.y + 10, c.label, ALIGN_CENTER | ALIGN_MIDDLE, 10, kText);
    if (c.kind == ui::ControlKind::Selector) {
      const auto& words = specs_[p].words;
      for (size_t w = 0; w < words.size(); ++w) {
        const ui::Rect r = WordRect(c, static_cast<int>(w));
        const bool on =
            RawOf(p) == static_cast<int>(words[w].value) ||
            (p >= tarsk::kGlobalParameterCount && (values_[p] >= 0.5f) == (words[w].value >= 0.5f));
        beginPath();
        roundedRect(r.x, r.y, r.w, r.h, 3);
        fillColor(on ? kOscColour[0] : kTrack);
        fill();
        Text(r.CentreX(), r.CentreY(), words[w].text, ALIGN_CENTER | ALIGN_MIDDLE, 9,
             on ? kBackground : kText);
      }
      return;
    }
    const Spec& sp = specs_[p];
    const float cx = b.CentreX(), cy = b.y + 40, radius = 17;
    // The ring's 270 degrees, from lower left round to lower right.
    constexpr float kStart = 0.75f * std::numbers::pi_v<float>,
                    kSweep = 1.5f * std::numbers::pi_v<float>;
    const float fraction = sp.max > sp.min ? (values_[p] - sp.min) / (sp.max - sp.min) : 0;
    // Controls whose default sits mid-range swing both ways from the middle.
    const bool centred = std::abs(sp.def - (sp.min + sp.max) / 2) <= 1.0f;
    const float from = centred ? 0.5f : 0.0f;
    beginPath();
    arc(cx, cy, radius, kStart, kStart + kSweep, CW);
    strokeColor(kTrack);
    strokeWidth(4);
    lineCap(ROUND);
    stroke();
    if (fraction != from) {
      beginPath();
      const float a0 = kStart + kSweep * std::min(from, fraction);
      const float a1 = kStart + kSweep * std::max(from, fraction);
      arc(cx, cy, radius, a0, a1, CW);
      strokeColor(p == dragging_ ? kOscColour[1] : kOscColour[0]);
      stroke();
    }
    const float a = kStart + kSweep * fraction;
    beginPath();
    moveTo(cx + std::cos(a) * (radius - 9), cy + std::sin(a) * (radius - 9));
    lineTo(cx + std::cos(a) * (radius + 1), cy + std::sin(a) * (radius + 1));
    strokeColor(kText);
    strokeWidth(2);
    stroke();
    Text(cx, b.y + 70, texts_[p], ALIGN_CENTER | ALIGN_MIDDLE, 9.5f, kDimText);
  }

  // The selectors' words, stacked under the label.
  static ui::Rect WordRect(const ui::Control& c, int word) {
    return {c.bounds.x + 4, c.bounds.y + 20 + static_cast<float>(word) * 19, c.bounds.w - 8, 16};
  }

  int WordAt(const ui::Control& c, float y) const {
    const auto& words = specs_[c.parameter].words;
    for (size_t w = 0; w < words.size(); ++w) {
      const ui::Rect r = WordRect(c, static_cast<int>(w));
      if (y >= r.y && y < r.y + r.h) return static_cast<int>(w);
    }
    return -1;
  }

  // ---- presets

  struct Entry {
    std::string name;
    std::string path;  // empty for a factory preset
    size_t factory;
  };

  // Init and the examples, then the user's own, then the factory bank by category.
  std::vector<Entry> PresetList() const {
    std::vector<Entry> list;
    const auto& factory = ui::FactoryPresets();
    for (size_t i = 0; i < factory.size(); ++i) {
      if (factory[i].category.empty()) list.push_back({factory[i].name, {}, i});
    }
    for (const std::string& path : userPresets_) list.push_back({ui::PresetName(path), path, 0});
    for (size_t i = 0; i < factory.size(); ++i) {
      if (!factory[i].category.empty()) list.push_back({factory[i].name, {}, i});
    }
    return list;
  }

  static constexpr float kRowHeight = 17;

  size_t VisibleRows() const {
    return static_cast<size_t>((ui::PresetPanel().h - ui::kSectionTitle - 34) / kRowHeight);
  }
  // Entry i's row, counted from the first one scrolled into view.
  ui::Rect Row(size_t i) const {
    const ui::Rect r = ui::PresetPanel();
    const float at = static_cast<float>(i) - static_cast<float>(presetTop_);
    return {r.x + 6, r.y + ui::kSectionTitle + at * kRowHeight, r.w - 12, kRowHeight - 1};
  }
  bool Visible(size_t i) const { return i >= presetTop_ && i < presetTop_ + VisibleRows(); }
  // The wheel over the browser scrolls it by three rows.
  bool ScrollPresets(float x, float y, float dy) {
    if (!ui::PresetPanel().Contains(x, y)) return false;
    const size_t count = PresetList().size(), rows = VisibleRows();
    const size_t last = count > rows ? count - rows : 0;
    if (dy > 0) presetTop_ = presetTop_ > 3 ? presetTop_ - 3 : 0;
    if (dy < 0) presetTop_ = std::min(last, presetTop_ + 3);
    repaint();
    return true;
  }
  ui::Rect Button(int i) const {
    const ui::Rect r = ui::PresetPanel();
    const float w = (r.w - 18) / 2;
    return {r.x + 6 + static_cast<float>(i) * (w + 6), r.y + r.h - 28, w, 20};
  }

  void DrawPresets() {
    const ui::Rect r = ui::PresetPanel();
    Panel(r);
    Text(r.x + 10, r.y + 11, "Presets", ALIGN_LEFT | ALIGN_MIDDLE, 11, kDimText);
    const std::vector<Entry> list = PresetList();
    for (size_t i = presetTop_; i < list.size() && Visible(i); ++i) {
      const ui::Rect row = Row(i);
      const bool on = list[i].name == current_;
      if (on) {
        beginPath();
        roundedRect(row.x, row.y, row.w, row.h, 3);
        fillColor(kTrack);
        fill();
      }
      const std::string& category =
          list[i].path.empty() ? ui::FactoryPresets()[list[i].factory].category : std::string();
      Text(row.x + 6, row.CentreY(),
           category.empty() ? list[i].name : category + ": " + list[i].name,
           ALIGN_LEFT | ALIGN_MIDDLE, 10.5f, list[i].path.empty() ? kText : kOscColour[1]);
    }
    const char* labels[2] = {"Load file...", "Save..."};
    for (int b = 0; b < 2; ++b) {
      const ui::Rect br = Button(b);
      beginPath();
      roundedRect(br.x, br.y, br.w, br.h, 3);
      fillColor(kTrack);
      fill();
      Text(br.CentreX(), br.CentreY(), labels[b], ALIGN_CENTER | ALIGN_MIDDLE, 10, kText);
    }
    if (!status_.empty()) {
      Text(r.x + 8, r.y + r.h - 36, status_, ALIGN_LEFT | ALIGN_MIDDLE, 9, kOscColour[1]);
    }
  }

  // ---- the tuning: a scale (.scl) and a key map (.kbm), each chosen through the file dialog and
  // handed to the plug-in as its state; "Equal" clears both.

  ui::Rect TuningButton(int i) const {
    const ui::Rect r = ui::TuningPanel();
    if (i == 2) return {r.x + 10, r.y + ui::kSectionTitle + 2 * 30 + 8, 150, 20};
    return {r.x + 80, r.y + ui::kSectionTitle + static_cast<float>(i) * 30 + 8, 80, 20};
  }

  void DrawTuning() {
    const ui::Rect r = ui::TuningPanel();
    const char* labels[2] = {"Scale", "Key map"};
    for (int i = 0; i < 3; ++i) {
      const ui::Rect b = TuningButton(i);
      beginPath();
      roundedRect(b.x, b.y, b.w, b.h, 3);
      fillColor(kTrack);
      fill();
      Text(b.CentreX(), b.CentreY(), i == 2 ? "Equal temperament" : "Choose...",
           ALIGN_CENTER | ALIGN_MIDDLE, 10, kText);
      if (i == 2) break;
      Text(r.x + 10, b.CentreY(), labels[i], ALIGN_LEFT | ALIGN_MIDDLE, 10, kText);
      if (!tuningNames_[i].empty())
        Text(b.x + b.w + 10, b.CentreY(), tuningNames_[i], ALIGN_LEFT | ALIGN_MIDDLE, 10,
             kOscColour[1]);
    }
  }

  bool TuningClick(float x, float y) {
    if (!ui::TuningPanel().Contains(x, y)) return false;
    if (TuningButton(2).Contains(x, y)) {
      for (int i = 0; i < 2; ++i) ChooseTuningFile(i, "");
      repaint();
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (!TuningButton(i).Contains(x, y)) continue;
      choosing_ = i;
      std::error_code ignored;
      std::filesystem::create_directories(UserTuningDir(), ignored);
      const std::string dir = UserTuningDir();
      FileBrowserOptions options;
      options.startDir = dir.c_str();
      options.title = i == 0 ? "Choose a scale" : "Choose a key map";
      openFileBrowser(options);
    }
    return true;
  }

  // The plug-in reads the file and keeps its text; a file it cannot read leaves the tuning as
  // it was.
  void ChooseTuningFile(int which, const char* path) {
    choosing_ = -1;
    setState(kTuningStates[which], path);
    tuningNames_[which] =
        *path == '\0' ? std::string() : std::filesystem::path(path).filename().string();
  }

  void stateChanged(const char* key, const char* value) override {
    for (int i = 0; i < 2; ++i) {
      if (std::strcmp(key, kTuningStates[i]) == 0)
        tuningNames_[i] =
            *value == '\0' ? std::string() : std::filesystem::path(value).filename().string();
    }
    repaint();
  }

  bool PresetClick(float x, float y) {
    if (!ui::PresetPanel().Contains(x, y)) return false;
    for (int b = 0; b < 2; ++b) {
      if (!Button(b).Contains(x, y)) continue;
      saving_ = b == 1;
      choosing_ = -1;
      std::error_code ignored;
      std::filesystem::create_directories(UserPresetDir(), ignored);
      const std::string dir = UserPresetDir();
      FileBrowserOptions options;
      options.saving = saving_;
      options.startDir = dir.c_str();
      options.defaultName = "my-sound.preset";
      options.title = saving_ ? "Save a preset" : "Load a preset";
      openFileBrowser(options);
      return true;
    }
    // The user's folder as it is now: files saved or copied there since appear at the click.
    ScanUserPresets();
    repaint();
    const std::vector<Entry> list = PresetList();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!Visible(i) || !Row(i).Contains(x, y)) continue;
      if (list[i].path.empty()) {
        ApplyValues(ui::FactoryPresets()[list[i].factory].values, list[i].name);
      } else {
        LoadPresetFile(list[i].path);
      }
      return true;
    }
    return true;
  }

  // The whole patch: every machine parameter to its default, then the preset's values; the
  // plug-in's own keep theirs. Each change is one edit, so hosts record it.
  void ApplyValues(const std::vector<std::pair<int, int>>& values, const std::string& name) {
    const std::vector<int> raw = ui::ApplyPreset(values);
    for (int i = 0; i < tarsk::kGlobalParameterCount; ++i) {
      const float v = static_cast<float>(raw[static_cast<size_t>(i)]);
      if (v != values_[i]) Edit(i, v);
    }
    current_ = name;
    status_.clear();
    repaint();
  }

  void LoadPresetFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    const auto values = in ? ui::ParsePresetText(text.str(), error) : std::nullopt;
    if (!values) {
      status_ = in ? error : "cannot read " + ui::PresetName(path);
      return;
    }
    ApplyValues(*values, ui::PresetName(path));
  }

  void SavePreset(std::string path) {
    if (path.size() < 7 || path.substr(path.size() - 7) != ".preset") path += ".preset";
    std::vector<int> raw(tarsk::kGlobalParameterCount);
    for (int i = 0; i < tarsk::kGlobalParameterCount; ++i) raw[static_cast<size_t>(i)] = RawOf(i);
    const std::string name = ui::PresetName(path);
    std::ofstream out(path);
    out << ui::PresetText(name, raw);
    if (!out) {
      status_ = "cannot write " + name;
      return;
    }
    current_ = name;
    status_ = "saved " + name;
    ScanUserPresets();
  }

  void ScanUserPresets() {
    userPresets_.clear();
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(UserPresetDir(), error)) {
      if (e.path().extension() == ".preset") userPresets_.push_back(e.path().string());
    }
    std::sort(userPresets_.begin(), userPresets_.end());
  }

  std::vector<Spec> specs_;
  std::vector<float> values_;
  std::vector<std::string> texts_;
  tarsk::plugin::LiveVoices* live_ = nullptr;
  std::vector<tarsk::VoiceShapes> shown_;
  std::chrono::steady_clock::time_point lastFrame_{};
  ui::TableCache cache_;
  OscTraces patch_[2];
  OscTraces live_traces_[2];
  int dragging_ = -1;
  bool dragFine_ = false;
  bool dragMoved_ = false;
  bool dragBegun_ = false;  // the host was told the drag's edit began
  float dragStartY_ = 0;
  float dragStartValue_ = 0;
  int lastPressed_ = -1;
  uint lastPressTime_ = 0;
  std::string current_ = "Init";
  std::string status_;
  std::vector<std::string> userPresets_;
  size_t presetTop_ = 0;  // the browser's first entry in view
  bool saving_ = false;
  int choosing_ = -1;  // the tuning file the dialog is open for (0 scale, 1 key map), or -1
  std::string tuningNames_[2];  // the files chosen in this window, by name
  int settling_ = 31;           // idle calls in which the window is drawn anew now and then

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarskUI)
};

UI* createUI() { return new TarskUI(); }

END_NAMESPACE_DISTRHO
