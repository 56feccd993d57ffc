// The voice's per-sample loops compiled one value at a time (this file is built without the
// compiler's vectorizers): the reference that the SSE2 and the 256-bit forms are held to, bit for
// bit. Only a test names it, through the dispatcher.
#include <cstring>

#include "base/exponential.h"
#include "voice/voice.h"

namespace tarsk {

#include "voice/voice_loops.inc"

bool scalar::ProcessFromPitch(Voice& voice, BlockWork& work, float* out, int n, int at) noexcept {
  return voice.ProcessFromPitchIn(work, out, n, at);
}

void scalar::ApplyGains(const Voice& voice, BlockWork& work) noexcept { voice.ApplyGainsIn(work); }

}  // namespace tarsk
