// SPDX-License-Identifier: GPL-3.0-or-later
// The only driver of a voice's phases (Voice::PlanEnvelopes, Begin, Finish): the machine renders
// all its voices at once, so that their envelope chains run side by side, their filters run in
// groups and each voice's state is asked for one voice ahead; a voice rendered alone
// (Voice::VoiceRender) is a plan of that one voice.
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
#if TARSK_STEREO_BUSES
  // RenderChunk for a stereo render, with Oscillator 2's readers at `gains` for these n samples:
  // Block(v) is then voice v's left channel and RightBlock(v) its right one (the same block
  // while the voice plays both alike).
  void RenderChunk(Voice* const* voices, int count, int n, const DoubleGains& gains,
                   bool* sounded) noexcept;
  const float* RightBlock(int v) const noexcept {
    return work[v].rightStart != nullptr ? rightBlocks[v] : blocks[v];
  }
#endif

  // The same phases for one voice, into out: what VoiceRender does.
  static bool RenderVoice(Voice& voice, float* out, int n) noexcept;

private:
  // The phases for count voices, voice v into out[v], with work[v] between its beginning and
  // its end.
  static void Render(Voice* const* voices, int count, int n, float* const* out, BlockWork* work,
                     bool* sounded) noexcept;
  static void FinishBlocks(Voice* const* voices, int count, BlockWork* work) noexcept;

  BlockWork work[kMaxVoices];
  alignas(64) float blocks[kMaxVoices][kMaxVoiceBlock];
#if TARSK_STEREO_BUSES
  alignas(64) float rightBlocks[kMaxVoices][kMaxVoiceBlock];
#endif
};

}  // namespace tarsk
