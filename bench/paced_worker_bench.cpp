// SPDX-License-Identifier: GPL-3.0-or-later
// The worker as a host sees it: a host thread that renders a block every block's duration, in
// real time, with notes that start at staggered times, so that the worker's CPU share is what a
// musician's meter would show rather than what a flat-out benchmark loop makes of a polling
// thread. Each scenario runs twice in the same process, with the service as it is and with its
// baseline seam (every request built, the polling back-off it had before), one after the other.
#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <string>
#include <time.h>
#include <unordered_map>
#include <vector>

#include "bench/bench_patches.h"
#include "machine/synth_machine.h"
#include "service/table_service.h"
#include "voice/oscillator.h"

namespace tarsk::bench {
namespace {

using host::Host;
using host::Scheduling;

// 20 notes, one every 47 ms: the last starts about 0.9 s after the first.
constexpr double kNoteSpacingSeconds = 0.047;
// Before the first note the machine runs half a second, so that the first sets are in.
constexpr double kPreRollSeconds = 0.5;

// The block that starts `seconds` into the session, for blocks of `block` samples.
int BlockAt(double seconds, int block) { return static_cast<int>(seconds * kBenchRate / block); }

// What the worker served, passed from its thread to the host's through a ring with one writer
// and one reader: the host drains it after every block into the shape clock each set stands for.
class ServedLog {
public:
  struct Entry {
    const WaveTableSet* set;
    uint32_t shapeClock;
    int64_t hostBlock;  // the block the host was in (or had last finished) at the time
  };

  static void Hook(void* context, const ShapeRequest&, const WaveTableSet& set, uint32_t shapeClock,
                   bool skipped) noexcept {
    auto& log = *static_cast<ServedLog*>(context);
    (skipped ? log.skips : log.builds).fetch_add(1, std::memory_order_relaxed);
    const uint64_t h = log.head_.load(std::memory_order_relaxed);
    if (h - log.tail_.load(std::memory_order_acquire) == kRing) return;  // the host fell behind
    log.ring_[h % kRing] = {&set, shapeClock, log.hostBlock.load(std::memory_order_relaxed)};
    log.head_.store(h + 1, std::memory_order_release);
  }

  // A skipped request stands for a build at its clock whose bytes equal the set last delivered,
  // so it moves that set's clock on; a build gives the new set its own.
  void Drain(std::unordered_map<const WaveTableSet*, Entry>& built) {
    const uint64_t h = head_.load(std::memory_order_acquire);
    uint64_t t = tail_.load(std::memory_order_relaxed);
    for (; t != h; ++t) {
      const Entry& e = ring_[t % kRing];
      built[e.set] = e;
    }
    tail_.store(t, std::memory_order_release);
  }

