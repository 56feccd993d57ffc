// SPDX-License-Identifier: GPL-3.0-or-later
// One voice per host track: note triggering with a sub-tick delay, glide, and the signal chain
// from envelopes and LFOs through two wavetable oscillators and the filter to the amplitude stage.
#pragma once

#include <cstdint>

#include "base/patch_settings.h"
#include "voice/envelope.h"
#if TARSK_EXPRESSION_SEAMS
#include "voice/expression.h"
#endif
#include "voice/filter.h"
#include "voice/lfo.h"
#include "voice/oscillator.h"

namespace tarsk {

class TableService;

inline constexpr int kMaxVoiceBlock = 32;

#if TARSK_STEREO_BUSES
// A stereo render's gains of Oscillator 2's two readers in each channel, for each sample of a
// chunk. `apart`: some gain is not exactly 1, so the two channels of a voice differ; with all of
// them 1 both channels carry the mono voice.
struct DoubleGains {
  float mainLeft[kMaxVoiceBlock];
  float mainRight[kMaxVoiceBlock];
  float doubleLeft[kMaxVoiceBlock];
  float doubleRight[kMaxVoiceBlock];
  bool apart = false;
  bool steady = false;  // every sample's gains are the first's
};
#endif

// What one block of a voice leaves between its beginning and its end: the block being rendered,
// the filter's calls in order, and the stretches that sounded, which still take the amplitude
// envelope and LFO. A block splits at most once, at its trigger point, into two runs of the
// chain, each with at most four filter calls.
struct BlockWork {
  struct PendingGain {
    int at;
    int n;
    double bias;  // the amplitude LFO's centre, 1 - depth / 2
    float noteGain;
  };
  static constexpr int kMaxPendingFilter = 8;
  static_assert(kMaxVoiceBlock / 8 + 2 <= kMaxPendingFilter);

  float* blockStart = nullptr;
  FilterCall pendingFilter[kMaxPendingFilter]{};
  int pendingFilterCount = 0;
  PendingGain pendingGain[2]{};
  int pendingGainCount = 0;
#if TARSK_STEREO_BUSES
  // What a stereo render offers the voice: a block for its right channel and the chunk's gains
  // of Oscillator 2's readers; both null in a mono render.
  float* rightOffer = nullptr;
  const DoubleGains* doubleGains = nullptr;
  // The right channel's block while the voice plays its channels apart (Begin decides, per
  // block), with its own filter calls: the same controls and lengths as pendingFilter's, on the
  // right channel's samples. Null when both channels are the block at blockStart.
  float* rightStart = nullptr;
  FilterCall pendingFilterRight[kMaxPendingFilter]{};
#endif
};

// The most plain chains one voice's envelopes leave for RunChains in one block.
inline constexpr int kEnvelopeChains = 5;

struct Voice {
  // `phaseScale` is the machine's 2^32 / sample rate, read by the oscillators and LFOs.
  Voice(PatchSettings& settings, TableService& service, const double& phaseScale);
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  // Records a note event; it takes effect delay * samplesPerTick / 128 samples into the rendering
  // that follows. Note 255 releases, velocity and delay 255 mean "unchanged" and "none".
  void VoiceTrigger(int32_t note, int32_t velocity, int32_t delay, int32_t samplesPerTick,
                    int32_t sampleRate) noexcept;
  // Applies the pending trigger: note-on or note-off.
  void VoiceStartNote() noexcept;
  // Writes n (1..32) samples to out, starting a pending note at its trigger point; returns
  // whether the voice sounded in any part of the block. A render plan of this voice alone
  // (RenderPlan::RenderVoice); the machine renders its voices together through its RenderPlan,
  // with the same result.
  bool VoiceRender(float* out, int n) noexcept;

  // The phases of a block of n (1..32) samples, in the order a RenderPlan drives them:
  //   PlanEnvelopes  (only for a block that does not split) the five envelopes' blocks, their
  //                  plain chains left for RunChains, which runs before Begin;
  //   Begin          the chain up to the filter's sample recursion, into out, leaving the
  //                  recursion and the amplitude stages in work; a block that splits plans and
  //                  runs its envelopes itself, for each part;
  //   Finish         what Begin left; or, for a block that did not split, FilterTogether with
  //                  other voices over work's filter calls and then ApplyGains.
  // Between Begin and the end of Finish or ApplyGains, out belongs to the voice.
  bool SplitsBlock(int n) const noexcept { return triggerDelay >= 0 && triggerDelay < n; }
  // The envelopes of n samples from `at` in the block: false when the amplitude envelope is
  // silent (the others then only advance, and the part is silent); otherwise every envelope's
  // block is written or left as one of the chains appended at chains[count], and count grows by
  // at most kEnvelopeChains. A silent envelope other than the amplitude's gives zeros.
  bool PlanEnvelopes(int n, int at, EnvelopeChain* chains, int& count) noexcept;
  // sounding: PlanEnvelopes' answer for this block (not read for a block that splits).
  bool Begin(BlockWork& work, float* out, int n, bool sounding) noexcept;
  void Finish(BlockWork& work) noexcept;
  // Steps 9 and 10 over the stretches that sounded, once the filter's calls have run.
  void ApplyGains(BlockWork& work) const noexcept;

