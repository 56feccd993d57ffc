// SPDX-License-Identifier: GPL-3.0-or-later
// A small CLAP host on the framework's CLAP headers: plays the scripted sequence through the
// plug-in, checks it against the LV2 build's output bit for bit, and saves the plug-in's state
// into a second instance that must then play the same without being told the patch. Three more
// runs treat the plug-in as hosts may: states read and written a few bytes at a time, values
// and value texts out of range, and parameter ids the plug-in never gave (run those under
// AddressSanitizer, plug-in included, to see a write out of bounds).
//
//   tarsk-clap-host PLUGIN.clap LV2_OUTPUT.raw [block size]
//   tarsk-clap-host --state | --values | --unknown-ids | --rates | --expression | --tuning
//   PLUGIN.clap
// --rates: instances deactivated at one rate and activated at another, all at their pitch.
// --expression: pitch bends through CLAP MIDI events, each note's pitch measured.
// --tuning: a scale file chosen through the state survives a save and a restore into a new
// instance after the file is gone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"
#include "clap/process.h"
#include "clap/stream.h"
#include "plugin/tests/pitch.h"
#include "plugin/tests/sequence.h"
#include "tests/machine/sound_measure.h"

namespace {

using tarsk::plugin::test::kFrames;
using tarsk::plugin::test::kSampleRate;
using tarsk::plugin::test::PitchHz;

// HostRequest fills five callback slots: the latency extension's change notice, the params
// extension's flush request and the host's three requests, since all of them take just the host
// pointer. Doing nothing is enough because Play runs a fixed loop and never acts on a request.
void HostRequest(const clap_host_t*) {}
void ParamsRescan(const clap_host_t*, clap_param_rescan_flags) {}
void ParamsClear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
const clap_host_latency_t kHostLatency = {HostRequest};
const clap_host_params_t kHostParams = {ParamsRescan, ParamsClear, HostRequest};

// The framework's plug-in reports latency changes and parameter changes to the host.
const void* HostExtension(const clap_host_t*, const char* id) {
  // The id is compared by content because the plug-in passes its own copy of the string, at
  // another address. A null result tells it that the host lacks the extension.
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kHostLatency;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kHostParams;
  return nullptr;
}

const clap_host_t kHost = {
    CLAP_VERSION, nullptr,       "tarsk test host", "kx",        "",
    "0.1",        HostExtension, HostRequest,       HostRequest, HostRequest,
};

// The events of one process call, in time order.
struct EventList {
  // Holds pointers only: the headers live in Play's `patch` and `midi` vectors, which must not
  // reallocate while a process call reads the list.
  std::vector<const clap_event_header_t*> events;
  static uint32_t Size(const clap_input_events_t* list) {
    return static_cast<uint32_t>(static_cast<EventList*>(list->ctx)->events.size());
  }
  static const clap_event_header_t* Get(const clap_input_events_t* list, uint32_t i) {
    return static_cast<EventList*>(list->ctx)->events[i];
  }
};
// Accepts and drops the plug-in's output events; true tells it that the event was taken.
bool Push(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// A stream in memory. CLAP lets a stream move fewer bytes than asked for: `piece` caps every
// read and write. Reading fails (-1) once `failAt` bytes are read and ends at `endAt`.
struct Bytes {
  std::vector<uint8_t> data;
  size_t read = 0;
  size_t piece = SIZE_MAX;
  size_t failAt = SIZE_MAX;
  size_t endAt = SIZE_MAX;
  static int64_t Write(const clap_ostream_t* s, const void* buffer, uint64_t size) {
    auto& self = *static_cast<Bytes*>(s->ctx);
    const auto* b = static_cast<const uint8_t*>(buffer);
    const size_t n = std::min<size_t>(size, self.piece);
    self.data.insert(self.data.end(), b, b + n);
    return static_cast<int64_t>(n);
  }
  static int64_t Read(const clap_istream_t* s, void* buffer, uint64_t size) {
    auto& self = *static_cast<Bytes*>(s->ctx);
    if (self.read >= self.failAt) return -1;
    const size_t end = std::min(self.data.size(), self.endAt);
    const size_t n = std::min({static_cast<size_t>(size), self.piece, end - self.read});
    std::memcpy(buffer, self.data.data() + self.read, n);
    self.read += n;
    return static_cast<int64_t>(n);
  }
};

class ClapHost {
public:
  explicit ClapHost(const char* path) {
    library_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) Fail(dlerror());
    entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(library_, "clap_entry"));
    if (entry_ == nullptr || !entry_->init(path)) Fail("no clap_entry");
    factory_ =
        static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory_ == nullptr || factory_->get_plugin_count(factory_) != 1)
      Fail("no plug-in factory");
  }
  ~ClapHost() { entry_->deinit(); }

  const clap_plugin_t* Create() const {
    const clap_plugin_descriptor_t* d = factory_->get_plugin_descriptor(factory_, 0);
    // The plug-in keeps using the host pointer after this call, so kHost is a constant that
    // outlives every instance.
    const clap_plugin_t* plugin = factory_->create_plugin(factory_, &kHost, d->id);
    if (plugin == nullptr || !plugin->init(plugin)) Fail("cannot create the plug-in");
    return plugin;
  }

  // Plays the sequence; the patch and "Reproducible" arrive as events in the first call when
  // `sendPatch`, else only "Reproducible" does.
  static std::vector<float> Play(const clap_plugin_t* plugin, uint32_t block, bool sendPatch,
                                 uint32_t* latency) {
    const auto* params =
        static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    std::vector<clap_event_param_value_t> patch;
    for (uint32_t i = 0; i < params->count(plugin); ++i) {
      clap_param_info_t info{};
      params->get_info(plugin, i, &info);
      const std::string name = info.name;
      double value = -1.0;
      if (sendPatch) {
        for (const auto& [n, v] : tarsk::plugin::test::Patch()) {
          if (n == name) value = v;
        }
      }
      if (name == "Reproducible tables (export)") value = 1.0;
      if (value < 0.0) continue;
      clap_event_param_value_t e{};
      e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      e.param_id = info.id;
      e.cookie = info.cookie;
      e.note_id = -1;
      e.port_index = -1;
      e.channel = -1;
      e.key = -1;
      e.value = value;
      patch.push_back(e);
    }

    if (!plugin->activate(plugin, kSampleRate, 1, block) || !plugin->start_processing(plugin))
      Fail("cannot activate");
    const auto* lat =
        static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
    *latency = lat != nullptr ? lat->get(plugin) : 0;

    std::vector<float> out;
    out.reserve(kFrames);
    std::vector<float> channel(block), right(block);
    float* channels[] = {channel.data(), right.data()};
    clap_audio_buffer_t output{};
    output.data32 = channels;
    output.channel_count = 2;
    const auto& events = tarsk::plugin::test::Events();
    std::vector<clap_event_midi_t> midi(events.size());
    size_t next = 0;
    for (uint32_t pos = 0; pos < static_cast<uint32_t>(kFrames); pos += block) {
      const uint32_t n = std::min<uint32_t>(block, static_cast<uint32_t>(kFrames) - pos);
      EventList list;
      if (pos == 0) {
        for (const auto& e : patch) list.events.push_back(&e.header);
      }
      for (; next < events.size() && events[next].frame < pos + n; ++next) {
        clap_event_midi_t& m = midi[next];
        m.header = {sizeof m, events[next].frame - pos, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI,
                    0};
        m.port_index = 0;
        std::memcpy(m.data, events[next].bytes, 3);
        list.events.push_back(&m.header);
      }
      const clap_input_events_t in = {&list, EventList::Size, EventList::Get};
      const clap_output_events_t outEvents = {nullptr, Push};
      clap_process_t process{};
      process.steady_time = pos;
      process.frames_count = n;
      process.audio_outputs = &output;
      process.audio_outputs_count = 1;
      process.in_events = &in;
      process.out_events = &outEvents;
      if (plugin->process(plugin, &process) == CLAP_PROCESS_ERROR) Fail("process failed");
      // Without a spread both outputs carry the mono machine's samples.
      if (!std::equal(channel.begin(), channel.begin() + n, right.begin()))
        Fail("the right output is not the left one");
      out.insert(out.end(), channel.begin(), channel.begin() + n);
    }
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    return out;
  }

  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "FAIL: %s\n", what);
    std::exit(1);
  }

