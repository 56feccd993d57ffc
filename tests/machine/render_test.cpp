// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <vector>

#include "machine/synth_machine.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

// Stand-in voices: voice v writes v + 1 + i / 1000 into each sample when it sounds, and a marker
// when it does not (which the mix must never let through).
struct StandIns {
  // Declaration order matters here: blocks sizes itself from sounds, which must already be
  // initialized. The caller supplies chunks with one entry per voice, because RenderChunk indexes
  // it by voice.
  std::vector<bool> sounds;
  std::vector<std::vector<int>> chunks;
  std::vector<std::vector<float>> blocks = std::vector<std::vector<float>>(sounds.size());

  // Logs the chunk length even for a silent voice. Its block keeps the -99 marker because the fill
  // loop also tests sounds[v], so a mix that ignores the sounded flag shows up in the buffer.
  void RenderChunk(int n, bool* sounded) {
    for (size_t v = 0; v < sounds.size(); ++v) {
      chunks[v].push_back(n);
      blocks[v].assign(static_cast<size_t>(n), -99.0f);
      for (int i = 0; i < n && sounds[v]; ++i)
        blocks[v][static_cast<size_t>(i)] = v + 1 + i / 1000.0f;
      sounded[v] = sounds[v];
    }
  }
  const float* Block(int v) const { return blocks[static_cast<size_t>(v)].data(); }
};

TEST(MixVoices, ChunksOfAtMost32) {
  StandIns voices{{true}, {{}}};
  std::vector<float> buffer(70);
  EXPECT_TRUE(MixVoices(buffer.data(), 70, 1, voices));
  EXPECT_EQ(voices.chunks[0], (std::vector<int>{32, 32, 6}));
}

TEST(MixVoices, FirstSoundingVoiceWritesLaterOnesAdd) {
  struct Case {
    std::vector<bool> sounds;
    bool result;
    float first;
  };
  const Case cases[] = {
      {{false, false, true}, true, 3.0f},  // only the third: exactly its output
      {{true, true}, true, 1.0f + 2.0f},   // two: the sum
      {{false, true, false, true}, true, 2.0f + 4.0f},
      {{false, false}, false, 0.0f},  // none: zeros and false
  };
  // Sample 0 of voice v is v + 1, so voices 1 and 3 sounding together give 2 + 4 = 6. The 123
  // prefill exposes any sample that is added to instead of overwritten.
  for (const Case& c : cases) {
    StandIns voices{c.sounds, std::vector<std::vector<int>>(c.sounds.size())};
    std::vector<float> buffer(40, 123.0f);
    EXPECT_EQ(MixVoices(buffer.data(), 40, static_cast<int>(c.sounds.size()), voices), c.result);
    EXPECT_FLOAT_EQ(buffer[0], c.first);
    if (!c.result) {
      // Index 33 falls in the second chunk (32 to 39), so silence has to be written beyond the
      // first chunk too.
      EXPECT_EQ(buffer[33], 0.0f);
    }
    for (float v : buffer) EXPECT_NE(v, -99.0f);
  }
}

TEST(Render, ZeroCountRunsTheSmoothingPassAndWritesNothing) {
  host::Host h(44100, 5512, host::Scheduling::SingleCpu);
  auto& m = *static_cast<SynthMachine*>(h.machine());
  h.Set("Osc1Mix", 32767);
  h.Apply();
  // Read after Apply, so any later rise comes from the Render calls, although their counts of 0
  // and -5 ask for no samples.
  const double before = m.settings.osc1.mix.current;
  float buffer[4] = {7, 7, 7, 7};
  EXPECT_FALSE(h.Render(buffer, 0));
  EXPECT_FALSE(h.Render(buffer, -5));
  EXPECT_GT(m.settings.osc1.mix.current, before);
  for (float v : buffer) EXPECT_EQ(v, 7.0f);
}

TEST(Render, SilentMachineGivesZerosAndFalse) {
  host::Host h;
  // The nonzero prefill proves that a silent render clears the buffer instead of leaving it alone.
  std::vector<float> buffer(300, 5.0f);
  EXPECT_FALSE(h.Render(buffer.data(), 300));
  for (float v : buffer) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace tarsk
