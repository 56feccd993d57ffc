// SPDX-License-Identifier: GPL-3.0-or-later
// Tuning through the adapter as a listener hears it: MIDI Tuning Standard messages on sounding
// and later notes, a loaded tuning handed over while playing, and the tuning's files and texts
// as the plug-in's state.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "machine/machine_info.h"
#include "plugin/adapter.h"
#include "plugin/parameters.h"
#include "plugin/tuning_files.h"
#include "tests/machine/sound_measure.h"
#include "tests/tools/tuning_messages.h"

namespace tarsk::plugin {
namespace {

constexpr double kRate = 48000.0;
constexpr int kHostBlock = 200;  // off the grid on purpose
constexpr int64_t kSettle = 4800;

double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }
double PitchToHz(double pitch) { return 440.0 * std::exp2((pitch - 69.0) / 12.0); }

struct Message {
  int64_t frame;
  std::vector<uint8_t> bytes;
};
std::vector<uint8_t> On(int key, int channel = 0) {
  return {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), 127};
}
std::vector<uint8_t> Off(int key, int channel = 0) {
  return {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0};
}

// Pure sines, every envelope open; reproducible tables.
void Prepare(Adapter& a) {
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
  a.Start(kRate);
}

// `frames` of output from `at` on, the messages at their frames, in host blocks of kHostBlock.
void Play(Adapter& a, std::vector<float>& out, std::vector<Message> messages, int64_t frames) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const Message& x, const Message& y) { return x.frame < y.frame; });
  const auto at0 = static_cast<int64_t>(out.size());
  out.resize(out.size() + static_cast<size_t>(frames));
  size_t next = 0;
  for (int64_t at = at0; at < at0 + frames; at += kHostBlock) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kHostBlock, at0 + frames - at));
    std::vector<MidiView> views;
    for (; next < messages.size() && messages[next].frame < at + n; ++next) {
      const Message& m = messages[next];
      views.push_back({static_cast<uint32_t>(std::max<int64_t>(m.frame - at, 0)),
                       static_cast<uint32_t>(m.bytes.size()), m.bytes.data()});
    }
    a.Run(out.data() + at, n, views.data(), static_cast<uint32_t>(views.size()));
  }
}
std::vector<float> Play(Adapter& a, std::vector<Message> messages, int64_t frames) {
  std::vector<float> out;
  Play(a, out, std::move(messages), frames);
  return out;
}

// The pitch (69 = 440 Hz) of the strongest tone within a third of a semitone of `near` over
// 16384 frames (other notes may sound beside it).
double PitchAt(const std::vector<float>& out, int64_t from, double near) {
  const double hz = measure::PeakHz(out.data() + from, 16384, PitchToHz(near) / 1.02,
                                    PitchToHz(near) * 1.02, kRate);
  return 69.0 + 12.0 * std::log2(hz / 440.0);
}

constexpr double kHalfCent = 0.005;  // semitones

TEST(PluginTuning, ASingleNoteChangeRetunesTheSoundingNoteWithinItsGridCall) {
  Adapter a(kRate, true);
  Prepare(a);
  const int64_t change = 20 * kGrid + 37;  // inside grid call 20
  // Key 57 held; the change names it (a third of a semitone above B flat 3) and key 50, which
  // is not sounding; device 10, program 3.
  const std::vector<float> out =
      Play(a,
           {{0, On(57)},
            {change, tarsk::test::SingleNoteChange({{57, 58.33}, {50, 49.75}}, 0x10, 3)},
            {change + 9000, Off(57)},
            {change + 9000, On(50)}},
           change + 9000 + kSettle + 16384);
  // Grid call 20 plays during call 21: the ramp spans output frames 21 x 128 to 22 x 128.
  const measure::Track f = measure::FrequencyTrack(out, kRate);
  const double rampStart = 21.0 * kGrid, rampEnd = 22.0 * kGrid;
  EXPECT_NEAR(Cents(measure::MeanOver(f, rampStart - 1200, rampStart - 120), PitchToHz(57)), 0.0,
              0.5);
  EXPECT_NEAR(Cents(measure::MeanOver(f, rampEnd + 120, rampEnd + 4000), PitchToHz(58.33)), 0.0,
              0.5);
  EXPECT_NEAR(PitchAt(out, change + 9000 + kSettle, 49.75), 49.75, kHalfCent);
}

TEST(PluginTuning, ABulkDumpPlaysFromTheNextNoteOnAndABadChecksumChangesNothing) {
  std::array<double, 128> dump{};
  for (int k = 0; k < 128; ++k) dump[static_cast<size_t>(k)] = k - 0.4 + (k % 3) * 0.3;
  dump[64] = -1.0;  // 7F 7F 7F: key 64 as it was
  for (const int checksumError : {0, 0x40}) {
    SCOPED_TRACE(checksumError != 0 ? "wrong checksum" : "good checksum");
    Adapter a(kRate, true);
    Prepare(a);
    const int64_t next = 20000, later = 60000;
    const std::vector<float> out =
        Play(a,
             {{0, On(57)},
              {1000, tarsk::test::BulkTuningDump(dump, 0x7F, checksumError)},
              {next, On(62)},
              {later, Off(57)},
              {later, Off(62)},
              {later, On(59, 3)},
              {later, On(64, 3)}},
             later + kSettle + 16384);
    const bool good = checksumError == 0;
    EXPECT_NEAR(PitchAt(out, kSettle + 1000, 57), 57.0, kHalfCent) << "the sounding note";
    EXPECT_NEAR(PitchAt(out, next + kSettle, 62), good ? dump[62] : 62.0, kHalfCent);
    EXPECT_NEAR(PitchAt(out, later + kSettle, 59), good ? dump[59] : 59.0, kHalfCent);
    EXPECT_NEAR(PitchAt(out, later + kSettle, 64), 64.0, kHalfCent);
  }
}

