// MIDI notes onto the machine's tracks, one tick at a time.
//
// Placeholder for the renderer's streaming note allocator: same job, same writes (track, note
// byte, velocity byte, offset in the tick), allocation-free after construction.
#pragma once

#include <cstdint>

namespace tarsk::plugin {

struct TrackWrite {
  int offset;       // samples into the tick, 0..127
  int track;        // 0..19
  uint8_t note;     // 1..156, or 255 to release
  uint8_t velocity; // 0..128, 255 = unchanged
};

class NoteInput {
public:
  explicit NoteInput(int tracks) noexcept;

  // One MIDI message at `offset` samples into the current tick; writes go to emit(TrackWrite).
  template <typename Emit>
  void Message(int offset, const uint8_t* data, uint32_t size, Emit&& emit) noexcept;

  // Forgets every held note (after the machine was re-created).
  void Clear() noexcept;

private:
  static constexpr int kMaxTracks = 20;
  struct Track {
    int key = -1;          // MIDI key that owns the track, -1 when free
    bool sustained = false; // released by the key but held by the pedal
    uint64_t age = 0;      // when it was taken, for stealing the oldest
  };
  int FindTrack(int key) const noexcept;
  int FreeTrack() const noexcept;

  int tracks_;
  bool pedal_ = false;
  uint64_t clock_ = 0;
  Track track_[kMaxTracks];
};

template <typename Emit>
void NoteInput::Message(int offset, const uint8_t* data, uint32_t size, Emit&& emit) noexcept {
  if (size < 2) return;
  const int status = data[0] & 0xF0;
  const int key = data[1] & 0x7F;
  const int value = size >= 3 ? data[2] & 0x7F : 0;
  auto release = [&](int t) {
    track_[t] = Track{};
    emit(TrackWrite{offset, t, 255, 255});
  };
  if (status == 0x90 && value > 0) {
    if (key > 119) return;  // note byte 156 is the machine's highest key
    int t = FindTrack(key);
    if (t < 0) t = FreeTrack();
    track_[t] = Track{key, false, ++clock_};
    const auto note = static_cast<uint8_t>((key / 12) * 16 + key % 12 + 1);
    const auto velocity = static_cast<uint8_t>((value * 128 + 63) / 127);
    emit(TrackWrite{offset, t, note, velocity});
  } else if (status == 0x80 || status == 0x90) {
    const int t = FindTrack(key);
    if (t < 0) return;
    if (pedal_) {
      track_[t].sustained = true;
    } else {
      release(t);
    }
  } else if (status == 0xB0 && key == 64) {
    pedal_ = value >= 64;
    if (!pedal_) {
      for (int t = 0; t < tracks_; ++t) {
        if (track_[t].key >= 0 && track_[t].sustained) release(t);
      }
    }
  } else if (status == 0xB0 && (key == 120 || key == 123)) {
    pedal_ = false;
    for (int t = 0; t < tracks_; ++t) {
      if (track_[t].key >= 0) release(t);
    }
  }
}

}  // namespace tarsk::plugin
