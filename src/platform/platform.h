// SPDX-License-Identifier: GPL-3.0-or-later
// The few operating-system services the machine needs: processor count, one worker thread with a
// bounded wait for its end, yielding a time slice, and the About box.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarsk::platform {

// Number of processors the system reports, or the override when one is set.
int ProcessorCount() noexcept;
// Tests and offline tools pretend to run on a computer with `count` processors; 0 clears it.
void SetProcessorCountOverride(int count) noexcept;

struct Thread;  // opaque handle

// Starts `entry(argument)` on a new thread with default attributes; null when that fails.
Thread* StartThread(unsigned (*entry)(void*), void* argument) noexcept;
// Waits up to `timeoutMs` for the thread to end; true once it has ended.
bool WaitForThread(Thread* thread, int timeoutMs) noexcept;
// Releases the handle of a thread that has ended.
void CloseThread(Thread* thread) noexcept;

// Gives up the rest of the calling thread's time slice.
void YieldTimeSlice() noexcept;
// Suspends the calling thread for about `ms` milliseconds.
void SleepMilliseconds(int ms) noexcept;

#if !defined(_WIN32)
// A place where one thread sleeps until another wakes it (the native worker's, while it has
// nothing to build). Park returns once `word` no longer holds `parked`, after a wake, or
// spuriously: the caller looks again. Unpark wakes the thread parked on `word`, if any: one
// system call that never blocks.
void Park(std::atomic<uint32_t>& word, uint32_t parked) noexcept;
void Unpark(std::atomic<uint32_t>& word) noexcept;
#endif

// A modal box with one OK button; returns when the user closes it. Without a desktop (the native
// build) the text goes to standard error instead.
void ShowMessage(const char* caption, const char* text) noexcept;

}  // namespace tarsk::platform
