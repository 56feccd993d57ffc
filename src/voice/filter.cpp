// SPDX-License-Identifier: GPL-3.0-or-later
#include "voice/filter.h"

#include <cmath>
#include <cstring>

#include "base/exponential.h"
#include "base/tangent.h"
#include "platform/vector_width.h"
#include "voice/filter_core.h"
#include "voice/kernel_forms.h"

namespace tarsk {
namespace {

using namespace filter_core;

constexpr double kPi = 3.141592653589793;
// (keyFrequency / 440)^keyTrack; this constant makes 440 Hz come out as exactly 1.0.
constexpr double kOneOver440 = 0.0022727272727272726;
// 0.0001 of the sample rate (4.4 Hz at 44100) keeps tan(pi fc) away from 0, where the filter
// would stop passing anything at all.
constexpr double kMinimumCutoff = 0.0001;

}  // namespace

StateVariableFilter::Controls StateVariableFilter::PrepareControls(int n,
                                                                   const float* envelope) noexcept {
  Controls c{};
  PrepareControls(1, &n, &envelope, &c);
  return c;
}

void StateVariableFilter::PrepareControls(int count, const int* n, const float* const* envelope,
                                          Controls* out) noexcept {
  for (int first = 0; first < count; first += kMaxPreparedCalls) {
    const int calls = count - first < kMaxPreparedCalls ? count - first : kMaxPreparedCalls;
#if TARSK_EXPRESSION_SEAMS
    PrepareSome(calls, n + first, envelope + first, out + first,
                cutoffFactors != nullptr ? cutoffFactors + first : nullptr);
#else
    PrepareSome(calls, n + first, envelope + first, out + first);
#endif
  }
}

#if TARSK_EXPRESSION_SEAMS
void StateVariableFilter::PrepareSome(int count, const int* n, const float* const* envelope,
                                      Controls* out, const float* factors) noexcept {
#else
void StateVariableFilter::PrepareSome(int count, const int* n, const float* const* envelope,
                                      Controls* out) noexcept {
#endif
  // Each stage runs over all the calls before the next, so the powers of different calls, and
  // their tangents, follow one another and the processor overlaps them; the caches see the calls
  // in order, as they would one call at a time.
  double lfoFactor[kMaxPreparedCalls];
  double envelopeFactor[kMaxPreparedCalls];
  double fc[kMaxPreparedCalls];
  double g[kMaxPreparedCalls];

  // The LFO is read after it has advanced over each call. 2^0 and e^0 are exactly 1: without LFO
  // depth or envelope amount the powers are skipped.
  float lfoValue[kMaxPreparedCalls];
  lfo.AdvanceAndValues(count, n, lfoValue);
  for (int c = 0; c < count; ++c) {
    lfoFactor[c] = lfoValue[c] == 0.0f ? 1.0 : Exp2(double{lfoValue[c]});
  }

  const double keyTrack = settings.keyTrack.current;
  if (keyFrequency != cache.keyFrequency || keyTrack != cache.keyTrack) {
    cache.keyFrequency = keyFrequency;
    cache.keyTrack = keyTrack;
    cache.keyFactor = std::pow(keyFrequency * kOneOver440, keyTrack);
  }
  const double keyFactor = cache.keyFactor;

  // A held envelope repeats its value call after call: only a changed argument is raised.
  const double envAmount = settings.envAmount.current;
  // Whole arrays, not a loop over count: the compiler makes such a loop a call to memset.
  bool fresh[kMaxPreparedCalls] = {};
  bool enveloped[kMaxPreparedCalls] = {};
  double argument[kMaxPreparedCalls] = {};
  double lastArgument = cache.envelopeArgument;
  for (int c = 0; c < count; ++c) {
    envelopeFactor[c] = 1.0;
    enveloped[c] = envelope[c] != nullptr && envAmount != 0.0;
    if (!enveloped[c]) continue;
    argument[c] = envAmount * envelope[c][0];
    fresh[c] = argument[c] != lastArgument;
    if (fresh[c]) lastArgument = argument[c];
  }
  for (int c = 0; c < count; ++c) {
    if (fresh[c]) envelopeFactor[c] = Exp(argument[c]);
  }
  for (int c = 0; c < count; ++c) {
    if (!enveloped[c]) continue;
    if (fresh[c]) {
      cache.envelopeArgument = argument[c];
      cache.envelopeFactor = envelopeFactor[c];
    }
    envelopeFactor[c] = cache.envelopeFactor;
  }

  for (int c = 0; c < count; ++c) {
    double f = envelopeFactor[c] * keyFactor * lfoFactor[c] * settings.cutoff.current;
#if TARSK_EXPRESSION_SEAMS
    if (factors != nullptr) f *= factors[c];
#endif
    // Written so that a NaN cutoff also lands on the floor instead of poisoning the states.
    if (!(f >= kMinimumCutoff)) {
      f = kMinimumCutoff;
    } else if (f > cutoffCeiling) {
      f = cutoffCeiling;
    }
    fc[c] = f;
  }
  // Only a changed cutoff takes a new tangent.
  double lastFc = cache.fc;
  for (int c = 0; c < count; ++c) {
    fresh[c] = fc[c] != lastFc;
    if (fresh[c]) lastFc = fc[c];
  }
  for (int c = 0; c < count; ++c) {
    if (fresh[c]) g[c] = Tan(kPi * fc[c]);
  }
  for (int c = 0; c < count; ++c) {
    if (fresh[c]) {
      cache.fc = fc[c];
      cache.g = g[c];
    }
    Controls& k = out[c];
    k.g = cache.g;
    k.r = settings.damping.current;  // 1/Q; negative values self-oscillate
    // Positive for every damping above -2 since g > 0, so h stays finite.
    const double h = 1.0 / (1.0 + k.g * (k.r + k.g));
    k.gh = k.g * h;
    k.twoRg = 2.0 * (k.r + k.g);
  }
}

void StateVariableFilter::Run(float* samples, int n, const Controls& controls) noexcept {
  const Coefficients<double> c = Scalar(controls);
  State<double> s = LoadState(*this);
  for (int i = 0; i < n; ++i) {
    const double x = samples[i] * kInputScale;
    const Outputs<double> o = Advance(x, s, c);
    lowPass[i] = static_cast<float>(LowPass(x, o, c));
    bandPass[i] = static_cast<float>(BandPass(x, o, c));
    highPass[i] = static_cast<float>(HighPass(x, o, c));
  }
  StoreState(*this, s);

  const float* chosen = lowPass;
  switch (static_cast<FilterMode>(settings.mode)) {
    case FilterMode::BandPass: chosen = bandPass; break;
    case FilterMode::HighPass: chosen = highPass; break;
    case FilterMode::LowPass: break;
  }
  if (n > 0) std::memcpy(samples, chosen, sizeof(float) * static_cast<size_t>(n));
}

void StateVariableFilter::Process(float* samples, int n, const float* envelope) noexcept {
  const Controls c = PrepareControls(n, envelope);
  Run(samples, n, c);
}

void FilterTogether(StateVariableFilter* const* filters, const FilterCall* const* calls,
                    int callCount, int count) noexcept {
  if (count <= 0 || count > kFilterGroup || callCount <= 0) return;
  switch (platform::ActiveVectorForm()) {
    case platform::VectorForm::k256: avx2::FilterTogether(filters, calls, callCount, count); return;
    case platform::VectorForm::kScalar:
      scalar::FilterTogether(filters, calls, callCount, count);
      return;
    case platform::VectorForm::k128: break;
  }
  sse2::FilterTogether(filters, calls, callCount, count);
}

}  // namespace tarsk
