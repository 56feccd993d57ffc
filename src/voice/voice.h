// One voice per host track: note triggering with a sub-tick delay, glide, and the signal chain
// from envelopes and LFOs through two wavetable oscillators and the filter to the amplitude stage.
#pragma once

#include <cstdint>

#include "base/patch_settings.h"
#include "voice/envelope.h"
#include "voice/filter.h"
#include "voice/lfo.h"
#include "voice/oscillator.h"

namespace tarsk {

class TableService;

inline constexpr int kMaxVoiceBlock = 32;

struct Voice {
  Voice(PatchSettings& settings, TableService& service);
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  // Records a note event; it takes effect delay * samplesPerTick / 128 samples into the rendering
  // that follows. Note 255 releases, velocity and delay 255 mean "unchanged" and "none".
  void VoiceTrigger(int32_t note, int32_t velocity, int32_t delay, int32_t samplesPerTick,
                    int32_t sampleRate) noexcept;
  // Applies the pending trigger: note-on or note-off.
  void VoiceStartNote() noexcept;
  // Writes n (1..32) samples to out, starting a pending note at its trigger point; returns
  // whether the voice sounded in any part of the block.
  bool VoiceRender(float* out, int n) noexcept;
  // VoiceRender in two halves. BeginBlock runs the chain up to the filter, computing the
  // filter's controls call by call, and leaves the filter's sample recursion and the amplitude
  // stages pending; FinishBlock runs them. Between the two, out belongs to the voice. The
  // machine begins every voice's block, then finishes them together (FinishBlocks), so the
  // filters of several voices run side by side; the result is the same as VoiceRender's.
  bool BeginBlock(float* out, int n) noexcept;
  void FinishBlock() noexcept;
  // The signal chain for 0..32 samples at out, which lies `at` samples into the block; false
  // (out untouched) when the voice is silent.
  bool VoiceProcess(float* out, int n, int at) noexcept;
  // Its steps from the pitch signal on, once the envelopes' blocks are ready.
  bool VoiceProcessFromPitch(float* out, int n, int at) noexcept;
  // Its body, inlined into two functions: one for SSE2, and one for 256-bit registers where the
  // dispatcher names them (the per-sample loops then run four lanes at a time, each lane through
  // the same operations).
  bool ProcessFromPitch(float* out, int n, int at) noexcept;

  // Whether a block of n samples reaches the pending trigger point, where it splits in two.
  bool SplitsBlock(int n) const noexcept { return triggerDelay >= 0 && triggerDelay < n; }
  // The envelopes' part of a block that does not split, ahead of BeginBlock: all five envelopes
  // are planned into their blocks and their plain chains appended to chains (returns how many,
  // at most 5); once those have run, BeginBlock takes the planned blocks as its first two steps.
  int PlanEnvelopes(int n, EnvelopeChain* chains) noexcept;
  // Asks for the lines of the state BeginBlock reads first, one voice ahead of beginning its block:
  // between two blocks of a voice, the other voices' work pushes them out of the nearest cache.
  void PrefetchState() const noexcept {
    for (const OscillatorCore* core : {&osc1.mainCore, &osc1.doubleCore, &osc2.mainCore,
                                       &osc2.doubleCore}) {
      __builtin_prefetch(&core->frequency);
      __builtin_prefetch(&core->ring[15]);
    }
    for (const Lfo* lfo : {&pitchLfo, &ampLfo, &filter.lfo}) {
      __builtin_prefetch(&lfo->phase);
      lfo->Prefetch();
    }
    __builtin_prefetch(&filter.keyFrequency);
    __builtin_prefetch(&filter.cache);
    __builtin_prefetch(&glideOffset);
  }
  // Asks for the lines of the five envelopes, one voice ahead of planning them.
  void PrefetchEnvelopes() const noexcept {
    const char* first = reinterpret_cast<const char*>(&ampEnvelope);
    const char* end = reinterpret_cast<const char*>(&pitchEnvelope + 1);
    for (const char* line = first; line < end; line += 64) __builtin_prefetch(line);
  }

  PatchSettings& settings;
  int32_t sampleRate = 44100;
  int32_t noteCode = 64;
  int32_t semitone = 0;
  float velocity = 1.0f;  // stored for the host's sake; only the velocity gain reads it
  float noteGain = 1.0f;  // latched at note start from settings.velocitySensitivity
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

  // The block being rendered (the machine's chunk buffer for this voice), and the work
  // BeginBlock left for FinishBlock: the filter's calls, in order, and the stretches that
  // sounded, which still take the amplitude envelope and LFO. A block splits at most once, at
  // its trigger point, into two runs of the chain, each with at most four filter calls.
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
  PendingGain pendingGain[2];
  int pendingGainCount = 0;
  float block[kMaxVoiceBlock];  // the machine renders each voice into its own block
  enum class Planned { No, Silent, Sounding };
  Planned planned = Planned::No;  // what PlanEnvelopes decided for the coming block

  // Working blocks of VoiceProcess. The amplitude blocks are indexed from the block's start,
  // since FinishBlock reads them after both halves of a split block have run.
  float ampBlock[kMaxVoiceBlock];
  float osc1EnvelopeBlock[kMaxVoiceBlock];
  float osc2EnvelopeBlock[kMaxVoiceBlock];
  float filterEnvelopeBlock[kMaxVoiceBlock];
  float ampLfoBlock[kMaxVoiceBlock];
  float pitchBlock[kMaxVoiceBlock];  // pitch envelope, then the pitch signal in pitch units
  float pitchLfoBlock[kMaxVoiceBlock];
  float osc2Block[kMaxVoiceBlock];
  uint32_t ratioBlock[kMaxVoiceBlock];  // 4.28 fixed-point frequency ratios
};

// Renders the next n (1..32) samples of count voices, each into its own block, and tells which
// sounded; the same as VoiceRender on each. The voices' envelope chains run together first, then
// every voice begins its block, then their filters run in groups of kFilterGroup.
void RenderBlocks(Voice* const* voices, int count, int n, bool* sounded) noexcept;

// Per render call, before the voice's blocks: both oscillators' cores take their frequencies,
// advance their note clocks, swap in delivered sets and ask for new ones.
void VoiceTick(Voice& voice, int count) noexcept;

// 2^(8P/3) in 4.28 fixed point, rounded to nearest; held at 8.0 from above. Any ratio down to
// 2^-29 plays (a pitch signal of about -10.9 units); below that, and for NaN, the result is 0.
uint32_t PitchRatio(float pitchUnits) noexcept;

}  // namespace tarsk
