// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "machine/parameter_table.h"
#include "machine/sound_measure.h"
#include "machine/synth_machine.h"
#include "platform/platform.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

// Drives a whole machine through the test host and checks its state and its sound: start-up and
// table building, sample rate, parameter decoding, notes, track count, commands and arbitrary
// input. The usual path is to write values into the host's blocks with Set or Note, hand them over
// with Apply, then call Render or read the machine's fields. The host holds a base pointer, and
// the downcast here opens the fields to the tests. Tests that need exact block contents or a
// machine without a host call the table of operations directly.
SynthMachine& Machine(host::Host& h) { return *static_cast<SynthMachine*>(h.machine()); }

TEST(Module, DescriptionAndCreation) {
  EXPECT_EQ(GetInfo(), GetInfo());
  EXPECT_STREQ(GetInfo()->name, "kx tarsk");
  EXPECT_STREQ(GetInfo()->commands, "About kx tarsk...");
  host::Host h;
  // Steps of a 32-bit phase per sample for one hertz, a full cycle being 2^32. At 44100 Hz a 440
  // Hz note advances by about 42.85 million a sample.
  EXPECT_DOUBLE_EQ(Machine(h).phaseScale, 4294967296.0 / 44100.0);
  EXPECT_NEAR(Machine(h).phaseScale, 97391.5487, 1e-4);
  EXPECT_EQ(Machine(h).trackCount, 1);
}

TEST(Initialize, BuildsTheFirstSetAndLeavesTheOthersPending) {
  host::Host h(44100, 5512, host::Scheduling::SingleCpu);
  SynthMachine& m = Machine(h);
  EXPECT_FALSE(m.workerRunning);
  EXPECT_EQ(m.tableSets.size(), 1u);
  // With SingleCpu the sets are built inside Render and not on a thread, so these counts are the
  // same on each run.
  EXPECT_EQ(m.service.pending.size(), 79u);
  // One processor: each Render builds at most one set.
  float buffer[64];
  h.Render(buffer, 64);
  EXPECT_EQ(m.tableSets.size(), 2u);
}

TEST(Initialize, StartsAWorkerWhenThereIsMoreThanOneProcessor) {
  // Forces two processors so the result does not depend on the computer running the test. The
  // inner block destroys the host before the override returns to 0, which keeps the setting from
  // reaching later tests.
  platform::SetProcessorCountOverride(2);
  {
    host::Host h(44100, 5512, host::Scheduling::Worker);
    EXPECT_TRUE(Machine(h).workerRunning);
  }
  platform::SetProcessorCountOverride(0);
}

TEST(Initialize, SurvivesAFirstPassThatPostsNothing) {
  // Widths already at their targets before Initialize: no core asks, and the wait must end.
  MachineBase* base = CreateMachine();
  // Made without a Host, since a Host has already initialized its machine by the time a test can
  // touch it, too late to change the widths.
  auto& m = *static_cast<SynthMachine*>(base);
  m.SetServiceMode(ServiceMode::Deterministic);
  m.settings.osc1.width.current = 32767;
  m.settings.osc2.width.current = 32767;
  HostTiming timing{0, 0, 44100, 5512};
  // Initialize needs the rate and tick length, so the timing must be attached first and must
  // outlive the calls that use it.
  base->timing = &timing;
  base->operations->initialize(base, nullptr);
  EXPECT_TRUE(m.service.pending.empty());
  // No Host owns this machine, so the test has to destroy it; neither base nor m may be used
  // afterwards.
  base->operations->destroy(base, kDeleteFlag);
}

constexpr int kRates[] = {44100, 48000};
constexpr int kPitchSpeed = 100;  // about 3.2 Hz
// Long enough for about six vibrato cycles, where the rate check below needs at least three rising
// crossings.
constexpr int kSeconds = 2;

