// SPDX-License-Identifier: GPL-3.0-or-later
// The player's expression as the MIDI messages define it: which channels an MPE zone takes, whose
// range a member's RPN 0 sets, what a configuration message resets, in semitones of bend.
#include "notes/expression.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace tarsk {
namespace {

struct Message {
  uint8_t status, data1, data2;
};

std::vector<Message> Rpn(int channel, int lsb, int value) {
  const auto cc = static_cast<uint8_t>(0xB0 | channel);
  return {{cc, 101, 0}, {cc, 100, static_cast<uint8_t>(lsb)}, {cc, 6, static_cast<uint8_t>(value)}};
}
Message FullBendUp(int channel) { return {static_cast<uint8_t>(0xE0 | channel), 0x7F, 0x7F}; }

double BendOf(const Expression& x, const ExpressionSettings& s, int channel) {
  return x.For(s, static_cast<uint8_t>(channel), 60, true, {}).semitones;
}

void Push(Expression& x, const std::vector<Message>& messages) {
  for (const Message& m : messages) x.Push(m.status, m.data1, m.data2);
}

TEST(Expression, ZonesTakeTheirChannels) {
  struct Case {
    const char* what;
    std::vector<Message> messages;
    MpeMode mode;
    std::vector<int> masters;  // per channel 0..15: its zone's master, or -1
  };
  const std::vector<int> none(16, -1);
  // Fifteen members take every other channel: 2..16 for the lower zone, 1..15 for the upper.
  const std::vector<int> lower15(16, 0), upper15(16, 15);
  std::vector<int> lower3 = none, upper4 = none, both = none;
  for (int c = 0; c <= 3; ++c) lower3[c] = 0;
  for (int c = 11; c <= 15; ++c) upper4[c] = 15;
  for (int c = 0; c <= 3; ++c) both[c] = 0;
  for (int c = 11; c <= 15; ++c) both[c] = 15;
  std::vector<Message> lowerThenUpper = Rpn(0, 6, 3);
  for (const Message& m : Rpn(15, 6, 4)) lowerThenUpper.push_back(m);
  // A lower zone of 14 leaves the upper zone no member.
  std::vector<Message> upperShrunk = Rpn(15, 6, 4);
  for (const Message& m : Rpn(0, 6, 14)) upperShrunk.push_back(m);
  std::vector<int> lower14(16, 0);
  lower14[15] = -1;
  // And the upper zone of 4 shrinks a lower zone of 14 to 10.
  std::vector<Message> lowerShrunk = Rpn(0, 6, 14);
  for (const Message& m : Rpn(15, 6, 4)) lowerShrunk.push_back(m);
  std::vector<int> lower10(16, 0);
  for (int c = 11; c <= 15; ++c) lower10[c] = 15;
  const Case cases[] = {
      {"off", {}, MpeMode::Off, none},
      {"parameter, lower", {}, MpeMode::Lower, lower15},
      {"parameter, upper", {}, MpeMode::Upper, upper15},
      {"message, lower zone of 3", Rpn(0, 6, 3), MpeMode::Off, lower3},
      {"message, upper zone of 4 over the parameter's lower", Rpn(15, 6, 4), MpeMode::Lower,
       upper4},
      {"both zones", lowerThenUpper, MpeMode::Off, both},
      {"the lower zone shrinks the upper", upperShrunk, MpeMode::Off, lower14},
      {"the upper zone shrinks the lower", lowerShrunk, MpeMode::Off, lower10},
      {"a message ends the parameter's zone", Rpn(0, 6, 0), MpeMode::Lower, none},
  };
  for (const Case& c : cases) {
    Expression x;
    Push(x, c.messages);
    ExpressionSettings s;
    s.mpe = c.mode;
    for (int channel = 0; channel < 16; ++channel) {
      EXPECT_EQ(x.MasterOf(s, channel), c.masters[static_cast<size_t>(channel)])
          << c.what << ", channel " << channel + 1;
    }
  }
}

TEST(Expression, RangesOfMembersMastersAndPlainChannels) {
  ExpressionSettings s;
  s.bendUpSemitones = 12.0;  // the parameters' range reaches plain channels only
  struct Case {
    const char* what;
    std::vector<Message> messages;
    int channel;
    double semitones;
  };
  std::vector<Message> memberRange = Rpn(0, 6, 5);
  for (const Message& m : Rpn(2, 0, 7)) memberRange.push_back(m);
  std::vector<Message> upperMemberRange = Rpn(15, 6, 5);
  for (const Message& m : Rpn(12, 0, 24)) upperMemberRange.push_back(m);
  std::vector<Message> reset = memberRange;
  for (const Message& m : Rpn(0, 6, 5))
    reset.push_back(m);  // a new configuration: ranges back to 48
  // A new upper configuration puts its lowest member's range and its master's back.
  std::vector<Message> upperReset = upperMemberRange;
  for (const Message& m : Rpn(15, 6, 5)) upperReset.push_back(m);
  std::vector<Message> upperMasterReset = Rpn(15, 6, 5);
  for (const Message& m : Rpn(15, 0, 9)) upperMasterReset.push_back(m);
  for (const Message& m : Rpn(15, 6, 5)) upperMasterReset.push_back(m);
  std::vector<Message> zeroRange = Rpn(0, 0, 0);
  // RPN 0 at the zones' edges: each zone's first and last member, and the upper zone's master.
  std::vector<Message> firstLower = Rpn(0, 6, 5);
  for (const Message& m : Rpn(1, 0, 9)) firstLower.push_back(m);
  std::vector<Message> firstUpper = Rpn(15, 6, 5);
  for (const Message& m : Rpn(14, 0, 9)) firstUpper.push_back(m);
  std::vector<Message> lastLower = Rpn(0, 6, 5);
  for (const Message& m : Rpn(5, 0, 9)) lastLower.push_back(m);
  std::vector<Message> lowestUpper = Rpn(15, 6, 5);
  for (const Message& m : Rpn(10, 0, 9)) lowestUpper.push_back(m);
  std::vector<Message> upperMaster = Rpn(15, 6, 5);
  for (const Message& m : Rpn(15, 0, 9)) upperMaster.push_back(m);
  const Case cases[] = {
      {"plain channel", {}, 3, 12.0},
      {"member, default", Rpn(0, 6, 5), 3, 48.0},
      {"master, default", Rpn(0, 6, 5), 0, 2.0},
      {"channel outside the zone", Rpn(0, 6, 5), 6, 12.0},
      {"RPN 0 on one member sets every member", memberRange, 5, 7.0},
      {"and not the master", memberRange, 0, 2.0},
      {"nor a channel outside", memberRange, 6, 12.0},
      {"upper zone member", upperMemberRange, 10, 24.0},
      {"upper zone, below its members", upperMemberRange, 9, 12.0},
      {"upper zone master", upperMemberRange, 15, 2.0},
      {"a configuration message resets the ranges", reset, 5, 48.0},
      {"an upper one resets its lowest member's", upperReset, 10, 48.0},
      {"and its master's", upperMasterReset, 15, 2.0},
      {"a range of 0", zeroRange, 0, 0.0},
      {"the lower zone's first member sets the last", firstLower, 5, 9.0},
      {"the lower zone's last member sets the first", lastLower, 1, 9.0},
      {"the upper zone's first member sets its lowest", firstUpper, 10, 9.0},
      {"the upper zone's lowest member sets the highest", lowestUpper, 14, 9.0},
      {"the upper master's RPN 0 is its own", upperMaster, 15, 9.0},
      {"and leaves the members at 48", upperMaster, 14, 48.0},
  };
  for (const Case& c : cases) {
    Expression x;
    Push(x, c.messages);
    x.Push(FullBendUp(c.channel).status, 0x7F, 0x7F);
    // A member's note also takes its master's bend: the master is left at its centre here.
    EXPECT_NEAR(BendOf(x, s, c.channel), c.semitones, 1e-9) << c.what;
  }
}

}  // namespace
}  // namespace tarsk
