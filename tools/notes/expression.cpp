// SPDX-License-Identifier: GPL-3.0-or-later
#include "notes/expression.h"

#include <algorithm>
#include <cmath>

namespace tarsk {

namespace {

constexpr double kMemberRange = 48.0;  // semitones, the MPE default for member channels
constexpr double kMasterRange = 2.0;
constexpr double kTwoPi = 6.283185307179586;

// -1..+1 from a 14-bit bend: -8192 is -1 and +8191 is +1 exactly, so a range names both ends.
double BendFraction(int bend) noexcept {
  const int centred = bend - 8192;
  return centred >= 0 ? centred / 8191.0 : centred / 8192.0;
}

}  // namespace

void Expression::Reset() noexcept {
  channels_ = {};
  lowerMembers_ = -1;
  upperMembers_ = -1;
  vibratoPhase_ = 0.0;
}

int Expression::LowerMembers(const ExpressionSettings& settings) const noexcept {
  if (lowerMembers_ >= 0) return lowerMembers_;
  if (upperMembers_ >= 0) return 0;  // a message configured the other zone only
  return settings.mpe == MpeMode::Lower ? 15 : 0;
}

int Expression::UpperMembers(const ExpressionSettings& settings) const noexcept {
  if (upperMembers_ >= 0) return upperMembers_;
  if (lowerMembers_ >= 0) return 0;
  return settings.mpe == MpeMode::Upper ? 15 : 0;
}

int Expression::MasterOf(const ExpressionSettings& settings, int channel) const noexcept {
  const int lower = LowerMembers(settings);
  if (lower > 0 && channel <= lower) return 0;
  const int upper = UpperMembers(settings);
  if (upper > 0 && channel >= 15 - upper) return 15;
  return -1;
}

void Expression::Push(uint8_t status, uint8_t data1, uint8_t data2) noexcept {
  const int kind = status & 0xF0;
  const int c = status & 0x0F;
  const int d1 = data1 & 0x7F, d2 = data2 & 0x7F;
  Channel& ch = channels_[static_cast<size_t>(c)];
  switch (kind) {
    case 0xE0: ch.bend = d1 | (d2 << 7); return;
    case 0xD0: ch.pressure = d1; return;
    case 0xA0: ch.keyPressure[static_cast<size_t>(d1)] = static_cast<uint8_t>(d2); return;
    case 0xB0: break;
    default: return;
  }
  switch (d1) {
    case 1: ch.wheel = (d2 << 7) | (ch.wheel & 0x7F); return;  // a new coarse value keeps the fine
    case 33: ch.wheel = (ch.wheel & ~0x7F) | d2; return;
    case 74: ch.timbre = d2; return;
    case 101: ch.rpnMsb = d2; return;
    case 100: ch.rpnLsb = d2; return;
    case 6: DataEntry(c, true, d2); return;
    case 38: DataEntry(c, false, d2); return;
    case 121:
      // Reset All Controllers, as the recommended practice has it: bend centred, wheel and
      // pressure at 0, no RPN selected; the ranges stay.
      ch.bend = 8192;
      ch.wheel = 0;
      ch.pressure = 0;
      ch.keyPressure = {};
      ch.rpnMsb = 127;
      ch.rpnLsb = 127;
      return;
    default: return;
  }
}

void Expression::DataEntry(int c, bool coarse, int value) noexcept {
  Channel& ch = channels_[static_cast<size_t>(c)];
  if (ch.rpnMsb != 0) return;
  if (ch.rpnLsb == 0) {
    // Pitch bend sensitivity: semitones, then cents.
    if (coarse) ch.rangeCoarse = value;
    const double range = coarse ? value : ch.rangeCoarse + value / 100.0;
    const bool lowerMember = lowerMembers_ > 0 && c >= 1 && c <= lowerMembers_;
    const bool upperMember = upperMembers_ > 0 && c >= 15 - upperMembers_ && c <= 14;
    // A member's range is every member's of its zone.
    if (lowerMember || upperMember) {
      const int first = lowerMember ? 1 : 15 - upperMembers_;
      const int last = lowerMember ? lowerMembers_ : 14;
      for (int m = first; m <= last; ++m) {
        channels_[static_cast<size_t>(m)].rangeSemitones = range;
        channels_[static_cast<size_t>(m)].rangeCoarse = ch.rangeCoarse;
      }
    } else {
      ch.rangeSemitones = range;
    }
  } else if (ch.rpnLsb == 6 && coarse && (c == 0 || c == 15)) {
    // The MPE Configuration Message: the zone's member count, 0 to end it. The zone's ranges
    // start again at their defaults; a zone that would overlap the other one shrinks it.
    const int members = std::min(value, 15);
    if (c == 0) {
      lowerMembers_ = members;
      if (upperMembers_ < 0) upperMembers_ = 0;
      upperMembers_ = std::min(upperMembers_, 14 - members);
      for (int m = 0; m <= members; ++m) channels_[static_cast<size_t>(m)].rangeSemitones = -1.0;
    } else {
      upperMembers_ = members;
      if (lowerMembers_ < 0) lowerMembers_ = 0;
      lowerMembers_ = std::min(lowerMembers_, 14 - members);
      for (int m = 15 - members; m <= 15; ++m)
        channels_[static_cast<size_t>(m)].rangeSemitones = -1.0;
    }
  }
}

void Expression::Advance(const ExpressionSettings& settings, double seconds) noexcept {
  // Every voice reads this one phase, so the vibrato is in phase for all of them.
  vibratoPhase_ += seconds * settings.wheelRateHz;
  vibratoPhase_ -= std::floor(vibratoPhase_);
}

double Expression::BendSemitones(const ExpressionSettings& settings, int c, bool member,
                                 bool master) const noexcept {
  const Channel& ch = channels_[static_cast<size_t>(c)];
  const double fraction = BendFraction(ch.bend);
  if (ch.rangeSemitones >= 0.0) return fraction * ch.rangeSemitones;
  if (member) return fraction * kMemberRange;
  if (master) return fraction * kMasterRange;
  return fraction * (fraction >= 0.0 ? settings.bendUpSemitones : settings.bendDownSemitones);
}

TrackExpression Expression::For(const ExpressionSettings& settings, uint8_t channel, uint8_t key,
                                bool sounding, const TrackExpression& last) const noexcept {
  const int c = channel & 0x0F;
  const int master = MasterOf(settings, c);
  const bool member = master >= 0 && c != master;
  if (member && !sounding) return last;
  const Channel& ch = channels_[static_cast<size_t>(c)];

  TrackExpression x;
  x.semitones = BendSemitones(settings, c, member, master == c);
  // The wheel and the pressure of the zone's master reach every note of the zone.
  int wheel = ch.wheel;
  int pressure = std::max<int>(ch.pressure, ch.keyPressure[static_cast<size_t>(key & 0x7F)]);
  if (member) {
    const Channel& m = channels_[static_cast<size_t>(master)];
    x.semitones += BendSemitones(settings, master, false, true);
    wheel = std::max(wheel, m.wheel);
    pressure = std::max(pressure, m.pressure);
  }
  if (wheel > 0) {
    x.semitones +=
        settings.wheelDepthSemitones * (wheel / 16383.0) * std::sin(kTwoPi * vibratoPhase_);
  }
  double octaves = 0.0;
  double db = 0.0;
  if (pressure > 0) {
    octaves += settings.pressureToCutoffOctaves * (pressure / 127.0);
    db += settings.pressureToLevelDb * (pressure / 127.0);
  }
  // Timbre is a member channel's: elsewhere CC 74 is left to the patch, as it was.
  if (member && ch.timbre != 64) {
    octaves += settings.timbreToCutoffOctaves * (ch.timbre - 64) / (ch.timbre > 64 ? 63.0 : 64.0);
  }
  if (octaves != 0.0) x.cutoffFactor = std::exp2(octaves);
  if (db != 0.0) x.level = std::pow(10.0, db / 20.0);
  return x;
}

}  // namespace tarsk
