// SPDX-License-Identifier: GPL-3.0-or-later
// tarsk_ab_host A.so B.so [rounds] [blocks]: two builds' engines (bench/ab_probe.cpp) in one
// process, rendered in turns of `blocks` host blocks on one thread; the order within a round
// alternates. Processes on this kind of machine run up to half slower or faster than the one
// before, so two processes measured in turn do not tell a difference of a few per cent; two
// engines sharing one process and its moments of interference do. Prints, per build, the best
// and the median turn in ns per voice-sample, and the median over rounds of A's time over B's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <vector>

namespace {

int64_t ThreadNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s A.so B.so [rounds] [blocks]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 1500;
  const int blocks = argc > 4 ? std::atoi(argv[4]) : 20;
  using Start = void* (*)();
  using Render = float (*)(void*, int);
  Render render[2];
  void* probe[2];
  for (int k = 0; k < 2; ++k) {
    void* library = dlopen(argv[1 + k], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
    const auto start = reinterpret_cast<Start>(dlsym(library, "tarsk_probe_start"));
    render[k] = reinterpret_cast<Render>(dlsym(library, "tarsk_probe_render"));
    if (start == nullptr || render[k] == nullptr) {
      std::fprintf(stderr, "%s: not a probe\n", argv[1 + k]);
      return 1;
    }
    probe[k] = start();
  }
  std::vector<double> ns[2], ratio;
  float sink = 0.0f;
  for (int r = 0; r < rounds; ++r) {
    double turn[2];
    for (int j = 0; j < 2; ++j) {
      const int k = (r & 1) != 0 ? 1 - j : j;
      const int64_t t0 = ThreadNs();
      sink += render[k](probe[k], blocks);
      turn[k] = static_cast<double>(ThreadNs() - t0);
    }
    ns[0].push_back(turn[0]);
    ns[1].push_back(turn[1]);
    ratio.push_back(turn[0] / turn[1]);
  }
  const double perVoiceSample = 1.0 / (blocks * 256.0 * 20.0);
  for (int k = 0; k < 2; ++k) {
    std::printf("ab_best_%c %.4f ns/voice-sample\nab_median_%c %.4f ns/voice-sample\n", 'a' + k,
                *std::min_element(ns[k].begin(), ns[k].end()) * perVoiceSample, 'a' + k,
                Median(ns[k]) * perVoiceSample);
  }
  std::printf("ab_paired_median %.5f x\n", Median(ratio));
  return sink == 12345.0f ? 3 : 0;
}