private:
  void* library_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

std::vector<float> ReadRaw(const char* path) {
  std::vector<float> samples;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) ClapHost::Fail("cannot read the LV2 output");
  float buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0)
    samples.insert(samples.end(), buffer, buffer + n);
  std::fclose(f);
  return samples;
}

int Compare(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
  if (a == b) {
    std::printf("%s: identical (%zu samples)\n", what, a.size());
    return 0;
  }
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::printf("FAIL: %s differ from sample %zu on (%zu and %zu samples)\n", what, at, a.size(),
              b.size());
  return 1;
}

const clap_plugin_params_t* Params(const clap_plugin_t* plugin) {
  const auto* params =
      static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  if (params == nullptr) ClapHost::Fail("no parameters");
  return params;
}

const clap_plugin_state_t* State(const clap_plugin_t* plugin) {
  const auto* state =
      static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
  if (state == nullptr) ClapHost::Fail("no state");
  return state;
}

std::vector<clap_param_info_t> Infos(const clap_plugin_t* plugin) {
  std::vector<clap_param_info_t> infos(Params(plugin)->count(plugin));
  for (uint32_t i = 0; i < infos.size(); ++i) {
    if (!Params(plugin)->get_info(plugin, i, &infos[i])) ClapHost::Fail("no parameter info");
  }
  return infos;
}

