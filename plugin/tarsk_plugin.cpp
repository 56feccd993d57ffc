// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's plug-in class: descriptions, programs and the audio call, each handed to the
// format-independent Adapter.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "DistrhoPluginUtils.hpp"
#include "machine/engine_seams.h"
#include "machine/machine_info.h"
#include "plugin/adapter.h"
#include "plugin/live_voices.h"
#include "plugin/parameters.h"
#include "plugin/tuning_files.h"

START_NAMESPACE_DISTRHO

namespace {

struct Program {
  const char* name;
  const char* category;                             // the bank's, "" for the examples
  const char* description;                          // one line, "" for the examples
  std::vector<std::pair<const char*, int>> values;  // the machine's, by name
  std::vector<std::pair<int, float>> own;           // the plug-ins' own that presets set, by index
};

using tarsk::plugin::PresetKey;
using tarsk::plugin::PresetWord;

// Program 0 is the machine's defaults; then the factory bank by category and the examples,
// each on top of the defaults.
const std::vector<Program>& Programs() {
  static const std::vector<Program> programs = {
      {"Init", "", "", {}, {}},
#include "presets.inc"
  };
  return programs;
}

}  // namespace

class TarskPlugin : public Plugin {
public:
  TarskPlugin()
      : Plugin(tarsk::plugin::kParameterCount, static_cast<uint32_t>(Programs().size()),
               tarsk::plugin::TuningFiles::kKeyCount),
        adapter_(getSampleRate(), !isDummyInstance(), IsStandalone()) {
    setLatency(tarsk::plugin::kGrid);
  }

protected:
  const char* getLabel() const override { return "tarsk"; }
  const char* getDescription() const override {
    return "Polyphonic subtractive synthesizer with spectrally synthesized wavetables";
  }
  const char* getMaker() const override { return "kx"; }
  const char* getLicense() const override { return "GPL-3.0-or-later"; }
  uint32_t getVersion() const override { return d_version(0, 3, 0); }
  int64_t getUniqueId() const override { return d_cconst('k', 'x', 't', 'k'); }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    Plugin::initAudioPort(input, index, port);
    if (!input) {
      // The left port keeps the name and symbol of the mono output it was.
      port.groupId = kPortGroupStereo;
      port.name = index == 0 ? "Output left" : "Output right";
      port.symbol = index == 0 ? "out" : "out_right";
    }
  }

  void initParameter(uint32_t index, Parameter& parameter) override {
    namespace flags = tarsk::parameter_flags;
    const tarsk::plugin::ParameterSpec spec =
        tarsk::plugin::DescribeParameter(static_cast<int>(index), IsStandalone());
    const tarsk::ParameterDescription& row = *tarsk::plugin::Row(static_cast<int>(index));
    parameter.hints = row.Has(flags::kNotAutomatable) ? 0 : kParameterIsAutomatable;
    if (spec.integer) parameter.hints |= kParameterIsInteger;
    if (spec.boolean) parameter.hints |= kParameterIsBoolean;
    if (row.Has(flags::kLogarithmic)) parameter.hints |= kParameterIsLogarithmic;
    parameter.name = spec.name.c_str();
    parameter.shortName = spec.symbol.c_str();
    parameter.symbol = spec.symbol.c_str();
    parameter.unit = spec.unit.c_str();
    parameter.ranges.min = spec.minValue;
    parameter.ranges.max = spec.maxValue;
    parameter.ranges.def = spec.defaultValue;
    if (!spec.texts.empty() && !spec.boolean) {
      auto* values = new ParameterEnumerationValue[spec.texts.size()];
      for (size_t i = 0; i < spec.texts.size(); ++i) {
        values[i].value = static_cast<float>(spec.texts[i].value);
        values[i].label = spec.texts[i].text.c_str();
      }
      parameter.enumValues.count = static_cast<uint8_t>(spec.texts.size());
      parameter.enumValues.restrictedMode = spec.restricted;
      parameter.enumValues.values = values;
    }
  }

  void initProgramName(uint32_t index, String& programName) override {
    programName = Programs()[index].name;
  }

  float getParameterValue(uint32_t index) const override {
    return adapter_.Parameter(static_cast<int>(index));
  }
  void setParameterValue(uint32_t index, float value) override {
    adapter_.SetParameter(static_cast<int>(index), value);
  }

  void loadProgram(uint32_t index) override {
    if (index >= Programs().size()) return;
    // The whole patch: every machine parameter and every one of the plug-in's own that presets
    // set (the level and placement) to its default, then the program's values; the plug-in's
    // other extras keep theirs.
    const Program& program = Programs()[index];
    for (int i = 0; i < tarsk::plugin::kParameterCount; ++i) {
      if (i < tarsk::kGlobalParameterCount || tarsk::plugin::Row(i)->presetKey != nullptr)
        adapter_.SetParameter(i, tarsk::plugin::DefaultValue(i));
    }
    for (const auto& [name, value] : program.values) {
      const int i = tarsk::FindParameter(name);
      if (i >= 0 && i < tarsk::kGlobalParameterCount)
        adapter_.SetParameter(i, static_cast<float>(value));
    }
    for (const auto& [i, value] : program.own) adapter_.SetParameter(i, value);
  }

  // The tuning: a scale and a key map chosen as files, and their texts, kept with the session.
  // The framework calls these off the audio thread (LV2's patch messages through its worker);
  // the parsed table reaches the audio thread through the adapter's mailbox.
  void initState(uint32_t index, State& state) override {
    using tarsk::plugin::TuningFiles;
    const int key = static_cast<int>(index);
    state.key = TuningFiles::KeyName(key);
    state.defaultValue = "";
    switch (key) {
      case TuningFiles::kScalePath:
        state.hints = kStateIsFilenamePath | kStateIsOnlyForDSP;
        state.label = "Tuning scale (.scl)";
        state.description = "A Scala scale the keys play; none for equal temperament";
        break;
      case TuningFiles::kMapPath:
        state.hints = kStateIsFilenamePath | kStateIsOnlyForDSP;
        state.label = "Tuning key map (.kbm)";
        state.description = "A Scala keyboard mapping for the scale";
        break;
      default:
        // The files' texts: the session keeps them for a machine without the files.
        state.hints = kStateIsOnlyForDSP;
        state.label = key == TuningFiles::kScaleText ? "Tuning scale text" : "Tuning key map text";
        break;
    }
  }

  void setState(const char* key, const char* value) override {
    tarsk::KeyTable table;
    std::string message;
    if (tuning_.Set(tarsk::plugin::TuningFiles::FindKey(key), value, table, message))
      adapter_.SetTuning(table);
    if (!message.empty()) d_stderr("kx tarsk: %s", message.c_str());
  }

  String getState(const char* key) const override {
    return String(tuning_.Get(tarsk::plugin::TuningFiles::FindKey(key)).c_str());
  }

  void activate() override { adapter_.Start(getSampleRate()); }
  void deactivate() override { adapter_.Stop(); }

  void run(const float**, float** outputs, uint32_t frames, const MidiEvent* midiEvents,
           uint32_t midiEventCount) override {
    tarsk::plugin::MidiView views[kMaxEvents];
    const uint32_t count = midiEventCount < kMaxEvents ? midiEventCount : kMaxEvents;
    for (uint32_t i = 0; i < count; ++i) {
      const MidiEvent& e = midiEvents[i];
      views[i] = {e.frame, e.size, e.size > MidiEvent::kDataSize ? e.dataExt : e.data};
    }
    adapter_.Run(outputs[0], outputs[1], frames, views, count);
    PublishLiveVoices(frames);
  }

