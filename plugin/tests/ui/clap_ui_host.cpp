// SPDX-License-Identifier: GPL-3.0-or-later
// A small CLAP host that shows the plug-in's interface in a floating window: it processes silent
// calls of 256 frames (where the framework hands the interface's edits to the plug-in), drives
// the plug-in's timer, sets the interface's scale, reads parameters back and sets them as a
// host's automation would.
//
//   tarsk-clap-ui-host PLUGIN.clap
// Input lines: "scale S" (set_scale, then prints "size W H"), "resize W H" (adjust_size and
// set_size as a host resizing the window, then prints "size W H"), "size", "get NAME" (prints
// "value NAME V"), "values" (prints "values NAME=V ..." for every parameter, spaces in names as
// underscores), "set NAME V" (a value event at the start of the next call), "note KEY" (a note-on,
// velocity 100, at the start of the next call), "off KEY" (its note-off), "pitch" (prints "pitch
// HZ": the left output's frequency over the last tenth of a second), "brightness" (prints
// "brightness B": the energy of the left output's first difference over its energy, over the last
// tenth of a second; higher for a brighter sound), "edits" (prints "edits BEGUN VALUES ENDED": the
// gestures and values the plug-in has reported from its interface), "quit". Prints "ready" once the
// window is shown.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/timer-support.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"
#include "clap/process.h"
#include "plugin/tests/pitch.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tarsk-clap-ui-host: %s\n", what);
  std::exit(1);
}

struct Timer {
  clap_id id;
  uint32_t periodMs;
};
std::vector<Timer> timers;

void Request(const clap_host_t*) {}
void RequestClosed(const clap_host_t*, bool) {}
bool RequestResize(const clap_host_t*, uint32_t, uint32_t) { return true; }
bool RequestShowHide(const clap_host_t*) { return true; }
void ParamsRescan(const clap_host_t*, clap_param_rescan_flags) {}
void ParamsClear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
bool RegisterTimer(const clap_host_t*, uint32_t periodMs, clap_id* id) {
  *id = static_cast<clap_id>(timers.size() + 1);
  timers.push_back({*id, periodMs});
  return true;
}
bool UnregisterTimer(const clap_host_t*, clap_id id) {
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if (it->id == id) {
      timers.erase(it);
      return true;
    }
  }
  return false;
}

const clap_host_gui_t kHostGui = {Request, RequestResize, RequestShowHide, RequestShowHide,
                                  RequestClosed};
const clap_host_timer_support_t kHostTimer = {RegisterTimer, UnregisterTimer};
const clap_host_params_t kHostParams = {ParamsRescan, ParamsClear, Request};
const clap_host_latency_t kHostLatency = {Request};

const void* HostExtension(const clap_host_t*, const char* id) {
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kHostGui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kHostTimer;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kHostParams;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kHostLatency;
  return nullptr;
}

const clap_host_t kHost = {
    CLAP_VERSION, nullptr, "tarsk interface test host", "kx", "", "0.1", HostExtension, Request,
    Request,      Request,
};

