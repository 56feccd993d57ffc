// SPDX-License-Identifier: GPL-3.0-or-later
// The host boundary: the two exported functions, the table of operations and the load hook.
#include <new>

#include "machine/synth_machine.h"
#include "module/host_interface.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tarsk {

namespace {

SynthMachine& Self(MachineBase* base) { return *static_cast<SynthMachine*>(base); }

void* TARSK_THISCALL Destroy(MachineBase* self, uint32_t flags) {
  // The object always came from CreateMachine's new; without the delete flag it is destroyed in
  // place and its memory stays with the caller.
  if (flags & kDeleteFlag) {
    delete &Self(self);
  } else {
    Self(self).~SynthMachine();
  }
  return self;
}
void TARSK_THISCALL Initialize(MachineBase* self, void*) { Self(self).Initialize(); }
void TARSK_THISCALL ApplyParameters(MachineBase* self) { Self(self).ApplyParameters(); }
bool TARSK_THISCALL Render(MachineBase* self, float* buffer, int32_t count, int32_t mode) {
  return Self(self).Render(buffer, count, mode);
}
bool TARSK_THISCALL Optional4(MachineBase*, uint32_t, uint32_t, uint32_t, uint32_t) {
  return false;
}
void TARSK_THISCALL ReleaseAll(MachineBase* self) { Self(self).ReleaseAll(); }
void TARSK_THISCALL Optional6(MachineBase*, uint32_t) {}
void TARSK_THISCALL Optional7(MachineBase*) {}
void TARSK_THISCALL RunCommand(MachineBase* self, int32_t index) { Self(self).RunCommand(index); }
void TARSK_THISCALL SetTrackCount(MachineBase* self, int32_t count) {
  Self(self).SetTrackCount(count);
}
void TARSK_THISCALL Optional10(MachineBase*, uint32_t) {}
bool TARSK_THISCALL Optional11(MachineBase*, uint32_t) { return false; }
void TARSK_THISCALL Optional12(MachineBase*, uint32_t, uint32_t, uint32_t) {}
void TARSK_THISCALL Optional13(MachineBase*, uint32_t) {}
const char* TARSK_THISCALL FormatValue(MachineBase* self, int32_t index, int32_t value) {
  return Self(self).FormatValue(index, value);
}
uint32_t TARSK_THISCALL Optional15(MachineBase*) { return 0; }
bool TARSK_THISCALL Optional16(MachineBase*, uint32_t, uint32_t, uint32_t) { return false; }
void TARSK_THISCALL Optional17(MachineBase*) {}
int32_t TARSK_THISCALL Optional18(MachineBase*, uint32_t) { return -1; }

constexpr MachineOperations kOperations = {
    Destroy,     Initialize, ApplyParameters, Render,     Optional4,  ReleaseAll, Optional6,
    Optional7,   RunCommand, SetTrackCount,   Optional10, Optional11, Optional12, Optional13,
    FormatValue, Optional15, Optional16,      Optional17, Optional18,
};

}  // namespace

}  // namespace tarsk

TARSK_EXPORT const tarsk::MachineInfo* GetInfo() { return &tarsk::TheMachineInfo(); }

TARSK_EXPORT tarsk::MachineBase* CreateMachine() {
  try {
    auto* machine = new tarsk::SynthMachine;
    machine->operations = &tarsk::kOperations;
    return machine;
  } catch (...) {
    // Creation has no error path but a null machine.
    return nullptr;
  }
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // The machine keeps no per-thread state, so the loader need not call in for every thread.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
