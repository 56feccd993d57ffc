// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/tests/counting_allocator.h"

#include <cstddef>

extern "C" {
// Replaces the C allocation functions with ones that add to a per-thread count while that thread's
// flag is set, then forward to glibc's own allocator. CountAllocations sets and clears the flag.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

extern "C" {
void* malloc(size_t size) {
  if (counting) ++allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(count, size);
}
// Counts calls, not new blocks: a resize that stays in place adds one too.
void* realloc(void* p, size_t size) {
  if (counting) ++allocations;
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  if (counting) ++allocations;
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  if (counting) ++allocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (counting) ++allocations;
  *out = __libc_memalign(alignment, size);
  return *out != nullptr ? 0 : 12;
}
}

namespace tarsk::plugin::test {

CountAllocations::CountAllocations() noexcept {
  // Keep one object per thread at a time: a second zeroes the first's count, and its destructor
  // stops the counting for both.
  allocations = 0;
  counting = true;
}
CountAllocations::~CountAllocations() { counting = false; }
// Reads the calling thread's count, so call it on the thread that made the object.
long CountAllocations::Count() const noexcept { return allocations; }

}  // namespace tarsk::plugin::test