// A 19-step equal scale over the default map (degree 0 on key 60 at 261.63 Hz).
KeyTable NineteenEqual() {
  Scale scale;
  for (int i = 1; i <= 19; ++i) scale.cents.push_back(1200.0 * i / 19);
  return KeyTableOf(MakeTuning(scale, DefaultKeyboardMap()));
}
double NineteenEqualPitch(int key) { return 60.0 + (key - 60) * 12.0 / 19.0; }

TEST(PluginTuning, ATableHandedOverWhilePlayingTakesTheNextNotesAndMessagesGoOnTopOfIt) {
  Adapter a(kRate, true);
  Prepare(a);
  std::vector<float> out;
  Play(a, out, {{0, On(69)}}, 20000);
  // From another thread, as a host's file chooser would.
  std::thread([&a] { a.SetTuning(NineteenEqual()); }).join();
  Play(a, out,
       {{30000, On(72)}, {50000, tarsk::test::SingleNoteChange({{76, 70.5}})}, {50000, On(76)}},
       30000 + kSettle + 16384 + 20000);
  EXPECT_NEAR(PitchAt(out, 20000, 69), 69.0, kHalfCent) << "the sounding note keeps its pitch";
  EXPECT_NEAR(PitchAt(out, 30000 + kSettle, NineteenEqualPitch(72)), NineteenEqualPitch(72),
              kHalfCent);
  // A tuning message replaces the scale's pitch of the key it names.
  EXPECT_NEAR(PitchAt(out, 50000 + kSettle, 70.5), 70.5, kHalfCent);
}

TEST(PluginTuning, EqualTemperamentAfterAClearedTuningPlaysTheSameBitsAsNone) {
  const std::vector<Message> notes = {{0, On(57)},
                                      {5000, On(61)},
                                      {6000, {0xE0, 0x00, 0x30}},
                                      {30000, Off(57)},
                                      {30000, On(66, 1)}};
  Adapter untouched(kRate, true), cleared(kRate, true);
  Prepare(untouched);
  Prepare(cleared);
  cleared.SetTuning(NineteenEqual());
  cleared.SetTuning(KeyTableOf(EqualTuning()));
  EXPECT_EQ(Play(untouched, notes, 48000), Play(cleared, notes, 48000));
}

// The state's four keys: what a host saves and restores, in its order.
TEST(PluginTuning, TheFilesAndTextsAsState) {
  char dir[] = "/tmp/tarsk-tuning-state-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string scl = std::string(dir) + "/five.scl", bad = std::string(dir) + "/bad.scl";
  const std::string five = "five\n5\n200.\n400.\n700.\n900.\n2/1\n";
  std::ofstream(scl) << five;
  std::ofstream(bad) << "bad\n1\n3/x\n";
  const KeyTable equal = KeyTableOf(EqualTuning());

  TuningFiles files;
  KeyTable table = equal;
  std::string message;
  ASSERT_TRUE(files.Set(TuningFiles::kScalePath, scl, table, message)) << message;
  EXPECT_EQ(files.Get(TuningFiles::kScaleText), five);
  // Nothing to hand over: the same file again, a key the state does not have.
  KeyTable untouched{};
  EXPECT_FALSE(files.Set(TuningFiles::kScalePath, scl, untouched, message));
  EXPECT_FALSE(files.Set(-1, "x", untouched, message));
  EXPECT_NEAR(table[62].machineKey + table[62].semitones, 64.0, 1e-9) << "degree 2 is 400 cents";
  // A malformed file: nothing changes, and the message names the file and line.
  EXPECT_FALSE(files.Set(TuningFiles::kScalePath, bad, table, message));
  EXPECT_NE(message.find(bad + ":3:"), std::string::npos) << message;
  EXPECT_EQ(files.Get(TuningFiles::kScalePath), scl);
  // A session restored where the file is gone: the path is kept, its text plays.
  std::remove(scl.c_str());
  TuningFiles restored;
  KeyTable again = equal;
  EXPECT_FALSE(restored.Set(TuningFiles::kScalePath, scl, again, message));
  EXPECT_NE(message.find("cannot be read"), std::string::npos);
  ASSERT_TRUE(restored.Set(TuningFiles::kScaleText, five, again, message)) << message;
  EXPECT_EQ(again, table);
  // The same text again changes nothing, and a malformed one is refused.
  EXPECT_FALSE(restored.Set(TuningFiles::kScaleText, five, untouched, message));
  EXPECT_FALSE(restored.Set(TuningFiles::kScaleText, "bad\n1\n3/x\n", untouched, message));
  EXPECT_NE(message.find(scl + ":3:"), std::string::npos) << message;
  EXPECT_EQ(restored.Get(TuningFiles::kScalePath), scl);
  // A key map alone goes over twelve equal steps: A at 432 Hz.
  ASSERT_TRUE(restored.Set(TuningFiles::kScalePath, "", again, message));
  EXPECT_EQ(again, equal);
  ASSERT_TRUE(restored.Set(TuningFiles::kMapText, "0\n0\n127\n60\n69\n432.0\n0\n", again, message));
  for (const int key : {58, 61, 69, 72}) {
    EXPECT_NEAR(
        again[static_cast<size_t>(key)].machineKey + again[static_cast<size_t>(key)].semitones,
        key + 12.0 * std::log2(432.0 / 440.0), 1e-4)
        << key;
  }
  std::remove(bad.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace tarsk::plugin
