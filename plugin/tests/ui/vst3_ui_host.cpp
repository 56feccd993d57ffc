// SPDX-License-Identifier: GPL-3.0-or-later
// A small VST3 host that shows the plug-in's interface, on the framework's VST3 headers: it
// creates the component and its controller, opens the controller's view in an X11 window of its
// own, and runs the run loop the view asks the frame for (its timers and file descriptors). It
// processes silent calls of 256 frames, makes the messages the view and the controller exchange,
// records the edits the controller reports, reads parameters back and sets them as a host's
// automation would.
//
//   tarsk-vst3-ui-host PLUGIN.vst3
// Input lines: "scale S" (set_content_scale_factor, then prints "size W H" once the view has
// asked for its new size), "resize W H" (as a user drags the window's corner: can_resize,
// check_size_constraint, the window resized, on_size; then prints "size W H"), "size", "get NAME"
// (prints "value NAME NORMALIZED PLAIN": the controller's normalized value and the value in the
// component's saved state), "state" (prints "state NAME=VALUE ..." for every parameter in the
// component's state), "set NAME NORMALIZED" (a change at the start of the next call, and
// set_parameter_normalised), "note KEY" (a note-on, velocity 100, at the start of the next call),
// "off KEY" (its note-off), "brightness" (prints "brightness B": the energy of the left output's
// first difference over its energy, over the last tenth of a second; higher for a brighter sound),
// "edits" (prints "edits BEGUN VALUES ENDED"), "quit". Prints "ready" once the window is shown.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

#include "plugin/tests/vst3_module.h"
#include "travesty/audio_processor.h"
#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tarsk-vst3-ui-host: %s\n", what);
  std::exit(1);
}

bool Same(const v3_tuid a, const v3_tuid b) { return std::memcmp(a, b, sizeof(v3_tuid)) == 0; }

// Objects the plug-in holds for the host's lifetime: counted but never freed.
uint32_t V3_API KeepRef(void*) { return 1; }

// ---- messages between the view and the controller

struct AttributeList {
  const v3_attribute_list_cpp* table;
  uint32_t refs = 1;
  std::map<std::string, std::variant<int64_t, double, std::vector<int16_t>, std::vector<uint8_t>>>
      values;

