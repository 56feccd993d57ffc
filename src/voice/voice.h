// One voice per host track: note triggering with a sub-tick delay, glide, and the signal chain
// from envelopes and LFOs through two wavetable oscillators and the filter to the amplitude stage.
#pragma once

#include <cstdint>

#include "machine/patch_settings.h"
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
  // The signal chain for 0..32 samples; false (out untouched) when the voice is silent.
  bool VoiceProcess(float* out, int n) noexcept;

  PatchSettings& settings;
  int32_t sampleRate = 44100;
  int32_t noteCode = 64;
  int32_t semitone = 0;
  float velocity = 1.0f;  // stored for the host's sake; nothing in the chain reads it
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

  // Working blocks of VoiceProcess.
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

// Per render call, before the voice's blocks: both oscillators' cores take their frequencies,
// advance their note clocks, swap in delivered sets and ask for new ones.
void VoiceTick(Voice& voice, int count) noexcept;

// 2^(8P/3) in 4.28 fixed point, rounded; held at 8.0 from above and 0 below a ratio of 0.5.
uint32_t PitchRatio(float pitchUnits) noexcept;

}  // namespace tarsk
