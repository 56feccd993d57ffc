// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks' patches, notes and clocks (shared with the tests), by their short names.
#pragma once

#include "tests/support/clocks.h"
#include "tests/support/patches.h"

namespace tarsk::bench {

using support::ApplyPatch;
using support::BenchSemitone;
using support::ClockNs;
using support::kBenchBlock;
using support::kBenchRate;
using support::kBenchTick;
using support::kHeavyPatch;
using support::NoteByte;
using support::Patch;
using support::PatchValue;
using support::ProcessCpuNs;
using support::StartNotes;
using support::ThreadCpuNs;
using support::WallNs;

}  // namespace tarsk::bench
