// SPDX-License-Identifier: GPL-3.0-or-later
// The machine in each vector form the processor has against its scalar reference, as a host
// drives it: every kernel together (the table builder's FFT at every update while the shapes
// drift, the oscillator cores, envelope chains side by side, filter groups, the voice's loops and
// gains), bit for bit.
#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "machine/engine_seams.h"
#include "platform/vector_width.h"
#include "tests/support/patches.h"
#include "tools/host/host.h"

namespace tarsk {
namespace {

using platform::VectorForm;

constexpr int kTracks = 20;

// With `stereo`, the voices spread by key and Oscillator 2's double moved apart and back by
// several widths across the run, both channels one after the other, and the filter's mode
// changing with the ticks from filterMode on.
std::vector<float> Play(VectorForm form, int filterMode, bool stereo = false) {
  const platform::ForcedVectorForm forced(form);
  host::Host h(44100, 1400, host::Scheduling::Deterministic);
  h.SetTrackCount(kTracks);
  for (const support::PatchValue& p : support::kHeavyPatch) h.Set(p.name, p.value);
  support::SetDrift(h);
  h.Set("Filter1Mode", filterMode);
  h.Set("Release", 30);
  h.Apply();
  std::vector<float> out;
  // Block lengths that split the voices' 32-sample blocks and the filter's 8-sample spans.
  const int lengths[] = {256, 100, 7, 1, 64, 333};
  float block[333], right[333];
  if (stereo) SetStereoPlacement(h.machine(), 0.7f, SpreadBy::Key);
  for (int call = 0; call < 120; ++call) {
    if (call % 10 == 0) {
      const int tick = call / 10;
      if (stereo) {
        constexpr float kWidths[] = {0.0f, 0.8f, 1.0f, 0.3f, 0.0f, 0.0f};
        SetDoubleWidth(h.machine(), kWidths[tick % 6]);
        h.Set("Filter1Mode", (filterMode + tick) % 3);
      }
      for (int t = 0; t < kTracks; ++t) {
        // Notes with trigger delays, releases and retriggers; glides between them.
        if ((tick + t) % 4 == 0) {
          h.Note(t, support::NoteByte(24 + (5 * t + 7 * tick) % 70), 40 + 9 * t, (13 * t) % 128);
        }
        if ((tick + t) % 4 == 2) h.Note(t, 255, 255, (29 * t) % 128);
      }
      h.Apply();
    }
    const int n = lengths[call % 6];
    if (stereo) {
      RenderStereo(h.machine(), block, right, n);
      out.insert(out.end(), right, right + n);
    } else if (!h.Render(block, n)) {
      std::fill_n(block, n, 0.0f);
    }
    out.insert(out.end(), block, block + n);
  }
  return out;
}

// The bits of two plays, in the forms the processor has against the scalar reference.
void ExpectTheReferenceBits(int filterMode, bool stereo) {
  const std::vector<float> reference = Play(VectorForm::kScalar, filterMode, stereo);
  bool sounded = false;
  for (const float x : reference) sounded |= x != 0.0f;
  ASSERT_TRUE(sounded) << "mode " << filterMode;
  for (const VectorForm form : {VectorForm::k128, VectorForm::k256}) {
    if (form == VectorForm::k256 && platform::ProcessorVectorForm() != form) continue;
    const std::vector<float> played = Play(form, filterMode, stereo);
    ASSERT_EQ(played.size(), reference.size());
    for (size_t i = 0; i < played.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(played[i]), std::bit_cast<uint32_t>(reference[i]))
          << (form == VectorForm::k128 ? "128-bit" : "256-bit") << " form, filter mode "
          << filterMode << (stereo ? ", stereo" : "") << ", sample " << i;
    }
  }
}

TEST(VectorForms, TheMachineSoundsLikeItsScalarReferenceInEveryForm) {
  for (const int mode : {0, 1, 2}) ExpectTheReferenceBits(mode, false);
}

// Each voice's second channel: the mix of Oscillator 2's readers apart, the right channel's
// filter in the groups beside the others, and the gains on both.
TEST(VectorForms, TheStereoWidthSoundsLikeItsScalarReferenceInEveryForm) {
  ExpectTheReferenceBits(0, true);
}

}  // namespace
}  // namespace tarsk
