// SPDX-License-Identifier: GPL-3.0-or-later
// A host of our own for native tools and tests: it drives a machine only through the exported
// functions and the table of operations, as the music host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/engine_seams.h"
#include "machine/machine_base.h"
#include "machine/machine_info.h"
#include "module/host_interface.h"

namespace tarsk::host {

enum class Scheduling {
  Deterministic,  // service runs until idle after every render: same input, same output
  Worker,         // the real worker thread (when the computer has more than one processor)
  SingleCpu,      // the one-processor path: one service step per render
};

class Host {
public:
  explicit Host(int sampleRate = 44100, int samplesPerTick = 5512,
                Scheduling scheduling = Scheduling::Deterministic);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  MachineBase* machine() const { return machine_; }

  // Sets a global parameter's raw value for the next Apply (by index or host-visible name).
  void Set(int index, int value);
  bool Set(const std::string& name, int value);
  // Writes a note for the next Apply: note byte, velocity byte, delay byte.
  void Note(int track, int note, int velocity = 255, int delay = 0);

  // Writes the values set since the last Apply into the value blocks (no-value codes elsewhere)
  // and calls ApplyParameters; the values are then forgotten, as a host's tick rows are.
  void Apply();
  bool Render(float* buffer, int count);
  // Both channels, the voices placed by SetStereo (through the machine's native seams).
  bool RenderStereo(float* left, float* right, int count);
  void SetStereo(const StereoPlacement& placement);
  void ReleaseAll();
  void SetTrackCount(int count);
  const char* FormatValue(int index, int value);

  int sampleRate() const { return timing_.sampleRate; }
  int samplesPerTick() const { return timing_.samplesPerTick; }
  void SetTiming(int sampleRate, int samplesPerTick);

  // Raw value blocks, for tests that write arbitrary bytes.
  uint8_t* globalValues() const { return machine_->globalValues; }
  uint8_t* trackValues() const { return machine_->trackValues; }

private:
  HostTiming timing_{};
  MachineBase* machine_ = nullptr;
  std::vector<int> pending_;  // per global parameter: value or -1
  std::vector<uint8_t> notes_;
};

// Every global parameter's default, as the host starts with.
void WriteDefaults(Host& host);

}  // namespace tarsk::host
