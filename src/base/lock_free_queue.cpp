// SPDX-License-Identifier: GPL-3.0-or-later
// Michael-Scott queue with counted links over a Treiber-stack pool of nodes.
//
// Memory ordering: every compare-and-exchange is acq_rel on success and acquire on failure, and
// every load of a shared link is acquire. A node's value and fresh link are stored (relaxed)
// before the release exchange that links the node in; the consumer reaches that node through an
// acquire load of its predecessor's link, so everything the producer wrote before Enqueue (a
// finished wave table set, say) is visible to the thread whose Dequeue returns it. The same
// pairing on the pool's top carries an entry's saved link from its pusher to its popper, and
// orders a consumer's read of a node's value before the node's reuse by the next producer.
//
// The fields a stale thread may read while another rewrites them (values, links, saved links
// of entries) are atomics, so those reads are defined; the tags make every decision taken on a
// stale read fail its exchange or the consistency test.
#include "base/lock_free_queue.h"

#include <new>

namespace tarsk {

namespace {

constexpr uint64_t Pack(uint32_t index, uint32_t tag) noexcept {
  return uint64_t{index} | (uint64_t{tag} << 32);
}
constexpr uint32_t IndexOf(uint64_t link) noexcept { return static_cast<uint32_t>(link); }
constexpr uint32_t TagOf(uint64_t link) noexcept { return static_cast<uint32_t>(link >> 32); }

// Every successful change of head, tail or a node's link advances the tag by 16 (wrapping).
constexpr uint32_t kTagStep = 16;

constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kAcqRel = std::memory_order_acq_rel;

}  // namespace

struct alignas(8) LockFreeQueue::Node {
  std::atomic<uint64_t> next{0};
  uint32_t owner = 0;  // the pool entry that carries this node; fixed at creation
  std::atomic<void*> value{nullptr};
};

struct alignas(8) LockFreeQueue::PoolEntry {
  std::atomic<uint64_t> next{0};  // the pool's top as it was when this entry was pushed
  uint32_t node = 0;
};

uint32_t LockFreeQueue::NodePool::Pop() noexcept {
  uint64_t t = top.load(kAcquire);
  for (;;) {
    const uint32_t e = IndexOf(t);
    if (e == kNull) return kNull;
    // A stale entry's saved link is harmless: the tag of `t` makes the exchange fail.
    const uint64_t below = entries[e].next.load(kRelaxed);
    if (top.compare_exchange_weak(t, below, kAcqRel, kAcquire)) return e;
  }
}

void LockFreeQueue::NodePool::Push(uint32_t entry) noexcept {
  const uint32_t fresh = tagCounter.fetch_add(1, kRelaxed) + 1;
  const uint64_t desired = Pack(entry, fresh);
  uint64_t t = top.load(kAcquire);
  for (;;) {
    entries[entry].next.store(t, kRelaxed);
    if (top.compare_exchange_weak(t, desired, kAcqRel, kAcquire)) return;
  }
}

LockFreeQueue::LockFreeQueue(int32_t capacity) : capacity_(capacity < 0 ? 0 : capacity) {
  // One node more than the capacity: the queue always holds a dummy.
  const uint32_t count = static_cast<uint32_t>(capacity_) + 1;
  nodes_ = std::make_unique<Node[]>(count);
  entries_ = std::make_unique<PoolEntry[]>(count);
  pool_.entries = entries_.get();
  for (uint32_t i = 0; i < count; ++i) {
    entries_[i].node = i;
    nodes_[i].owner = i;
    pool_.Push(i);
  }
  const uint32_t dummy = AllocateNode(nullptr);
  head_.store(Pack(dummy, 0), kRelaxed);
  tail_.store(Pack(dummy, 0), kRelaxed);
  tagCounter_.store(0, kRelaxed);
  // Publishing the finished queue to other threads is the owner's business (thread start or a
  // release store of its own); nothing here is shared yet.
}

LockFreeQueue::~LockFreeQueue() = default;

int32_t LockFreeQueue::Capacity() const noexcept { return capacity_; }

uint32_t LockFreeQueue::AllocateNode(void* value) noexcept {
  const uint32_t e = pool_.Pop();
  if (e == kNull) return kNull;
  Node& n = nodes_[entries_[e].node];
  n.next.store(Pack(kNull, tagCounter_.fetch_add(1, kRelaxed) + 1), kRelaxed);
  n.value.store(value, kRelaxed);
  return entries_[e].node;
}

bool LockFreeQueue::Enqueue(void* value) noexcept {
  const uint32_t n = AllocateNode(value);
  if (n == kNull) return false;
  uint64_t t;
  for (;;) {
    t = tail_.load(kAcquire);
    std::atomic<uint64_t>& link = nodes_[IndexOf(t)].next;
    uint64_t nx = link.load(kAcquire);
    if (tail_.load(kAcquire) != t) continue;
    if (IndexOf(nx) == kNull) {
      // The linking exchange releases the node's value and link to the consumer.
      if (link.compare_exchange_strong(nx, Pack(n, TagOf(nx) + kTagStep), kAcqRel, kAcquire)) break;
    } else {
      // The tail lags behind another thread's enqueue: move it on, then try again.
      tail_.compare_exchange_strong(t, Pack(IndexOf(nx), TagOf(t) + kTagStep), kAcqRel, kAcquire);
    }
  }
  // Failure means another thread has already moved the tail past the new node.
  tail_.compare_exchange_strong(t, Pack(n, TagOf(t) + kTagStep), kAcqRel, kAcquire);
  return true;
}

bool LockFreeQueue::Dequeue(void*& value) noexcept {
  for (;;) {
    uint64_t h = head_.load(kAcquire);
    uint64_t t = tail_.load(kAcquire);
    const uint64_t nx = nodes_[IndexOf(h)].next.load(kAcquire);
    if (head_.load(kAcquire) != h) continue;
    if (IndexOf(h) == IndexOf(t)) {
      if (IndexOf(nx) == kNull) {
        value = nullptr;
        return false;
      }
      tail_.compare_exchange_strong(t, Pack(IndexOf(nx), TagOf(t) + kTagStep), kAcqRel, kAcquire);
      continue;
    }
    // Read before the exchange: once head has moved past it, another consumer may recycle the
    // node and a producer may overwrite its value.
    void* v = nodes_[IndexOf(nx)].value.load(kRelaxed);
    if (head_.compare_exchange_strong(h, Pack(IndexOf(nx), TagOf(h) + kTagStep), kAcqRel,
                                      kAcquire)) {
      // nx is the new dummy; the old one goes back to the pool.
      pool_.Push(nodes_[IndexOf(h)].owner);
      value = v;
      return true;
    }
  }
}

}  // namespace tarsk
