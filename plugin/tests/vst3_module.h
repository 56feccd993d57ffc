// SPDX-License-Identifier: GPL-3.0-or-later
// What our VST3 hosts share, on the framework's VST3 headers: the module's loading, its
// component's making and ending, and states saved and loaded through a stream in memory.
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

#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/factory.h"

namespace tarsk::plugin::test {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "FAIL: %s\n", what);
  std::exit(1);
}

// A stream in memory, laid out as the interface wants: a pointer to its table of functions
// first. `piece` caps every read and write.
struct Stream {
  struct Table {
    v3_funknown unknown;
    v3_bstream stream;
  };
  const Table* table;
  std::vector<uint8_t> data;
  size_t at = 0;
  size_t piece = SIZE_MAX;

  static Stream& Of(void* self) { return *static_cast<Stream*>(self); }
  static v3_result V3_API Query(void*, const v3_tuid, void** obj) {
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API Ref(void*) { return 1; }
  static v3_result V3_API Read(void* self, void* buffer, int32_t size, int32_t* read) {
    Stream& s = Of(self);
    const size_t n = std::min({static_cast<size_t>(size), s.piece, s.data.size() - s.at});
    std::memcpy(buffer, s.data.data() + s.at, n);
    s.at += n;
    if (read != nullptr) *read = static_cast<int32_t>(n);
    return V3_OK;
  }
  static v3_result V3_API Write(void* self, void* buffer, int32_t size, int32_t* written) {
    Stream& s = Of(self);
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

class Vst3Host {
public:
  explicit Vst3Host(const std::string& bundle) {
    const std::string name = bundle.substr(bundle.find_last_of('/') + 1);  // NAME.vst3
    const std::string path =
        bundle + "/Contents/x86_64-linux/" + name.substr(0, name.size() - 5) + ".so";
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) Fail(dlerror());
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library_, "ModuleEntry"));
    auto factory = reinterpret_cast<void* (*)()>(dlsym(library_, "GetPluginFactory"));
    if (entry == nullptr || factory == nullptr || !entry(library_)) Fail("no VST3 entry points");
    factory_ = static_cast<v3_plugin_factory**>(factory());
    v3_class_info info{};
    for (int32_t i = 0; i < v3_cpp_obj(factory_)->num_classes(factory_); ++i) {
      v3_cpp_obj(factory_)->get_class_info(factory_, i, &info);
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
    if (v3_cpp_obj_initialize(component, nullptr) != V3_OK) Fail("cannot initialize the component");
    return component;
  }
  static void Destroy(v3_component** component) {
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
  }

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
  for (; end < state.size() && state[end] != 0xfe; ++end) {
    if (state[end] == 0) {
      fields.push_back(field);
      field.clear();
    } else {
      field += static_cast<char>(state[end]);
    }
  }
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    for (const auto& [key, value] : values) {
      if (fields[i] == key) fields[i + 1] = value;
    }
  }
  std::vector<uint8_t> out;
  for (const std::string& f : fields) {
    out.insert(out.end(), f.begin(), f.end());
    out.push_back(0);
  }
  out.insert(out.end(), state.begin() + static_cast<std::ptrdiff_t>(end), state.end());
  return out;
}

}  // namespace tarsk::plugin::test
