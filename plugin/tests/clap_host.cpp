// A small CLAP host on the framework's CLAP headers: plays the scripted sequence through the
// plug-in, checks it against the LV2 build's output bit for bit, and saves the plug-in's state
// into a second instance that must then play the same without being told the patch.
//
//   tarsk-clap-host PLUGIN.clap LV2_OUTPUT.raw [block size]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
#include "plugin/tests/sequence.h"

namespace {

using tarsk::plugin::test::kFrames;
using tarsk::plugin::test::kSampleRate;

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
    CLAP_VERSION, nullptr, "tarsk test host", "kx", "", "0.1",
    HostExtension, HostRequest, HostRequest, HostRequest,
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

// An in-memory file for the state: Write appends to `data`, Read moves the cursor `read` forward.
// Nothing rewinds the cursor, so one object serves one load.
struct Bytes {
  std::vector<uint8_t> data;
  size_t read = 0;
  static int64_t Write(const clap_ostream_t* s, const void* buffer, uint64_t size) {
    auto& self = *static_cast<Bytes*>(s->ctx);
    const auto* b = static_cast<const uint8_t*>(buffer);
    self.data.insert(self.data.end(), b, b + size);
    return static_cast<int64_t>(size);
  }
  static int64_t Read(const clap_istream_t* s, void* buffer, uint64_t size) {
    auto& self = *static_cast<Bytes*>(s->ctx);
    // Limits the copy to what is left: with 3 bytes remaining, a request for 8 returns 3 and the
    // next returns 0, which a CLAP stream reads as end of file.
    const size_t n = std::min<size_t>(size, self.data.size() - self.read);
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
    // init has to succeed before get_factory may be called, hence the order of these steps.
    if (entry_ == nullptr || !entry_->init(path)) Fail("no clap_entry");
    factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    // Insisting on exactly one plug-in is what lets Create take index 0.
    if (factory_ == nullptr || factory_->get_plugin_count(factory_) != 1) Fail("no plug-in factory");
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
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    std::vector<clap_event_param_value_t> patch;
    for (uint32_t i = 0; i < params->count(plugin); ++i) {
      clap_param_info_t info{};
      params->get_info(plugin, i, &info);
      const std::string name = info.name;
      // Negative means "send no event", so a parameter that nothing below sets keeps the value the
      // instance already has, such as one loaded from a state.
      double value = -1.0;
      if (sendPatch) {
        for (const auto& [n, v] : tarsk::plugin::test::Patch()) {
          if (n == name) value = v;
        }
      }
      // Runs after the patch lookup and regardless of `sendPatch`, so it overrides the patch and
      // both plays render in the same mode.
      if (name == "Reproducible tables (export)") value = 1.0;
      if (value < 0.0) continue;
      clap_event_param_value_t e{};
      e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      e.param_id = info.id;
      e.cookie = info.cookie;
      // In CLAP, -1 in these four fields is a wildcard: the value applies to the whole plug-in,
      // not to one note, port, channel or key.
      e.note_id = -1;
      e.port_index = -1;
      e.channel = -1;
      e.key = -1;
      e.value = value;
      patch.push_back(e);
    }

    // The frame range is 1 to `block` because the last call may be shorter than the others. The
    // teardown below undoes these two steps in reverse.
    if (!plugin->activate(plugin, kSampleRate, 1, block) || !plugin->start_processing(plugin)) Fail("cannot activate");
    // Read only after activation, as CLAP lets the latency be queried from then on.
    const auto* lat = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
    *latency = lat != nullptr ? lat->get(plugin) : 0;

    std::vector<float> out;
    out.reserve(kFrames);
    std::vector<float> channel(block);
    float* channels[] = {channel.data()};
    clap_audio_buffer_t output{};
    output.data32 = channels;
    output.channel_count = 1;
    const auto& events = tarsk::plugin::test::Events();
    // Sized for all events up front, so the header addresses put into the lists stay valid;
    // growing the vector step by step could move them.
    std::vector<clap_event_midi_t> midi(events.size());
    size_t next = 0;
    for (uint32_t pos = 0; pos < static_cast<uint32_t>(kFrames); pos += block) {
      // The last call gets the remainder: 1000 frames in blocks of 333 would give 333, 333, 333
      // and 1.
      const uint32_t n = std::min<uint32_t>(block, static_cast<uint32_t>(kFrames) - pos);
      EventList list;
      // Parameter events carry time 0 and go in before any MIDI, which keeps the list in time
      // order and sets the patch before the first note.
      if (pos == 0) {
        for (const auto& e : patch) list.events.push_back(&e.header);
      }
      // Relies on events sorted by frame, as it stops at the first one beyond this call. With
      // blocks of 333, an event at frame 700 waits for the call at 666 and gets time 34.
      for (; next < events.size() && events[next].frame < pos + n; ++next) {
        clap_event_midi_t& m = midi[next];
        m.header = {sizeof m, events[next].frame - pos, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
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
      // `channel` is overwritten by the next call, so its first n samples are copied out now.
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

// Expects bare floats without a header, as the LV2 host writes them.
std::vector<float> ReadRaw(const char* path) {
  std::vector<float> samples;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) ClapHost::Fail("cannot read the LV2 output");
  float buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0) samples.insert(samples.end(), buffer, buffer + n);
  std::fclose(f);
  return samples;
}

// Returns 1 on a mismatch so that main can add the results up. If one output is just the start of
// the other, the reported sample is the shorter length.
int Compare(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
  if (a == b) {
    std::printf("%s: identical (%zu samples)\n", what, a.size());
    return 0;
  }
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::printf("FAIL: %s differ from sample %zu on (%zu and %zu samples)\n", what, at, a.size(), b.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tarsk-clap-host PLUGIN.clap LV2_OUTPUT.raw [block size]\n");
    return 2;
  }
  const uint32_t block = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 333;
  ClapHost host(argv[1]);
  int failures = 0;

  const clap_plugin_t* first = host.Create();
  uint32_t latency = 0;
  const std::vector<float> played = ClapHost::Play(first, block, true, &latency);
  // A failed check is counted instead of ending the program, so the later ones still run; Fail is
  // for errors that leave nothing to test.
  if (latency != 128) {
    std::printf("FAIL: latency %u, expected 128\n", latency);
    ++failures;
  }
  failures += Compare(played, ReadRaw(argv[2]), "CLAP and LV2 outputs");

  // State: every parameter into a new instance, which then plays the same without the patch.
  const auto* state = static_cast<const clap_plugin_state_t*>(first->get_extension(first, CLAP_EXT_STATE));
  Bytes saved;
  const clap_ostream_t os = {&saved, Bytes::Write};
  if (state == nullptr || !state->save(first, &os)) ClapHost::Fail("cannot save the state");
  // A fresh instance that has never seen the patch, so matching values can only come from the
  // loaded state.
  const clap_plugin_t* second = host.Create();
  const clap_istream_t is = {&saved, Bytes::Read};
  if (!state->load(second, &is)) ClapHost::Fail("cannot load the state");
  const auto* params = static_cast<const clap_plugin_params_t*>(first->get_extension(first, CLAP_EXT_PARAMS));
  int differing = 0;
  for (uint32_t i = 0; i < params->count(first); ++i) {
    clap_param_info_t info{};
    params->get_info(first, i, &info);
    double a = 0.0, b = 0.0;
    params->get_value(first, info.id, &a);
    // Ids listed by the first instance are valid for the second, as both come from the same
    // descriptor.
    params->get_value(second, info.id, &b);
    if (a != b) ++differing;
  }
  if (differing != 0) {
    std::printf("FAIL: %d parameters differ after the state round trip\n", differing);
    ++failures;
  }
  failures += Compare(ClapHost::Play(second, block, false, &latency), played, "restored and original outputs");
  // Both instances must go before `host` leaves scope, because its destructor calls deinit on the
  // library they belong to.
  first->destroy(first);
  second->destroy(second);
  return failures == 0 ? 0 : 1;
}
