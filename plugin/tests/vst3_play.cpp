// SPDX-License-Identifier: GPL-3.0-or-later
// A VST3 host that plays the plug-in, on the framework's VST3 headers. VST3 carries MIDI
// controllers, pressure and pitch bend as parameter changes: the host asks the plug-in which
// parameter each controller is (its MIDI mapping) and sends value / 127 (or / 16383 for a bend)
// there, here in single precision, as Ardour does. A note is played and bent and the sustain
// pedal pressed that way, and the note's pitch is measured before and after each change.
//
//   tarsk-vst3-play PLUGIN.vst3
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "plugin/tests/sequence.h"
#include "plugin/tests/vst3_module.h"
#include "tests/machine/sound_measure.h"
#include "travesty/audio_processor.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"

namespace {

using tarsk::plugin::test::Fail;
using tarsk::plugin::test::kSampleRate;
using tarsk::plugin::test::Vst3Host;
using Changes = tarsk::plugin::test::ParameterChanges;
using Events = tarsk::plugin::test::EventList;

// What a part of the test sends: a note (A4 on channel 1) on and off, controller values, each
// at its frame.
struct Action {
  enum Kind { NoteOn, NoteOff, Controller } kind;
  int32_t frame;
  int controller = 0;  // 0..127, or 129 for pitch bend
  int value = 0;       // 0..127, or 0..16383 for pitch bend
};

constexpr int kPitchBend = 129;  // VST3's number for it among the controllers
constexpr int32_t kBlock = 256;

// Plays the actions over `frames` frames into a new instance with the given parameter values
// (by the state's keys); the left output.
std::vector<float> Play(Vst3Host& host,
                        const std::vector<std::pair<std::string, std::string>>& values,
                        const std::vector<Action>& actions, int32_t frames) {
  v3_component** component = host.Create();
  if (!Vst3Host::Load(component,
                      tarsk::plugin::test::WithValues(Vst3Host::Save(component, SIZE_MAX), values),
                      SIZE_MAX)) {
    Fail("cannot load the values");
  }
  v3_midi_mapping** midi = nullptr;
  v3_audio_processor** audio = nullptr;
  if (v3_cpp_obj_query_interface(component, v3_midi_mapping_iid, &midi) != V3_OK ||
      v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &audio) != V3_OK) {
    Fail("no MIDI mapping or audio processor");
  }

  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, kBlock, kSampleRate};
  const int32_t outputs = v3_cpp_obj(component)->get_bus_count(component, V3_AUDIO, V3_OUTPUT);
  std::vector<v3_audio_bus_buffers> buses(static_cast<size_t>(outputs));
  std::vector<std::vector<float>> channels;
  std::vector<std::vector<float*>> pointers(buses.size());
  for (int32_t b = 0; b < outputs; ++b) {
    v3_bus_info info{};
    v3_cpp_obj(component)->get_bus_info(component, V3_AUDIO, V3_OUTPUT, b, &info);
    v3_cpp_obj(component)->activate_bus(component, V3_AUDIO, V3_OUTPUT, b, true);
    for (int32_t c = 0; c < info.channel_count; ++c) channels.emplace_back(kBlock);
    buses[static_cast<size_t>(b)].num_channels = info.channel_count;
  }
  size_t next = 0;
  for (size_t b = 0; b < buses.size(); ++b) {
    for (int32_t c = 0; c < buses[b].num_channels; ++c)
      pointers[b].push_back(channels[next++].data());
    buses[b].channel_buffers_32 = pointers[b].data();
  }
  if (channels.empty()) Fail("no audio output");
  v3_cpp_obj(component)->activate_bus(component, V3_EVENT, V3_INPUT, 0, true);
  if (v3_cpp_obj(audio)->setup_processing(audio, &setup) != V3_OK ||
      v3_cpp_obj(component)->set_active(component, true) != V3_OK) {
    Fail("cannot activate");
  }
  v3_cpp_obj(audio)->set_processing(audio, true);

  std::vector<float> out;
  for (int32_t pos = 0; pos < frames; pos += kBlock) {
    Changes changes, reported;
    Events events;
    for (const Action& a : actions) {
      if (a.frame < pos || a.frame >= pos + kBlock) continue;
      const int32_t offset = a.frame - pos;
      if (a.kind == Action::Controller) {
        v3_param_id id = 0;
        if (v3_cpp_obj(midi)->get_midi_controller_assignment(
                midi, 0, 0, static_cast<int16_t>(a.controller), &id) != V3_OK) {
          Fail("no parameter for a controller");
        }
        const float range = a.controller == kPitchBend ? 16383.0f : 127.0f;
        changes.Add(id, offset, static_cast<float>(a.value) / range);
        continue;
      }
      v3_event e{};
      e.sample_offset = offset;
      if (a.kind == Action::NoteOn) {
        e.type = V3_EVENT_NOTE_ON;
        e.note_on = {0, 69, 0.0f, 100.0f / 127.0f, 0, -1};
      } else {
        e.type = V3_EVENT_NOTE_OFF;
        e.note_off = {0, 69, 0.0f, -1, 0.0f};
      }
      events.events.push_back(e);
    }
    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = kBlock;
    data.num_output_buses = outputs;
    data.outputs = buses.data();
    data.input_params = changes.Handle();
    data.output_params = reported.Handle();
    data.input_events = events.Handle();
    if (v3_cpp_obj(audio)->process(audio, &data) != V3_OK) Fail("process failed");
    out.insert(out.end(), channels[0].begin(), channels[0].end());
  }
  v3_cpp_obj(audio)->set_processing(audio, false);
  v3_cpp_obj(component)->set_active(component, false);
  v3_cpp_obj_unref(audio);
  Vst3Host::Destroy(component);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarsk-vst3-play PLUGIN.vst3\n");
    return 2;
  }
  Vst3Host host(argv[1]);
  // A sine that sounds at once and ends at once when released.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Osc1Width", "0"}, {"Attack", "0"},  {"Decay", "0"},    {"Sustain", "128"},
      {"Release", "0"},   {"BendUp", "12"}, {"BendDown", "7"}, {"Reproducible", "1"}};
  constexpr int32_t kChange = 40 * kBlock + 100;  // where the bend or the note-off comes
  constexpr int32_t kGrid = 128;
  struct Case {
    const char* what;
    std::vector<Action> actions;
    double from, to;  // semitones from A4 before and after the change
  };
  const Case cases[] = {
      {"a full bend up at Bend up 12",
       {{Action::NoteOn, 0}, {Action::Controller, kChange, kPitchBend, 16383}},
       0,
       12},
      {"a full bend down at Bend down 7",
       {{Action::NoteOn, 0}, {Action::Controller, kChange, kPitchBend, 0}},
       0,
       -7},
      {"a full bend up before the note, then the centre",
       {{Action::Controller, 0, kPitchBend, 16383},
        {Action::NoteOn, 1},
        {Action::Controller, kChange, kPitchBend, 8192}},
       12,
       0},
      // The least value that holds.
      {"the sustain pedal at 64 holds the note past its note-off",
       {{Action::NoteOn, 0}, {Action::Controller, 10, 64, 64}, {Action::NoteOff, kChange}},
       0,
       0},
  };
  int failures = 0;
  for (const Case& c : cases) {
    const std::vector<float> out = Play(host, values, c.actions, kChange + 6000);
    // The plug-in plays one grid call late: a change collected in one grid call ramps across
    // the output of the call after the next.
    const double rampStart = (kChange / kGrid + 1) * kGrid, rampEnd = rampStart + kGrid;
    const tarsk::measure::Track f = tarsk::measure::FrequencyTrack(out, kSampleRate);
    const double before = tarsk::measure::MeanOver(f, 2400, rampStart - 60);
    const double after = tarsk::measure::MeanOver(f, rampEnd + 60, rampEnd + 4000);
    const double centsBefore = 1200.0 * std::log2(before / 440.0) - 100.0 * c.from;
    const double centsAfter = 1200.0 * std::log2(after / 440.0) - 100.0 * c.to;
    const bool ok = std::abs(centsBefore) <= 1.0 && std::abs(centsAfter) <= 1.0;
    std::printf("%s%s: %.3f Hz before (%+.2f cents), %.3f Hz after (%+.2f cents)\n",
                ok ? "" : "FAIL: ", c.what, before, centsBefore, after, centsAfter);
    failures += ok ? 0 : 1;
  }
  return failures == 0 ? 0 : 1;
}
