#include "voice/voice.h"

#include <cmath>
#include <cstring>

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
    triggerDelay = static_cast<int32_t>(samples < 0 ? 0 : (samples > INT32_MAX ? INT32_MAX : samples));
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

  for (OscillatorCore* core : {&osc1.mainCore, &osc1.doubleCore, &osc2.mainCore, &osc2.doubleCore}) {
    core->shapeClock = 0;
    core->strengthClock = 0;
  }
  for (Envelope* e : envelopes) e->NoteOn();
}

bool Voice::VoiceRender(float* out, int n) noexcept {
  if (triggerDelay < 0) return VoiceProcess(out, n);
  const int32_t before = triggerDelay;
  triggerDelay -= n;
  if (triggerDelay >= 0) return VoiceProcess(out, n);

  const int p = before;  // 0 <= p < n
  const bool r1 = VoiceProcess(out, p);
  VoiceStartNote();
  const bool r2 = VoiceProcess(out + p, n - p);
  if (r1 && !r2) std::memset(out + p, 0, sizeof(float) * static_cast<size_t>(n - p));
  if (r2 && !r1) std::memset(out, 0, sizeof(float) * static_cast<size_t>(p));
  return r1 || r2;
}

uint32_t PitchRatio(float pitchUnits) noexcept {
  // (8/3) ln 2: a pitch unit is 32 semitones.
  const double r = std::exp(pitchUnits * 1.84839248149) * 268435456.0;
  if (r >= 2147483648.0) return 0x80000000u;  // held at a ratio of 8.0 (NaN falls below)
  if (!(r >= 134217728.0)) return 0;          // below a ratio of 0.5
  // Round half away from zero, as lround does: exact for these magnitudes (below 2^31).
  return static_cast<uint32_t>(r + 0.5);
}

bool Voice::VoiceProcess(float* out, int n) noexcept {
  // 1. Amplitude envelope; its silence gates everything else.
  if (!ampEnvelope.Render(ampBlock, n)) {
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
  if (n == 0) return true;

  // 3. Pitch LFO, values already scaled by its depth.
  pitchLfo.Render(pitchLfoBlock, n);

  // 4. Pitch signal in pitch units: envelope, LFO (entering with 1.5 x depth^2 x wave), glide.
  const auto envAmount = static_cast<double>(settings.pitchEnvAmount.current);
  for (int i = 0; i < n; ++i) pitchBlock[i] = static_cast<float>(pitchBlock[i] * envAmount);
  const double lfoScale = settings.pitchLfo.depth.current * 1.5;
  for (int i = 0; i < n; ++i) {
    pitchBlock[i] = static_cast<float>(pitchBlock[i] + pitchLfoBlock[i] * lfoScale);
  }
  double g = glideOffset;
  const double c = glide.current;
  for (int i = 0; i < n; ++i) {
    pitchBlock[i] = static_cast<float>(pitchBlock[i] + g);
    g -= g * c;
  }
  glideOffset = g;

  // 5. Frequency ratios.
  // Held LFO steps and a settled glide repeat the same value: its ratio is reused.
  float lastPitch = pitchBlock[0];
  uint32_t lastRatio = PitchRatio(lastPitch);
  for (int i = 0; i < n; ++i) {
    if (pitchBlock[i] != lastPitch) {
      lastPitch = pitchBlock[i];
      lastRatio = PitchRatio(lastPitch);
    }
    ratioBlock[i] = lastRatio;
  }

  // 6, 7. Oscillators with their envelopes and mixes; a mix not above 0 skips the oscillator.
  const double mix1 = settings.osc1.mix.current;
  if (mix1 > 0.0) {
    osc1.Render(out, n, ratioBlock);
    for (int i = 0; i < n; ++i) out[i] *= osc1EnvelopeBlock[i];
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(out[i] * mix1);
  } else {
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(n));
  }
  const double mix2 = settings.osc2.mix.current;
  if (mix2 > 0.0) {
    osc2.Render(osc2Block, n, ratioBlock);
    for (int i = 0; i < n; ++i) osc2Block[i] *= osc2EnvelopeBlock[i];
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(out[i] + osc2Block[i] * mix2);
  }

  // 8. Filter in 8-sample control spans.
  int at = 0;
  for (; at + 8 <= n; at += 8) filter.Process(out + at, 8, filterEnvelopeBlock + at);
  if (at < n) filter.Process(out + at, n - at, filterEnvelopeBlock + at);

  // 9. Amplitude envelope.
  for (int i = 0; i < n; ++i) out[i] *= ampBlock[i];

  // 10. Amplitude LFO: the gain swings between 1 - 1.5d and 1 + 0.5d.
  ampLfo.Render(ampLfoBlock, n);
  const double bias = 1.0 - 0.5 * settings.ampLfo.depth.current;
  for (int i = 0; i < n; ++i) out[i] = static_cast<float>((bias + ampLfoBlock[i]) * out[i]);
  return true;
}

void VoiceTick(Voice& voice, int count) noexcept {
  OscillatorTick(voice.osc1, count);
  OscillatorTick(voice.osc2, count);
}

}  // namespace tarsk
