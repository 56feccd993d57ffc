// SPDX-License-Identifier: GPL-3.0-or-later
// The calling thread's count of counting_allocator.h at the C library's level: the executable
// that links it replaces malloc and its kin, and the dynamic linker binds every library the
// program loads to them, so the allocations of a module that a host loads (its operator new, its
// C code, a framework's strings) are counted as well. It keeps no sizes and has no header on the
// blocks, so it offers only the per-thread count: LiveBytes and the tracked blocks belong to the
// operator new form. Not under AddressSanitizer, whose own malloc this would push aside.
#include <cstddef>

#include "tests/support/counting_allocator.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
thread_local bool counting = false;
thread_local tarsk::support::AllocationCount thisThread;

void Note(size_t size) {
  if (!counting) return;
  ++thisThread.allocations;
  thisThread.bytes += size;
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
  Note(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Note(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  Note(size);
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  Note(size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Note(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  Note(size);
  *out = __libc_memalign(alignment, size);
  return *out != nullptr ? 0 : 12;
}
}

namespace tarsk::support {

void StartCountingThisThread() noexcept {
  thisThread = {};
  counting = true;
}

AllocationCount StopCountingThisThread() noexcept {
  counting = false;
  return thisThread;
}

}  // namespace tarsk::support
