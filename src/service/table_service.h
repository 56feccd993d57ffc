// SPDX-License-Identifier: GPL-3.0-or-later
// Turns oscillator cores' requests into wave table sets, one build per step, and frees the sets
// the cores hand back. Steps run on the machine's worker thread, or inside Render on a computer
// with one processor; the host thread and the steps meet only through lock-free queues.
//
// A set is a pure function of five whole numbers (mode and the drifted shape, strength, width and
// shift), so the service remembers, per core, the inputs of the last set it delivered there. A
// request whose inputs equal them is served without a build: the core already holds, or is about
// to take in, a set with the same bytes. A drifting shape settles into runs of equal inputs as
// its note ages, and a drift amount turned back to its centre never smooths to exactly 0, so
// without this the worker would rebuild unchanged sets at every update for as long as the
// machine lives.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/lock_free_queue.h"
#include "service/shape_request.h"
#include "wavetable/build_table_set.h"

namespace tarsk {

class TableBuilder;
struct WaveTableSet;

inline constexpr int kServiceQueueCapacity = 256;
// 20 voices x 4 cores, each pending at most once.
inline constexpr int kMaxPendingRequests = 80;

// How long an idle worker sleeps before it looks for requests again: the most a request that
// follows an idle spell waits beyond a busy worker's pick-up. The native worker instead parks
// until the host thread posts (TARSK_WORKER_PARKS).
inline constexpr int kWorkerBackOffMs = 1;

#if TARSK_SET_POOL
// Sets made with the service, so that steps on the host thread never allocate. A step on the host
// thread runs without a worker (in Render), and then every core holds one set and has at most one
// more on its way: a core asks at most once per render call, its request is served at most once
// before its next update, and that update takes the delivery in and hands the old set back, which
// the next step returns here before it builds. So 80 cores need at most 160; the rest is margin.
// The worker takes from the pool first and allocates beyond it, on its own thread.
inline constexpr int kPooledSets = 2 * kMaxPendingRequests + 32;
#endif

// Shape (or strength) input with its drift grown in over the note's age `clock` in samples:
// fast acts with e^(-5000/t), the slow term with e^(-20000/t). Clamped to 0..32767.
int32_t DriftedShapeInput(int32_t value, double fast, double slow, uint32_t clock) noexcept;

// The inputs a set built for `core` now would have (its settings' current values, its clocks),
// each value read once, whole. `shapeClock` receives the clock the shape input was taken at.
SetInputs RequestInputs(const ShapeRequest& core, uint32_t* shapeClock = nullptr) noexcept;

class TableService {
public:
  TableService(TableBuilder& builder, std::vector<WaveTableSet*>& tableSets);
  ~TableService();
  TableService(const TableService&) = delete;
  TableService& operator=(const TableService&) = delete;

  // One step on the thread that runs them without a worker (Initialize, Render): recycle
  // handed-back sets, collect requests without duplicates, then serve the oldest pending request,
  // building its set unless it would repeat the last one delivered to its core. One request per
  // step either way, so these steps keep the pace of a service that builds every request.
  // Only one thread runs steps at a time. Returns whether a set was built.
  bool ServiceStep() noexcept;
  // The worker's step: as ServiceStep, but it goes past requests that need no build to the first
  // that does, so a real change is never held behind repeats. Returns whether a set was built.
  bool WorkerStep() noexcept;

  bool HasPending() const noexcept { return !pending.empty(); }

  // The host thread's side of the traffic: a core asks for a set (refused when the queue is
  // full; the core asks again at its next update) or hands one back.
  void PostRequest(ShapeRequest* core) noexcept {
    requestQueue.Enqueue(core);
    postedSinceWake_ = true;
  }
  void HandBack(WaveTableSet* set) noexcept { recycleQueue.Enqueue(set); }
  // Host thread, once its posts of a render call are made, while a worker runs the steps: wakes
  // the worker if it is parked and anything was posted since the last call. One atomic exchange,
  // and a system call only when the worker was parked.
  void WakeWorker() noexcept {
#if TARSK_WORKER_PARKS
    if (!postedSinceWake_) return;
    postedSinceWake_ = false;
    Unpark();
#endif
  }
  // Asks the worker to end and wakes it if it is parked.
  void RequestStop() noexcept;

  // Whether `set` is one of the service's own (then it is never deleted).
  bool IsPooled(const WaveTableSet* set) const noexcept;

