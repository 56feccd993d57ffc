// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/synth_machine.h"

#include <algorithm>
#include <cmath>

#include "machine/format_value.h"
#include "machine/parameter_table.h"

namespace tarsk {

SynthMachine::SynthMachine() : MachineBase{}, builder(tableSets), service(builder, tableSets) {
  globalValues = globalBlock;
  trackValues = trackBlock;
  trackCount = 1;
  for (Voice*& voice : voices) voice = new Voice(settings, service, phaseScale);
}

SynthMachine::~SynthMachine() {
  StopWorker();
  for (Voice*& voice : voices) {
    delete voice;
    voice = nullptr;
  }
  for (WaveTableSet* set : tableSets) {
    if (!service.IsPooled(set)) delete set;
  }
  tableSets.clear();
}

void SynthMachine::Initialize() noexcept {
  phaseScale = PhaseScaleOf(static_cast<double>(timing->sampleRate));
  settings.SmoothingPass();
  for (Voice* voice : voices) VoiceTick(*voice, 1);
  // Wait until requests are pending. A fresh machine's first pass always posts them, and one step
  // moves them all into the pending list and builds the first. The step drains the request queue
  // and no other thread runs yet, so if nothing is pending after it (the host wrote the widths
  // before Initialize) nothing ever will be: one step is the whole wait either way.
  service.ServiceStep();
  StartWorker();
}

void SynthMachine::ApplyParameters() noexcept {
  // Every global value in block order; each field on its own keeps its setting when it holds
  // the no-value code. The sample rate is read at this moment: the host may change it between
  // ticks.
  const double sampleRate = static_cast<double>(timing->sampleRate);
  for (int i = 0; i < kGlobalParameterCount; ++i) {
    const ParameterRow& row = kParameterTable[i];
    // Words sit at odd offsets too: read them byte-wise, little-endian.
    const uint8_t* at = globalBlock + ParameterOffset(i);
    const int v = row.info.type == ParameterType::Word ? at[0] | (at[1] << 8) : at[0];
    if (v != row.info.noValue && row.apply != nullptr) row.apply(settings, v, sampleRate);
  }

  for (int t = 0; t < trackCount; ++t) {
    const uint8_t* entry = trackBlock + t * kTrackEntrySize;
    if (entry[0] != 0) {
      voices[t]->VoiceTrigger(entry[0], entry[1], entry[2], timing->samplesPerTick,
                              timing->sampleRate);
    }
  }
}

void SynthMachine::BeginCall(int32_t count) noexcept {
  rendered = true;
  settings.SmoothingPass();
  if (!workerRunning) service.ServiceStep();
  const int32_t ticked = count > 0 ? count : 0;
  for (int v = 0; v < trackCount; ++v) VoiceTick(*voices[v], ticked);
  if (workerRunning) service.WakeWorker();
}

void SynthMachine::EndCall() noexcept {
  if (serviceMode == ServiceMode::Deterministic) {
    // One step per pending request, and one more to collect and recycle: bounded, so a set that
    // cannot be allocated leaves its request pending for the next call instead of spinning here.
    for (int step = 0; step <= kMaxPendingRequests; ++step) {
      service.ServiceStep();
      if (!service.HasPending()) break;
    }
  }
}

bool SynthMachine::Render(float* buffer, int32_t count, int32_t /*mode*/) noexcept {
  BeginCall(count);
  bool result = false;
  if (count > 0) {
    struct Voices {
      RenderPlan& plan;
      Voice* const* voices;
      int count;
      void RenderChunk(int n, bool* sounded) noexcept {
        plan.RenderChunk(voices, count, n, sounded);
      }
      const float* Block(int v) const noexcept { return plan.Block(v); }
    } all{plan, voices, trackCount};
    result = MixVoices(buffer, count, trackCount, all);
#if TARSK_STEREO_BUSES
    playedWidth = 0.0f;
    widthPlayed = true;
#endif
  }
  EndCall();
  return result;
}

#if TARSK_STEREO_BUSES
bool SynthMachine::RenderStereo(float* left, float* right, int32_t count) noexcept {
  // Render's steps, with the voices mixed into two buses instead of one.
  BeginCall(count);

  bool result = false;
  if (count > 0) {
    // Each voice's place is taken once per call, from the key of the note it starts in this
    // call, else of its latest note.
    PanGains gains[kMaxTracks];
    for (int v = 0; v < trackCount; ++v) {
      const Voice& voice = *voices[v];
      const bool starts = voice.triggerDelay >= 0 && voice.noteCode != 255;
      gains[v] = PanLaw(VoicePosition(stereo, starts ? voice.semitone : voice.previousSemitone, v));
    }
    // Without a double (Oscillator 2 silent, or its double's level 0 as the oscillator tests it)
    // there is no pair to widen: the main reader stays in its voice's place.
    const OscillatorSettings& osc2 = settings.osc2;
    const bool doublePlays =
        osc2.mix.current > 0.0 && static_cast<float>(osc2.doubleLevel.current) != 0.0f;
    const float width = doublePlays && stereo.width > 0.0f ? std::min(stereo.width, 1.0f) : 0.0f;
    if (!widthPlayed) playedWidth = width;
    const DoubleRamp ramp = DoubleWidthRamp(playedWidth, width);
    playedWidth = width;
    widthPlayed = true;
    result = MixStereo(plan, voices, trackCount, gains, ramp, left, right, count);
  }
  EndCall();
  return result;
}

bool SynthMachine::WidthPending() const noexcept {
  if (playedWidth != 0.0f) return true;
  for (const Voice* voice : voices) {
    if (voice->wide) return true;
  }
  return false;
}
#endif

#if TARSK_EXPRESSION_SEAMS
void SynthMachine::SetVoiceExpression(int voice, const VoiceExpressionTarget& target,
                                      int rampSamples) noexcept {
  if (voice < 0 || voice >= kMaxTracks) return;
  voices[voice]->expression.Aim(target.pitchUnits, target.cutoffFactor, target.level, rampSamples);
}
#endif

void SynthMachine::ReleaseAll() noexcept {
  for (int v = 0; v < trackCount; ++v) {
    voices[v]->VoiceTrigger(255, 255, 0, timing->samplesPerTick, timing->sampleRate);
  }
}

void SynthMachine::RunCommand(int32_t index) noexcept {
  if (index == 0) platform::ShowMessage("About kx tarsk", "kx tarsk beta 3\n\n");
}

void SynthMachine::SetTrackCount(int32_t count) noexcept {
  // The host keeps the count within 1..20; clamping keeps a bad one from reaching past the voices.
  trackCount = std::clamp<int32_t>(count, 1, kMaxTracks);
}

const char* SynthMachine::FormatValue(int32_t index, int32_t value) noexcept {
  return tarsk::FormatValue(index, value);
}

void SynthMachine::SetServiceMode(ServiceMode mode) noexcept {
  if (rendered) return;
  serviceMode = mode;
  // A native worker starts parked and only the first Render wakes it: until then it may be left
  // parked for good, and the steps run in Render instead.
  if (workerThread != nullptr) workerRunning = mode == ServiceMode::Automatic;
}

void SynthMachine::StartWorker() noexcept {
  workerRunning = false;
  if (serviceMode == ServiceMode::Deterministic) return;
  if (platform::ProcessorCount() <= 1) return;
#if TARSK_WORKER_PARKS
  service.workerParked.store(1, std::memory_order_relaxed);
#endif
  // Without a thread the steps simply run inside Render, as on one processor.
  workerThread = platform::StartThread(WorkerLoop, &service);
  workerRunning = workerThread != nullptr;
}

void SynthMachine::StopWorker() noexcept {
  if (workerThread == nullptr) return;
  service.RequestStop();
  // Nothing the worker touches may be released while it runs, so a wait that times out is made
  // again until the thread has ended.
  while (!platform::WaitForThread(workerThread, 250)) {
  }
  platform::CloseThread(workerThread);
  workerThread = nullptr;
  workerRunning = false;
}

void SetServiceMode(MachineBase* machine, ServiceMode mode) noexcept {
  if (machine != nullptr) static_cast<SynthMachine*>(machine)->SetServiceMode(mode);
}

void SetVelocitySensitivity(MachineBase* machine, float s) noexcept {
  if (machine != nullptr) static_cast<SynthMachine*>(machine)->SetVelocitySensitivity(s);
}

#if TARSK_STEREO_BUSES
void SetStereoPlacement(MachineBase* machine, float spread, SpreadBy by) noexcept {
  if (machine == nullptr) return;
  StereoPlacement& stereo = static_cast<SynthMachine*>(machine)->stereo;
  stereo.spread = spread;
  stereo.by = by;
}

void SetDoubleWidth(MachineBase* machine, float width) noexcept {
  if (machine != nullptr) static_cast<SynthMachine*>(machine)->stereo.width = width;
}

bool DoubleWidthPending(MachineBase* machine) noexcept {
  return machine != nullptr && static_cast<SynthMachine*>(machine)->WidthPending();
}

bool RenderStereo(MachineBase* machine, float* left, float* right, int32_t count) noexcept {
  return machine != nullptr &&
         static_cast<SynthMachine*>(machine)->RenderStereo(left, right, count);
}
#endif

#if TARSK_EXPRESSION_SEAMS
void SetVoiceExpression(MachineBase* machine, int voice, const VoiceExpressionTarget& target,
                        int rampSamples) noexcept {
  if (machine != nullptr) {
    static_cast<SynthMachine*>(machine)->SetVoiceExpression(voice, target, rampSamples);
  }
}
#endif

}  // namespace tarsk
