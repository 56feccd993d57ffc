#include "voice/filter.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <utility>

#include "base/exponential.h"
#include "base/simd.h"
#include "base/tangent.h"
#include "platform/vector_width.h"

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

[[gnu::always_inline]] inline double Abs(double x) noexcept { return std::abs(x); }
[[gnu::always_inline]] inline Pair Abs(Pair x) noexcept {
  // fabs clears the sign bit, and so does this.
  return reinterpret_cast<Pair>(reinterpret_cast<PairBits>(x) & PairBits{INT64_MAX, INT64_MAX});
}

// Four filters to a register where the processor has 256-bit registers. The helpers below are not
// compiled for 256-bit registers themselves; they are always inlined into the functions that are,
// so no 256-bit value ever crosses a call and gcc's note that such a call's convention depends on
// AVX does not apply. clang refuses the construction anyway, so for clang (the fuzzing build, whose
// speed does not matter) the vector travels in a struct.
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
[[gnu::always_inline]] inline Quad Widened(simd::f32x4 f) noexcept {
  return {__builtin_convertvector(f, QuadVector)};
}
#else
#pragma GCC diagnostic ignored "-Wpsabi"
using Quad = QuadVector;
[[gnu::always_inline]] inline Quad MakeQuad(const QuadVector& v) noexcept { return v; }
[[gnu::always_inline]] inline QuadVector& Lanes(Quad& q) noexcept { return q; }
[[gnu::always_inline]] inline const QuadVector& Lanes(const Quad& q) noexcept { return q; }
// Four floats widened in one instruction, which gcc's own conversion takes three for; only ever
// inlined into the 256-bit functions.
[[gnu::always_inline]] inline Quad Widened(simd::f32x4 f) noexcept {
  return __builtin_ia32_cvtps2pd256(f);
}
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
  if (std::abs(x) < kStateFloor) x = kStateFloor;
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

// The chosen response of one sample.
template <FilterMode kMode, typename T>
[[gnu::always_inline]] inline T Response(const T& x, State<T>& s,
                                         const Coefficients<T>& c) noexcept {
  const Outputs<T> o = Advance(x, s, c);
  if constexpr (kMode == FilterMode::BandPass) {
    return BandPass(x, o, c);
  } else if constexpr (kMode == FilterMode::HighPass) {
    return HighPass(x, o, c);
  } else {
    return LowPass(x, o, c);
  }
}

// The lanes of a vector of kLanes doubles, whether it is the compiler's vector or (clang's Quad)
// a structure around one.
[[gnu::always_inline]] inline Pair& Lanes(Pair& p) noexcept { return p; }
[[gnu::always_inline]] inline const Pair& Lanes(const Pair& p) noexcept { return p; }

// kLanes values, one from each of kLanes filters or calls, as one vector.
template <typename V, int kLanes, typename F>
[[gnu::always_inline]] inline V Gather(F value) noexcept {
  if constexpr (kLanes == 2) {
    return V{value(0), value(1)};
  } else {
    return MakeQuad(QuadVector{value(0), value(1), value(2), value(3)});
  }
}

