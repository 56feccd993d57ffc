// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/adapter.h"

#include <cmath>
#include <cstring>
#include <thread>

#include "machine/engine_seams.h"
#include "module/host_interface.h"

namespace tarsk::plugin {

namespace {

// Smoothing passes before the first note of a fresh machine, as the renderer runs them: calls
// of 0 samples move the patch into place and let the table service build the first sets.
constexpr int kSettlingPasses = 256;

}  // namespace

void TableMailbox::Post(const KeyTable& table) noexcept {
  for (int state = state_.load(std::memory_order_relaxed);;) {
    if ((state == kEmpty || state == kFull) &&
        state_.compare_exchange_weak(state, kWriting, std::memory_order_acquire)) {
      break;
    }
    if (state == kWriting || state == kReading) {
      std::this_thread::yield();
      state = state_.load(std::memory_order_relaxed);
    }
  }
  slot_ = table;
  state_.store(kFull, std::memory_order_release);
}

bool TableMailbox::Take(KeyTable& out) noexcept {
  int full = kFull;
  if (!state_.compare_exchange_strong(full, kReading, std::memory_order_acquire)) return false;
  out = slot_;
  state_.store(kEmpty, std::memory_order_release);
  return true;
}

Adapter::Adapter(double sampleRate, bool withMachine, bool standalone)
    : sampleRate_(sampleRate), withMachine_(withMachine) {
  for (int i = 0; i < kParameterCount; ++i)
    values_[i].store(DefaultValue(i, standalone), std::memory_order_relaxed);
}

Adapter::~Adapter() { DestroyTheMachine(); }

void Adapter::SetParameter(int index, float value) noexcept {
  // Held in range on the way in, so that what the host reads back and what a state saves is
  // what the machine plays.
  if (index >= 0 && index < kParameterCount)
    values_[index].store(HeldValue(index, value), std::memory_order_relaxed);
}

float Adapter::Parameter(int index) const noexcept {
  return index >= 0 && index < kParameterCount ? values_[index].load(std::memory_order_relaxed)
                                               : 0.0f;
}

void Adapter::Start(double sampleRate) {
  sampleRate_ = sampleRate;
  if (!withMachine_) return;
  DestroyTheMachine();
  CreateTheMachine();
  notes_.Reset();
  expression_.Reset();
  tuning_.ForgetNotes();
  for (TrackExpression& x : lastExpression_) x = {};
  tick_ = 0;
  waitingCount_ = 0;
  std::memset(ready_, 0, sizeof ready_);
  phase_ = 0;
  started_ = false;
  dc_ = DcBlocker(sampleRate_);
  volumeStarted_ = false;
  dcRight_ = DcBlocker(sampleRate_);
  limiter_ = PeakLimiter(sampleRate_);
  std::memset(readyRight_, 0, sizeof readyRight_);
}

void Adapter::Stop() noexcept { DestroyTheMachine(); }

void Adapter::CreateTheMachine() {
  fresh_ = true;
  const auto rate = static_cast<int32_t>(std::lround(sampleRate_));
  machine_ = CreateMachine();
  if (machine_ == nullptr) return;
  // Made with a worker, which waits for the first render call: the first grid call chooses the
  // service mode from the values the host has handed over by then (a restored session's come
  // with the first audio call in some formats), without making the machine again.
  SetServiceMode(machine_, ServiceMode::Automatic);
  timing_.sampleRate = rate;
  timing_.samplesPerTick = kGrid;
  machine_->timing = &timing_;
  // As the native host starts a machine: its first tick's defaults, then Initialize, then that
  // tick applied with every track empty.
  StoreDefaultValues(machine_->globalValues);
  std::memset(machine_->trackValues, 0, kTrackValueBlockSize);
  machine_->operations->initialize(machine_, nullptr);
  for (int t = 0; t < kMaxTracks; ++t) machine_->trackValues[t * kTrackEntrySize + 1] = 255;
  machine_->operations->applyParameters(machine_);
  machine_->operations->setTrackCount(machine_, kMaxTracks);
  for (int i = 0; i < kGlobalParameterCount; ++i)
    lastRaw_[i] = TheMachineInfo().parameters[i]->defaultValue;
}

void Adapter::DestroyTheMachine() noexcept {
  if (machine_ == nullptr) return;
  machine_->operations->destroy(machine_, kDeleteFlag);
  machine_ = nullptr;
}

void Adapter::Keep(std::span<const NoteWrite> writes) noexcept {
  for (const NoteWrite& w : writes) {
    if (waitingCount_ < kMaxWaiting) waiting_[waitingCount_++] = w;
  }
}

void Adapter::Run(float* out, float* right, uint32_t frames, const MidiView* events,
                  uint32_t count) noexcept {
  if (machine_ == nullptr) {
    std::memset(out, 0, sizeof(float) * frames);
    if (right != nullptr) std::memset(right, 0, sizeof(float) * frames);
    return;
  }
  if (tunings_.Take(incoming_)) {
    tuning_.Load(incoming_);
    notes_.SetKeys(tuning_.machineKeys());
  }
  uint32_t pos = 0;
  uint32_t next = 0;
  while (pos < frames) {
    if (phase_ == 0) {
      if (started_) {
        Tick();
        ++tick_;
      }
      started_ = true;
    }
    const uint32_t n = std::min<uint32_t>(frames - pos, static_cast<uint32_t>(kGrid - phase_));
    // Messages in this stretch belong to the grid call now being collected.
    for (; next < count && (events[next].frame < pos + n || pos + n == frames); ++next) {
      const uint32_t frame = std::clamp(events[next].frame, pos, pos + n - 1);
      const MidiView& e = events[next];
      if (e.size < 1) continue;
      if (e.data[0] == 0xF0) {
        // System exclusive: tuning messages act on the keys; everything else is ignored.
        const TuningMessage message = tuning_.Push(e.data, e.size);
        if (message == TuningMessage::SingleNote || message == TuningMessage::BulkDump)
          notes_.SetKeys(tuning_.machineKeys());
        continue;
      }
      NoteInput input;
      input.tick = tick_;
      input.offset = phase_ + static_cast<int>(frame - pos);
      input.status = e.data[0];
      input.data1 = e.size > 1 ? e.data[1] : 0;
      input.data2 = e.size > 2 ? e.data[2] : 0;
      expression_.Push(input.status, input.data1, input.data2);
      if ((input.status & 0xF0) == 0x90 && input.data2 > 0)
        tuning_.NoteOn(input.status & 0x0F, input.data1);
      notes_.SetPedalChannels(expression_.PedalChannels(Expressions()));
      Keep(notes_.Push(input));
    }
    std::memcpy(out + pos, ready_ + phase_, sizeof(float) * n);
    if (right != nullptr) std::memcpy(right + pos, readyRight_ + phase_, sizeof(float) * n);
    pos += n;
    phase_ = (phase_ + static_cast<int>(n)) % kGrid;
  }
}

void Adapter::Tick() noexcept {
  const bool reproducible = values_[kReproducible].load(std::memory_order_relaxed) >= 0.5f;
  if (fresh_ && machine_ != nullptr) {
    // The machine has not rendered yet: the mode is chosen without making it again.
    SetServiceMode(machine_, reproducible ? ServiceMode::Deterministic : ServiceMode::Automatic);
    reproducible_ = reproducible;
  } else if (reproducible != reproducible_) {
    // A change of mode while playing, before an export: the worker thread goes or comes with a
    // new machine, made in this one call.
    DestroyTheMachine();
    CreateTheMachine();
    if (machine_ != nullptr) {
      SetServiceMode(machine_, reproducible ? ServiceMode::Deterministic : ServiceMode::Automatic);
    }
    reproducible_ = reproducible;
  }
  if (machine_ == nullptr) return;
  MachineBase* m = machine_;
  const float sensitivity = values_[kVelocitySensitivity].load(std::memory_order_relaxed);
  SetVelocitySensitivity(m, std::clamp(sensitivity, 0.0f, 100.0f) / 100.0f);

  // Changed values reach the machine, every other parameter carries its no-value code.
  uint8_t* g = m->globalValues;
  bool changed = false;
  for (int i = 0; i < kGlobalParameterCount; ++i) {
    const int raw = RawValue(i, values_[i].load(std::memory_order_relaxed));
    if (raw != lastRaw_[i]) {
      StoreParameterValue(g, i, raw);
      lastRaw_[i] = raw;
      changed = true;
    } else {
      StoreParameterValue(g, i, TheMachineInfo().parameters[i]->noValue);
    }
  }
  uint8_t* tracks = m->trackValues;
  if (fresh_) {
    for (int t = 0; t < kMaxTracks; ++t) {
      tracks[t * kTrackEntrySize] = 0;
      tracks[t * kTrackEntrySize + 1] = 255;
      tracks[t * kTrackEntrySize + 2] = 0;
    }
    m->operations->applyParameters(m);
    for (int i = 0; i < kSettlingPasses; ++i) m->operations->render(m, ready_, 0, 0);
    for (int i = 0; i < kGlobalParameterCount; ++i) {
      StoreParameterValue(g, i, TheMachineInfo().parameters[i]->noValue);
    }
    fresh_ = false;
    changed = false;
  }
  for (int t = 0; t < kMaxTracks; ++t) {
    tracks[t * kTrackEntrySize] = 0;
    tracks[t * kTrackEntrySize + 1] = 255;
    tracks[t * kTrackEntrySize + 2] = 0;
  }
  // This call's writes, at most one per track; anything for a later tick keeps waiting.
  Keep(notes_.Advance(tick_ + 1));
  int kept = 0;
  bool starts[kMaxTracks] = {};
  for (int i = 0; i < waitingCount_; ++i) {
    const NoteWrite& w = waiting_[i];
    if (w.tick > tick_) {
      waiting_[kept++] = w;
      continue;
    }
    uint8_t* entry = tracks + w.track * kTrackEntrySize;
    entry[0] = w.note;
    entry[1] = w.velocity;
    entry[2] = static_cast<uint8_t>(w.offset);
    starts[w.track] = starts[w.track] || w.note != NoteAllocator::kNoteOff;
    changed = true;
  }
  waitingCount_ = kept;
  SendExpression(starts);
  // A tick with no value and no note changes nothing in the machine; most ticks are such.
  if (changed) m->operations->applyParameters(m);
  RenderGrid();
  FinishOutput();
}

void Adapter::RenderGrid() noexcept {
  MachineBase* m = machine_;
  const float spread = values_[kStereoSpread].load(std::memory_order_relaxed);
  const float width = values_[kDoubleWidth].load(std::memory_order_relaxed);
  SetDoubleWidth(m, std::clamp(width, 0.0f, 100.0f) / 100.0f);
  // A width on its way back to 0 keeps the stereo render until every voice's channels are
  // together again: the mono one would take them together at once.
  if (spread > 0.0f || width > 0.0f || DoubleWidthPending(m)) {
    const SpreadBy by = values_[kSpreadBy].load(std::memory_order_relaxed) >= 0.5f
                            ? SpreadBy::Alternate
                            : SpreadBy::Key;
    SetStereoPlacement(m, std::clamp(spread, 0.0f, 100.0f) / 100.0f, by);
    RenderStereo(m, ready_, readyRight_, kGrid);  // a silent call is all zeros
  } else {
    // No spread and no width: the mono machine, the same samples in both channels.
    m->operations->render(m, ready_, kGrid, 0);
    std::memcpy(readyRight_, ready_, sizeof ready_);
  }
}

void Adapter::FinishOutput() noexcept {
  // From the machine's 16-bit scale to -1..1, as the renderer writes it; then the DC filter,
  // the volume and the limiter, in that order.
  for (int i = 0; i < kGrid; ++i) {
    ready_[i] /= 32768.0f;
    readyRight_[i] /= 32768.0f;
  }
  if (values_[kDcFilter].load(std::memory_order_relaxed) >= 0.5f) {
    dc_.Process(ready_, kGrid);
    dcRight_.Process(readyRight_, kGrid);
  } else {
    dc_.Reset();
    dcRight_.Reset();
  }
  const float volumeDb = values_[kVolume].load(std::memory_order_relaxed);
  const float gain =
      volumeDb != 0.0f
          ? static_cast<float>(std::pow(10.0, std::clamp(volumeDb, -60.0f, 12.0f) / 20.0))
          : 1.0f;
  // A new volume ramps across the call from the last one (no step in the output); a steady one
  // multiplies every sample by itself exactly. The first call after Start starts at its volume.
  if (!volumeStarted_) volumeGain_ = gain;
  volumeStarted_ = true;
  if (gain != 1.0f || volumeGain_ != 1.0f) {
    const float from = volumeGain_, step = (gain - from) / kGrid;
    for (int i = 0; i < kGrid; ++i) {
      const float g = from + step * static_cast<float>(i + 1);
      ready_[i] *= g;
      readyRight_[i] *= g;
    }
    volumeGain_ = gain;
  }
  if (values_[kSafetyLimiter].load(std::memory_order_relaxed) >= 0.5f) {
    limiter_.Process(ready_, readyRight_, kGrid);
  } else {
    limiter_.Reset();
  }
}

ExpressionSettings Adapter::Expressions() const noexcept {
  const auto value = [this](int index) {
    return double{values_[index].load(std::memory_order_relaxed)};
  };
  ExpressionSettings s;
  s.bendUpSemitones = value(kBendUp);
  s.bendDownSemitones = value(kBendDown);
  s.wheelDepthSemitones = value(kWheelVibratoDepth);
  s.wheelRateHz = value(kWheelVibratoRate);
  s.pressureToCutoffOctaves = value(kPressureToCutoff);
  s.pressureToLevelDb = value(kPressureToLevel);
  s.timbreToCutoffOctaves = value(kTimbreToCutoff);
  s.mpe = static_cast<MpeMode>(std::clamp(static_cast<int>(value(kMpe)), 0, 2));
  return s;
}

void Adapter::SendExpression(const bool* starts) noexcept {
  const ExpressionSettings settings = Expressions();
  // The vibrato's phase at the end of this call, where the ramps arrive.
  expression_.Advance(settings, kGrid / sampleRate_);
  for (int t = 0; t < kMaxTracks; ++t) {
    const NoteAllocator::TrackNote note = notes_.Track(t);
    const TrackExpression x =
        expression_.For(settings, note.channel, note.key, note.sounding, lastExpression_[t]);
    lastExpression_[t] = x;
    double semitones = x.semitones;
    // In equal temperament the offset is 0 and the sum is left alone, bit for bit.
    if (const double offset = tuning_.Offset(note.channel, note.key, note.machineKey);
        offset != 0.0)
      semitones += offset;
    SetVoiceExpression(machine_, t,
                       {static_cast<float>(semitones / 32.0), static_cast<float>(x.cutoffFactor),
                        static_cast<float>(x.level)},
                       starts[t] ? 0 : kGrid);
  }
}

}  // namespace tarsk::plugin