size_t Find(const std::vector<clap_param_info_t>& infos, const char* name) {
  for (size_t i = 0; i < infos.size(); ++i) {
    if (std::strcmp(infos[i].name, name) == 0) return i;
  }
  ClapHost::Fail(name);
}

std::vector<double> Values(const clap_plugin_t* plugin) {
  std::vector<double> values;
  for (const clap_param_info_t& info : Infos(plugin)) {
    double v = 0.0;
    if (!Params(plugin)->get_value(plugin, info.id, &v)) ClapHost::Fail("no parameter value");
    values.push_back(v);
  }
  return values;
}

clap_event_param_value_t ValueEvent(clap_id id, double value) {
  clap_event_param_value_t e{};
  e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  return e;
}

// Parameter events through params.flush, as a host sends them to an inactive plug-in.
void Flush(const clap_plugin_t* plugin, const std::vector<clap_event_param_value_t>& events) {
  EventList list;
  for (const auto& e : events) list.events.push_back(&e.header);
  const clap_input_events_t in = {&list, EventList::Size, EventList::Get};
  const clap_output_events_t out = {nullptr, Push};
  Params(plugin)->flush(plugin, &in, &out);
}

std::string Text(const clap_plugin_t* plugin, clap_id id, double value) {
  char text[256] = {};
  if (!Params(plugin)->value_to_text(plugin, id, value, text, sizeof text)) return "(no text)";
  return text;
}

// States a few bytes at a time: a state saved with writes of 1, 2, 7 and 100 bytes is the state
// saved at once, and one read back 1, 2, 7 or 100 bytes at a time restores every value; a
// stream that fails or ends early makes load say so.
int CheckState(const ClapHost& host) {
  int failures = 0;
  const clap_plugin_t* source = host.Create();
  const std::vector<clap_param_info_t> infos = Infos(source);
  // Every parameter away from its default and from its neighbours' values.
  std::vector<clap_event_param_value_t> patch;
  for (size_t i = 0; i < infos.size(); ++i) {
    const clap_param_info_t& info = infos[i];
    double v = info.min_value + (info.max_value - info.min_value) * 0.375;
    if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0) {
      const auto span = static_cast<uint64_t>(info.max_value - info.min_value) + 1;
      v = info.min_value + static_cast<double>((i * 37 + 1) % span);
      if (v == info.default_value) v = v == info.max_value ? info.min_value : v + 1;
    }
    patch.push_back(ValueEvent(info.id, v));
  }
  Flush(source, patch);
  const std::vector<double> expected = Values(source);
  for (size_t i = 0; i < infos.size(); ++i) {
    if (expected[i] != patch[i].value) ClapHost::Fail("params.flush did not set the patch");
  }

  Bytes whole;
  const clap_ostream_t os = {&whole, Bytes::Write};
  if (!State(source)->save(source, &os)) ClapHost::Fail("cannot save the state");
  for (size_t piece : {1, 2, 7, 100}) {
    Bytes pieces;
    pieces.piece = piece;
    const clap_ostream_t ps = {&pieces, Bytes::Write};
    if (!State(source)->save(source, &ps) || pieces.data != whole.data) {
      std::printf(
          "FAIL: a state written in pieces of %zu bytes is not the state (%zu bytes, not %zu)\n",
          piece, pieces.data.size(), whole.data.size());
      ++failures;
    }
  }
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{100}, SIZE_MAX}) {
    const clap_plugin_t* target = host.Create();
    Bytes in;
    in.data = whole.data;
    in.piece = piece;
    const clap_istream_t is = {&in, Bytes::Read};
    const bool loaded = State(target)->load(target, &is);
    const std::vector<double> restored = Values(target);
    int wrong = 0;
    for (size_t i = 0; i < infos.size(); ++i) wrong += restored[i] != expected[i] ? 1 : 0;
    if (!loaded || wrong != 0) {
      std::printf("FAIL: read in pieces of %zu bytes: load %s, %d of %zu values wrong\n", piece,
                  loaded ? "succeeded" : "failed", wrong, infos.size());
      ++failures;
    }
    target->destroy(target);
  }
  struct Broken {
    const char* what;
    size_t failAt, endAt;
  };
  const size_t half = whole.data.size() / 2;
  for (const Broken b : {Broken{"a stream that fails at once", 0, SIZE_MAX},
                         Broken{"a stream that fails half way", half, SIZE_MAX},
                         Broken{"a stream that ends half way", SIZE_MAX, half}}) {
    const clap_plugin_t* target = host.Create();
    Bytes in;
    in.data = whole.data;
    in.piece = 7;
    in.failAt = b.failAt;
    in.endAt = b.endAt;
    const clap_istream_t is = {&in, Bytes::Read};
    if (State(target)->load(target, &is)) {
      std::printf("FAIL: load of %s reports success\n", b.what);
      ++failures;
    }
    target->destroy(target);
  }
  source->destroy(source);
  if (failures == 0)
    std::printf("states in pieces: every value restored, broken streams refused\n");
  return failures;
}

