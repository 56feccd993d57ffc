// SPDX-License-Identifier: GPL-3.0-or-later
// The host's table of operations. The host calls each slot by position, with the argument count
// fixed per slot; on 32-bit Windows every slot is __thiscall (this in ECX, the callee pops its
// stack arguments), and slot 0 is a scalar deleting destructor taking one flags word.
#pragma once

#include <cstdint>

#include "machine/machine_base.h"
#include "machine/machine_info.h"

#if defined(_WIN32) && !defined(_WIN64)
#define TARSK_THISCALL __attribute__((thiscall))
#define TARSK_EXPORT extern "C" __declspec(dllexport)
#else
#define TARSK_THISCALL
#define TARSK_EXPORT extern "C"
#endif

namespace tarsk {

// Slot 0's flags: bit 0 asks the destructor to free the object's memory as well.
inline constexpr uint32_t kDeleteFlag = 1;

struct MachineOperations {
  void*(TARSK_THISCALL* destroy)(MachineBase* self, uint32_t flags);
  void(TARSK_THISCALL* initialize)(MachineBase* self, void* ignored);
  void(TARSK_THISCALL* applyParameters)(MachineBase* self);
  bool(TARSK_THISCALL* render)(MachineBase* self, float* buffer, int32_t count, int32_t mode);
  bool(TARSK_THISCALL* optional4)(MachineBase* self, uint32_t, uint32_t, uint32_t, uint32_t);
  void(TARSK_THISCALL* releaseAll)(MachineBase* self);
  void(TARSK_THISCALL* optional6)(MachineBase* self, uint32_t);
  void(TARSK_THISCALL* optional7)(MachineBase* self);
  void(TARSK_THISCALL* runCommand)(MachineBase* self, int32_t index);
  void(TARSK_THISCALL* setTrackCount)(MachineBase* self, int32_t count);
  void(TARSK_THISCALL* optional10)(MachineBase* self, uint32_t);
  bool(TARSK_THISCALL* optional11)(MachineBase* self, uint32_t);
  void(TARSK_THISCALL* optional12)(MachineBase* self, uint32_t, uint32_t, uint32_t);
  void(TARSK_THISCALL* optional13)(MachineBase* self, uint32_t);
  const char*(TARSK_THISCALL* formatValue)(MachineBase* self, int32_t index, int32_t value);
  uint32_t(TARSK_THISCALL* optional15)(MachineBase* self);
  bool(TARSK_THISCALL* optional16)(MachineBase* self, uint32_t, uint32_t, uint32_t);
  void(TARSK_THISCALL* optional17)(MachineBase* self);
  int32_t(TARSK_THISCALL* optional18)(MachineBase* self, uint32_t);
};
static_assert(sizeof(MachineOperations) == 19 * sizeof(void*));

}  // namespace tarsk

// The module's two exports, plain undecorated names, no arguments.
TARSK_EXPORT const tarsk::MachineInfo* GetInfo();
TARSK_EXPORT tarsk::MachineBase* CreateMachine();
