// Bounded multi-producer, multi-consumer FIFO of pointers without locks: the Michael-Scott queue
// with counted (tagged) links, over a Treiber-stack pool of nodes filled at creation. Enqueue and
// Dequeue never allocate, never block and make no system call; a full queue refuses the value.
#pragma once

#include <cstdint>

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
  // (implementation detail, see lock_free_queue.cpp)
};

}  // namespace tarsk
