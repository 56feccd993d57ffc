// SPDX-License-Identifier: GPL-3.0-or-later
// The adapter on its own, without a plug-in format: the velocity gain, the DC filter, a rate
// per instance, messages stamped past their call, and the parameters' descriptions.
#include "plugin/adapter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "notes/note_allocator.h"
#include "plugin/parameters.h"

namespace tarsk::plugin {
namespace {

constexpr double kRate = 48000.0;

// A held A4 at MIDI velocity `velocity`, one second, reproducible tables; returns the output.
std::vector<float> Play(int velocity, float sensitivityPercent, bool dcFilter,
                        std::initializer_list<std::pair<int, float>> patch = {}) {
  Adapter a(kRate, true);
  a.SetParameter(kReproducible, 1.0f);
  a.SetParameter(kVelocitySensitivity, sensitivityPercent);
  a.SetParameter(kDcFilter, dcFilter ? 1.0f : 0.0f);
  for (const auto& [index, value] : patch) a.SetParameter(index, value);
  a.Start(kRate);
  std::vector<float> out(48000);
  const uint8_t on[3] = {0x90, 69, static_cast<uint8_t>(velocity)};
  const MidiView event{100, 3, on};
  a.Run(out.data(), 1000, &event, 1);
  a.Run(out.data() + 1000, static_cast<uint32_t>(out.size() - 1000), nullptr, 0);
  return out;
}

double Rms(const std::vector<float>& x, size_t from) {
  double sum = 0.0;
  for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(x.size() - from));
}

double Mean(const std::vector<float>& x, size_t from) {
  double sum = 0.0;
  for (size_t i = from; i < x.size(); ++i) sum += x[i];
  return sum / static_cast<double>(x.size() - from);
}

// The machine's velocity byte for a MIDI velocity, as the note allocator gives it.
int VelocityByte(int midiVelocity) {
  NoteAllocator notes(1);
  notes.Push({0, 0, 0x90, 69, static_cast<uint8_t>(midiVelocity)});
  return notes.Finish()[0].velocity;
}

TEST(Adapter, VelocityGainFollowsSensitivity) {
  const double full = Rms(Play(64, 0.0f, false), 12000);
  ASSERT_GT(full, 0.01);
  const double v = VelocityByte(64) / 128.0;
  struct Case {
    float percent;
    double gain;
  };
  for (const Case c : {Case{100.0f, v}, Case{50.0f, 0.5 + 0.5 * v}, Case{25.0f, 0.75 + 0.25 * v}}) {
    const double level = Rms(Play(64, c.percent, false), 12000);
    EXPECT_NEAR(level / full, c.gain, 1e-5) << c.percent << " %";
  }
  // Full velocity at full sensitivity keeps the level.
  EXPECT_NEAR(Rms(Play(127, 100.0f, false), 12000) / full, VelocityByte(127) / 128.0, 1e-5);
}

TEST(Adapter, VelocityIsLatchedWhenTheNoteStarts) {
  // A change of sensitivity while a note sounds leaves that note alone.
  Adapter a(kRate, true);
  a.SetParameter(kReproducible, 1.0f);
  a.Start(kRate);
  std::vector<float> out(24000);
  const uint8_t on[3] = {0x90, 69, 64};
  const MidiView event{0, 3, on};
  a.Run(out.data(), 12000, &event, 1);
  a.SetParameter(kVelocitySensitivity, 100.0f);
  a.Run(out.data() + 12000, 12000, nullptr, 0);
  const std::vector<float> reference = Play(64, 0.0f, false);
  const double ratio =
      Rms(out, 14000) /
      Rms(std::vector<float>(reference.begin() + 100, reference.begin() + 24100), 14000);
  EXPECT_NEAR(ratio, 1.0, 1e-3);
}

TEST(Adapter, DcFilterTakesTheMeanAway) {
  // Osc1Shape turns the harmonics' phases; this setting's waveform carries a large mean.
  const std::initializer_list<std::pair<int, float>> shaped = {{1, 20000.0f}};
  const std::vector<float> plain = Play(100, 0.0f, false, shaped);
  const std::vector<float> filtered = Play(100, 0.0f, true, shaped);
  const double rms = Rms(plain, 24000);
  ASSERT_GT(std::fabs(Mean(plain, 24000)), 0.02 * rms) << "the patch has no mean to take away";
  EXPECT_LT(std::fabs(Mean(filtered, 24000)), 0.002 * rms);
  // Above its corner the filter leaves the sound: the same level within 0.1 dB.
  const double ac = std::sqrt(rms * rms - Mean(plain, 24000) * Mean(plain, 24000));
  EXPECT_NEAR(20.0 * std::log10(Rms(filtered, 24000) / ac), 0.0, 0.1);
}

// Every instance makes its machine at its own rate, whatever the others play at, and Stop
// releases it (a deactivated instance keeps nothing running).
TEST(Adapter, EachInstanceAtItsOwnRate) {
  Adapter first(48000.0, true), second(44100.0, true);
  first.Start(48000.0);
  second.Start(44100.0);
  EXPECT_NE(first.machine(), nullptr);
  EXPECT_NE(second.machine(), nullptr);
  first.Stop();
  EXPECT_EQ(first.machine(), nullptr);
  std::vector<float> out(256, 1.0f);
  first.Run(out.data(), 256, nullptr, 0);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  first.Start(96000.0);
  EXPECT_NE(first.machine(), nullptr);
}

// A host that stamps a message at or past the end of its call: the message plays at the call's
// last frame, as one stamped there in a longer call does. The call of 300 frames ends in its
// third grid stretch.
TEST(Adapter, AMessageStampedPastItsCallPlaysAtItsLastFrame) {
  const auto play = [](uint32_t firstCall, uint32_t frame) {
    Adapter a(kRate, true);
    a.SetParameter(kReproducible, 1.0f);
    a.Start(kRate);
    std::vector<float> out(4800);
    const uint8_t on[3] = {0x90, 69, 100};
    const MidiView event{frame, 3, on};
    a.Run(out.data(), firstCall, &event, 1);
    a.Run(out.data() + firstCall, static_cast<uint32_t>(out.size() - firstCall), nullptr, 0);
    return out;
  };
  const std::vector<float> reference = play(4800, 299);
  EXPECT_GT(Rms(reference, 0), 0.01);
  for (const uint32_t frame : {299u, 300u, 301u, 100000u})
    EXPECT_EQ(play(300, frame), reference) << frame;
}

// An eight-note chord of the defaults, which passes full scale, in both channels; `setup` sets
// parameters before Start.
struct Stereo {
  std::vector<float> left, right;
};
Stereo PlayChord(std::initializer_list<std::pair<int, float>> patch, bool standalone = false) {
  Adapter a(kRate, true, standalone);
  a.SetParameter(kReproducible, 1.0f);
  for (const auto& [index, value] : patch) a.SetParameter(index, value);
  a.Start(kRate);
  Stereo out{std::vector<float>(24000), std::vector<float>(24000)};
  uint8_t on[8][3];
  MidiView events[8];
  for (int k = 0; k < 8; ++k) {
    on[k][0] = 0x90;
    on[k][1] = static_cast<uint8_t>(48 + 3 * k);
    on[k][2] = 100;
    events[k] = {0, 3, on[k]};
  }
  a.Run(out.left.data(), out.right.data(), 1000, events, 8);
  a.Run(out.left.data() + 1000, out.right.data() + 1000, 23000, nullptr, 0);
  return out;
}

double Peak(const std::vector<float>& x) {
  double peak = 0.0;
  for (float s : x) peak = std::max(peak, static_cast<double>(std::fabs(s)));
  return peak;
}

TEST(Adapter, VolumeScalesBothChannelsAfterTheDcFilter) {
  const Stereo plain = PlayChord({{kDcFilter, 1.0f}});
  for (const float db : {-60.0f, -6.0f, 12.0f}) {
    const Stereo turned = PlayChord({{kDcFilter, 1.0f}, {kVolume, db}});
    EXPECT_NEAR(20 * std::log10(Rms(turned.left, 4800) / Rms(plain.left, 4800)), db, 1e-3) << db;
    EXPECT_NEAR(20 * std::log10(Rms(turned.right, 4800) / Rms(plain.right, 4800)), db, 1e-3) << db;
  }
}

// A volume turned down while a note holds glides across one grid call: no sample steps further
// than the note itself moves from one sample to the next, and the new level is reached.
TEST(Adapter, AVolumeChangeRampsInsteadOfStepping) {
  Adapter a(kRate, true);
  a.SetParameter(kReproducible, 1.0f);
  a.SetParameter(FindParameter("Osc1Width"), 0.0f);  // a sine: its own steps are small
  a.Start(kRate);
  std::vector<float> left(24000), right(24000);
  const uint8_t on[3] = {0x90, 69, 100};
  const MidiView event{0, 3, on};
  a.Run(left.data(), right.data(), 12000, &event, 1);
  a.SetParameter(kVolume, -40.0f);
  a.Run(left.data() + 12000, right.data() + 12000, 12000, nullptr, 0);
  const auto largestStep = [&](size_t from, size_t to) {
    double step = 0.0;
    for (size_t i = from + 1; i < to; ++i)
      step = std::max(step, std::fabs(double{left[i]} - left[i - 1]));
    return step;
  };
  const double before = largestStep(6000, 12000);
  ASSERT_GT(before, 0.0);
  EXPECT_LE(largestStep(12000, 12600), 1.05 * before);
  EXPECT_NEAR(
      20 * std::log10(Rms(left, 18000) /
                      Rms(std::vector<float>(left.begin() + 6000, left.begin() + 12000), 0)),
      -40.0, 0.1);
}

TEST(Adapter, SafetyLimiterHoldsTheChordUnderTheCeilingAndOffChangesNothing) {
  const Stereo plain = PlayChord({});
  ASSERT_GT(Peak(plain.left), 1.0) << "the chord must pass full scale for this test";
  const Stereo limited = PlayChord({{kSafetyLimiter, 1.0f}});
  const double ceiling = std::pow(10.0, -0.3 / 20);
  EXPECT_LE(Peak(limited.left), ceiling * (1 + 1e-6));
  EXPECT_GT(Peak(limited.left), ceiling * 0.99);
  // The JACK program starts with it on, the plug-ins with it off, which is the output as it
  // was, bit for bit.
  EXPECT_EQ(PlayChord({}, true).left, limited.left);
  const Stereo off = PlayChord({{kSafetyLimiter, 0.0f}});
  EXPECT_EQ(off.left, plain.left);
  EXPECT_EQ(DescribeParameter(kSafetyLimiter, true).defaultValue, 1.0f);
  EXPECT_EQ(DescribeParameter(kSafetyLimiter, false).defaultValue, 0.0f);
}

TEST(Adapter, SpreadPlacesTheChordAcrossBothChannels) {
  // No spread: the same samples in both. Full spread by key: the chord's low notes lean left,
  // so the left channel carries more of the low end than the right.
  const Stereo centre = PlayChord({});
  EXPECT_EQ(centre.left, centre.right);
  const Stereo wide = PlayChord({{kStereoSpread, 100.0f}});
  EXPECT_NE(wide.left, wide.right);
  const double sides =
      Rms(wide.left, 4800) * Rms(wide.left, 4800) + Rms(wide.right, 4800) * Rms(wide.right, 4800);
  EXPECT_GT(sides, 0.5 * 2 * Rms(centre.left, 4800) * Rms(centre.left, 4800));
  const Stereo alternate = PlayChord({{kStereoSpread, 100.0f}, {kSpreadBy, 1.0f}});
  EXPECT_NE(alternate.left, wide.left);
}

// Oscillator 2's double apart from its main reader, and back: while the width is up the
// channels differ; brought back to 0, the plug-in goes on rendering both channels until the
// voice's two filters have met (a resonant low-pass remembers), so the right channel takes no
// step larger than the tone's own, and then both carry the same samples again.
TEST(Adapter, DoubleWidthSetsTheDoubleApartAndComesBackWithoutAStep) {
  Adapter a(kRate, true);
  a.SetParameter(kReproducible, 1.0f);
  for (const auto& [name, value] : {std::pair<const char*, float>{"Osc1Mix", 0.0f},
                                    {"Osc2Mix", 32767.0f},
                                    {"Osc2Width", 0.0f},
                                    {"Osc2Double", 32767.0f},
                                    {"Osc2DblPitchLin", 32768.0f},
                                    {"Filter1Cut", 9000.0f},
                                    {"Filter1Emph", 26000.0f}}) {
    a.SetParameter(FindParameter(name), value);
  }
  a.SetParameter(kDoubleWidth, 100.0f);
  a.Start(kRate);
  constexpr size_t kBack = 12000, kEnd = 36000;
  std::vector<float> left(kEnd), right(kEnd);
  const uint8_t on[3] = {0x90, 57, 100};
  const MidiView event{0, 3, on};
  a.Run(left.data(), right.data(), kBack, &event, 1);
  a.SetParameter(kDoubleWidth, 0.0f);
  a.Run(left.data() + kBack, right.data() + kBack, kEnd - kBack, nullptr, 0);
  const auto largestStep = [&](size_t from, size_t to) {
    double step = 0.0;
    for (size_t i = from + 1; i < to; ++i)
      step = std::max(step, std::fabs(double{right[i]} - right[i - 1]));
    return step;
  };
  EXPECT_NE(std::vector<float>(left.begin() + 6000, left.begin() + kBack),
            std::vector<float>(right.begin() + 6000, right.begin() + kBack));
  const double apart = largestStep(6000, kBack), together = largestStep(kEnd - 6000, kEnd);
  ASSERT_GT(apart, 0.0);
  EXPECT_LE(largestStep(kBack, kEnd), 1.1 * std::max(apart, together));
  EXPECT_EQ(std::vector<float>(left.end() - 2000, left.end()),
            std::vector<float>(right.end() - 2000, right.end()));
}

TEST(Parameters, DescriptionsFollowTheMachine) {
  const ParameterSpec attack = DescribeParameter(54);
  EXPECT_EQ(attack.symbol, "Attack");
  EXPECT_EQ(attack.minValue, 0.0f);
  EXPECT_EQ(attack.maxValue, 128.0f);
  EXPECT_EQ(attack.defaultValue, 6.0f);
  ASSERT_EQ(attack.texts.size(), 129u);
  EXPECT_EQ(attack.texts.back().text.substr(attack.texts.back().text.size() - 3), " ms");
  EXPECT_FALSE(attack.restricted);

  const ParameterSpec mode = DescribeParameter(40);
  ASSERT_EQ(mode.texts.size(), 3u);
  EXPECT_EQ(mode.texts[0].text, "Lowpass");
  EXPECT_EQ(mode.texts[2].text, "Highpass");
  EXPECT_TRUE(mode.restricted);
  for (int wave : {39, 52, 60, 63}) {
    const ParameterSpec lfo = DescribeParameter(wave);
    ASSERT_EQ(lfo.texts.size(), 3u) << wave;
    EXPECT_EQ(lfo.texts[1].text, "ramp down");
    EXPECT_TRUE(lfo.restricted);
  }
  EXPECT_TRUE(DescribeParameter(1).texts.empty()) << "a word has too many values to list";
  EXPECT_EQ(DescribeParameter(kVelocitySensitivity).maxValue, 100.0f);
  EXPECT_TRUE(DescribeParameter(kDcFilter).boolean);
}

TEST(Parameters, RawValuesAreRoundedAndHeldInRange) {
  EXPECT_EQ(RawValue(0, 63.6f), 64);
  EXPECT_EQ(RawValue(0, -5.0f), 0);
  EXPECT_EQ(RawValue(0, 300.0f), 128);
  EXPECT_EQ(RawValue(9, 32768.0f), 32768);
  EXPECT_EQ(RawValue(9, NAN), 16384) << "NaN plays the default";
}

TEST(Parameters, AdapterHoldsWhatItIsGivenInRange) {
  // What the host reads back and a state saves: never a value the parameter cannot have.
  struct Case {
    const char* name;  // a machine parameter, or one of the plug-in's own by index below
    int index;
    float given;
    float held;
  };
  const float inf = INFINITY;
  const Case cases[] = {
      {"Osc1Mode", -1, 1.2e9f, 128.0f},
      {"Release", -1, -5.0f, 0.0f},
      {"Attack", -1, NAN, 6.0f},
      {"Attack", -1, 63.6f, 64.0f},
      {"Filter1Mode", -1, 7.0f, 2.0f},
      {"Filter1LfoWave", -1, -1.0f, 0.0f},
      {"Osc1Pitch", -1, 1e6f, 32768.0f},
      {"Osc1Pitch", -1, NAN, 16384.0f},
      {"Osc1Width", -1, -inf, 0.0f},
      {"Osc1Width", -1, inf, 32767.0f},
      {"", kVelocitySensitivity, 1e9f, 100.0f},
      {"", kVelocitySensitivity, 37.5f, 37.5f},
      {"", kVelocitySensitivity, NAN, 0.0f},
      {"", kDcFilter, 5.0f, 1.0f},
      {"", kDcFilter, 0.3f, 0.0f},
      {"", kReproducible, NAN, 0.0f},
      {"", kVolume, -100.0f, -60.0f},
      {"", kVolume, 20.0f, 12.0f},
      {"", kVolume, -7.5f, -7.5f},
      {"", kStereoSpread, 150.0f, 100.0f},
      {"", kDoubleWidth, -5.0f, 0.0f},
      {"", kSpreadBy, 0.7f, 1.0f},
      {"", kSafetyLimiter, NAN, 0.0f},
  };
  for (const Case& c : cases) {
    const int index = c.index >= 0 ? c.index : FindParameter(c.name);
    ASSERT_GE(index, 0) << c.name;
    Adapter a(kRate, false);
    a.SetParameter(index, 3.0f);  // not the default, so that NaN must move it back
    a.SetParameter(index, c.given);
    EXPECT_EQ(a.Parameter(index), c.held) << c.name << " " << index << " given " << c.given;
  }
}

}  // namespace
}  // namespace tarsk::plugin
