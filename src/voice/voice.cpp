#include "voice/voice.h"

#include <cmath>
#include <cstring>

#include "base/exponential.h"
#include "platform/vector_width.h"
#include "service/table_service.h"

namespace tarsk {

Voice::Voice(PatchSettings& s, TableService& service)
    : settings(s),
      osc1(s.osc1, service),
      osc2(s.osc2, service),
      filter(s.filter),
      ampEnvelope(s.ampEnvelope),
      osc1Envelope(s.osc1Envelope),
      osc2Envelope(s.osc2Envelope),
      filterEnvelope(s.filterEnvelope),
      pitchEnvelope(s.pitchEnvelope),
      ampLfo(s.ampLfo),
      pitchLfo(s.pitchLfo),
      glide(s.glide) {}

void Voice::VoiceTrigger(int32_t note, int32_t vel, int32_t delay, int32_t samplesPerTick,
                         int32_t rate) noexcept {
  triggerDelay = 0;
  noteCode = note;
  semitone = (note & 15) + (note >> 4) * 12 - 1;
  if (vel != 255) velocity = static_cast<float>(vel * 0.0078125);
  if (delay != 255) {
    // In 64 bits: the host's tick length is not bounded by anything the machine controls.
    const int64_t samples = int64_t{delay} * samplesPerTick / 128;
    triggerDelay =
        static_cast<int32_t>(samples < 0 ? 0 : (samples > INT32_MAX ? INT32_MAX : samples));
  }
  sampleRate = rate;
}

void Voice::VoiceStartNote() noexcept {
  Envelope* envelopes[] = {&ampEnvelope, &osc1Envelope, &osc2Envelope, &filterEnvelope,
                           &pitchEnvelope};
  if (noteCode == 255) {
    for (Envelope* e : envelopes) e->NoteOff();
    return;
  }
  const double f = 8.1758 * std::pow(2.0, semitone * 0.08333333333333333);
  osc1.noteFrequency = f;
  osc2.noteFrequency = f;
  filter.keyFrequency = f;
  // 19000 Hz keeps the filter's tangent well away from its pole at half the sample rate; at low
  // sample rates 0.45 of the rate does the same.
  double ceiling = 19000.0 / sampleRate;
  if (!(ceiling <= 0.45)) ceiling = 0.45;
  filter.cutoffCeiling = ceiling;

  glideOffset += (previousSemitone - semitone) * 0.03125;
  previousSemitone = semitone;

  for (OscillatorCore* core :
       {&osc1.mainCore, &osc1.doubleCore, &osc2.mainCore, &osc2.doubleCore}) {
    core->shapeClock = 0;
    core->strengthClock = 0;
  }
  for (Envelope* e : envelopes) e->NoteOn();
  const float s = settings.velocitySensitivity;
  noteGain = 1.0f - s + s * velocity;
}

bool Voice::VoiceRender(float* out, int n) noexcept {
  BlockWork work;
  const bool sounded = Begin(work, out, n);
  Finish(work);
  return sounded;
}

bool Voice::Begin(BlockWork& work, float* out, int n) noexcept {
  work.blockStart = out;
  work.pendingFilterCount = 0;
  work.pendingGainCount = 0;
  if (triggerDelay < 0) return Process(work, out, n, 0);
  const int32_t before = triggerDelay;
  triggerDelay -= n;
  if (triggerDelay >= 0) return Process(work, out, n, 0);

  const int p = before;  // 0 <= p < n
  const bool r1 = Process(work, out, p, 0);
  VoiceStartNote();
  const bool r2 = Process(work, out + p, n - p, p);
  if (r1 && !r2) std::memset(out + p, 0, sizeof(float) * static_cast<size_t>(n - p));
  if (r2 && !r1) std::memset(out, 0, sizeof(float) * static_cast<size_t>(p));
  return r1 || r2;
}

// Four lanes wide where the voice takes its 256-bit loops, like the chain up to the filter.
[[gnu::always_inline]] inline void Voice::ApplyGainsIn(BlockWork& work) const noexcept {
  // The block is the voice's own or the caller's, never one of the voice's working blocks.
  float* __restrict out = work.blockStart;
  const float* __restrict amp = ampBlock;
  const float* __restrict lfo = ampLfoBlock;
  for (int r = 0; r < work.pendingGainCount; ++r) {
    const BlockWork::PendingGain& gain = work.pendingGain[r];
    const int end = gain.at + gain.n;
    const double bias = gain.bias;
    // Amplitude envelope, then the amplitude LFO: the gain swings between 1 - 1.5d and 1 + 0.5d.
    for (int i = gain.at; i < end; ++i) {
      const float enveloped = out[i] * amp[i];  // a float product, then the LFO's gain
      out[i] = static_cast<float>((bias + lfo[i]) * enveloped);
    }
    if (gain.noteGain != 1.0f) {
      for (int i = gain.at; i < end; ++i) out[i] *= gain.noteGain;
    }
  }
  work.pendingFilterCount = 0;
  work.pendingGainCount = 0;
}

[[gnu::target("avx2")]] void avx2::ApplyGains(const Voice& voice, BlockWork& work) noexcept {
  voice.ApplyGainsIn(work);
}

void Voice::ApplyGains(BlockWork& work) const noexcept {
  if (platform::Use256()) {
    avx2::ApplyGains(*this, work);
    return;
  }
  ApplyGainsIn(work);
}

void Voice::Finish(BlockWork& work) noexcept {
  for (int c = 0; c < work.pendingFilterCount; ++c) {
    const FilterCall& call = work.pendingFilter[c];
    filter.Run(call.samples, call.n, call.controls);
  }
  ApplyGains(work);
}

namespace {

[[gnu::always_inline]] inline uint32_t RatioOf(float pitchUnits) noexcept {
  // (8/3) ln 2: a pitch unit is 32 semitones.
  const double r = Exp(pitchUnits * 1.84839248149) * 268435456.0;
  if (r >= 2147483648.0) return 0x80000000u;  // held at a ratio of 8.0 (NaN falls below)
  // Only a product that rounds to 0 gives 0: a ratio below 2^-29. Ratios below one half
  // are ordinary: a negative pitch envelope reaches -32 semitones, and a note-on leaves the
  // pitch where the previous note's was. Holding them at 0 froze the oscillators.
  if (!(r >= 0.5)) return 0;
  // Round half away from zero, as lround does: exact for these magnitudes (below 2^31). Only the
  // ratio 8.0 itself, from just below 2^31 rounding up, needs the 32nd bit.
  const double rounded = r + 0.5;
  return rounded < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(rounded))
                                : 0x80000000u;
}

}  // namespace

