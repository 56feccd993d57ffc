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

// What one block of a voice leaves between its two halves: the block being rendered, the
// filter's calls in order, and the stretches that sounded, which still take the amplitude
// envelope and LFO. A block splits at most once, at its trigger point, into two runs of the
// chain, each with at most four filter calls. A plan may also have run the envelopes ahead.
struct BlockWork {
  struct PendingGain {
    int at;
    int n;
    double bias;  // the amplitude LFO's centre, 1 - depth / 2
    float noteGain;
  };
  static constexpr int kMaxPendingFilter = 8;
  static_assert(kMaxVoiceBlock / 8 + 2 <= kMaxPendingFilter);
  enum class Planned { No, Silent, Sounding };

  float* blockStart = nullptr;
  FilterCall pendingFilter[kMaxPendingFilter]{};
  int pendingFilterCount = 0;
  PendingGain pendingGain[2]{};
  int pendingGainCount = 0;
  Planned planned = Planned::No;  // what the plan decided for the coming block's envelopes
};

struct Voice;
namespace avx2 {
// The 256-bit forms of the voice's chain from the pitch signal on and of its gains.
[[gnu::target("avx2")]] bool ProcessFromPitch(Voice& voice, BlockWork& work, float* out, int n,
                                              int at) noexcept;
[[gnu::target("avx2")]] void ApplyGains(const Voice& voice, BlockWork& work) noexcept;
}  // namespace avx2
namespace scalar {
// The same two compiled without vectors (voice_scalar.cpp): the reference for both forms.
bool ProcessFromPitch(Voice& voice, BlockWork& work, float* out, int n, int at) noexcept;
void ApplyGains(const Voice& voice, BlockWork& work) noexcept;
}  // namespace scalar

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
  // whether the voice sounded in any part of the block. The machine renders its voices together
  // through a RenderPlan instead, with the same result.
  bool VoiceRender(float* out, int n) noexcept;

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

private:
  friend class RenderPlan;
  // A block in two halves. Begin runs the chain up to the filter, computing the filter's
  // controls call by call, and leaves the filter's sample recursion and the amplitude stages in
  // work; Finish runs them. Between the two, out belongs to the voice.
  bool Begin(BlockWork& work, float* out, int n) noexcept;
  void Finish(BlockWork& work) noexcept;
  // The signal chain for 0..32 samples at out, which lies `at` samples into the block; false
  // (out untouched) when the voice is silent.
  bool Process(BlockWork& work, float* out, int n, int at) noexcept;
  // Its steps from the pitch signal on, once the envelopes' blocks are ready. The body
  // (voice_loops.inc) is inlined into three functions: one for SSE2, one for 256-bit registers
  // where the dispatcher names them (the per-sample loops then run four lanes at a time, each
  // lane through the same operations), and the scalar reference.
  bool ProcessFromPitch(BlockWork& work, float* out, int n, int at) noexcept;
  friend bool avx2::ProcessFromPitch(Voice& voice, BlockWork& work, float* out, int n,
                                     int at) noexcept;
  friend bool scalar::ProcessFromPitch(Voice& voice, BlockWork& work, float* out, int n,
                                       int at) noexcept;
  bool ProcessFromPitchIn(BlockWork& work, float* out, int n, int at) noexcept;
  // Steps 9 and 10 over the stretches that sounded, in the same three forms.
  void ApplyGains(BlockWork& work) const noexcept;
  friend void avx2::ApplyGains(const Voice& voice, BlockWork& work) noexcept;
  friend void scalar::ApplyGains(const Voice& voice, BlockWork& work) noexcept;
  void ApplyGainsIn(BlockWork& work) const noexcept;
};

// Per render call, before the voice's blocks: both oscillators' cores take their frequencies,
// advance their note clocks, swap in delivered sets and ask for new ones.
void VoiceTick(Voice& voice, int count) noexcept;

// 2^(8P/3) in 4.28 fixed point, rounded to nearest; held at 8.0 from above. Any ratio down to
// 2^-29 plays (a pitch signal of about -10.9 units); below that, and for NaN, the result is 0.
uint32_t PitchRatio(float pitchUnits) noexcept;

}  // namespace tarsk
