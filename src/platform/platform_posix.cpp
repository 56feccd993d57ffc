// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>
#include <cstdio>
#include <future>
#include <new>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace tarsk::platform {

// Implements the platform services on the C++ standard library, with a Linux futex for parking. A
// thread's handle pairs a std::thread, which has no timed join, with a future that its wrapper
// fulfils after the entry function returns. StartThread creates the handle, WaitForThread polls
// the future, and CloseThread joins and frees, so a handle must not be used after that.
struct Thread {
  std::thread thread;
  std::future<void> finished;
};

int ProcessorCount() noexcept {
  const int forced = processorCountOverride.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  const unsigned n = std::thread::hardware_concurrency();
  // The library may report 0 when the count is unknown; that becomes 1, and SynthMachine then
  // starts no worker.
  return n == 0 ? 1 : static_cast<int>(n);
}

void SetProcessorCountOverride(int count) noexcept {
  // Negative counts clear the override too: -3 is stored as 0.
  processorCountOverride.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

Thread* StartThread(unsigned (*entry)(void*), void* argument) noexcept {
  try {
    auto* t = new Thread;
    std::promise<void> done;
    t->finished = done.get_future();
    t->thread = std::thread([entry, argument, done = std::move(done)]() mutable {
      entry(argument);
      done.set_value();
    });
    return t;
  } catch (...) {
    return nullptr;
  }
}

bool WaitForThread(Thread* thread, int timeoutMs) noexcept {
  // The future is never consumed by get(), so waiting again after a timeout, or after the end,
  // stays valid.
  return thread->finished.wait_for(std::chrono::milliseconds(timeoutMs)) ==
         std::future_status::ready;
}

void CloseThread(Thread* thread) noexcept {
  // The future becomes ready slightly before the thread exits; join covers that gap, and
  // destroying a joinable std::thread would terminate the process.
  if (thread->thread.joinable()) thread->thread.join();
  delete thread;
}

void YieldTimeSlice() noexcept { std::this_thread::yield(); }

void SleepMilliseconds(int ms) noexcept {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

#if defined(__linux__)
// The word is the futex itself: waiting checks it in the kernel, so a wake between the caller's
// look and the wait is never lost.
void Park(std::atomic<uint32_t>& word, uint32_t parked) noexcept {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, parked, nullptr,
          nullptr, 0);
}

void Unpark(std::atomic<uint32_t>& word) noexcept {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}
#else
// This wait returns only once the value has changed, so the waker must store a new value before
// calling Unpark.
void Park(std::atomic<uint32_t>& word, uint32_t parked) noexcept { word.wait(parked); }
void Unpark(std::atomic<uint32_t>& word) noexcept { word.notify_one(); }
#endif

void ShowMessage(const char* caption, const char* text) noexcept {
  std::fprintf(stderr, "[%s] %s", caption, text);
  std::fflush(stderr);
}

}  // namespace tarsk::platform