// Machines at two rates in one process: each plays its note and its vibrato at their own
// frequencies, and each gives the bits it gives alone, however the two are made and called.
TEST(SampleRate, EachMachineKeepsItsOwn) {
  const auto start = [](host::Host& h) {
    // Width 0 leaves a pure sine and the envelope opens at once to full level, so pitch can be
    // read from the waveform without harmonics or level changes getting in the way.
    for (const auto& [name, value] : {std::pair<const char*, int>{"Osc1Width", 0},
                                      {"Attack", 0},
                                      {"Decay", 0},
                                      {"Sustain", 128},
                                      {"Release", 128},
                                      {"PitchDepth", 40},
                                      {"PitchSpeed", kPitchSpeed}}) {
      EXPECT_TRUE(h.Set(name, value)) << name;
    }
    h.Apply();
    std::vector<float> settling(256);
    for (int i = 0; i < 100; ++i) h.Render(settling.data(), 256);  // the patch glides into place
    // The high digit is the octave and the low digit the note counted from 1: 0x5A is 5 * 12 + 10
    // - 1 = semitone 69.
    h.Note(0, 0x5A, 128);                                          // A-5, 440 Hz
    h.Apply();
  };
  // Renders every host in turn, one call of 256 samples each, for kSeconds at the first's rate.
  const auto play = [](std::vector<host::Host*> hosts) {
    std::vector<std::vector<float>> out(hosts.size());
    // The first rate sets the length for both machines, so the runs compared later are equally
    // long: 345 calls or 88320 samples, which is 2.0 s at 44100 Hz and 1.84 s at 48000 Hz.
    for (int at = 0; at < kSeconds * kRates[0]; at += 256) {
      // Alternating the calls lets any state shared between the machines show up as a difference
      // from the solo runs.
      for (size_t k = 0; k < hosts.size(); ++k) {
        // Resizing can move the samples, so the write pointer is taken after it.
        out[k].resize(static_cast<size_t>(at + 256));
        hosts[k]->Render(out[k].data() + at, 256);
      }
    }
    return out;
  };

  std::vector<std::vector<float>> alone;
  for (const int rate : kRates) {
    host::Host h(rate, 5512);
    start(h);
    alone.push_back(play({&h})[0]);
  }
  // Made one after the other, each Initialize after the other's: the later rate must not reach
  // the earlier machine.
  host::Host a(kRates[0], 5512), b(kRates[1], 5512);
  start(a);
  start(b);
  const std::vector<std::vector<float>> together = play({&a, &b});

  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(kRates[k]);
    // Exact float comparison with no tolerance; once it holds, measuring the solo run covers the
    // joint one too.
    EXPECT_EQ(together[static_cast<size_t>(k)], alone[static_cast<size_t>(k)]);
    const measure::Track pitch = measure::FrequencyTrack(alone[static_cast<size_t>(k)], kRates[k]);
    // From a tenth of a second on: the note's first period starts from the silence before it.
    const double from = 0.1 * kRates[k];
    const double mean = measure::MeanOver(pitch, from, 1e12);
    // The tolerance is 2.64 Hz. A machine using the other one's rate would play near 404 or 479
    // Hz.
    EXPECT_NEAR(mean, 440.0, 440.0 * 0.006);  // a vibrato's mean frequency lies a little above
    double low = mean, high = mean;
    for (size_t i = 0; i < pitch.values.size(); ++i) {
      if (pitch.times[i] < from) continue;
      low = std::min(low, pitch.values[i]);
      high = std::max(high, pitch.values[i]);
    }
    EXPECT_GT(high - low, 5.0);  // the vibrato, a few hertz each way
    const std::vector<double> rises = measure::RisingCrossings(pitch, mean, 0.25 * (high - low));
    // Stops here when crossings are lacking, because front and back on an empty vector are
    // undefined.
    ASSERT_GE(rises.size(), 3u);
    // n crossings enclose n - 1 periods, and their times are in samples, hence the factor of the
    // rate. At 44100 Hz one period of this vibrato is about 13900 samples.
    const double vibratoHz = (rises.size() - 1) * kRates[k] / (rises.back() - rises.front());
    EXPECT_NEAR(vibratoHz, parameter_rows::LfoSpeedHz(kPitchSpeed),
                0.02 * parameter_rows::LfoSpeedHz(kPitchSpeed));
  }
}

TEST(ApplyParameters, NoValueCodesChangeNothing) {
  host::Host h;
  SynthMachine& m = Machine(h);
  const PatchSettings before = m.settings;
  // The two blocks mark "no value" differently: 0xFF bytes for the global parameters, 0 for the
  // tracks.
  std::memset(h.globalValues(), 0xFF, kGlobalValueBlockSize);
  std::memset(h.trackValues(), 0, kTrackValueBlockSize);
  h.machine()->operations->applyParameters(h.machine());
  EXPECT_EQ(std::memcmp(&before.ampEnvelope, &m.settings.ampEnvelope, sizeof(EnvelopeSettings)), 0);
  EXPECT_EQ(before.osc1.shape.target, m.settings.osc1.shape.target);
  EXPECT_EQ(before.filter.cutoff.target, m.settings.filter.cutoff.target);
  EXPECT_EQ(before.glide.target, m.settings.glide.target);
  // -1 means that no note is waiting to start.
  EXPECT_EQ(m.voices[0]->triggerDelay, -1);
}

