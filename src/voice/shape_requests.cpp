// SPDX-License-Identifier: GPL-3.0-or-later
// The core's side of the table traffic, run once per render call on the host thread before any
// sample is rendered.
#include "base/patch_settings.h"
#include "service/table_service.h"
#include "voice/oscillator.h"

namespace tarsk {

namespace {

void CoreTick(OscillatorCore& core, uint32_t count, bool wantsNewSet) noexcept {
  // Clocks wrap modulo 2^32 like the sample counters they are.
  core.shapeClock = core.shapeClock + count;
  core.strengthClock = core.strengthClock + count;

  // Only the newest delivered set stays; everything it replaces goes back to be freed.
  void* delivered = nullptr;
  while (core.replyQueue.Dequeue(delivered)) {
    if (core.table != nullptr) core.service.HandBack(core.table);
    core.table = static_cast<WaveTableSet*>(delivered);
  }

  // A refused request is simply asked again at the next update while its reason holds.
  if (wantsNewSet) core.service.PostRequest(static_cast<ShapeRequest*>(&core));
}

double CachedPitchCurve(WavetableOscillator::CurveCache& cache, double x) noexcept {
  if (x != cache.input) {
    cache.input = x;
    cache.value = PitchCurve(x);
  }
  return cache.value;
}

}  // namespace

void OscillatorTick(WavetableOscillator& oscillator, int count) noexcept {
  const OscillatorSettings& s = oscillator.settings;
  const double pitch = CachedPitchCurve(oscillator.pitchCurve, s.pitch.current);
  oscillator.mainCore.frequency = pitch * oscillator.noteFrequency;
  oscillator.doubleCore.frequency =
      pitch * CachedPitchCurve(oscillator.doublePitchCurve, s.doublePitch.current) *
          oscillator.noteFrequency +
      s.doubleDetune.current;

  // Exact tests: a drift amount that has been away from 0 keeps asking even when it has decayed
  // to a subnormal, and gets sets that no longer change.
  const bool wantsNewSet = s.changed || s.shapeFast.current != 0.0 || s.shapeSlow.current != 0.0 ||
                           s.strengthFast.current != 0.0 || s.strengthSlow.current != 0.0;
  const auto n = static_cast<uint32_t>(count);
  CoreTick(oscillator.mainCore, n, wantsNewSet);
  CoreTick(oscillator.doubleCore, n, wantsNewSet);
}

}  // namespace tarsk
