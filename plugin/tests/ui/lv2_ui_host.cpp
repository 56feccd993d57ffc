// SPDX-License-Identifier: GPL-3.0-or-later
// A small LV2 host with the plug-in's own interface shown: the plug-in runs on lilv, silent, in
// calls of 256 frames; the interface is shown in a window of its own (the show interface) with
// the plug-in instance handed over (instance and data access). It tells every value the interface
// writes and takes values from its input as a host's automation would.
//
//   tarsk-lv2-ui-host BUNDLE_DIR [SCALE]
// Input lines: "set SYMBOL VALUE" (the host changes a control), "get SYMBOL" (prints
// "value SYMBOL V"), "values" (prints "values SYMBOL=V ..." for every control), "note KEY" (a
// note-on, velocity 100), "off KEY" (its note-off), "brightness" (prints "brightness B":
// the energy of the output's first difference over the energy of the output, over the last
// tenth of a second; higher for a brighter sound), "level" (prints "level L": the output's mean
// square over the last tenth of a second, in dB, -999 for digital silence), "quit". Output lines:
// "ui SYMBOL VALUE" for each value the interface writes, "ready" once the interface is shown.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs an LV2 plug-in and its interface in one process and on one loop: each turn builds the MIDI
// input, runs a block, measures the audio, lets the interface idle, then handles the input lines
// that have arrived. The control values in Host are the meeting point: the plug-in's control ports
// point straight at them, the interface writes them through a callback, and input lines set or
// read them. Set-up order matters: ports are connected before activation, and the values are in
// place before the interface is instantiated, since it may write back at once. Teardown ends the
// interface before the instance it was handed.
constexpr const char* kUri = "urn:kx:tarsk";
constexpr uint32_t kBlock = 256;
constexpr int kRate = 48000;

// Gives each URI a number, its place in the list plus one, so 0 is never handed out; LV2 reserves
// 0 for "no URID". A URI seen before gets its old number. The options in main show it:
// maxBlockLength becomes 1, Int 2, minBlockLength 3, and the second Int is 2 again. Entries must
// not be removed or reordered, as the numbers already given out would change meaning.
struct UridMap {
  std::vector<std::string> uris;
  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& self = *static_cast<UridMap*>(handle);
    for (size_t i = 0; i < self.uris.size(); ++i) {
      if (self.uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    self.uris.emplace_back(uri);
    return static_cast<LV2_URID>(self.uris.size());
  }
};

// Refuses each request, so a plug-in that asks for background work is told there is no space and
// nothing is run later.
LV2_Worker_Status ScheduleWork(LV2_Worker_Schedule_Handle, uint32_t, const void*) {
  return LV2_WORKER_ERR_NO_SPACE;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tarsk-lv2-ui-host: %s\n", what);
  std::exit(1);
}

// Three lists indexed by LV2 port number. They cover audio and atom ports too, so that a port
// number needs no translation; isControl tells which entries of controls mean anything.
struct Host {
  std::vector<float> controls;
  std::vector<std::string> symbols;
  std::vector<bool> isControl;

