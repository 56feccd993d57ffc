// SPDX-License-Identifier: GPL-3.0-or-later
// The host's note logic: MIDI channel messages in, the machine's per-track note writes out.
//
// The machine has one voice per track and takes, per tick, one note byte, one velocity byte and
// one delay byte per track. NoteAllocator maps a stream of MIDI messages onto that grid: each
// note-on gets a track, its note-off releases that track, the sustain pedal holds releases
// until it is lifted. It takes messages one at a time in time order, allocates nothing after
// construction, takes no lock and makes no system call, so a plug-in can call it from its audio
// thread; it knows nothing of files, of channels' meaning or of the machine.
//
// Time: every message carries the index of the tick it falls into and its offset inside that
// tick in 1/128 of a tick (the machine's delay byte). Writes come out once their tick is over:
// when a message of a later tick arrives, when Advance says that no more messages come before a
// given tick, or at Finish. A tick's writes therefore come out together, one at most per track,
// ordered by track.
//
// A track takes one write per tick, so:
//   - a release whose note started in the same tick waits for the next tick (offset 0);
//   - a note-on takes, in this order of preference: a silent track with no write in its tick
//     (the one silent longest, whose release tail is quietest); a track released in the same
//     tick no later than the new note, whose release it replaces (a new note on a voice ends
//     the old one anyway, so nothing is lost); then, counted as stolen, a track released in
//     the same tick after the new note (the old note ends a little early), the oldest note held
//     only by the pedal, or the oldest sounding note, whose track has no write in the tick; when
//     every track already has a write in the tick the note is dropped. A finer tick grid is
//     what keeps such notes.
// Using it live: push the messages that belong to host tick T, then call Advance(T + 1) just
// before writing tick T's track values; the writes it returns are tick T's (and earlier).
// So while at most trackCount notes sound at once and no track needs two events in one tick,
// every note-on is played.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tarsk {

// One MIDI channel message: status byte (with its channel) and up to two data bytes.
struct NoteInput {
  int64_t tick = 0;  // grid step the message falls into, >= 0, never smaller than the last one's
  int offset = 0;    // position inside the tick in 1/128 of a tick, 0..127 (clamped)
  uint8_t status = 0, data1 = 0, data2 = 0;
};

// One track's entry of one tick, as the machine's track value block takes it.
struct NoteWrite {
  int64_t tick = 0;
  int offset = 0;        // the delay byte, 0..127
  int track = 0;         // 0..trackCount-1
  uint8_t note = 0;      // octave * 16 + note (1..156) for a note-on, 255 for a release
  uint8_t velocity = 0;  // 0..128 for a note-on; 255 ("no new value") for a release
  bool operator==(const NoteWrite&) const = default;
};

struct NoteCounters {
  int64_t seen = 0;        // note-ons (velocity > 0) received
  int64_t played = 0;      // of those, placed on a track
  int64_t stolen = 0;      // of the played ones, how many cut another note short
  int64_t dropped = 0;     // found no track: every track already had a write in their tick
  int64_t outOfRange = 0;  // keys above 119 (B-9, note byte 156), which the machine cannot play,
                           // and keys a tuning leaves unmapped
};

class NoteAllocator {
public:
  static constexpr int kMaxTracks = 20;
  static constexpr uint8_t kNoteOff = 255;
  static constexpr uint8_t kNoVelocity = 255;
  static constexpr int kHighestKey = 119;

  // trackCount is clamped to 1..kMaxTracks.
  explicit NoteAllocator(int trackCount) noexcept;

