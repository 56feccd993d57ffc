// Turns oscillator cores' requests into wave table sets, one build per step, and frees the sets
// the cores hand back. Steps run on the machine's worker thread, or inside Render on a computer
// with one processor; the host thread and the steps meet only through lock-free queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/lock_free_queue.h"

namespace tarsk {

struct OscillatorCore;
struct OscillatorSettings;
class TableBuilder;
struct WaveTableSet;

// A request is just the requesting core: its settings, clocks and reply queue are read when the
// set is built, not when it was asked for.
using TableRequest = OscillatorCore*;

inline constexpr int kServiceQueueCapacity = 256;
// 20 voices x 4 cores, each pending at most once.
inline constexpr int kMaxPendingRequests = 80;

// Shape (or strength) input with its drift grown in over the note's age `clock` in samples:
// fast acts with e^(-5000/t), the slow term with e^(-20000/t). Clamped to 0..32767.
int32_t DriftedShapeInput(int32_t value, double fast, double slow, uint32_t clock) noexcept;

class TableService {
public:
  TableService(TableBuilder& builder, std::vector<WaveTableSet*>& tableSets);
  TableService(const TableService&) = delete;
  TableService& operator=(const TableService&) = delete;

  // Recycle handed-back sets, collect requests without duplicates, then build one set for the
  // oldest pending request. Only one thread runs steps at a time. Returns whether the step found
  // anything to do (a set to free or a request).
  bool ServiceStep() noexcept;

  bool HasPending() const noexcept { return !pending.empty(); }

  TableBuilder* builder;
  LockFreeQueue requestQueue{kServiceQueueCapacity};
  LockFreeQueue recycleQueue{kServiceQueueCapacity};
  std::vector<TableRequest> pending;  // oldest first, each core once
  std::atomic<bool> stopRequested{false};

private:
  std::vector<WaveTableSet*>& tableSets_;
};

// The worker's body: steps until stopRequested, yielding between steps; after a long run of
// steps with nothing to do it sleeps a millisecond between them instead. Returns 0.
unsigned WorkerLoop(void* service) noexcept;

// The per-render-call update of one oscillator's two cores: frequencies from the pitch settings,
// note clocks, delivered sets taken in (the replaced ones handed back), new requests posted.
struct WavetableOscillator;
void OscillatorTick(WavetableOscillator& oscillator, int count) noexcept;

}  // namespace tarsk
