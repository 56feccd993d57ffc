// SPDX-License-Identifier: GPL-3.0-or-later
// A JACK client that plays held notes into a synthesizer and listens to its output, for the
// interface test of the JACK program (which has no host to read a value back from): the sound
// tells what the interface did.
//
//   tarsk-jack-probe NAME
// Ports NAME:out (MIDI) and NAME:in (audio). Input lines: "note KEY" (held, velocity 100),
// "off KEY", "brightness" (prints "brightness B": the median over the last tenth of a second of
// each period's energy of the first difference over its energy; higher for a brighter sound, 0
// in silence), "quit".
//
// A server without real-time rights on a busy machine may miss a cycle, and the MIDI written in
// it is lost: a held note whose output stays silent is sent again, and a note-off is sent in
// several cycles. Each period is measured on its own (no difference across two periods), and the
// median leaves out a period that a missed cycle cut.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kKeys = 128;
constexpr int kPeriods = 64;       // the ring of periods measured
constexpr float kSilence = 1e-8f;  // a period's mean square below this is silent
constexpr int kResendSilent = 40;  // periods of silence after which a held note is sent again
constexpr int kOffRepeats = 8;     // periods a note-off is sent in

struct Probe {
  jack_port_t* out = nullptr;
  jack_port_t* in = nullptr;
  std::array<std::atomic<bool>, kKeys> held{};
  std::array<bool, kKeys> sent{};    // audio thread: a note-on went out since it was held
  std::array<int, kKeys> offLeft{};  // audio thread: note-offs still to send
  int silentPeriods = 0;
  std::array<std::atomic<float>, kPeriods> brightness{};
  std::atomic<uint32_t> period{0};
};

int Process(jack_nframes_t frames, void* arg) {
  auto& probe = *static_cast<Probe*>(arg);
  const auto* audio = static_cast<const float*>(jack_port_get_buffer(probe.in, frames));
  double e = 0, d = 0;
  for (jack_nframes_t i = 0; i < frames; ++i) {
    e += static_cast<double>(audio[i]) * audio[i];
    if (i > 0) d += static_cast<double>(audio[i] - audio[i - 1]) * (audio[i] - audio[i - 1]);
  }
  const float meanSquare = frames > 0 ? static_cast<float>(e / frames) : 0.0f;
  const uint32_t p = probe.period.load(std::memory_order_relaxed);
  probe.brightness[p % kPeriods].store(meanSquare > kSilence ? static_cast<float>(d / e) : 0.0f,
                                       std::memory_order_relaxed);
  probe.period.store(p + 1, std::memory_order_release);
  probe.silentPeriods = meanSquare > kSilence ? 0 : probe.silentPeriods + 1;
  const bool resend = probe.silentPeriods >= kResendSilent;
  if (resend) probe.silentPeriods = 0;

  void* midi = jack_port_get_buffer(probe.out, frames);
  jack_midi_clear_buffer(midi);
  for (int key = 0; key < kKeys; ++key) {
    const bool held = probe.held[key].load(std::memory_order_relaxed);
    if (held && (!probe.sent[key] || resend)) {
      const jack_midi_data_t on[3] = {0x90, static_cast<jack_midi_data_t>(key), 100};
      jack_midi_event_write(midi, 0, on, 3);
      probe.sent[key] = true;
      probe.offLeft[key] = 0;
    } else if (!held && probe.sent[key]) {
      probe.sent[key] = false;
      probe.offLeft[key] = kOffRepeats;
    }
    if (!held && probe.offLeft[key] > 0) {
      const jack_midi_data_t off[3] = {0x80, static_cast<jack_midi_data_t>(key), 0};
      jack_midi_event_write(midi, 0, off, 3);
      --probe.offLeft[key];
    }
  }
  return 0;
}

// The median of the last `count` periods' brightness.
float Brightness(const Probe& probe, jack_nframes_t rate, jack_nframes_t frames) {
  const int count =
      std::clamp(static_cast<int>(rate / 10 / std::max<jack_nframes_t>(frames, 1)), 1, kPeriods);
  const uint32_t p = probe.period.load(std::memory_order_acquire);
  std::array<float, kPeriods> values{};
  for (int i = 0; i < count; ++i)
    values[static_cast<size_t>(i)] =
        probe.brightness[(p - 1 - static_cast<uint32_t>(i)) % kPeriods].load(
            std::memory_order_relaxed);
  std::nth_element(values.begin(), values.begin() + count / 2, values.begin() + count);
  return values[static_cast<size_t>(count / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarsk-jack-probe NAME\n");
    return 2;
  }
  static Probe probe;
  jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
  if (client == nullptr) {
    std::fprintf(stderr, "no JACK server\n");
    return 1;
  }
  probe.out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  probe.in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (probe.out == nullptr || probe.in == nullptr ||
      jack_set_process_callback(client, Process, &probe) != 0 || jack_activate(client) != 0) {
    std::fprintf(stderr, "cannot start the JACK client\n");
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    int key = -1;
    if (std::sscanf(line.c_str(), "note %d", &key) == 1 && key >= 0 && key < kKeys) {
      probe.held[static_cast<size_t>(key)].store(true);
    } else if (std::sscanf(line.c_str(), "off %d", &key) == 1 && key >= 0 && key < kKeys) {
      probe.held[static_cast<size_t>(key)].store(false);
    } else if (line == "brightness") {
      std::printf("brightness %.6f\n",
                  static_cast<double>(Brightness(probe, jack_get_sample_rate(client),
                                                 jack_get_buffer_size(client))));
      std::fflush(stdout);
    } else if (line == "quit") {
      break;
    }
  }
  jack_deactivate(client);
  jack_client_close(client);
  return 0;
}
