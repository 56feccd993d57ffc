// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/table_service.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/patch_settings.h"
#include "base/wave_table_set.h"
#include "platform/platform.h"
#include "wavetable/table_builder.h"

namespace tarsk {

namespace {

// Room for every set that can exist at once (one held per core, up to 15 waiting in each of
// 80 reply queues, 256 waiting to be recycled), so registering a set never reallocates.
constexpr size_t kTableSetReserve = 80 * 16 + kServiceQueueCapacity + 64;

// The slow term turns the fast amount's sign against the slow one: equal signs narrow it, opposite
// signs widen it. Both tests are "greater than 0", so 0 counts with the negatives.
double Modulation(double fast, double slow) noexcept {
  return (fast > 0.0) == (slow > 0.0) ? slow * (1.0 - std::abs(fast))
                                      : slow * (1.0 + std::abs(fast));
}

int32_t Clamp15(int64_t v) noexcept {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 32767));
}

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
  // Within the 32-bit range: one SSE2 instruction in the 32-bit build too, not the x87's.
  const int64_t k = static_cast<int32_t>(scaled);
  return Clamp15(int64_t{LowSigned16(value)} - k);
}

SetInputs RequestInputs(const ShapeRequest& core, uint32_t* shapeClock) noexcept {
  const OscillatorSettings& s = core.settings;
  const uint32_t clock = core.shapeClock;
  if (shapeClock != nullptr) *shapeClock = clock;
  SetInputs in;
  in.mode = s.mode.current;
  in.shape = DriftedShapeInput(s.shape.current, s.shapeFast.current, s.shapeSlow.current, clock);
  in.strength = DriftedShapeInput(s.strength.current, s.strengthFast.current,
                                  s.strengthSlow.current, core.strengthClock);
  in.width = Clamp15(LowSigned16(s.width.current));
  in.shift = Clamp15(LowSigned16(s.shift.current));
  return in;
}

TableService::TableService(TableBuilder& b, std::vector<WaveTableSet*>& tableSets)
    : builder(&b), tableSets_(tableSets) {
  pending.reserve(kMaxPendingRequests);
  tableSets_.reserve(kTableSetReserve);
#if TARSK_SET_POOL
  // Left uninitialised: a set's pages are touched only when it is first built.
  pool_.reset(new WaveTableSet[kPooledSets]);
  free_.reserve(kPooledSets);
  for (int i = kPooledSets - 1; i >= 0; --i) free_.push_back(&pool_[static_cast<size_t>(i)]);
#endif
}

bool TableService::IsPooled(const WaveTableSet* set) const noexcept {
#if TARSK_SET_POOL
  return set >= pool_.get() && set < pool_.get() + kPooledSets;
#else
  (void)set;
  return false;
#endif
}

WaveTableSet* TableService::TakeSet(bool mayAllocate) noexcept {
#if TARSK_SET_POOL
  if (!free_.empty()) {
    WaveTableSet* set = free_.back();
    free_.pop_back();
    return set;
  }
#if TARSK_SERVICE_SEAMS
  seams.poolEmpty.fetch_add(1, std::memory_order_relaxed);
#endif
#endif
  return mayAllocate ? new (std::nothrow) WaveTableSet : nullptr;
}

void TableService::ReleaseSet(WaveTableSet* set) noexcept {
#if TARSK_SET_POOL
  if (IsPooled(set)) {
    free_.push_back(set);  // never beyond its reserve: each pooled set comes back once
    return;
  }
#endif
  delete set;
}

void TableService::RequestStop() noexcept {
  stopRequested.store(true, std::memory_order_release);
#if TARSK_WORKER_PARKS
  Unpark();
#endif
}

#if TARSK_WORKER_PARKS
void TableService::Unpark() noexcept {
  // Against the worker's announcement in Park: either it sees what was posted (or the stop)
  // after announcing, or this exchange sees its announcement and wakes it.
  if (workerParked.exchange(0, std::memory_order_seq_cst) != 0) platform::Unpark(workerParked);
}

