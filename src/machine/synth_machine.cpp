#include "machine/synth_machine.h"

#include <algorithm>
#include <cmath>

#include "machine/format_value.h"

namespace tarsk {

namespace {

// Parameter indices by block, in value-block order.
constexpr int kOsc1First = 0;   // Osc1Mode .. Osc1Shift
constexpr int kOsc2First = 15;  // Osc2Mode .. Osc2Shift
constexpr int kNoByte = 255;
constexpr int kNoWord = 65535;

class ValueReader {
public:
  explicit ValueReader(const uint8_t* block) : block_(block) {}
  int Byte(int index) const { return block_[ParameterOffset(index)]; }
  // Words sit at odd offsets too: read them byte-wise, little-endian.
  int Word(int index) const {
    const uint8_t* p = block_ + ParameterOffset(index);
    return p[0] | (p[1] << 8);
  }

private:
  const uint8_t* block_;
};

double Centered(int v, double unit) { return (v - 16384) / unit; }

void ApplyOscillatorBlock(const ValueReader& r, int first, OscillatorSettings& o) {
  int v;
  if ((v = r.Byte(first + 0)) != kNoByte) o.mode.target = v;
  if ((v = r.Word(first + 1)) != kNoWord) o.shape.target = v;
  if ((v = r.Word(first + 2)) != kNoWord) o.shapeFast.target = Centered(v, 16384.0);
  if ((v = r.Word(first + 3)) != kNoWord) o.shapeSlow.target = Centered(v, 16384.0);
  if ((v = r.Word(first + 4)) != kNoWord) o.strength.target = v;
  if ((v = r.Word(first + 5)) != kNoWord) o.strengthFast.target = Centered(v, 16384.0);
  if ((v = r.Word(first + 6)) != kNoWord) o.strengthSlow.target = Centered(v, 16384.0);
  if ((v = r.Word(first + 7)) != kNoWord) o.width.target = v;
  if ((v = r.Word(first + 8)) != kNoWord) o.shift.target = v;
}

// depth, speed, wave bytes from `first` on.
void ApplyLfoBlock(const ValueReader& r, int first, double depthScale, LfoSettings& lfo) {
  int v;
  if ((v = r.Byte(first + 0)) != kNoByte) lfo.depth.target = v * depthScale / 127.0;
  if ((v = r.Byte(first + 1)) != kNoByte) lfo.speed.target = 0.01 * std::pow(1500.0, v / 127.0);
  if ((v = r.Byte(first + 2)) != kNoByte) lfo.wave = v;
}

// attack, decay, sustain, release bytes from `first` on.
void ApplyEnvelopeBlock(const ValueReader& r, int first, double sampleRate, EnvelopeSettings& e) {
  int v;
  if ((v = r.Byte(first + 0)) != kNoByte) {
    const double n = StageSamples(v, sampleRate);
    e.attackCoef = static_cast<float>(OnePoleCoefficient(n));
    // Bytes above the parameter's max still arrive from a careless host; keep the count in range.
    e.attackSamples = static_cast<int32_t>(std::clamp(std::ceil(n), 0.0, 2147483647.0));
  }
  if ((v = r.Byte(first + 1)) != kNoByte) {
    e.decayCoef = static_cast<float>(OnePoleCoefficient(StageSamples(v, sampleRate)));
  }
  if ((v = r.Byte(first + 2)) != kNoByte) e.sustain = static_cast<float>(v / 128.0);
  if ((v = r.Byte(first + 3)) != kNoByte) {
    e.releaseCoef = static_cast<float>(OnePoleCoefficient(StageSamples(v, sampleRate)));
  }
}

}  // namespace

SynthMachine::SynthMachine() : MachineBase{}, builder(tableSets), service(builder, tableSets) {
  globalValues = globalBlock;
  trackValues = trackBlock;
  trackCount = 1;
  for (Voice*& voice : voices) voice = new Voice(settings, service);
}

SynthMachine::~SynthMachine() {
  StopWorker();
  for (Voice*& voice : voices) {
    delete voice;
    voice = nullptr;
  }
  for (WaveTableSet* set : tableSets) delete set;
  tableSets.clear();
}

void SynthMachine::Initialize() noexcept {
  PhaseScale = 4294967296.0 / static_cast<double>(timing->sampleRate);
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
  const ValueReader g(globalBlock);
  ApplyOscillatorBlock(g, kOsc1First, settings.osc1);
  ApplyOscillatorBlock(g, kOsc2First, settings.osc2);

  // The sample rate is read at this moment: the host may change it between ticks.
  const double sampleRate = static_cast<double>(timing->sampleRate);
  FilterSettings& f = settings.filter;
  int v;
  if ((v = g.Word(33)) != kNoWord) {
    // 30 Hz .. 17000 Hz, exponentially: 566.66... is 17000 / 30.
    f.cutoff.target = 30.0 * std::pow(566.6666666666666, v / 32767.0) / sampleRate;
  }
  if ((v = g.Word(34)) != kNoWord) f.damping.target = FilterDamping(v);
  if ((v = g.Word(35)) != kNoWord) f.envAmount.target = Centered(v, 4096.0);
  if ((v = g.Word(36)) != kNoWord) f.keyTrack.target = Centered(v, 8192.0);
  ApplyLfoBlock(g, 37, 1.0, f.lfo);
  if ((v = g.Byte(40)) != kNoByte) f.mode = v;

  ApplyEnvelopeBlock(g, 54, sampleRate, settings.ampEnvelope);
  ApplyEnvelopeBlock(g, 10, sampleRate, settings.osc1Envelope);
  ApplyEnvelopeBlock(g, 28, sampleRate, settings.osc2Envelope);
  ApplyEnvelopeBlock(g, 41, sampleRate, settings.filterEnvelope);
  ApplyEnvelopeBlock(g, 45, sampleRate, settings.pitchEnvelope);

  ApplyLfoBlock(g, 50, 0.5, settings.pitchLfo);
  ApplyLfoBlock(g, 58, 0.5, settings.ampLfo);

  OscillatorSettings& o1 = settings.osc1;
  OscillatorSettings& o2 = settings.osc2;
  if ((v = g.Word(9)) != kNoWord) o1.pitch.target = v / 32768.0;
  if ((v = g.Word(14)) != kNoWord) o1.mix.target = v / 32768.0;
  if ((v = g.Word(24)) != kNoWord) o2.pitch.target = v / 32768.0;
  if ((v = g.Word(25)) != kNoWord) o2.doubleLevel.target = v / 32768.0;
  if ((v = g.Word(26)) != kNoWord) o2.doublePitch.target = v / 32768.0;
  if ((v = g.Word(27)) != kNoWord) o2.doubleDetune.target = (v - 16384) * 0.001220703125;
  if ((v = g.Word(32)) != kNoWord) o2.mix.target = v / 32768.0;
  if ((v = g.Byte(49)) != kNoByte) settings.pitchEnvAmount.target = (v - 64) * 0.015625;
  if ((v = g.Byte(53)) != kNoByte) {
    settings.glide.target = v == 0 ? 1.0 : OnePoleCoefficient(StageSamples(v, sampleRate));
  }

  for (int t = 0; t < trackCount; ++t) {
    const uint8_t* entry = trackBlock + t * kTrackEntrySize;
    if (entry[0] != 0) {
      voices[t]->VoiceTrigger(entry[0], entry[1], entry[2], timing->samplesPerTick,
                              timing->sampleRate);
    }
  }
}

bool SynthMachine::Render(float* buffer, int32_t count, int32_t /*mode*/) noexcept {
  settings.SmoothingPass();
  if (!workerRunning) service.ServiceStep();
  const int32_t ticked = count > 0 ? count : 0;
  for (int v = 0; v < trackCount; ++v) VoiceTick(*voices[v], ticked);

  bool result = false;
  if (count > 0) {
    struct Voices {
      Voice* const* voices;
      int count;
      void RenderChunk(int n, bool* sounded) noexcept { RenderBlocks(voices, count, n, sounded); }
      const float* Block(int v) const noexcept { return voices[v]->block; }
    } all{voices, trackCount};
    result = MixVoices(buffer, count, trackCount, all);
  }

  if (serviceMode == ServiceMode::Deterministic) {
    // One step per pending request, and one more to collect and recycle: bounded, so a set that
    // cannot be allocated leaves its request pending for the next call instead of spinning here.
    for (int step = 0; step <= kMaxPendingRequests; ++step) {
      service.ServiceStep();
      if (!service.HasPending()) break;
    }
  }
  return result;
}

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

void SynthMachine::StartWorker() noexcept {
  workerRunning = false;
  if (serviceMode == ServiceMode::Deterministic) return;
  if (platform::ProcessorCount() <= 1) return;
  // Without a thread the steps simply run inside Render, as on one processor.
  workerThread = platform::StartThread(WorkerLoop, &service);
  workerRunning = workerThread != nullptr;
}

void SynthMachine::StopWorker() noexcept {
  if (!workerRunning) return;
  service.stopRequested.store(true, std::memory_order_release);
  // Nothing the worker touches may be released while it runs, so a wait that times out is made
  // again until the thread has ended.
  while (!platform::WaitForThread(workerThread, 250)) {
  }
  platform::CloseThread(workerThread);
  workerThread = nullptr;
  workerRunning = false;
}

}  // namespace tarsk
