// SPDX-License-Identifier: GPL-3.0-or-later
// A small LV2 host on lilv: loads the bundle, plays the scripted sequence through the plug-in at
// several host block sizes, and checks that every block size gives the same bits, that the
// plug-in reports its latency and that its audio call allocates nothing.
//
//   tarsk-lv2-host BUNDLE_DIR OUTPUT.raw [block size]...
// OUTPUT.raw gets the first block size's samples, 32-bit floats.
//
//   tarsk-lv2-host --preset LABEL BUNDLE_DIR OUTPUT.raw     (and the right output OUTPUT.raw.right)
// The sequence with the bundle's preset of that label in place of its patch, reproducible.
//
//   tarsk-lv2-host --rates BUNDLE_DIR
// Instances at two rates side by side, and an active instance whose rate the host changes.
//
//   tarsk-lv2-host --bench BUNDLE_DIR
// The render cost of the benchmarks' heavy patch with 20 held notes through the LV2 against
// the native machine's, in the same process: figures for scripts/run-bench.sh.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <string>
#include <vector>

#include "machine/machine_info.h"
#include "plugin/tests/pitch.h"
#include "plugin/tests/sequence.h"
#include "tests/support/clocks.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/patches.h"

namespace {

using tarsk::plugin::test::kFrames;
using tarsk::plugin::test::kSampleRate;
using tarsk::plugin::test::PitchHz;

constexpr const char* kUri = "urn:kx:tarsk";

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

// The plug-in asks for a worker (it has no state values, so it never schedules work).
LV2_Worker_Status ScheduleWork(LV2_Worker_Schedule_Handle, uint32_t, const void*) {
  return LV2_WORKER_ERR_NO_SPACE;
}

struct Result {
  std::vector<float> samples;  // the left output
  std::vector<float> right;
  float latency = -1.0f;
  long allocations = 0;
  int64_t runNs = 0;            // thread CPU time in the audio calls after `measureFrom`
  std::vector<int64_t> callNs;  // the same, call by call
};

using tarsk::support::ThreadCpuNs;

// What one play does: control values by port symbol (others keep their defaults), MIDI events,
// length, and where the timing starts.
struct Script {
  int sampleRate = kSampleRate;
  uint32_t frames = kFrames;
  std::vector<std::pair<std::string, float>> controls;
  std::vector<tarsk::plugin::test::Event> events;
  uint32_t measureFrom = 0;
  bool keepSamples = true;
  // Called after each measured audio call, outside its timing, with the call's number from
  // `measureFrom` on: where a benchmark renders its other side in turns with this one.
  std::function<void(size_t)> afterCall;
};

Script Sequence(bool reproducible) {
  Script script;
  for (const auto& [name, value] : tarsk::plugin::test::Patch())
    script.controls.emplace_back(name, static_cast<float>(value));
  script.controls.emplace_back("Reproducible", reproducible ? 1.0f : 0.0f);
  script.events = tarsk::plugin::test::Events();
  return script;
}

class Lv2Host {
public:
  explicit Lv2Host(const std::string& bundle) : world_(lilv_world_new()) {
    std::string dir = bundle;
    if (dir.empty() || dir.back() != '/') dir += '/';
    LilvNode* node = lilv_new_file_uri(world_, nullptr, dir.c_str());
    lilv_world_load_bundle(world_, node);
    lilv_node_free(node);
    LilvNode* uri = lilv_new_uri(world_, kUri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    if (plugin_ == nullptr) {
      std::fprintf(stderr, "no plug-in %s in %s\n", kUri, bundle.c_str());
      std::exit(1);
    }
  }
  ~Lv2Host() { lilv_world_free(world_); }

  // The port values of the plug-in's preset with this label, or an empty list.
  std::vector<std::pair<std::string, float>> Preset(const std::string& label) {
    UridMap urids;
    LV2_URID_Map map{&urids, UridMap::Map};
    struct Values {
      UridMap* urids;
      std::vector<std::pair<std::string, float>> list;
    } values{&urids, {}};
    LilvNode* presetClass = lilv_new_uri(world_, "http://lv2plug.in/ns/ext/presets#Preset");
    LilvNode* labelProperty = lilv_new_uri(world_, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNodes* presets = lilv_plugin_get_related(plugin_, presetClass);
    LILV_FOREACH(nodes, i, presets) {
      const LilvNode* preset = lilv_nodes_get(presets, i);
      lilv_world_load_resource(world_, preset);
      LilvNode* name = lilv_world_get(world_, preset, labelProperty, nullptr);
      const bool match = name != nullptr && label == lilv_node_as_string(name);
      lilv_node_free(name);
      if (!match) continue;
      LilvState* state = lilv_state_new_from_world(world_, &map, preset);
      if (state == nullptr) continue;
      lilv_state_emit_port_values(
          state,
          [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
            auto& v = *static_cast<Values*>(data);
            float x = 0.0f;
            if (type == UridMap::Map(v.urids, LV2_ATOM__Float) && size == 4) {
              std::memcpy(&x, value, 4);
            } else if (type == UridMap::Map(v.urids, LV2_ATOM__Int) && size == 4) {
              int32_t i;
              std::memcpy(&i, value, 4);
              x = static_cast<float>(i);
            } else if (type == UridMap::Map(v.urids, LV2_ATOM__Double) && size == 8) {
              double d;
              std::memcpy(&d, value, 8);
              x = static_cast<float>(d);
            } else {
              return;
            }
            v.list.emplace_back(symbol, x);
          },
          &values);
      lilv_state_free(state);
    }
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
    lilv_node_free(labelProperty);
    return values.list;
  }

  class Instance;

  // Plays the script in host calls of `block` frames.
  Result Play(uint32_t block, const Script& script);

private:
  LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
};

// One instance of the plug-in, activated with the script's controls and rate, played call by
// call with the script's events.
class Lv2Host::Instance {
public:
  Instance(Lv2Host& host, uint32_t maxBlock, const Script& script)
      : plugin_(host.plugin_),
        script_(script),
        maxBlock_(static_cast<int32_t>(maxBlock)),
        map_{&urids_, UridMap::Map},
        audio_(maxBlock),
        right_(maxBlock),
        sequenceBuffer_(1 << 13) {
    midiEvent_ = UridMap::Map(&urids_, LV2_MIDI__MidiEvent);
    sequenceType_ = UridMap::Map(&urids_, LV2_ATOM__Sequence);
    options_[0] = {LV2_OPTIONS_INSTANCE,
                   0,
                   UridMap::Map(&urids_, LV2_BUF_SIZE__maxBlockLength),
                   sizeof(int32_t),
                   UridMap::Map(&urids_, LV2_ATOM__Int),
                   &maxBlock_};
    options_[1] = {LV2_OPTIONS_INSTANCE,
                   0,
                   UridMap::Map(&urids_, LV2_BUF_SIZE__minBlockLength),
                   sizeof(int32_t),
                   UridMap::Map(&urids_, LV2_ATOM__Int),
                   &minBlock_};
    options_[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    mapFeature_ = {LV2_URID__map, &map_};
    optionsFeature_ = {LV2_OPTIONS__options, options_};
    boundedFeature_ = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    workerFeature_ = {LV2_WORKER__schedule, &schedule_};
    const LV2_Feature* features[] = {&mapFeature_, &optionsFeature_, &boundedFeature_,
                                     &workerFeature_, nullptr};

    instance_ = lilv_plugin_instantiate(plugin_, script.sampleRate, features);
    if (instance_ == nullptr) {
      std::fprintf(stderr, "instantiation failed\n");
      std::exit(1);
    }
    const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    controls_.assign(ports, 0.0f);
    std::vector<float> mins(ports), maxs(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defaults.data());
    LilvWorld* world = host.world_;
    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    for (uint32_t p = 0; p < ports; ++p) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, p);
      const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
      if (lilv_port_is_a(plugin_, port, audioClass)) {
        lilv_instance_connect_port(instance_, p,
                                   symbol == "lv2_out_right" ? right_.data() : audio_.data());
      } else if (lilv_port_is_a(plugin_, port, atomClass)) {
        lilv_instance_connect_port(instance_, p, sequenceBuffer_.data());
      } else if (lilv_port_is_a(plugin_, port, controlClass)) {
        controls_[p] = defaults[p];
        for (const auto& [name, value] : script.controls) {
          if (name == symbol) controls_[p] = value;
        }
        if (!lilv_port_is_a(plugin_, port, inputClass) && symbol == "lv2_latency")
          latencyPort_ = static_cast<int>(p);
        lilv_instance_connect_port(instance_, p, &controls_[p]);
      }
    }
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(atomClass);
    lilv_node_free(inputClass);
    lilv_instance_activate(instance_);
  }
  ~Instance() {
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // One audio call of n frames from `pos` on, with the script's events in it; returns the
  // thread CPU time it took and adds its allocations to `allocations`.
  int64_t Run(uint32_t pos, uint32_t n, long& allocations) {
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(sequenceBuffer_.data());
    sequence->atom.type = sequenceType_;
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    const auto& events = script_.events;
    for (; next_ < events.size() && events[next_].frame < pos + n; ++next_) {
      auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(&sequence->body) +
                                                      sequence->atom.size);
      event->time.frames = events[next_].frame - pos;
      event->body.type = midiEvent_;
      const uint32_t size = tarsk::plugin::test::MessageSize(events[next_]);
      event->body.size = size;
      std::memcpy(event + 1, tarsk::plugin::test::MessageBytes(events[next_]), size);
      sequence->atom.size += lv2_atom_pad_size(sizeof(LV2_Atom_Event) + size);
    }
    tarsk::support::StartCountingThisThread();
    const int64_t t0 = ThreadCpuNs();
    lilv_instance_run(instance_, n);
    const int64_t ns = ThreadCpuNs() - t0;
    allocations += static_cast<long>(tarsk::support::StopCountingThisThread().allocations);
    return ns;
  }

  // The options interface, as a host that changes the rate of an active instance uses it.
  bool SetSampleRate(float rate) {
    const auto* interface = static_cast<const LV2_Options_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_OPTIONS__interface));
    if (interface == nullptr || interface->set == nullptr) return false;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, UridMap::Map(&urids_, LV2_PARAMETERS__sampleRate), sizeof(float),
         UridMap::Map(&urids_, LV2_ATOM__Float), &rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    return interface->set(lilv_instance_get_handle(instance_), options) == LV2_OPTIONS_SUCCESS;
  }

