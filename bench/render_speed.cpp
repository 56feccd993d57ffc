// SPDX-License-Identifier: GPL-3.0-or-later
// The heavy patch's render cost on 20 voices without Google Benchmark, in each vector form the
// processor has, measured as the DLL's stand-in host measures it: for the native 32-bit build,
// which shows what the 32-bit code costs apart from Wine, and for the rounds that alternate the
// native build and the DLL. Prints one "name value" line per form.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bench/bench_patches.h"
#include "platform/vector_width.h"

namespace tarsk::bench {
namespace {

// The median of five runs of 4000 blocks after a second of pre-roll, in host-thread CPU time per
// voice and sample, as the DLL's measurement under Wine takes it.
double HeavyNsPerVoiceSample() {
  constexpr int kVoices = 20, kBlocks = 4000;
  host::Host h(kBenchRate, kBenchTick, host::Scheduling::Deterministic);
  ApplyPatch(h, Patch::Heavy);
  StartNotes(h, kVoices);
  float buffer[kBenchBlock];
  int block = 0;
  const auto play = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      if (++block == kBenchTick / kBenchBlock) {
        block = 0;
        h.Apply();
      }
      h.Render(buffer, kBenchBlock);
    }
  };
  play(kBenchRate / kBenchBlock);
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    const int64_t start = ThreadCpuNs();
    play(kBlocks);
    runs.push_back(static_cast<double>(ThreadCpuNs() - start) /
                   (static_cast<double>(kBlocks) * kBenchBlock * kVoices));
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

}  // namespace
}  // namespace tarsk::bench

// tarsk_render_speed [prefix [active]]: with "active", only the form the processor would run.
int main(int argc, char** argv) {
  using tarsk::platform::VectorForm;
  const char* prefix = argc > 1 ? argv[1] : "native";
  const bool activeOnly = argc > 2 && std::string_view(argv[2]) == "active";
  for (const VectorForm form : {VectorForm::k256, VectorForm::k128}) {
    if (form == VectorForm::k256 && tarsk::platform::ProcessorVectorForm() != form) continue;
    if (activeOnly && form != tarsk::platform::ProcessorVectorForm()) continue;
    const tarsk::platform::ForcedVectorForm forced(form);
    std::printf("%s_heavy_20v%s_host_ns_per_voice_sample %.3f ns/voice-sample\n", prefix,
                form == VectorForm::k128 ? "_sse2" : "", tarsk::bench::HeavyNsPerVoiceSample());
  }
  return 0;
}
