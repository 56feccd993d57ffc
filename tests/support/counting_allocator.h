// SPDX-License-Identifier: GPL-3.0-or-later
// Counters of allocations, in two forms, of which an executable links one:
// - tarsk_allocation_counter (counting_allocator.cpp) replaces the global operator new and
//   delete and offers everything below: the benchmarks, the tests of the render path's
//   allocations, sanitizers included;
// - tarsk_malloc_counter (malloc_counter.cpp) replaces malloc and its kin, which a module loaded
//   into the program calls too, and offers the per-thread count alone: the plug-ins' hosts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarsk::support {

struct AllocationCount {
  uint64_t allocations = 0;
  uint64_t bytes = 0;
};

// Counts the allocations the calling thread makes from now on (other threads are not counted:
// a worker started meanwhile allocates on its own account).
void StartCountingThisThread() noexcept;
AllocationCount StopCountingThisThread() noexcept;

// Bytes currently allocated through operator new by the whole process.
int64_t LiveBytes() noexcept;

// Follows the blocks of exactly `size` bytes on every thread (0 stops): how many are live, the
// most that were live at once, and how many were allocated. Blocks already live when tracking
// starts are not known to it, so start before the objects that allocate them. A wave table set
// is the only 4096-byte block a machine allocates, so this counts sets without reading the
// machine's list while the worker changes it.
void TrackBlocksOfSize(size_t size) noexcept;
// Starts a new window: the peak becomes the live count and the allocation count 0.
void ResetTrackedWindow() noexcept;
int64_t LiveTrackedBlocks() noexcept;
int64_t PeakTrackedBlocks() noexcept;
uint64_t TrackedAllocations() noexcept;

}  // namespace tarsk::support