void TableService::Park() noexcept {
  // An exchange, not a store: the read-modify-write orders the announcement before the look
  // below on every processor (a plain store may wait in the store buffer past the loads).
  workerParked.exchange(1, std::memory_order_seq_cst);
  // A post made before the announcement was seen by nobody: look once more before sleeping.
  if (stopRequested.load(std::memory_order_acquire) || WorkerStep()) {
    workerParked.store(0, std::memory_order_relaxed);
    return;
  }
#if TARSK_SERVICE_SEAMS
  seams.parks.fetch_add(1, std::memory_order_relaxed);
#endif
  while (workerParked.load(std::memory_order_acquire) != 0) platform::Park(workerParked, 1);
}
#endif

TableService::~TableService() = default;

bool TableService::Gather() noexcept {
  // Recycle.
  bool dequeued = false;
  void* value = nullptr;
  while (recycleQueue.Dequeue(value)) {
    dequeued = true;
    if (value == nullptr) continue;
    auto* set = static_cast<WaveTableSet*>(value);
    auto it = std::find(tableSets_.begin(), tableSets_.end(), set);
    if (it != tableSets_.end()) tableSets_.erase(it);
    ReleaseSet(set);
  }

  // Collect, keeping each core once.
  while (requestQueue.Dequeue(value)) {
    dequeued = true;
    auto* core = static_cast<TableRequest>(value);
    if (core == nullptr) continue;
    if (std::find(pending.begin(), pending.end(), core) == pending.end()) {
      if (pending.size() < pending.capacity()) pending.push_back(core);
    }
  }
  return dequeued;
}

TableService::Delivery* TableService::FindDelivery(const ShapeRequest& core) noexcept {
  const auto end = deliveries_.begin() + deliveryCount_;
  const auto it = std::find_if(deliveries_.begin(), end,
                               [&core](const Delivery& d) { return d.core == &core; });
  return it == end ? nullptr : &*it;
}

void TableService::RecordDelivery(const ShapeRequest& core, const SetInputs& inputs,
                                  const WaveTableSet* set) noexcept {
  Delivery* d = FindDelivery(core);
  if (d == nullptr) {
    // A machine has 80 cores; a core beyond them is simply never skipped.
    if (deliveryCount_ == kMaxPendingRequests) return;
    d = &deliveries_[static_cast<size_t>(deliveryCount_++)];
    d->core = &core;
  }
  d->inputs = inputs;
  d->set = set;
}

bool TableService::BuildAndDeliver(ShapeRequest& core, const SetInputs& inputs,
                                   WaveTableSet* set) noexcept {
  BuildTableSet(*builder, inputs, *set, handOff_);
  // A refused delivery (a full reply queue) leaves an allocated set in tableSets, freed with the
  // machine; ServeOldest returns a pooled one to the pool.
  return core.replyQueue.Enqueue(set);
}

TableService::Served TableService::ServeOldest(bool mayAllocate) noexcept {
  ShapeRequest& core = *pending.front();
  uint32_t clock = 0;
  const SetInputs inputs = RequestInputs(core, &clock);

  const Delivery* last = FindDelivery(core);
  bool repeat = last != nullptr && last->inputs == inputs;
#if TARSK_SERVICE_SEAMS
  if (seams.buildRepeats.load(std::memory_order_relaxed)) repeat = false;
#endif
  if (repeat) {
#if TARSK_SERVICE_SEAMS
    if (seams.shadow.load(std::memory_order_relaxed)) ShadowBuild(inputs, *last->set);
    ReportServed(core, *last->set, clock, true);
#endif
    pending.erase(pending.begin());
    return Served::kSkipped;
  }

  // Set. Without memory the request stays pending and the next step tries again.
  WaveTableSet* set = TakeSet(mayAllocate);
  if (set == nullptr) return Served::kNoMemory;
  if (tableSets_.size() == tableSets_.capacity()) {
    // Only reachable if sets pile up beyond every queue's capacity; growing here allocates, so
    // only where the step may.
    if (!mayAllocate) {
      ReleaseSet(set);
      return Served::kNoMemory;
    }
    try {
      tableSets_.reserve(tableSets_.capacity() * 2);
    } catch (...) {
      ReleaseSet(set);
      return Served::kNoMemory;
    }
  }
  tableSets_.push_back(set);
  if (BuildAndDeliver(core, inputs, set)) {
    RecordDelivery(core, inputs, set);
#if TARSK_SERVICE_SEAMS
    ReportServed(core, *set, clock, false);
#endif
  } else if (IsPooled(set)) {
    // Refused: a pooled set goes back to the pool at once rather than waiting for the machine's
    // end, which would shrink the pool by one for good.
    tableSets_.pop_back();
    ReleaseSet(set);
  }
  pending.erase(pending.begin());
  return Served::kBuilt;
}

