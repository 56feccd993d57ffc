// SPDX-License-Identifier: GPL-3.0-or-later
// What our VST3 hosts share, on the framework's VST3 headers: the module's loading, its
// component's making and ending, states saved and loaded through a stream in memory, and the
// parameter changes and note events of a call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <utility>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/events.h"
#include "travesty/factory.h"

namespace tarsk::plugin::test {

// Lets a test program act as a small VST3 host within its own process. Vst3Host loads a bundle's
// library and makes components from it; its Save and Load pass a component's state through a
// Stream, while ParameterChanges, ParameterQueue and EventList hold what goes into one process
// call. Those four structs begin with a pointer to a static function table, so an object's own
// address is its interface handle, and the table's functions cast that handle back to the object.
// A component goes from Create through its use to Destroy. Setup errors end the program here with
// status 1.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "FAIL: %s\n", what);
  std::exit(1);
}

// A stream in memory, laid out as the interface wants: a pointer to its table of functions
// first. `piece` caps every read and write.
struct Stream {
  // The base interface's functions come first and the stream's follow, the order in which a caller
  // finds them behind the handle.
  struct Table {
    v3_funknown unknown;
    v3_bstream stream;
  };
  // Must stay the first member: Handle passes the object's address, and the plug-in reads the
  // table pointer from there.
  const Table* table;
  std::vector<uint8_t> data;
  size_t at = 0;
  size_t piece = SIZE_MAX;

  static Stream& Of(void* self) { return *static_cast<Stream*>(self); }
  static v3_result V3_API Query(void*, const v3_tuid, void** obj) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  // Serves as both ref and unref in the table. The constant count of 1 means a release by the
  // plug-in can't free a stream that lives on the host's stack.
  static uint32_t V3_API Ref(void*) { return 1; }
  static v3_result V3_API Read(void* self, void* buffer, int32_t size, int32_t* read) {
    Stream& s = Of(self);
    // The smallest of the request, the cap and what is left. With 250 bytes held and a piece of
    // 100, requests for 250 give 100, 100, 50 and then 0. The end is thus reported as V3_OK with a
    // count of 0, not as an error.
    const size_t n = std::min({static_cast<size_t>(size), s.piece, s.data.size() - s.at});
    std::memcpy(buffer, s.data.data() + s.at, n);
    s.at += n;
    if (read != nullptr) *read = static_cast<int32_t>(n);
    return V3_OK;
  }
  static v3_result V3_API Write(void* self, void* buffer, int32_t size, int32_t* written) {
    Stream& s = Of(self);
    // With a piece of 7, a request to write 10 bytes takes 7 and reports 7, so the plug-in has to
    // offer the other 3 again.
    const size_t n = std::min(static_cast<size_t>(size), s.piece);
    const auto* b = static_cast<const uint8_t*>(buffer);
    s.data.insert(s.data.end(), b, b + n);
    if (written != nullptr) *written = static_cast<int32_t>(n);
    return V3_OK;
  }
  static v3_result V3_API Seek(void* self, int64_t pos, int32_t mode, int64_t* result) {
    Stream& s = Of(self);
    const int64_t base = mode == V3_SEEK_SET   ? 0
                         : mode == V3_SEEK_CUR ? static_cast<int64_t>(s.at)
                                               : static_cast<int64_t>(s.data.size());
    // Keeps the position within 0 and the size, so that the subtraction in Read can't wrap around.
    // In a stream of 10 bytes, 5 past the end lands on 10 and -3 from the start lands on 0.
    s.at = static_cast<size_t>(
        std::clamp<int64_t>(base + pos, 0, static_cast<int64_t>(s.data.size())));
    if (result != nullptr) *result = static_cast<int64_t>(s.at);
    return V3_OK;
  }
  static v3_result V3_API Tell(void* self, int64_t* pos) {
    *pos = static_cast<int64_t>(Of(self).at);
    return V3_OK;
  }
  static constexpr Table kTable = {{Query, Ref, Ref}, {Read, Write, Seek, Tell}};

  Stream() : table(&kTable) {}
  v3_bstream** Handle() { return reinterpret_cast<v3_bstream**>(this); }
};