  TableBuilder* builder;
  LockFreeQueue requestQueue{kServiceQueueCapacity};
  LockFreeQueue recycleQueue{kServiceQueueCapacity};
  std::vector<TableRequest> pending;  // oldest first, each core once
  std::atomic<bool> stopRequested{false};
#if TARSK_WORKER_PARKS
  // 1 while the worker sleeps, or is about to, until the host thread posts; 0 while it steps.
  std::atomic<uint32_t> workerParked{0};
#endif

#if TARSK_SERVICE_SEAMS
  // Seams for tests and benchmarks of the native build; the module has none of them. They may be
  // set while the worker runs (a step reads each once); a test host that sets them after
  // Initialize sees the first sets built without them.
  using ServedHook = void (*)(void* context, const ShapeRequest& core, const WaveTableSet& set,
                              uint32_t shapeClock, bool skipped);
  struct Seams {
    // Every request is built and the worker backs off as it did before repeats were skipped
    // (it polls for 2000 steps after anything it dequeued): the baseline of the worker figures.
    std::atomic<bool> buildRepeats{false};
    // Shadow mode: a request that needs no build is built anyway into a scratch set, which is
    // compared with the set last delivered to its core, the one that core plays from its next
    // update on.
    std::atomic<bool> shadow{false};
    std::atomic<int64_t> shadowCompared{0};
    std::atomic<int64_t> shadowDiffered{0};
    // Called on the stepping thread for every request served: after a delivered build (skipped
    // false) or in place of one (skipped true, `set` the set delivered last), with the shape
    // clock its inputs were taken at. Store `context` first, then the hook.
    std::atomic<void*> context{nullptr};
    std::atomic<ServedHook> served{nullptr};
    // How often a step found the pool empty, and how often the worker parked.
    std::atomic<int64_t> poolEmpty{0};
    std::atomic<int64_t> parks{0};
  } seams;
#endif

private:
  // What the service last delivered to one core.
  struct Delivery {
    const ShapeRequest* core;
    SetInputs inputs;
    const WaveTableSet* set;
  };
  enum class Served { kSkipped, kBuilt, kNoMemory };
  friend unsigned WorkerLoop(void* service) noexcept;
#if TARSK_WORKER_PARKS
  void Unpark() noexcept;
  // The worker: parks unless a step finds work first or the end is asked for.
  void Park() noexcept;
#endif
  // A set for a build: from the pool, else (when `mayAllocate`) a new one; null when neither.
  WaveTableSet* TakeSet(bool mayAllocate) noexcept;
  void ReleaseSet(WaveTableSet* set) noexcept;
  // Recycle and collect; returns whether anything was dequeued.
  bool Gather() noexcept;
  // Serves the oldest pending request, taking it off pending unless memory ran out.
  Served ServeOldest(bool mayAllocate) noexcept;
  Delivery* FindDelivery(const ShapeRequest& core) noexcept;
  void RecordDelivery(const ShapeRequest& core, const SetInputs& inputs,
                      const WaveTableSet* set) noexcept;
  // Builds into `set` and delivers it on `core`'s queue; returns whether the queue took it.
  bool BuildAndDeliver(ShapeRequest& core, const SetInputs& inputs, WaveTableSet* set) noexcept;
#if TARSK_SERVICE_SEAMS
  void ShadowBuild(const SetInputs& inputs, const WaveTableSet& delivered) noexcept;
  void ReportServed(const ShapeRequest& core, const WaveTableSet& set, uint32_t clock,
                    bool skipped) noexcept;
  void BaselineWorkerTurn(int& idleSteps) noexcept;
  std::unique_ptr<WaveTableSet> shadowSet_;
#endif

  std::vector<WaveTableSet*>& tableSets_;
#if TARSK_SET_POOL
  std::unique_ptr<WaveTableSet[]> pool_;
  std::vector<WaveTableSet*> free_;  // the pool's sets not in use
#endif
  bool postedSinceWake_ = false;  // host thread only
  // The builder hands each set to this one-place queue, and the service passes it on to the
  // core's: that way the service knows whether the delivery was taken.
  LockFreeQueue handOff_{1};
  std::array<Delivery, kMaxPendingRequests> deliveries_{};
  int deliveryCount_ = 0;
};

// The worker's body: steps until stopRequested, yielding between steps that built a set; after a
// step that built nothing it parks until the host thread posts (or, in the module, sleeps
// kWorkerBackOffMs). Returns 0.
unsigned WorkerLoop(void* service) noexcept;

}  // namespace tarsk
