// The oscillator's sample loop. A core keeps the next 16 output samples in a ring scaled by 256;
// whenever the phase reaches a new table sample, the change of held value is spread over those
// 16 samples along the band-limited step, so the output is the held value with each jump
// replaced by a step whose spectrum ends below half the sample rate.
#include "voice/oscillator.h"

#include <algorithm>
#include <bit>

#include <immintrin.h>

#include "platform/vector_width.h"

namespace tarsk {

namespace {

// The ceiling applies to the product's high word, before the final << 4: above it the shifted
// value would exceed kIncrementCeiling (and, further up, wrap).
constexpr uint32_t kCeilingHigh = kIncrementCeiling >> 4;
static_assert(kCeilingHigh == 121739435u);
static_assert((kCeilingHigh << 4) == kIncrementCeiling);

// Level 0 covers every increment below 2^24, one level-0 sample (256 per cycle); each level above
// doubles that. The ceiling's top bit is 30, so the ceiling itself selects level 7.
constexpr int kLevel0Shift = 24;
static_assert(static_cast<int>(std::bit_width(kIncrementCeiling)) - kLevel0Shift ==
              WaveTableSet::kLevels - 1);

// Where a call reads its table. The mip level is chosen once per call, from the block's last
// increment: level L is used from 2^(23+L) up to 2^(24+L), where its top harmonic (128 >> L) lies
// between a quarter and half of the sample rate. kLevelBias moves it for a test's broken core.
struct TableLevel {
  int shift;               // kLevel0Shift + level: phase >> shift is the table index
  uint32_t mask;           // the phase bits below the index
  const int16_t* samples;  // the level's samples
};

template <int kLevelBias = 0>
inline TableLevel ChooseLevel(const WaveTableSet& table, uint32_t base,
                              uint32_t lastRatio) noexcept {
  const uint32_t lastIncrement = OscillatorIncrement(base, lastRatio);
  const int chosen = std::max(0, static_cast<int>(std::bit_width(lastIncrement)) - kLevel0Shift);
  const int level = std::clamp(chosen + kLevelBias, 0, WaveTableSet::kLevels - 1);
  const int shift = kLevel0Shift + level;
  return {shift, (uint32_t{1} << shift) - 1, table.Level(level)};
}

// Overflow bounds of the correction in 32-bit signed arithmetic: D is the difference of two
// 16-bit samples, |D| <= 65535, so |D >> 3| <= 8192, and the step stays within 36000 (its
// overshoot is about 35140), so a product stays within 2.95e8. A ring slot collects at most 16
// corrections, one per sample between its reuse and its output, each a product >> 4, on top of
// a held value scaled by 256.
constexpr int64_t kMaxStep = 36000;
constexpr int64_t kMaxScaledDifference = 8192;
static_assert(kMaxStep * kMaxScaledDifference < int64_t{1} << 31);
static_assert(16 * ((kMaxStep * kMaxScaledDifference) >> 4) + (int64_t{32768} << 8) <
              int64_t{1} << 31);



// Every correction is a multiply-add of 16 taps by one difference, done with pmaddwd: it multiplies
// pairs of signed 16-bit lanes and adds each pair into one 32-bit lane. A tap t is too wide for 16
// bits, so it is stored as its two halves (t >> 1, t - (t >> 1)) and the difference D twice:
// (t >> 1) * D + (t - (t >> 1)) * D = t * D, exactly the 32-bit product of the scalar form.
static_assert(kMaxStep / 2 + 1 < 32768 && kMaxScaledDifference < 32768);

constexpr int32_t MultiplyPair(int32_t low, int32_t high) noexcept {
  return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) |
                              static_cast<uint16_t>(static_cast<uint32_t>(low)));
}

// The ring's 16 slots live in four registers of four slots, plus a fifth for the slots 16..19
// ahead while a group of four samples is rendered. A correction that starts at slot r of the
// first register covers slots r..r+15: rotated[r][q][p] is the pair of tap (p - r) & 15 at
// sub-sample position q, so vector v of a row lands on register v, except that the r lanes of
// vector 0 below r belong to the fifth register (taps 16 - r .. 15). Four rotations (16 KiB)
// cover every sample of a group, the position in the group being fixed by the unrolled loop.
// Rows are 64 bytes, so each vector load is aligned.
struct StepTaps {
  alignas(64) int32_t rotated[4][64][16];
};

const StepTaps& StepTapsByPosition() noexcept {
  static const StepTaps taps = [] {
    StepTaps t{};
    for (int r = 0; r < 4; ++r) {
      for (int q = 0; q < 64; ++q) {
        for (int p = 0; p < 16; ++p) {
          const int32_t tap = BlepTable[64 * ((p - r) & 15) + q];
          t.rotated[r][q][p] = MultiplyPair(tap >> 1, tap - (tap >> 1));
        }
      }
    }
    return t;
  }();
  return taps;
}

// Slots t..t+19 of the output, scaled by 256, for the group of four samples starting at t.
struct Window {
  __m128i r0, r1, r2, r3, r4;
};

// Lanes below kSlot: the part of vector 0 that wraps into the fifth register.
template <int kSlot>
inline __m128i WrapMask() noexcept {
  return _mm_set_epi32(0, kSlot > 2 ? -1 : 0, kSlot > 1 ? -1 : 0, kSlot > 0 ? -1 : 0);
}

// Adds (tap * D) >> 4 for the 16 taps of the correction of sample t + kSlot. A sample whose index
// did not change has D = 0 and adds nothing, so the loop needs no branch.
template <int kSlot>
inline void AddStep(Window& w, const int32_t* row, int32_t differencePair) noexcept {
  const __m128i d = _mm_set1_epi32(differencePair);
  const __m128i* t = reinterpret_cast<const __m128i*>(row);
  const auto product = [d, t](int v) {
    return _mm_srai_epi32(_mm_madd_epi16(_mm_load_si128(t + v), d), 4);
  };
  // Each product is added where it is made. With eight vector registers (the 32-bit build), five
  // of them the window, the compiler would otherwise regroup the sums (exact in any order), keep
  // a group's sixteen products alive at once and spill them; the empty statements below hold it
  // to this order there.
#if defined(__x86_64__)
  const auto settle = [](__m128i&) {};
#else
  const auto settle = [](__m128i& r) { asm("" : "+x"(r)); };
#endif
  const __m128i p0 = product(0);
  if constexpr (kSlot == 0) {
    w.r0 = _mm_add_epi32(w.r0, p0);
  } else {
    const __m128i wrap = WrapMask<kSlot>();
    w.r0 = _mm_add_epi32(w.r0, _mm_andnot_si128(wrap, p0));
    w.r4 = _mm_add_epi32(w.r4, _mm_and_si128(wrap, p0));
    settle(w.r4);
  }
  settle(w.r0);
  w.r1 = _mm_add_epi32(w.r1, product(1));
  settle(w.r1);
  w.r2 = _mm_add_epi32(w.r2, product(2));
  settle(w.r2);
  w.r3 = _mm_add_epi32(w.r3, product(3));
  settle(w.r3);
}

