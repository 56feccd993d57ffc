#include "voice/filter.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/exponential.h"
#include "platform/vector_width.h"

#include <immintrin.h>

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

// Two filters' values side by side in one register: each lane goes through exactly the
// operations a lone double would, so the results are the same bit for bit.
using Pair = double __attribute__((vector_size(16)));
using PairBits = int64_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline double Abs(double x) noexcept { return std::fabs(x); }
[[gnu::always_inline]] inline Pair Abs(Pair x) noexcept {
  // fabs clears the sign bit, and so does this.
  return reinterpret_cast<Pair>(reinterpret_cast<PairBits>(x) & PairBits{INT64_MAX, INT64_MAX});
}

// Four filters to a register where the processor has 256-bit registers. The helpers below are not compiled for 256-bit registers themselves; they are always
// inlined into the functions that are, so no 256-bit value ever crosses a call and gcc's note that
// such a call's convention depends on AVX does not apply. clang refuses the construction anyway,
// so for clang (the fuzzing build, whose speed does not matter) the vector travels in a struct.
using QuadVector = double __attribute__((vector_size(32)));
using QuadBits = int64_t __attribute__((vector_size(32)));
#if defined(__clang__)
struct Quad {
  QuadVector v;
};
[[gnu::always_inline]] inline Quad MakeQuad(const QuadVector& v) noexcept { return {v}; }
[[gnu::always_inline]] inline QuadVector& Lanes(Quad& q) noexcept { return q.v; }
[[gnu::always_inline]] inline const QuadVector& Lanes(const Quad& q) noexcept { return q.v; }
[[gnu::always_inline]] inline Quad operator+(const Quad& a, const Quad& b) noexcept {
  return {a.v + b.v};
}
[[gnu::always_inline]] inline Quad operator-(const Quad& a, const Quad& b) noexcept {
  return {a.v - b.v};
}
[[gnu::always_inline]] inline Quad operator*(const Quad& a, const Quad& b) noexcept {
  return {a.v * b.v};
}
[[gnu::always_inline]] inline Quad operator+(const Quad& a, double b) noexcept { return {a.v + b}; }
[[gnu::always_inline]] inline Quad operator-(const Quad& a, double b) noexcept { return {a.v - b}; }
[[gnu::always_inline]] inline Quad operator*(const Quad& a, double b) noexcept { return {a.v * b}; }
[[gnu::always_inline]] inline Quad operator*(double a, const Quad& b) noexcept { return {a * b.v}; }
#else
#pragma GCC diagnostic ignored "-Wpsabi"
using Quad = QuadVector;
[[gnu::always_inline]] inline Quad MakeQuad(const QuadVector& v) noexcept { return v; }
[[gnu::always_inline]] inline QuadVector& Lanes(Quad& q) noexcept { return q; }
[[gnu::always_inline]] inline const QuadVector& Lanes(const Quad& q) noexcept { return q; }
#endif

[[gnu::always_inline]] inline Quad Abs(const Quad& x) noexcept {
  return MakeQuad(reinterpret_cast<QuadVector>(
      reinterpret_cast<QuadBits>(Lanes(x)) & QuadBits{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX}));
}

// min(max(x, -limit), limit) without a comparison, so the sample loop has no branch.
template <typename T>
[[gnu::always_inline]] inline T Clamp(const T& x) noexcept {
  return (Abs(x + kStateLimit) - Abs(x - kStateLimit)) * 0.5;
}

inline void SnapAwayFromZero(double& x) noexcept {
  if (std::fabs(x) < kStateFloor) x = kStateFloor;
}

template <typename T>
struct Coefficients {
  T g;
  T gh;
  T twoRg;
  T r;
};

template <typename T>
struct State {
  T x1;  // previous input
  T b;   // band
  T l;   // low
};

// The band and low outputs of one sample.
template <typename T>
struct Outputs {
  T band;
  T low;
};

// One sample of the exact one-sample solution of the trapezoidal integration of band' = high,
// low' = band, high = x - r band - low.
template <typename T>
[[gnu::always_inline]] inline Outputs<T> Advance(const T& x, State<T>& s,
                                                 const Coefficients<T>& c) noexcept {
  const T a = x + s.x1 - c.twoRg * s.b - 2.0 * s.l;
  const T bn = s.b + c.gh * a;
  const T ln = s.l + c.g * (s.b + bn);
  // Saturation of the stored band state only; it grows with g and, through its quadratic half,
  // is asymmetric.
  s.b = Clamp(bn - c.g * (bn * bn * bn + bn * bn * 0.5));
  s.l = Clamp(ln);
  s.x1 = x;
  return {bn, ln};
}

