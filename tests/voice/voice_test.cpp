// SPDX-License-Identifier: GPL-3.0-or-later
// A voice as a musician hears it, driven through the machine's own operations.
#include <cmath>
#include <gtest/gtest.h>
#include <tuple>
#include <vector>

#include "machine/engine_seams.h"
#include "machine/synth_machine.h"
#include "platform/vector_width.h"
#include "tests/support/heavy_patch.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

constexpr int kRate = 44100;

SynthMachine& Machine(host::Host& h) { return *static_cast<SynthMachine*>(h.machine()); }

using support::NoteByte;

double NoteHz(int semitone) { return 8.1758 * std::pow(2.0, semitone / 12.0); }

std::vector<float> RenderSamples(host::Host& h, int count, int block = 256,
                                 bool* anySound = nullptr) {
  std::vector<float> out(static_cast<size_t>(count));
  bool sound = false;
  for (int at = 0; at < count; at += block) {
    const int n = std::min(block, count - at);
    sound |= h.Render(out.data() + at, n);
  }
  if (anySound) *anySound = sound;
  return out;
}

// Mean frequency from rising zero crossings, linearly interpolated, after removing the mean.
double MeasureHz(const std::vector<float>& x, size_t from, size_t to) {
  double mean = 0;
  for (size_t i = from; i < to; ++i) mean += x[i];
  mean /= static_cast<double>(to - from);
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    const double a = x[i - 1] - mean, b = x[i] - mean;
    if (a < 0 && b >= 0) {
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * static_cast<double>(kRate) / (last - first);
}

// Osc 1 alone, sustained, no filter movement: the defaults with a full sustain.
void SustainedPatch(host::Host& h) {
  h.Set("Sustain", 128);
  h.Set("Release", 0);
  h.Apply();
  RenderSamples(h, 100 * 256);  // settings settle (0.86^100), tables arrive
}

TEST(Voice, FundamentalMatchesTheNoteAcrossTheRange) {
  for (int semitone : {0, 12, 33, 57, 69, 81, 100, 119}) {
    host::Host h;
    SustainedPatch(h);
    h.Note(0, NoteByte(semitone), 128);
    h.Apply();
    const double hz = NoteHz(semitone);
    const int periods = 40;
    const int length = 2048 + static_cast<int>(periods * kRate / hz);
    const std::vector<float> out = RenderSamples(h, length);
    EXPECT_NEAR(MeasureHz(out, 2048, out.size()) / hz, 1.0, 0.002) << "semitone " << semitone;
  }
  EXPECT_NEAR(NoteHz(119), 7902.13, 0.01);
}

// A voice that has played and fallen silent keeps its oscillator state, so a new note's very
// first sample is already non-zero: the onset is visible to the sample.
void PlayAndSilence(host::Host& h) {
  SustainedPatch(h);
  h.Note(0, NoteByte(57), 128);
  h.Apply();
  RenderSamples(h, 4096);
  h.ReleaseAll();
  bool sound = true;
  for (int i = 0; i < 200 && sound; ++i) RenderSamples(h, 256, 256, &sound);
  ASSERT_FALSE(sound);
}

int FirstNonZero(const std::vector<float>& x) {
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != 0.0f) return static_cast<int>(i);
  }
  return -1;
}

TEST(Voice, TriggerDelayStartsTheNoteToTheSampleWhateverTheBlocks) {
  const int samplesPerTick = 5512;
  for (int block : {1, 7, 32, 33, 100, 256, 1024}) {
    for (int delay : {0, 1, 37, 64, 127}) {
      host::Host h(kRate, samplesPerTick);
      PlayAndSilence(h);
      h.Note(0, NoteByte(60), 128, delay);
      h.Apply();
      const std::vector<float> out = RenderSamples(h, 6000, block);
      EXPECT_EQ(FirstNonZero(out), delay * samplesPerTick / 128)
          << "block " << block << " delay " << delay;
    }
  }
}

TEST(Voice, TriggerPointInsideABlockOfASilentVoice) {
  host::Host h(kRate, 1280);  // delay 1 = 10 samples
  PlayAndSilence(h);
  h.Note(0, NoteByte(60), 128, 1);
  h.Apply();
  float block[32];
  EXPECT_TRUE(h.Render(block, 32));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0.0f) << i;
  EXPECT_NE(block[10], 0.0f);
}

TEST(Voice, ASecondTriggerReplacesAPendingOne) {
  host::Host h(kRate, 5512);
  PlayAndSilence(h);
  h.Note(0, NoteByte(40), 128, 100);
  h.Apply();
  h.Note(0, NoteByte(69), 128, 0);
  h.Apply();
  const std::vector<float> out = RenderSamples(h, 20000);
  EXPECT_EQ(FirstNonZero(out), 0);
  EXPECT_NEAR(MeasureHz(out, 2048, out.size()) / NoteHz(69), 1.0, 0.002);
  EXPECT_EQ(Machine(h).voices[0]->semitone, 69);
}

