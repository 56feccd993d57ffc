// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/ui/wave_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/lock_free_queue.h"

namespace tarsk::plugin::ui {

namespace {
// Twice the voices of both oscillators: a full chord of drifting voices stays cached.
constexpr size_t kCacheEntries = 48;
}  // namespace

TableCache::TableCache() : builder_(std::make_unique<TableBuilder>(registry_)) {
  // At most this many entries are ever added, so push_back never reallocates the vector.
  entries_.reserve(kCacheEntries);
}

// The reference stays good only until a later miss on a full cache picks the same entry, whose set
// is then rebuilt in place; finish with one set before asking for the next.
const WaveTableSet& TableCache::Set(const ShapeInputs& inputs) {
  ++clock_;
  for (Entry& e : entries_) {
    if (e.inputs == inputs) {
      e.used = clock_;
      return *e.set;
    }
  }
  Entry* slot = nullptr;
  if (entries_.size() < kCacheEntries) {
    entries_.push_back({inputs, std::make_unique<WaveTableSet>(), 0});
    slot = &entries_.back();
  } else {
    // Each call stamps one entry with a new clock value, so the smallest stamp is the least
    // recently used.
    slot = &*std::min_element(entries_.begin(), entries_.end(),
                              [](const Entry& a, const Entry& b) { return a.used < b.used; });
    slot->inputs = inputs;
  }
  slot->used = clock_;
  // Room for one reply. The queue is local to this call, so replyQueue must be set again before
  // each Build.
  LockFreeQueue reply(1);
  TableBuilder& b = *builder_;
  b.mode = inputs.mode;
  b.shape = inputs.shape;
  b.strength = inputs.strength;
  b.width = inputs.width;
  b.shift = inputs.shift;
  b.outputSet = slot->set.get();
  b.replyQueue = &reply;
  b.busy = true;
  b.Build();
  void* delivered = nullptr;
  reply.Dequeue(delivered);
  return *slot->set;
}

Trace TableCache::TraceOf(const ShapeInputs& inputs, int level) {
  Trace t;
  t.level = std::clamp(level, 0, WaveTableSet::kLevels - 1);
  const WaveTableSet& set = Set(inputs);
  const int n = WaveTableSet::kSlotsPerLevel >> t.level;
  const int16_t* samples = set.Level(t.level);
  t.waveform.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) t.waveform[static_cast<size_t>(i)] = samples[i] / 32768.0f;
  const auto amplitudes = HarmonicAmplitudes(samples, n);
  for (int k = 0; k < kHarmonicsShown; ++k) {
    const double a = amplitudes[static_cast<size_t>(k)];
    // Zero amplitude has no logarithm and takes the floor. An amplitude of 4096 gives about -6 dB;
    // one above 8192 reads positive, as nothing caps the top.
    const double db = a > 0 ? 20.0 * std::log10(a / kFullScaleHarmonic) : kFloorDb;
    t.harmonicsDb[static_cast<size_t>(k)] = std::max(kFloorDb, static_cast<float>(db));
  }
  return t;
}

std::array<double, kHarmonicsShown> HarmonicAmplitudes(const int16_t* samples, int n) {
  // One cycle of 256 angles serves every level: n divides 256.
  static const auto kCosSin = [] {
    std::array<std::array<double, 2>, WaveTableSet::kSlotsPerLevel> t{};
    for (int i = 0; i < WaveTableSet::kSlotsPerLevel; ++i) {
      const double angle = 2 * std::numbers::pi * i / WaveTableSet::kSlotsPerLevel;
      t[static_cast<size_t>(i)] = {std::cos(angle), std::sin(angle)};
    }
    return t;
  }();
  std::array<double, kHarmonicsShown> amplitudes{};
  // For n = 64 the step is 4: k = 3, i = 30 gives 90 mod 64 = 26, entry 104, which is 26/64 of a
  // turn.
  const int step = WaveTableSet::kSlotsPerLevel / n;
  // With n = 64 this stops at k = 31, leaving harmonic 32 at its initial 0.
  for (int k = 1; k <= kHarmonicsShown && 2 * k < n; ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      // The index product reduced modulo n keeps the angle exact.
      const auto& cs = kCosSin[static_cast<size_t>(((k * i) % n) * step)];
      re += samples[i] * cs[0];
      im -= samples[i] * cs[1];
    }
    // A cosine of amplitude A sums to A n / 2 over the cycle, hence the factor 2 / n.
    amplitudes[static_cast<size_t>(k - 1)] = std::hypot(re, im) * 2.0 / n;
  }
  return amplitudes;
}

}  // namespace tarsk::plugin::ui