  const float* Audio() const { return audio_.data(); }
  const float* Right() const { return right_.data(); }
  float Latency() const {
    return latencyPort_ >= 0 ? controls_[static_cast<size_t>(latencyPort_)] : -1.0f;
  }

private:
  const LilvPlugin* plugin_;
  const Script& script_;
  int32_t maxBlock_;
  int32_t minBlock_ = 1;
  UridMap urids_;
  LV2_URID_Map map_;
  LV2_URID midiEvent_ = 0, sequenceType_ = 0;
  LV2_Options_Option options_[3];
  LV2_Worker_Schedule schedule_{nullptr, ScheduleWork};
  LV2_Feature mapFeature_, optionsFeature_, boundedFeature_, workerFeature_;
  LilvInstance* instance_ = nullptr;
  std::vector<float> controls_;
  std::vector<float> audio_;  // the left output, the mono output it was
  std::vector<float> right_;
  std::vector<uint64_t> sequenceBuffer_;  // 64 KiB, 8-byte aligned
  int latencyPort_ = -1;
  size_t next_ = 0;
};

Result Lv2Host::Play(uint32_t block, const Script& script) {
  Instance instance(*this, block, script);
  Result result;
  if (script.keepSamples) result.samples.reserve(script.frames);
  for (uint32_t pos = 0; pos < script.frames; pos += block) {
    const uint32_t n = std::min<uint32_t>(block, script.frames - pos);
    const int64_t ns = instance.Run(pos, n, result.allocations);
    if (pos >= script.measureFrom) {
      result.runNs += ns;
      result.callNs.push_back(ns);
      if (script.afterCall) script.afterCall(result.callNs.size() - 1);
    }
    if (script.keepSamples) {
      result.samples.insert(result.samples.end(), instance.Audio(), instance.Audio() + n);
      result.right.insert(result.right.end(), instance.Right(), instance.Right() + n);
    }
  }
  result.latency = instance.Latency();
  return result;
}

}  // namespace

