// SPDX-License-Identifier: GPL-3.0-or-later
// The player's expression through the adapter, as a listener hears it: pitch bend at its ranges
// (parameters and RPN), Reset All Controllers, the wheel's vibrato, pressure and timbre on the
// level and the cutoff, and MPE zones with per-note bend, master bend and released notes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "machine/machine_info.h"
#include "plugin/adapter.h"
#include "plugin/parameters.h"
#include "tests/machine/sound_measure.h"

namespace tarsk::plugin {
namespace {

constexpr double kRate = 48000.0;
constexpr int kHostBlock = 200;  // off the grid on purpose

double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }
double KeyHz(int key) { return 440.0 * std::exp2((key - 69) / 12.0); }

struct Message {
  int64_t frame;  // from the start of playing
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Bend(int channel, int value) {
  return {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value & 0x7F),
          static_cast<uint8_t>(value >> 7)};
}
std::vector<uint8_t> Cc(int channel, int controller, int value) {
  return {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller),
          static_cast<uint8_t>(value)};
}
std::vector<uint8_t> On(int channel, int key) {
  return {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), 127};
}
std::vector<uint8_t> Off(int channel, int key) {
  return {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0};
}
// RPN `lsb` (MSB 0) set to coarse/fine on a channel, then the selection nulled.
std::vector<Message> Rpn(int64_t frame, int channel, int lsb, int coarse, int fine = -1) {
  std::vector<Message> m = {{frame, Cc(channel, 101, 0)},
                            {frame, Cc(channel, 100, lsb)},
                            {frame, Cc(channel, 6, coarse)}};
  if (fine >= 0) m.push_back({frame, Cc(channel, 38, fine)});
  m.push_back({frame, Cc(channel, 101, 127)});
  m.push_back({frame, Cc(channel, 100, 127)});
  return m;
}

// Pure sines from oscillator 1, every envelope open, a long release; reproducible tables.
Adapter& Prepare(Adapter& a, std::initializer_list<std::pair<int, float>> own = {},
                 std::initializer_list<std::pair<const char*, int>> patch = {}) {
  a.SetParameter(kReproducible, 1.0f);
  for (auto [name, value] : {std::pair{"Osc1Width", 0},
                             {"Osc2Width", 0},
                             {"Osc2Mix", 0},
                             {"Attack", 0},
                             {"Decay", 0},
                             {"Sustain", 128},
                             {"Release", 128}}) {
    a.SetParameter(FindParameter(name), static_cast<float>(value));
  }
  for (auto [name, value] : patch) a.SetParameter(FindParameter(name), static_cast<float>(value));
  for (auto [index, value] : own) a.SetParameter(index, value);
  a.Start(kRate);
  return a;
}

// `frames` of output with the messages at their frames, in host blocks of kHostBlock.
std::vector<float> Play(Adapter& a, std::vector<Message> messages, int64_t frames) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const Message& x, const Message& y) { return x.frame < y.frame; });
  std::vector<float> out(static_cast<size_t>(frames));
  size_t next = 0;
  for (int64_t at = 0; at < frames; at += kHostBlock) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kHostBlock, frames - at));
    std::vector<MidiView> views;
    for (; next < messages.size() && messages[next].frame < at + n; ++next) {
      const Message& m = messages[next];
      views.push_back({static_cast<uint32_t>(std::max<int64_t>(m.frame - at, 0)),
                       static_cast<uint32_t>(m.bytes.size()), m.bytes.data()});
    }
    a.Run(out.data() + at, n, views.data(), static_cast<uint32_t>(views.size()));
  }
  return out;
}

// The strongest frequency within a fifth of `near`, over out[from, from + 16384).
double PitchHz(const std::vector<float>& out, size_t from, double near) {
  return measure::PeakHz(out.data() + from, 16384, near / 1.5, near * 1.5, kRate);
}

constexpr int64_t kSettle = 4800;  // frames before a measurement