// Values a parameter cannot hold: the text of one reads as that of the value it is held to,
// and one given to the plug-in comes back, and is saved, held in range.
int CheckValues(const ClapHost& host) {
  int failures = 0;
  const clap_plugin_t* plugin = host.Create();
  const std::vector<clap_param_info_t> infos = Infos(plugin);
  const double inf = INFINITY;
  for (const clap_param_info_t& info : infos) {
    struct Case {
      double given, as;
    };
    for (const Case c :
         {Case{NAN, info.default_value}, Case{inf, info.max_value}, Case{-inf, info.min_value},
          Case{info.max_value + 1e9, info.max_value}, Case{info.min_value - 1e9, info.min_value}}) {
      const std::string text = Text(plugin, info.id, c.given);
      const std::string expected = Text(plugin, info.id, c.as);
      if (text != expected) {
        std::printf("FAIL: %s: the text of %g is \"%s\", not \"%s\" (that of %g)\n", info.name,
                    c.given, text.c_str(), expected.c_str(), c.as);
        ++failures;
      }
    }
  }

  struct Held {
    const char* name;
    double given, held;
  };
  const Held held[] = {{"Osc1Mode", 1.2e9, 128},
                       {"Release", -5, 0},
                       {"Filter1Mode", 9, 2},
                       {"Osc1Pitch", NAN, 16384}};
  std::vector<clap_event_param_value_t> events;
  for (const Held& h : held) {
    events.push_back(
        ValueEvent(infos[Find(infos, h.name)].id, 3.0));  // away from the default first
    events.push_back(ValueEvent(infos[Find(infos, h.name)].id, h.given));
  }
  Flush(plugin, events);
  Bytes saved;
  const clap_ostream_t os = {&saved, Bytes::Write};
  if (!State(plugin)->save(plugin, &os)) ClapHost::Fail("cannot save the state");
  for (const Held& h : held) {
    const clap_param_info_t& info = infos[Find(infos, h.name)];
    double value = 0.0;
    Params(plugin)->get_value(plugin, info.id, &value);
    // The saved state is key and value, each ended by a zero byte.
    const std::string key = '\0' + std::string(info.name) + '\0';
    const std::string state(saved.data.begin(), saved.data.end());
    const size_t at = state.find(key);
    const std::string inState =
        at == std::string::npos ? "(missing)" : state.c_str() + at + key.size();
    if (value != h.held || inState != std::to_string(static_cast<int>(h.held))) {
      std::printf("FAIL: %s given %g reads back as %g and is saved as %s, not %g\n", h.name,
                  h.given, value, inState.c_str(), h.held);
      ++failures;
    }
  }
  plugin->destroy(plugin);
  if (failures == 0) std::printf("values out of range: held in range, texts of values in range\n");
  return failures;
}

