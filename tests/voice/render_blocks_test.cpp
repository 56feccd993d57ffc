// SPDX-License-Identifier: GPL-3.0-or-later
// The machine renders its voices together (envelope chains side by side, filters in groups);
// that must sound exactly like each voice rendering its own block alone.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "machine/synth_machine.h"
#include "platform/vector_width.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

// Every track: two batches of envelope chains (twelve and eight) and two filter groups, one full.
constexpr int kVoices = 20;

SynthMachine& Machine(host::Host& h) { return *static_cast<SynthMachine*>(h.machine()); }

// What Render does before its voices: settings, every pending table, the voices' clocks.
void Tick(SynthMachine& m, int n) {
  m.settings.SmoothingPass();
  do m.service.ServiceStep();
  while (m.service.HasPending());
  for (int v = 0; v < kVoices; ++v) VoiceTick(*m.voices[v], n);
}

void Patch(host::Host& h, int filterMode) {
  h.SetTrackCount(kVoices);
  h.Set("Osc2Mix", 20000);
  h.Set("Osc2Double", 15000);
  h.Set("Filter1Mode", filterMode);
  h.Set("Filter1Emph", 28000);
  h.Set("Filter1Envelope", 26000);
  h.Set("Filter1Depth", 60);
  h.Set("Filter1Cut", 12000);
  h.Set("Release", 40);
  h.Set("PitchEnv", 80);
  h.Set("PitchDepth", 30);
  h.Set("PitchGlide", 20);
  h.Set("AmpDepth", 40);
  h.Apply();
}

// Notes with trigger points inside blocks, releases that run into silence, retriggers.
void Events(host::Host& h, int tick) {
  for (int v = 0; v < kVoices; ++v) {
    if ((tick + v) % 5 == 0)
      h.Note(v, 16 * (2 + v % 5) + 1 + tick % 12, 100, (v * 37 + tick * 11) % 128);
    if ((tick + v) % 7 == 3) h.Note(v, 255, 255, (v * 53) % 128);
  }
  h.Apply();
}

// The voices alone keep to the 128-bit form, so where the processor has 256-bit registers the
// comparison covers the 256-bit kernels as well.
TEST(RenderPlan, SoundsExactlyLikeEachVoiceAlone) {
  for (int mode : {0, 1, 2}) {
    host::Host alone(44100, 1400), together(44100, 1400);
    for (host::Host* h : {&alone, &together}) Patch(*h, mode);
    SynthMachine& a = Machine(alone);
    SynthMachine& b = Machine(together);
    const int lengths[] = {32, 32, 13, 1, 32, 20};
    bool anySound = false;
    for (int call = 0; call < 1500; ++call) {
      if (call % 40 == 0) {
        for (host::Host* h : {&alone, &together}) Events(*h, call / 40);
      }
      const int n = lengths[call % 6];
      float expected[kVoices][kMaxVoiceBlock];
      bool expectedSounded[kVoices];
      {
        const platform::ForcedVectorForm narrow(platform::VectorForm::k128);
        Tick(a, n);
        for (int v = 0; v < kVoices; ++v)
          expectedSounded[v] = a.voices[v]->VoiceRender(expected[v], n);
      }
      Tick(b, n);
      bool sounded[kVoices];
      b.plan.RenderChunk(b.voices, kVoices, n, sounded);
      for (int v = 0; v < kVoices; ++v) {
        ASSERT_EQ(sounded[v], expectedSounded[v])
            << "mode " << mode << " call " << call << " voice " << v;
        if (!sounded[v]) continue;
        anySound = true;
        ASSERT_EQ(std::memcmp(b.plan.Block(v), expected[v], sizeof(float) * n), 0)
            << "mode " << mode << " call " << call << " voice " << v;
      }
    }
    EXPECT_TRUE(anySound);
  }
}

}  // namespace
}  // namespace tarsk