// Each field on its own: a value for one parameter moves exactly its target.
TEST(ApplyParameters, EachFieldTakesItsOwnValue) {
  struct Case {
    const char* name;
    int value;
    double (*read)(const PatchSettings&);
    double expected;
  };
  const double rate = 44100.0;
  // Expected values are worked out from the scales. Osc1ShapeFast is (32767 - 16384) / 16384,
  // centred on 16384. Filter1Cut is stored as a fraction of the sample rate, so 17000 Hz becomes
  // about 0.385. Attack 0 lasts 0.1 ms or 4.41 samples: the sample count is held as 5, while the
  // coefficient 1 - 4^(-1/4.41), about 0.27, keeps the fraction.
  const Case cases[] = {
      {"Osc1Mode", 128, [](const PatchSettings& p) { return double(p.osc1.mode.target); }, 128},
      {"Osc1Shape", 32767, [](const PatchSettings& p) { return double(p.osc1.shape.target); },
       32767},
      {"Osc1ShapeFast", 32767, [](const PatchSettings& p) { return p.osc1.shapeFast.target; },
       16383 / 16384.0},
      {"Osc2StrengthSlow", 0, [](const PatchSettings& p) { return p.osc2.strengthSlow.target; },
       -1.0},
      {"Osc2Width", 100, [](const PatchSettings& p) { return double(p.osc2.width.target); }, 100},
      {"Osc1Pitch", 32768, [](const PatchSettings& p) { return p.osc1.pitch.target; }, 1.0},
      {"Osc2Double", 16384, [](const PatchSettings& p) { return p.osc2.doubleLevel.target; }, 0.5},
      {"Osc2DblPitchLin", 32768, [](const PatchSettings& p) { return p.osc2.doubleDetune.target; },
       20.0},
      {"Osc2DblPitchLin", 0, [](const PatchSettings& p) { return p.osc2.doubleDetune.target; },
       -20.0},
      {"Filter1Cut", 32767, [](const PatchSettings& p) { return p.filter.cutoff.target; },
       17000 / rate},
      {"Filter1Cut", 0, [](const PatchSettings& p) { return p.filter.cutoff.target; }, 30 / rate},
      {"Filter1Envelope", 0, [](const PatchSettings& p) { return p.filter.envAmount.target; },
       -4.0},
      {"Filter1KeyTrack", 32767, [](const PatchSettings& p) { return p.filter.keyTrack.target; },
       16383 / 8192.0},
      {"Filter1Depth", 127, [](const PatchSettings& p) { return p.filter.lfo.depth.target; }, 1.0},
      {"PitchDepth", 127, [](const PatchSettings& p) { return p.pitchLfo.depth.target; }, 0.5},
      {"AmpSpeed", 127, [](const PatchSettings& p) { return p.ampLfo.speed.target; }, 15.0},
      {"AmpSpeed", 0, [](const PatchSettings& p) { return p.ampLfo.speed.target; }, 0.01},
      {"Filter1Mode", 2, [](const PatchSettings& p) { return double(p.filter.mode); }, 2},
      {"PitchWave", 1, [](const PatchSettings& p) { return double(p.pitchLfo.wave); }, 1},
      {"PitchEnv", 128, [](const PatchSettings& p) { return p.pitchEnvAmount.target; }, 1.0},
      {"PitchEnv", 0, [](const PatchSettings& p) { return p.pitchEnvAmount.target; }, -1.0},
      {"PitchGlide", 0, [](const PatchSettings& p) { return p.glide.target; }, 1.0},
      {"Attack", 0, [](const PatchSettings& p) { return double(p.ampEnvelope.attackSamples); }, 5},
      {"Attack", 0, [](const PatchSettings& p) { return double(p.ampEnvelope.attackCoef); },
       double(float(1 - std::pow(4.0, -1 / 4.41)))},
      {"Sustain", 64, [](const PatchSettings& p) { return double(p.ampEnvelope.sustain); }, 0.5},
      {"Osc2Release", 0, [](const PatchSettings& p) { return double(p.osc2Envelope.releaseCoef); },
       double(float(1 - std::pow(4.0, -1 / 4.41)))},
      {"PitchDecay", 128, [](const PatchSettings& p) { return double(p.pitchEnvelope.decayCoef); },
       double(float(1 - std::pow(4.0, -1 / (27702.546 * 44.1))))},
  };
  for (const Case& c : cases) {
    // A new host per row, so that no row sees a value set by an earlier one.
    host::Host h;
    ASSERT_TRUE(h.Set(c.name, c.value)) << c.name;
    h.Apply();
    // Relative above 1 and absolute below it: 32767 may be off by 0.033, so whole numbers have to
    // match exactly.
    EXPECT_NEAR(c.read(Machine(h).settings), c.expected,
                1e-6 * std::fmax(1.0, std::fabs(c.expected)))
        << c.name << " = " << c.value;
  }
  host::Host h;
  // Byte 0 is the special case that yields exactly 1.0 in the table above; from byte 1 on the
  // target must fall below it.
  h.Set("PitchGlide", 1);
  h.Apply();
  EXPECT_LT(Machine(h).settings.glide.target, 1.0);
}

TEST(ApplyParameters, NotesReachOnlyActiveTracks) {
  host::Host h;
  SynthMachine& m = Machine(h);
  h.SetTrackCount(2);
  h.Note(1, 0x45, 100, 64);
  h.Note(2, 0x45);  // the first track past the count
  h.Note(5, 0x45);
  h.Apply();
  EXPECT_EQ(m.voices[1]->noteCode, 0x45);
  // 0x45 is octave 4, note 5, giving semitone 52.
  EXPECT_EQ(m.voices[1]->semitone, 5 + 4 * 12 - 1);
  // The delay counts 128ths of a tick: 64 of 128 in a tick of 5512 samples is 2756 samples.
  EXPECT_EQ(m.voices[1]->triggerDelay, 64 * 5512 / 128);
  EXPECT_FLOAT_EQ(m.voices[1]->velocity, 100 / 128.0f);
  EXPECT_EQ(m.voices[2]->triggerDelay, -1);
  EXPECT_EQ(m.voices[5]->triggerDelay, -1);
}

TEST(Operations, ReleaseAllReachesOnlyActiveVoices) {
  host::Host h;
  SynthMachine& m = Machine(h);
  h.SetTrackCount(3);
  h.ReleaseAll();
  // 255 is the note-off byte, and a trigger delay of 0 makes it due at the start of the next
  // render. Voice 3 lies past the count and keeps its initial code 64.
  for (int v = 0; v < 3; ++v) EXPECT_EQ(m.voices[v]->noteCode, 255) << v;
  for (int v = 0; v < 3; ++v) EXPECT_EQ(m.voices[v]->triggerDelay, 0) << v;
  EXPECT_EQ(m.voices[3]->noteCode, 64);
}

TEST(Operations, TrackCountIsClampedToTheVoices) {
  host::Host h;
  SynthMachine& m = Machine(h);
  // Counts are held within 1 to 20, tested on both sides of each end. The first entry names the
  // pair type, which the bare braces after it rely on.
  for (auto [count, stored] :
       {std::pair{0, 1}, {-7, 1}, {20, 20}, {21, 20}, {INT32_MAX, 20}, {5, 5}}) {
    h.SetTrackCount(count);
    EXPECT_EQ(m.trackCount, stored) << count;
  }
}

TEST(Operations, OnlyCommandZeroShowsTheAbout) {
  host::Host h;
  testing::internal::CaptureStderr();
  h.machine()->operations->runCommand(h.machine(), 1);
  h.machine()->operations->runCommand(h.machine(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Reading the captured text also ends the capture, so the second half has to start a new one.
  testing::internal::CaptureStderr();
  h.machine()->operations->runCommand(h.machine(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kx tarsk beta 3"), std::string::npos);
}

// Whatever bytes the host leaves in the value blocks, the machine stays defined and finite.
TEST(BadInput, AnyBytesInTheValueBlocks) {
  // A fixed seed gives the same byte sequence on each run, so a failing tick can be reproduced.
  std::mt19937 random(1234);
  host::Host h(44100, 5512, host::Scheduling::SingleCpu);
  std::vector<float> buffer(512);
  for (int tick = 0; tick < 300; ++tick) {
    uint8_t* g = h.globalValues();
    uint8_t* t = h.trackValues();
    for (int i = 0; i < kGlobalValueBlockSize; ++i) g[i] = static_cast<uint8_t>(random());
    for (int i = 0; i < kTrackValueBlockSize; ++i) t[i] = static_cast<uint8_t>(random());
    // Asks for -10 to 29 tracks, reaching past both ends of the valid range. The cast comes before
    // the subtraction, which would otherwise wrap around in unsigned arithmetic.
    if (tick % 3 == 0) h.SetTrackCount(static_cast<int>(random() % 40) - 10);
    h.machine()->operations->applyParameters(h.machine());
    // 0 to 512 samples, so empty calls and a completely filled buffer both occur.
    const int count = static_cast<int>(random() % 513);
    const bool sounding = h.Render(buffer.data(), count);
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(std::isfinite(buffer[static_cast<size_t>(i)])) << tick;
      // A false return from Render promises silence, so the samples must then be exactly zero and
      // not leftovers from an earlier call.
      if (!sounding) {
        ASSERT_EQ(buffer[static_cast<size_t>(i)], 0.0f);
      }
    }
  }
}

}  // namespace
}  // namespace tarsk