// Lane 3 of v in every lane.
inline __m128i Broadcast3(__m128i v) noexcept {
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
}

// Each lane's predecessor: v moved up one lane, with lane 3 of the previous group in lane 0.
inline __m128i FollowOn(__m128i v, __m128i previous) noexcept {
  return _mm_or_si128(_mm_slli_si128(v, 4), _mm_srli_si128(previous, 12));
}

// The next min(count, 4) ratios, and 0 in the lanes past the block's end.
inline __m128i LoadRatios(const uint32_t* ratios, int count) noexcept {
  if (count >= 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ratios));
  const __m128i first = _mm_cvtsi32_si128(static_cast<int32_t>(ratios[0]));
  if (count == 1) return first;
  const __m128i second = _mm_cvtsi32_si128(static_cast<int32_t>(ratios[1]));
  const __m128i pair = _mm_unpacklo_epi32(first, second);
  if (count == 2) return pair;
  return _mm_unpacklo_epi64(pair, _mm_cvtsi32_si128(static_cast<int32_t>(ratios[2])));
}

// OscillatorIncrement for four ratios: the high words of the 32 x 32 -> 64 products of the even
// and the odd lanes, the ceiling, and the shift.
inline __m128i Increments(__m128i ratios, __m128i base) noexcept {
  const __m128i even = _mm_mul_epu32(ratios, base);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(ratios, 32), base);
  const __m128i high = _mm_or_si128(_mm_srli_epi64(even, 32),
                                    _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
  // SSE2 compares signed only: flipping the top bits of both sides orders them as unsigned.
  const __m128i flippedCeiling = _mm_set1_epi32(static_cast<int32_t>(kCeilingHigh ^ 0x80000000u));
  const __m128i below =
      _mm_cmpgt_epi32(flippedCeiling, _mm_xor_si128(high, _mm_set1_epi32(INT32_MIN)));
  const __m128i capped = _mm_or_si128(_mm_and_si128(below, high),
                                      _mm_andnot_si128(below, _mm_set1_epi32(kCeilingHigh)));
  return _mm_slli_epi32(capped, 4);
}

// MultiplyPair(D, D) in each lane.
inline __m128i MultiplyPairs(__m128i difference) noexcept {
  return _mm_or_si128(_mm_slli_epi32(difference, 16),
                      _mm_and_si128(difference, _mm_set1_epi32(0xFFFF)));
}