// The benchmarks' heavy patch, 20 held notes, blocks of 256 at 44100 Hz with the tables settled
// (reproducible mode: the table service steps to idle after every call, as the native
// benchmark's deterministic host does); one second of pre-roll, then ten measured. The native
// machine renders the same in turns of 20 calls with the plug-in, in this process and thread, so
// that both sides of each pair of turns run under the same conditions; the ratio is the median
// over the pairs.
int Bench(const char* bundle) {
  using namespace tarsk::support;
  constexpr int kVoices = 20, kTurn = 20;
  constexpr uint32_t kMeasured = 10 * kBenchRate;
  const int blocks = static_cast<int>(kMeasured / kBenchBlock);

  tarsk::host::Host native(kBenchRate, kBenchTick, tarsk::host::Scheduling::Deterministic);
  ApplyPatch(native, Patch::Heavy);
  StartNotes(native, kVoices);
  float buffer[kBenchBlock];
  for (int i = 0; i < kBenchRate / kBenchBlock; ++i) native.Render(buffer, kBenchBlock);
  int inTick = 0;
  std::vector<int64_t> nativeTurnNs;
  nativeTurnNs.reserve(static_cast<size_t>(blocks / kTurn) + 1);
  const auto nativeTurn = [&] {
    const int64_t t0 = ThreadCpuNs();
    for (int i = 0; i < kTurn; ++i) {
      if (++inTick == kBenchTick / kBenchBlock) {
        inTick = 0;
        native.Apply();
      }
      native.Render(buffer, kBenchBlock);
    }
    nativeTurnNs.push_back(ThreadCpuNs() - t0);
  };

  Script script;
  script.sampleRate = kBenchRate;
  script.frames = kBenchRate + kMeasured;
  script.measureFrom = kBenchRate;
  script.keepSamples = false;
  for (const PatchValue& p : kHeavyPatch)
    script.controls.emplace_back(p.name, static_cast<float>(p.value));
  script.controls.emplace_back("Reproducible", 1.0f);
  for (int t = 0; t < kVoices; ++t) {
    script.events.push_back({0, {0x90, static_cast<uint8_t>(BenchSemitone(t)), 100}});
  }
  script.afterCall = [&](size_t call) {
    if ((call + 1) % kTurn == 0) nativeTurn();
  };
  Lv2Host host(bundle);
  const Result lv2 = host.Play(kBenchBlock, script);

  std::vector<double> ratios;
  int64_t nativeNs = 0, pairedLv2Ns = 0;
  for (size_t turn = 0; turn < nativeTurnNs.size(); ++turn) {
    int64_t ns = 0;
    for (size_t c = turn * kTurn; c < (turn + 1) * kTurn; ++c) ns += lv2.callNs[c];
    pairedLv2Ns += ns;
    nativeNs += nativeTurnNs[turn];
    ratios.push_back(static_cast<double>(ns) / static_cast<double>(nativeTurnNs[turn]));
  }
  std::sort(ratios.begin(), ratios.end());
  const double pairedVoiceSamples =
      static_cast<double>(nativeTurnNs.size()) * kTurn * kBenchBlock * kVoices;

  // The native machine on the plug-ins' grid (calls of 128 samples), to tell the cost of the
  // grid from the cost of the adapter and the format.
  tarsk::host::Host grid(kBenchRate, 128, tarsk::host::Scheduling::Deterministic);
  ApplyPatch(grid, Patch::Heavy);
  StartNotes(grid, kVoices);
  for (int i = 0; i < kBenchRate / 128; ++i) grid.Render(buffer, 128);
  const int64_t t1 = ThreadCpuNs();
  for (int i = 0; i < 2 * blocks; ++i) grid.Render(buffer, 128);
  const int64_t gridNs = ThreadCpuNs() - t1;
  const double voiceSamples = static_cast<double>(blocks) * kBenchBlock * kVoices;
  std::printf("lv2_native_grid128_heavy_20v_host_ns_per_voice_sample %.4f ns/voice-sample\n",
              static_cast<double>(gridNs) / voiceSamples);
  std::printf("lv2_heavy_20v_host_ns_per_voice_sample %.4f ns/voice-sample\n",
              static_cast<double>(pairedLv2Ns) / pairedVoiceSamples);
  std::printf("lv2_native_heavy_20v_host_ns_per_voice_sample %.4f ns/voice-sample\n",
              static_cast<double>(nativeNs) / pairedVoiceSamples);
  std::printf("lv2_to_native %.4f x\n", ratios.empty() ? 0.0 : ratios[ratios.size() / 2]);
  return 0;
}

