// SPDX-License-Identifier: GPL-3.0-or-later
// One instance of the synthesizer inside the host: value blocks, patch settings, 20 voices, the
// table builder and service with its worker thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/patch_settings.h"
#include "base/wave_table_set.h"
#include "machine/engine_seams.h"
#include "machine/machine_base.h"
#include "machine/machine_info.h"
#include "platform/platform.h"
#include "service/table_service.h"
#include "voice/render_plan.h"
#if TARSK_STEREO_BUSES
#include "voice/stereo_buses.h"
#endif
#include "voice/voice.h"
#include "wavetable/table_builder.h"

namespace tarsk {

static_assert(kMaxTracks <= RenderPlan::kMaxVoices);

class SynthMachine : public MachineBase {
public:
  SynthMachine();
  ~SynthMachine();
  SynthMachine(const SynthMachine&) = delete;
  SynthMachine& operator=(const SynthMachine&) = delete;

  void Initialize() noexcept;
  void ApplyParameters() noexcept;
  bool Render(float* buffer, int32_t count, int32_t mode) noexcept;
  void ReleaseAll() noexcept;
  void RunCommand(int32_t index) noexcept;
  void SetTrackCount(int32_t count) noexcept;
  const char* FormatValue(int32_t index, int32_t value) noexcept;

  // Chosen before Initialize, or (the native build) before the first Render; later calls change
  // nothing.
  void SetServiceMode(ServiceMode mode) noexcept;
  // 0..1; the plug-ins' velocity sensitivity, which the host interface never sets. It acts on
  // notes that start after the call.
  void SetVelocitySensitivity(float s) noexcept { settings.velocitySensitivity = s; }
#if TARSK_STEREO_BUSES
  // Render into two channels, each voice placed by `stereo`; at a spread of 0 both carry what
  // Render writes.
  bool RenderStereo(float* left, float* right, int32_t count) noexcept;
  // Whether a stereo render's voices may still differ from the mono mix through the double
  // width: the last call played one, or a voice still plays its channels apart (engine_seams.h).
  bool WidthPending() const noexcept;
  StereoPlacement stereo;
  // The width Oscillator 2's readers were at when the last call with samples ended; a stereo
  // render ramps from there to stereo.width. A mono render is at width 0. Before the first call
  // with samples the first render starts at its width.
  float playedWidth = 0.0f;
  bool widthPlayed = false;
#endif
#if TARSK_EXPRESSION_SEAMS
  void SetVoiceExpression(int voice, const VoiceExpressionTarget& target, int rampSamples) noexcept;
#endif

  uint8_t globalBlock[kGlobalValueBlockSize];
  uint8_t trackBlock[kTrackValueBlockSize];
  Voice* voices[kMaxTracks] = {};
  RenderPlan plan;  // renders each chunk of the active voices together
  int32_t trackCount = 1;
  std::vector<WaveTableSet*> tableSets;
  TableBuilder builder;
  TableService service;
  PatchSettings settings;
#if TARSK_PROCESS_WIDE_PHASE_SCALE
  // The module's machines share the process-wide phase scale: each Initialize writes it and every
  // machine follows it.
  double& phaseScale = PhaseScale;
#else
  // Each native machine plays at its own rate, whatever other machines in the process do.
  double ownPhaseScale = PhaseScaleOf(44100.0);
  double& phaseScale = ownPhaseScale;
#endif
  bool workerRunning = false;
  platform::Thread* workerThread = nullptr;
  ServiceMode serviceMode = ServiceMode::Automatic;
  bool rendered = false;  // Render has been called

private:
  // A render call's steps before the voices are mixed (smoothing, a service step without a
  // worker, the voices' updates, the worker's wake) and after (the deterministic service's run).
  void BeginCall(int32_t count) noexcept;
  void EndCall() noexcept;
  void StartWorker() noexcept;
  void StopWorker() noexcept;
};

// Mixes `activeCount` (at most kMaxTracks) voices into buffer in chunks of at most 32 samples.
// `voices.RenderChunk(n, sounded)` renders the next n samples of every voice, each into its own
// block, and sets sounded[v]; `voices.Block(v)` is voice v's block. The first voice that sounded
// in a chunk is copied, later ones are added in voice order; a chunk nobody sounded in is zeroed.
template <typename Voices>
bool MixVoices(float* buffer, int32_t count, int32_t activeCount, Voices& voices) noexcept {
  bool result = false;
  bool sounded[kMaxTracks];
  while (count > 0) {
    const int n = count < kMaxVoiceBlock ? count : kMaxVoiceBlock;
    voices.RenderChunk(n, sounded);
    bool sounding = false;
    for (int v = 0; v < activeCount; ++v) {
      if (!sounded[v]) continue;
      const float* block = voices.Block(v);
      if (!sounding) {
        for (int i = 0; i < n; ++i) buffer[i] = block[i];
        sounding = true;
      } else {
        for (int i = 0; i < n; ++i) buffer[i] += block[i];
      }
    }
    if (!sounding) {
      for (int i = 0; i < n; ++i) buffer[i] = 0.0f;
    }
    result |= sounding;
    buffer += n;
    count -= n;
  }
  return result;
}

}  // namespace tarsk