// The host's own changes and notes for the next call.
std::vector<clap_event_param_value_t> pendingValues;
std::vector<clap_event_note_t> pendingNotes;
std::vector<const clap_event_header_t*> pending;
uint32_t PendingCount(const clap_input_events_t*) { return static_cast<uint32_t>(pending.size()); }
const clap_event_header_t* PendingEvent(const clap_input_events_t*, uint32_t i) {
  return i < pending.size() ? pending[i] : nullptr;
}
// The edits the plug-in reports from its interface: gestures begun and ended, values.
int gesturesBegun = 0, gesturesEnded = 0, values = 0;
bool Count(const clap_output_events_t*, const clap_event_header_t* event) {
  if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) ++gesturesBegun;
  if (event->type == CLAP_EVENT_PARAM_GESTURE_END) ++gesturesEnded;
  if (event->type == CLAP_EVENT_PARAM_VALUE) ++values;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: tarsk-clap-ui-host PLUGIN.clap");
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) Fail(dlerror());
  const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));
  if (entry == nullptr || !entry->init(argv[1])) Fail("no clap_entry");
  const auto* factory =
      static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (factory == nullptr) Fail("no plug-in factory");
  const clap_plugin_t* plugin =
      factory->create_plugin(factory, &kHost, factory->get_plugin_descriptor(factory, 0)->id);
  if (plugin == nullptr || !plugin->init(plugin)) Fail("cannot create the plug-in");
  const auto* gui =
      static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
  const auto* timer = static_cast<const clap_plugin_timer_support_t*>(
      plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
  const auto* params =
      static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  if (gui == nullptr || params == nullptr) Fail("no interface or parameters");
  if (!plugin->activate(plugin, 48000, 1, 256) || !plugin->start_processing(plugin))
    Fail("cannot start");
  if (!gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, true)) Fail("no floating X11 interface");
  if (!gui->create(plugin, CLAP_WINDOW_API_X11, true)) Fail("the interface did not start");
  gui->suggest_title(plugin, "kx tarsk");
  if (!gui->show(plugin)) Fail("the interface does not show");
  std::printf("ready\n");
  std::fflush(stdout);

  const auto printSize = [&] {
    uint32_t w = 0, h = 0;
    gui->get_size(plugin, &w, &h);
    std::printf("size %u %u\n", w, h);
    std::fflush(stdout);
  };
  float left[256], right[256];
  float* channels[2] = {left, right};
  clap_audio_buffer_t output{};
  output.data32 = channels;
  output.channel_count = 2;  // the plug-in's stereo pair: with fewer it processes nothing
  const clap_input_events_t in = {nullptr, PendingCount, PendingEvent};
  const clap_output_events_t out = {nullptr, Count};
  clap_process_t process{};
  process.steady_time = -1;
  process.frames_count = 256;
  process.audio_outputs = &output;
  process.audio_outputs_count = 1;
  process.in_events = &in;
  // The left output's energy and its first difference's, over the last 19 calls (about 0.1 s).
  constexpr int kWindow = 19;
  double energy[kWindow] = {}, difference[kWindow] = {};
  std::vector<float> recent(kWindow * 256);  // those calls' left samples, call by call
  float previous = 0;
  int call = 0;
  process.out_events = &out;

  std::string line;
  bool running = true;
  while (running) {
    pending.clear();
    for (const auto& e : pendingValues) pending.push_back(&e.header);
    for (const auto& e : pendingNotes) pending.push_back(&e.header);
    plugin->process(plugin, &process);
    pendingValues.clear();
    pendingNotes.clear();
    double e = 0, d = 0;
    for (const float x : left) {
      e += static_cast<double>(x) * x;
      d += static_cast<double>(x - previous) * (x - previous);
      previous = x;
    }
    std::copy(left, left + 256, recent.begin() + (call % kWindow) * 256);
    energy[call % kWindow] = e;
    difference[call % kWindow] = d;
    ++call;
    if (timer != nullptr) {
      for (const Timer& t : std::vector<Timer>(timers)) timer->on_timer(plugin, t.id);
    }
    pollfd input{0, POLLIN, 0};
    while (running && poll(&input, 1, 0) > 0) {
      char c;
      if (read(0, &c, 1) != 1) {
        running = false;
        break;
      }
      if (c != '\n') {
        line += c;
        continue;
      }
      double scale = 0, number = 0;
      uint32_t w = 0, h = 0;
      char name[128];
      if (std::sscanf(line.c_str(), "scale %lf", &scale) == 1) {
        gui->set_scale(plugin, scale);
        printSize();
      } else if (std::sscanf(line.c_str(), "resize %u %u", &w, &h) == 2) {
        // As a host's user drags the window's corner: the interface adjusts the size, then takes
        // it.
        if (!gui->can_resize(plugin)) {
          std::printf("size not resizable\n");
          std::fflush(stdout);
        } else {
          gui->adjust_size(plugin, &w, &h);
          gui->set_size(plugin, w, h);
          printSize();
        }
      } else if (line == "edits") {
        std::printf("edits %d %d %d\n", gesturesBegun, values, gesturesEnded);
        std::fflush(stdout);
      } else if (line == "size") {
        printSize();
      } else if (std::sscanf(line.c_str(), "set %127s %lf", name, &number) == 2) {
        for (uint32_t i = 0; i < params->count(plugin); ++i) {
          clap_param_info_t info{};
          params->get_info(plugin, i, &info);
          if (std::strcmp(info.name, name) != 0) continue;
          clap_event_param_value_t event{};
          event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
          event.param_id = info.id;
          event.cookie = info.cookie;
          event.note_id = event.port_index = event.channel = event.key = -1;
          event.value = number;
          pendingValues.push_back(event);
        }
      } else if (std::sscanf(line.c_str(), "note %lf", &number) == 1) {
        clap_event_note_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
        event.note_id = -1;
        event.port_index = 0;
        event.channel = 0;
        event.key = static_cast<int16_t>(number);
        event.velocity = 100.0 / 127.0;
        pendingNotes.push_back(event);
      } else if (std::sscanf(line.c_str(), "off %lf", &number) == 1) {
        clap_event_note_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_OFF, 0};
        event.note_id = -1;
        event.port_index = 0;
        event.channel = 0;
        event.key = static_cast<int16_t>(number);
        pendingNotes.push_back(event);
      } else if (line == "pitch") {
        std::vector<float> ordered;  // the last 19 calls, oldest first
        for (int i = 1; i <= kWindow; ++i) {
          const auto at = recent.begin() + ((call + i - 1) % kWindow) * 256;
          ordered.insert(ordered.end(), at, at + 256);
        }
        std::printf("pitch %.3f\n", tarsk::plugin::test::PitchHz(ordered, 0, 48000.0));
        std::fflush(stdout);
      } else if (line == "brightness") {
        double e = 0, d = 0;
        for (int i = 0; i < kWindow; ++i) {
          e += energy[i];
          d += difference[i];
        }
        std::printf("brightness %.6f\n", e > 0 ? d / e : 0.0);
        std::fflush(stdout);
      } else if (std::sscanf(line.c_str(), "get %127s", name) == 1) {
        double value = -1;
        for (uint32_t i = 0; i < params->count(plugin); ++i) {
          clap_param_info_t info{};
          params->get_info(plugin, i, &info);
          if (std::strcmp(info.name, name) == 0) params->get_value(plugin, info.id, &value);
        }
        std::printf("value %s %.6f\n", name, value);
        std::fflush(stdout);
      } else if (line == "values") {
        std::printf("values");
        for (uint32_t i = 0; i < params->count(plugin); ++i) {
          clap_param_info_t info{};
          double value = -1;
          params->get_info(plugin, i, &info);
          params->get_value(plugin, info.id, &value);
          for (char* c = info.name; *c != 0; ++c) {
            if (*c == ' ') *c = '_';  // one word a parameter
          }
          std::printf(" %s=%.6f", info.name, value);
        }
        std::printf("\n");
        std::fflush(stdout);
      } else if (line == "quit") {
        running = false;
      }
      line.clear();
    }
    usleep(5000);  // about the 5.3 ms of a 256-frame call at 48 kHz
  }
  gui->hide(plugin);
  gui->destroy(plugin);
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
  entry->deinit();
  return 0;
}