TEST(Expression, BendReachesItsRangeAtBothEnds) {
  struct Case {
    float up, down;  // the parameters
    int rpn;         // a range set by RPN 0 instead, or -1
    int bend;
    double semitones;
  };
  // The machine holds a pitch at three octaves above its note's: a bend of 48 is measured up to
  // half its range upwards.
  const Case cases[] = {
      {2, 2, -1, 16383, 2.0},    {2, 2, -1, 0, -2.0},    {2, 2, -1, 8192, 0.0},
      {12, 12, -1, 16383, 12.0}, {12, 12, -1, 0, -12.0}, {48, 48, -1, 12288, 48.0 * 4096 / 8191},
      {48, 48, -1, 0, -48.0},    {7, 3, -1, 16383, 7.0}, {7, 3, -1, 0, -3.0},
      {2, 2, 12, 16383, 12.0},   {2, 2, 12, 0, -12.0},   {2, 2, 48, 12288, 48.0 * 4096 / 8191},
      {2, 2, 48, 0, -48.0},      {7, 3, 2, 0, -2.0},     {2, 2, 12, 4096, -6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "up " << c.up << " down " << c.down << " rpn " << c.rpn << " bend " << c.bend);
    Adapter a(kRate, true);
    Prepare(a, {{kBendUp, c.up}, {kBendDown, c.down}});
    // Low enough for the window to resolve it, whichever way the bend goes.
    const int key = c.semitones < -24.0 ? 93 : 57;
    std::vector<Message> m = {{0, On(0, key)}, {10, Bend(0, c.bend)}};
    if (c.rpn >= 0) {
      const std::vector<Message> rpn = Rpn(5, 0, 0, c.rpn);
      m.insert(m.end(), rpn.begin(), rpn.end());
    }
    const std::vector<float> out = Play(a, m, kSettle + 16384);
    const double expected = KeyHz(key) * std::exp2(c.semitones / 12.0);
    EXPECT_NEAR(Cents(PitchHz(out, kSettle, expected), expected), 0.0, 1.0);
  }
}

TEST(Expression, RpnFineCentsAndNullSelection) {
  Adapter a(kRate, true);
  Prepare(a);
  // 7 semitones and 50 cents, then the selection is nulled: a later data entry changes nothing.
  std::vector<Message> m = Rpn(0, 0, 0, 7, 50);
  m.push_back({1, Cc(0, 6, 24)});
  m.push_back({2, On(0, 57)});
  m.push_back({3, Bend(0, 16383)});
  const std::vector<float> out = Play(a, m, kSettle + 16384);
  const double expected = KeyHz(57) * std::exp2(7.5 / 12.0);
  EXPECT_NEAR(Cents(PitchHz(out, kSettle, expected), expected), 0.0, 1.0);
}

TEST(Expression, ResetAllControllersCentresBendAndKeepsTheRange) {
  Adapter a(kRate, true);
  Prepare(a);
  std::vector<Message> m = Rpn(0, 0, 0, 12);
  const int64_t reset = kSettle + 16384, again = 2 * reset;
  m.push_back({1, On(0, 57)});
  m.push_back({2, Bend(0, 16383)});
  m.push_back({reset, Cc(0, 121, 0)});
  m.push_back({again, Bend(0, 0)});
  const std::vector<float> out = Play(a, m, 3 * reset);
  const double base = KeyHz(57);
  EXPECT_NEAR(Cents(PitchHz(out, kSettle, base * 2.0), base * 2.0), 0.0, 1.0);
  EXPECT_NEAR(Cents(PitchHz(out, reset + kSettle, base), base), 0.0, 1.0);
  EXPECT_NEAR(Cents(PitchHz(out, again + kSettle, base / 2.0), base / 2.0), 0.0, 1.0);
  // The note itself is not released by the reset.
  EXPECT_GT(measure::ToneAmplitude(out.data() + again + kSettle, 16384, base / 2.0, kRate), 0.05);
}

