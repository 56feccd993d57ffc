// SPDX-License-Identifier: GPL-3.0-or-later
// The heavy patch on 20 voices behind two C functions, built into a shared object once per build
// under comparison (scripts/ab-probe.sh), so that tarsk_ab_host can render two builds in one
// process. It uses only what every build since the benchmarks has: the test host and the
// benchmarks' patches.
#include "bench/bench_patches.h"

namespace {

using namespace tarsk::bench;

struct Probe {
  tarsk::host::Host host{kBenchRate, kBenchTick, tarsk::host::Scheduling::Deterministic};
  int block = 0;
  float buffer[kBenchBlock] = {};

  void Step() {
    if (++block == kBenchTick / kBenchBlock) {
      block = 0;
      host.Apply();
    }
    host.Render(buffer, kBenchBlock);
  }
};

}  // namespace

// The machine with the heavy patch and 20 notes, two seconds into them: every table is built.
extern "C" [[gnu::visibility("default")]] void* tarsk_probe_start() {
  auto* probe = new Probe;
  ApplyPatch(probe->host, Patch::Heavy);
  StartNotes(probe->host, 20);
  for (int b = 0; b < 2 * kBenchRate / kBenchBlock; ++b) probe->Step();
  return probe;
}

// Renders `blocks` more host blocks; returns a sample so that nothing is left out.
extern "C" [[gnu::visibility("default")]] float tarsk_probe_render(void* probe, int blocks) {
  auto* p = static_cast<Probe*>(probe);
  for (int b = 0; b < blocks; ++b) p->Step();
  return p->buffer[0];
}