uint32_t PitchRatio(float pitchUnits) noexcept { return RatioOf(pitchUnits); }

bool Voice::Process(BlockWork& work, float* out, int n, int at) noexcept {
  // 1, 2. Planned ahead for the whole block, or rendered here.
  const BlockWork::Planned plan = work.planned;
  work.planned = BlockWork::Planned::No;
  if (plan == BlockWork::Planned::Silent) return false;
  if (plan == BlockWork::Planned::Sounding) return ProcessFromPitch(work, out, n, at);

  // 1. Amplitude envelope; its silence gates everything else.
  if (!ampEnvelope.Render(ampBlock + at, n)) {
    ampEnvelope.level = 0.0f;
    osc1Envelope.Advance(n);
    osc2Envelope.Advance(n);
    filterEnvelope.Advance(n);
    pitchEnvelope.Advance(n);
    return false;
  }

  // 2. The other envelopes; a silent one contributes zeros.
  const auto fill = [n](Envelope& e, float* block) {
    if (!e.Render(block, n)) std::memset(block, 0, sizeof(float) * static_cast<size_t>(n));
  };
  fill(osc1Envelope, osc1EnvelopeBlock);
  fill(osc2Envelope, osc2EnvelopeBlock);
  fill(filterEnvelope, filterEnvelopeBlock);
  fill(pitchEnvelope, pitchBlock);
  return ProcessFromPitch(work, out, n, at);
}

bool Voice::ProcessFromPitch(BlockWork& work, float* out, int n, int at) noexcept {
  if (platform::Use256()) return avx2::ProcessFromPitch(*this, work, out, n, at);
  return ProcessFromPitchIn(work, out, n, at);
}

// The chain's body, its per-sample loops four lanes wide.
[[gnu::target("avx2")]] bool avx2::ProcessFromPitch(Voice& voice, BlockWork& work, float* out,
                                                    int n, int at) noexcept {
  return voice.ProcessFromPitchIn(work, out, n, at);
}

