// SPDX-License-Identifier: GPL-3.0-or-later
// A JACK client that plays a loop of any MIDI messages (bends, controllers and pressure as well
// as notes) from its port NAME:out, sample-exact, until it is ended.
//
//   tarsk-jack-midi-loop NAME LOOP_FRAMES FRAME:HEX...
// Each FRAME:HEX is one message at that frame of the loop, its bytes in hex (a system-exclusive
// one from its F0 to its F7): 0:903c64 is a
// note-on of key 60 at the loop's start. Messages of one frame keep their order.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Message {
  uint32_t frame;
  std::vector<uint8_t> bytes;
};

struct Loop {
  jack_port_t* port = nullptr;
  uint32_t length = 0;
  std::vector<Message> messages;  // in frame order
  uint64_t position = 0;          // frames played since the first cycle
};

// Writes the messages whose loop frames fall in [from, from + n) of the loop at cycle offset
// `at` on.
void WriteSpan(const Loop& loop, void* buffer, uint32_t from, uint32_t n, uint32_t at) {
  for (const Message& m : loop.messages) {
    if (m.frame < from || m.frame >= from + n) continue;
    jack_midi_event_write(buffer, at + (m.frame - from), m.bytes.data(), m.bytes.size());
  }
}

int Process(jack_nframes_t frames, void* arg) {
  auto& loop = *static_cast<Loop*>(arg);
  void* buffer = jack_port_get_buffer(loop.port, frames);
  jack_midi_clear_buffer(buffer);
  uint32_t done = 0;
  while (done < frames) {
    const auto from = static_cast<uint32_t>((loop.position + done) % loop.length);
    const uint32_t n = std::min(frames - done, loop.length - from);
    WriteSpan(loop, buffer, from, n, done);
    done += n;
  }
  loop.position += frames;
  return 0;
}

volatile std::sig_atomic_t ending = 0;
void End(int) { ending = 1; }

bool Parse(const char* text, Message& m) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  m.frame = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  const std::string hex = colon + 1;
  // Up to three bytes, or a whole system-exclusive message from its F0.
  const size_t most = hex.rfind("f0", 0) == 0 || hex.rfind("F0", 0) == 0 ? 512 : 6;
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() > most) return false;
  for (size_t i = 0; i < hex.size(); i += 2)
    m.bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tarsk-jack-midi-loop NAME LOOP_FRAMES FRAME:HEX...\n");
    return 2;
  }
  Loop loop;
  loop.length = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  for (int i = 3; i < argc; ++i) {
    Message m;
    if (!Parse(argv[i], m) || m.frame >= loop.length) {
      std::fprintf(stderr, "not a message of the loop: %s\n", argv[i]);
      return 2;
    }
    loop.messages.push_back(m);
  }
  std::stable_sort(loop.messages.begin(), loop.messages.end(),
                   [](const Message& a, const Message& b) { return a.frame < b.frame; });

  jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
  if (client == nullptr) {
    std::fprintf(stderr, "no JACK server\n");
    return 1;
  }
  loop.port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (loop.port == nullptr || jack_set_process_callback(client, Process, &loop) != 0 ||
      jack_activate(client) != 0) {
    std::fprintf(stderr, "cannot start the JACK client\n");
    return 1;
  }
  std::signal(SIGINT, End);
  std::signal(SIGTERM, End);
  while (ending == 0) usleep(20000);
  jack_deactivate(client);
  jack_client_close(client);
  return 0;
}