public:
  tarsk::plugin::LiveVoices live;  // read by the interface

private:
  // The interface's view of the sounding voices, only while one is open, every 10 ms of audio
  // (the interface draws at most 30 frames a second).
  void PublishLiveVoices(uint32_t frames) noexcept {
    if (live.watchers.load(std::memory_order_relaxed) == 0) return;
    liveFrames_ += frames;
    if (liveFrames_ < getSampleRate() / 100) return;
    liveFrames_ = 0;
    tarsk::VoiceShapes voices[tarsk::kMaxTracks];
    const int n = tarsk::ReadSoundingVoices(adapter_.machine(), voices, tarsk::kMaxTracks);
    live.Publish(voices, n);
  }
  // The JACK program plays straight to a sound card: its limiter starts on.
  static bool IsStandalone() { return std::strstr(getPluginFormatName(), "Standalone") != nullptr; }

  static constexpr uint32_t kMaxEvents = 512;  // the framework passes at most this many per call
  tarsk::plugin::Adapter adapter_;
  tarsk::plugin::TuningFiles tuning_;
  uint32_t liveFrames_ = 0;  // audio since the live voices were last published

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarskPlugin)
};

// The framework calls this for each instance, probes included, and owns the result.
Plugin* createPlugin() { return new TarskPlugin(); }

END_NAMESPACE_DISTRHO

tarsk::plugin::LiveVoices* tarsk::plugin::LiveVoicesOf(void* pluginInstance) noexcept {
  if (pluginInstance == nullptr) return nullptr;
  return &static_cast<DISTRHO_NAMESPACE::TarskPlugin*>(
              static_cast<DISTRHO_NAMESPACE::Plugin*>(pluginInstance))
              ->live;
}
