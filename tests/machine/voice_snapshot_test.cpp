// SPDX-License-Identifier: GPL-3.0-or-later
// The seam an interface reads the sounding voices through: which voices sound, the shape values
// at their drift points and the mip level each plays.
#include <gtest/gtest.h>

#include "machine/engine_seams.h"
#include "machine/synth_machine.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

SynthMachine& Machine(host::Host& h) { return *static_cast<SynthMachine*>(h.machine()); }

int Sounding(host::Host& h, VoiceShapes* out) {
  return ReadSoundingVoices(h.machine(), out, kMaxTracks);
}

void RenderSeconds(host::Host& h, double seconds) {
  float buffer[256];
  for (int n = static_cast<int>(seconds * h.sampleRate()); n > 0; n -= 256) h.Render(buffer, 256);
}

// The level the main core of oscillator `o` of track t last read, from where its reads stand.
int LevelRead(host::Host& h, int t, int o) {
  const OscillatorCore& core =
      (o == 0 ? Machine(h).voices[t]->osc1 : Machine(h).voices[t]->osc2).mainCore;
  return static_cast<int>((core.heading - core.table->slots) / WaveTableSet::kSlotsPerLevel);
}

TEST(VoiceSnapshot, TheSoundingVoicesWithTheirDriftAndLevel) {
  host::Host h(44100, 5512, host::Scheduling::Deterministic);
  h.SetTrackCount(3);
  h.Set("Osc1Shape", 8000);
  h.Set("Osc1ShapeSlow", 32000);  // oscillator 1's shape climbs over the note's first seconds
  h.Set("Osc2Width", 20000);
  h.Set("Osc2Mix", 20000);  // both oscillators play, so both read their tables
  h.Set("Release", 0);
  VoiceShapes v[kMaxTracks];
  h.Apply();
  RenderSeconds(h, 0.05);
  EXPECT_EQ(Sounding(h, v), 0);

  h.Note(0, 0x41);  // C4
  h.Note(2, 0x51);  // C5
  h.Apply();
  RenderSeconds(h, 0.2);
  ASSERT_EQ(Sounding(h, v), 2);
  EXPECT_EQ(v[0].track, 0);
  EXPECT_EQ(v[1].track, 2);
  EXPECT_EQ(v[0].semitone, 48);
  EXPECT_EQ(v[1].semitone, 60);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(v[i].osc[1].shape, 0);  // no drift on oscillator 2
    EXPECT_EQ(v[i].osc[0].width, 32767);
    // The level is the one the voice's cores read, an octave one level apart.
    for (int o = 0; o < 2; ++o) EXPECT_EQ(v[i].osc[o].level, LevelRead(h, v[i].track, o)) << i << o;
  }
  EXPECT_EQ(v[1].osc[0].level, v[0].osc[0].level + 1);
  const int early = v[0].osc[0].shape;
  EXPECT_GT(early, 8000);
  RenderSeconds(h, 1.0);
  ASSERT_EQ(Sounding(h, v), 2);
  EXPECT_GT(v[0].osc[0].shape, early + 1000);
  // Both voices started together and drift alike; the width has settled on its value.
  EXPECT_EQ(v[1].osc[0].shape, v[0].osc[0].shape);
  EXPECT_EQ(v[0].osc[1].width, 20000);

  // Released, a voice still names the note it plays.
  h.Set("Release", 40);
  h.Note(0, 255);
  h.Apply();
  RenderSeconds(h, 0.01);
  ASSERT_EQ(Sounding(h, v), 2);
  EXPECT_EQ(v[0].semitone, 48);
  // With no release time, both fall silent and leave the list.
  h.Set("Release", 0);
  h.Note(2, 255);
  h.Apply();
  RenderSeconds(h, 0.5);
  EXPECT_EQ(Sounding(h, v), 0);
}

TEST(VoiceSnapshot, AboveHalfTheRateTheTopLevel) {
  // B-9 an octave up at 22050 Hz: 15.8 kHz, beyond what any level holds; the core reads level 7.
  host::Host h(22050, 2756, host::Scheduling::Deterministic);
  h.Set("Osc1Pitch", 32768);
  h.Note(0, 156);
  h.Apply();
  RenderSeconds(h, 0.05);
  VoiceShapes v[kMaxTracks];
  ASSERT_EQ(Sounding(h, v), 1);
  EXPECT_EQ(v[0].osc[0].level, WaveTableSet::kLevels - 1);
  EXPECT_EQ(v[0].osc[0].level, LevelRead(h, 0, 0));
}

TEST(VoiceSnapshot, OnlyTheTracksInUse) {
  host::Host h(44100, 5512, host::Scheduling::Deterministic);
  h.SetTrackCount(4);
  for (int t = 0; t < 4; ++t) h.Note(t, 0x41 + t);
  h.Apply();
  RenderSeconds(h, 0.05);
  // Tracks 2 and 3 are no longer rendered, whatever their envelopes hold.
  h.SetTrackCount(2);
  RenderSeconds(h, 0.05);
  VoiceShapes v[kMaxTracks];
  ASSERT_EQ(Sounding(h, v), 2);
  EXPECT_EQ(v[1].track, 1);
}

TEST(VoiceSnapshot, WritesNoMoreThanAsked) {
  host::Host h(44100, 5512, host::Scheduling::Deterministic);
  h.SetTrackCount(4);
  for (int t = 0; t < 4; ++t) h.Note(t, 0x41 + t);
  h.Apply();
  RenderSeconds(h, 0.05);
  VoiceShapes v[3] = {};
  v[2].track = -7;
  EXPECT_EQ(ReadSoundingVoices(h.machine(), v, 2), 2);
  EXPECT_EQ(v[1].track, 1);
  EXPECT_EQ(v[2].track, -7);
  EXPECT_EQ(ReadSoundingVoices(nullptr, v, 2), 0);
}

}  // namespace
}  // namespace tarsk
