// SPDX-License-Identifier: GPL-3.0-or-later
// The native seam that lets an interface see the sounding voices. The DLL is built without this
// file, so its code and its bits know nothing of it.
#include <algorithm>
#include <bit>

#include "machine/engine_seams.h"
#include "machine/synth_machine.h"
#include "service/table_service.h"
#include "voice/oscillator.h"
#include "voice/oscillator_core.h"

namespace tarsk {

namespace {

VoiceShapes::Oscillator ShapesOf(const WavetableOscillator& oscillator, uint32_t ratio) noexcept {
  const SetInputs in = RequestInputs(oscillator.mainCore);
  // The level rule of ChooseLevel, applied to the pitch ratio of the last block's start.
  const uint32_t increment =
      OscillatorIncrement(PhaseIncrement(PhaseScale * oscillator.mainCore.frequency), ratio);
  const int chosen = static_cast<int>(std::bit_width(increment)) - oscillator_core::kLevel0Shift;
  return {in.mode,  in.shape, in.strength,
          in.width, in.shift, std::clamp(chosen, 0, WaveTableSet::kLevels - 1)};
}

}  // namespace

int ReadSoundingVoices(MachineBase* machine, VoiceShapes* out, int capacity) noexcept {
  if (machine == nullptr || out == nullptr) return 0;
  const auto& m = *static_cast<const SynthMachine*>(machine);
  int count = 0;
  for (int t = 0; t < m.trackCount && count < capacity; ++t) {
    const Voice& v = *m.voices[t];
    // A voice whose amplitude envelope has gone silent is set back to level 0 by the render.
    if (v.ampEnvelope.state == EnvelopeState::Release && v.ampEnvelope.level == 0.0f) continue;
    const uint32_t ratio = v.ratioBlock[0];
    out[count++] = {t, v.previousSemitone, {ShapesOf(v.osc1, ratio), ShapesOf(v.osc2, ratio)}};
  }
  return count;
}

}  // namespace tarsk