// numerator / divisor in each lane, through double. The numerator is below 2^31 and the divisor
// below 2^25, so both convert exactly, and the truncated quotient is the integer one: a quotient
// k + r/b with r > 0 lies at least 1/b below k + 1, more than half a unit in the last place of
// k + 1 as long as (k + 1) b < 2^53, and (k + 1) b <= numerator + b < 2^32.
inline __m128i Quotients(__m128i numerator, __m128i divisor) noexcept {
  const __m128i upperNumerator = _mm_shuffle_epi32(numerator, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128i upperDivisor = _mm_shuffle_epi32(divisor, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128i low = _mm_cvttpd_epi32(
      _mm_div_pd(_mm_cvtepi32_pd(numerator), _mm_cvtepi32_pd(divisor)));
  const __m128i high = _mm_cvttpd_epi32(
      _mm_div_pd(_mm_cvtepi32_pd(upperNumerator), _mm_cvtepi32_pd(upperDivisor)));
  return _mm_unpacklo_epi64(low, high);
}

// The low 32 bits of each lane's product: two 32 x 32 -> 64 multiplies of the even and the odd
// lanes, their low halves put back in order.
inline __m128i MultiplyLow(__m128i a, __m128i b) noexcept {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Quotients without a division, for lanes where x / m < 128 (the others get a value of no
// use): the float estimate x (1/m) + 7/8 lies within 1/16 of x / m + 7/8 (the reciprocal's
// relative error is at most 1.5 x 2^-12 on every processor, the conversions, the product and
// the sum add below 2^-15 together) and truncates to the quotient k or to k + 1; it is k + 1
// exactly when (k + 1) m > x, a product below x + m < 2^31.
inline __m128i EstimatedQuotients(__m128i x, __m128i m) noexcept {
  const __m128 estimate = _mm_add_ps(
      _mm_mul_ps(_mm_cvtepi32_ps(x), _mm_rcp_ps(_mm_cvtepi32_ps(m))), _mm_set1_ps(0.875f));
  const __m128i above = _mm_cvttps_epi32(estimate);
  return _mm_add_epi32(above, _mm_cmpgt_epi32(MultiplyLow(above, m), x));
}

// Lanes kLanes..3 of low followed by lanes 0..kLanes-1 of high: four consecutive slots from a run
// of eight, as the ring's rotation asks for them.
template <int kLanes>
inline __m128i Join(__m128i low, __m128i high) noexcept {
  if constexpr (kLanes == 0) {
    return low;
  } else if constexpr (kLanes == 4) {
    return high;
  } else {
    return _mm_or_si128(_mm_srli_si128(low, 4 * kLanes), _mm_slli_si128(high, 16 - 4 * kLanes));
  }
}

// The ring is read and written as the four vectors of its storage, so that every load of it
// matches a store of the call before exactly; the rotation by ringPos happens in registers.
template <int kLanes>
inline Window LoadRotated(const int32_t* ring, int quarter) noexcept {
  const auto at = [ring, quarter](int v) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + 4 * ((quarter + v) & 3)));
  };
  const __m128i a = at(0), b = at(1), c = at(2), d = at(3);
  return {Join<kLanes>(a, b), Join<kLanes>(b, c), Join<kLanes>(c, d), Join<kLanes>(d, a),
          _mm_setzero_si128()};
}

// Window slot k is ring[(ringPos + k) & 15].
inline Window LoadWindow(const int32_t* ring, int32_t ringPos) noexcept {
  const int quarter = ringPos >> 2;
  switch (ringPos & 3) {
    case 0: return LoadRotated<0>(ring, quarter);
    case 1: return LoadRotated<1>(ring, quarter);
    case 2: return LoadRotated<2>(ring, quarter);
    default: return LoadRotated<3>(ring, quarter);
  }
}

// ring[(pos + k) & 15] = slot k of a, b, c, d.
template <int kLanes>
inline void StoreRotated(int32_t* ring, int quarter, __m128i a, __m128i b, __m128i c,
                         __m128i d) noexcept {
  const auto at = [ring, quarter](int v) {
    return reinterpret_cast<__m128i*>(ring + 4 * ((quarter + v) & 3));
  };
  _mm_storeu_si128(at(0), Join<4 - kLanes>(d, a));
  _mm_storeu_si128(at(1), Join<4 - kLanes>(a, b));
  _mm_storeu_si128(at(2), Join<4 - kLanes>(b, c));
  _mm_storeu_si128(at(3), Join<4 - kLanes>(c, d));
}

template <int kFrom>
inline void StoreFrom(int32_t* ring, int32_t pos, const Window& w) noexcept {
  const __m128i a = Join<kFrom>(w.r0, w.r1), b = Join<kFrom>(w.r1, w.r2),
                c = Join<kFrom>(w.r2, w.r3), d = Join<kFrom>(w.r3, w.r4);
  const int quarter = pos >> 2;
  switch (pos & 3) {
    case 0: StoreRotated<0>(ring, quarter, a, b, c, d); break;
    case 1: StoreRotated<1>(ring, quarter, a, b, c, d); break;
    case 2: StoreRotated<2>(ring, quarter, a, b, c, d); break;
    default: StoreRotated<3>(ring, quarter, a, b, c, d); break;
  }
}

// The ring after the block: the 16 slots from window slot `from` on, starting at ring[pos].
inline void StoreWindow(int32_t* ring, int32_t pos, const Window& w, int from) noexcept {
  switch (from) {
    case 0: StoreFrom<0>(ring, pos, w); break;
    case 1: StoreFrom<1>(ring, pos, w); break;
    case 2: StoreFrom<2>(ring, pos, w); break;
    default: StoreFrom<3>(ring, pos, w); break;
  }
}

// The first count (1..3) lanes of v.
inline void StorePartial(float* out, __m128 v, int count) noexcept {
  if (count == 1) {
    _mm_store_ss(out, v);
    return;
  }
  _mm_storel_pi(reinterpret_cast<__m64*>(out), v);
  if (count == 3) _mm_store_ss(out + 2, _mm_movehl_ps(v, v));
}

// What the first pass hands to the second: per sample the held value scaled by 256, the
// difference pair of its correction (0 where the index did not change) and its sub-sample
// position, and the core's state after the block.
struct Block {
  alignas(16) int32_t heldScaled[32];
  alignas(16) int32_t differencePair[32];
  alignas(16) int32_t position[32];
  const int16_t* samples;  // the level read
  uint32_t phase;
  int32_t lastIndex;
  int32_t held;
};

// The held values of the group starting at t (a multiple of 4).
inline __m128i HeldScaled(const Block& block, int t) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(block.heldScaled + t));
}

// First pass, four samples at a time: the phase, the value held, the difference a correction
// adds and the sub-sample position. A block whose n is not a multiple of four is padded with
// ratios of 0, which leave phase, index and held where they are, so lane 3 of the last group
// always carries the state out. Needs a table.
template <CoreRenderFault kFault>
inline void FirstPass(const OscillatorCore& core, int n, const uint32_t* ratios,
                      Block& block) noexcept {
  constexpr bool kStepCorrection = kFault != CoreRenderFault::kNoStepCorrection;
  constexpr int kLevelBias = kFault == CoreRenderFault::kLevelOneTooLow ? -1 : 0;
  constexpr bool kPositions = kStepCorrection && kFault != CoreRenderFault::kPositionZero;
  const uint32_t base = PhaseIncrement(PhaseScale * core.frequency);
  const auto [shift, mask, samples] = ChooseLevel<kLevelBias>(*core.table, base, ratios[n - 1]);

  const __m128i baseV = _mm_set1_epi32(static_cast<int32_t>(base));
  const __m128i shiftV = _mm_cvtsi32_si128(shift);
  const __m128i maskV = _mm_set1_epi32(static_cast<int32_t>(mask));
  const __m128i lastSampleV = _mm_set1_epi32(core.lastSample);
  // The previous group's values, used from lane 3.
  __m128i phaseV = _mm_set1_epi32(static_cast<int32_t>(core.phase));
  __m128i indexV = _mm_set1_epi32(core.lastIndex);
  __m128i heldV = lastSampleV;
  __m128i changedSoFar = _mm_setzero_si128();  // all ones once an index changed in this block
  for (int g = 0; g < n; g += 4) {
    const __m128i d = Increments(LoadRatios(ratios + g, n - g), baseV);
    // Running sum of the four increments on top of the phase so far.
    __m128i sum = _mm_add_epi32(d, _mm_slli_si128(d, 4));
    sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
    const __m128i phases = _mm_add_epi32(sum, Broadcast3(phaseV));
    // At most 256 >> level: the index stays inside the level's samples, and fits 16 bits.
    const __m128i index = _mm_srl_epi32(phases, shiftV);
    const __m128i same = _mm_cmpeq_epi32(index, FollowOn(index, indexV));
    __m128i changed = _mm_andnot_si128(same, _mm_set1_epi32(-1));
    changed = _mm_or_si128(changed, _mm_slli_si128(changed, 4));
    changed = _mm_or_si128(changed, _mm_slli_si128(changed, 8));
    changedSoFar = _mm_or_si128(Broadcast3(changedSoFar), changed);
    // The table samples, each in the upper half of its lane, so one arithmetic shift extends them;
    // two chains of inserts, not one, halve the latency.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lower = _mm_insert_epi16(
        _mm_insert_epi16(zero, samples[_mm_extract_epi16(index, 0)], 1),
        samples[_mm_extract_epi16(index, 2)], 3);
    const __m128i upper = _mm_insert_epi16(
        _mm_insert_epi16(zero, samples[_mm_extract_epi16(index, 4)], 5),
        samples[_mm_extract_epi16(index, 6)], 7);
    const __m128i s = _mm_srai_epi32(_mm_or_si128(lower, upper), 16);
    // Held is kept, not reloaded, while the index stays; once it has changed in this block, held
    // is the sample the index names. Before that it is the value the core came in with, which
    // after a table or level change may differ from the sample its index now names.
    const __m128i held = _mm_or_si128(_mm_and_si128(changedSoFar, s),
                                      _mm_andnot_si128(changedSoFar, lastSampleV));
    _mm_store_si128(reinterpret_cast<__m128i*>(block.heldScaled + g), _mm_slli_epi32(held, 8));
    if constexpr (kStepCorrection) {
      const __m128i difference =
          _mm_andnot_si128(same, _mm_srai_epi32(_mm_sub_epi32(s, FollowOn(held, heldV)), 3));
      _mm_store_si128(reinterpret_cast<__m128i*>(block.differencePair + g),
                      MultiplyPairs(difference));
    }
    if constexpr (kPositions) {
      // How long ago the phase crossed into its sample, in 1/64 of an output sample. Below an
      // increment of 64 the sixty-fourth is 0 and the position is taken as 0 instead of dividing
      // by zero: the divisor is forced to 1 there and the numerator to 0.
      const __m128i sixtyFourth = _mm_srli_epi32(d, 6);
      const __m128i below64 = _mm_cmpeq_epi32(sixtyFourth, _mm_setzero_si128());
      const __m128i x = _mm_andnot_si128(below64, _mm_and_si128(phases, maskV));
      const __m128i m = _mm_sub_epi32(sixtyFourth, below64);
      const __m128i q = Quotients(x, m);
      _mm_store_si128(reinterpret_cast<__m128i*>(block.position + g),
                      _mm_and_si128(q, _mm_set1_epi32(63)));
    } else {
      _mm_store_si128(reinterpret_cast<__m128i*>(block.position + g), _mm_setzero_si128());
    }
    phaseV = phases;
    indexV = index;
    heldV = held;
  }
  block.samples = samples;
  block.phase = static_cast<uint32_t>(_mm_cvtsi128_si32(Broadcast3(phaseV)));
  block.lastIndex = _mm_cvtsi128_si32(Broadcast3(indexV));
  block.held = _mm_cvtsi128_si32(Broadcast3(heldV));
}

