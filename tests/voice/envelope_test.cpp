// SPDX-License-Identifier: GPL-3.0-or-later
// The envelope's stages as the voice sees them: where the attack ends, where silence begins, and
// that note events never make the level jump.
#include "voice/envelope.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "platform/vector_width.h"

namespace tarsk {
namespace {

constexpr double kRate = 44100.0;

// Settings from raw parameter bytes, converted the way the machine converts them.
EnvelopeSettings FromBytes(int attack, int decay, int sustain, int release) {
  EnvelopeSettings s;
  const double n = StageSamples(attack, kRate);
  s.attackCoef = static_cast<float>(OnePoleCoefficient(n));
  s.attackSamples = static_cast<int32_t>(std::ceil(n));
  s.decayCoef = static_cast<float>(OnePoleCoefficient(StageSamples(decay, kRate)));
  s.sustain = static_cast<float>(sustain / 128.0);
  s.releaseCoef = static_cast<float>(OnePoleCoefficient(StageSamples(release, kRate)));
  return s;
}

struct EnvelopeTest : testing::Test {
  EnvelopeSettings settings = FromBytes(0, 40, 64, 40);
  Envelope env{settings};
  float out[32];

  // Renders count samples in blocks of 32; a silent block is recorded as zeros.
  std::vector<float> RenderSamples(int count) {
    std::vector<float> all;
    for (int at = 0; at < count; at += 32) {
      const int n = std::min(32, count - at);
      if (!env.Render(out, n)) std::fill_n(out, n, 0.0f);
      all.insert(all.end(), out, out + n);
    }
    return all;
  }
};

// Index of the first sample that is not above its predecessor: with the sustain below the level
// an attack reaches, the first decay sample.
size_t FirstFall(const std::vector<float>& x) {
  for (size_t i = 1; i < x.size(); ++i) {
    if (!(x[i] > x[i - 1])) return i;
  }
  return x.size();
}

TEST_F(EnvelopeTest, StartsSilent) {
  EXPECT_EQ(env.state, EnvelopeState::Release);
  EXPECT_FALSE(env.Render(out, 32));
  EXPECT_EQ(env.level, 0.0f);
}

TEST_F(EnvelopeTest, AttackLastsItsSampleCountWhateverTheBlockBoundaries) {
  settings.sustain = 0.0f;  // below any level an attack reaches, so the decay always falls
  for (int samples : {1, 5, 31, 32, 33, 64, 70}) {
    SCOPED_TRACE(samples);
    settings.attackSamples = samples;
    // Slow enough that the float output still rises at the last attack sample.
    settings.attackCoef = static_cast<float>(OnePoleCoefficient(samples));
    env.level = 0.0f;
    env.NoteOn();
    const std::vector<float> x = RenderSamples(96);
    EXPECT_EQ(FirstFall(x), static_cast<size_t>(samples));
  }
}

TEST_F(EnvelopeTest, FiveAttackSamplesThenDecayInOneBlock) {
  env.NoteOn();
  ASSERT_TRUE(env.Render(out, 32));
  EXPECT_EQ(env.state, EnvelopeState::Decay);
  for (int i = 1; i < 5; ++i) EXPECT_GT(out[i], out[i - 1]);
  for (int i = 5; i < 32; ++i) {
    EXPECT_LT(out[i], out[i - 1]);
    EXPECT_GT(out[i], settings.sustain);
  }
}

TEST_F(EnvelopeTest, AttackOfOneFullBlockLeavesTheNextBlockToTheDecay) {
  settings.attackSamples = 32;
  env.NoteOn();
  ASSERT_TRUE(env.Render(out, 32));
  EXPECT_EQ(env.state, EnvelopeState::Attack);
  const float peak = out[31];
  ASSERT_TRUE(env.Render(out, 32));
  EXPECT_EQ(env.state, EnvelopeState::Decay);
  EXPECT_LT(out[0], peak);
  for (int i = 1; i < 32; ++i) EXPECT_LT(out[i], out[i - 1]);
}

// A note held on its sustain fills each block with the level, whatever the block's length, and
// writes nothing past it.
TEST_F(EnvelopeTest, HeldSustainFillsExactlyTheBlock) {
  env.NoteOn();
  env.state = EnvelopeState::Decay;
  env.level = settings.sustain;
  constexpr float kUntouched = -7.0f;
  for (int n = 1; n <= 32; ++n) {
    float block[40];
    std::fill_n(block, 40, kUntouched);
    ASSERT_TRUE(env.Render(block, n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(block[i], settings.sustain) << "n " << n << ", " << i;
    for (int i = n; i < 40; ++i) ASSERT_EQ(block[i], kUntouched) << "n " << n << ", " << i;
  }
}

// The coefficient shrinks the distance to 1.0 by a factor of 4 over the nominal time, and the
// sample count is that time rounded up: the attack ends a little above 0.75.
TEST_F(EnvelopeTest, AttackFromZeroEndsJustAboveThreeQuarters) {
  settings = FromBytes(64, 40, 0, 40);  // about 52 ms, 2316 samples
  env.NoteOn();
  const std::vector<float> x = RenderSamples(settings.attackSamples + 32);
  const size_t end = FirstFall(x);
  ASSERT_EQ(end, static_cast<size_t>(settings.attackSamples));
  EXPECT_GT(x[end - 1], 0.75f);
  EXPECT_LT(x[end - 1], 0.7503f);
}

TEST_F(EnvelopeTest, NoteEventsKeepTheLevel) {
  settings = FromBytes(30, 40, 64, 40);
  env.NoteOn();
  ASSERT_TRUE(env.Render(out, 20));  // mid-attack
  const float attacked = env.level;
  env.NoteOff();
  EXPECT_EQ(env.state, EnvelopeState::Release);
  EXPECT_EQ(env.level, attacked);
  ASSERT_TRUE(env.Render(out, 1));
  EXPECT_LT(out[0], attacked);
  EXPECT_GT(out[0], attacked * 0.99f);

  ASSERT_TRUE(env.Render(out, 32));  // mid-release
  const float released = env.level;
  env.NoteOn();
  EXPECT_EQ(env.state, EnvelopeState::Attack);
  EXPECT_EQ(env.level, released);
  ASSERT_TRUE(env.Render(out, 1));
  EXPECT_GT(out[0], released);
  EXPECT_LT(out[0], released + (1.0f - released) * 0.05f);
}

// The silence test runs once per call: the call after the one in which the level sank below the
// floor returns false, and the envelope stays in its held decay.
TEST_F(EnvelopeTest, ZeroSustainFallsSilentWhileHeld) {
  settings = FromBytes(0, 0, 0, 40);
  env.NoteOn();
  bool belowFloor = false;
  for (int call = 0; call < 100; ++call) {
    const bool sounding = env.Render(out, 32);
    if (belowFloor) {
      EXPECT_FALSE(sounding) << call;
      break;
    }
    ASSERT_TRUE(sounding) << call;
    belowFloor = out[31] < SilenceFloor;
  }
  ASSERT_TRUE(belowFloor);
  EXPECT_EQ(env.state, EnvelopeState::Decay);
  EXPECT_EQ(env.level, 0.0f);
  EXPECT_FALSE(env.Render(out, 32));
}

TEST_F(EnvelopeTest, ReleaseBelowTheFloorIsSilentAtOnce) {
  for (int n : {0, 1, 32}) {
    SCOPED_TRACE(n);
    env.state = EnvelopeState::Release;
    env.level = 4.9e-6f;
    std::fill_n(out, 32, -1.0f);
    EXPECT_FALSE(env.Render(out, n));
    EXPECT_EQ(env.level, 0.0f);  // exactly, not merely small
    for (float v : out) EXPECT_EQ(v, -1.0f);
  }
}

TEST_F(EnvelopeTest, AdvanceFollowsRenderExactly) {
  settings = FromBytes(10, 20, 0, 30);
  Envelope silent{settings};
  env.NoteOn();
  silent.NoteOn();
  // Block lengths that cut the attack, include empty calls, and run into silence.
  const int lengths[] = {7, 32, 0, 1, 19, 32, 32, 8, 32, 3, 32, 32, 32, 32, 32, 32, 32, 32};
  for (int round = 0; round < 60; ++round) {
    if (round == 20) {  // retrigger from silence, then release while sounding
      env.NoteOn();
      silent.NoteOn();
    } else if (round == 26) {
      env.NoteOff();
      silent.NoteOff();
    }
    const int n = lengths[round % std::size(lengths)];
    env.Render(out, n);
    silent.Advance(n);
    ASSERT_EQ(silent.state, env.state) << round;
    ASSERT_EQ(silent.level, env.level) << round;
    ASSERT_EQ(silent.attackRemaining, env.attackRemaining) << round;
  }
}

// The decay as its one-pole steps define it: in double within a block, stored as a float between
// blocks. Returns the block's last level.
float ReferenceDecay(float start, const EnvelopeSettings& s, float* out, int n) {
  double level = start;
  for (int i = 0; i < n; ++i) {
    level += (double{s.sustain} - level) * double{s.decayCoef};
    out[i] = static_cast<float>(level);
  }
  return static_cast<float>(level);
}

// A decay ends a few float steps short of its sustain, where its steps no longer reach the next
// float; the blocks it renders there must be exactly those steps, however the envelope gets them.
TEST_F(EnvelopeTest, DecayCloseToItsSustainGivesExactlyItsSteps) {
  for (const int decay : {1, 8, 20, 30, 60, 127}) {
    for (const int sustain : {1, 33, 50, 64, 127}) {
      settings = FromBytes(0, decay, sustain, 40);
      for (int ulps = -40; ulps <= 40; ++ulps) {
        const uint32_t bits = std::bit_cast<uint32_t>(settings.sustain);
        const float start = std::bit_cast<float>(static_cast<uint32_t>(bits + ulps));
        for (const int n : {1, 5, 31, 32}) {
          env.state = EnvelopeState::Decay;
          env.level = start;
          float expected = start;
          for (int block = 0; block < 3; ++block) {
            float want[32];
            expected = ReferenceDecay(expected, settings, want, n);
            ASSERT_TRUE(env.Render(out, n));
            for (int i = 0; i < n; ++i) {
              ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(want[i]))
                  << "decay " << decay << " sustain " << sustain << " ulps " << ulps << " n " << n
                  << " block " << block << " sample " << i;
            }
            ASSERT_EQ(env.level, expected);
          }
        }
      }
    }
  }
}

// A held note over many blocks: the decay comes to rest short of its sustain, then the settings
// change under it, with blocks of changing length in between.
TEST_F(EnvelopeTest, HeldNoteFollowsItsStepsThroughSettingChanges) {
  settings = FromBytes(0, 20, 50, 40);
  env.state = EnvelopeState::Decay;
  env.level = 1.0f;
  float expected = 1.0f;
  for (int block = 0; block < 3000; ++block) {
    if (block == 1000) settings.sustain = FromBytes(0, 20, 51, 40).sustain;
    if (block == 2000) settings.decayCoef = FromBytes(0, 35, 51, 40).decayCoef;
    const int n = block % 97 == 0 ? 7 : 32;
    float want[32];
    expected = ReferenceDecay(expected, settings, want, n);
    ASSERT_TRUE(env.Render(out, n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], want[i]) << "block " << block << " sample " << i;
    ASSERT_EQ(env.level, expected) << block;
  }
}

// Chains run side by side, in the 128-bit and the 256-bit form, and one at a time in the scalar
// form compiled from the same kernel, give each chain the steps a lone double recurrence gives,
// rounded to float: for every group size up to two full groups and a part, lone chains included,
// and for blocks of 1 to 32 samples. The 256-bit form is skipped where the processor lacks it.
TEST(EnvelopeChains, EveryFormGivesTheScalarStepsBits) {
  using platform::VectorForm;
  const EnvelopeSettings settings;
  for (const VectorForm form : {VectorForm::k128, VectorForm::k256, VectorForm::kScalar}) {
    if (form == VectorForm::k256 && platform::ProcessorVectorForm() != form) continue;
    const platform::ForcedVectorForm forced(form);
    for (int count = 1; count <= 27; ++count) {
      for (int n : {1, 7, 32}) {
        std::vector<Envelope> envelopes(static_cast<size_t>(count), Envelope(settings));
        std::vector<float> out(static_cast<size_t>(count) * 32, -1.0f);
        std::vector<EnvelopeChain> chains;
        for (int k = 0; k < count; ++k) {
          chains.push_back({&envelopes[static_cast<size_t>(k)], out.data() + 32 * k, 0.9 - 0.03 * k,
                            k % 3 == 0 ? 0.0 : 0.25 + 0.01 * k, std::ldexp(1.0, -(k % 20)) * 0.7});
        }
        const std::vector<EnvelopeChain> start = chains;
        RunChains(chains.data(), count, n);
        for (int k = 0; k < count; ++k) {
          double level = start[static_cast<size_t>(k)].level;
          const double target = start[static_cast<size_t>(k)].target;
          const double coef = start[static_cast<size_t>(k)].coef;
          for (int i = 0; i < n; ++i) {
            level += (target - level) * coef;
            ASSERT_EQ(std::bit_cast<uint32_t>(out[static_cast<size_t>(32 * k + i)]),
                      std::bit_cast<uint32_t>(static_cast<float>(level)))
                << static_cast<int>(form) << " form, " << count << " chains, n " << n << ", chain "
                << k << ", sample " << i;
          }
          ASSERT_EQ(std::bit_cast<uint32_t>(envelopes[static_cast<size_t>(k)].level),
                    std::bit_cast<uint32_t>(static_cast<float>(level)));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarsk
