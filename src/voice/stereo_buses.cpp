// SPDX-License-Identifier: GPL-3.0-or-later
#include "voice/stereo_buses.h"

#include <algorithm>
#include <cmath>

namespace tarsk {

// Works out where sound sits between two channels and mixes a render plan's voices there.
// VoicePosition yields a place that PanLaw turns into a left and right gain, and DoubleWidthRamp
// applies the same law to Oscillator 2's two readers. MixStereo expands that ramp into per-sample
// DoubleGains, which the voices take in during RenderChunk, and afterwards scales each finished
// block by its voice's own PanGains.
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
  // Keys spread linearly about 59.5: with a spread of 0.5, key 0 sits at -0.5 and key 119 at 119 /
  // 59.5 - 1 = 1 times 0.5, so +0.5.
  return spread * (std::clamp(key, 0, 119) / 59.5 - 1.0);
}

DoubleRamp DoubleWidthRamp(double fromWidth, double toWidth) noexcept {
  return {PanLaw(-fromWidth), PanLaw(-toWidth), PanLaw(fromWidth), PanLaw(toWidth)};
}

namespace {

// Samples from..from+n-1 of a call of `count` samples of a line from a to b, the call's last
// sample at b; a steady line is b throughout.
void Line(float a, float b, int from, int n, int count, float* out) noexcept {
  if (a == b) {
    for (int i = 0; i < n; ++i) out[i] = b;
    return;
  }
  const float step = (b - a) / static_cast<float>(count);
  for (int i = 0; i < n; ++i) {
    // Counted from the start of the call, so that chunks join into one line: in a call of 48
    // samples the second chunk has from = 32 and covers positions 33 to 48. Position 48 takes b
    // itself, free of rounding.
    const int at = from + i + 1;
    out[i] = at == count ? b : a + step * static_cast<float>(at);
  }
}

void ChunkGains(const DoubleRamp& r, int from, int n, int count, DoubleGains& g) noexcept {
  Line(r.mainFrom.left, r.mainTo.left, from, n, count, g.mainLeft);
  Line(r.mainFrom.right, r.mainTo.right, from, n, count, g.mainRight);
  Line(r.doubleFrom.left, r.doubleTo.left, from, n, count, g.doubleLeft);
  Line(r.doubleFrom.right, r.doubleTo.right, from, n, count, g.doubleRight);
}

bool Together(const DoubleRamp& r) noexcept {
  for (const PanGains& g : {r.mainFrom, r.mainTo, r.doubleFrom, r.doubleTo}) {
    if (g.left != 1.0f || g.right != 1.0f) return false;
  }
  return true;
}

// Steady is not the same as Together: a constant width other than 0 is steady, yet keeps the
// channels apart.
bool Steady(const DoubleRamp& r) noexcept {
  return r.mainFrom.left == r.mainTo.left && r.mainFrom.right == r.mainTo.right &&
         r.doubleFrom.left == r.doubleTo.left && r.doubleFrom.right == r.doubleTo.right;
}

}  // namespace

bool MixStereo(RenderPlan& plan, Voice* const* voices, int activeCount, const PanGains* gains,
               const DoubleRamp& width, float* left, float* right, int count) noexcept {
  bool result = false;
  bool sounded[RenderPlan::kMaxVoices];
  DoubleGains doubleGains;
  doubleGains.apart = !Together(width);
  doubleGains.steady = Steady(width);
  // With equal ends the position in the call does not matter, so one full block of gains serves
  // every chunk.
  if (doubleGains.steady) ChunkGains(width, 0, kMaxVoiceBlock, kMaxVoiceBlock, doubleGains);
  // The loop below counts `count` down, while the ramp's slope needs the length of the whole call.
  const int callLength = count;
  for (int done = 0; count > 0; done += kMaxVoiceBlock) {
    const int n = count < kMaxVoiceBlock ? count : kMaxVoiceBlock;
    if (!doubleGains.steady) ChunkGains(width, done, n, callLength, doubleGains);
    plan.RenderChunk(voices, activeCount, n, doubleGains, sounded);
    bool sounding = false;
    for (int v = 0; v < activeCount; ++v) {
      if (!sounded[v]) continue;
      const float* block = plan.Block(v);
      const float* blockRight = plan.RightBlock(v);
      const float gl = gains[v].left, gr = gains[v].right;
      if (!sounding) {
        for (int i = 0; i < n; ++i) {
          left[i] = block[i] * gl;
          right[i] = blockRight[i] * gr;
        }
        sounding = true;
      } else {
        for (int i = 0; i < n; ++i) {
          left[i] += block[i] * gl;
          right[i] += blockRight[i] * gr;
        }
      }
    }
    // Nothing clears the outputs beforehand, so a chunk without a sounding voice has to be zeroed
    // here.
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
