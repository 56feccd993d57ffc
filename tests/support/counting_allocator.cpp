// SPDX-License-Identifier: GPL-3.0-or-later
// Replaces the global operator new and delete of the executable that links it with versions
// that count. Every block carries a 16-byte header in front of it (the heap's own address and the
// requested size), so that delete knows the size whichever form of delete the caller used.
#include "tests/support/counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tarsk::support {

namespace {

// Routes each form of new through Allocate and each form of delete through Release, which keep the
// counters in step with the heap. NoteAllocation updates a per-thread count, switched on and off
// by its own thread, and process-wide atomics for live bytes and for blocks of one tracked size.
// The functions below the operators' helpers start, reset and read those counters. The storage
// comes from malloc, because using new here would call back into the same operators.
thread_local bool countingThisThread = false;
thread_local AllocationCount thisThread;

std::atomic<int64_t> liveBytes{0};
std::atomic<size_t> trackedSize{0};  // 0: nothing tracked
std::atomic<int64_t> liveTracked{0};
std::atomic<int64_t> peakTracked{0};
std::atomic<uint64_t> trackedAllocations{0};

constexpr size_t kHeader = 16;  // keeps the default new alignment of 16 bytes

// Counts the size the caller asked for, without header or padding, so Release can subtract the
// same number.
void NoteAllocation(size_t size) noexcept {
  liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  if (countingThisThread) {
    ++thisThread.allocations;
    thisThread.bytes += size;
  }
  // Size 0 means that nothing is tracked, so a zero-byte allocation must not match it.
  if (size != 0 && size == trackedSize.load(std::memory_order_relaxed)) {
    trackedAllocations.fetch_add(1, std::memory_order_relaxed);
    const int64_t live = liveTracked.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t peak = peakTracked.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this thread has stored its live count
    // or another thread has stored one at least as high.
    while (live > peak &&
           !peakTracked.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
}

// Returns null when malloc fails, with nothing counted. The alignment must be a power of two for
// the mask below; the plain forms pass 0, which becomes 16.
void* Allocate(size_t size, size_t alignment) noexcept {
  if (alignment < kHeader) alignment = kHeader;
  void* base = std::malloc(size + alignment + kHeader);
  if (base == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(base) + kHeader;
  // Rounds up past the room for the header. With alignment 64 and base 0x1010, start is 0x1020,
  // block is 0x1040 and the header sits at 0x1030; the extra alignment + kHeader bytes cover the
  // shift.
  const uintptr_t block = (start + alignment - 1) & ~uintptr_t{alignment - 1};
  auto* header = reinterpret_cast<uintptr_t*>(block - kHeader);
  header[0] = reinterpret_cast<uintptr_t>(base);
  header[1] = size;
  NoteAllocation(size);
  return reinterpret_cast<void*>(block);
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  auto* header = reinterpret_cast<uintptr_t*>(reinterpret_cast<uintptr_t>(block) - kHeader);
  const size_t size = header[1];
  liveBytes.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
  if (size != 0 && size == trackedSize.load(std::memory_order_relaxed)) {
    liveTracked.fetch_sub(1, std::memory_order_relaxed);
  }
  // Frees the address malloc returned, which lies before the block the caller holds.
  std::free(reinterpret_cast<void*>(header[0]));
}

void* AllocateOrThrow(size_t size, size_t alignment) {
  void* p = Allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void StartCountingThisThread() noexcept {
  thisThread = {};
  countingThisThread = true;
}

// The count stays until the next start clears it, so a second stop returns the same numbers.
AllocationCount StopCountingThisThread() noexcept {
  countingThisThread = false;
  return thisThread;
}

int64_t LiveBytes() noexcept { return liveBytes.load(std::memory_order_relaxed); }

void TrackBlocksOfSize(size_t size) noexcept {
  trackedSize.store(size, std::memory_order_relaxed);
  liveTracked.store(0, std::memory_order_relaxed);
  peakTracked.store(0, std::memory_order_relaxed);
  trackedAllocations.store(0, std::memory_order_relaxed);
}

// Blocks still live carry over: with 3 live and a peak of 5, the new window starts at a peak of 3.
void ResetTrackedWindow() noexcept {
  peakTracked.store(liveTracked.load(std::memory_order_relaxed), std::memory_order_relaxed);
  trackedAllocations.store(0, std::memory_order_relaxed);
}

int64_t LiveTrackedBlocks() noexcept { return liveTracked.load(std::memory_order_relaxed); }
int64_t PeakTrackedBlocks() noexcept { return peakTracked.load(std::memory_order_relaxed); }
uint64_t TrackedAllocations() noexcept {
  return trackedAllocations.load(std::memory_order_relaxed);
}

}  // namespace tarsk::support

using tarsk::support::Release;

void* operator new(size_t size) { return tarsk::support::AllocateOrThrow(size, 0); }
void* operator new[](size_t size) { return tarsk::support::AllocateOrThrow(size, 0); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return tarsk::support::Allocate(size, 0);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return tarsk::support::Allocate(size, 0);
}
void* operator new(size_t size, std::align_val_t a) {
  return tarsk::support::AllocateOrThrow(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a) {
  return tarsk::support::AllocateOrThrow(size, static_cast<size_t>(a));
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tarsk::support::Allocate(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return tarsk::support::Allocate(size, static_cast<size_t>(a));
}

// The size and alignment some forms receive are ignored, since the header holds what Release
// needs.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