// Steps on the host thread take their sets from the pool only (in the module, which has none,
// they allocate as the worker does).
#if TARSK_SET_POOL
constexpr bool kHostStepsAllocate = false;
#else
constexpr bool kHostStepsAllocate = true;
#endif

bool TableService::ServiceStep() noexcept {
  Gather();
  return !pending.empty() && ServeOldest(kHostStepsAllocate) == Served::kBuilt;
}

bool TableService::WorkerStep() noexcept {
  Gather();
  while (!pending.empty()) {
    const Served served = ServeOldest(true);
    if (served == Served::kBuilt) return true;
    if (served == Served::kNoMemory) return false;
  }
  return false;
}

#if TARSK_SERVICE_SEAMS
void TableService::ShadowBuild(const SetInputs& inputs, const WaveTableSet& delivered) noexcept {
  if (shadowSet_ == nullptr) shadowSet_.reset(new (std::nothrow) WaveTableSet);
  if (shadowSet_ == nullptr) return;
  BuildTableSet(*builder, inputs, *shadowSet_, handOff_);
  seams.shadowCompared.fetch_add(1, std::memory_order_relaxed);
  // Only the samples a level holds: the slots past them are never written.
  bool same = true;
  for (int level = 0; level < WaveTableSet::kLevels; ++level) {
    same &= std::memcmp(shadowSet_->Level(level), delivered.Level(level),
                        sizeof(int16_t) * (WaveTableSet::kSlotsPerLevel >> level)) == 0;
  }
  if (!same) seams.shadowDiffered.fetch_add(1, std::memory_order_relaxed);
}

void TableService::ReportServed(const ShapeRequest& core, const WaveTableSet& set, uint32_t clock,
                                bool skipped) noexcept {
  const ServedHook hook = seams.served.load(std::memory_order_acquire);
  if (hook != nullptr) {
    hook(seams.context.load(std::memory_order_relaxed), core, set, clock, skipped);
  }
}

// One turn of the worker as it ran before repeats were skipped: a step that dequeued anything
// counted as work, and 2000 yielding steps followed the last work before it slept a millisecond
// between steps.
void TableService::BaselineWorkerTurn(int& idleSteps) noexcept {
  constexpr int kIdleStepsBeforeSleeping = 2000;
  bool dequeued = Gather();
  if (!pending.empty()) {
    dequeued = true;
    ServeOldest(true);
  }
  if (dequeued) {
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
#endif

unsigned WorkerLoop(void* argument) noexcept {
  auto& service = *static_cast<TableService*>(argument);
#if TARSK_SERVICE_SEAMS
  int baselineIdleSteps = 0;
#endif
  // Requests arrive in bursts, one per voice update of the host; between bursts there is nothing
  // to find. Polling with yields until the next burst would keep a processor busy (a yield with
  // nothing else to run returns at once), so a step that builds nothing is followed by a park
  // until the host thread posts again (the native build) or by one back-off sleep (the module:
  // one system call per millisecond while idle, and a request waits at most that long for an
  // idle worker). While there is work the worker only yields between builds.
#if TARSK_WORKER_PARKS
  // It starts parked (the machine marks it so): the host's first render call wakes it.
  while (service.workerParked.load(std::memory_order_acquire) != 0) {
    platform::Park(service.workerParked, 1);
  }
#endif
  while (!service.stopRequested.load(std::memory_order_acquire)) {
#if TARSK_SERVICE_SEAMS
    if (service.seams.buildRepeats.load(std::memory_order_relaxed)) {
      service.BaselineWorkerTurn(baselineIdleSteps);
      continue;
    }
#endif
    if (service.WorkerStep()) {
      platform::YieldTimeSlice();
    } else {
#if TARSK_WORKER_PARKS
      service.Park();
#else
      platform::SleepMilliseconds(kWorkerBackOffMs);
#endif
    }
  }
  return 0;
}

}  // namespace tarsk
