// SPDX-License-Identifier: GPL-3.0-or-later
// The sounding voices, handed from a plug-in's audio thread to its interface in the same process
// without a lock: a sequence counter, odd while a write is under way, around the values. The
// writer never waits; a reader that sees the counter move tries again, and gives up after a few
// tries, keeping what it had.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

#include "machine/engine_seams.h"
#include "machine/machine_info.h"

namespace tarsk::plugin {

class LiveVoices {
public:
  static constexpr int kWords = sizeof(VoiceShapes) / sizeof(int32_t);
  using Words = std::array<int32_t, kWords>;
  static_assert(sizeof(Words) == sizeof(VoiceShapes));

  // Set while an interface is open; the audio thread publishes only then.
  std::atomic<int> watchers{0};

  // The audio thread, one writer.
  void Publish(const VoiceShapes* voices, int count) noexcept {
    const uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    count_.store(count, std::memory_order_relaxed);
    for (int v = 0; v < count; ++v) {
      const Words w = std::bit_cast<Words>(voices[v]);
      for (int i = 0; i < kWords; ++i) words_[v][i].store(w[i], std::memory_order_relaxed);
    }
    sequence_.store(s + 2, std::memory_order_release);
  }

  // Any other thread: the last whole publication, or false when none could be read whole.
  bool Read(VoiceShapes* voices, int& count) const noexcept {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if (before & 1u) continue;
      const int n = count_.load(std::memory_order_relaxed);
      if (n < 0 || n > kMaxTracks) continue;
      for (int v = 0; v < n; ++v) {
        Words w;
        for (int i = 0; i < kWords; ++i) w[i] = words_[v][i].load(std::memory_order_relaxed);
        voices[v] = std::bit_cast<VoiceShapes>(w);
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) {
        count = n;
        return true;
      }
    }
    return false;
  }

private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<int> count_{0};
  std::atomic<int32_t> words_[kMaxTracks][kWords] = {};
};

// The live voices of the plug-in instance the framework hands its interface (the plug-in and
// its interface are linked into one module).
LiveVoices* LiveVoicesOf(void* pluginInstance) noexcept;

}  // namespace tarsk::plugin
