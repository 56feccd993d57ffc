// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks' patches and notes (shared with the tests), and their clocks.
#pragma once

#include <cstdint>
#include <time.h>

#include "tests/support/patches.h"

namespace tarsk::bench {

using support::ApplyPatch;
using support::BenchSemitone;
using support::kBenchBlock;
using support::kBenchRate;
using support::kBenchTick;
using support::kHeavyPatch;
using support::NoteByte;
using support::Patch;
using support::PatchValue;
using support::StartNotes;

inline int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}
inline int64_t ThreadCpuNs() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }
inline int64_t ProcessCpuNs() { return ClockNs(CLOCK_PROCESS_CPUTIME_ID); }
inline int64_t WallNs() { return ClockNs(CLOCK_MONOTONIC); }

}  // namespace tarsk::bench
