// SPDX-License-Identifier: GPL-3.0-or-later
// The stage bounds the long runs and the fuzzer rely on, checked where they are tight: one
// oscillator core playing the most violent tables, and the filter self-oscillating on the loudest
// input the oscillators can deliver.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "robustness/robustness_support.h"
#include "service/table_service.h"
#include "voice/filter.h"
#include "voice/oscillator.h"
#include "wavetable/table_builder.h"

namespace tarsk::robustness {
namespace {

// The bound rests on the step's total variation; the step overshoots and rings, so it exceeds
// one whole step, but by well under a half.
TEST(OutputBound, StepVariationIsThatOfARingingStep) {
  const double variation = StepTotalVariation() / 32768.0;
  EXPECT_GT(variation, 1.1);
  EXPECT_LT(variation, 1.5);
}

TEST(OutputBound, CoreStaysWithinItsBoundOnViolentTables) {
  std::vector<WaveTableSet*> sets;
  TableBuilder builder(sets);
  TableService service(builder, sets);
  OscillatorSettings settings;
  const double phaseScale = PhaseScaleOf(44100.0);
  OscillatorCore core(settings, service, phaseScale);
  WaveTableSet table{};
  core.table = &table;
  const double bound = CoreBound();

  Random random(99);
  double loudest = 0.0;
  float out[32];
  uint32_t ratios[32];
  // Tables of full-scale extremes in patterns that ring the step correction hardest: alternating
  // signs at every sample, in runs, and at random; frequencies from sub-audio to the ceiling.
  for (int pattern = 0; pattern < 3; ++pattern) {
    for (int i = 0; i < WaveTableSet::kLevels * WaveTableSet::kSlotsPerLevel; ++i) {
      const bool high = pattern == 0   ? i % 2 == 0
                        : pattern == 1 ? (i / 3) % 2 == 0
                                       : random.Below(2) == 0;
      table.slots[i] = static_cast<int16_t>(high ? 32767 : -32768);
    }
    for (int block = 0; block < 4000; ++block) {
      core.frequency = std::exp2(random.Below(16000) / 1000.0);  // 1 Hz .. 65 kHz
      for (uint32_t& r : ratios) r = kUnitRatio / 2 + random.Next() % (kUnitRatio * 4);
      core.Render(out, 32, ratios);
      for (float v : out) loudest = std::max(loudest, std::fabs(static_cast<double>(v)));
    }
  }
  EXPECT_LE(loudest, bound);
  // A bound far above what the core reaches would check nothing.
  EXPECT_GT(loudest, 32768.0);
}

TEST(OutputBound, FilterStaysWithinItsBoundWhenDrivenAndSelfOscillating) {
  for (const ValueLimits& limits : {kDeclaredRanges, kAnyValues}) {
    const OutputBound bound = DeriveOutputBound(limits);
    FilterSettings settings;
    settings.damping.current = FilterDamping(limits.emphasisWord);  // the most negative damping
    settings.envAmount.current = 4.0;
    const double phaseScale = PhaseScaleOf(44100.0);
    StateVariableFilter filter(settings, phaseScale);
    filter.keyFrequency = 440.0;
    filter.cutoffCeiling = 0.45;
    Random random(5);
    double loudest = 0.0;
    float block[8];
    const float peak = static_cast<float>(bound.filterInput * 32768.0);
    for (int call = 0; call < 60000; ++call) {
      settings.mode = call % 3;
      // Cutoffs across the whole clamped range, inputs square at the largest level.
      const float envelope = static_cast<float>(random.Below(2000) / 1000.0 - 1.0);
      settings.cutoff.current = std::exp2(-random.Below(14000) / 1000.0);
      const bool high = (call / (1 + call % 7)) % 2 == 0;
      std::fill_n(block, 8, high ? peak : -peak);
      filter.Process(block, 8, &envelope);
      for (float v : block) loudest = std::max(loudest, std::fabs(static_cast<double>(v)));
    }
    EXPECT_LE(loudest, bound.filterOutput) << "emphasis " << limits.emphasisWord;
    EXPECT_TRUE(std::isfinite(filter.band) && std::isfinite(filter.low));
  }
}

}  // namespace
}  // namespace tarsk::robustness
