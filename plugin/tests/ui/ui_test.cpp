// SPDX-License-Identifier: GPL-3.0-or-later
// The interface's pieces without a window: the layout's controls, the presets it reads and
// writes (held to the renderer's reader), the harmonics it draws and the hand-over of the
// sounding voices from the audio thread.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <set>
#include <sstream>
#include <thread>

#include "machine/machine_info.h"
#include "plugin/live_voices.h"
#include "plugin/parameters.h"
#include "plugin/ui/layout.h"
#include "plugin/ui/presets.h"
#include "plugin/ui/wave_view.h"
#include "tools/render/song.h"

namespace tarsk::plugin::ui {
namespace {

// The three LFO1 values nothing reads.
bool Inert(int index) { return Row(index)->Has(parameter_flags::kInert); }

// The controls go into a multiset so that a parameter shown twice fails as surely as one left out:
// the count must be exactly 1, or 0 for the inert ones.
TEST(Layout, OneControlForEveryParameterThatActs) {
  std::multiset<int> shown;
  for (const Control& c : Controls()) shown.insert(c.parameter);
  for (int i = 0; i < plugin::kParameterCount; ++i) {
    EXPECT_EQ(shown.count(i), Inert(i) ? 0u : 1u) << DescribeParameter(i).name;
  }
  // The loop above looks only at indices from 0 to kParameterCount - 1. The total also catches a
  // control bound to an index outside that range, and holds the number of inert parameters to
  // three.
  EXPECT_EQ(shown.size(), static_cast<size_t>(plugin::kParameterCount - 3));
  // Selectors are the parameters with words.
  for (const Control& c : Controls()) {
    const ParameterSpec spec = DescribeParameter(c.parameter);
    EXPECT_EQ(c.kind == ControlKind::Selector, spec.restricted) << spec.name;
  }
}

TEST(Layout, ControlsSitInTheirSectionsAndApart) {
  // Edges count as inside, so a control may touch its section's border.
  const auto inside = [](const Rect& a, const Rect& b) {
    return a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
  };
  const Rect window{0, 0, kWidth, kHeight};
  for (const Control& c : Controls()) {
    int sections = 0;
    // Each bool adds 0 or 1, so the sum is the number of sections that hold the whole control. A
    // control across a border gives 0, and one in overlapping sections gives 2.
    for (const Section& s : Sections()) sections += inside(c.bounds, s.bounds);
    EXPECT_EQ(sections, 1) << c.label;
    // Addresses are compared, not contents: ControlAt has to point into the same storage that
    // Controls() walks, and no other control may claim this one's centre.
    EXPECT_EQ(ControlAt(c.bounds.CentreX(), c.bounds.CentreY()), &c) << c.label;
  }
  std::vector<Rect> panels = {WavePanel(0), WavePanel(1), PresetPanel()};
  for (const Section& s : Sections()) panels.push_back(s.bounds);
  for (size_t i = 0; i < panels.size(); ++i) {
    EXPECT_TRUE(inside(panels[i], window)) << i;
    // Stopping at j < i compares each pair once and never a panel with itself.
    for (size_t j = 0; j < i; ++j) {
      const Rect& a = panels[i];
      const Rect& b = panels[j];
      const bool apart =
          a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
      EXPECT_TRUE(apart) << i << " overlaps " << j;
    }
  }
  EXPECT_EQ(ControlOf(33), ControlAt(953, 368));  // where the interface test drags the cutoff
}

// Reads the text with the renderer's own parser and keeps the pairs in its order, so comparisons
// with the result check the order of the lines as well as their values.
std::vector<std::pair<int, int>> FromRenderer(const std::string& text) {
  std::vector<std::pair<int, int>> values;
  for (const tools::Assignment& a : tools::ParsePreset(text, "test.preset"))
    values.emplace_back(a.index, a.value);
  return values;
}

TEST(Presets, ASavedPresetReadsBackInTheRendererAsEveryValue) {
  std::vector<int> raw(kGlobalParameterCount);
  for (int i = 0; i < kGlobalParameterCount; ++i) {
    const ParameterInfo& p = *TheMachineInfo().parameters[i];
    // The remainder spreads the values over the range, both ends included. With a range of 0 to
    // 127, parameter 1 gets 7919 % 128 = 111 and parameter 2 gets 15838 % 128 = 94.
    raw[static_cast<size_t>(i)] = p.minValue + (i * 7919) % (p.maxValue - p.minValue + 1);
  }
  const std::string text = PresetText("Odd values", raw);
  const auto values = FromRenderer(text);
  // One pair for each parameter: a saved preset may not leave any out, whatever its value.
  ASSERT_EQ(values.size(), raw.size());
  EXPECT_EQ(ApplyPreset(values), raw);
  std::string error;
  const auto ours = ParsePresetText(text, error);
  ASSERT_TRUE(ours) << error;
  EXPECT_EQ(*ours, values);
}

TEST(Presets, TheFactoryPresetsAreTheExampleFiles) {
  const auto& factory = FactoryPresets();
  ASSERT_GE(factory.size(), 2u);
  EXPECT_EQ(factory[0].name, "Init");
  EXPECT_TRUE(factory[0].values.empty());
  size_t files = 0;
  for (const char* folder : {TARSK_PRESET_DIR, TARSK_BANK_DIR}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".preset") continue;
      ++files;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      // The bank's files name themselves; the examples take their file's name.
      std::string name = PresetName(entry.path().string());
      const std::string all = text.str();
      // rfind from position 0 tests the prefix alone. The name starts after its 7 characters: in
      // "name = Pad" and a newline, the newline is at 10, so 10 - 7 = 3 characters are taken.
      // Without a newline the count is huge and substr stops at the end of the text.
      if (all.rfind("name = ", 0) == 0) name = all.substr(7, all.find('\n') - 7);
      const auto match = std::find_if(factory.begin(), factory.end(),
                                      [&](const Preset& p) { return p.name == name; });
      ASSERT_NE(match, factory.end()) << name;
      EXPECT_EQ(match->values, FromRenderer(text.str())) << name;
      std::string error;
      const auto ours = ParsePresetText(text.str(), error);
      ASSERT_TRUE(ours) << name << ": " << error;
      EXPECT_EQ(*ours, match->values) << name;
    }
  }
  // The one extra is Init, which has no file. With every file matched by name above, this count
  // exposes a factory preset that no file backs.
  EXPECT_EQ(factory.size(), files + 1);
}