  // Takes one message. Note-on (0x9n, velocity 0 is a release), note-off (0x8n) and the
  // controllers 64 (sustain pedal, down at >= 64), 120 (all sound off: releases every note of
  // the channel, held ones too), 121 (reset controllers: lifts the pedal) and 123 (all notes
  // off: releases the channel's notes as their note-offs would, so the pedal still holds them)
  // act; everything else is ignored. Returns the writes of the ticks this message closed,
  // valid until the next call.
  std::span<const NoteWrite> Push(const NoteInput& input) noexcept;
  // No message comes before `tick` any more: returns the writes of every earlier tick.
  std::span<const NoteWrite> Advance(int64_t tick) noexcept;
  // The end of the stream: returns every write still waiting (a release deferred to the tick
  // after the last one included). Notes still sounding stay so; the caller releases the voices.
  std::span<const NoteWrite> Finish() noexcept;
  // Forgets every note and pedal and clears the counters; the next message may be at any tick.
  // The keys' notes (SetKeys) stay.
  void Reset() noexcept;
  // The machine's note (0..kHighestKey) each MIDI key plays, or -1 for a key that plays
  // nothing (a tuning's unmapped keys); by default each key up to kHighestKey plays its own.
  void SetKeys(const std::array<int16_t, 128>& machineKeys) noexcept { keys_ = machineKeys; }
  // The channel whose sustain pedal also holds each channel's notes: an MPE zone's master for
  // its members; by default each channel's own.
  void SetPedalChannels(const std::array<uint8_t, 16>& channels) noexcept { pedalOf_ = channels; }

  const NoteCounters& counters() const noexcept { return counters_; }
  int trackCount() const noexcept { return trackCount_; }
  // Notes that sound on a track now (held ones included), for tests and meters.
  int sounding() const noexcept;
  // What track `track` plays after the messages so far: the channel and key of its last note,
  // the machine's note that key was given, and whether that note still sounds (its key or the
  // pedal holds it).
  struct TrackNote {
    bool sounding = false;
    uint8_t channel = 0, key = 0;
    uint8_t machineKey = 0;
  };
  TrackNote Track(int track) const noexcept {
    const Voice& v = voices_[static_cast<size_t>(track < 0 || track >= kMaxTracks ? 0 : track)];
    return {v.sounding, v.channel, v.key, v.machineKey};
  }

private:
  struct Voice {
    bool sounding = false;  // a note is on and not released
    bool held = false;      // its key is up, the pedal keeps it
    uint8_t channel = 0, key = 0;
    uint8_t machineKey = 0;
    int64_t started = 0;   // sequence number of its note-on: smaller is older
    int64_t released = 0;  // sequence number of its release: smaller has been silent longer
  };
  struct Pending {
    bool used = false;
    int offset = 0;
    uint8_t note = 0, velocity = 0;
  };

  void NoteOn(int offset, uint8_t channel, uint8_t key, uint8_t velocity) noexcept;
  void NoteOff(int offset, uint8_t channel, uint8_t key) noexcept;
  void Release(int track, int offset) noexcept;
  void ReleaseChannel(int offset, uint8_t channel, bool heldToo, bool asKeys) noexcept;
  void Place(int track, int offset, uint8_t channel, uint8_t key, uint8_t velocity) noexcept;
  // Emits the current tick's writes and makes the next tick current.
  void CloseTick() noexcept;
  void MoveTo(int64_t tick) noexcept;
  std::span<const NoteWrite> TakeOutput() noexcept;

  int trackCount_;
  int64_t tick_ = 0;      // the tick whose writes are being gathered
  bool started_ = false;  // a message has arrived since construction or Reset
  int64_t sequence_ = 0;
  std::array<Voice, kMaxTracks> voices_{};
  std::array<Pending, kMaxTracks> now_{};   // writes of tick_
  std::array<Pending, kMaxTracks> next_{};  // releases deferred to tick_ + 1
  std::array<bool, 16> pedal_{};
  std::array<uint8_t, 16> pedalOf_ = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  bool PedalHolds(uint8_t channel) const noexcept {
    return pedal_[channel] || pedal_[pedalOf_[channel & 15]];
  }
  std::array<int16_t, 128> keys_ = [] {
    std::array<int16_t, 128> keys{};
    for (int k = 0; k < 128; ++k)
      keys[static_cast<size_t>(k)] = static_cast<int16_t>(k <= kHighestKey ? k : -1);
    return keys;
  }();
  // A call closes at most two ticks with writes (the current one and the deferred releases).
  std::array<NoteWrite, 2 * kMaxTracks> output_{};
  int outputSize_ = 0;
  NoteCounters counters_;
};

}  // namespace tarsk