  // Returns the port number, or -1 for an unknown symbol and for one that names an audio or atom
  // port.
  int Find(const std::string& symbol) const {
    for (size_t p = 0; p < symbols.size(); ++p) {
      if (isControl[p] && symbols[p] == symbol) return static_cast<int>(p);
    }
    return -1;
  }
};

// Called by the interface, with the Host given at instantiation as controller. The new value needs
// no further delivery: the plug-in's port points at the same float and reads it in the next run.
void WriteFromUi(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
                 const void* buffer) {
  auto& host = *static_cast<Host*>(controller);
  // Protocol 0 is LV2's plain float for a control port; other protocols are dropped. The range
  // test must come before isControl is indexed.
  if (protocol != 0 || size != sizeof(float) || port >= host.controls.size() ||
      !host.isControl[port])
    return;
  float value;
  std::memcpy(&value, buffer, sizeof value);
  host.controls[port] = value;
  std::printf("ui %s %.6f\n", host.symbols[port].c_str(), static_cast<double>(value));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: tarsk-lv2-ui-host BUNDLE_DIR [SCALE]");
  // A missing or unreadable scale gives 0, and the scale option is then left out further down.
  const float scale = argc > 2 ? std::strtof(argv[2], nullptr) : 0.0f;

  LilvWorld* world = lilv_world_new();
  std::string dir = argv[1];
  // lilv wants a bundle's URI to end in a slash: "x.lv2" becomes "x.lv2/".
  if (dir.back() != '/') dir += '/';
  LilvNode* bundle = lilv_new_file_uri(world, nullptr, dir.c_str());
  lilv_world_load_bundle(world, bundle);
  lilv_node_free(bundle);
  LilvNode* uri = lilv_new_uri(world, kUri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  lilv_node_free(uri);
  if (plugin == nullptr) Fail("no plug-in in the bundle");

  UridMap urids;
  LV2_URID_Map map{&urids, UridMap::Map};
  // The options hold pointers to these locals, not copies, so they must live as long as the
  // plug-in and the interface may read them.
  const int32_t maxBlock = kBlock, minBlock = 1;
  const float sampleRate = kRate;
  std::vector<LV2_Options_Option> options = {
      {LV2_OPTIONS_INSTANCE, 0, UridMap::Map(&urids, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
       UridMap::Map(&urids, LV2_ATOM__Int), &maxBlock},
      {LV2_OPTIONS_INSTANCE, 0, UridMap::Map(&urids, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
       UridMap::Map(&urids, LV2_ATOM__Int), &minBlock},
      {LV2_OPTIONS_INSTANCE, 0, UridMap::Map(&urids, LV2_PARAMETERS__sampleRate), sizeof(float),
       UridMap::Map(&urids, LV2_ATOM__Float), &sampleRate},
  };
  if (scale > 0) {
    options.push_back({LV2_OPTIONS_INSTANCE, 0, UridMap::Map(&urids, LV2_UI__scaleFactor),
                       sizeof(float), UridMap::Map(&urids, LV2_ATOM__Float), &scale});
  }
  // The zero entry ends the list, so a further option has to be pushed before it. The data pointer
  // is taken only afterwards, because push_back may move the array.
  options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
  // The plug-in and the interface get this same map, so a URID means the same to both.
  LV2_Feature mapFeature{LV2_URID__map, &map};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, options.data()};
  LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
  LV2_Worker_Schedule schedule{nullptr, ScheduleWork};
  LV2_Feature workerFeature{LV2_WORKER__schedule, &schedule};
  const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, &workerFeature,
                                   nullptr};
  LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, features);
  if (instance == nullptr) Fail("instantiation failed");

  Host host;
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> mins(ports), maxs(ports), defaults(ports);
  lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
  // Sized once, before the ports are connected: growing the list later would move the floats and
  // leave the plug-in with dangling pointers.
  host.controls.assign(ports, 0.0f);
  host.isControl.assign(ports, false);
  LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
  LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
  LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
  std::vector<float> audio(kBlock);
  // Atoms need 8-byte alignment. After the 16 bytes of sequence header and body, 4096 bytes leave
  // room for 170 three-byte messages in one call.
  alignas(8) static uint8_t sequenceBuffer[4096];
  auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(sequenceBuffer);
  for (uint32_t p = 0; p < ports; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    host.symbols.emplace_back(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
    if (lilv_port_is_a(plugin, port, audioClass)) {
      // Each audio port gets this one buffer; the measurements read what it holds after a run.
      lilv_instance_connect_port(instance, p, audio.data());
    } else if (lilv_port_is_a(plugin, port, atomClass)) {
      lilv_instance_connect_port(instance, p, sequence);
    } else if (lilv_port_is_a(plugin, port, controlClass)) {
      host.isControl[p] = true;
      host.controls[p] = defaults[p];
      lilv_instance_connect_port(instance, p, &host.controls[p]);
    }
  }
  lilv_node_free(audioClass);
  lilv_node_free(controlClass);
  lilv_node_free(atomClass);
  lilv_instance_activate(instance);

  // The interface: the bundle's one UI, from its own binary.
  const LilvUIs* uis = lilv_plugin_get_uis(plugin);
  LilvIter* it = lilv_uis_begin(uis);
  if (lilv_uis_is_end(uis, it)) Fail("the plug-in has no interface");
  const LilvUI* ui = lilv_uis_get(uis, it);
  const char* uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
  char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
  void* library = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) Fail(dlerror());
  using DescriptorFunction = const LV2UI_Descriptor* (*)(uint32_t);
  auto descriptorOf = reinterpret_cast<DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
  if (descriptorOf == nullptr) Fail("no lv2ui_descriptor");
  const LV2UI_Descriptor* descriptor = nullptr;
  // Descriptors are asked for by rising index until null, so running out without a match leaves
  // the pointer null for the check below.
  for (uint32_t i = 0; (descriptor = descriptorOf(i)) != nullptr; ++i) {
    if (std::strcmp(descriptor->URI, uiUri) == 0) break;
  }
  if (descriptor == nullptr) Fail("the interface's binary does not describe it");

  // With the raw instance handle and the plug-in's extension_data, the interface can reach the
  // live instance directly, past the control ports.
  LV2_Extension_Data_Feature dataAccess{lilv_instance_get_descriptor(instance)->extension_data};
  LV2_Feature instanceFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(instance)};
  LV2_Feature dataFeature{LV2_DATA_ACCESS_URI, &dataAccess};
  const LV2_Feature* uiFeatures[] = {&mapFeature, &optionsFeature, &instanceFeature, &dataFeature,
                                     nullptr};
  char* bundlePath = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle handle = descriptor->instantiate(descriptor, kUri, bundlePath, WriteFromUi, &host,
                                                &widget, uiFeatures);
  if (handle == nullptr) Fail("the interface did not start");
  const auto* show =
      static_cast<const LV2UI_Show_Interface*>(descriptor->extension_data(LV2_UI__showInterface));
  const auto* idle =
      static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
  if (show == nullptr || idle == nullptr) Fail("the interface has no show or idle interface");
  // The interface doesn't see the host's values by itself; sending them before the window is shown
  // makes it open with the current settings.
  for (uint32_t p = 0; p < ports; ++p) {
    if (host.isControl[p]) descriptor->port_event(handle, p, sizeof(float), 0, &host.controls[p]);
  }
  show->show(handle);
  std::printf("ready\n");
  std::fflush(stdout);