TEST(Voice, RetriggerDuringReleaseStartsFromTheCurrentLevel) {
  host::Host h;
  h.Set("Release", 100);
  h.Apply();
  h.Note(0, NoteByte(57), 128);
  h.Apply();
  RenderSamples(h, 8192);
  h.ReleaseAll();
  RenderSamples(h, 4096);
  Voice& v = *Machine(h).voices[0];
  const float released = v.ampEnvelope.level;
  ASSERT_GT(released, 0.01f);
  h.Note(0, NoteByte(57), 128);
  h.Apply();
  float block[1];
  h.Render(block, 1);
  EXPECT_EQ(v.ampEnvelope.state, EnvelopeState::Attack);
  EXPECT_GT(v.ampEnvelope.level, released);
  EXPECT_LT(v.ampEnvelope.level, released + (1 - released) * 0.3f);
}

TEST(Voice, GlideMovesThePitchFromTheOldNoteToTheNew) {
  host::Host h;
  h.Set("PitchGlide", 70);  // a factor of 4 every 95 ms
  SustainedPatch(h);
  // The very first note starts 32 semitones above semitone 49.
  h.Note(0, NoteByte(45), 128);
  h.Apply();
  float one[1];
  h.Render(one, 1);
  Voice& v = *Machine(h).voices[0];
  EXPECT_NEAR(v.glideOffset, (1.0 + (49 - 45) / 32.0) * (1 - Machine(h).settings.glide.current),
              1e-6);
  std::vector<float> out = RenderSamples(h, kRate);
  const double early = MeasureHz(out, 1000, 4000);
  EXPECT_GT(early, NoteHz(45) * 2);
  EXPECT_NEAR(MeasureHz(out, out.size() - 8000, out.size()) / NoteHz(45), 1.0, 0.003);

  // From 45 up to 57: the pitch rises through the interval and settles on the new note.
  h.Note(0, NoteByte(57), 128);
  h.Apply();
  out = RenderSamples(h, kRate);
  const double start = MeasureHz(out, 256, 2500);
  const double middle = MeasureHz(out, 4000, 7000);
  const double end = MeasureHz(out, out.size() - 8000, out.size());
  EXPECT_LT(start, NoteHz(51));
  EXPECT_GT(middle, start);
  EXPECT_NEAR(end / NoteHz(57), 1.0, 0.003);
}

// A negative pitch envelope holds the pitch signal below -3/8 of a unit (a ratio below one half)
// for as long as the note is held: the note plays at 2^(8P/3) times its frequency. PitchEnv 0 is
// an amount of -1, so the held signal is minus the pitch envelope's sustain.
TEST(Voice, HeldPitchBelowHalfTheNotePlaysAtItsRatio) {
  struct Case {
    int pitchEnv, pitchSustain;
  };
  for (const Case c : {Case{0, 50}, Case{16, 128}, Case{0, 128}, Case{40, 128}}) {
    host::Host h;
    h.Set("PitchEnv", c.pitchEnv);
    h.Set("PitchSustain", c.pitchSustain);
    SustainedPatch(h);
    h.Note(0, NoteByte(81), 128);
    h.Apply();
    const double held = (c.pitchEnv - 64) / 64.0 * (c.pitchSustain / 128.0);
    const double hz = NoteHz(81) * std::exp2(8.0 * held / 3.0);
    const std::vector<float> out = RenderSamples(h, 8192 + static_cast<int>(40 * kRate / hz));
    EXPECT_NEAR(MeasureHz(out, 8192, out.size()) / hz, 1.0, 0.002)
        << "PitchEnv " << c.pitchEnv << ", PitchSustain " << c.pitchSustain;
  }
}

// Without glide a note-on leaves the old note's pitch in the new note's first sample only. A jump
// of 12 semitones or more up puts that sample's ratio at or below one half: the oscillator still
// advances by that ratio, so no phase is lost, whatever the interval. A jump of more than 36
// semitones down holds that sample's ratio at 8.
TEST(Voice, FirstSampleOfAJumpAdvancesByTheOldPitch) {
  for (const int interval : {7, 12, 13, 20, 32, 40, -20, -36, -40}) {
    host::Host h;
    SustainedPatch(h);
    h.Note(0, NoteByte(50), 128);
    h.Apply();
    RenderSamples(h, 2048);
    const OscillatorCore& core = Machine(h).voices[0]->osc1.mainCore;
    float one[1];
    uint32_t before = core.phase;
    h.Render(one, 1);
    const double held = static_cast<uint32_t>(core.phase - before);  // at a ratio of 1
    h.Note(0, NoteByte(50 + interval), 128);
    h.Apply();
    before = core.phase;
    h.Render(one, 1);  // the cores still run at the old note's frequency in this call
    const double first = static_cast<uint32_t>(core.phase - before);
    const double ratio = std::fmin(std::exp2(-interval / 12.0), 8.0);
    // Increments are whole numbers near 2^22 here, with their low bits cleared: 1e-5 is their
    // grain.
    EXPECT_NEAR(first / held / ratio, 1.0, 1e-5) << interval << " semitones";
  }
}