int PlayPreset(const char* label, const char* bundle, const char* output) {
  Lv2Host host(bundle);
  Script script = Sequence(true);
  script.controls = host.Preset(label);
  std::printf("preset \"%s\": %zu port values\n", label, script.controls.size());
  if (script.controls.size() < tarsk::kGlobalParameterCount) {
    std::printf("FAIL: the preset does not set every parameter\n");
    return 1;
  }
  script.controls.emplace_back("Reproducible", 1.0f);
  const Result r = host.Play(256, script);
  // The left output to OUTPUT, the right one to OUTPUT.right.
  for (const auto& [path, samples] : {std::pair{std::string(output), &r.samples},
                                      std::pair{std::string(output) + ".right", &r.right}}) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr ||
        std::fwrite(samples->data(), sizeof(float), samples->size(), out) != samples->size())
      return 1;
    std::fclose(out);
  }
  return 0;
}

// A sine at A4 (440 Hz), reproducible, `seconds` long; the note starts at frame 0 and again at
// `restrike` (when not 0), as a host that has re-created its instance would send it.
Script SineNote(int rate, double seconds, uint32_t restrike = 0) {
  Script script;
  script.sampleRate = rate;
  script.frames = static_cast<uint32_t>(seconds * rate);
  for (const auto& [name, value] : {std::pair<const char*, float>{"Osc1Width", 0},
                                    {"Attack", 0},
                                    {"Decay", 0},
                                    {"Sustain", 128},
                                    {"Release", 128},
                                    {"Reproducible", 1}}) {
    script.controls.emplace_back(name, value);
  }
  script.events.push_back({0, {0x90, 69, 100}});
  if (restrike != 0) {
    script.events.push_back({restrike - 1, {0x80, 69, 0}});
    script.events.push_back({restrike, {0x90, 69, 100}});
  }
  return script;
}