// Objects a host hands the plug-in for a call: they answer no interface and are never freed.
inline v3_result V3_API NoInterface(void*, const v3_tuid, void** obj) {
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
inline uint32_t V3_API Ref(void*) { return 1; }

// One parameter's changes in one call: its points, (offset, value), in time order.
struct ParameterQueue {
  struct Table {
    v3_funknown unknown;
    v3_param_value_queue queue;
  };
  // First for the same reason as in Stream: the address of a queue is handed out as its interface.
  const Table* table;
  v3_param_id id;
  std::vector<std::pair<int32_t, double>> points;

  static ParameterQueue& Of(void* self) { return *static_cast<ParameterQueue*>(self); }
  static v3_param_id V3_API Id(void* self) { return Of(self).id; }
  static int32_t V3_API Count(void* self) { return static_cast<int32_t>(Of(self).points.size()); }
  static v3_result V3_API Point(void* self, int32_t i, int32_t* offset, double* value) {
    const ParameterQueue& q = Of(self);
    // Checked while still signed, since a negative index would become a huge one in the cast to
    // size_t.
    if (i < 0 || i >= static_cast<int32_t>(q.points.size())) return V3_INVALID_ARG;
    *offset = q.points[static_cast<size_t>(i)].first;
    *value = q.points[static_cast<size_t>(i)].second;
    return V3_OK;
  }
  static v3_result V3_API Add(void* self, int32_t offset, double value, int32_t* index) {
    auto& points = Of(self).points;
    // Taken before the point is appended, so the size is the new point's index. Points keep the
    // order of the calls; nothing sorts them by offset.
    if (index != nullptr) *index = static_cast<int32_t>(points.size());
    points.emplace_back(offset, value);
    return V3_OK;
  }
  static constexpr Table kTable = {{NoInterface, Ref, Ref}, {Id, Count, Point, Add}};

  explicit ParameterQueue(v3_param_id parameter) : table(&kTable), id(parameter) {}
};

// The parameter changes of one call: the host's, or those the plug-in reports from it.
struct ParameterChanges {
  struct Table {
    v3_funknown unknown;
    v3_param_changes changes;
  };
  const Table* table;
  std::vector<ParameterQueue> queues;

  static ParameterChanges& Of(void* self) { return *static_cast<ParameterChanges*>(self); }
  static int32_t V3_API Count(void* self) { return static_cast<int32_t>(Of(self).queues.size()); }
  static v3_param_value_queue** V3_API Data(void* self, int32_t i) {
    auto& queues = Of(self).queues;
    if (i < 0 || i >= static_cast<int32_t>(queues.size())) return nullptr;
    // Points into the vector, so it holds until the vector reallocates or the object is destroyed.
    return reinterpret_cast<v3_param_value_queue**>(&queues[static_cast<size_t>(i)]);
  }
  // The plug-in's own changes (its latency, for one), in queues that stay where they are.
  static v3_param_value_queue** V3_API AddData(void* self, v3_param_id* id, int32_t* index) {
    auto& queues = Of(self).queues;
    // Refuses a queue when the reserved room is used up, since growing the vector would move the
    // queues whose addresses the plug-in already has.
    if (queues.size() == queues.capacity()) return nullptr;
    if (index != nullptr) *index = static_cast<int32_t>(queues.size());
    queues.emplace_back(*id);
    return reinterpret_cast<v3_param_value_queue**>(&queues.back());
  }
  static constexpr Table kTable = {{NoInterface, Ref, Ref}, {Count, Data, AddData}};

  // AddData depends on this reserve: with no capacity it would refuse the very first queue.
  ParameterChanges() : table(&kTable) { queues.reserve(256); }
  // Gathers a parameter's points in one queue: (5, 0, 1.0), (5, 100, 0.0) and (7, 0, 0.5) make two
  // queues, the first with two points. Give the points of a parameter in time order, and add them
  // before the plug-in gets the handle, because this method may grow the vector and move the
  // queues.
  void Add(v3_param_id id, int32_t offset, double value) {
    for (ParameterQueue& q : queues) {
      if (q.id == id) {
        q.points.emplace_back(offset, value);
        return;
      }
    }
    queues.emplace_back(id);
    queues.back().points.emplace_back(offset, value);
  }
  v3_param_changes** Handle() { return reinterpret_cast<v3_param_changes**>(this); }
};

// The note events of one call.
struct EventList {
  struct Table {
    v3_funknown unknown;
    v3_event_list list;
  };
  const Table* table;
  // Filled directly by the host before the call; Get hands out copies in this order.
  std::vector<v3_event> events;

  static EventList& Of(void* self) { return *static_cast<EventList*>(self); }
  static uint32_t V3_API Count(void* self) { return static_cast<uint32_t>(Of(self).events.size()); }
  static v3_result V3_API Get(void* self, int32_t i, v3_event* event) {
    const auto& events = Of(self).events;
    if (i < 0 || i >= static_cast<int32_t>(events.size())) return V3_INVALID_ARG;
    *event = events[static_cast<size_t>(i)];
    return V3_OK;
  }
  // The list is for input, so events from the plug-in are turned down.
  static v3_result V3_API AddEvent(void*, v3_event*) { return V3_NOT_IMPLEMENTED; }
  static constexpr Table kTable = {{NoInterface, Ref, Ref}, {Count, Get, AddEvent}};

  EventList() : table(&kTable) {}
  v3_event_list** Handle() { return reinterpret_cast<v3_event_list**>(this); }
};

// One loaded module with its factory and the class id of its component. Create can be called
// repeatedly, and the caller passes each component it gets to Destroy.
class Vst3Host {
public:
  explicit Vst3Host(const std::string& bundle) {
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // the name.
    const std::string name = bundle.substr(bundle.find_last_of('/') + 1);  // NAME.vst3
    // Dropping the five characters of ".vst3" turns dir/NAME.vst3 into
    // dir/NAME.vst3/Contents/x86_64-linux/NAME.so.
    const std::string path =
        bundle + "/Contents/x86_64-linux/" + name.substr(0, name.size() - 5) + ".so";
    // RTLD_NOW resolves the library's functions here, so a missing one fails at once with
    // dlerror's text instead of in the middle of a test.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) Fail(dlerror());
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library_, "ModuleEntry"));
    auto factory = reinterpret_cast<void* (*)()>(dlsym(library_, "GetPluginFactory"));
    // The order matters: both pointers are checked before entry is called, and entry must succeed
    // before the factory is asked for.
    if (entry == nullptr || factory == nullptr || !entry(library_)) Fail("no VST3 entry points");
    factory_ = static_cast<v3_plugin_factory**>(factory());
    v3_class_info info{};
    for (int32_t i = 0; i < v3_cpp_obj(factory_)->num_classes(factory_); ++i) {
      v3_cpp_obj(factory_)->get_class_info(factory_, i, &info);
      // Leaving at the first match keeps its data in info, which the next round would overwrite.
      if (std::strcmp(info.category, "Audio Module Class") == 0) break;
    }
    std::memcpy(component_class_, info.class_id, sizeof(v3_tuid));
  }

  v3_component** Create() {
    void* instance = nullptr;
    if (v3_cpp_obj(factory_)->create_instance(factory_, component_class_, v3_component_iid,
                                              &instance) != V3_OK ||
        instance == nullptr) {
      Fail("cannot create the component");
    }
    auto** component = static_cast<v3_component**>(instance);
    // The null argument means the component gets no host context.
    if (v3_cpp_obj_initialize(component, nullptr) != V3_OK) Fail("cannot initialize the component");
    return component;
  }
  // Terminate comes first, since the unref may free the component.
  static void Destroy(v3_component** component) {
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
  }

  // SIZE_MAX as the piece means no cap. A failure here ends the program, whereas Load returns
  // false and leaves the report to its caller.
  static std::vector<uint8_t> Save(v3_component** component, size_t piece) {
    Stream s;
    s.piece = piece;
    if (v3_cpp_obj(component)->get_state(component, s.Handle()) != V3_OK)
      Fail("cannot save the state");
    return s.data;
  }
  static bool Load(v3_component** component, const std::vector<uint8_t>& state, size_t piece) {
    Stream s;
    s.data = state;
    s.piece = piece;
    return v3_cpp_obj(component)->set_state(component, s.Handle()) == V3_OK;
  }