// At full velocity sensitivity a note's gain is its velocity and nothing else changes: a note at
// velocity 64 is exactly twice the same note at 32, sample for sample, also around trigger points
// inside a block, where the stretches before and after take their gains apart.
TEST(Voice, VelocityScalesTheNoteByItsGainAlone) {
  host::Host loud(kRate, 1280), soft(kRate, 1280);  // delay 1 = 10 samples
  for (host::Host* h : {&loud, &soft}) {
    SetVelocitySensitivity(h->machine(), 1.0f);
    SustainedPatch(*h);
  }
  bool heard = false;
  for (const int delay : {1, 3}) {  // the note, then a retrigger to another note inside a block
    loud.Note(0, NoteByte(57 + 4 * delay), 64, delay);
    soft.Note(0, NoteByte(57 + 4 * delay), 32, delay);
    loud.Apply();
    soft.Apply();
    const std::vector<float> a = RenderSamples(loud, 2000, 32);
    const std::vector<float> b = RenderSamples(soft, 2000, 32);
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i], 2.0f * b[i]) << "delay " << delay << " sample " << i;
      heard |= a[i] != 0.0f;
    }
  }
  EXPECT_TRUE(heard);
}

TEST(Voice, ReleaseReachesSilenceWithAllZeroBuffers) {
  host::Host h;
  h.Note(0, NoteByte(57), 128);
  h.Apply();
  RenderSamples(h, 4096);
  h.ReleaseAll();
  std::vector<float> block(256, 1.0f);
  bool sound = true;
  int blocks = 0;
  while (sound && blocks++ < 1000) sound = h.Render(block.data(), 256);
  EXPECT_FALSE(sound);
  for (float x : block) EXPECT_EQ(x, 0.0f);
}

TEST(Voice, VoicesBeyondTheTrackCountFreezeAndResume) {
  host::Host h;
  SustainedPatch(h);
  h.SetTrackCount(2);
  h.Note(1, NoteByte(57), 128);
  h.Apply();
  RenderSamples(h, 1000);
  Voice& v = *Machine(h).voices[1];
  const uint32_t phase = v.osc1.mainCore.phase;
  const float level = v.ampEnvelope.level;
  h.SetTrackCount(1);
  bool sound = true;
  RenderSamples(h, 4096, 256, &sound);
  EXPECT_FALSE(sound);  // only voice 0 is heard, and it is silent
  EXPECT_EQ(v.osc1.mainCore.phase, phase);
  EXPECT_EQ(v.ampEnvelope.level, level);
  h.SetTrackCount(2);
  RenderSamples(h, 256, 256, &sound);
  EXPECT_TRUE(sound);
  EXPECT_NE(v.osc1.mainCore.phase, phase);
}

// The voice renders its pitch and amplitude LFOs' blocks in its own loops, in every form: each
// chunk gives what the LFO's own Render gives from the same phase, for every wave, with a phase
// near its wrap and one at a table interval's end among the chunks.
TEST(Voice, LfoBlocksAreTheLfosOwn) {
  using platform::VectorForm;
  for (const VectorForm form : {VectorForm::k128, VectorForm::k256, VectorForm::kScalar}) {
    if (form == VectorForm::k256 && platform::ProcessorVectorForm() != form) continue;
    const platform::ForcedVectorForm forced(form);
    for (int wave = 0; wave <= 2; ++wave) {
      SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(form) << " wave " << wave);
      host::Host h;
      h.Set("PitchDepth", 90);
      h.Set("PitchSpeed", 127);
      h.Set("PitchWave", wave);
      h.Set("AmpDepth", 60);
      h.Set("AmpSpeed", 100);
      h.Set("AmpWave", wave);
      h.Note(0, NoteByte(57), 128);
      h.Apply();
      Voice& v = *Machine(h).voices[0];
      const uint32_t phases[] = {0xFFF00000u, 0x00FFFFFFu, 0x40000000u, 0x80000001u};
      for (const uint32_t start : phases) {
        for (Lfo* lfo : {&v.pitchLfo, &v.ampLfo}) lfo->phase = start;
        float out[32];
        for (int chunk = 0; chunk < 40; ++chunk) {
          const uint32_t pitchPhase = v.pitchLfo.phase, ampPhase = v.ampLfo.phase;
          h.Render(out, 32);
          for (auto [lfo, phase, block] : {std::tuple{&v.pitchLfo, pitchPhase, v.pitchLfoBlock},
                                           std::tuple{&v.ampLfo, ampPhase, v.ampLfoBlock}}) {
            Lfo own(lfo->settings, lfo->phaseScale);
            own.phase = phase;
            float expected[32];
            own.Render(expected, 32);
            ASSERT_EQ(own.phase, lfo->phase) << "chunk " << chunk;
            for (int i = 0; i < 32; ++i)
              ASSERT_EQ(block[i], expected[i]) << "chunk " << chunk << " sample " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarsk
