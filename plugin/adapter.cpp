#include "plugin/adapter.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "machine/synth_machine.h"
#include "module/host_interface.h"

namespace tarsk::plugin {

namespace {

// Smoothing passes before the first note of a fresh machine, as the renderer runs them: calls
// of 0 samples move the patch into place and let the table service build the first sets.
constexpr int kSettlingPasses = 256;

// The DC filter's corner: low enough to leave the lowest notes alone (MIDI key 0 is 8.2 Hz),
// high enough to settle within a fraction of a second.
constexpr double kDcCornerHz = 5.0;

// Initialize writes the process-wide phase scale; machines are made one at a time.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

SynthMachine& Synth(MachineBase* machine) { return *static_cast<SynthMachine*>(machine); }

}  // namespace

Adapter::Adapter(double sampleRate, bool withMachine) : sampleRate_(sampleRate), withMachine_(withMachine) {
  for (int i = 0; i < kParameterCount; ++i) {
    values_[i].store(i < kGlobalParameterCount
                         ? static_cast<float>(TheMachineInfo().parameters[i]->defaultValue)
                         : 0.0f,
                     std::memory_order_relaxed);
  }
}

Adapter::~Adapter() { DestroyTheMachine(); }

void Adapter::SetParameter(int index, float value) noexcept {
  if (index >= 0 && index < kParameterCount) values_[index].store(value, std::memory_order_relaxed);
}

float Adapter::Parameter(int index) const noexcept {
  return index >= 0 && index < kParameterCount ? values_[index].load(std::memory_order_relaxed) : 0.0f;
}

void Adapter::Start(double sampleRate) {
  sampleRate_ = sampleRate;
  if (!withMachine_) return;
  DestroyTheMachine();
  CreateTheMachine(values_[kReproducible].load(std::memory_order_relaxed) >= 0.5f);
  notes_.Clear();
  std::memset(entries_, 0, sizeof entries_);
  deferredCount_ = 0;
  std::memset(ready_, 0, sizeof ready_);
  phase_ = 0;
  started_ = false;
  dcCoefficient_ = 1.0 - 2.0 * std::numbers::pi * kDcCornerHz / sampleRate_;
  dcIn_ = dcOut_ = 0.0;
}

void Adapter::CreateTheMachine(bool reproducible) {
  const std::lock_guard<std::mutex> hold(CreationLock());
  reproducible_ = reproducible;
  fresh_ = true;
  machine_ = CreateMachine();
  if (machine_ == nullptr) return;
  Synth(machine_).SetServiceMode(reproducible ? ServiceMode::Deterministic : ServiceMode::Automatic);
  timing_.sampleRate = static_cast<int32_t>(std::lround(sampleRate_));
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
  for (int i = 0; i < kGlobalParameterCount; ++i) lastRaw_[i] = TheMachineInfo().parameters[i]->defaultValue;
}

void Adapter::DestroyTheMachine() noexcept {
  if (machine_ != nullptr) machine_->operations->destroy(machine_, kDeleteFlag);
  machine_ = nullptr;
}

void Adapter::Write(const TrackWrite& w) noexcept {
  Entry& e = entries_[w.track];
  if (e.set) {
    // One trigger per track and tick: the later write waits for the next tick.
    if (deferredCount_ < kMaxDeferred) deferred_[deferredCount_++] = TrackWrite{0, w.track, w.note, w.velocity};
    return;
  }
  e = Entry{true, w.note, w.velocity, static_cast<uint8_t>(w.offset)};
}

void Adapter::Run(float* out, uint32_t frames, const MidiView* events, uint32_t count) noexcept {
  if (machine_ == nullptr) {
    std::memset(out, 0, sizeof(float) * frames);
    return;
  }
  uint32_t pos = 0;
  uint32_t next = 0;
  auto emit = [this](const TrackWrite& w) { Write(w); };
  while (pos < frames) {
    if (phase_ == 0) {
      if (started_) Tick();
      started_ = true;
    }
    const uint32_t n = std::min<uint32_t>(frames - pos, static_cast<uint32_t>(kGrid - phase_));
    // Messages in this stretch belong to the grid call now being collected.
    for (; next < count && (events[next].frame < pos + n || pos + n == frames); ++next) {
      const uint32_t frame = std::clamp(events[next].frame, pos, pos + n - 1);
      const int offset = phase_ + static_cast<int>(frame - pos);
      notes_.Message(offset, events[next].data, events[next].size, emit);
    }
    std::memcpy(out + pos, ready_ + phase_, sizeof(float) * n);
    pos += n;
    phase_ = (phase_ + static_cast<int>(n)) % kGrid;
  }
}

void Adapter::Tick() noexcept {
  const bool reproducible = values_[kReproducible].load(std::memory_order_relaxed) >= 0.5f;
  if (reproducible != reproducible_) {
    // A change of mode, before an export: the worker thread goes or comes with a new machine.
    DestroyTheMachine();
    CreateTheMachine(reproducible);
    if (machine_ == nullptr) return;
  }
  MachineBase* m = machine_;
  const float sensitivity = values_[kVelocitySensitivity].load(std::memory_order_relaxed);
  Synth(m).SetVelocitySensitivity(std::clamp(sensitivity, 0.0f, 100.0f) / 100.0f);

  // Changed values reach the machine, every other parameter carries its no-value code.
  uint8_t* g = m->globalValues;
  for (int i = 0; i < kGlobalParameterCount; ++i) {
    const int raw = RawValue(i, values_[i].load(std::memory_order_relaxed));
    if (raw != lastRaw_[i]) {
      StoreParameterValue(g, i, raw);
      lastRaw_[i] = raw;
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
  }
  for (int t = 0; t < kMaxTracks; ++t) {
    const Entry& e = entries_[t];
    tracks[t * kTrackEntrySize] = e.set ? e.note : 0;
    tracks[t * kTrackEntrySize + 1] = e.set ? e.velocity : 255;
    tracks[t * kTrackEntrySize + 2] = e.set ? e.delay : 0;
  }
  m->operations->applyParameters(m);
  m->operations->render(m, ready_, kGrid, 0);  // a silent call is all zeros

  // Mono, from the machine's 16-bit scale to -1..1, as the renderer writes it.
  for (float& s : ready_) s /= 32768.0f;
  if (values_[kDcFilter].load(std::memory_order_relaxed) >= 0.5f) {
    const double r = dcCoefficient_;
    double x1 = dcIn_;
    double y1 = dcOut_;
    for (float& s : ready_) {
      const double x = s;
      y1 = x - x1 + r * y1;
      x1 = x;
      s = static_cast<float>(y1);
    }
    dcIn_ = x1;
    dcOut_ = y1;
  } else {
    dcIn_ = dcOut_ = 0.0;
  }

  std::memset(entries_, 0, sizeof entries_);
  TrackWrite waiting[kMaxDeferred];
  const int waitingCount = deferredCount_;
  std::memcpy(waiting, deferred_, sizeof(TrackWrite) * static_cast<size_t>(waitingCount));
  deferredCount_ = 0;
  for (int i = 0; i < waitingCount; ++i) Write(waiting[i]);
}

}  // namespace tarsk::plugin
