// SPDX-License-Identifier: GPL-3.0-or-later
// The clocks the benchmarks and the hosts that measure read, in nanoseconds.
#pragma once

#include <cstdint>
#include <time.h>

namespace tarsk::support {

inline int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}
inline int64_t ThreadCpuNs() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }
inline int64_t ProcessCpuNs() { return ClockNs(CLOCK_PROCESS_CPUTIME_ID); }
inline int64_t WallNs() { return ClockNs(CLOCK_MONOTONIC); }

}  // namespace tarsk::support