TEST(Expression, ABendStepArrivesWithinOneGridCallAfterTheLatency) {
  Adapter a(kRate, true);
  Prepare(a, {{kBendUp, 12.0f}});
  const int64_t step = 20 * kGrid + 37;  // inside grid call 20
  const std::vector<float> out = Play(a, {{0, On(0, 57)}, {step, Bend(0, 16383)}}, step + 8000);
  const measure::Track f = measure::FrequencyTrack(out, kRate);
  // Grid call 20 is rendered as call 21 starts and plays during it: the ramp spans output
  // frames 21 x 128 to 22 x 128.
  const double rampStart = 21.0 * kGrid, rampEnd = 22.0 * kGrid;
  const double base = KeyHz(57);
  EXPECT_NEAR(Cents(measure::MeanOver(f, rampStart - 1200, rampStart - 120), base), 0.0, 1.0);
  EXPECT_NEAR(Cents(measure::MeanOver(f, rampEnd + 120, rampEnd + 4000), 2.0 * base), 0.0, 1.0);
}

TEST(Expression, WheelVibratoDepthAndRate) {
  struct Case {
    float depth, rate;
    int coarse, fine;  // CC 1 and CC 33
  };
  // Full wheel, and the low byte alone at the greatest depth (12 x 127 / 16383 semitones).
  for (const Case& c :
       {Case{0.5f, 5.5f, 127, 127}, Case{2.0f, 3.0f, 127, 127}, Case{12.0f, 5.5f, 0, 127}}) {
    SCOPED_TRACE(testing::Message() << c.depth << " semitones at " << c.rate << " Hz, wheel "
                                    << c.coarse << "/" << c.fine);
    Adapter a(kRate, true);
    Prepare(a, {{kWheelVibratoDepth, c.depth}, {kWheelVibratoRate, c.rate}});
    const int64_t frames = 2 * 48000;
    const std::vector<float> out =
        Play(a, {{0, On(0, 69)}, {1, Cc(0, 1, c.coarse)}, {1, Cc(0, 33, c.fine)}}, frames);
    measure::Track f = measure::FrequencyTrack(out, kRate);
    for (double& v : f.values) v = Cents(v, 440.0);
    double lo = 1e9, hi = -1e9;
    for (size_t i = 0; i < f.values.size(); ++i) {
      if (f.times[i] < 4800) continue;
      lo = std::min(lo, f.values[i]);
      hi = std::max(hi, f.values[i]);
    }
    const double peak = 100.0 * c.depth * ((c.coarse << 7) | c.fine) / 16383.0;
    // A period-long measure of a sine of pitch flattens its peaks a little at these rates.
    EXPECT_NEAR(hi, peak, peak * 0.03);
    EXPECT_NEAR(lo, -peak, peak * 0.03);
    const std::vector<double> ups = measure::RisingCrossings(f, 0.0, 0.1 * peak);
    ASSERT_GE(ups.size(), 4u);
    const double measured = (ups.size() - 1) / ((ups.back() - ups.front()) / kRate);
    EXPECT_NEAR(measured, c.rate, c.rate * 0.01);
  }
}