// Ids the plug-in never gave, through params.flush and through process, among known ones: the
// unknown ones change nothing, the known ones still arrive, and the parameter calls refuse the
// unknown ones.
int CheckUnknownIds(const ClapHost& host) {
  int failures = 0;
  const clap_plugin_t* plugin = host.Create();
  const std::vector<clap_param_info_t> infos = Infos(plugin);
  const auto count = static_cast<clap_id>(infos.size());
  const clap_id unknown[] = {count, count + 1, count + 1000, CLAP_INVALID_ID - 1, CLAP_INVALID_ID};
  std::vector<double> expected = Values(plugin);

  std::vector<clap_event_param_value_t> flushed;
  for (clap_id id : unknown) flushed.push_back(ValueEvent(id, 1.0));
  flushed.push_back(ValueEvent(infos[0].id, 77.0));
  expected[0] = 77.0;
  Flush(plugin, flushed);

  std::vector<clap_event_param_value_t> processed;
  for (clap_id id : unknown) processed.push_back(ValueEvent(id, 2.0));
  processed.push_back(ValueEvent(infos[1].id, 1234.0));
  expected[1] = 1234.0;
  if (!plugin->activate(plugin, kSampleRate, 1, 256) || !plugin->start_processing(plugin))
    ClapHost::Fail("cannot activate");
  EventList list;
  for (const auto& e : processed) list.events.push_back(&e.header);
  std::vector<float> channel(256), right(256);
  float* channels[] = {channel.data(), right.data()};
  clap_audio_buffer_t output{};
  output.data32 = channels;
  output.channel_count = 2;
  const clap_input_events_t in = {&list, EventList::Size, EventList::Get};
  const clap_output_events_t out = {nullptr, Push};
  clap_process_t process{};
  process.frames_count = 256;
  process.audio_outputs = &output;
  process.audio_outputs_count = 1;
  process.in_events = &in;
  process.out_events = &out;
  if (plugin->process(plugin, &process) == CLAP_PROCESS_ERROR) ClapHost::Fail("process failed");
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);

  const std::vector<double> values = Values(plugin);
  for (size_t i = 0; i < infos.size(); ++i) {
    if (values[i] != expected[i]) {
      std::printf("FAIL: %s is %g, not %g\n", infos[i].name, values[i], expected[i]);
      ++failures;
    }
  }
  const clap_plugin_params_t* params = Params(plugin);
  for (clap_id id : unknown) {
    clap_param_info_t info{};
    double value = 0.0;
    char text[64];
    if (params->get_info(plugin, id, &info) || params->get_value(plugin, id, &value) ||
        params->value_to_text(plugin, id, 1.0, text, sizeof text) ||
        params->text_to_value(plugin, id, "1", &value)) {
      std::printf("FAIL: the parameter calls answer for the unknown id %u\n", id);
      ++failures;
    }
  }
  plugin->destroy(plugin);
  if (failures == 0) std::printf("unknown ids: ignored and refused\n");
  return failures;
}

}  // namespace

// n frames of processing, with `events` (param values and MIDI) in the first call; the left
// output.
std::vector<float> Process(const clap_plugin_t* plugin, uint32_t frames, uint32_t block,
                           const std::vector<const clap_event_header_t*>& events) {
  std::vector<float> out, channel(block), right(block);
  float* channels[] = {channel.data(), right.data()};
  clap_audio_buffer_t output{};
  output.data32 = channels;
  output.channel_count = 2;
  for (uint32_t pos = 0; pos < frames; pos += block) {
    EventList list;
    if (pos == 0) list.events = events;
    const clap_input_events_t in = {&list, EventList::Size, EventList::Get};
    const clap_output_events_t outEvents = {nullptr, Push};
    clap_process_t process{};
    process.steady_time = pos;
    process.frames_count = std::min(block, frames - pos);
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = &in;
    process.out_events = &outEvents;
    if (plugin->process(plugin, &process) == CLAP_PROCESS_ERROR) ClapHost::Fail("process failed");
    out.insert(out.end(), channel.begin(), channel.begin() + process.frames_count);
  }
  return out;
}

