// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/host/host.h"

#include <cstring>
#include <stdexcept>

#include "machine/engine_seams.h"
#include "platform/platform.h"

namespace tarsk::host {

// Drives one machine the way a music host does, one tick at a time. Set and Note only collect
// values on the host's side; Apply moves them into the machine's value blocks, has the machine
// read them and empties the collection, and Render then produces audio. Construction already runs
// one such tick with the defaults, so a new Host can render at once.
Host::Host(int sampleRate, int samplesPerTick, Scheduling scheduling)
    : pending_(kGlobalParameterCount, -1), notes_(kTrackValueBlockSize, 0) {
  timing_.sampleRate = sampleRate;
  timing_.samplesPerTick = samplesPerTick;
  if (scheduling == Scheduling::SingleCpu) platform::SetProcessorCountOverride(1);
  machine_ = CreateMachine();
  if (machine_ == nullptr) throw std::runtime_error("CreateMachine failed");
  if (scheduling == Scheduling::Deterministic) {
    // The one seam outside the host interface: offline rendering needs reproducible tables.
    SetServiceMode(machine_, ServiceMode::Deterministic);
  }
  // The machine gets the address of timing_, not a copy, so SetTiming changes what it points to
  // without another call.
  machine_->timing = &timing_;
  // The host writes its first tick before it initializes the machine.
  WriteDefaults(*this);
  std::memset(machine_->trackValues, 0, kTrackValueBlockSize);
  machine_->operations->initialize(machine_, nullptr);
  Apply();
  if (scheduling == Scheduling::SingleCpu) platform::SetProcessorCountOverride(0);
}

Host::~Host() {
  if (machine_ != nullptr) machine_->operations->destroy(machine_, kDeleteFlag);
}

// The last value set before Apply wins; an index out of range is ignored.
void Host::Set(int index, int value) {
  if (index >= 0 && index < kGlobalParameterCount) pending_[static_cast<size_t>(index)] = value;
}

bool Host::Set(const std::string& name, int value) {
  const int index = FindParameter(name.c_str());
  if (index < 0 || index >= kGlobalParameterCount) return false;
  Set(index, value);
  return true;
}

void Host::Note(int track, int note, int velocity, int delay) {
  if (track < 0 || track >= kMaxTracks) return;
  uint8_t* entry = notes_.data() + track * kTrackEntrySize;
  entry[0] = static_cast<uint8_t>(note);
  entry[1] = static_cast<uint8_t>(velocity);
  entry[2] = static_cast<uint8_t>(delay);
}

void Host::Apply() {
  const MachineInfo& info = TheMachineInfo();
  uint8_t* g = machine_->globalValues;
  for (int i = 0; i < kGlobalParameterCount; ++i) {
    const ParameterInfo& p = *info.parameters[i];
    // Negative means unset, so setting a negative value sends the parameter's no-value code.
    const int v =
        pending_[static_cast<size_t>(i)] >= 0 ? pending_[static_cast<size_t>(i)] : p.noValue;
    StoreParameterValue(g, i, v);
    pending_[static_cast<size_t>(i)] = -1;
  }
  // The whole block is replaced, including bytes written directly through trackValues().
  std::memcpy(machine_->trackValues, notes_.data(), notes_.size());
  // Without this the same notes would be struck again on the next Apply.
  std::fill(notes_.begin(), notes_.end(), 0);
  // A note-less entry still carries "no velocity" and "no delay".
  for (int t = 0; t < kMaxTracks; ++t) {
    // A track without a Note call holds 0, 0, 0 and goes out as 0, 255, 0; a velocity or delay
    // given with note 0 is overwritten too.
    if (machine_->trackValues[t * kTrackEntrySize] == 0) {
      machine_->trackValues[t * kTrackEntrySize + 1] = 255;
      machine_->trackValues[t * kTrackEntrySize + 2] = 0;
    }
  }
  machine_->operations->applyParameters(machine_);
}

bool Host::Render(float* buffer, int count) {
  return machine_->operations->render(machine_, buffer, count, 0);
}

bool Host::RenderStereo(float* left, float* right, int count) {
  return tarsk::RenderStereo(machine_, left, right, count);
}

void Host::SetStereo(const StereoPlacement& placement) {
  SetStereoPlacement(machine_, placement.spread, placement.by);
  SetDoubleWidth(machine_, placement.width);
}

void Host::ReleaseAll() { machine_->operations->releaseAll(machine_); }

void Host::SetTrackCount(int count) { machine_->operations->setTrackCount(machine_, count); }

const char* Host::FormatValue(int index, int value) {
  return machine_->operations->formatValue(machine_, index, value);
}

void Host::SetTiming(int sampleRate, int samplesPerTick) {
  timing_.sampleRate = sampleRate;
  timing_.samplesPerTick = samplesPerTick;
}

// Only queues the defaults, replacing values still pending; they reach the machine at the next
// Apply.
void WriteDefaults(Host& host) {
  const MachineInfo& info = TheMachineInfo();
  for (int i = 0; i < kGlobalParameterCount; ++i) host.Set(i, info.parameters[i]->defaultValue);
}

}  // namespace tarsk::host
