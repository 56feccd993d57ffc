#include "service/table_service.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/patch_settings.h"
#include "platform/platform.h"
#include "voice/oscillator.h"
#include "wavetable/table_builder.h"
#include "base/wave_table_set.h"

namespace tarsk {

namespace {

// Room for every set that can exist at once (one held per core, up to 15 waiting in each of
// 80 reply queues, 256 waiting to be recycled), so registering a set never reallocates.
constexpr size_t kTableSetReserve = 80 * 16 + kServiceQueueCapacity + 64;

// The slow term turns the fast amount's sign against the slow one: equal signs narrow it, opposite
// signs widen it. Both tests are "greater than 0", so 0 counts with the negatives.
double Modulation(double fast, double slow) noexcept {
  return (fast > 0.0) == (slow > 0.0) ? slow * (1.0 - std::fabs(fast))
                                      : slow * (1.0 + std::fabs(fast));
}

int32_t Clamp15(int64_t v) noexcept { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 32767)); }

int32_t LowSigned16(int32_t v) noexcept {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu));
}

}  // namespace

int32_t DriftedShapeInput(int32_t value, double fast, double slow, uint32_t clock) noexcept {
  double x = 0.0;
  if (clock != 0) {
    const double f = 1.0 / clock;
    x = Modulation(fast, slow) * std::exp(-20000.0 * f) + fast * std::exp(-5000.0 * f);
  }
  // |x| <= 3 for drift amounts within -1..+1, but a double from the host's smoothing is not
  // bounded by construction; keep the conversion defined.
  const double scaled = std::clamp(x * -32767.0, -1.0e9, 1.0e9);
  const int64_t k = static_cast<int64_t>(scaled);
  return Clamp15(int64_t{LowSigned16(value)} - k);
}

TableService::TableService(TableBuilder& b, std::vector<WaveTableSet*>& tableSets)
    : builder(&b), tableSets_(tableSets) {
  pending.reserve(kMaxPendingRequests);
  tableSets_.reserve(kTableSetReserve);
}

bool TableService::ServiceStep() noexcept {
  // Recycle.
  bool busy = false;
  void* value = nullptr;
  while (recycleQueue.Dequeue(value)) {
    busy = true;
    if (value == nullptr) continue;
    auto* set = static_cast<WaveTableSet*>(value);
    auto it = std::find(tableSets_.begin(), tableSets_.end(), set);
    if (it != tableSets_.end()) tableSets_.erase(it);
    delete set;
  }

  // Collect, keeping each core once.
  while (requestQueue.Dequeue(value)) {
    busy = true;
    auto* core = static_cast<TableRequest>(value);
    if (core == nullptr) continue;
    if (std::find(pending.begin(), pending.end(), core) == pending.end()) {
      if (pending.size() < pending.capacity()) pending.push_back(core);
    }
  }
  if (pending.empty()) return busy;

  // Inputs, read whole from the requesting core while the host thread may be updating them.
  OscillatorCore& core = *pending.front();
  const OscillatorSettings& s = core.settings;
  TableBuilder& b = *builder;
  b.shape = DriftedShapeInput(s.shape.current, s.shapeFast.current, s.shapeSlow.current,
                              core.shapeClock);
  b.strength = DriftedShapeInput(s.strength.current, s.strengthFast.current,
                                 s.strengthSlow.current, core.strengthClock);
  b.width = Clamp15(LowSigned16(s.width.current));
  b.shift = Clamp15(LowSigned16(s.shift.current));
  b.mode = s.mode.current;
  b.replyQueue = &core.replyQueue;

  // Set. Without memory the request stays pending and the next step tries again.
  auto* set = new (std::nothrow) WaveTableSet;
  if (set == nullptr) return true;
  if (tableSets_.size() == tableSets_.capacity()) {
    // Only reachable if sets pile up beyond every queue's capacity; growing here allocates, but
    // never on the host thread when a worker runs.
    try {
      tableSets_.reserve(tableSets_.capacity() * 2);
    } catch (...) {
      delete set;
      return true;
    }
  }
  tableSets_.push_back(set);
  b.outputSet = set;
  b.busy = true;

  // Build: exactly one call, which delivers the set and clears busy.
  while (b.busy) b.Build();

  pending.erase(pending.begin());
  return true;
}

unsigned WorkerLoop(void* argument) noexcept {
  auto& service = *static_cast<TableService*>(argument);
  // While there is work, or was a moment ago, the worker polls, so a request is picked up within
  // a time slice. Polling an idle machine that way would keep one processor busy for as long as
  // the machine exists, so after this many idle steps in a row (a few milliseconds of yielding)
  // it sleeps a millisecond between steps until work turns up again.
  constexpr int kIdleStepsBeforeSleeping = 2000;
  int idleSteps = 0;
  while (!service.stopRequested.load(std::memory_order_acquire)) {
    if (service.ServiceStep()) {
      idleSteps = 0;
    } else if (idleSteps < kIdleStepsBeforeSleeping) {
      ++idleSteps;
    }
    if (idleSteps < kIdleStepsBeforeSleeping) {
      platform::YieldTimeSlice();
    } else {
      platform::SleepMilliseconds(1);
    }
  }
  return 0;
}

}  // namespace tarsk