// A host that changes its rate: four instances play at 48 kHz and are all deactivated, then each
// is activated at 44.1 kHz; all four, active together, play A4 at 440 Hz.
int CheckRates(const ClapHost& host) {
  constexpr int kInstances = 4;
  constexpr uint32_t kBlock = 256;
  std::vector<const clap_plugin_t*> plugins;
  for (int i = 0; i < kInstances; ++i) plugins.push_back(host.Create());
  const std::vector<clap_param_info_t> infos = Infos(plugins[0]);
  std::vector<clap_event_param_value_t> patch;
  for (const auto& [name, value] : {std::pair<const char*, double>{"Osc1Width", 0},
                                    {"Attack", 0},
                                    {"Decay", 0},
                                    {"Sustain", 128},
                                    {"Release", 128},
                                    {"Reproducible tables (export)", 1}}) {
    patch.push_back(ValueEvent(infos[Find(infos, name)].id, value));
  }
  clap_event_midi_t note{};
  note.header = {sizeof note, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
  std::memcpy(note.data, "\x90\x45\x64", 3);  // A4
  std::vector<const clap_event_header_t*> events;
  for (const auto& e : patch) events.push_back(&e.header);
  events.push_back(&note.header);

  for (const clap_plugin_t* p : plugins) {
    if (!p->activate(p, 48000, 1, kBlock) || !p->start_processing(p))
      ClapHost::Fail("cannot activate");
    Process(p, 4800, kBlock, events);
  }
  for (const clap_plugin_t* p : plugins) {
    p->stop_processing(p);
    p->deactivate(p);
  }
  for (const clap_plugin_t* p : plugins) {
    if (!p->activate(p, 44100, 1, kBlock) || !p->start_processing(p))
      ClapHost::Fail("cannot activate");
  }
  int failures = 0;
  for (int i = 0; i < kInstances; ++i) {
    const double hz =
        PitchHz(Process(plugins[static_cast<size_t>(i)], 44100, kBlock, events), 4410, 44100);
    std::printf("instance %d at 44.1 kHz: A4 at %.3f Hz\n", i, hz);
    if (std::abs(hz - 440.0) > 0.5) ++failures;
  }
  for (const clap_plugin_t* p : plugins) {
    p->stop_processing(p);
    p->deactivate(p);
    p->destroy(p);
  }
  return failures;
}

// The player's expression through the format's own MIDI events: bends at the parameters' ranges
// and at a range RPN 0 set, and an MPE member's bend sent before its note under its master's.
// Each note's pitch is measured period by period before the bend's grid call and after it, on
// the grid the plug-in reports by its latency: the old pitch up to the ramp, the new one from
// its end, each within 1 cent.
namespace expression {

struct Midi {
  uint32_t frame;
  uint8_t bytes[3];
};

// Plays `frames` frames in calls of `block`, the parameter values in the first call and the
// MIDI events at their frames, each a CLAP MIDI event; the left output.
std::vector<float> Play(const clap_plugin_t* plugin, uint32_t frames, uint32_t block,
                        const std::vector<clap_event_param_value_t>& values,
                        const std::vector<Midi>& midi) {
  if (!plugin->activate(plugin, kSampleRate, 1, block) || !plugin->start_processing(plugin))
    ClapHost::Fail("cannot activate");
  std::vector<clap_event_midi_t> events(midi.size());
  std::vector<float> out, channel(block), right(block);
  float* channels[] = {channel.data(), right.data()};
  clap_audio_buffer_t output{};
  output.data32 = channels;
  output.channel_count = 2;
  size_t next = 0;
  for (uint32_t pos = 0; pos < frames; pos += block) {
    const uint32_t n = std::min(block, frames - pos);
    EventList list;
    if (pos == 0) {
      for (const auto& e : values) list.events.push_back(&e.header);
    }
    for (; next < midi.size() && midi[next].frame < pos + n; ++next) {
      clap_event_midi_t& m = events[next];
      m.header = {sizeof m, midi[next].frame - pos, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
      m.port_index = 0;
      std::memcpy(m.data, midi[next].bytes, 3);
      list.events.push_back(&m.header);
    }
    const clap_input_events_t in = {&list, EventList::Size, EventList::Get};
    const clap_output_events_t outEvents = {nullptr, Push};
    clap_process_t process{};
    process.steady_time = pos;
    process.frames_count = n;
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = &in;
    process.out_events = &outEvents;
    if (plugin->process(plugin, &process) == CLAP_PROCESS_ERROR) ClapHost::Fail("process failed");
    out.insert(out.end(), channel.begin(), channel.begin() + n);
  }
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  return out;
}

Midi Bend(uint32_t frame, int channel, int value) {
  return {frame,
          {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value & 0x7F),
           static_cast<uint8_t>(value >> 7)}};
}
Midi Cc(uint32_t frame, int channel, int controller, int value) {
  return {frame,
          {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller),
           static_cast<uint8_t>(value)}};
}

int Check(const ClapHost& host) {
  constexpr uint32_t kBlock = 333;  // off the grid, so a bend lands inside a call and a grid call
  constexpr uint32_t kGrid = 128;
  // Late in its host call (60 x 333 + 300), in grid call 158.
  constexpr uint32_t kBendFrame = 60 * kBlock + 300;
  constexpr double kKeyHz = 440.0;  // A4
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> values;
    std::vector<Midi> before;  // at frame 0, before the note
    int channel;               // the note's
    Midi bend;
    double from, to;  // semitones from A4 before and after the bend
  };
  const std::vector<Midi> rpn5 = {Cc(0, 0, 101, 0), Cc(0, 0, 100, 0), Cc(0, 0, 6, 5),
                                  Cc(0, 0, 101, 127), Cc(0, 0, 100, 127)};
  // A member's 48 semitones either way: +3 is 8192 + 3 / 48 x 8191.
  const int memberUp3 = 8192 + static_cast<int>(std::lround(3.0 / 48.0 * 8191.0));
  const Case cases[] = {
      {"bend up at Bend up 12", {{"Bend up", 12}}, {}, 0, Bend(kBendFrame, 0, 16383), 0, 12},
      {"bend down at Bend down 7", {{"Bend down", 7}}, {}, 0, Bend(kBendFrame, 0, 0), 0, -7},
      {"bend up at the range of RPN 0",
       {{"Bend up", 12}},
       rpn5,
       0,
       Bend(kBendFrame, 0, 16383),
       0,
       5},
      {"an MPE member's bend, then its master's",
       {{"MPE", 1}},
       {Bend(0, 1, memberUp3)},
       1,
       Bend(kBendFrame, 0, 16383),
       3,
       5},
  };
  int failures = 0;
  for (const Case& c : cases) {
    const clap_plugin_t* plugin = host.Create();
    const std::vector<clap_param_info_t> infos = Infos(plugin);
    std::vector<clap_event_param_value_t> values;
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, double>>{{"Osc1Width", 0},
                                                     {"Attack", 0},
                                                     {"Decay", 0},
                                                     {"Sustain", 128},
                                                     {"Release", 128},
                                                     {"Reproducible tables (export)", 1}}) {
      values.push_back(ValueEvent(infos[Find(infos, name)].id, value));
    }
    for (const auto& [name, value] : c.values)
      values.push_back(ValueEvent(infos[Find(infos, name)].id, value));
    std::vector<Midi> midi = c.before;
    midi.push_back({1, {static_cast<uint8_t>(0x90 | c.channel), 69, 100}});
    midi.push_back(c.bend);
    const std::vector<float> out = Play(plugin, kBendFrame + 6000, kBlock, values, midi);
    plugin->destroy(plugin);

    // The grid call that collects the bend renders as the next one starts and plays through
    // the one after: its ramp spans those 128 output frames.
    const double rampStart = (kBendFrame / kGrid + 1) * kGrid, rampEnd = rampStart + kGrid;
    const tarsk::measure::Track f = tarsk::measure::FrequencyTrack(out, kSampleRate);
    const double before = tarsk::measure::MeanOver(f, 2400, rampStart - 60);
    const double after = tarsk::measure::MeanOver(f, rampEnd + 60, rampEnd + 4000);
    const double centsBefore = 1200.0 * std::log2(before / kKeyHz) - 100.0 * c.from;
    const double centsAfter = 1200.0 * std::log2(after / kKeyHz) - 100.0 * c.to;
    const bool ok = std::abs(centsBefore) <= 1.0 && std::abs(centsAfter) <= 1.0;
    std::printf("%s%s: %.3f Hz before (%+.2f cents), %.3f Hz after (%+.2f cents)\n",
                ok ? "" : "FAIL: ", c.what, before, centsBefore, after, centsAfter);
    failures += ok ? 0 : 1;
  }
  return failures;
}

}  // namespace expression