private:
  void* library_ = nullptr;
  v3_plugin_factory** factory_ = nullptr;
  v3_tuid component_class_ = {};
};

// A state of the framework's form ("key\0value\0" pairs, the parameters between their markers,
// and a terminating 0xfe) with the values of the keys named replaced.
inline std::vector<uint8_t> WithValues(
    const std::vector<uint8_t>& state,
    const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> fields;
  std::string field;
  size_t end = 0;
  // Stops at the first 0xfe, a byte that UTF-8 text does not contain, or at the end of the state
  // if there is none.
  for (; end < state.size() && state[end] != 0xfe; ++end) {
    if (state[end] == 0) {
      fields.push_back(field);
      field.clear();
    } else {
      field += static_cast<char>(state[end]);
    }
  }
  // Looks at every neighbouring pair, not every second field, because markers between the pairs
  // can shift keys to odd positions. A key that isn't found adds nothing.
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    for (const auto& [key, value] : values) {
      if (fields[i] == key) fields[i + 1] = value;
    }
  }
  // Rebuilt rather than patched in place, as a new value may differ in length: "128" for "5" moves
  // everything after it.
  std::vector<uint8_t> out;
  for (const std::string& f : fields) {
    out.insert(out.end(), f.begin(), f.end());
    out.push_back(0);
  }
  // Copies the 0xfe and whatever follows it unchanged.
  out.insert(out.end(), state.begin() + static_cast<std::ptrdiff_t>(end), state.end());
  return out;
}

}  // namespace tarsk::plugin::test