// Instances at their own rates: two at 44.1 and 48 kHz, made and played side by side in calls
// that alternate, each play A4 at 440 Hz and each gives the bits it gives alone; an instance
// whose rate the host changes through the options interface while it is active plays at the new
// rate.
int Rates(const char* bundle) {
  Lv2Host host(bundle);
  int failures = 0;
  const int rates[] = {44100, 48000};
  constexpr uint32_t kBlock = 256;
  std::vector<float> alone[2], together[2];
  Script scripts[2] = {SineNote(rates[0], 1.0), SineNote(rates[1], 1.0)};
  for (int k = 0; k < 2; ++k) alone[k] = host.Play(kBlock, scripts[k]).samples;
  {
    Lv2Host::Instance a(host, kBlock, scripts[0]), b(host, kBlock, scripts[1]);
    Lv2Host::Instance* both[] = {&a, &b};
    long allocations = 0;
    for (uint32_t pos = 0; pos < scripts[1].frames; pos += kBlock) {
      for (int k = 0; k < 2; ++k) {
        if (pos >= scripts[k].frames) continue;
        const uint32_t n = std::min(kBlock, scripts[k].frames - pos);
        both[k]->Run(pos, n, allocations);
        together[k].insert(together[k].end(), both[k]->Audio(), both[k]->Audio() + n);
      }
    }
  }
  for (int k = 0; k < 2; ++k) {
    const double hz = PitchHz(alone[k], static_cast<size_t>(rates[k] / 10), rates[k]);
    std::printf("%d Hz: A4 at %.3f Hz alone, %s side by side\n", rates[k], hz,
                together[k] == alone[k] ? "the same bits" : "OTHER BITS");
    if (std::abs(hz - 440.0) > 0.5 || together[k] != alone[k]) ++failures;
  }

  // 48 kHz, then 96 kHz from half a second on, where the host strikes the note again.
  const Script script = SineNote(48000, 1.5, 24000);
  Lv2Host::Instance changed(host, kBlock, script);
  std::vector<float> after;
  long allocations = 0;
  for (uint32_t pos = 0; pos < script.frames; pos += kBlock) {
    if (pos == 24000 - 24000 % kBlock) {
      if (!changed.SetSampleRate(96000.0f)) {
        std::printf("FAIL: the options interface refused the rate\n");
        ++failures;
      }
    }
    changed.Run(pos, kBlock, allocations);
    if (pos >= 24000) after.insert(after.end(), changed.Audio(), changed.Audio() + kBlock);
  }
  const double hz = PitchHz(after, 9600, 96000);
  std::printf("48 kHz changed to 96 kHz while active: A4 at %.3f Hz\n", hz);
  if (std::abs(hz - 440.0) > 0.5) ++failures;
  return failures == 0 ? 0 : 1;
}

