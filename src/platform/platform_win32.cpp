// SPDX-License-Identifier: GPL-3.0-or-later
#define WIN32_LEAN_AND_MEAN
#include <new>
#include <windows.h>

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace tarsk::platform {

namespace {

// Carries the entry point and its argument to a new Win32 thread on the heap, because StartThread
// may return before that thread reads them. Once CreateThread succeeds the block belongs to
// ThreadEntry, which frees it; StartThread frees it only on failure.
struct Start {
  unsigned (*entry)(void*);
  void* argument;
};

DWORD WINAPI ThreadEntry(LPVOID parameter) {
  // Copied out first, so the block is already freed when entry runs, however the thread then ends.
  Start start = *static_cast<Start*>(parameter);
  delete static_cast<Start*>(parameter);
  return start.entry(start.argument);
}

}  // namespace

int ProcessorCount() noexcept {
  const int forced = processorCountOverride.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

void SetProcessorCountOverride(int count) noexcept {
  processorCountOverride.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

Thread* StartThread(unsigned (*entry)(void*), void* argument) noexcept {
  auto* start = new (std::nothrow) Start{entry, argument};
  if (start == nullptr) return nullptr;
  HANDLE handle = CreateThread(nullptr, 0, ThreadEntry, start, 0, nullptr);
  if (handle == nullptr) {
    delete start;
    return nullptr;
  }
  // The Thread pointer is the handle itself, so it must never be dereferenced, and the caller owes
  // it one CloseThread.
  return reinterpret_cast<Thread*>(handle);
}

bool WaitForThread(Thread* thread, int timeoutMs) noexcept {
  // A timeout of -1 converts to 0xFFFFFFFF, which is INFINITE; a timeout and a failed wait both
  // return false.
  return WaitForSingleObject(reinterpret_cast<HANDLE>(thread), static_cast<DWORD>(timeoutMs)) ==
         WAIT_OBJECT_0;
}

void CloseThread(Thread* thread) noexcept { CloseHandle(reinterpret_cast<HANDLE>(thread)); }

void YieldTimeSlice() noexcept { Sleep(0); }

void SleepMilliseconds(int ms) noexcept { Sleep(static_cast<DWORD>(ms)); }

void ShowMessage(const char* caption, const char* text) noexcept {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

}  // namespace tarsk::platform