// The three responses in 16-bit scale, still in double.
template <typename T>
[[gnu::always_inline]] inline T LowPass(const T&, const Outputs<T>& o,
                                        const Coefficients<T>&) noexcept {
  return kOutputScale * o.low;
}
template <typename T>
[[gnu::always_inline]] inline T BandPass(const T&, const Outputs<T>& o,
                                         const Coefficients<T>&) noexcept {
  return kOutputScale * o.band;
}
template <typename T>
[[gnu::always_inline]] inline T HighPass(const T& x, const Outputs<T>& o,
                                         const Coefficients<T>& c) noexcept {
  return kOutputScale * (x - c.r * o.band - o.low);
}

Coefficients<double> Scalar(const StateVariableFilter::Controls& c) noexcept {
  return {c.g, c.gh, c.twoRg, c.r};
}

State<double> LoadState(const StateVariableFilter& f) noexcept {
  return {f.previousInput, f.band, f.low};
}

// Stores a state after a call, lifting every value away from zero first.
void StoreState(StateVariableFilter& f, State<double> s) noexcept {
  SnapAwayFromZero(s.x1);
  SnapAwayFromZero(s.b);
  SnapAwayFromZero(s.l);
  f.previousInput = s.x1;
  f.band = s.b;
  f.low = s.l;
}

// SnapAwayFromZero for every lane of a state, between two calls of a run of calls.
[[gnu::always_inline]] inline void SnapLanes(Pair& x) noexcept {
  x = Abs(x) < kStateFloor ? Pair{} + kStateFloor : x;
}
[[gnu::always_inline]] inline void SnapLanes(Quad& x) noexcept {
  Lanes(x) = Lanes(Abs(x)) < kStateFloor ? QuadVector{} + kStateFloor : Lanes(x);
}

// K filters with the same mode stepped side by side through a run of calls (each filter's calls
// in order, call c of every filter with the same length), writing only that mode's response
// back to the samples. Filters go in pairs, an odd one out alone. Between calls the states are
// lifted away from zero, as a lone call's end does.
template <int K, FilterMode kMode>
void RunTogether(StateVariableFilter* const* filters, const FilterCall* const* calls,
                 int callCount) noexcept {
  constexpr int kPairs = K / 2;
  constexpr bool kOdd = K % 2 != 0;
  const auto response = [](auto x, auto o, const auto& c) {
    if constexpr (kMode == FilterMode::BandPass) {
      return BandPass(x, o, c);
    } else if constexpr (kMode == FilterMode::HighPass) {
      return HighPass(x, o, c);
    } else {
      return LowPass(x, o, c);
    }
  };

  State<Pair> pairState[kPairs > 0 ? kPairs : 1];
  for (int p = 0; p < kPairs; ++p) {
    const StateVariableFilter& f0 = *filters[2 * p];
    const StateVariableFilter& f1 = *filters[2 * p + 1];
    pairState[p] = {Pair{f0.previousInput, f1.previousInput}, Pair{f0.band, f1.band},
                    Pair{f0.low, f1.low}};
  }
  State<double> oddState = LoadState(*filters[K - 1]);

  for (int call = 0; call < callCount; ++call) {
    Coefficients<Pair> pairCoefficients[kPairs > 0 ? kPairs : 1];
    float* samples[K];
    for (int k = 0; k < K; ++k) samples[k] = calls[k][call].samples;
    for (int p = 0; p < kPairs; ++p) {
      const StateVariableFilter::Controls& c0 = calls[2 * p][call].controls;
      const StateVariableFilter::Controls& c1 = calls[2 * p + 1][call].controls;
      pairCoefficients[p] = {Pair{c0.g, c1.g}, Pair{c0.gh, c1.gh}, Pair{c0.twoRg, c1.twoRg},
                             Pair{c0.r, c1.r}};
    }
    const Coefficients<double> oddCoefficients = Scalar(calls[K - 1][call].controls);
    const int n = calls[0][call].n;
    for (int i = 0; i < n; ++i) {
      for (int p = 0; p < kPairs; ++p) {
        const Pair x = Pair{samples[2 * p][i], samples[2 * p + 1][i]} * kInputScale;
        const Pair y =
            response(x, Advance(x, pairState[p], pairCoefficients[p]), pairCoefficients[p]);
        samples[2 * p][i] = static_cast<float>(y[0]);
        samples[2 * p + 1][i] = static_cast<float>(y[1]);
      }
      if constexpr (kOdd) {
        const double x = samples[K - 1][i] * kInputScale;
        samples[K - 1][i] = static_cast<float>(
            response(x, Advance(x, oddState, oddCoefficients), oddCoefficients));
      }
    }
    for (int p = 0; p < kPairs; ++p) {
      SnapLanes(pairState[p].x1);
      SnapLanes(pairState[p].b);
      SnapLanes(pairState[p].l);
    }
    SnapAwayFromZero(oddState.x1);
    SnapAwayFromZero(oddState.b);
    SnapAwayFromZero(oddState.l);
  }

  for (int p = 0; p < kPairs; ++p) {
    const State<Pair>& s = pairState[p];
    StoreState(*filters[2 * p], {s.x1[0], s.b[0], s.l[0]});
    StoreState(*filters[2 * p + 1], {s.x1[1], s.b[1], s.l[1]});
  }
  if constexpr (kOdd) StoreState(*filters[K - 1], oddState);
}