// Where a block reads: the base increment and the table level, and whether the core is consistent
// with them, its index the one its phase names at that level and its held value that index's
// sample.
struct BlockStart {
  uint32_t base;
  TableLevel level;
  bool consistent;
};

inline BlockStart StartBlock(const OscillatorCore& core, int n, const uint32_t* ratios) noexcept {
  const uint32_t base = PhaseIncrement(PhaseScale * core.frequency);
  const TableLevel level = ChooseLevel(*core.table, base, ratios[n - 1]);
  const uint32_t startIndex = core.phase >> level.shift;
  const bool consistent = static_cast<uint32_t>(core.lastIndex) == startIndex &&
                          level.samples[startIndex] == core.lastSample;
  return {base, level, consistent};
}

// The first pass for a core whose state is consistent with its table and level: its index is
// the one its phase names at the chosen level and its held value is that index's sample. That is
// the case for every block but one after a table or level change; for that one it returns false
// and writes nothing, and FirstPass runs instead.
//
// Consistency buys two things. Held needs no select: until the index first changes it is
// samples[lastIndex] = lastSample, so every lane holds the sample its index names. And where the
// index changed, the phase crossed into its sample during this step, so the position within the
// sample, x, is below the increment d: with m = d >> 6 >= 1, x < 64 (m + 1) and x / m < 128,
// which EstimatedQuotients needs. The phases and positions come first, for the whole block, and
// the table reads after them, so that each loop keeps few values in registers (eight of them in
// the 32-bit build).
inline bool FirstPassConsistent(const OscillatorCore& core, int n, const uint32_t* ratios,
                                Block& block) noexcept {
  const BlockStart start = StartBlock(core, n, ratios);
  if (!start.consistent) return false;
  const uint32_t base = start.base;
  const auto [shift, mask, samples] = start.level;

  const __m128i baseV = _mm_set1_epi32(static_cast<int32_t>(base));
  const __m128i shiftV = _mm_cvtsi32_si128(shift);
  const __m128i maskV = _mm_set1_epi32(static_cast<int32_t>(mask));
  __m128i phaseV = _mm_set1_epi32(static_cast<int32_t>(core.phase));
  alignas(16) int32_t indices[32];
  for (int g = 0; g < n; g += 4) {
    const __m128i d = Increments(LoadRatios(ratios + g, n - g), baseV);
    __m128i sum = _mm_add_epi32(d, _mm_slli_si128(d, 4));
    sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
    const __m128i phases = _mm_add_epi32(sum, Broadcast3(phaseV));
    _mm_store_si128(reinterpret_cast<__m128i*>(indices + g), _mm_srl_epi32(phases, shiftV));
    // Below an increment of 64 the position is 0: numerator 0, divisor 1.
    const __m128i sixtyFourth = _mm_srli_epi32(d, 6);
    const __m128i below64 = _mm_cmpeq_epi32(sixtyFourth, _mm_setzero_si128());
    const __m128i q = EstimatedQuotients(_mm_andnot_si128(below64, _mm_and_si128(phases, maskV)),
                                         _mm_sub_epi32(sixtyFourth, below64));
    _mm_store_si128(reinterpret_cast<__m128i*>(block.position + g),
                    _mm_and_si128(q, _mm_set1_epi32(63)));
    phaseV = phases;
  }
  __m128i indexV = _mm_set1_epi32(core.lastIndex);
  __m128i heldV = _mm_set1_epi32(core.lastSample);
  for (int g = 0; g < n; g += 4) {
    const int32_t* at = indices + g;
    const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i same = _mm_cmpeq_epi32(index, FollowOn(index, indexV));
    // Each sample in the upper half of its lane, so one arithmetic shift extends it.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lower =
        _mm_insert_epi16(_mm_insert_epi16(zero, samples[at[0]], 1), samples[at[1]], 3);
    const __m128i upper =
        _mm_insert_epi16(_mm_insert_epi16(zero, samples[at[2]], 5), samples[at[3]], 7);
    const __m128i held = _mm_srai_epi32(_mm_or_si128(lower, upper), 16);
    _mm_store_si128(reinterpret_cast<__m128i*>(block.heldScaled + g), _mm_slli_epi32(held, 8));
    const __m128i difference =
        _mm_andnot_si128(same, _mm_srai_epi32(_mm_sub_epi32(held, FollowOn(held, heldV)), 3));
    _mm_store_si128(reinterpret_cast<__m128i*>(block.differencePair + g),
                    MultiplyPairs(difference));
    indexV = index;
    heldV = held;
  }
  block.samples = samples;
  block.phase = static_cast<uint32_t>(_mm_cvtsi128_si32(Broadcast3(phaseV)));
  block.lastIndex = _mm_cvtsi128_si32(Broadcast3(indexV));
  block.held = _mm_cvtsi128_si32(Broadcast3(heldV));
  return true;
}

