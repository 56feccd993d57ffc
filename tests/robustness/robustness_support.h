// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the long-run tests: value limits of every parameter, a seeded generator, and the
// per-block checks against the derived output bound.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "machine/machine_info.h"
#include "robustness/output_bound.h"
#include "tools/host/host.h"

namespace tarsk::robustness {

// The largest value of a global parameter that is not its no-value code: past every declared
// maximum, as a careless host might send.
inline int LargestValue(int index) { return ParameterWidth(index) == 2 ? 65534 : 254; }

// xorshift64*: small, seeded, the same sequence on every platform.
class Random {
public:
  explicit Random(uint64_t seed) : state_(seed ? seed : 1) {}
  uint32_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 2685821657736338717ull) >> 32);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

private:
  uint64_t state_;
};

// Renders `count` samples and checks them: finite and within `bound` when the machine reports
// sound, exactly zero when it reports silence. Returns whether it sounded; a failure is reported
// once through gtest and ends the check with `failed` set.
inline bool RenderChecked(host::Host& h, float* buffer, int count, double bound, bool& failed,
                          const std::string& where) {
  const bool sounded = h.Render(buffer, count);
  if (failed) return sounded;
  if (sounded) {
    const int bad = FirstSampleOutside(buffer, count, bound);
    if (bad >= 0) {
      ADD_FAILURE() << where << ": sample " << bad << " = " << buffer[bad] << " (bound " << bound
                    << ")";
      failed = true;
    }
  } else {
    for (int i = 0; i < count; ++i) {
      if (buffer[i] != 0.0f) {
        ADD_FAILURE() << where << ": silent render left " << buffer[i] << " at " << i;
        failed = true;
        break;
      }
    }
  }
  return sounded;
}

}  // namespace tarsk::robustness
