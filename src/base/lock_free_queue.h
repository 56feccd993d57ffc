// SPDX-License-Identifier: GPL-3.0-or-later
// Bounded multi-producer, multi-consumer FIFO of pointers without locks: the Michael-Scott queue
// with counted (tagged) links, over a Treiber-stack pool of nodes filled at creation. Enqueue and
// Dequeue never allocate, never block and make no system call; a full queue refuses the value.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tarsk {

class LockFreeQueue {
public:
  // Creates the queue for `capacity` values (capacity + 1 nodes: one is always the dummy).
  // Throws std::bad_alloc when its storage cannot be allocated.
  explicit LockFreeQueue(int32_t capacity);
  ~LockFreeQueue();
  LockFreeQueue(const LockFreeQueue&) = delete;
  LockFreeQueue& operator=(const LockFreeQueue&) = delete;

  // False when the queue is full (capacity values waiting); nothing changes then.
  bool Enqueue(void* value) noexcept;
  // False when the queue is empty; `value` is then set to null.
  bool Dequeue(void*& value) noexcept;

  int32_t Capacity() const noexcept;

private:
  // A tagged link is one 64-bit word: the low half is an index into this queue's own node and
  // entry storage (kNull = none), the high half a tag that changes whenever the link does, so
  // that a thread holding an old copy cannot mistake a recycled node for the one it read.
  static constexpr uint32_t kNull = 0xFFFFFFFFu;
  static_assert(std::atomic<uint64_t>::is_always_lock_free,
                "the tagged links need a lock-free 8-byte compare-and-exchange");

  struct Node;
  struct PoolEntry;

  // Treiber stack of the free pool entries; entry i always carries node i.
  struct NodePool {
    alignas(8) std::atomic<uint64_t> top{uint64_t{kNull}};  // {null, 0} at creation
    std::atomic<uint32_t> tagCounter{0};                    // fresh tags for pushes
    PoolEntry* entries = nullptr;

    uint32_t Pop() noexcept;  // kNull when the pool is empty
    void Push(uint32_t entry) noexcept;
  };

  uint32_t AllocateNode(void* value) noexcept;  // kNull when the queue is full

  alignas(8) std::atomic<uint64_t> tail_;
  alignas(8) std::atomic<uint64_t> head_;
  std::atomic<uint32_t> tagCounter_{0};  // fresh tags for the links of newly taken nodes
  int32_t capacity_;
  NodePool pool_;
  std::unique_ptr<Node[]> nodes_;
  std::unique_ptr<PoolEntry[]> entries_;
};

}  // namespace tarsk