  std::atomic<int64_t> hostBlock{0};
  std::atomic<int64_t> builds{0};
  std::atomic<int64_t> skips{0};

private:
  static constexpr uint64_t kRing = 1 << 14;
  std::array<Entry, kRing> ring_{};
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
};

enum class Scenario {
  Drifting,       // the drifting patch, 20 held notes
  DriftingStart,  // its first second only, in blocks of 64 samples
  Returned,       // the heavy patch, 20 held notes, Osc1ShapeFast moved away and back to centre
  Idle,           // every parameter at its default, no notes
};

// A measured stretch of the session: seconds from the first note (from the start for Idle).
struct Window {
  const char* name;
  double from, to;
  int64_t cpu0 = 0, wall0 = 0, builds0 = 0, skips0 = 0;
  double workerCores = 0.0, buildsPerSecond = 0.0, skipsPerSecond = 0.0;
};

void BM_PacedWorker(benchmark::State& state, Scenario scenario, bool baseline) {
  const int blockSize = scenario == Scenario::DriftingStart ? 64 : kBenchBlock;
  const int blocksPerTick = kBenchTick / blockSize;
  const int64_t blockNs = int64_t{1000000000} * blockSize / kBenchRate;
  const auto blockAt = [blockSize](double seconds) { return BlockAt(seconds, blockSize); };
  auto log = std::make_unique<ServedLog>();
  std::vector<Window> windows;
  double sessionSeconds = 0.0;
  switch (scenario) {
    case Scenario::Drifting:
      windows = {{"0_1", 0.0, 1.0}, {"5_10", 5.0, 10.0}, {"10_20", 10.0, 20.0}};
      sessionSeconds = 20.0;
      break;
    case Scenario::DriftingStart:
      windows = {{"0_1", 0.0, 1.0}};
      sessionSeconds = 1.0;
      break;
    case Scenario::Returned:
      // Moved at 1 s, back at 1.5 s; its inputs stop changing about 0.4 s after that.
      windows = {{"held", 4.0, 10.0}};
      sessionSeconds = 10.0;
      break;
    case Scenario::Idle:
      windows = {{"idle", 1.0, 4.0}};
      sessionSeconds = 4.0;
      break;
  }
  std::vector<uint32_t> ages;  // per block and sounding core, seconds 0-1 of the drifting notes
  ages.reserve(200000);

  for (auto _ : state) {
    Host h(kBenchRate, kBenchTick, Scheduling::Worker);
    auto& machine = *static_cast<SynthMachine*>(h.machine());
    if (!machine.workerRunning) {
      state.SkipWithError("no worker thread (one processor?)");
      return;
    }
    TableService::Seams& seams = machine.service.seams;
    seams.buildRepeats.store(baseline, std::memory_order_relaxed);
    seams.context.store(log.get(), std::memory_order_relaxed);
    seams.served.store(&ServedLog::Hook, std::memory_order_release);

    if (scenario != Scenario::Idle) {
      ApplyPatch(h, scenario == Scenario::Returned ? Patch::Heavy : Patch::Drifting);
    }
    h.SetTrackCount(scenario == Scenario::Idle ? 1 : kMaxTracks);

    std::unordered_map<const WaveTableSet*, ServedLog::Entry> built;
    built.reserve(8192);
    const int firstNoteBlock = blockAt(kPreRollSeconds);
    int noteBlock[kMaxTracks];
    for (int v = 0; v < kMaxTracks; ++v) {
      noteBlock[v] = firstNoteBlock + blockAt(v * kNoteSpacingSeconds);
    }
    const int origin = scenario == Scenario::Idle ? 0 : firstNoteBlock;
    const int lastBlock = origin + blockAt(sessionSeconds);
    const int movedBlock = origin + blockAt(1.0);
    const int returnedBlock = origin + blockAt(1.5);
    const int ageEnd = origin + blockAt(1.0);

    std::vector<float> buffer(static_cast<size_t>(blockSize));
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int block = 0; block < lastBlock; ++block) {
      bool apply = block % blocksPerTick == 0;
      if (scenario != Scenario::Idle) {
        for (int v = 0; v < kMaxTracks; ++v) {
          if (block == noteBlock[v]) {
            h.Note(v, NoteByte(BenchSemitone(v)), 100, 0);
            apply = true;
          }
        }
      }
      if (scenario == Scenario::Returned && (block == movedBlock || block == returnedBlock)) {
        h.Set("Osc1ShapeFast", block == movedBlock ? 26000 : 16384);
        apply = true;
      }
      if (apply) h.Apply();

      for (Window& w : windows) {
        if (block == origin + blockAt(w.from)) {
          w.cpu0 = ProcessCpuNs() - ThreadCpuNs();
          w.wall0 = WallNs();
          w.builds0 = log->builds.load(std::memory_order_relaxed);
          w.skips0 = log->skips.load(std::memory_order_relaxed);
        }
      }

      log->hostBlock.store(block, std::memory_order_relaxed);
      h.Render(buffer.data(), blockSize);
      benchmark::DoNotOptimize(buffer.data());

      const bool drifting = scenario == Scenario::Drifting || scenario == Scenario::DriftingStart;
      if (drifting && block >= origin && block < ageEnd) {
        log->Drain(built);
        for (int v = 0; v < kMaxTracks; ++v) {
          if (block <= noteBlock[v]) continue;
          Voice& voice = *machine.voices[v];
          for (const OscillatorCore* core : {&voice.osc1.mainCore, &voice.osc1.doubleCore,
                                             &voice.osc2.mainCore, &voice.osc2.doubleCore}) {
            if (core->table == nullptr) continue;
            const uint32_t now = core->shapeClock;
            const auto it = built.find(core->table);
            // A set built before this note (or not seen) holds nothing of the note's drift: it is
            // as old as the note.
            const bool ofThisNote = it != built.end() && it->second.hostBlock >= noteBlock[v] &&
                                    it->second.shapeClock <= now;
            ages.push_back(ofThisNote ? now - it->second.shapeClock : now);
          }
        }
      } else if (block % 64 == 0) {
        log->Drain(built);  // keeps the ring from filling; the clocks are not needed here
      }

      for (Window& w : windows) {
        if (block + 1 == origin + blockAt(w.to)) {
          const double wall = static_cast<double>(WallNs() - w.wall0);
          const double cpu = static_cast<double>(ProcessCpuNs() - ThreadCpuNs() - w.cpu0);
          w.workerCores = std::max(cpu, 0.0) / wall;
          w.buildsPerSecond = static_cast<double>(log->builds.load() - w.builds0) / (wall * 1e-9);
          w.skipsPerSecond = static_cast<double>(log->skips.load() - w.skips0) / (wall * 1e-9);
        }
      }

      // The next block is due one block's duration after this one was; a late block is not
      // made up for by skipping the wait of the next.
      deadline.tv_nsec += blockNs;
      while (deadline.tv_nsec >= 1000000000) {
        deadline.tv_nsec -= 1000000000;
        ++deadline.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
    seams.served.store(nullptr, std::memory_order_release);
    state.SetIterationTime(static_cast<double>(lastBlock) * blockNs * 1e-9);
  }

  for (const Window& w : windows) {
    const std::string n(w.name);
    state.counters["worker_cores_" + n] = w.workerCores;
    state.counters["builds_per_s_" + n] = w.buildsPerSecond;
    state.counters["skips_per_s_" + n] = w.skipsPerSecond;
  }
  if (!ages.empty()) {
    std::sort(ages.begin(), ages.end());
    state.counters["set_age_p50_0_1"] = ages[ages.size() / 2];
    state.counters["set_age_p99_0_1"] = ages[ages.size() * 99 / 100];
  }
}

// One repetition each, whatever the command line asks for: every run lasts as long as the music
// it paces. Baseline and current of each scenario run next to each other.
void Paced(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kSecond);
}
BENCHMARK_CAPTURE(BM_PacedWorker, Drifting_Baseline, Scenario::Drifting, true)->Apply(Paced);
BENCHMARK_CAPTURE(BM_PacedWorker, Drifting, Scenario::Drifting, false)->Apply(Paced);
BENCHMARK_CAPTURE(BM_PacedWorker, DriftingStart_Baseline, Scenario::DriftingStart, true)
    ->Apply(Paced);
BENCHMARK_CAPTURE(BM_PacedWorker, DriftingStart, Scenario::DriftingStart, false)->Apply(Paced);
BENCHMARK_CAPTURE(BM_PacedWorker, Returned_Baseline, Scenario::Returned, true)->Apply(Paced);
BENCHMARK_CAPTURE(BM_PacedWorker, Returned, Scenario::Returned, false)->Apply(Paced);
BENCHMARK_CAPTURE(BM_PacedWorker, Idle_Baseline, Scenario::Idle, true)->Apply(Paced);
BENCHMARK_CAPTURE(BM_PacedWorker, Idle, Scenario::Idle, false)->Apply(Paced);

// Several idle machines in one process, as a session with many silent instances runs them: one
// host thread renders a block of each, in real time, for four seconds after a second's settling;
// the figure is every other thread's CPU (all the workers) over the wall time.
void BM_IdleMachines(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int64_t blockNs = int64_t{1000000000} * kBenchBlock / kBenchRate;
  double cores = 0.0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Host>> hosts;
    for (int i = 0; i < count; ++i) {
      hosts.push_back(std::make_unique<Host>(kBenchRate, kBenchTick, Scheduling::Worker));
    }
    std::vector<float> buffer(static_cast<size_t>(kBenchBlock));
    const int settle = BlockAt(1.0, kBenchBlock), last = BlockAt(5.0, kBenchBlock);
    int64_t cpu0 = 0, wall0 = 0;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int block = 0; block < last; ++block) {
      if (block == settle) {
        cpu0 = ProcessCpuNs() - ThreadCpuNs();
        wall0 = WallNs();
      }
      for (auto& h : hosts) h->Render(buffer.data(), kBenchBlock);
      deadline.tv_nsec += blockNs;
      while (deadline.tv_nsec >= 1000000000) {
        deadline.tv_nsec -= 1000000000;
        ++deadline.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
    const double cpu = static_cast<double>(ProcessCpuNs() - ThreadCpuNs() - cpu0);
    cores = std::max(cpu, 0.0) / static_cast<double>(WallNs() - wall0);
    state.SetIterationTime(static_cast<double>(last) * blockNs * 1e-9);
  }
  state.counters["worker_cores_idle"] = cores;
}
BENCHMARK(BM_IdleMachines)->Arg(16)->Apply(Paced);

}  // namespace
}  // namespace tarsk::bench
