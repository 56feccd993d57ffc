// SPDX-License-Identifier: GPL-3.0-or-later
// The player's hands beyond the keys: pitch bend with its ranges (the plug-ins' Bend up and Bend
// down, or RPN 0 per channel), the mod wheel's vibrato, channel and key pressure, CC 74 timbre
// and MPE zones, turned into what each track's voice adds to its note: a pitch offset, a cutoff
// factor and a level.
//
// It takes the same MIDI messages as the note allocator, in the same time order, and keeps each
// channel's controllers; once per grid call the caller asks it for every track's targets, naming
// the channel and key the track plays. Like the allocator it allocates nothing, takes no lock and
// makes no system call.
//
// MPE: a zone comes from the MPE Configuration Message (RPN 6 on channel 1 for the lower zone,
// on channel 16 for the upper, its data entry the number of member channels; 0 ends the zone)
// or, until such a message arrives, from the MPE setting. A note on a member channel takes that
// channel's bend (48 semitones unless RPN 0 on any member sets all members), pressure and CC 74
// (timbre, which only member channels carry);
// the master channel's bend (2 semitones unless its own RPN 0 says otherwise), wheel and
// pressure apply to every note of the zone. A released note of a zone keeps its last values.
#pragma once

#include <array>
#include <cstdint>

#include "notes/note_allocator.h"

namespace tarsk {

enum class MpeMode : int { Off = 0, Lower = 1, Upper = 2 };

struct ExpressionSettings {
  double bendUpSemitones = 2.0;      // at bend +8191, for channels whose range no RPN set
  double bendDownSemitones = 2.0;    // at bend -8192
  double wheelDepthSemitones = 0.5;  // vibrato depth at full wheel (peak)
  double wheelRateHz = 5.5;
  double pressureToCutoffOctaves = 1.0;  // at full pressure
  double pressureToLevelDb = 0.0;        // at full pressure
  double timbreToCutoffOctaves = 2.0;    // at CC 74 = 127 (and minus this at 0), from 64
  MpeMode mpe = MpeMode::Off;            // until an MPE Configuration Message says otherwise
};

// What one track's voice adds to its note.
struct TrackExpression {
  double semitones = 0.0;  // pitch offset
  double cutoffFactor = 1.0;
  double level = 1.0;
  bool operator==(const TrackExpression&) const = default;
};

class Expression {
public:
  static constexpr int kChannels = 16;

  Expression() noexcept { Reset(); }

  // Takes one message (status and data bytes as the allocator takes them). Acts on pitch bend,
  // channel and key pressure, and the controllers 1, 33 (the wheel and its low byte), 74, 6, 38,
  // 100, 101 (RPN selection and data entry) and 121 (reset all controllers).
  void Push(uint8_t status, uint8_t data1, uint8_t data2) noexcept;
  // Moves the wheel's vibrato on by `seconds` (the length of one grid call) at the settings' rate.
  void Advance(const ExpressionSettings& settings, double seconds) noexcept;

  // The targets of a track that plays `key` on `channel`; `sounding` false for a released note,
  // which keeps what `last` held when its channel is a member of an MPE zone.
  TrackExpression For(const ExpressionSettings& settings, uint8_t channel, uint8_t key,
                      bool sounding, const TrackExpression& last) const noexcept;

  // Forgets every controller, range, zone and the vibrato's phase.
  void Reset() noexcept;

  // The zone a channel belongs to: its master channel, or -1 outside any zone; for tests and
  // meters.
  int MasterOf(const ExpressionSettings& settings, int channel) const noexcept;
  // For the note allocator: the channel whose pedal holds each channel's notes, its zone's
  // master or itself.
  std::array<uint8_t, kChannels> PedalChannels(const ExpressionSettings& settings) const noexcept {
    std::array<uint8_t, kChannels> channels{};
    for (int c = 0; c < kChannels; ++c) {
      const int master = MasterOf(settings, c);
      channels[static_cast<size_t>(c)] = static_cast<uint8_t>(master >= 0 ? master : c);
    }
    return channels;
  }
  double vibratoPhase() const noexcept { return vibratoPhase_; }

private:
  struct Channel {
    int bend = 8192;                 // 0..16383
    int wheel = 0;                   // 14 bits: CC 1 << 7 | CC 33
    int pressure = 0;                // 0..127
    int timbre = 64;                 // CC 74
    double rangeSemitones = -1.0;    // set by RPN 0; negative: the default
    int rpnMsb = 127, rpnLsb = 127;  // the selected RPN; 127/127 is none
    int rangeCoarse = 0;             // the range's data entry so far
    std::array<uint8_t, 128> keyPressure{};
  };

  // Member counts of the zones an MPE Configuration Message set; -1 before any.
  int lowerMembers_ = -1, upperMembers_ = -1;
  std::array<Channel, kChannels> channels_{};
  double vibratoPhase_ = 0.0;  // cycles, 0..1

  int LowerMembers(const ExpressionSettings& settings) const noexcept;
  int UpperMembers(const ExpressionSettings& settings) const noexcept;
  void DataEntry(int channel, bool coarse, int value) noexcept;
  double BendSemitones(const ExpressionSettings& settings, int channel, bool member,
                       bool master) const noexcept;
};

}  // namespace tarsk
