// The cross-voice work of one chunk: the machine renders all its voices at once, so that their
// envelope chains run side by side, their filters run in groups and each voice's state is asked
// for one voice ahead.
#pragma once

#include "voice/envelope.h"
#include "voice/voice.h"

namespace tarsk {

class RenderPlan {
public:
  static constexpr int kMaxVoices = 20;

  // Renders the next n (1..32) samples of count (at most kMaxVoices) voices, voice v into
  // Block(v), and tells which sounded; the same as VoiceRender on each. The voices' envelope
  // chains run together first, then every voice begins its block, then their filters run in
  // groups of kFilterGroup.
  void RenderChunk(Voice* const* voices, int count, int n, bool* sounded) noexcept;
  const float* Block(int v) const noexcept { return blocks[v]; }

private:
  // The envelopes' part of a block that does not split, ahead of Begin: all five envelopes are
  // planned into their blocks and their plain chains appended to chains (returns how many, at
  // most 5); once those have run, Begin takes the planned blocks as its first two steps.
  static int PlanEnvelopes(Voice& voice, BlockWork& work, int n, EnvelopeChain* chains) noexcept;
  void FinishBlocks(Voice* const* voices, int count) noexcept;

  BlockWork work[kMaxVoices];
  alignas(64) float blocks[kMaxVoices][kMaxVoiceBlock];
};

}  // namespace tarsk
