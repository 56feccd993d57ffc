// What the native tools and the plug-ins may set on a machine beyond the host's table of
// operations. The DLL's host never reaches these; a machine left alone behaves as the host knows.
#pragma once

#include <cstdint>

#include "base/stereo_placement.h"
#include "machine/machine_base.h"

namespace tarsk {

// How table-service steps are scheduled.
enum class ServiceMode {
  // A worker thread when the computer has more than one processor, else one step per Render.
  Automatic,
  // No worker; after every Render the service steps until nothing is pending, as an infinitely
  // fast worker would. Offline rendering uses it so the same input gives the same output.
  Deterministic,
};

// Chosen before Initialize; a machine from CreateMachine, or null (then nothing happens).
void SetServiceMode(MachineBase* machine, ServiceMode mode) noexcept;

// The plug-ins' velocity sensitivity s, 0..1: a note's gain is 1 - s + s * velocity / 128,
// taken when the note starts. 0 (the default) leaves every gain exactly 1.
void SetVelocitySensitivity(MachineBase* machine, float s) noexcept;

#if TARSK_STEREO_BUSES
// Where the voices sit in a stereo render: spread 0..1 (0, the default, is the mono mix in both
// channels), by key or voice by voice. Read at every RenderStereo.
void SetStereoPlacement(MachineBase* machine, float spread, SpreadBy by) noexcept;

// The machine's render (as its table's `render` with mode 0) into two channels of count samples.
bool RenderStereo(MachineBase* machine, float* left, float* right, int32_t count) noexcept;
#endif

}  // namespace tarsk