// The expression sequence in calls of 333 frames, into OUTPUT.raw, for the renderer to match.
int PlayExpression(const char* bundle, const char* output) {
  Lv2Host host(bundle);
  Script script = Sequence(true);
  for (const auto& control : tarsk::plugin::test::ExpressionControls())
    script.controls.push_back(control);
  script.events = tarsk::plugin::test::ExpressionEvents();
  const Result r = host.Play(333, script);
  // Tuning messages among them: taken on the audio thread, they allocate nothing either.
  if (r.allocations != 0) {
    std::fprintf(stderr, "FAIL: %ld allocations in the audio calls\n", r.allocations);
    return 1;
  }
  FILE* out = std::fopen(output, "wb");
  if (out == nullptr ||
      std::fwrite(r.samples.data(), sizeof(float), r.samples.size(), out) != r.samples.size()) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  std::fclose(out);
  return 0;
}

// The scripted performance with Oscillator 2's double apart from its main reader at `percent`,
// in calls of 333 frames, the left output into OUTPUT and the right into OUTPUT.right, for the
// renderer's --width to match.
int PlayWidth(float percent, const char* bundle, const char* output) {
  Lv2Host host(bundle);
  Script script = Sequence(true);
  script.controls.emplace_back("DoubleWidth", percent);
  const Result r = host.Play(333, script);
  for (const auto& [path, samples] : {std::pair{std::string(output), &r.samples},
                                      std::pair{std::string(output) + ".right", &r.right}}) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr ||
        std::fwrite(samples->data(), sizeof(float), samples->size(), out) != samples->size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(out);
  }
  if (r.samples == r.right) {
    std::printf("FAIL: with a double width both outputs are the same\n");
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--expression") == 0)
    return PlayExpression(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--bench") == 0) return Bench(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--rates") == 0) return Rates(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "--preset") == 0)
    return PlayPreset(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "--width") == 0)
    return PlayWidth(static_cast<float>(std::atof(argv[2])), argv[3], argv[4]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: tarsk-lv2-host BUNDLE_DIR OUTPUT.raw [block size]...\n");
    return 2;
  }
  std::vector<uint32_t> blocks;
  for (int i = 3; i < argc; ++i)
    blocks.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (blocks.empty()) blocks = {1, 64, 256, 1000, 4096};
  int failures = 0;
  {
    // The counter sees what a library allocates.
    tarsk::support::StartCountingThisThread();
    auto* probe = new std::string(100, 'x');
    const uint64_t seen = tarsk::support::StopCountingThisThread().allocations;
    delete probe;
    if (seen < 1) {
      std::printf("FAIL: the counting allocator missed an allocation\n");
      ++failures;
    }
  }
  Lv2Host host(argv[1]);

  Result first;
  for (size_t b = 0; b < blocks.size(); ++b) {
    Result r = host.Play(blocks[b], Sequence(true));
    double energy = 0.0;
    for (float s : r.samples) energy += static_cast<double>(s) * s;
    std::printf(
        "block %5u: %zu samples, rms %.6f, latency %g, %ld allocations in the audio calls\n",
        blocks[b], r.samples.size(), std::sqrt(energy / static_cast<double>(r.samples.size())),
        r.latency, r.allocations);
    // The values reach the plug-in with its first audio call, as a restored session's do: that
    // call chooses the reproducible mode without making the machine again.
    if (r.allocations != 0) {
      std::printf("  FAIL: the audio call allocated\n");
      ++failures;
    }
    if (r.latency != 128.0f) {
      std::printf("  FAIL: latency %g, expected 128\n", r.latency);
      ++failures;
    }
    if (r.right != r.samples) {
      std::printf("  FAIL: without a spread the right output is not the left one\n");
      ++failures;
    }
    if (b == 0) {
      if (energy == 0.0) {
        std::printf("  FAIL: silence\n");
        ++failures;
      }
      first = std::move(r);
      continue;
    }
    if (r.samples != first.samples) {
      size_t at = 0;
      while (at < r.samples.size() && r.samples[at] == first.samples[at]) ++at;
      std::printf("  FAIL: differs from block %u from sample %zu on\n", blocks[0], at);
      ++failures;
    }
  }
  // Live mode, with the worker thread building the tables: the audio call allocates nothing.
  for (uint32_t block : {64u, 1000u}) {
    const Result live = host.Play(block, Sequence(false));
    std::printf("live, block %u: %ld allocations in the audio calls\n", block, live.allocations);
    if (live.allocations != 0) {
      std::printf("  FAIL: the audio call allocated\n");
      ++failures;
    }
  }

  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(first.samples.data(), sizeof(float), first.samples.size(),
                                    out) != first.samples.size()) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::fclose(out);
  return failures == 0 ? 0 : 1;
}