namespace avx2 {

// One sample of four filters, from their inputs in float to the chosen response in float.
template <FilterMode kMode>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128 StepQuad(
    State<Quad>& s, const Coefficients<Quad>& q, __m128 input) noexcept {
  const Quad x = MakeQuad(reinterpret_cast<QuadVector>(_mm256_cvtps_pd(input))) * kInputScale;
  const Outputs<Quad> o = Advance(x, s, q);
  Quad y;
  if constexpr (kMode == FilterMode::BandPass) {
    y = BandPass(x, o, q);
  } else if constexpr (kMode == FilterMode::HighPass) {
    y = HighPass(x, o, q);
  } else {
    y = LowPass(x, o, q);
  }
  return _mm256_cvtpd_ps(reinterpret_cast<__m256d>(Lanes(y)));
}

// RunTogether for kQuads x 4 filters, four to a register.
template <int kQuads, FilterMode kMode>
[[gnu::target("avx2")]] void RunQuads(StateVariableFilter* const* filters,
                                      const FilterCall* const* calls, int callCount) noexcept {
  State<Quad> s[kQuads];
  for (int j = 0; j < kQuads; ++j) {
    const StateVariableFilter* const* f = filters + 4 * j;
    s[j] = {MakeQuad(QuadVector{f[0]->previousInput, f[1]->previousInput, f[2]->previousInput,
                                f[3]->previousInput}),
            MakeQuad(QuadVector{f[0]->band, f[1]->band, f[2]->band, f[3]->band}),
            MakeQuad(QuadVector{f[0]->low, f[1]->low, f[2]->low, f[3]->low})};
  }
  for (int call = 0; call < callCount; ++call) {
    Coefficients<Quad> q[kQuads];
    float* samples[4 * kQuads];
    for (int k = 0; k < 4 * kQuads; ++k) samples[k] = calls[k][call].samples;
    for (int j = 0; j < kQuads; ++j) {
      const FilterCall* const* c = calls + 4 * j;
      const auto& c0 = c[0][call].controls;
      const auto& c1 = c[1][call].controls;
      const auto& c2 = c[2][call].controls;
      const auto& c3 = c[3][call].controls;
      q[j] = {MakeQuad(QuadVector{c0.g, c1.g, c2.g, c3.g}),
              MakeQuad(QuadVector{c0.gh, c1.gh, c2.gh, c3.gh}),
              MakeQuad(QuadVector{c0.twoRg, c1.twoRg, c2.twoRg, c3.twoRg}),
              MakeQuad(QuadVector{c0.r, c1.r, c2.r, c3.r})};
    }
    const int n = calls[0][call].n;
    // Four samples at a time: four loads per quad, turned into one register per sample, and back.
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      __m128 rows[kQuads][4];
      for (int j = 0; j < kQuads; ++j) {
        float* const* lane = samples + 4 * j;
        for (int k = 0; k < 4; ++k) rows[j][k] = _mm_loadu_ps(lane[k] + i);
        _MM_TRANSPOSE4_PS(rows[j][0], rows[j][1], rows[j][2], rows[j][3]);
      }
      for (int t = 0; t < 4; ++t) {
        for (int j = 0; j < kQuads; ++j) rows[j][t] = StepQuad<kMode>(s[j], q[j], rows[j][t]);
      }
      for (int j = 0; j < kQuads; ++j) {
        float* const* lane = samples + 4 * j;
        _MM_TRANSPOSE4_PS(rows[j][0], rows[j][1], rows[j][2], rows[j][3]);
        for (int k = 0; k < 4; ++k) _mm_storeu_ps(lane[k] + i, rows[j][k]);
      }
    }
    for (; i < n; ++i) {
      for (int j = 0; j < kQuads; ++j) {
        float* const* lane = samples + 4 * j;
        alignas(16) float y[4];
        _mm_store_ps(y, StepQuad<kMode>(s[j], q[j], _mm_setr_ps(lane[0][i], lane[1][i],
                                                                 lane[2][i], lane[3][i])));
        for (int k = 0; k < 4; ++k) lane[k][i] = y[k];
      }
    }
    for (int j = 0; j < kQuads; ++j) {
      SnapLanes(s[j].x1);
      SnapLanes(s[j].b);
      SnapLanes(s[j].l);
    }
  }
  for (int j = 0; j < kQuads; ++j) {
    for (int k = 0; k < 4; ++k) {
      StoreState(*filters[4 * j + k], {Lanes(s[j].x1)[k], Lanes(s[j].b)[k], Lanes(s[j].l)[k]});
    }
  }
  // Leave the upper halves clean for the SSE code that follows.
  __builtin_ia32_vzeroupper();
}

}  // namespace avx2

