// SPDX-License-Identifier: GPL-3.0-or-later
// What the oscillator core's forms share: the step taps as the vector forms read them, the block
// the first pass hands to the second, and the entry points of the forms compiled per instruction
// set (oscillator_passes.inc). Only oscillator.cpp and the two files of the vector forms include
// it; everything here is data or a function defined once, in oscillator.cpp, so that no code of
// one instruction set can stand in for another's.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "voice/oscillator.h"

namespace tarsk::oscillator_core {

// The step table in the vector forms' layout. Every correction is a multiply-add of 16 taps by one
// difference, done with a paired 16-bit multiply-add: it multiplies pairs of signed 16-bit lanes
// and adds each pair into one 32-bit lane. A tap t is too wide for 16 bits, so it is stored as its
// two halves (t >> 1, t - (t >> 1)) and the difference D twice: (t >> 1) * D + (t - (t >> 1)) * D
// = t * D, exactly the 32-bit product of the scalar form.
//
// The ring's 16 slots are the window of the next 16 samples, plus four slots ahead while a group
// of four samples is rendered. A correction that starts at slot r of the group covers slots
// r..r+15: rotated[r][q][p] is the pair of tap (p - r) & 15 at sub-sample position q, so lane p of
// a row lands on window slot p, except that the r lanes below r belong to the four slots ahead
// (taps 16 - r .. 15). Four rotations (16 KiB) cover every sample of a group, the position in the
// group being fixed by the unrolled loop. Rows are 64 bytes, so each vector load is aligned.
struct StepTaps {
  alignas(64) int32_t rotated[4][64][16];
};
static_assert(sizeof(StepTaps::rotated[0][0]) == 64);
static_assert(sizeof(StepTaps::rotated[0]) == 4096);

extern const StepTaps stepTaps;
[[gnu::always_inline]] inline const StepTaps& StepTapsByPosition() noexcept { return stepTaps; }

// The low 16 bits of low and of high, paired in one 32-bit lane for the multiply-add.
constexpr int32_t MultiplyPair(int32_t low, int32_t high) noexcept {
  return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                              static_cast<uint16_t>(static_cast<uint32_t>(low)));
}

// What the first pass hands to the second: per sample the held value scaled by 256, the
// difference pair of its correction (0 where the index did not change) and the byte offset of its
// taps' row within a rotation (64 per sub-sample position), and the core's state after the block.
struct Block {
  alignas(32) int32_t heldScaled[32];
  alignas(32) int32_t differencePair[32];
  alignas(32) int32_t rowOffset[32];
};

// Where the first pass leaves the core: returned in registers, not stored with the block.
struct BlockEnd {
  uint32_t phase;
  int32_t lastIndex;
  int32_t held;
};

// Level 0 covers every increment below 2^24, one level-0 sample (256 per cycle); each level above
// doubles that. The ceiling's top bit is 30, so the ceiling itself selects level 7.
constexpr int kLevel0Shift = 24;
static_assert(static_cast<int>(std::bit_width(kIncrementCeiling)) - kLevel0Shift ==
              WaveTableSet::kLevels - 1);

// Where a call reads its table. The mip level is chosen once per call, from the block's last
// increment: level L is used from 2^(23+L) up to 2^(24+L), where its top harmonic (128 >> L) lies
// between a quarter and half of the sample rate. kLevelBias moves it for a test's broken core.
struct TableLevel {
  int shift;               // kLevel0Shift + level: phase >> shift is the table index
  uint32_t mask;           // the phase bits below the index
  const int16_t* samples;  // the level's samples
};

template <int kLevelBias = 0>
[[gnu::always_inline]] inline TableLevel ChooseLevel(const WaveTableSet& table, uint32_t base,
                                                     uint32_t lastRatio) noexcept {
  const uint32_t lastIncrement = OscillatorIncrement(base, lastRatio);
  const int chosen = std::max(0, static_cast<int>(std::bit_width(lastIncrement)) - kLevel0Shift);
  const int level = std::clamp(chosen + kLevelBias, 0, WaveTableSet::kLevels - 1);
  const int shift = kLevel0Shift + level;
  return {shift, (uint32_t{1} << shift) - 1, table.Level(level)};
}

// Where a block reads: the base increment, the table level (phase >> shift is the index, mask the
// bits below it), and whether the core is consistent with them: its index the one its phase names
// at that level and its held value that index's sample.
struct BlockStart {
  uint32_t base;
  int shift;
  uint32_t mask;
  const int16_t* samples;
  bool consistent;
};

// Needs a table. Inlined into each form's render, so that its read of the table overlaps the
// work around it.
[[gnu::always_inline]] inline BlockStart StartBlock(const OscillatorCore& core, int n,
                                                    const uint32_t* ratios) noexcept {
  const uint32_t base = PhaseIncrement(core.phaseScale * core.frequency);
  const TableLevel level = ChooseLevel(*core.table, base, ratios[n - 1]);
  const uint32_t startIndex = core.phase >> level.shift;
  const bool consistent = static_cast<uint32_t>(core.lastIndex) == startIndex &&
                          level.samples[startIndex] == core.lastSample;
  return {base, level.shift, level.mask, level.samples, consistent};
}

// The first pass one sample at a time, for any core: the vector forms take it for the block after
// a table or level change, where the core is not consistent. It takes the block's start again
// itself, so that the render's hot path keeps its start in registers.
BlockEnd FirstPassAnyCore(const OscillatorCore& core, int n, const uint32_t* ratios,
                          Block& block) noexcept;

}  // namespace tarsk::oscillator_core

namespace tarsk::sse2 {
// OscillatorCore::Render for a core with a table, in 128-bit registers.
void RenderCore(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept;
}  // namespace tarsk::sse2

namespace tarsk::avx2 {
// The same in 256-bit registers.
void RenderCore(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept;
}  // namespace tarsk::avx2
