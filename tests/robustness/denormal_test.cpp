// SPDX-License-Identifier: GPL-3.0-or-later
// After long silence no state that a voice's recursions read back holds a subnormal number: those
// cost dozens of times an ordinary operation on x86, and the machine must not switch the
// processor to flushing them (the host's floating-point state is not ours).
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "machine/synth_machine.h"
#include "robustness/robustness_support.h"

namespace tarsk::robustness {
namespace {

struct SilenceCase {
  const char* name;
  std::vector<std::pair<const char*, int>> patch;
  bool release;  // ReleaseAll after the first second
  int voices;
};

// The first subnormal state of any voice, described, or empty.
std::string SubnormalState(const SynthMachine& m) {
  for (int v = 0; v < kMaxTracks; ++v) {
    const Voice& voice = *m.voices[v];
    const std::pair<const char*, double> states[] = {
        {"filter.band", voice.filter.band},
        {"filter.low", voice.filter.low},
        {"filter.previousInput", voice.filter.previousInput},
        {"ampEnvelope.level", voice.ampEnvelope.level},
        {"osc1Envelope.level", voice.osc1Envelope.level},
        {"osc2Envelope.level", voice.osc2Envelope.level},
        {"filterEnvelope.level", voice.filterEnvelope.level},
        {"pitchEnvelope.level", voice.pitchEnvelope.level},
    };
    for (const auto& [name, value] : states) {
      if (std::fpclassify(value) == FP_SUBNORMAL) {
        return "voice " + std::to_string(v) + " " + name + " = " + std::to_string(value);
      }
    }
    // Envelope levels are floats: a float subnormal is a normal double.
    const float levels[] = {voice.ampEnvelope.level, voice.osc1Envelope.level,
                            voice.osc2Envelope.level, voice.filterEnvelope.level,
                            voice.pitchEnvelope.level};
    for (float level : levels) {
      if (std::fpclassify(level) == FP_SUBNORMAL) {
        return "voice " + std::to_string(v) + " envelope level " + std::to_string(level);
      }
    }
  }
  return {};
}

TEST(Denormals, NoSubnormalStateAfterLongSilence) {
  const SilenceCase cases[] = {
      // Released voices fall silent; their filters and envelopes stand still for a minute.
      {"released", {{"Osc2Mix", 20000}, {"Filter1Emph", 30000}, {"Release", 40}}, true, 4},
      // A sustain of 0 silences held notes while every other envelope still sustains.
      {"sustain zero", {{"Sustain", 0}, {"Decay", 20}}, false, 4},
      // Sounding with both oscillators off: the filter rings down on silence for a minute.
      {"oscillators off", {{"Osc1Mix", 0}, {"Filter1Emph", 32767}, {"Filter1Cut", 2000}}, false, 1},
      // A release of 27 s: levels sink for the whole minute without reaching the floor.
      {"long release", {{"Release", 128}, {"Osc1Release", 128}, {"FilterRelease", 128}}, true, 2},
  };
  constexpr int kRate = 44100;
  constexpr int kBlock = 256;
  for (const SilenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::Host h(kRate, 5512, host::Scheduling::Deterministic);
    auto& machine = *static_cast<SynthMachine*>(h.machine());
    for (const auto& [name, value] : c.patch) ASSERT_TRUE(h.Set(name, value)) << name;
    h.SetTrackCount(c.voices);
    for (int t = 0; t < c.voices; ++t) h.Note(t, 0x41 + 2 * t, 100, 0);
    h.Apply();
    float buffer[kBlock];
    for (int b = 0; b < kRate / kBlock; ++b) h.Render(buffer, kBlock);
    if (c.release) h.ReleaseAll();
    for (int second = 1; second <= 60; ++second) {
      for (int b = 0; b < kRate / kBlock; ++b) h.Render(buffer, kBlock);
      if (second % 10 == 0) {
        const std::string found = SubnormalState(machine);
        ASSERT_TRUE(found.empty()) << "after " << second << " s: " << found;
      }
    }
  }
}

}  // namespace
}  // namespace tarsk::robustness
