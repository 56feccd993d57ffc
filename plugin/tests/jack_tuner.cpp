// SPDX-License-Identifier: GPL-3.0-or-later
// A JACK client for the JACK tests that plays key 69 twice a second, a quarter second each, and
// retunes it with a MIDI Tuning Standard single-note change just before each note: to D5
// (587.33 Hz) at the start of every second, back to A4 (440 Hz) half a second in. What a synth
// on its port plays shows whether system exclusive reaches it.
//   tarsk-jack-tuner NAME      (its port is NAME:out; it runs until it is stopped)
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

namespace {

constexpr uint64_t kLoop = 48000, kHalf = kLoop / 2, kNote = kLoop / 4;
jack_port_t* port = nullptr;
uint64_t position = 0;
volatile std::sig_atomic_t stop = 0;

int Process(jack_nframes_t frames, void*) {
  void* buffer = jack_port_get_buffer(port, frames);
  jack_midi_clear_buffer(buffer);
  for (jack_nframes_t i = 0; i < frames; ++i) {
    const uint64_t at = (position + i) % kLoop;
    if (at == 0 || at == kHalf) {
      const uint8_t semitone = at == 0 ? 74 : 69;
      const uint8_t change[] = {0xF0, 0x7F, 0x7F,     0x08, 0x02, 0x00,
                                0x01, 69,   semitone, 0x00, 0x00, 0xF7};
      const uint8_t on[] = {0x90, 69, 100};
      jack_midi_event_write(buffer, i, change, sizeof change);
      jack_midi_event_write(buffer, i, on, sizeof on);
    } else if (at == kNote || at == kHalf + kNote) {
      const uint8_t off[] = {0x80, 69, 0};
      jack_midi_event_write(buffer, i, off, sizeof off);
    }
  }
  position += frames;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarsk-jack-tuner NAME\n");
    return 2;
  }
  jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
  if (client == nullptr) {
    std::fprintf(stderr, "tarsk-jack-tuner: no JACK server\n");
    return 1;
  }
  port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (port == nullptr || jack_set_process_callback(client, Process, nullptr) != 0 ||
      jack_activate(client) != 0) {
    std::fprintf(stderr, "tarsk-jack-tuner: cannot start its client\n");
    return 1;
  }
  std::signal(SIGTERM, [](int) { stop = 1; });
  std::signal(SIGINT, [](int) { stop = 1; });
  while (stop == 0) pause();
  jack_client_close(client);
  return 0;
}