// kVectors x kLanes filters with the same mode stepped side by side through a run of calls (each
// filter's calls in order, call c of every filter with the same length), writing only that mode's
// response back to the samples, and with kOdd one more filter alone after them. Between calls the
// states are lifted away from zero, as a lone call's end does. With four lanes the samples go
// four at a time: four loads per vector of filters, turned into one register per sample, and
// back.
template <typename V, int kLanes, int kVectors, bool kOdd, FilterMode kMode>
[[gnu::always_inline]] inline void RunGroup(StateVariableFilter* const* filters,
                                            const FilterCall* const* calls,
                                            int callCount) noexcept {
  constexpr int kVectorFilters = kLanes * kVectors;
  State<V> s[kVectors > 0 ? kVectors : 1];
  for (int j = 0; j < kVectors; ++j) {
    StateVariableFilter* const* f = filters + kLanes * j;
    s[j] = {Gather<V, kLanes>([f](int k) { return f[k]->previousInput; }),
            Gather<V, kLanes>([f](int k) { return f[k]->band; }),
            Gather<V, kLanes>([f](int k) { return f[k]->low; })};
  }
  State<double> oddState = LoadState(*filters[kVectorFilters - (kOdd ? 0 : 1)]);

  for (int call = 0; call < callCount; ++call) {
    Coefficients<V> q[kVectors > 0 ? kVectors : 1];
    float* samples[kVectorFilters + 1];
    for (int k = 0; k < kVectorFilters + (kOdd ? 1 : 0); ++k) samples[k] = calls[k][call].samples;
    for (int j = 0; j < kVectors; ++j) {
      const FilterCall* const* c = calls + kLanes * j;
      const auto controls = [c, call](int k) -> const StateVariableFilter::Controls& {
        return c[k][call].controls;
      };
      q[j] = {Gather<V, kLanes>([&](int k) { return controls(k).g; }),
              Gather<V, kLanes>([&](int k) { return controls(k).gh; }),
              Gather<V, kLanes>([&](int k) { return controls(k).twoRg; }),
              Gather<V, kLanes>([&](int k) { return controls(k).r; })};
    }
    const Coefficients<double> oddCoefficients =
        Scalar(calls[kVectorFilters - (kOdd ? 0 : 1)][call].controls);
    float* odd = samples[kVectorFilters];
    const int n = calls[0][call].n;
    int i = 0;
    if constexpr (kLanes == 4) {
      for (; i + 4 <= n; i += 4) {
        simd::f32x4 rows[kVectors > 0 ? kVectors : 1][4];
        for (int j = 0; j < kVectors; ++j) {
          float* const* lane = samples + 4 * j;
          for (int k = 0; k < 4; ++k) rows[j][k] = simd::Load<simd::f32x4>(lane[k] + i);
          simd::Transpose(rows[j][0], rows[j][1], rows[j][2], rows[j][3]);
        }
        for (int t = 0; t < 4; ++t) {
          for (int j = 0; j < kVectors; ++j) {
            const V x = Widened(rows[j][t]) * kInputScale;
            rows[j][t] =
                __builtin_convertvector(Lanes(Response<kMode>(x, s[j], q[j])), simd::f32x4);
          }
        }
        for (int j = 0; j < kVectors; ++j) {
          float* const* lane = samples + 4 * j;
          simd::Transpose(rows[j][0], rows[j][1], rows[j][2], rows[j][3]);
          for (int k = 0; k < 4; ++k) simd::Store(lane[k] + i, rows[j][k]);
        }
        if constexpr (kOdd) {
          for (int t = i; t < i + 4; ++t) {
            const double x = odd[t] * kInputScale;
            odd[t] = static_cast<float>(Response<kMode>(x, oddState, oddCoefficients));
          }
        }
      }
    }
    for (; i < n; ++i) {
      for (int j = 0; j < kVectors; ++j) {
        float* const* lane = samples + kLanes * j;
        const V x = Gather<V, kLanes>([lane, i](int k) { return lane[k][i]; }) * kInputScale;
        const V y = Response<kMode>(x, s[j], q[j]);
        for (int k = 0; k < kLanes; ++k) lane[k][i] = static_cast<float>(Lanes(y)[k]);
      }
      if constexpr (kOdd) {
        const double x = odd[i] * kInputScale;
        odd[i] = static_cast<float>(Response<kMode>(x, oddState, oddCoefficients));
      }
    }
    for (int j = 0; j < kVectors; ++j) {
      SnapLanes(s[j].x1);
      SnapLanes(s[j].b);
      SnapLanes(s[j].l);
    }
    SnapAwayFromZero(oddState.x1);
    SnapAwayFromZero(oddState.b);
    SnapAwayFromZero(oddState.l);
  }

  for (int j = 0; j < kVectors; ++j) {
    for (int k = 0; k < kLanes; ++k) {
      StoreState(*filters[kLanes * j + k], {Lanes(s[j].x1)[k], Lanes(s[j].b)[k], Lanes(s[j].l)[k]});
    }
  }
  if constexpr (kOdd) StoreState(*filters[kVectorFilters], oddState);
}

// K filters, two to a register and an odd one out alone.
template <int K, FilterMode kMode>
void RunTogether(StateVariableFilter* const* filters, const FilterCall* const* calls,
                 int callCount) noexcept {
  RunGroup<Pair, 2, K / 2, K % 2 != 0, kMode>(filters, calls, callCount);
}

namespace avx2 {

// kQuads x 4 filters, four to a register.
template <int kQuads, FilterMode kMode>
[[gnu::target("avx2")]] void RunQuads(StateVariableFilter* const* filters,
                                      const FilterCall* const* calls, int callCount) noexcept {
  RunGroup<Quad, 4, kQuads, false, kMode>(filters, calls, callCount);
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
void RunTogether(StateVariableFilter* const* filters, const FilterCall* const* calls, int callCount,
                 int count) noexcept {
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
    if (fresh[c]) envelopeFactor[c] = Exp(argument[c]);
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
  if (platform::ActiveVectorForm() == platform::VectorForm::kScalar) {
    // The reference: each filter alone, one sample at a time.
    for (int k = 0; k < count; ++k) {
      for (int c = 0; c < callCount; ++c) {
        filters[k]->Run(calls[k][c].samples, calls[k][c].n, calls[k][c].controls);
      }
    }
    return;
  }
  switch (static_cast<FilterMode>(filters[0]->settings.mode)) {
    case FilterMode::BandPass:
      RunTogether<FilterMode::BandPass>(filters, calls, callCount, count);
      break;
    case FilterMode::HighPass:
      RunTogether<FilterMode::HighPass>(filters, calls, callCount, count);
      break;
    default: RunTogether<FilterMode::LowPass>(filters, calls, callCount, count); break;
  }
}

}  // namespace tarsk