TEST(Expression, PressureMovesLevelAndCutoff) {
  const int cutWord =
      static_cast<int>(std::lround(32767.0 * std::log(440.0 / 30.0) / std::log(17000.0 / 30.0)));
  const double cutoffHz = 30.0 * std::pow(17000.0 / 30.0, cutWord / 32767.0);
  const auto gain = [](double hz, double cutoff) {
    const double w = std::tan(measure::kPi * hz / kRate) / std::tan(measure::kPi * cutoff / kRate);
    return 1.0 / std::sqrt((1 - w * w) * (1 - w * w) + 2.0 * w * w);
  };
  const auto level = [&](std::initializer_list<std::pair<int, float>> own,
                         std::vector<Message> extra, int channel = 0) {
    Adapter a(kRate, true);
    Prepare(a, own, {{"Filter1Cut", cutWord}, {"Filter1KeyTrack", 16384}});
    extra.push_back({0, On(channel, 69)});
    const std::vector<float> out = Play(a, extra, kSettle + 16384);
    return measure::ToneAmplitude(out.data() + kSettle, 16384, 440.0, kRate);
  };
  const double plain = level({}, {});
  const auto db = [&](double x) { return 20.0 * std::log10(x / plain); };
  struct Case {
    const char* what;
    std::initializer_list<std::pair<int, float>> own;
    std::vector<Message> messages;
    double expectedDb;
    int channel = 0;
  };
  const std::vector<Message> channelFull = {{1, {0xD0, 127}}};
  const std::vector<Message> keyHalf = {{1, {0xA0, 69, 64}}};
  const double up1 = 20.0 * std::log10(gain(440.0, 2.0 * cutoffHz) / gain(440.0, cutoffHz));
  const Case cases[] = {
      {"channel pressure to level",
       {{kPressureToLevel, -6.0f}, {kPressureToCutoff, 0.0f}},
       channelFull,
       -6.0},
      {"key pressure to level",
       {{kPressureToLevel, -12.0f}, {kPressureToCutoff, 0.0f}},
       keyHalf,
       -12.0 * 64 / 127},
      {"channel pressure to cutoff", {}, channelFull, up1},
      {"pressure to cutoff, down",
       {{kPressureToCutoff, -1.0f}},
       channelFull,
       20.0 * std::log10(gain(440.0, 0.5 * cutoffHz) / gain(440.0, cutoffHz))},
      {"timbre outside a zone", {}, {{1, Cc(0, 74, 127)}}, 0.0},
      {"timbre up on a member",
       {{kMpe, 1.0f}, {kPressureToCutoff, 0.0f}},
       {{1, Cc(1, 74, 127)}},
       20.0 * std::log10(gain(440.0, 4.0 * cutoffHz) / gain(440.0, cutoffHz)),
       1},
      {"timbre down on a member",
       {{kMpe, 1.0f}, {kTimbreToCutoff, 1.0f}},
       {{1, Cc(1, 74, 0)}},
       20.0 * std::log10(gain(440.0, 0.5 * cutoffHz) / gain(440.0, cutoffHz)),
       1},
      {"a member's pressure",
       {{kMpe, 1.0f}, {kPressureToLevel, -6.0f}, {kPressureToCutoff, 0.0f}},
       {{1, {0xD1, 127}}},
       -6.0,
       1},
      {"another member's pressure",
       {{kMpe, 1.0f}, {kPressureToLevel, -6.0f}},
       {{1, {0xD2, 127}}},
       0.0,
       1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(db(level(c.own, c.messages, c.channel)), c.expectedDb, 0.1) << c.what;
  }
}

// MPE: two notes on two member channels, measured apart.
struct TwoNotes {
  double low, high;  // Hz of the notes on channels 2 and 3
};
TwoNotes Measure(const std::vector<float>& out, size_t from, double lowNear, double highNear) {
  return {PitchHz(out, from, lowNear), PitchHz(out, from, highNear)};
}

int BendFor(double semitones, double range) {
  return 8192 +
         static_cast<int>(std::lround(semitones / range * (semitones >= 0 ? 8191.0 : 8192.0)));
}

TEST(Expression, MpeMembersBendApartAndTheMasterBendsBoth) {
  for (const bool byMessage : {false, true}) {
    SCOPED_TRACE(byMessage ? "zone from an MPE Configuration Message"
                           : "zone from the MPE parameter");
    Adapter a(kRate, true);
    // Bend up 12 reaches plain channels only: the master bends by its own 2.
    Prepare(a, {{kMpe, byMessage ? 0.0f : 1.0f}, {kBendUp, 12.0f}});
    std::vector<Message> m;
    if (byMessage) m = Rpn(0, 0, 6, 15);
    const double low = KeyHz(57), high = KeyHz(76);
    // Bends sent before the notes apply from their first samples.
    m.push_back({1, Bend(1, BendFor(3.0, 48.0))});
    m.push_back({1, Bend(2, BendFor(-5.0, 48.0))});
    m.push_back({2, On(1, 57)});
    m.push_back({2, On(2, 76)});
    const int64_t master = kSettle + 16384;
    m.push_back({master, Bend(0, 16383)});  // the master channel's range is 2
    const std::vector<float> out = Play(a, m, master + kSettle + 16384);
    const TwoNotes first = Measure(out, kSettle, low, high);
    EXPECT_NEAR(Cents(first.low, low), 300.0, 1.0);
    EXPECT_NEAR(Cents(first.high, high), -500.0, 1.0);
    const TwoNotes second = Measure(out, master + kSettle, low, high);
    EXPECT_NEAR(Cents(second.low, low), 500.0, 1.0);
    EXPECT_NEAR(Cents(second.high, high), -300.0, 1.0);
  }
}

TEST(Expression, MpeReleasedNoteKeepsItsValuesAndAnMcmEndsTheZone) {
  Adapter a(kRate, true);
  Prepare(a);
  std::vector<Message> m = Rpn(0, 0, 6, 15);
  const double low = KeyHz(57);
  m.push_back({1, Bend(1, BendFor(3.0, 48.0))});
  m.push_back({2, On(1, 57)});
  const int64_t release = kSettle + 16384;
  m.push_back({release, Off(1, 57)});
  m.push_back({release + 10, Bend(1, 8192)});  // the channel moves on; the released note does not
  const int64_t end = release + 2400 + 16384;
  const std::vector<float> out = Play(a, m, end);
  EXPECT_NEAR(Cents(PitchHz(out, release + 2400, low), low), 300.0, 1.0);

  // The zone ended, channel 2 bends at the parameters' range again.
  Adapter b(kRate, true);
  Prepare(b);
  std::vector<Message> n = Rpn(0, 0, 6, 15);
  const std::vector<Message> end0 = Rpn(1, 0, 6, 0);
  n.insert(n.end(), end0.begin(), end0.end());
  n.push_back({2, Bend(1, 16383)});
  n.push_back({3, On(1, 57)});
  const std::vector<float> plain = Play(b, n, kSettle + 16384);
  EXPECT_NEAR(Cents(PitchHz(plain, kSettle, low), low), 200.0, 1.0);
}

TEST(Expression, MpeMastersPedalHoldsTheZonesNotes) {
  // A release of 0 ends a released note at once: the level after the note-off tells whether
  // the pedal held it.
  const auto levelAfterRelease = [](bool pedal, int pedalChannel) {
    Adapter a(kRate, true);
    Prepare(a, {{kMpe, 1.0f}}, {{"Release", 0}});
    std::vector<Message> m = {{1, On(2, 69)}, {9600, Off(2, 69)}};
    if (pedal) m.push_back({5, Cc(pedalChannel, 64, 127)});
    const std::vector<float> out = Play(a, m, 9600 + 4800 + 8192);
    return measure::ToneAmplitude(out.data() + 9600 + 4800, 8192, 440.0, kRate);
  };
  const double free = levelAfterRelease(false, 0);
  EXPECT_LT(free, 1e-4);
  EXPECT_GT(levelAfterRelease(true, 0), 0.05);  // the master's pedal
  EXPECT_GT(levelAfterRelease(true, 2), 0.05);  // the note's own channel's
  EXPECT_LT(levelAfterRelease(true, 3), 1e-4);  // another member's holds nothing here
}

TEST(Expression, AtRestTheAdapterSoundsAsWithoutExpression) {
  // Messages that leave every value where it rests change no bit.
  const auto play = [](std::vector<Message> extra) {
    Adapter a(kRate, true);
    Prepare(a);
    extra.push_back({3, On(0, 57)});
    return Play(a, extra, 9600);
  };
  const std::vector<float> plain = play({});
  const std::vector<float> rested = play({{0, Bend(0, 8192)},
                                          {0, Cc(0, 1, 0)},
                                          {0, {0xD0, 0}},
                                          {0, Cc(0, 74, 64)},
                                          {0, Cc(0, 121, 0)}});
  EXPECT_TRUE(plain == rested);
}

}  // namespace
}  // namespace tarsk::plugin
