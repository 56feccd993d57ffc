// The host thread's render path allocates nothing, even with every voice sounding and the shapes
// drifting: with a worker building the tables, and without one, where the steps inside Render
// take their sets from the service's pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "machine/synth_machine.h"
#include "platform/platform.h"
#include "tools/host/host.h"

namespace {

thread_local bool counting = false;
std::atomic<long> countedAllocations{0};

void* Allocate(std::size_t size) {
  if (counting) countedAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tarsk {
namespace {

struct Case {
  host::Scheduling scheduling;
  int calls;
};

class RenderPath : public testing::TestWithParam<Case> {};

TEST_P(RenderPath, TwentyDriftingVoicesAllocateNothing) {
  platform::SetProcessorCountOverride(2);
  host::Host h(44100, 5512, GetParam().scheduling);
  auto& machine = *static_cast<SynthMachine*>(h.machine());
  ASSERT_EQ(machine.workerRunning, GetParam().scheduling == host::Scheduling::Worker);
  h.SetTrackCount(20);
  for (const char* name : {"Osc1ShapeFast", "Osc1StrengthSlow", "Osc2ShapeSlow", "Osc2StrengthFast"}) {
    h.Set(name, 30000);
  }
  h.Set("Osc2Mix", 20000);
  h.Set("Osc2Double", 12000);
  h.Set("Osc1Mix", 12000);
  h.Set("Sustain", 100);
  h.Apply();
  std::vector<float> block(256);
  for (int t = 0; t < 20; ++t) h.Note(t, 16 * (2 + t % 6) + 1 + t % 12, 128, t * 5);
  h.Apply();

  bool finite = true;
  countedAllocations = 0;
  counting = true;
  for (int i = 0; i < GetParam().calls; ++i) {
    h.Render(block.data(), 256);
    for (float x : block) finite &= std::isfinite(x);
  }
  counting = false;
  EXPECT_EQ(countedAllocations.load(), 0);
  EXPECT_TRUE(finite);
  // Without a worker no step went without a set: the pool is as large as the steps need.
  if (!machine.workerRunning) {
    EXPECT_EQ(machine.service.seams.poolEmpty.load(), 0);
  }
  platform::SetProcessorCountOverride(0);
}

INSTANTIATE_TEST_SUITE_P(Scheduling, RenderPath,
                         testing::Values(Case{host::Scheduling::Worker, 60 * 44100 / 256},
                                         Case{host::Scheduling::Deterministic, 500},
                                         Case{host::Scheduling::SingleCpu, 2000}));

}  // namespace
}  // namespace tarsk