  static AttributeList& Of(void* self) { return *static_cast<AttributeList*>(self); }
  static v3_result V3_API Query(void* self, const v3_tuid iid, void** obj) {
    if (Same(iid, v3_funknown_iid) || Same(iid, v3_attribute_list_iid)) {
      ++Of(self).refs;
      *obj = self;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API Ref(void* self) { return ++Of(self).refs; }
  static uint32_t V3_API Unref(void* self) {
    const uint32_t left = --Of(self).refs;
    if (left == 0) delete &Of(self);
    return left;
  }
  template <typename T>
  static v3_result Get(void* self, const char* id, T* value) {
    const auto it = Of(self).values.find(id);
    if (it == Of(self).values.end() || !std::holds_alternative<T>(it->second))
      return V3_INVALID_ARG;
    *value = std::get<T>(it->second);
    return V3_OK;
  }
  static v3_result V3_API SetInt(void* self, const char* id, int64_t v) {
    Of(self).values[id] = v;
    return V3_OK;
  }
  static v3_result V3_API GetInt(void* self, const char* id, int64_t* v) {
    return Get(self, id, v);
  }
  static v3_result V3_API SetFloat(void* self, const char* id, double v) {
    Of(self).values[id] = v;
    return V3_OK;
  }
  static v3_result V3_API GetFloat(void* self, const char* id, double* v) {
    return Get(self, id, v);
  }
  static v3_result V3_API SetString(void* self, const char* id, const int16_t* s) {
    std::vector<int16_t> text;
    while (*s != 0) text.push_back(*s++);
    text.push_back(0);
    Of(self).values[id] = std::move(text);
    return V3_OK;
  }
  static v3_result V3_API GetString(void* self, const char* id, int16_t* s, uint32_t bytes) {
    std::vector<int16_t> text;
    if (Get(self, id, &text) != V3_OK || bytes < sizeof(int16_t)) return V3_INVALID_ARG;
    const size_t n = std::min(text.size(), bytes / sizeof(int16_t));
    std::memcpy(s, text.data(), n * sizeof(int16_t));
    s[n - 1] = 0;
    return V3_OK;
  }
  static v3_result V3_API SetBinary(void* self, const char* id, const void* data, uint32_t size) {
    const auto* b = static_cast<const uint8_t*>(data);
    Of(self).values[id] = std::vector<uint8_t>(b, b + size);
    return V3_OK;
  }
  static v3_result V3_API GetBinary(void* self, const char* id, const void** data, uint32_t* size) {
    const auto it = Of(self).values.find(id);
    if (it == Of(self).values.end() || !std::holds_alternative<std::vector<uint8_t>>(it->second))
      return V3_INVALID_ARG;
    const auto& bytes = std::get<std::vector<uint8_t>>(it->second);
    *data = bytes.data();
    *size = static_cast<uint32_t>(bytes.size());
    return V3_OK;
  }
  static constexpr v3_attribute_list_cpp kTable = {
      {Query, Ref, Unref},
      {SetInt, GetInt, SetFloat, GetFloat, SetString, GetString, SetBinary, GetBinary}};
  AttributeList() : table(&kTable) {}
};

struct Message {
  const v3_message_cpp* table;
  uint32_t refs = 1;
  std::string id;
  AttributeList* attributes = new AttributeList;

  static Message& Of(void* self) { return *static_cast<Message*>(self); }
  static v3_result V3_API Query(void* self, const v3_tuid iid, void** obj) {
    if (Same(iid, v3_funknown_iid) || Same(iid, v3_message_iid)) {
      ++Of(self).refs;
      *obj = self;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API Ref(void* self) { return ++Of(self).refs; }
  static uint32_t V3_API Unref(void* self) {
    const uint32_t left = --Of(self).refs;
    if (left == 0) {
      AttributeList::Unref(Of(self).attributes);
      delete &Of(self);
    }
    return left;
  }
  static const char* V3_API GetId(void* self) { return Of(self).id.c_str(); }
  static void V3_API SetId(void* self, const char* id) { Of(self).id = id != nullptr ? id : ""; }
  static v3_attribute_list** V3_API Attributes(void* self) {
    // Borrowed, as the plug-in uses it: no reference is added.
    return reinterpret_cast<v3_attribute_list**>(Of(self).attributes);
  }
  static constexpr v3_message_cpp kTable = {{Query, Ref, Unref}, {GetId, SetId, Attributes}};
  Message() : table(&kTable) {}
};

// ---- the host application: its name and the messages it makes

v3_result V3_API HostQuery(void* self, const v3_tuid iid, void** obj) {
  if (Same(iid, v3_funknown_iid) || Same(iid, v3_host_application_iid)) {
    *obj = self;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
v3_result V3_API HostName(void*, v3_str_128 name) {
  const char* text = "tarsk interface test host";
  size_t i = 0;
  for (; text[i] != 0 && i < 127; ++i) name[i] = text[i];
  name[i] = 0;
  return V3_OK;
}
v3_result V3_API HostCreate(void*, v3_tuid cid, v3_tuid iid, void** obj) {
  if (Same(cid, v3_message_iid) && Same(iid, v3_message_iid)) {
    *obj = new Message;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
const v3_host_application_cpp kHostTable = {{HostQuery, KeepRef, KeepRef}, {HostName, HostCreate}};
struct {
  const v3_host_application_cpp* table = &kHostTable;
} host;

// ---- the component handler: the edits the controller reports

int gesturesBegun = 0, gesturesEnded = 0, values = 0;
v3_result V3_API HandlerQuery(void* self, const v3_tuid iid, void** obj) {
  if (Same(iid, v3_funknown_iid) || Same(iid, v3_component_handler_iid)) {
    *obj = self;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
v3_result V3_API BeginEdit(void*, v3_param_id) {
  ++gesturesBegun;
  return V3_OK;
}
v3_result V3_API PerformEdit(void*, v3_param_id, double) {
  ++values;
  return V3_OK;
}
v3_result V3_API EndEdit(void*, v3_param_id) {
  ++gesturesEnded;
  return V3_OK;
}
v3_result V3_API Restart(void*, int32_t) { return V3_OK; }
struct HandlerTable {
  v3_funknown unknown;
  v3_component_handler handler;
};
const HandlerTable kHandlerTable = {{HandlerQuery, KeepRef, KeepRef},
                                    {BeginEdit, PerformEdit, EndEdit, Restart}};
struct {
  const HandlerTable* table = &kHandlerTable;
} handler;

// ---- the frame and its run loop

struct Timer {
  v3_timer_handler** handler;
  std::chrono::milliseconds period;
  std::chrono::steady_clock::time_point next;
};
struct FdHandler {
  v3_event_handler** handler;
  int fd;
};
std::vector<Timer> timers;
std::vector<FdHandler> fdHandlers;

Display* display = nullptr;
Window window = 0;
v3_plugin_view** view = nullptr;
bool resized = false;  // the view asked for a new size since the last "scale"

v3_result V3_API RegisterFd(void*, v3_event_handler** h, int fd) {
  v3_cpp_obj_ref(h);
  fdHandlers.push_back({h, fd});
  return V3_OK;
}
v3_result V3_API UnregisterFd(void*, v3_event_handler** h) {
  for (auto it = fdHandlers.begin(); it != fdHandlers.end(); ++it) {
    if (it->handler == h) {
      fdHandlers.erase(it);
      v3_cpp_obj_unref(h);
      return V3_OK;
    }
  }
  return V3_INVALID_ARG;
}
v3_result V3_API RegisterTimer(void*, v3_timer_handler** h, uint64_t ms) {
  v3_cpp_obj_ref(h);
  const auto period = std::chrono::milliseconds(ms);
  timers.push_back({h, period, std::chrono::steady_clock::now() + period});
  return V3_OK;
}
v3_result V3_API UnregisterTimer(void*, v3_timer_handler** h) {
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if (it->handler == h) {
      timers.erase(it);
      v3_cpp_obj_unref(h);
      return V3_OK;
    }
  }
  return V3_INVALID_ARG;
}
v3_result V3_API RunLoopQuery(void* self, const v3_tuid iid, void** obj) {
  if (Same(iid, v3_funknown_iid) || Same(iid, v3_run_loop_iid)) {
    *obj = self;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
const v3_run_loop_cpp kRunLoopTable = {{RunLoopQuery, KeepRef, KeepRef},
                                       {RegisterFd, UnregisterFd, RegisterTimer, UnregisterTimer}};
struct {
  const v3_run_loop_cpp* table = &kRunLoopTable;
} runLoop;

v3_result V3_API FrameQuery(void* self, const v3_tuid iid, void** obj) {
  if (Same(iid, v3_funknown_iid) || Same(iid, v3_plugin_frame_iid)) {
    *obj = self;
    return V3_OK;
  }
  if (Same(iid, v3_run_loop_iid)) {
    *obj = &runLoop;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
// The view asks for a size: the window takes it, then the view is told, as a host does.
v3_result V3_API ResizeView(void*, v3_plugin_view** v, v3_view_rect* rect) {
  XResizeWindow(display, window, static_cast<unsigned>(rect->right - rect->left),
                static_cast<unsigned>(rect->bottom - rect->top));
  XSync(display, False);
  v3_cpp_obj(v)->on_size(v, rect);
  resized = true;
  return V3_OK;
}
const v3_plugin_frame_cpp kFrameTable = {{FrameQuery, KeepRef, KeepRef}, {ResizeView}};
struct {
  const v3_plugin_frame_cpp* table = &kFrameTable;
} frame;

using tarsk::plugin::test::EventList;
using tarsk::plugin::test::ParameterChanges;
using tarsk::plugin::test::Stream;

// The component's state as the framework writes it: "key\0value\0" pairs.
std::vector<std::string> StateFields(v3_component** component) {
  Stream s;
  std::vector<std::string> fields;
  if (v3_cpp_obj(component)->get_state(component, reinterpret_cast<v3_bstream**>(&s)) != V3_OK)
    return fields;
  std::string field;
  for (uint8_t b : s.data) {
    if (b == 0) {
      fields.push_back(field);
      field.clear();
    } else {
      field += static_cast<char>(b);
    }
  }
  return fields;
}

// The value of NAME in the component's state.
std::string StateValue(v3_component** component, const std::string& name) {
  const std::vector<std::string> fields = StateFields(component);
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    if (fields[i] == name) return fields[i + 1];
  }
  return "none";
}

std::string Utf8(const int16_t* s) {
  std::string out;
  for (; *s != 0; ++s) out += static_cast<char>(*s);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: tarsk-vst3-ui-host PLUGIN.vst3");
  const std::string bundle = argv[1];
  const std::string name = bundle.substr(bundle.find_last_of('/') + 1);
  const std::string path =
      bundle + "/Contents/x86_64-linux/" + name.substr(0, name.size() - 5) + ".so";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) Fail(dlerror());
  auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry"));
  auto getFactory = reinterpret_cast<void* (*)()>(dlsym(library, "GetPluginFactory"));
  if (entry == nullptr || getFactory == nullptr || !entry(library)) Fail("no VST3 entry points");
  auto** factory = static_cast<v3_plugin_factory**>(getFactory());
  v3_class_info info{};
  for (int32_t i = 0; i < v3_cpp_obj(factory)->num_classes(factory); ++i) {
    v3_cpp_obj(factory)->get_class_info(factory, i, &info);
    if (std::strcmp(info.category, "Audio Module Class") == 0) break;
  }
  void* instance = nullptr;
  if (v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid, &instance) !=
          V3_OK ||
      instance == nullptr)
    Fail("cannot create the component");
  auto** component = static_cast<v3_component**>(instance);
  auto** context = reinterpret_cast<v3_funknown**>(&host);
  if (v3_cpp_obj_initialize(component, context) != V3_OK) Fail("cannot initialize the component");
  // The component is its own controller here (the interface reads the instance directly).
  v3_edit_controller** controller = nullptr;
  if (v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller) != V3_OK ||
      controller == nullptr)
    Fail("the component has no controller");
  v3_cpp_obj_initialize(controller, context);
  v3_cpp_obj(controller)
      ->set_component_handler(controller, reinterpret_cast<v3_component_handler**>(&handler));

  // Silent calls of 256 frames at 48 kHz, as a host that plays nothing; a host's change to a
  // parameter reaches the processor in the next one.
  v3_audio_processor** processor = nullptr;
  if (v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor) != V3_OK ||
      processor == nullptr)
    Fail("the component has no audio processor");
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, 256, 48000.0};
  if (v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK ||
      v3_cpp_obj(component)->set_active(component, true) != V3_OK ||
      v3_cpp_obj(processor)->set_processing(processor, true) != V3_OK)
    Fail("cannot start processing");
  float left[256], right[256];
  float* channels[2] = {left, right};
  v3_audio_bus_buffers output{};
  output.num_channels = 2;
  output.channel_buffers_32 = channels;
  ParameterChanges changes, reported;
  EventList notes;
  v3_process_data process{};
  process.process_mode = V3_REALTIME;
  process.symbolic_sample_size = V3_SAMPLE_32;
  process.nframes = 256;
  process.num_output_buses = 1;
  process.outputs = &output;
  process.input_params = reinterpret_cast<v3_param_changes**>(&changes);
  process.output_params = reinterpret_cast<v3_param_changes**>(&reported);
  process.input_events = reinterpret_cast<v3_event_list**>(&notes);
  // The left output's energy and its first difference's, over the last 19 calls (about 0.1 s).
  constexpr int kWindow = 19;
  double energy[kWindow] = {}, difference[kWindow] = {};
  float previous = 0;
  int call = 0;

  view = v3_cpp_obj(controller)->create_view(controller, "editor");
  if (view == nullptr) Fail("the controller makes no view");
  if (v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11) != V3_OK)
    Fail("the view does not embed in X11");
  v3_plugin_view_content_scale** scale = nullptr;
  v3_cpp_obj_query_interface(view, v3_plugin_view_content_scale_iid, &scale);
  v3_cpp_obj(view)->set_frame(view, reinterpret_cast<v3_plugin_frame**>(&frame));
  v3_view_rect rect{};
  v3_cpp_obj(view)->get_size(view, &rect);

  display = XOpenDisplay(nullptr);
  if (display == nullptr) Fail("no X display");
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                               static_cast<unsigned>(rect.right - rect.left),
                               static_cast<unsigned>(rect.bottom - rect.top), 0, 0, 0);
  XStoreName(display, window, "kx tarsk");
  XMapWindow(display, window);
  XSync(display, False);
  if (v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(window),
                                 V3_VIEW_PLATFORM_TYPE_X11) != V3_OK)
    Fail("the view did not attach");
  std::printf("ready\n");
  std::fflush(stdout);

  const auto printSize = [&] {
    v3_view_rect r{};
    v3_cpp_obj(view)->get_size(view, &r);
    std::printf("size %d %d\n", r.right - r.left, r.bottom - r.top);
    std::fflush(stdout);
  };
  const auto findParameter = [&](const std::string& wanted) -> int64_t {
    for (int32_t i = 0; i < v3_cpp_obj(controller)->get_parameter_count(controller); ++i) {
      v3_param_info p{};
      v3_cpp_obj(controller)->get_parameter_info(controller, i, &p);
      if (Utf8(p.title) == wanted) return p.param_id;
    }
    return -1;
  };

  std::string line;
  bool running = true;
  bool awaitingSize = false;
  int idleTurns = 0;
  while (running) {
    v3_cpp_obj(processor)->process(processor, &process);
    changes.queues.clear();
    reported.queues.clear();
    notes.events.clear();
    double e = 0, d = 0;
    for (const float x : left) {
      e += static_cast<double>(x) * x;
      d += static_cast<double>(x - previous) * (x - previous);
      previous = x;
    }
    energy[call % kWindow] = e;
    difference[call % kWindow] = d;
    ++call;
    const auto now = std::chrono::steady_clock::now();
    for (Timer t : std::vector<Timer>(timers)) {
      if (now < t.next) continue;
      for (Timer& u : timers) {
        if (u.handler == t.handler) u.next = now + u.period;
      }
      v3_cpp_obj(t.handler)->on_timer(t.handler);
    }
    for (FdHandler h : std::vector<FdHandler>(fdHandlers)) {
      pollfd p{h.fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) v3_cpp_obj(h.handler)->on_fd_is_set(h.handler, h.fd);
    }
    while (XPending(display) > 0) {
      XEvent ignored;
      XNextEvent(display, &ignored);
    }
    // The new size is told once the view has asked for it, or after a second without.
    if (awaitingSize && (resized || ++idleTurns > 200)) {
      awaitingSize = false;
      printSize();
    }
    pollfd input{0, POLLIN, 0};
    while (running && !awaitingSize && poll(&input, 1, 0) > 0) {
      char c;
      if (read(0, &c, 1) != 1) {
        running = false;
        break;
      }
      if (c != '\n') {
        line += c;
        continue;
      }
      double number = 0;
      char wanted[128];
      if (std::sscanf(line.c_str(), "scale %lf", &number) == 1) {
        if (scale == nullptr) {
          std::printf("size no content scale\n");
          std::fflush(stdout);
        } else {
          resized = false;
          idleTurns = 0;
          awaitingSize = true;
          v3_cpp_obj(scale)->set_content_scale_factor(scale, static_cast<float>(number));
        }
      } else if (line == "size") {
        printSize();
      } else if (int w = 0, h = 0; std::sscanf(line.c_str(), "resize %d %d", &w, &h) == 2) {
        if (v3_cpp_obj(view)->can_resize(view) != V3_TRUE) {
          std::printf("size not resizable\n");
          std::fflush(stdout);
        } else {
          v3_view_rect wantedRect{0, 0, w, h};
          v3_cpp_obj(view)->check_size_constraint(view, &wantedRect);
          XResizeWindow(display, window, static_cast<unsigned>(wantedRect.right - wantedRect.left),
                        static_cast<unsigned>(wantedRect.bottom - wantedRect.top));
          XSync(display, False);
          v3_cpp_obj(view)->on_size(view, &wantedRect);
          printSize();
        }
      } else if (std::sscanf(line.c_str(), "note %lf", &number) == 1) {
        v3_event event{};
        event.type = V3_EVENT_NOTE_ON;
        event.note_on.pitch = static_cast<int16_t>(number);
        event.note_on.velocity = 100.0f / 127.0f;
        event.note_on.note_id = -1;
        notes.events.push_back(event);
      } else if (std::sscanf(line.c_str(), "off %lf", &number) == 1) {
        v3_event event{};
        event.type = V3_EVENT_NOTE_OFF;
        event.note_off.pitch = static_cast<int16_t>(number);
        event.note_off.note_id = -1;
        notes.events.push_back(event);
      } else if (line == "brightness") {
        double e = 0, d = 0;
        for (int i = 0; i < kWindow; ++i) {
          e += energy[i];
          d += difference[i];
        }
        std::printf("brightness %.6f\n", e > 0 ? d / e : 0.0);
        std::fflush(stdout);
      } else if (line == "state") {
        // Every parameter's value in the component's state, "NAME=VALUE".
        std::vector<std::string> names;
        for (int32_t i = 0; i < v3_cpp_obj(controller)->get_parameter_count(controller); ++i) {
          v3_param_info p{};
          v3_cpp_obj(controller)->get_parameter_info(controller, i, &p);
          names.push_back(Utf8(p.title));
        }
        const std::vector<std::string> fields = StateFields(component);
        std::printf("state");
        for (size_t i = 0; i + 1 < fields.size(); ++i) {
          if (std::find(names.begin(), names.end(), fields[i]) == names.end()) continue;
          std::printf(" %s=%s", fields[i].c_str(), fields[i + 1].c_str());
          ++i;
        }
        std::printf("\n");
        std::fflush(stdout);
      } else if (line == "edits") {
        std::printf("edits %d %d %d\n", gesturesBegun, values, gesturesEnded);
        std::fflush(stdout);
      } else if (std::sscanf(line.c_str(), "set %127s %lf", wanted, &number) == 2) {
        const int64_t id = findParameter(wanted);
        if (id >= 0) {
          // As a host plays automation: to the processor, and to the controller for show.
          changes.Add(static_cast<v3_param_id>(id), 0, number);
          v3_cpp_obj(controller)
              ->set_parameter_normalised(controller, static_cast<v3_param_id>(id), number);
        }
      } else if (std::sscanf(line.c_str(), "get %127s", wanted) == 1) {
        const int64_t id = findParameter(wanted);
        const double normalized =
            id >= 0 ? v3_cpp_obj(controller)
                          ->get_parameter_normalised(controller, static_cast<v3_param_id>(id))
                    : -1;
        std::printf("value %s %.6f %s\n", wanted, normalized,
                    StateValue(component, wanted).c_str());
        std::fflush(stdout);
      } else if (line == "quit") {
        running = false;
      }
      line.clear();
    }
    usleep(5000);
  }
  v3_cpp_obj(view)->removed(view);
  v3_cpp_obj(processor)->set_processing(processor, false);
  v3_cpp_obj(component)->set_active(component, false);
  v3_cpp_obj_unref(processor);
  if (scale != nullptr) v3_cpp_obj_unref(scale);
  v3_cpp_obj_unref(view);
  v3_cpp_obj_terminate(controller);
  v3_cpp_obj_unref(controller);
  v3_cpp_obj_terminate(component);
  v3_cpp_obj_unref(component);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