template <FilterMode kMode, int... kCounts>
void RunPairs(StateVariableFilter* const* filters, const FilterCall* const* calls, int callCount,
              int count, std::integer_sequence<int, kCounts...>) noexcept {
  // One instance per group size 1..kFilterGroup; count picks it.
  ((count == kCounts + 1 ? RunTogether<kCounts + 1, kMode>(filters, calls, callCount) : void()),
   ...);
}

template <FilterMode kMode>
void RunTogether(StateVariableFilter* const* filters, const FilterCall* const* calls,
                 int callCount, int count) noexcept {
  if (platform::Use256()) {
    static_assert(kFilterGroup <= 12);
    const int quads = count / 4;
    switch (quads) {
      case 3: avx2::RunQuads<3, kMode>(filters, calls, callCount); break;
      case 2: avx2::RunQuads<2, kMode>(filters, calls, callCount); break;
      case 1: avx2::RunQuads<1, kMode>(filters, calls, callCount); break;
      default: break;
    }
    filters += 4 * quads;
    calls += 4 * quads;
    count -= 4 * quads;
    if (count == 0) return;
  }
  RunPairs<kMode>(filters, calls, callCount, count,
                  std::make_integer_sequence<int, kFilterGroup>{});
}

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
    PrepareSome(calls, n + first, envelope + first, out + first);
  }
}

void StateVariableFilter::PrepareSome(int count, const int* n, const float* const* envelope,
                                      Controls* out) noexcept {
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
  for (int c = 0; c < count; ++c) lfoValue[c] = lfo.AdvanceAndValue(n[c]);
  for (int c = 0; c < count; ++c) {
    lfoFactor[c] = lfoValue[c] == 0.0f ? 1.0 : platform::Exp2(double{lfoValue[c]});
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
  bool fresh[kMaxPreparedCalls];
  double argument[kMaxPreparedCalls];
  double lastArgument = cache.envelopeArgument;
  for (int c = 0; c < count; ++c) {
    fresh[c] = false;
    envelopeFactor[c] = 1.0;
    if (envelope[c] == nullptr || envAmount == 0.0) continue;
    argument[c] = envAmount * envelope[c][0];
    fresh[c] = argument[c] != lastArgument;
    if (fresh[c]) lastArgument = argument[c];
  }
  for (int c = 0; c < count; ++c) {
    if (fresh[c]) envelopeFactor[c] = platform::Exp(argument[c]);
  }
  for (int c = 0; c < count; ++c) {
    if (envelope[c] == nullptr || envAmount == 0.0) continue;
    if (fresh[c]) {
      cache.envelopeArgument = argument[c];
      cache.envelopeFactor = envelopeFactor[c];
    }
    envelopeFactor[c] = cache.envelopeFactor;
  }

  for (int c = 0; c < count; ++c) {
    double f = envelopeFactor[c] * keyFactor * lfoFactor[c] * settings.cutoff.current;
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
    if (fresh[c]) g[c] = std::tan(kPi * fc[c]);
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
  switch (static_cast<FilterMode>(filters[0]->settings.mode)) {
    case FilterMode::BandPass:
      RunTogether<FilterMode::BandPass>(filters, calls, callCount, count);
      break;
    case FilterMode::HighPass:
      RunTogether<FilterMode::HighPass>(filters, calls, callCount, count);
      break;
    default:
      RunTogether<FilterMode::LowPass>(filters, calls, callCount, count);
      break;
  }
}

}  // namespace tarsk
