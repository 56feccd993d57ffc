// SPDX-License-Identifier: GPL-3.0-or-later
// What the host sees of a machine: its header fields and the timing record it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarsk {

struct MachineOperations;  // the host's table of 19 operations (module/host_interface.h)

// Owned by the host; the machine reads the two fields at byte offsets 8 and 12 and never writes.
struct HostTiming {
  int32_t hostField0;
  int32_t hostField1;
  int32_t sampleRate;
  int32_t samplesPerTick;
};
static_assert(offsetof(HostTiming, sampleRate) == 8);
static_assert(offsetof(HostTiming, samplesPerTick) == 12);

// The host-visible header. Its first word points at the explicit table of operations rather
// than at a compiler-made virtual table, whose layout differs between compilers.
struct MachineBase {
  const MachineOperations* operations;
  uint8_t* globalValues;     // the machine's GlobalValueBlock
  uint8_t* trackValues;      // the machine's TrackValueBlock
  void* hostField12;         // neither set nor read by the machine
  const HostTiming* timing;  // set by the host after creation, before Initialize
  void* hostField20;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(MachineBase, globalValues) == 4);
static_assert(offsetof(MachineBase, trackValues) == 8);
static_assert(offsetof(MachineBase, timing) == 16);
static_assert(sizeof(MachineBase) == 24);
#endif

}  // namespace tarsk
