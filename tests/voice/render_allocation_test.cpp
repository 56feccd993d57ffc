// With a worker building the tables, the host thread's render path allocates nothing, even with
// every voice sounding and the shapes drifting.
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

// One flag per thread: the worker's copy stays false, so the tables it allocates while the test
// runs are not counted.
thread_local bool counting = false;
std::atomic<long> countedAllocations{0};

void* Allocate(std::size_t size) {
  if (counting) countedAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for size 0, but operator new must not, so an empty request takes one
  // byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Replacing the global operators covers the whole test program, standard containers included.
// Direct calls to malloc are not counted.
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

TEST(RenderPath, TwentyDriftingVoicesAgainstTheWorkerAllocateNothing) {
  // Two processors are reported whatever the real machine has; the assertion below confirms that
  // the worker did start.
  platform::SetProcessorCountOverride(2);
  host::Host h(44100, 5512, host::Scheduling::Worker);
  ASSERT_TRUE(static_cast<SynthMachine*>(h.machine())->workerRunning);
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
  // Notes spread over octaves 2 to 7, with delays from 0 to 95, so the voices start at different
  // points of the first tick.
  for (int t = 0; t < 20; ++t) h.Note(t, 16 * (2 + t % 6) + 1 + t % 12, 128, t * 5);
  h.Apply();

  bool finite = true;
  countedAllocations = 0;
  counting = true;
  // 60 * 44100 / 256 gives 10335 blocks, about a minute of sound.
  for (int i = 0; i < 60 * 44100 / 256; ++i) {
    h.Render(block.data(), 256);
    // Results are gathered in a plain flag and checked after counting stops, because a test
    // assertion may itself allocate.
    for (float x : block) finite &= std::isfinite(x);
  }
  counting = false;
  EXPECT_EQ(countedAllocations.load(), 0);
  EXPECT_TRUE(finite);
  platform::SetProcessorCountOverride(0);
}

}  // namespace
}  // namespace tarsk