// Second pass: the corrections and the output, four samples at a time. The slot of sample t + s
// is final once sample t + s has added its correction; the held value it leaves starts slot
// t + s + 16, which is why the fifth register starts each group at zero and takes the four held
// values at its end. Returns the window after the last group's first `rest` samples.
template <bool kStepCorrection>
inline Window SecondPass(Window w, float* out, int n, const Block& block) noexcept {
  const StepTaps& taps = StepTapsByPosition();
  const int32_t* position = block.position;
  const int32_t* differencePair = block.differencePair;
  int t = 0;
  for (; t + 4 <= n; t += 4) {
    if constexpr (kStepCorrection) {
      AddStep<0>(w, taps.rotated[0][position[t]], differencePair[t]);
      AddStep<1>(w, taps.rotated[1][position[t + 1]], differencePair[t + 1]);
      AddStep<2>(w, taps.rotated[2][position[t + 2]], differencePair[t + 2]);
      AddStep<3>(w, taps.rotated[3][position[t + 3]], differencePair[t + 3]);
    }
    _mm_storeu_ps(out + t, _mm_cvtepi32_ps(_mm_srai_epi32(w.r0, 8)));
    w.r0 = w.r1;
    w.r1 = w.r2;
    w.r2 = w.r3;
    w.r3 = _mm_add_epi32(w.r4, HeldScaled(block, t));
    w.r4 = _mm_setzero_si128();
  }
  const int rest = n - t;
  if (rest > 0) {
    if constexpr (kStepCorrection) {
      AddStep<0>(w, taps.rotated[0][position[t]], differencePair[t]);
      if (rest > 1) AddStep<1>(w, taps.rotated[1][position[t + 1]], differencePair[t + 1]);
      if (rest > 2) AddStep<2>(w, taps.rotated[2][position[t + 2]], differencePair[t + 2]);
    }
    StorePartial(out + t, _mm_cvtepi32_ps(_mm_srai_epi32(w.r0, 8)), rest);
    // Lanes of the fifth register from rest on are past the block and never stored.
    w.r4 = _mm_add_epi32(w.r4, HeldScaled(block, t));
  }
  return w;
}

// Whether the core has a table to play; if not, the block is silence and the core stands still,
// so the waveform starts from the phase and ring it had when the set comes in.
inline bool HasTable(const OscillatorCore& core, float* out, int n) noexcept {
  if (core.table != nullptr) return true;
  std::fill_n(out, n, 0.0f);
  return false;
}

inline void StoreState(OscillatorCore& core, const Window& w, int n, const Block& block) noexcept {
  const int32_t pos = (core.ringPos + n) & 15;
  StoreWindow(core.ring, pos, w, n & 3);
  core.phase = block.phase;
  core.lastIndex = block.lastIndex;
  core.lastSample = block.held;
  core.ringPos = pos;
  core.heading = block.samples + block.lastIndex;
}

