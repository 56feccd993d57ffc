// SPDX-License-Identifier: GPL-3.0-or-later
#include "voice/render_plan.h"

namespace tarsk {
namespace {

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
#if TARSK_STEREO_BUSES
  if (v.wide) __builtin_prefetch(&v.filterRight.previousInput);
#endif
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

void RenderPlan::FinishBlocks(Voice* const* voices, int count, BlockWork* work) noexcept {
  // Voices that ran the whole block in one go share the lengths of their filter calls and run
  // in groups; a voice whose block split at a trigger point runs alone.
  int group[kFilterGroup];
  int grouped = 0;
#if TARSK_STEREO_BUSES
  // A voice that plays its channels apart brings its right channel's filter too: a group holds
  // kFilterGroup filters, from fewer voices.
  int filterCount = 0;
  const auto flush = [voices, work, &group, &grouped, &filterCount] {
    StateVariableFilter* filters[kFilterGroup];
    const FilterCall* calls[kFilterGroup];
    int f = 0;
    for (int k = 0; k < grouped; ++k) {
      Voice& voice = *voices[group[k]];
      const BlockWork& w = work[group[k]];
      filters[f] = &voice.filter;
      calls[f++] = w.pendingFilter;
      if (w.rightStart != nullptr) {
        filters[f] = &voice.filterRight;
        calls[f++] = w.pendingFilterRight;
      }
    }
    FilterTogether(filters, calls, work[group[0]].pendingFilterCount, f);
    for (int k = 0; k < grouped; ++k) voices[group[k]]->ApplyGains(work[group[k]]);
    grouped = 0;
    filterCount = 0;
  };
  for (int v = 0; v < count; ++v) {
    if (!RanWholeBlock(work[v])) {
      voices[v]->Finish(work[v]);
      continue;
    }
    const int filters = work[v].rightStart != nullptr ? 2 : 1;
    if (filterCount + filters > kFilterGroup) flush();
    group[grouped++] = v;
    filterCount += filters;
    if (filterCount == kFilterGroup) flush();
  }
#else
  const auto flush = [voices, work, &group, &grouped] {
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
#endif
  if (grouped > 0) flush();
}

void RenderPlan::Render(Voice* const* voices, int count, int n, float* const* out, BlockWork* work,
                        bool* sounded) noexcept {
  // Twelve voices at a time: sixty chains, five groups of twelve. A voice whose block splits
  // plans its envelopes in Begin, part by part.
  constexpr int kBatch = 12;
  EnvelopeChain chains[kBatch * kEnvelopeChains];
  bool sounding[kMaxVoices];
  for (int first = 0; first < count; first += kBatch) {
    const int last = first + kBatch < count ? first + kBatch : count;
    int chainCount = 0;
    for (int v = first; v < last; ++v) {
      if (v + 1 < count) PrefetchEnvelopes(*voices[v + 1]);
      sounding[v] = voices[v]->SplitsBlock(n) || voices[v]->PlanEnvelopes(n, 0, chains, chainCount);
    }
    RunChains(chains, chainCount, n);
  }
  for (int v = 0; v < count; ++v) {
    if (v + 1 < count) PrefetchState(*voices[v + 1]);
    sounded[v] = voices[v]->Begin(work[v], out[v], n, sounding[v]);
  }
  FinishBlocks(voices, count, work);
}

void RenderPlan::RenderChunk(Voice* const* voices, int count, int n, bool* sounded) noexcept {
  float* out[kMaxVoices];
  for (int v = 0; v < count; ++v) out[v] = blocks[v];
#if TARSK_STEREO_BUSES
  for (int v = 0; v < count; ++v) work[v].rightOffer = nullptr;
#endif
  Render(voices, count, n, out, work, sounded);
}

#if TARSK_STEREO_BUSES
void RenderPlan::RenderChunk(Voice* const* voices, int count, int n, const DoubleGains& gains,
                             bool* sounded) noexcept {
  float* out[kMaxVoices];
  for (int v = 0; v < count; ++v) {
    out[v] = blocks[v];
    work[v].rightOffer = rightBlocks[v];
    work[v].doubleGains = &gains;
  }
  Render(voices, count, n, out, work, sounded);
}
#endif

bool RenderPlan::RenderVoice(Voice& voice, float* out, int n) noexcept {
  Voice* const voices[] = {&voice};
  BlockWork work;
  bool sounded = false;
  Render(voices, 1, n, &out, &work, &sounded);
  return sounded;
}

}  // namespace tarsk