[[gnu::always_inline]] inline bool Voice::ProcessFromPitchIn(BlockWork& work, float* out, int n,
                                                             int at) noexcept {
  if (n == 0) return true;
  // The pitch and its ratios come first: time enough for the tables' lines to arrive.
  for (const OscillatorCore* core :
       {&osc1.mainCore, &osc1.doubleCore, &osc2.mainCore, &osc2.doubleCore}) {
    core->Prefetch();
  }
  for (const Lfo* lfo : {&pitchLfo, &ampLfo, &filter.lfo}) lfo->Prefetch();

  // 3. Pitch LFO, values already scaled by its depth.
  pitchLfo.Render(pitchLfoBlock, n);

  // 4. Pitch signal in pitch units: envelope, LFO (entering with 1.5 x depth^2 x wave), glide.
  // Each sum is rounded to float before the next term, as the pitch block stores it.
  const auto envAmount = static_cast<double>(settings.pitchEnvAmount.current);
  const double lfoScale = settings.pitchLfo.depth.current * 1.5;
  const auto envelopeAndLfo = [&](int i) {
    const auto e = static_cast<float>(pitchBlock[i] * envAmount);
    return static_cast<float>(e + pitchLfoBlock[i] * lfoScale);
  };
  double g = glideOffset;
  const double c = glide.current;
  if (g - g * c == g) {
    // A settled glide (0, or stuck on the smallest step the decay can still take): every step
    // gives back the same offset, so the samples do not wait on a chain of steps.
    for (int i = 0; i < n; ++i) pitchBlock[i] = static_cast<float>(envelopeAndLfo(i) + g);
  } else {
    for (int i = 0; i < n; ++i) {
      pitchBlock[i] = static_cast<float>(envelopeAndLfo(i) + g);
      g -= g * c;
    }
  }
  glideOffset = g;

  // 5. Frequency ratios.
  // Held LFO steps and a settled glide repeat the same value: its ratio is reused. The changes
  // are found first and raised together, so that the processor overlaps their exponentials,
  // each a long chain of dependent steps.
  int changeAt[kMaxVoiceBlock + 1];
  float changedPitch[kMaxVoiceBlock];
  int changes = 1;
  changeAt[0] = 0;
  changedPitch[0] = pitchBlock[0];
  for (int i = 1; i < n; ++i) {
    if (pitchBlock[i] != changedPitch[changes - 1]) {
      changeAt[changes] = i;
      changedPitch[changes++] = pitchBlock[i];
    }
  }
  changeAt[changes] = n;
  uint32_t changedRatio[kMaxVoiceBlock];
  for (int k = 0; k < changes; ++k) changedRatio[k] = RatioOf(changedPitch[k]);
  for (int k = 0; k < changes; ++k) {
    for (int i = changeAt[k]; i < changeAt[k + 1]; ++i) ratioBlock[i] = changedRatio[k];
  }

  // 6, 7. Oscillators with their envelopes and mixes; a mix not above 0 skips the oscillator.
  const double mix1 = settings.osc1.mix.current;
  if (mix1 > 0.0) {
    osc1.Render(out, n, ratioBlock);
    for (int i = 0; i < n; ++i) {
      const float enveloped = out[i] * osc1EnvelopeBlock[i];  // a float product, then the mix
      out[i] = static_cast<float>(enveloped * mix1);
    }
  } else {
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(n));
  }
  const double mix2 = settings.osc2.mix.current;
  if (mix2 > 0.0) {
    osc2.Render(osc2Block, n, ratioBlock);
    for (int i = 0; i < n; ++i) {
      const float enveloped = osc2Block[i] * osc2EnvelopeBlock[i];
      out[i] = static_cast<float>(out[i] + enveloped * mix2);
    }
  }

  // 8. Filter in 8-sample control spans: the controls now, in call order, the samples later.
  int lengths[kMaxVoiceBlock / 8];
  const float* envelopes[kMaxVoiceBlock / 8];
  StateVariableFilter::Controls controls[kMaxVoiceBlock / 8];
  int spans = 0;
  for (int span = 0; span < n; span += 8, ++spans) {
    lengths[spans] = n - span < 8 ? n - span : 8;
    envelopes[spans] = filterEnvelopeBlock + span;
  }
  filter.PrepareControls(spans, lengths, envelopes, controls);
  for (int c = 0; c < spans; ++c) {
    work.pendingFilter[work.pendingFilterCount++] = {out + 8 * c, lengths[c], controls[c]};
  }

  // 9, 10. Amplitude envelope and LFO, applied by Finish.
  ampLfo.Render(ampLfoBlock + at, n);
  work.pendingGain[work.pendingGainCount++] = {at, n, 1.0 - 0.5 * settings.ampLfo.depth.current,
                                               noteGain};
  return true;
}

void VoiceTick(Voice& voice, int count) noexcept {
  OscillatorTick(voice.osc1, count);
  OscillatorTick(voice.osc2, count);
}

}  // namespace tarsk
