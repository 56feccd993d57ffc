// SPDX-License-Identifier: GPL-3.0-or-later
#include "notes/note_allocator.h"

#include <algorithm>

namespace tarsk {

namespace {

// The machine's velocity 0..128 from MIDI's 1..127, rounded: 127 is the machine's 128.
uint8_t MachineVelocity(uint8_t midiVelocity) noexcept {
  // Adding 63, just under half of 127, rounds to the nearest: 127 gives 16319 / 127 = 128, 64
  // gives 8255 / 127 = 65, and 1 gives 191 / 127 = 1.
  return static_cast<uint8_t>((midiVelocity * 128 + 63) / 127);
}

// Octave * 16 + note 1..12; key 0 is C-0, key 60 (middle C) is C-5 = 0x51.
uint8_t NoteByte(uint8_t key) noexcept {
  return static_cast<uint8_t>((key / 12) * 16 + key % 12 + 1);
}

}  // namespace

NoteAllocator::NoteAllocator(int trackCount) noexcept
    : trackCount_(std::clamp(trackCount, 1, kMaxTracks)) {}

void NoteAllocator::Reset() noexcept {
  tick_ = 0;
  started_ = false;
  sequence_ = 0;
  voices_ = {};
  now_ = {};
  next_ = {};
  pedal_ = {};
  outputSize_ = 0;
  counters_ = {};
}

int NoteAllocator::sounding() const noexcept {
  int count = 0;
  for (int t = 0; t < trackCount_; ++t) count += voices_[static_cast<size_t>(t)].sounding ? 1 : 0;
  return count;
}

std::span<const NoteWrite> NoteAllocator::TakeOutput() noexcept {
  const std::span<const NoteWrite> writes(output_.data(), static_cast<size_t>(outputSize_));
  return writes;
}

void NoteAllocator::CloseTick() noexcept {
  for (int t = 0; t < trackCount_; ++t) {
    const Pending& p = now_[static_cast<size_t>(t)];
    if (p.used)
      output_[static_cast<size_t>(outputSize_++)] =
          NoteWrite{tick_, p.offset, t, p.note, p.velocity};
  }
  now_ = next_;
  next_ = {};
  ++tick_;
}

void NoteAllocator::MoveTo(int64_t tick) noexcept {
  if (!started_) {
    started_ = true;
    tick_ = tick;
    return;
  }
  // Two closes empty both tick buffers; after that the ticks in between have no writes.
  for (int closes = 0; tick_ < tick && closes < 2; ++closes) CloseTick();
  // Skips the empty ticks in one step: going from 5 to 1000 closes ticks 5 and 6, then jumps from
  // 7 to 1000. An earlier tick leaves tick_ as it is.
  tick_ = std::max(tick_, tick);
}

std::span<const NoteWrite> NoteAllocator::Advance(int64_t tick) noexcept {
  outputSize_ = 0;
  // Before the first message there is nothing to emit, and MoveTo would fix the starting tick too
  // soon.
  if (started_) MoveTo(tick);
  return TakeOutput();
}

std::span<const NoteWrite> NoteAllocator::Finish() noexcept {
  outputSize_ = 0;
  if (started_) {
    CloseTick();
    CloseTick();
  }
  return TakeOutput();
}

std::span<const NoteWrite> NoteAllocator::Push(const NoteInput& input) noexcept {
  outputSize_ = 0;
  MoveTo(std::max<int64_t>(input.tick,
                           0));  // an earlier tick than the current one counts as the current one
  const int offset = std::clamp(input.offset, 0, 127);
  const uint8_t kind = input.status & 0xF0, channel = input.status & 0x0F;
  const auto key = static_cast<uint8_t>(input.data1 & 0x7F);
  const auto value = static_cast<uint8_t>(input.data2 & 0x7F);
  if (kind == 0x90 && value > 0) {
    NoteOn(offset, channel, key, value);
  } else if (kind == 0x80 || kind == 0x90) {
    NoteOff(offset, channel, key);
  } else if (kind == 0xB0) {
    if (key == 64 || key == 121) {
      // 121, reset all controllers, lifts the pedal.
      const bool down = key == 64 && value >= 64;
      const bool lifted = pedal_[channel] && !down;
      pedal_[channel] = down;
      if (lifted) {
        // The notes this pedal held that no other pedal holds.
        for (int t = 0; t < trackCount_; ++t) {
          const Voice& v = voices_[static_cast<size_t>(t)];
          if (v.sounding && v.held && (v.channel == channel || pedalOf_[v.channel] == channel) &&
              !PedalHolds(v.channel)) {
            Release(t, offset);
          }
        }
      }
    } else if (key == 120 || key == 123) {
      for (int t = 0; t < trackCount_; ++t) {
        Voice& v = voices_[static_cast<size_t>(t)];
        if (!v.sounding || v.channel != channel) continue;
        if (key == 120) {
          Release(t, offset);
        } else if (!v.held) {
          if (PedalHolds(channel)) {
            v.held = true;
          } else {
            Release(t, offset);
          }
        }
      }
    }
  }
  return TakeOutput();
}

void NoteAllocator::Release(int track, int offset) noexcept {
  const auto t = static_cast<size_t>(track);
  voices_[t].sounding = false;
  voices_[t].held = false;
  voices_[t].released = sequence_++;
  if (now_[t].used) {
    // Its note-on is in this tick: the release waits for the start of the next one.
    next_[t] = Pending{true, 0, kNoteOff, kNoVelocity};
  } else {
    now_[t] = Pending{true, offset, kNoteOff, kNoVelocity};
  }
}

void NoteAllocator::Place(int track, int offset, uint8_t channel, uint8_t key,
                          uint8_t velocity) noexcept {
  const auto t = static_cast<size_t>(track);
  now_[t] =
      Pending{true, offset, NoteByte(static_cast<uint8_t>(keys_[key])), MachineVelocity(velocity)};
  voices_[t] = Voice{true,
                     false,
                     channel,
                     key,
                     static_cast<uint8_t>(keys_[key]),
                     sequence_++,
                     voices_[t].released};
  ++counters_.played;
}

void NoteAllocator::NoteOff(int offset, uint8_t channel, uint8_t key) noexcept {
  // The oldest sounding note of this key that its key still holds.
  int match = -1;
  for (int t = 0; t < trackCount_; ++t) {
    const Voice& v = voices_[static_cast<size_t>(t)];
    if (v.sounding && !v.held && v.channel == channel && v.key == key &&
        (match < 0 || v.started < voices_[static_cast<size_t>(match)].started)) {
      match = t;
    }
  }
  if (match < 0) return;  // stolen, dropped or never struck
  if (PedalHolds(channel)) {
    voices_[static_cast<size_t>(match)].held = true;
  } else {
    Release(match, offset);
  }
}

void NoteAllocator::NoteOn(int offset, uint8_t channel, uint8_t key, uint8_t velocity) noexcept {
  ++counters_.seen;
  if (keys_[key] < 0) {
    ++counters_.outOfRange;
    return;
  }
  // A key the pedal holds, struck again: the new note takes the held note's voice.
  for (int t = 0; t < trackCount_; ++t) {
    const Voice& v = voices_[static_cast<size_t>(t)];
    if (!v.sounding || !v.held || v.channel != channel || v.key != key) continue;
    if (!now_[static_cast<size_t>(t)].used) {
      Place(t, offset, channel, key, velocity);
      return;
    }
    Release(t, offset);
  }

  // Candidates by preference; within one, the longest silent or the oldest note.
  enum Rank { kFree, kReplace, kCutRelease, kHeld, kSounding, kNone };
  int chosen = -1;
  Rank best = kNone;
  for (int t = 0; t < trackCount_; ++t) {
    const Voice& v = voices_[static_cast<size_t>(t)];
    const Pending& p = now_[static_cast<size_t>(t)];
    const bool release = p.used && p.note == kNoteOff;
    Rank rank = kNone;
    if (!v.sounding) {
      rank = !p.used ? kFree : !release ? kNone : p.offset <= offset ? kReplace : kCutRelease;
    } else if (!p.used) {
      rank = v.held ? kHeld : kSounding;
    }
    if (rank == kNone || rank > best) continue;
    const Voice& c = voices_[static_cast<size_t>(std::max(chosen, 0))];
    const bool byAge = rank == kHeld || rank == kSounding;
    if (rank < best || (byAge ? v.started < c.started : v.released < c.released)) {
      chosen = t;
      best = rank;
    }
  }
  if (chosen < 0) {
    ++counters_.dropped;
    return;
  }
  if (best >= kCutRelease) ++counters_.stolen;
  Place(chosen, offset, channel, key, velocity);
}

}  // namespace tarsk