// The engine renders with kFault = kNone; the other instances exist for the tests.
template <CoreRenderFault kFault>
void RenderCore(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept {
  if (!HasTable(core, out, n)) return;
  Block block;
  if (kFault != CoreRenderFault::kNone || !FirstPassConsistent(core, n, ratios, block)) {
    FirstPass<kFault>(core, n, ratios, block);
  }
  const Window w = SecondPass<kFault != CoreRenderFault::kNoStepCorrection>(
      LoadWindow(core.ring, core.ringPos), out, n, block);
  StoreState(core, w, n, block);
}



// The wide render keeps a sample's row as its byte offset within the sample's rotation, 64 bytes
// per position; the rotation, fixed by the unrolled loop, is a constant displacement.
static_assert(sizeof(StepTaps::rotated[0][0]) == 64);

// The four-lane first pass, for the blocks the wide one leaves, with its positions turned into
// row offsets. Kept out of line: it runs once after a table or level change.
[[gnu::noinline]] void FirstPassToOffsets(const OscillatorCore& core, int n,
                                          const uint32_t* ratios, Block& block) noexcept {
  FirstPass<CoreRenderFault::kNone>(core, n, ratios, block);
  for (int t = 0; t < n; ++t) block.position[t] *= 64;
}

// The 256-bit form. Everything here carries the target of its functions, so that nothing
// compiled for AVX2 is emitted where the 128-bit form could reach it.
namespace avx2 {

// Each lane's predecessor in eight lanes: v moved up one lane, lane 7 of previous in lane 0.
[[gnu::target("avx2,fma")]] inline __m256i FollowOnWide(__m256i v, __m256i previous) noexcept {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(previous, v, 0x21), 12);
}

// Lane 7 of v in every lane.
[[gnu::target("avx2,fma")]] inline __m256i Broadcast7(__m256i v) noexcept {
  return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
}

// The first pass eight samples at a time, for a core whose state is consistent with its table and
// level: its index is the one its phase names at the chosen level and its held value is that
// index's sample. Positions are stored as the byte offsets of their rows within a rotation. That is the case for every block but one after a table or level change; for
// that one it returns false and writes nothing, and the four-lane pass runs instead.
//
// Consistency buys two things. Held needs no select: until the index first changes it is
// samples[lastIndex] = lastSample, so every lane holds the sample its index names. And where the
// index changed, the phase crossed into its sample during this step, so the position within the
// sample, x, is below the increment d; with m = d >> 6 >= 1, x < 64 (m + 1) and x / m < 128. The
// quotient then needs no division: the two conversions and the reciprocal (relative error at most
// 1.5 x 2^-12 on every processor) put x / m within 128 x 2^-11 = 1/16 of the product, so the
// product plus 7/8 lies between x / m + 13/16 and x / m + 15/16 and truncates to the quotient k
// or to k + 1. It is k + 1 exactly when (k + 1) m > x, a product below x + m < 2^31 that 32 bits
// hold. Where the index did not change the estimate may be anything; its position is masked to a
// row and multiplies a difference of 0.
//
// The phases and positions come first, for the whole block, and the table reads after them: the
// reads wait for the indices, and the positions, which do not, fill that wait.
[[gnu::target("avx2,fma")]] inline bool FirstPassWide(const OscillatorCore& core, int n,
                                           const uint32_t* ratios, Block& block) noexcept {
  const BlockStart start = StartBlock(core, n, ratios);
  if (!start.consistent) return false;
  const uint32_t base = start.base;
  const auto [shift, mask, samples] = start.level;

  const __m256i baseV = _mm256_set1_epi32(static_cast<int32_t>(base));
  const __m256i ceilingV = _mm256_set1_epi32(static_cast<int32_t>(kCeilingHigh));
  const __m128i shiftV = _mm_cvtsi32_si128(shift);
  const __m256i maskV = _mm256_set1_epi32(static_cast<int32_t>(mask));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i pairOfLow =
      _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                       8, 9, 8, 9, 12, 13, 12, 13);
  __m256i phaseV = _mm256_set1_epi32(static_cast<int32_t>(core.phase));
  alignas(32) int32_t indices[32];
  for (int g = 0; g < n; g += 8) {
    // Lanes past the block read no ratio and get 0: they leave phase, index and held as they are.
    const __m256i r =
        g + 8 <= n
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ratios + g))
            : _mm256_maskload_epi32(reinterpret_cast<const int*>(ratios + g),
                                    _mm256_cmpgt_epi32(_mm256_set1_epi32(n - g), lanes));
    // OscillatorIncrement in eight lanes.
    const __m256i even = _mm256_mul_epu32(r, baseV);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(r, 32), baseV);
    const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    const __m256i d = _mm256_slli_epi32(_mm256_min_epu32(high, ceilingV), 4);
    // Running sum: within each half, then the lower half's total onto the upper half.
    __m256i sum = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
    sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
    sum = _mm256_add_epi32(
        sum, _mm256_permute2x128_si256(_mm256_shuffle_epi32(sum, _MM_SHUFFLE(3, 3, 3, 3)), sum,
                                       0x08));
    const __m256i phases = _mm256_add_epi32(sum, Broadcast7(phaseV));
    _mm256_store_si256(reinterpret_cast<__m256i*>(indices + g), _mm256_srl_epi32(phases, shiftV));
    // Below an increment of 64 the position is 0: numerator 0, divisor 1.
    const __m256i sixtyFourth = _mm256_srli_epi32(d, 6);
    const __m256i below64 = _mm256_cmpeq_epi32(sixtyFourth, zero);
    const __m256i x = _mm256_andnot_si256(below64, _mm256_and_si256(phases, maskV));
    const __m256i m = _mm256_sub_epi32(sixtyFourth, below64);
    const __m256i above = _mm256_cvttps_epi32(_mm256_fmadd_ps(
        _mm256_cvtepi32_ps(x), _mm256_rcp_ps(_mm256_cvtepi32_ps(m)), _mm256_set1_ps(0.875f)));
    // k + 1 or k: one down where above times m passes x.
    const __m256i q = _mm256_add_epi32(above, _mm256_cmpgt_epi32(_mm256_mullo_epi32(above, m), x));
    _mm256_store_si256(reinterpret_cast<__m256i*>(block.position + g),
                       _mm256_slli_epi32(_mm256_and_si256(q, _mm256_set1_epi32(63)), 6));
    phaseV = phases;
  }
  __m256i indexV = _mm256_set1_epi32(core.lastIndex);
  __m256i heldV = _mm256_set1_epi32(core.lastSample);
  for (int g = 0; g < n; g += 8) {
    const int32_t* at = indices + g;
    const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i same = _mm256_cmpeq_epi32(index, FollowOnWide(index, indexV));
    // Eight loads into two chains of inserts, the scalar indices read back from the block.
    __m128i lo = _mm_cvtsi32_si128(static_cast<uint16_t>(samples[at[0]]));
    __m128i hi = _mm_cvtsi32_si128(static_cast<uint16_t>(samples[at[4]]));
    lo = _mm_insert_epi16(lo, samples[at[1]], 1);
    hi = _mm_insert_epi16(hi, samples[at[5]], 1);
    lo = _mm_insert_epi16(lo, samples[at[2]], 2);
    hi = _mm_insert_epi16(hi, samples[at[6]], 2);
    lo = _mm_insert_epi16(lo, samples[at[3]], 3);
    hi = _mm_insert_epi16(hi, samples[at[7]], 3);
    const __m256i held = _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(lo, hi));
    _mm256_store_si256(reinterpret_cast<__m256i*>(block.heldScaled + g),
                       _mm256_slli_epi32(held, 8));
    const __m256i difference = _mm256_andnot_si256(
        same, _mm256_srai_epi32(_mm256_sub_epi32(held, FollowOnWide(held, heldV)), 3));
    // MultiplyPair(D, D): the low half of each lane copied into its high half.
    _mm256_store_si256(reinterpret_cast<__m256i*>(block.differencePair + g),
                       _mm256_shuffle_epi8(difference, pairOfLow));
    indexV = index;
    heldV = held;
  }
  block.samples = samples;
  block.phase = static_cast<uint32_t>(_mm256_extract_epi32(phaseV, 7));
  block.lastIndex = _mm256_extract_epi32(indexV, 7);
  block.held = _mm256_extract_epi32(heldV, 7);
  return true;
}

// The second pass in 256-bit registers: the window is (r0 r1) (r2 r3) and r4, each correction two
// multiply-adds instead of four. The taps are the same rows, read eight at a time.
struct WideWindow {
  __m256i low, high;  // slots t..t+7, t+8..t+15
  __m128i next;       // slots t+16..t+19
};

