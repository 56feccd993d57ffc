#include "voice/render_plan.h"

#include <cstring>
#include <utility>

namespace tarsk {
namespace {

// Whether a block of n samples reaches the voice's pending trigger point, where it splits in two.
bool SplitsBlock(const Voice& v, int n) noexcept {
  return v.triggerDelay >= 0 && v.triggerDelay < n;
}

// Asks for the lines of the state Begin reads first, one voice ahead of beginning its block:
// between two blocks of a voice, the other voices' work pushes them out of the nearest cache.
void PrefetchState(const Voice& v) noexcept {
  for (const OscillatorCore* core :
       {&v.osc1.mainCore, &v.osc1.doubleCore, &v.osc2.mainCore, &v.osc2.doubleCore}) {
    __builtin_prefetch(&core->frequency);
    __builtin_prefetch(&core->ring[15]);
  }
  for (const Lfo* lfo : {&v.pitchLfo, &v.ampLfo, &v.filter.lfo}) {
    __builtin_prefetch(&lfo->phase);
    lfo->Prefetch();
  }
  __builtin_prefetch(&v.filter.keyFrequency);
  __builtin_prefetch(&v.filter.cache);
  __builtin_prefetch(&v.glideOffset);
}

// Asks for the lines of the five envelopes, one voice ahead of planning them.
void PrefetchEnvelopes(const Voice& v) noexcept {
  const char* first = reinterpret_cast<const char*>(&v.ampEnvelope);
  const char* end = reinterpret_cast<const char*>(&v.pitchEnvelope + 1);
  for (const char* line = first; line < end; line += 64) __builtin_prefetch(line);
}

// One run of the chain from the block's start: its filter calls are the usual 8-sample spans of
// the block, the same for every such voice.
bool RanWholeBlock(const BlockWork& w) noexcept {
  return w.pendingGainCount == 1 && w.pendingGain[0].at == 0;
}

}  // namespace

int RenderPlan::PlanEnvelopes(Voice& v, BlockWork& w, int n, EnvelopeChain* chains) noexcept {
  int count = 0;
  const EnvelopePlan amp = v.ampEnvelope.Plan(v.ampBlock, n, chains[count]);
  if (amp == EnvelopePlan::Silent) {
    v.ampEnvelope.level = 0.0f;
    v.osc1Envelope.Advance(n);
    v.osc2Envelope.Advance(n);
    v.filterEnvelope.Advance(n);
    v.pitchEnvelope.Advance(n);
    w.planned = BlockWork::Planned::Silent;
    return 0;
  }
  if (amp == EnvelopePlan::Chain) ++count;
  for (auto [e, block] : {std::pair{&v.osc1Envelope, v.osc1EnvelopeBlock},
                          std::pair{&v.osc2Envelope, v.osc2EnvelopeBlock},
                          std::pair{&v.filterEnvelope, v.filterEnvelopeBlock},
                          std::pair{&v.pitchEnvelope, v.pitchBlock}}) {
    switch (e->Plan(block, n, chains[count])) {
      case EnvelopePlan::Silent:
        std::memset(block, 0, sizeof(float) * static_cast<size_t>(n));
        break;
      case EnvelopePlan::Written: break;
      case EnvelopePlan::Chain: ++count; break;
    }
  }
  w.planned = BlockWork::Planned::Sounding;
  return count;
}

void RenderPlan::FinishBlocks(Voice* const* voices, int count) noexcept {
  // Voices that ran the whole block in one go share the lengths of their filter calls and run
  // in groups; a voice whose block split at a trigger point runs alone.
  int group[kFilterGroup];
  int grouped = 0;
  const auto flush = [this, voices, &group, &grouped] {
    StateVariableFilter* filters[kFilterGroup];
    const FilterCall* calls[kFilterGroup];
    for (int k = 0; k < grouped; ++k) {
      filters[k] = &voices[group[k]]->filter;
      calls[k] = work[group[k]].pendingFilter;
    }
    FilterTogether(filters, calls, work[group[0]].pendingFilterCount, grouped);
    for (int k = 0; k < grouped; ++k) voices[group[k]]->ApplyGains(work[group[k]]);
    grouped = 0;
  };
  for (int v = 0; v < count; ++v) {
    if (!RanWholeBlock(work[v])) {
      voices[v]->Finish(work[v]);
      continue;
    }
    group[grouped++] = v;
    if (grouped == kFilterGroup) flush();
  }
  if (grouped > 0) flush();
}

void RenderPlan::RenderChunk(Voice* const* voices, int count, int n, bool* sounded) noexcept {
  // Twelve voices at a time: sixty chains, five groups of twelve.
  constexpr int kBatch = 12;
  EnvelopeChain chains[kBatch * 5];
  for (int first = 0; first < count; first += kBatch) {
    const int last = first + kBatch < count ? first + kBatch : count;
    int chainCount = 0;
    for (int v = first; v < last; ++v) {
      if (v + 1 < count) PrefetchEnvelopes(*voices[v + 1]);
      if (!SplitsBlock(*voices[v], n)) {
        chainCount += PlanEnvelopes(*voices[v], work[v], n, chains + chainCount);
      }
    }
    RunChains(chains, chainCount, n);
  }
  for (int v = 0; v < count; ++v) {
    if (v + 1 < count) PrefetchState(*voices[v + 1]);
    sounded[v] = voices[v]->Begin(work[v], blocks[v], n);
  }
  FinishBlocks(voices, count);
}

}  // namespace tarsk