TEST(Presets, LinesTheRendererWouldRefuseAreRefused) {
  const struct {
    const char* text;
    bool good;
  } cases[] = {
      {"# only a comment\n\nOsc1Shape = 12 # and a value\n", true},
      {"Osc1Shape=32767", true},
      {"Osc1Shape = 32768", false},  // above the word's range
      {"Osc1Mode = 129", false},
      {"Osc1Shape = -1", false},
      {"Osc1Shape = 12x", false},
      {"Osc1Shape", false},
      {"Note = 1", false},  // a track parameter
      {"NoSuchThing = 1", false},
  };
  // The result and the message must agree: a refusal explains itself, and an accepted text leaves
  // the error empty.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ParsePresetText(c.text, error).has_value(), c.good) << c.text;
    EXPECT_EQ(error.empty(), c.good) << c.text;
  }
}

// The folder and the extension go, hyphens and underscores become spaces, and the first letter
// alone is raised.
TEST(Presets, NamesFromFileNames) {
  EXPECT_EQ(PresetName("/a/b/square-lead.preset"), "Square lead");
  EXPECT_EQ(PresetName("warp_pluck.preset"), "Warp pluck");
  EXPECT_EQ(PresetName("x"), "X");
}

TEST(WaveView, HarmonicAmplitudesOfKnownCosines) {
  // Harmonics 3 (amplitude 1000) and 17 (250) at every level long enough to hold them.
  for (const int n : {256, 64, 32}) {
    std::vector<int16_t> samples(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const double t = 2 * std::numbers::pi * i / n;
      // The constant 100 must not leak into any harmonic, and the shifted cosine and the sine show
      // that phase does not matter. At 32 samples harmonic 17 lies above half the length and would
      // fold onto 15, so it is left out.
      samples[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(
          100 + 1000 * std::cos(3 * t + 0.4) + (17 < n / 2 ? 250 * std::sin(17 * t) : 0)));
    }
    const auto a = HarmonicAmplitudes(samples.data(), n);
    for (int k = 1; k <= kHarmonicsShown; ++k) {
      const double expected = k == 3 ? 1000 : (k == 17 && 17 < n / 2) ? 250 : 0;
      // Rounding moves a sample by at most 0.5, which keeps the error of an amplitude below 1.
      EXPECT_NEAR(a[static_cast<size_t>(k - 1)], expected, 1.0) << "n " << n << " harmonic " << k;
    }
  }
}

TEST(WaveView, TheRampFallsAsOneOverItsHarmonicNumber) {
  TableCache cache;
  const Trace t = cache.TraceOf({}, 0);  // the machine's default: a ramp
  ASSERT_EQ(t.waveform.size(), 256u);
  for (int k = 2; k <= kHarmonicsShown; ++k) {
    // Harmonic k sits at index k - 1. Harmonic 2 should be 6.02 dB below the fundamental, and
    // harmonic 10 should be 20 dB below.
    EXPECT_NEAR(t.harmonicsDb[static_cast<size_t>(k - 1)] - t.harmonicsDb[0], -20 * std::log10(k),
                0.3)
        << k;
  }
  // Its fundamental: a ramp of root-mean-square 4096 has one of amplitude 2 sqrt(3) 4096 / pi.
  EXPECT_NEAR(t.harmonicsDb[0],
              20 * std::log10(2 * std::sqrt(3.0) * 4096 / std::numbers::pi / kFullScaleHarmonic),
              0.3);
  // Level 3 holds 32 samples and harmonics up to 15; those above are at the floor.
  const Trace l3 = cache.TraceOf({}, 3);
  ASSERT_EQ(l3.waveform.size(), 32u);
  EXPECT_GT(l3.harmonicsDb[14], -60.0f);
  // Half of 32 samples is 16, so the floor starts there. The comparison is exact because the floor
  // is a constant.
  for (int k = 16; k <= kHarmonicsShown; ++k)
    EXPECT_EQ(l3.harmonicsDb[static_cast<size_t>(k - 1)], kFloorDb) << k;
  // Levels outside 0..7 are the nearest level.
  EXPECT_EQ(cache.TraceOf({}, 12).level, 7);
  EXPECT_EQ(cache.TraceOf({}, -1).waveform.size(), 256u);
  // Mode at 128 blends the even harmonics out.
  const Trace square = cache.TraceOf({128, 0, 0, 32767, 0}, 0);
  EXPECT_LT(square.harmonicsDb[1], square.harmonicsDb[0] - 40);
  // Index 2 is the third harmonic, still at a third of the fundamental: 9.54 dB below it.
  EXPECT_NEAR(square.harmonicsDb[2] - square.harmonicsDb[0], -20 * std::log10(3), 0.5);
}