  PatchSettings& settings;
  int32_t sampleRate = 44100;
  int32_t noteCode = 64;
  int32_t semitone = 0;
  float velocity = 1.0f;      // stored for the host's sake; only the velocity gain reads it
  float noteGain = 1.0f;      // latched at note start from settings.velocitySensitivity
  int32_t triggerDelay = -1;  // samples until the pending trigger fires; negative = none
  WavetableOscillator osc1;
  WavetableOscillator osc2;
  StateVariableFilter filter;
  Envelope ampEnvelope;
  Envelope osc1Envelope;
  Envelope osc2Envelope;
  Envelope filterEnvelope;
  Envelope pitchEnvelope;
  Lfo ampLfo;
  Lfo pitchLfo;
  const SmoothedDouble& glide;
  int32_t previousSemitone = 49;
  double glideOffset = 1.0;  // pitch units (1.0 = 32 semitones) still to be glided away

  // Working blocks of the chain. The amplitude blocks are indexed from the block's start, since
  // Finish reads them after both halves of a split block have run. Each starts a cache line (128
  // bytes apiece), so that no vector load or store of them spans two.
  alignas(64) float ampBlock[kMaxVoiceBlock];
  float osc1EnvelopeBlock[kMaxVoiceBlock];
  float osc2EnvelopeBlock[kMaxVoiceBlock];
  float filterEnvelopeBlock[kMaxVoiceBlock];
  float ampLfoBlock[kMaxVoiceBlock];
  float pitchBlock[kMaxVoiceBlock];  // pitch envelope, then the pitch signal in pitch units
  float pitchLfoBlock[kMaxVoiceBlock];
  float osc2Block[kMaxVoiceBlock];
  uint32_t ratioBlock[kMaxVoiceBlock];  // 4.28 fixed-point frequency ratios
#if TARSK_EXPRESSION_SEAMS
  // Set through the machine, read by the kernels; after the working blocks, so that the lines
  // the voice's loops read lie where they did without it.
  VoiceExpression expression;
#endif
#if TARSK_STEREO_BUSES
  // The right channel's filter state while Oscillator 2's readers play apart. The filter is not
  // linear (its band saturates), so each channel's mix takes its own pass, with the controls of
  // `filter`, which keeps playing the left channel; only the state of this one is read. It takes
  // the left's state when the readers move apart (both channels being the same until then), and
  // goes back to following it once they are together again and the two states have met, or the
  // voice is silent, so that neither move is heard.
  StateVariableFilter filterRight;
  bool wide = false;  // the channels run apart, filterRight in use
#endif

private:
#if TARSK_STEREO_BUSES
  // Whether this block plays its channels apart (work.rightStart), from what the render offers,
  // moving filterRight's state as above. silent: the block does not split and its amplitude
  // envelope is silent throughout.
  void ChooseChannels(BlockWork& work, bool silent) noexcept;
#endif
  // One part of a block (the whole block, or the part before or after its trigger point) whose
  // envelopes are ready: the chain from the pitch signal on, in the active form.
  bool ProcessFromPitch(BlockWork& work, float* out, int n, int at) noexcept;
  // A part of a splitting block: its envelopes planned and run, then the chain.
  bool RenderPart(BlockWork& work, float* out, int n, int at) noexcept;
};

// Per render call, before the voice's blocks: both oscillators' cores take their frequencies,
// advance their note clocks, swap in delivered sets and ask for new ones.
void VoiceTick(Voice& voice, int count) noexcept;

// 2^(8P/3) in 4.28 fixed point, rounded to nearest; held at 8.0 from above. Any ratio down to
// 2^-29 plays (a pitch signal of about -10.9 units); below that, and for NaN, the result is 0.
uint32_t PitchRatio(float pitchUnits) noexcept;

}  // namespace tarsk