// A state as the framework's CLAP wrapper writes one: the given states only (key, value), each
// string ending in a zero byte, then the terminator.
Bytes StateOf(const std::vector<std::pair<std::string, std::string>>& states) {
  std::string text = std::string("__dpf_state_begin__") + '\0';
  for (const auto& [key, value] : states) text += key + '\0' + value + '\0';
  text += std::string("__dpf_state_end__") + '\0' + '\xfe' + '\0';
  Bytes bytes;
  bytes.data.assign(text.begin(), text.end());
  return bytes;
}

// Key 69 held on a plain tone for a second and a half; its pitch in Hz.
double PlayA4(const clap_plugin_t* plugin) {
  constexpr uint32_t kBlock = 256;
  const std::vector<clap_param_info_t> infos = Infos(plugin);
  std::vector<clap_event_param_value_t> patch;
  for (const auto& [name, value] : {std::pair<const char*, double>{"Osc1Width", 0},
                                    {"Attack", 0},
                                    {"Decay", 0},
                                    {"Sustain", 128},
                                    {"Release", 128},
                                    {"Reproducible tables (export)", 1}}) {
    patch.push_back(ValueEvent(infos[Find(infos, name)].id, value));
  }
  clap_event_midi_t note{};
  note.header = {sizeof note, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
  std::memcpy(note.data, "\x90\x45\x64", 3);
  std::vector<const clap_event_header_t*> events;
  for (const auto& e : patch) events.push_back(&e.header);
  events.push_back(&note.header);
  if (!plugin->activate(plugin, kSampleRate, 1, kBlock) || !plugin->start_processing(plugin))
    ClapHost::Fail("cannot activate");
  const double hz = PitchHz(Process(plugin, 66150, kBlock, events), 4410, kSampleRate);
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  return hz;
}

int CheckTuningState(const ClapHost& host) {
  char dir[] = "/tmp/tarsk-clap-tuning-XXXXXX";
  if (mkdtemp(dir) == nullptr) ClapHost::Fail("no scratch directory");
  const std::string scale = std::string(dir) + "/19.scl", bad = std::string(dir) + "/bad.scl";
  {
    std::ofstream out(scale);
    out << "! 19.scl\n19 equal steps\n19\n";
    for (int i = 1; i <= 19; ++i) out << 1200.0 * i / 19 << (i == 19 ? ".0\n" : "\n");
  }
  std::ofstream(bad) << "bad\n1\n3/x\n";
  // Key 69 is 9 steps of 19 above middle C (261.63 Hz).
  const double tuned = 8.1758 * std::exp2(60.0 / 12.0) * std::exp2(9.0 / 19.0);
  int failures = 0;
  const auto expect = [&](const char* what, double hz, double expected) {
    const double cents = 1200.0 * std::log2(hz / expected);
    std::printf("%s: key 69 at %.3f Hz, %+.3f cents from %.3f Hz\n", what, hz, cents, expected);
    if (!(std::abs(cents) <= 0.5)) ++failures;
  };
  const auto load = [&](const clap_plugin_t* p, Bytes bytes) {
    const clap_istream_t is = {&bytes, Bytes::Read};
    if (!State(p)->load(p, &is)) ClapHost::Fail("cannot load the state");
  };

  const clap_plugin_t* first = host.Create();
  load(first, StateOf({{"scale", scale}}));
  expect("the scale chosen by path", PlayA4(first), tuned);
  Bytes saved;
  const clap_ostream_t os = {&saved, Bytes::Write};
  if (!State(first)->save(first, &os)) ClapHost::Fail("cannot save the state");
  first->destroy(first);
  std::remove(scale.c_str());

  const clap_plugin_t* second = host.Create();
  saved.read = 0;
  load(second, saved);
  expect("restored without the file", PlayA4(second), tuned);
  load(second, StateOf({{"scale", bad}}));
  expect("after a malformed file", PlayA4(second), tuned);
  load(second, StateOf({{"scale", ""}}));
  expect("the path cleared", PlayA4(second), 440.0);
  second->destroy(second);
  std::remove(bad.c_str());
  rmdir(dir);
  return failures;
}

int main(int argc, char** argv) {
  if (argc == 3 && argv[1][0] == '-') {
    const ClapHost host(argv[2]);
    const std::string run = argv[1];
    if (run == "--state") return CheckState(host) == 0 ? 0 : 1;
    if (run == "--values") return CheckValues(host) == 0 ? 0 : 1;
    if (run == "--unknown-ids") return CheckUnknownIds(host) == 0 ? 0 : 1;
    if (run == "--rates") return CheckRates(host) == 0 ? 0 : 1;
    if (run == "--expression") return expression::Check(host) == 0 ? 0 : 1;
    if (run == "--tuning") return CheckTuningState(host) == 0 ? 0 : 1;
  }
  if (argc < 3 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: tarsk-clap-host PLUGIN.clap LV2_OUTPUT.raw [block size]\n"
                 "       tarsk-clap-host --state | --values | --unknown-ids | --rates | "
                 "--expression | --tuning PLUGIN.clap\n");
    return 2;
  }
  const uint32_t block = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 333;
  ClapHost host(argv[1]);
  int failures = 0;

  const clap_plugin_t* first = host.Create();
  uint32_t latency = 0;
  const std::vector<float> played = ClapHost::Play(first, block, true, &latency);
  if (latency != 128) {
    std::printf("FAIL: latency %u, expected 128\n", latency);
    ++failures;
  }
  failures += Compare(played, ReadRaw(argv[2]), "CLAP and LV2 outputs");

  // State: every parameter into a new instance, which then plays the same without the patch.
  const auto* state =
      static_cast<const clap_plugin_state_t*>(first->get_extension(first, CLAP_EXT_STATE));
  Bytes saved;
  const clap_ostream_t os = {&saved, Bytes::Write};
  if (state == nullptr || !state->save(first, &os)) ClapHost::Fail("cannot save the state");
  const clap_plugin_t* second = host.Create();
  const clap_istream_t is = {&saved, Bytes::Read};
  if (!state->load(second, &is)) ClapHost::Fail("cannot load the state");
  const auto* params =
      static_cast<const clap_plugin_params_t*>(first->get_extension(first, CLAP_EXT_PARAMS));
  int differing = 0;
  for (uint32_t i = 0; i < params->count(first); ++i) {
    clap_param_info_t info{};
    params->get_info(first, i, &info);
    double a = 0.0, b = 0.0;
    params->get_value(first, info.id, &a);
    params->get_value(second, info.id, &b);
    if (a != b) ++differing;
  }
  if (differing != 0) {
    std::printf("FAIL: %d parameters differ after the state round trip\n", differing);
    ++failures;
  }
  failures += Compare(ClapHost::Play(second, block, false, &latency), played,
                      "restored and original outputs");
  first->destroy(first);
  second->destroy(second);
  return failures == 0 ? 0 : 1;
}