TEST(WaveView, TheCacheRebuildsWhatChanged) {
  TableCache cache;
  const WaveTableSet& a = cache.Set({});
  // Copied, not referenced: once the loop below has pushed the set out, a may no longer refer to
  // these samples.
  const int16_t first = a.Level(0)[10];
  const WaveTableSet& b = cache.Set({0, 0, 0, 16000, 0});
  EXPECT_NE(&a, &b);
  // Adding the second set must neither move nor rebuild the first, since callers hold references
  // into the cache.
  EXPECT_EQ(&cache.Set({}), &a);
  EXPECT_EQ(cache.Set({}).Level(0)[10], first);
  for (int w = 0; w < 100; ++w) cache.Set({0, 0, 0, w * 300, 0});  // pushes the first set out
  EXPECT_EQ(cache.Set({}).Level(0)[10], first);
}

TEST(LiveVoices, AReaderNeverSeesHalfAPublication) {
  LiveVoices live;
  VoiceShapes out[kMaxTracks];
  int count = -1;
  ASSERT_TRUE(live.Read(out, count));
  EXPECT_EQ(count, 0);

  // Every field of every voice of publication k is k; a torn read mixes two of them.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    VoiceShapes voices[kMaxTracks];
    for (int k = 1; k <= 200000; ++k) {
      for (auto& v : voices) {
        auto words = std::bit_cast<LiveVoices::Words>(v);
        words.fill(k);
        v = std::bit_cast<VoiceShapes>(words);
      }
      // The count runs from 1 to kMaxTracks and follows from k, so the reader can tell whether it
      // belongs to the same publication as the voices.
      live.Publish(voices, 1 + k % kMaxTracks);
    }
    done = true;
  });
  int reads = 0, last = 0;
  while (!done.load()) {
    // A read may fail while the writer is busy. It is tried again, and nothing in out is examined.
    if (!live.Read(out, count)) continue;
    ++reads;
    // Before the first publication there are no voices, so out[0] holds nothing to check.
    if (count == 0) continue;
    const int k = out[0].track;
    EXPECT_EQ(count, 1 + k % kMaxTracks);
    // Publications may be skipped or read twice, but an older one may not follow a newer.
    EXPECT_GE(k, last);
    last = k;
    for (int v = 0; v < count; ++v) {
      for (const int32_t w : std::bit_cast<LiveVoices::Words>(out[v])) ASSERT_EQ(w, k);
    }
  }
  writer.join();
  // With the writer joined nothing can disturb the read, so it must succeed and give the last
  // publication.
  ASSERT_TRUE(live.Read(out, count));
  EXPECT_EQ(out[0].track, 200000);
  // Without a successful read during the writing, the checks in the loop would have proved
  // nothing.
  EXPECT_GT(reads, 0);
}

TEST(LiveVoices, EveryTrackAtOnceAndNothingPastTheCount) {
  LiveVoices live;
  VoiceShapes voices[kMaxTracks];
  // The last field of the second oscillator is its level, and the mask keeps it within 0 to 7:
  // track 5 gets 5, track 9 gets 1.
  for (int t = 0; t < kMaxTracks; ++t)
    voices[t] = {t, 40 + t, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, t & 7}}};
  VoiceShapes out[kMaxTracks + 1];
  int count = 0;
  live.Publish(voices, kMaxTracks);
  ASSERT_TRUE(live.Read(out, count));
  ASSERT_EQ(count, kMaxTracks);
  EXPECT_EQ(out[kMaxTracks - 1].semitone, 40 + kMaxTracks - 1);
  EXPECT_EQ(out[5].osc[1].level, 5);
  // Three voices: the reader's fourth entry stays as it was.
  out[3].track = -1;
  // Tracks 10, 11 and 12 are published, so the third entry read must be track 12. Entry 3 held
  // track 3 after the first read, and the -1 set above shows whether this read writes there.
  live.Publish(voices + 10, 3);
  ASSERT_TRUE(live.Read(out, count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(out[2].track, 12);
  EXPECT_EQ(out[3].track, -1);
}

}  // namespace
}  // namespace tarsk::plugin::ui
