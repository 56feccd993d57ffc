// SPDX-License-Identifier: GPL-3.0-or-later
// The machine inside a plug-in: one adapter for every format, driving the machine only through
// CreateMachine and its table of operations, as the native host does.
//
// Timing does not depend on the host. The machine runs in calls of kGrid samples on a grid fixed
// from the start of processing, one call behind the host: the samples of grid call k are
// rendered once the host has handed over every event up to its end, and played during call
// k + 1. One tick of the machine is one grid call (samples-per-tick = 128), so an event's offset
// inside its call is the trigger delay byte, one delay step per sample, and a note starts on
// its own frame, kGrid samples late; the plug-ins report those kGrid samples as their latency.
// Whatever the host's block sizes, the machine sees the same calls with the same values.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>

#include "machine/machine_base.h"
#include "machine/machine_info.h"
#include "notes/dc_blocker.h"
#include "notes/expression.h"
#include "notes/limiter.h"
#include "notes/note_allocator.h"
#include "notes/tuning.h"
#include "plugin/parameters.h"

namespace tarsk::plugin {

inline constexpr int kGrid = 128;

// Parameter values cross from the host's threads to the audio thread without a lock.
static_assert(std::atomic<float>::is_always_lock_free);

// A key table handed from the threads that load tuning files to the audio thread, which takes it
// without waiting, allocating or locking: one slot, whose state says who may touch it. A poster
// waits only while the audio thread copies the slot out (a few microseconds).
class TableMailbox {
public:
  // Not on the audio thread. A table not yet taken is replaced.
  void Post(const KeyTable& table) noexcept;
  // The audio thread: the posted table into `out`, or false when none waits (or one is being
  // written, which the next call takes).
  bool Take(KeyTable& out) noexcept;

private:
  enum : int { kEmpty, kWriting, kFull, kReading };
  KeyTable slot_{};
  std::atomic<int> state_{kEmpty};
};

// One MIDI message, `frame` samples into the host's call.
struct MidiView {
  uint32_t frame;
  uint32_t size;
  const uint8_t* data;
};

class Adapter {
public:
  // No machine until Start. With `withMachine` false (a host's probe instance) the adapter only
  // keeps parameter values. `standalone`: the JACK program's defaults (the safety limiter on).
  Adapter(double sampleRate, bool withMachine, bool standalone = false);
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // Any thread; the value is held in range (HeldValue) and reaches the machine at the next grid
  // call.
  void SetParameter(int index, float value) noexcept;
  float Parameter(int index) const noexcept;

  // Starts processing afresh at this sample rate: a new machine (the machine keeps its rate for
  // life, whatever other instances play at), an empty grid. Not on the audio thread: it
  // allocates and starts a worker thread, which waits for the first grid call.
  void Start(double sampleRate);
  // Ends processing: the machine and its worker go (joined here). Not on the audio thread.
  void Stop() noexcept;

  // The audio thread: `frames` samples of output, -1..1, into left and right (right may be null
  // for the left channel alone), with the call's MIDI messages in frame order. Allocates nothing,
  // takes no lock and makes no system call, except for the wake of a parked worker when a grid call
  // asks for tables, and for the one call after "Reproducible tables" changed while playing, which
  // re-creates the machine in the other mode. The first grid call after Start takes the mode the
  // values name then without re-creating.
  void Run(float* left, float* right, uint32_t frames, const MidiView* events,
           uint32_t count) noexcept;
  void Run(float* out, uint32_t frames, const MidiView* events, uint32_t count) noexcept {
    Run(out, nullptr, frames, events, count);
  }

  MachineBase* machine() const noexcept { return machine_; }

  // Any thread but the audio thread: the keys' tuning from their next note-on (a scale and its
  // map, or equal temperament). It stays through Stop and Start; MIDI Tuning Standard messages
  // then retune keys on top of it until the next table.
  void SetTuning(const KeyTable& table) noexcept { tunings_.Post(table); }

private:
  void CreateTheMachine();
  void DestroyTheMachine() noexcept;
  void Tick() noexcept;
  void Keep(std::span<const NoteWrite> writes) noexcept;
  void RenderGrid() noexcept;
  void FinishOutput() noexcept;
  // The expression parameters as the player's expression takes them.
  ExpressionSettings Expressions() const noexcept;
  // Every track's expression for the grid call being rendered; `starts[t]` when a note starts
  // on track t in it, whose values then hold from its first sample.
  void SendExpression(const bool* starts) noexcept;

  double sampleRate_;
  bool withMachine_;
  std::atomic<float> values_[kParameterCount];
  MachineBase* machine_ = nullptr;
  HostTiming timing_{};
  bool reproducible_ = false;  // the machine's mode
  bool fresh_ = true;          // the patch is not written and settled yet
  int lastRaw_[kGlobalParameterCount];
  // MIDI onto the tracks, one tick per grid call; writes it hands out before their tick is
  // rendered wait here.
  NoteAllocator notes_{kMaxTracks};
  int64_t tick_ = 0;  // the grid call being collected
  static constexpr int kMaxWaiting = 4 * kMaxTracks;
  NoteWrite waiting_[kMaxWaiting] = {};
  int waitingCount_ = 0;
  Expression expression_;
  TrackExpression lastExpression_[kMaxTracks] = {};
  LiveTuning tuning_;
  TableMailbox tunings_;
  KeyTable incoming_{};  // the audio thread's copy of a posted table

  float ready_[kGrid] = {};  // the last grid call's output, played during this one
  float readyRight_[kGrid] = {};
  int phase_ = 0;         // samples into the current grid call
  bool started_ = false;  // a grid call has been collected since Start
  DcBlocker dc_{44100.0};
  DcBlocker dcRight_{44100.0};
  PeakLimiter limiter_{44100.0};
  float volumeGain_ = 1.0f;     // the volume's gain at the end of the last call
  bool volumeStarted_ = false;  // a call has been finished since Start
};

}  // namespace tarsk::plugin
