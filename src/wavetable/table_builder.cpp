#include "wavetable/table_builder.h"

#include <algorithm>
#include <cmath>

#include "wavetable/spectral_shaping.h"

namespace tarsk {

namespace {

constexpr std::array<int32_t, 256> kPhaseTable = MakePhaseTable();
static_assert(kPhaseTable[0] == 6197696 && kPhaseTable[3] == 7066168);
static_assert(kPhaseTable[128] == 8388606 && kPhaseTable[129] == 8388607);

// Normalizes the unscaled transforms back to the ramp's scale; exact, a power of two.
constexpr float kInverseSize = 1.0f / 256.0f;

// Level 0 without its mean gets a root-mean-square of sqrt(2^23 / 2) = 4096 from the gain
// sqrt(2^23 / E): the unscaled inverse turns a harmonic of energy E into a mean square of 2E.
constexpr double kTargetEnergy = 8388608.0;

// Stored samples are truncated; any product below 32768 in magnitude fits 16 bits unwrapped.
constexpr double kSampleLimit = 32768.0;

float LevelGain(float energy) noexcept {
  // Written as a comparison so that E = 0 never divides.
  if (!(energy * (static_cast<double>(kGainCeiling) * kGainCeiling) > kTargetEnergy)) {
    return kGainCeiling;
  }
  return static_cast<float>(std::sqrt(kTargetEnergy / energy));
}

float LevelPeak(const float* source, int level) noexcept {
  const int step = 1 << level;
  float peak = 0.0f;
  for (int i = 0; i < (kFftSize >> level); ++i) peak = std::max(peak, std::fabs(source[i * step]));
  return peak;
}

}  // namespace

void StoreLevel(int16_t* destination, const float* source, int level, float gain) noexcept {
  // Within +-2^62 the double converts to int64 exactly truncated; clamping beyond keeps the
  // conversion defined (NaN goes to the lower bound: fmax returns its other argument).
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  const int step = 1 << level;
  const int count = kFftSize >> level;
  for (int i = 0; i < count; ++i) {
    // float x float is exact in double, so the truncation sees the true product.
    const double product = static_cast<double>(gain) * source[i * step];
    const int64_t whole = static_cast<int64_t>(std::fmin(std::fmax(product, -kLimit), kLimit));
    destination[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(whole) & 0xFFFFu));
  }
}

TableBuilder::TableBuilder(std::vector<WaveTableSet*>& sets) : tableSets(sets) {
  std::copy(kPhaseTable.begin(), kPhaseTable.end(), phaseTable);
}

float TableBuilder::RenderLevels(float gain, double shiftAmount, float blend,
                                 bool levelZeroReady) noexcept {
  float peak = 0.0f;
  for (int level = 0; level < WaveTableSet::kLevels; ++level) {
    if (level > 0 || !levelZeroReady) {
      // Only level 0's energy sets the gain; the others keep each harmonic's amplitude.
      MakeLevelSpectrum(bufferB, bufferA, 128 >> level, shiftAmount, blend);
    }
    fft.Inverse(bufferB, bufferC);
    peak = std::max(peak, LevelPeak(bufferC, level));
    StoreLevel(outputSet->Level(level), bufferC, level, gain);
  }
  return peak;
}

void TableBuilder::Build() noexcept {
  if (!busy) return;

  // 1-2: the rising ramp -8192 .. 8128 (mean -32) and its spectrum.
  for (int i = 0; i < kFftSize; ++i) bufferA[i] = static_cast<float>(-8192 + 64 * i);
  fft.Forward(bufferA, bufferB);
  // 3-4: Width and Shape on the spectrum, back to a waveform at the ramp's scale.
  ApplyTiltAndPhase(bufferB, width, shape, phaseTable);
  fft.Inverse(bufferB, bufferA);
  for (float& v : bufferA) v *= kInverseSize;
  // 5-6: Strength warps the waveform; bufferA ends as its normalized spectrum S (S[0] = mean).
  SelfPhaseWarp(bufferA, bufferB, strength);
  fft.Forward(bufferB, bufferA);
  for (float& v : bufferA) v *= kInverseSize;

  // 7: 127 and 128 both remove the even harmonics entirely (1 - 127/128 would leave 1/128).
  float blend;
  if (mode == 0) {
    blend = 1.0f;
  } else if (mode == 127) {
    blend = 0.0f;
  } else {
    blend = static_cast<float>(1.0 - mode / 128.0);
  }
  const double shiftAmount = shift * 15 / 32767.0;  // 0 .. 15 harmonics

  // 8: one gain for all levels, from level 0's energy, held at kGainCeiling.
  const float energy = MakeLevelSpectrum(bufferB, bufferA, 128, shiftAmount, blend);
  float gain = LevelGain(energy);
  const float peak = RenderLevels(gain, shiftAmount, blend, true);
  if (static_cast<double>(gain) * peak >= kSampleLimit) {
    // A sample would have wrapped round the 16-bit range: render again with the gain that
    // puts the largest sample of all levels at 32767. Sets that fit are left exactly as built.
    gain = static_cast<float>(32767.0 / peak);
    RenderLevels(gain, shiftAmount, blend, false);
  }

  // 9: delivery. A refused enqueue leaves the set registered in tableSets, freed with the
  // machine.
  replyQueue->Enqueue(outputSet);
  replyQueue = nullptr;
  busy = false;
}

}  // namespace tarsk