// Adds the correction of sample t + kSlot. The lanes of its first vector below kSlot belong to
// slots 16.. ahead, so they go to next; they also land, unmasked, on the same lanes of low, whose
// slots t..t+kSlot-1 are finished by then: low's first four lanes end the group as the output
// plus next, and the output subtracts next again (exact, in wrapping 32-bit arithmetic).
template <int kSlot>
[[gnu::target("avx2,fma")]] inline void AddStepWide(WideWindow& w, const char* taps,
                                                     const int32_t* rowOffset,
                                                     const int32_t* differencePair) noexcept {
  const __m256i d = _mm256_set1_epi32(*differencePair);
  const __m256i* t = reinterpret_cast<const __m256i*>(taps + sizeof(StepTaps::rotated[0]) * kSlot +
                                                      *rowOffset);
  const __m256i p0 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_load_si256(t), d), 4);
  const __m256i p1 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_load_si256(t + 1), d), 4);
  w.low = _mm256_add_epi32(w.low, p0);
  if constexpr (kSlot != 0) {
    w.next = _mm_add_epi32(w.next, _mm_and_si128(WrapMask<kSlot>(), _mm256_castsi256_si128(p0)));
  }
  w.high = _mm256_add_epi32(w.high, p1);
}

// The output of the group's first four slots.
[[gnu::target("avx2,fma")]] inline __m128 GroupOutput(const WideWindow& w) noexcept {
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_sub_epi32(_mm256_castsi256_si128(w.low), w.next), 8));
}

// The ring as a wide window; a ring that starts at slot 0, as it does whenever the blocks are a
// multiple of 16 samples long, is two aligned-size loads that match the stores of StoreWide.
[[gnu::target("avx2,fma")]] inline WideWindow LoadWide(const OscillatorCore& core) noexcept {
  if (core.ringPos == 0) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(core.ring)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(core.ring + 8)),
            _mm_setzero_si128()};
  }
  const Window start = LoadWindow(core.ring, core.ringPos);
  return {_mm256_set_m128i(start.r1, start.r0), _mm256_set_m128i(start.r3, start.r2), start.r4};
}

[[gnu::target("avx2,fma")]] inline void StoreWide(OscillatorCore& core, const WideWindow& w,
                                                   int n, const Block& block) noexcept {
  const int32_t pos = (core.ringPos + n) & 15;
  if (pos == 0 && (n & 3) == 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(core.ring), w.low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(core.ring + 8), w.high);
  } else {
    const Window end{_mm256_castsi256_si128(w.low), _mm256_extracti128_si256(w.low, 1),
                     _mm256_castsi256_si128(w.high), _mm256_extracti128_si256(w.high, 1), w.next};
    StoreWindow(core.ring, pos, end, n & 3);
  }
  core.phase = block.phase;
  core.lastIndex = block.lastIndex;
  core.lastSample = block.held;
  core.ringPos = pos;
  core.heading = block.samples + block.lastIndex;
}

// RenderCore with both passes wide where the core is consistent with its table and level.
[[gnu::target("avx2,fma")]] void RenderCoreWide(OscillatorCore& core, float* out, int n,
                                                const uint32_t* ratios) noexcept {
  if (!HasTable(core, out, n)) return;
  alignas(32) Block block;
  if (!FirstPassWide(core, n, ratios, block)) FirstPassToOffsets(core, n, ratios, block);

  const char* taps = reinterpret_cast<const char*>(&StepTapsByPosition());
  const int32_t* rowOffset = block.position;
  const int32_t* differencePair = block.differencePair;
  WideWindow w = LoadWide(core);
  int t = 0;
  for (; t + 4 <= n; t += 4) {
    AddStepWide<0>(w, taps, rowOffset + t, differencePair + t);
    AddStepWide<1>(w, taps, rowOffset + t + 1, differencePair + t + 1);
    AddStepWide<2>(w, taps, rowOffset + t + 2, differencePair + t + 2);
    AddStepWide<3>(w, taps, rowOffset + t + 3, differencePair + t + 3);
    _mm_storeu_ps(out + t, GroupOutput(w));
    const __m128i started = _mm_add_epi32(w.next, HeldScaled(block, t));
    w.low = _mm256_permute2x128_si256(w.low, w.high, 0x21);
    w.high = _mm256_permute2x128_si256(w.high, _mm256_castsi128_si256(started), 0x21);
    w.next = _mm_setzero_si128();
  }
  const int rest = n - t;
  if (rest > 0) {
    AddStepWide<0>(w, taps, rowOffset + t, differencePair + t);
    if (rest > 1) AddStepWide<1>(w, taps, rowOffset + t + 1, differencePair + t + 1);
    if (rest > 2) AddStepWide<2>(w, taps, rowOffset + t + 2, differencePair + t + 2);
    StorePartial(out + t, GroupOutput(w), rest);
    // Lanes of low below rest carry next as well, but their slots are past and never stored.
    w.next = _mm_add_epi32(w.next, HeldScaled(block, t));
  }
  StoreWide(core, w, n, block);
  // The compiler does not clear the upper halves on leaving a function with a target attribute;
  // the SSE code after this one would pay for them (on this machine, doubling the render cost).
  _mm256_zeroupper();
}

}  // namespace avx2

