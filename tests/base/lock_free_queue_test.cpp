// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/lock_free_queue.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace tarsk {
namespace {

// Values are small integers carried as pointers; 0 would be indistinguishable from null.
void* AsValue(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t FromValue(void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(LockFreeQueue, RefusesBeyondCapacityAndAcceptsAgainAfterDequeue) {
  LockFreeQueue q(15);
  EXPECT_EQ(q.Capacity(), 15);
  for (uintptr_t i = 1; i <= 15; ++i) EXPECT_TRUE(q.Enqueue(AsValue(i))) << i;
  EXPECT_FALSE(q.Enqueue(AsValue(16)));

  void* v = nullptr;
  ASSERT_TRUE(q.Dequeue(v));
  EXPECT_EQ(FromValue(v), 1u);
  EXPECT_TRUE(q.Enqueue(AsValue(16)));
  EXPECT_FALSE(q.Enqueue(AsValue(17)));

  // The refused values left no trace: 2..16 come out in order, then nothing.
  for (uintptr_t i = 2; i <= 16; ++i) {
    ASSERT_TRUE(q.Dequeue(v));
    EXPECT_EQ(FromValue(v), i);
  }
  EXPECT_FALSE(q.Dequeue(v));
}

TEST(LockFreeQueue, EmptyDequeueGivesNullAndLeavesQueueUsable) {
  LockFreeQueue q(15);
  void* v = AsValue(99);
  EXPECT_FALSE(q.Dequeue(v));
  EXPECT_EQ(v, nullptr);
  v = AsValue(99);
  EXPECT_FALSE(q.Dequeue(v));
  EXPECT_EQ(v, nullptr);
  // Still empty with its full capacity available.
  for (uintptr_t i = 1; i <= 15; ++i) EXPECT_TRUE(q.Enqueue(AsValue(i)));
  EXPECT_FALSE(q.Enqueue(AsValue(16)));
}

TEST(LockFreeQueue, ServiceSizedQueueHoldsItsWholeCapacityRepeatedly) {
  // 257 nodes: 256 values plus the dummy. Filling and draining several times cycles every node
  // and entry through the pool.
  LockFreeQueue q(256);
  void* v = nullptr;
  for (int round = 0; round < 3; ++round) {
    for (uintptr_t i = 1; i <= 256; ++i) ASSERT_TRUE(q.Enqueue(AsValue(i)));
    EXPECT_FALSE(q.Enqueue(AsValue(257)));
    for (uintptr_t i = 1; i <= 256; ++i) {
      ASSERT_TRUE(q.Dequeue(v));
      ASSERT_EQ(FromValue(v), i);
    }
    EXPECT_FALSE(q.Dequeue(v));
  }
}

TEST(LockFreeQueue, InterleavedUseKeepsOrder) {
  LockFreeQueue q(15);
  std::mt19937 rng(12345);
  uintptr_t nextIn = 1, nextOut = 1;
  for (int step = 0; step < 10000; ++step) {
    void* v = nullptr;
    if (rng() % 2 == 0) {
      const bool full = nextIn - nextOut == 15;
      EXPECT_EQ(q.Enqueue(AsValue(nextIn)), !full);
      if (!full) ++nextIn;
    } else {
      const bool empty = nextIn == nextOut;
      ASSERT_EQ(q.Dequeue(v), !empty);
      if (!empty) {
        ASSERT_EQ(FromValue(v), nextOut++);
      }
    }
  }
}

// Each producer sends `perProducer` values tagged with its number in the high bits and its own
// sequence (starting at 1) in the low bits; consumers check per-producer order and that every
// value arrives exactly once. Refused enqueues (full queue) and empty dequeues are retried.
void RunStress(int producers, int consumers, uint32_t perProducer, int32_t capacity,
               uint32_t seed) {
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  LockFreeQueue q(capacity);
  constexpr int kShift = 24;
  std::atomic<uint64_t> received{0};
  const uint64_t total = uint64_t{perProducer} * static_cast<uint64_t>(producers);
  std::vector<std::vector<uint32_t>> seen(static_cast<size_t>(consumers),
                                          std::vector<uint32_t>(static_cast<size_t>(producers)));
  std::vector<std::vector<uint8_t>> got(static_cast<size_t>(producers),
                                        std::vector<uint8_t>(perProducer + 1));
  std::atomic<bool> orderBroken{false};

  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      std::minstd_rand rng(seed + static_cast<uint32_t>(p));
      for (uint32_t s = 1; s <= perProducer; ++s) {
        const uintptr_t value = (uintptr_t(p) + 1) << kShift | s;
        while (!q.Enqueue(AsValue(value))) std::this_thread::yield();
        // Occasional pauses vary the interleaving from run to run of the same seed.
        if (rng() % 64 == 0) std::this_thread::yield();
      }
    });
  }
  for (int c = 0; c < consumers; ++c) {
    threads.emplace_back([&, c] {
      std::vector<uint32_t>& last = seen[static_cast<size_t>(c)];
      while (received.load(std::memory_order_relaxed) < total) {
        void* v = nullptr;
        if (!q.Dequeue(v)) {
          std::this_thread::yield();
          continue;
        }
        received.fetch_add(1, std::memory_order_relaxed);
        const uintptr_t value = FromValue(v);
        const size_t p = (value >> kShift) - 1;
        const uint32_t s = static_cast<uint32_t>(value & ((uintptr_t(1) << kShift) - 1));
        // Within one consumer, the values of one producer arrive in increasing order.
        if (s <= last[p]) orderBroken = true;
        last[p] = s;
        got[p][s] += 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_FALSE(orderBroken.load());
  for (int p = 0; p < producers; ++p) {
    for (uint32_t s = 1; s <= perProducer; ++s) {
      ASSERT_EQ(got[static_cast<size_t>(p)][s], 1) << "producer " << p << " value " << s;
    }
  }
  void* v = nullptr;
  EXPECT_FALSE(q.Dequeue(v));
}

TEST(LockFreeQueueStress, OneProducerOneConsumerKeepsOrder) {
  RunStress(1, 1, 100000, 15, 20240501u);
}

TEST(LockFreeQueueStress, TwoProducersTwoConsumersDeliverEachValueOnceInProducerOrder) {
  RunStress(2, 2, 50000, 15, 777u);
}

TEST(LockFreeQueueStress, TwoProducersTwoConsumersOnSmallQueue) {
  // Capacity 1: the pool runs dry constantly, so every node is recycled at once.
  RunStress(2, 2, 20000, 1, 4242u);
}

}  // namespace
}  // namespace tarsk
