// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch of a plug-in's output, as the host tests measure it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarsk::plugin::test {

// Frequency from `from` on, by rising zero crossings (linearly interpolated); 0 for silence.
inline double PitchHz(const std::vector<float>& x, size_t from, double rate) {
  double first = -1.0, last = -1.0;
  int periods = -1;
  for (size_t i = std::max<size_t>(from, 1); i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      last = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = last;
      ++periods;
    }
  }
  return periods > 0 ? periods * rate / (last - first) : 0.0;
}

}  // namespace tarsk::plugin::test