// The scalar form: the same arithmetic one sample at a time, the reference the vector forms are
// held to.
namespace scalar {

// The step table regrouped by sub-sample position: value[q][k] = BlepTable[64k + q], so the 16
// taps of one correction are contiguous. Built once, on first use, from the table itself.
struct StepTaps {
  alignas(16) int32_t value[64][16];
};

const StepTaps& StepTapsByPosition() noexcept {
  static const StepTaps taps = [] {
    StepTaps t{};
    for (int q = 0; q < 64; ++q) {
      for (int k = 0; k < 16; ++k) t.value[q][k] = BlepTable[64 * k + q];
    }
    return t;
  }();
  return taps;
}

// slots[k] += (step[k] * difference) >> 4 for the 16 taps of one correction, in 32-bit signed
// arithmetic (the bounds above keep every product in range).
inline void AddStep(int32_t* slots, const int32_t* step, int32_t difference) noexcept {
  for (int k = 0; k < 16; ++k) slots[k] += (step[k] * difference) >> 4;
}

// The engine renders with kFault = kNone; the other instances exist for the tests.
template <CoreRenderFault kFault>
void RenderCore(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept {
  constexpr bool kStepCorrection = kFault != CoreRenderFault::kNoStepCorrection;
  constexpr int kLevelBias = kFault == CoreRenderFault::kLevelOneTooLow ? -1 : 0;
  constexpr uint32_t kPositionMask = kFault == CoreRenderFault::kPositionZero ? 0u : 63u;
  const WaveTableSet* table = core.table;
  if (table == nullptr) {
    // Nothing to play until the first set arrives: silence, and the core stands still, so the
    // waveform starts from the phase and ring it had when the set comes in.
    std::fill_n(out, n, 0.0f);
    return;
  }

  const uint32_t base = PhaseIncrement(PhaseScale * core.frequency);
  const auto [shift, mask, samples] = ChooseLevel<kLevelBias>(*table, base, ratios[n - 1]);

  uint32_t phase = core.phase;
  int32_t lastIndex = core.lastIndex;
  int32_t held = core.lastSample;

  // The ring is unrolled into a sliding window: window[w + k] is the slot of the k-th sample from
  // now, so a step correction adds to 16 consecutive slots (a loop the compiler vectorizes)
  // instead of wrapping around the ring. A slot's next use, 16 samples on, is window[w + 16];
  // every 16 samples the upper half moves down. The core's ring is the window's state between
  // calls.
  alignas(16) int32_t window[32];
  const int32_t ringPos = core.ringPos;
  for (int k = 0; k < 16; ++k) window[k] = core.ring[(ringPos + k) & 15];
  int w = 0;
  const StepTaps& taps = StepTapsByPosition();

  for (int i = 0; i < n; ++i) {
    const uint32_t d = OscillatorIncrement(base, ratios[i]);
    phase += d;
    // At most 256 >> level: the index stays inside the level's samples.
    const int32_t index = static_cast<int32_t>(phase >> shift);
    if (index != lastIndex) {
      lastIndex = index;
      const int32_t s = samples[index];
      if constexpr (kStepCorrection) {
        const int32_t scaledDifference = (s - held) >> 3;
        // How long ago the phase crossed into this sample, in 1/64 of an output sample. Below an
        // increment of 64 the sixty-fourth is 0 and the position is taken as 0 instead of
        // dividing by zero; the divisor is forced to 1 there and the result masked off.
        const uint32_t sixtyFourth = d >> 6;
        const uint32_t divisor = sixtyFourth | static_cast<uint32_t>(sixtyFourth == 0);
        const uint32_t valid = 0u - static_cast<uint32_t>(sixtyFourth != 0);
        const uint32_t q = ((phase & mask) / divisor) & kPositionMask & valid;
        const int32_t* step = taps.value[q];
        // D / 8 x 32768 / 16 / 256 = D: a whole step adds exactly D to the output.
        AddStep(window + w, step, scaledDifference);
      }
      held = s;
    }
    out[i] = static_cast<float>(window[w] >> 8);
    // The slot comes round again 16 samples later, starting from the value held now.
    window[w + 16] = held * 256;
    if (++w == 16) {
      std::copy_n(window + 16, 16, window);
      w = 0;
    }
  }

  const int32_t pos = (ringPos + n) & 15;
  for (int k = 0; k < 16; ++k) core.ring[(pos + k) & 15] = window[w + k];
  core.phase = phase;
  core.lastIndex = lastIndex;
  core.lastSample = held;
  core.ringPos = pos;
  core.heading = samples + lastIndex;
}

}  // namespace scalar

// The engine's render, in the form the dispatcher names for this call.
inline void RenderActive(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept {
  if (platform::Use256()) {
    avx2::RenderCoreWide(core, out, n, ratios);
  } else {
    RenderCore<CoreRenderFault::kNone>(core, out, n, ratios);
  }
}

}  // namespace

uint32_t OscillatorIncrement(uint32_t base, uint32_t ratio) noexcept {
  const uint32_t high = static_cast<uint32_t>((uint64_t{ratio} * base) >> 32);
  // 4.28 ratio x base / 2^32 is the increment / 16: the shift restores it with the low four bits
  // clear. std::min keeps the per-sample loop free of branches (a conditional move).
  return std::min(high, kCeilingHigh) << 4;
}

OscillatorCore::OscillatorCore(OscillatorSettings& settings, TableService& service)
    : settings(settings),
      service(service),
      shapeModulation(settings.shapeFast),
      strengthModulation(settings.strengthFast) {
  // Built here, at machine creation, so that rendering never runs the one-time initialization.
  StepTapsByPosition();
}

void OscillatorCore::Render(float* out, int n, const uint32_t* ratios) noexcept {
  RenderActive(*this, out, n, ratios);
}

void RenderCoreScalar(OscillatorCore& core, float* out, int n, const uint32_t* ratios) noexcept {
  scalar::RenderCore<CoreRenderFault::kNone>(core, out, n, ratios);
}

void RenderCoreWithFault(OscillatorCore& core, float* out, int n, const uint32_t* ratios,
                         CoreRenderFault fault) noexcept {
  switch (fault) {
    case CoreRenderFault::kNone:
      RenderActive(core, out, n, ratios);
      break;
    case CoreRenderFault::kNoStepCorrection:
      RenderCore<CoreRenderFault::kNoStepCorrection>(core, out, n, ratios);
      break;
    case CoreRenderFault::kLevelOneTooLow:
      RenderCore<CoreRenderFault::kLevelOneTooLow>(core, out, n, ratios);
      break;
    case CoreRenderFault::kPositionZero:
      RenderCore<CoreRenderFault::kPositionZero>(core, out, n, ratios);
      break;
  }
}

WavetableOscillator::WavetableOscillator(OscillatorSettings& settings, TableService& service)
    : settings(settings), mainCore(settings, service), doubleCore(settings, service),
      doubleBuffer{} {}

void WavetableOscillator::Render(float* out, int n, const uint32_t* ratios) noexcept {
  mainCore.Render(out, n, ratios);
  // Stored as double, mixed in float: the test for "no double" is on the float, so a level too
  // small for a float also leaves the double core standing.
  const float w = static_cast<float>(settings.doubleLevel.current);
  if (w == 0.0f) return;
  doubleCore.Render(doubleBuffer, n, ratios);
  for (int i = 0; i < n; ++i) out[i] = w * doubleBuffer[i] + out[i];
}

}  // namespace tarsk