  // The output's energy and its first difference's, over the last 19 calls (about 0.1 s).
  constexpr int kWindow = 19;
  double energy[kWindow] = {}, difference[kWindow] = {};
  int call = 0;
  float previous = 0;
  std::vector<std::array<uint8_t, 3>> pending;  // MIDI messages for the next call
  const LV2_URID midiEvent = UridMap::Map(&urids, LV2_MIDI__MidiEvent);

  std::string line;
  bool running = true;
  while (running) {
    // The header is rebuilt before each run. The size leaves out the atom header, so the 8 bytes
    // of the body alone mean an empty sequence; unit 0 counts time in frames.
    sequence->atom.type = UridMap::Map(&urids, LV2_ATOM__Sequence);
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    for (const auto& bytes : pending) {
      // The next event goes at the current end of the sequence. An event is 16 bytes plus 3 of
      // MIDI, padded to 24: the first starts 8 bytes into the atom's contents and makes the size
      // 32, the second starts at 32 and makes it 56. Without the padding the next event would be
      // misaligned.
      auto* event = reinterpret_cast<LV2_Atom_Event*>(
          reinterpret_cast<uint8_t*>(&sequence->atom + 1) + sequence->atom.size);
      event->time.frames = 0;
      event->body.type = midiEvent;
      event->body.size = 3;
      std::memcpy(event + 1, bytes.data(), 3);
      sequence->atom.size += static_cast<uint32_t>(lv2_atom_pad_size(sizeof(LV2_Atom_Event) + 3));
    }
    pending.clear();
    lilv_instance_run(instance, kBlock);
    double e = 0, d = 0;
    for (const float x : audio) {
      e += static_cast<double>(x) * x;
      d += static_cast<double>(x - previous) * (x - previous);
      previous = x;
    }
    // A ring: call 19 overwrites the slot of call 0. Unused slots are zero.
    energy[call % kWindow] = e;
    difference[call % kWindow] = d;
    ++call;
    if (idle->idle(handle) != 0) break;  // the window was closed
    pollfd input{0, POLLIN, 0};
    // A zero timeout takes only what has already arrived, so waiting for input never holds up the
    // audio or the window. A partial line stays in `line` until its end comes in a later turn.
    while (running && poll(&input, 1, 0) > 0) {
      char c;
      // End of input or a read error ends the program as "quit" does.
      if (read(0, &c, 1) != 1) {
        running = false;
        break;
      }
      if (c != '\n') {
        line += c;
        continue;
      }
      char symbol[128];
      float value = 0;
      if (std::sscanf(line.c_str(), "set %127s %f", symbol, &value) == 2) {
        const int p = host.Find(symbol);
        if (p >= 0) {
          host.controls[static_cast<size_t>(p)] = value;
          // The plug-in finds the value through its port, but the interface has to be told. An
          // unknown symbol changes nothing and prints nothing.
          descriptor->port_event(handle, static_cast<uint32_t>(p), sizeof(float), 0, &value);
        }
      } else if (std::sscanf(line.c_str(), "get %127s", symbol) == 1) {
        const int p = host.Find(symbol);
        std::printf("value %s %.6f\n", symbol,
                    p >= 0 ? static_cast<double>(host.controls[static_cast<size_t>(p)]) : -1.0);
        std::fflush(stdout);
      } else if (line == "values") {
        std::printf("values");
        for (size_t p = 0; p < host.symbols.size(); ++p) {
          if (host.isControl[p])
            std::printf(" %s=%.6f", host.symbols[p].c_str(), static_cast<double>(host.controls[p]));
        }
        std::printf("\n");
        std::fflush(stdout);
      } else if (std::sscanf(line.c_str(), "note %f", &value) == 1) {
        // "note 60" becomes the bytes 0x90, 60, 100 on the first MIDI channel; a fraction in the
        // key is cut off.
        pending.push_back({0x90, static_cast<uint8_t>(value), 100});
      } else if (std::sscanf(line.c_str(), "off %f", &value) == 1) {
        pending.push_back({0x80, static_cast<uint8_t>(value), 0});
      } else if (line == "brightness") {
        double e = 0, d = 0;
        for (int i = 0; i < kWindow; ++i) {
          e += energy[i];
          d += difference[i];
        }
        // Loudness cancels out: a constant level gives 0, and samples alternating between a and -a
        // give (2a)² / a² = 4. Silence prints 0 instead of dividing by zero.
        std::printf("brightness %.6f\n", e > 0 ? d / e : 0.0);
        std::fflush(stdout);
      } else if (line == "level") {
        double e = 0;
        for (const double x : energy) e += x;
        // The divisor is 19 * 256 = 4864 samples. A sine of amplitude 1 has mean square 0.5 and
        // prints about -3.0. In the first 18 calls the empty slots count as silence and lower the
        // result.
        std::printf("level %.1f\n", e > 0 ? 10 * std::log10(e / (kWindow * kBlock)) : -999.0);
        std::fflush(stdout);
      } else if (line == "quit") {
        running = false;
      }
      line.clear();
    }
    usleep(5000);  // about the 5.3 ms of a 256-frame call at 48 kHz
  }
  // A closed window, the end of input and "quit" all come here. The interface holds the instance's
  // handle, so it is cleaned up before the instance is freed; the world goes last, as it owns the
  // plug-in and interface data used above.
  show->hide(handle);
  descriptor->cleanup(handle);
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  lilv_free(bundlePath);
  lilv_free(binary);
  lilv_world_free(world);
  return 0;
}
