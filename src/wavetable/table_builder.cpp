// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavetable/table_builder.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <limits>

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

// The stored sample for one product: the low 16 bits of the product truncated toward zero. Within
// +-2^62 the double converts to int64 exactly truncated; clamping beyond keeps the conversion
// defined (NaN goes to the lower bound, as fmax(NaN, -2^62) would give).
int16_t StoredSample(double product) noexcept {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  const double clamped = product > -kLimit ? (product < kLimit ? product : kLimit) : -kLimit;
  const auto whole = static_cast<uint64_t>(static_cast<int64_t>(clamped));
  return static_cast<int16_t>(static_cast<uint16_t>(whole & 0xFFFFu));
}

// Slot i of destination = the stored sample for gain * source[i step], i = 0 .. count - 1.
void StoreSamples(int16_t* destination, const float* source, int count, int step,
                  float gain) noexcept {
  int i = 0;
  // Four samples at a time. Truncated to int32, a product has the same low 16 bits as through
  // int64; out of the int32 range (and for NaN) the conversion gives 0x80000000 instead, and
  // those four samples take the exact way (so does a true -2^31, with the same result).
  const __m128i outOfRange = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
  const __m128d g = _mm_set1_pd(gain);
  for (; i + 4 <= count; i += 4) {
    const float* p = source + i * step;
    const __m128 samples =
        step == 1 ? _mm_loadu_ps(p) : _mm_setr_ps(p[0], p[step], p[2 * step], p[3 * step]);
    // float x float is exact in double, so the truncation sees the true product.
    const __m128d low = _mm_mul_pd(_mm_cvtps_pd(samples), g);
    const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(samples, samples)), g);
    const __m128i whole = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(whole, outOfRange)) != 0) {
      for (int j = 0; j < 4; ++j) {
        destination[i + j] = StoredSample(static_cast<double>(gain) * p[j * step]);
      }
    } else {
      // The low halves, sign-extended so that packing does not saturate.
      const __m128i low16 = _mm_srai_epi32(_mm_slli_epi32(whole, 16), 16);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + i), _mm_packs_epi32(low16, low16));
    }
  }
  for (; i < count; ++i) {
    // float x float is exact in double, so the truncation sees the true product.
    destination[i] = StoredSample(static_cast<double>(gain) * source[i * step]);
  }
}

}  // namespace

void StoreLevel(int16_t* destination, const float* source, int level, float gain) noexcept {
  StoreSamples(destination, source, kFftSize >> level, 1 << level, gain);
}

TableBuilder::TableBuilder(std::vector<WaveTableSet*>& sets) : tableSets(sets) {
  std::copy(kPhaseTable.begin(), kPhaseTable.end(), phaseTable);
}

float TableBuilder::RenderLevels(double shiftAmount, float blend) noexcept {
  // A level whose band limit is at most floor(shift) + 1 places no harmonic (see
  // MakeLevelSpectrum): its spectrum is the mean alone, whose transform is that mean at every
  // point. Level 7 is always one of them. Those levels take the mean directly instead of a
  // spectrum and a transform.
  const int32_t shiftWhole = static_cast<int32_t>(std::floor(shiftAmount));
  float peak = 0.0f;
  for (int level = 0; level < WaveTableSet::kLevels; ++level) {
    const int32_t count = 128 >> level;
    const int samples = kFftSize >> level, step = 1 << level;
    float* kept = levelSamples + LevelSamplesOffset(level);
    if (count - shiftWhole <= 1) {
      std::fill(kept, kept + samples, bufferA[0]);
      peak = std::max(peak, std::abs(bufferA[0]));
      continue;
    }
    // Only level 0's energy sets the gain; the others keep each harmonic's amplitude. Level 0's
    // spectrum is already in bufferB.
    if (level > 0) MakeLevelSpectrum(bufferB, bufferA, count, shiftAmount, blend);
    fft.Inverse(bufferB, bufferC);
    for (int i = 0; i < samples; ++i) {
      kept[i] = bufferC[i * step];
      peak = std::max(peak, std::abs(kept[i]));
    }
  }
  return peak;
}

void TableBuilder::Build() noexcept {
  if (!busy) return;

  // 1-2: the rising ramp -8192 .. 8128 (mean -32) and its spectrum.
  for (int i = 0; i < kFftSize; ++i) bufferA[i] = static_cast<float>(-8192 + 64 * i);
  fft.Forward(bufferA, bufferB);
  // 3-4: Width and Shape on the spectrum, back to a waveform at the ramp's scale.
  ApplyTiltAndPhase(bufferB, width, shape, phaseTable, rotation);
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
  const float peak = RenderLevels(shiftAmount, blend);
  float gain = LevelGain(energy);
  if (static_cast<double>(gain) * peak >= kSampleLimit) {
    // A sample would wrap round the 16-bit range: the gain that puts the largest sample of all
    // levels at 32767 instead. Sets that fit keep their gain exactly.
    gain = static_cast<float>(32767.0 / peak);
  }
  for (int level = 0; level < WaveTableSet::kLevels; ++level) {
    StoreSamples(outputSet->Level(level), levelSamples + LevelSamplesOffset(level),
                 kFftSize >> level, 1, gain);
  }

  // 9: delivery. A refused enqueue leaves the set registered in tableSets, freed with the
  // machine.
  replyQueue->Enqueue(outputSet);
  replyQueue = nullptr;
  busy = false;
}

}  // namespace tarsk
