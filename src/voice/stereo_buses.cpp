// SPDX-License-Identifier: GPL-3.0-or-later
#include "voice/stereo_buses.h"

#include <algorithm>
#include <cmath>

namespace tarsk {

PanGains PanLaw(double position) noexcept {
  const double p = std::clamp(position, -1.0, 1.0);
  if (p == 0.0) return {1.0f, 1.0f};
  const double theta = (1.0 + p) * 0.7853981633974483;
  return {static_cast<float>(std::sqrt(2.0) * std::cos(theta)),
          static_cast<float>(std::sqrt(2.0) * std::sin(theta))};
}

double VoicePosition(const StereoPlacement& placement, int key, int voice) noexcept {
  const double spread = std::clamp(static_cast<double>(placement.spread), 0.0, 1.0);
  if (placement.by == SpreadBy::Alternate) return voice % 2 == 0 ? -spread : spread;
  return spread * (std::clamp(key, 0, 119) / 59.5 - 1.0);
}

bool MixStereo(RenderPlan& plan, Voice* const* voices, int activeCount, const PanGains* gains,
               float* left, float* right, int count) noexcept {
  bool result = false;
  bool sounded[RenderPlan::kMaxVoices];
  while (count > 0) {
    const int n = count < kMaxVoiceBlock ? count : kMaxVoiceBlock;
    plan.RenderChunk(voices, activeCount, n, sounded);
    bool sounding = false;
    for (int v = 0; v < activeCount; ++v) {
      if (!sounded[v]) continue;
      const float* block = plan.Block(v);
      const float gl = gains[v].left, gr = gains[v].right;
      if (!sounding) {
        for (int i = 0; i < n; ++i) {
          left[i] = block[i] * gl;
          right[i] = block[i] * gr;
        }
        sounding = true;
      } else {
        for (int i = 0; i < n; ++i) {
          left[i] += block[i] * gl;
          right[i] += block[i] * gr;
        }
      }
    }
    if (!sounding) {
      for (int i = 0; i < n; ++i) left[i] = right[i] = 0.0f;
    }
    result |= sounding;
    left += n;
    right += n;
    count -= n;
  }
  return result;
}

}  // namespace tarsk
