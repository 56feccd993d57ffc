// SPDX-License-Identifier: GPL-3.0-or-later
#include "voice/voice.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/vector_width.h"
#include "service/table_service.h"
#include "voice/kernel_forms.h"
#include "voice/render_plan.h"

namespace tarsk {

// Takes a voice from a recorded note event to finished samples. VoiceTrigger only stores the
// event; Begin counts triggerDelay down and, in the block where it runs out, renders one part
// before and one after VoiceStartNote. Each part plans its envelopes, runs their chains and passes
// through ProcessFromPitch, which leaves filter calls and gain stretches in BlockWork. Finish
// completes these for a single voice, while a render plan may filter several voices together and
// then call ApplyGains.
Voice::Voice(PatchSettings& s, TableService& service, const double& phaseScale)
    : settings(s),
      osc1(s.osc1, service, phaseScale),
      osc2(s.osc2, service, phaseScale),
      filter(s.filter, phaseScale),
      ampEnvelope(s.ampEnvelope),
      osc1Envelope(s.osc1Envelope),
      osc2Envelope(s.osc2Envelope),
      filterEnvelope(s.filterEnvelope),
      pitchEnvelope(s.pitchEnvelope),
      ampLfo(s.ampLfo, phaseScale),
      pitchLfo(s.pitchLfo, phaseScale),
      glide(s.glide)
#if TARSK_STEREO_BUSES
      ,
      filterRight(s.filter, phaseScale)
#endif
{
}

void Voice::VoiceTrigger(int32_t note, int32_t vel, int32_t delay, int32_t samplesPerTick,
                         int32_t rate) noexcept {
  // A delay of 0 fires at the first sample of the next block. A new event replaces one that is
  // still pending.
  triggerDelay = 0;
  noteCode = note;
  // The high bits hold the octave and the low four the note, counted from 1: 65 is 4 * 16 + 1 and
  // gives 1 + 48 - 1 = 48.
  semitone = (note & 15) + (note >> 4) * 12 - 1;
  if (vel != 255) velocity = static_cast<float>(vel * 0.0078125);
  if (delay != 255) {
    // In 64 bits: the host's tick length is not bounded by anything the machine controls.
    const int64_t samples = int64_t{delay} * samplesPerTick / 128;
    // A delay of 64 with 900 samples per tick gives 450. Negative results are held at 0, because a
    // negative triggerDelay means no pending event and the note would be lost.
    triggerDelay =
        static_cast<int32_t>(samples < 0 ? 0 : (samples > INT32_MAX ? INT32_MAX : samples));
  }
  sampleRate = rate;
}

void Voice::VoiceStartNote() noexcept {
  Envelope* envelopes[] = {&ampEnvelope, &osc1Envelope, &osc2Envelope, &filterEnvelope,
                           &pitchEnvelope};
  // A release returns before pitch, glide and gain are touched, so the note fades at the pitch it
  // had.
  if (noteCode == 255) {
    for (Envelope* e : envelopes) e->NoteOff();
    return;
  }
  // 8.1758 Hz is MIDI note 0; semitone 48 lies four octaves above it, at about 130.8 Hz.
  const double f = 8.1758 * std::pow(2.0, semitone * 0.08333333333333333);
  osc1.noteFrequency = f;
  osc2.noteFrequency = f;
  filter.keyFrequency = f;
  // 19000 Hz keeps the filter's tangent well away from its pole at half the sample rate; at low
  // sample rates 0.45 of the rate does the same.
  double ceiling = 19000.0 / sampleRate;
  // At 44100 Hz the ceiling is about 0.431 and stays; at 32000 Hz it would be 0.594 and becomes
  // 0.45.
  if (!(ceiling <= 0.45)) ceiling = 0.45;
  filter.cutoffCeiling = ceiling;

  // Added to what is left of an earlier glide, so the pitch carries on from where it is. Going
  // from semitone 49 to 61 adds -12 / 32 = -0.375, which starts the new note at the old pitch.
  glideOffset += (previousSemitone - semitone) * 0.03125;
  previousSemitone = semitone;

  for (OscillatorCore* core :
       {&osc1.mainCore, &osc1.doubleCore, &osc2.mainCore, &osc2.doubleCore}) {
    core->shapeClock = 0;
    core->strengthClock = 0;
  }
  for (Envelope* e : envelopes) e->NoteOn();
  const float s = settings.velocitySensitivity;
  // Sensitivity 0 gives a gain of 1 and sensitivity 1 the velocity itself; 0.5 with velocity 0.5
  // gives 0.75.
  noteGain = 1.0f - s + s * velocity;
}

bool Voice::VoiceRender(float* out, int n) noexcept {
  return RenderPlan::RenderVoice(*this, out, n);
}

// Only ampBlock is offset by `at`, as it is read once both parts have run. The other blocks are
// filled from their start, so a part must pass through ProcessFromPitch before the next one is
// planned.
bool Voice::PlanEnvelopes(int n, int at, EnvelopeChain* chains, int& count) noexcept {
  // 1. Amplitude envelope; its silence gates everything else.
  const EnvelopePlan amp = ampEnvelope.Plan(ampBlock + at, n, chains[count]);
  if (amp == EnvelopePlan::Silent) {
    ampEnvelope.level = 0.0f;
    // The other envelopes still move on by n samples, so they keep time with the amplitude
    // envelope.
    osc1Envelope.Advance(n);
    osc2Envelope.Advance(n);
    filterEnvelope.Advance(n);
    pitchEnvelope.Advance(n);
    return false;
  }
  if (amp == EnvelopePlan::Chain) ++count;
  // 2. The other envelopes; a silent one contributes zeros.
  for (auto [e, block] :
       {std::pair{&osc1Envelope, osc1EnvelopeBlock}, std::pair{&osc2Envelope, osc2EnvelopeBlock},
        std::pair{&filterEnvelope, filterEnvelopeBlock}, std::pair{&pitchEnvelope, pitchBlock}}) {
    // A slot in chains is kept only when the answer is Chain; otherwise count stays and the next
    // envelope reuses it.
    switch (e->Plan(block, n, chains[count])) {
      case EnvelopePlan::Silent:
        std::memset(block, 0, sizeof(float) * static_cast<size_t>(n));
        break;
      case EnvelopePlan::Written: break;
      case EnvelopePlan::Chain: ++count; break;
    }
  }
  return true;
}

bool Voice::Begin(BlockWork& work, float* out, int n, bool sounding) noexcept {
  work.blockStart = out;
  work.pendingFilterCount = 0;
  work.pendingGainCount = 0;
#if TARSK_EXPRESSION_SEAMS
  expression.BeginChunk(n);
#endif
#if TARSK_STEREO_BUSES
  // Comes before any rendering and before triggerDelay changes, since SplitsBlock reads that
  // field.
  ChooseChannels(work, !SplitsBlock(n) && !sounding);
#endif
  if (!SplitsBlock(n)) {
    // A delay of 40 becomes 8 after a block of 32, and the next block splits at sample 8.
    if (triggerDelay >= 0) triggerDelay -= n;
    return sounding && ProcessFromPitch(work, out, n, 0);
  }
  const int p = triggerDelay;  // 0 <= p < n
  triggerDelay -= n;
  const bool r1 = RenderPart(work, out, p, 0);
  VoiceStartNote();
  const bool r2 = RenderPart(work, out + p, n - p, p);
  // A silent part leaves its stretch of out unwritten, so it is cleared when the other part
  // sounded. If neither did, the block stays unwritten and the false result tells the caller not
  // to read it.
  if (r1 && !r2) std::memset(out + p, 0, sizeof(float) * static_cast<size_t>(n - p));
  if (r2 && !r1) std::memset(out, 0, sizeof(float) * static_cast<size_t>(p));
#if TARSK_STEREO_BUSES
  if (work.rightStart != nullptr) {
    float* right = work.rightStart;
    if (r1 && !r2) std::memset(right + p, 0, sizeof(float) * static_cast<size_t>(n - p));
    if (r2 && !r1) std::memset(right, 0, sizeof(float) * static_cast<size_t>(p));
  }
#endif
  return r1 || r2;
}

#if TARSK_STEREO_BUSES
namespace {

// Two filter states this close (in full scales) sound the same: what is left of their
// difference is below -140 dB of full scale.
constexpr double kStatesMet = 1e-7;

bool StatesMet(const StateVariableFilter& a, const StateVariableFilter& b) noexcept {
  return std::fabs(a.previousInput - b.previousInput) <= kStatesMet &&
         std::fabs(a.band - b.band) <= kStatesMet && std::fabs(a.low - b.low) <= kStatesMet;
}

}  // namespace

void Voice::ChooseChannels(BlockWork& work, bool silent) noexcept {
  // rightOffer is tested first because doubleGains is null in a mono render.
  const bool apart = work.rightOffer != nullptr && work.doubleGains->apart;
  if (apart && !wide) {
    // Both channels have been the left one so far: the right one goes on from its state.
    filterRight.previousInput = filter.previousInput;
    filterRight.band = filter.band;
    filterRight.low = filter.low;
    wide = true;
  } else if (!apart && wide) {
    // Together again: the right channel follows the left once nothing tells them apart. A mono
    // render has no right channel to keep.
    if (work.rightOffer == nullptr || silent || StatesMet(filter, filterRight)) wide = false;
  }
  // While wide outlasts apart, the right channel is still rendered separately, giving the two
  // filter states time to meet.
  work.rightStart = wide ? work.rightOffer : nullptr;
}
#endif

// The chains must run before ProcessFromPitch, which reads the blocks they fill. On false, out is
// left untouched.
bool Voice::RenderPart(BlockWork& work, float* out, int n, int at) noexcept {
  EnvelopeChain chains[kEnvelopeChains];
  int count = 0;
  if (!PlanEnvelopes(n, at, chains, count)) return false;
  RunChains(chains, count, n);
  return ProcessFromPitch(work, out, n, at);
}

// The calls run in the order they were left, as the filter's state carries from one to the next;
// the gains follow only when both channels are filtered.
void Voice::Finish(BlockWork& work) noexcept {
  for (int c = 0; c < work.pendingFilterCount; ++c) {
    const FilterCall& call = work.pendingFilter[c];
    filter.Run(call.samples, call.n, call.controls);
  }
#if TARSK_STEREO_BUSES
  if (work.rightStart != nullptr) {
    for (int c = 0; c < work.pendingFilterCount; ++c) {
      const FilterCall& call = work.pendingFilterRight[c];
      filterRight.Run(call.samples, call.n, call.controls);
    }
  }
#endif
  ApplyGains(work);
}

void Voice::ApplyGains(BlockWork& work) const noexcept {
  switch (platform::ActiveVectorForm()) {
    case platform::VectorForm::k256: avx2::ApplyGains(*this, work); return;
    case platform::VectorForm::kScalar: scalar::ApplyGains(*this, work); return;
    // k128 leaves the switch for the shared return below, as does any value without a case.
    case platform::VectorForm::k128: break;
  }
  sse2::ApplyGains(*this, work);
}

bool Voice::ProcessFromPitch(BlockWork& work, float* out, int n, int at) noexcept {
  switch (platform::ActiveVectorForm()) {
    case platform::VectorForm::k256: return avx2::ProcessFromPitch(*this, work, out, n, at);
    case platform::VectorForm::kScalar: return scalar::ProcessFromPitch(*this, work, out, n, at);
    case platform::VectorForm::k128: break;
  }
  return sse2::ProcessFromPitch(*this, work, out, n, at);
}

// Uses the scalar form whichever vector form is active.
uint32_t PitchRatio(float pitchUnits) noexcept { return scalar::PitchRatio(pitchUnits); }

void VoiceTick(Voice& voice, int count) noexcept {
  OscillatorTick(voice.osc1, count);
  OscillatorTick(voice.osc2, count);
}

}  // namespace tarsk
