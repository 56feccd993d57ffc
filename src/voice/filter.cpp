#include "voice/filter.h"

#include <cmath>
#include <cstring>

namespace tarsk {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kInputScale = 1.0 / 32768.0;  // 16-bit scale to full scales
constexpr double kOutputScale = 32768.0;
// (keyFrequency / 440)^keyTrack; this constant makes 440 Hz come out as exactly 1.0.
constexpr double kOneOver440 = 0.0022727272727272726;
// 0.0001 of the sample rate (4.4 Hz at 44100) keeps tan(pi fc) away from 0, where the filter
// would stop passing anything at all.
constexpr double kMinimumCutoff = 0.0001;
constexpr double kStateLimit = 10.0;  // +/-10 full scales = +/-327680 in 16-bit scale
// Below this magnitude a state is replaced by +5e-6: decaying toward 0 it would reach subnormal
// numbers, which cost dearly on x86 without the flush-to-zero mode we must not switch on.
constexpr double kStateFloor = 5e-6;

// min(max(x, -limit), limit) without a comparison, so the sample loop has no branch.
inline double Clamp(double x) noexcept {
  return (std::fabs(x + kStateLimit) - std::fabs(x - kStateLimit)) * 0.5;
}

inline void SnapAwayFromZero(double& x) noexcept {
  if (std::fabs(x) < kStateFloor) x = kStateFloor;
}

}  // namespace

void StateVariableFilter::Process(float* samples, int n, const float* envelope) noexcept {
  // Control values, once per call. The LFO is read after it has advanced over this call.
  const float lfoValue = lfo.AdvanceAndValue(n);
  // 2^0 and e^0 are exactly 1: without LFO depth or envelope amount the powers are skipped.
  const double lfoFactor = lfoValue == 0.0f ? 1.0 : std::exp2(double{lfoValue});
  const double keyTrack = settings.keyTrack.current;
  if (keyFrequency != cache.keyFrequency || keyTrack != cache.keyTrack) {
    cache.keyFrequency = keyFrequency;
    cache.keyTrack = keyTrack;
    cache.keyFactor = std::pow(keyFrequency * kOneOver440, keyTrack);
  }
  const double keyFactor = cache.keyFactor;
  const double envAmount = settings.envAmount.current;
  const double envelopeFactor =
      envelope != nullptr && envAmount != 0.0 ? std::exp(envAmount * envelope[0]) : 1.0;
  double fc = envelopeFactor * keyFactor * lfoFactor * settings.cutoff.current;
  // Written so that a NaN cutoff also lands on the floor instead of poisoning the states.
  if (!(fc >= kMinimumCutoff)) {
    fc = kMinimumCutoff;
  } else if (fc > cutoffCeiling) {
    fc = cutoffCeiling;
  }
  if (fc != cache.fc) {
    cache.fc = fc;
    cache.g = std::tan(kPi * fc);
  }
  const double g = cache.g;
  const double r = settings.damping.current;  // 1/Q; negative values self-oscillate
  // Positive for every damping above -2 since g > 0, so h stays finite.
  const double h = 1.0 / (1.0 + g * (r + g));
  const double gh = g * h;
  const double twoRg = 2.0 * (r + g);

  double x1 = previousInput;
  double b = band;
  double l = low;
  for (int i = 0; i < n; ++i) {
    const double x = samples[i] * kInputScale;
    // Exact one-sample solution of the trapezoidal integration of band' = high, low' = band,
    // high = x - r band - low.
    const double a = x + x1 - twoRg * b - 2.0 * l;
    const double bn = b + gh * a;
    const double ln = l + g * (b + bn);
    lowPass[i] = static_cast<float>(kOutputScale * ln);
    bandPass[i] = static_cast<float>(kOutputScale * bn);
    highPass[i] = static_cast<float>(kOutputScale * (x - r * bn - ln));
    // Saturation of the stored band state only; it grows with g and, through its quadratic
    // half, is asymmetric.
    b = Clamp(bn - g * (bn * bn * bn + bn * bn * 0.5));
    l = Clamp(ln);
    x1 = x;
  }
  SnapAwayFromZero(x1);
  SnapAwayFromZero(b);
  SnapAwayFromZero(l);
  previousInput = x1;
  band = b;
  low = l;

  const float* chosen = lowPass;
  switch (static_cast<FilterMode>(settings.mode)) {
    case FilterMode::BandPass: chosen = bandPass; break;
    case FilterMode::HighPass: chosen = highPass; break;
    case FilterMode::LowPass: break;
  }
  if (n > 0) std::memcpy(samples, chosen, sizeof(float) * static_cast<size_t>(n));
}

}  // namespace tarsk
