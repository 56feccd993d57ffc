// Runs against the real worker thread; the ThreadSanitizer build runs every test named Stress.
#include <gtest/gtest.h>

#include <string>

#include "machine/synth_machine.h"
#include "platform/platform.h"
#include "robustness/robustness_support.h"

namespace tarsk::robustness {
namespace {

// Two processors make every machine start a worker, whatever the computer running the test has.
class StressTest : public ::testing::Test {
protected:
  void SetUp() override { platform::SetProcessorCountOverride(2); }
  void TearDown() override { platform::SetProcessorCountOverride(0); }
};

// Both oscillators, the double and every modulation, with Shape and Strength drifting on both
// oscillators, all within the declared ranges.
void ApplyDriftingPatch(host::Host& h) {
  for (const char* osc : {"Osc1", "Osc2"}) {
    const std::string o(osc);
    h.Set(o + "Shape", 9000);
    h.Set(o + "Strength", 5000);
    h.Set(o + "ShapeFast", 28000);
    h.Set(o + "ShapeSlow", 6000);
    h.Set(o + "StrengthFast", 24000);
    h.Set(o + "StrengthSlow", 30000);
    h.Set(o + "Mix", 20000);
  }
  h.Set("Osc2Mode", 90);
  h.Set("Osc2Double", 16000);
  h.Set("Osc2DblPitch", 18000);
  h.Set("Filter1Emph", 24000);
  h.Set("Filter1Envelope", 28000);
  h.Set("Filter1Depth", 80);
  h.Set("Filter1Speed", 60);
  h.Set("PitchDepth", 30);
  h.Set("AmpDepth", 60);
  h.Set("PitchGlide", 20);
  h.Apply();
}

TEST_F(StressTest, CreateAndDestroy200MachinesWithRunningWorkers) {
  float buffer[256];
  for (int i = 0; i < 200; ++i) {
    host::Host h(44100, 5512, host::Scheduling::Worker);
    ASSERT_TRUE(static_cast<SynthMachine*>(h.machine())->workerRunning) << "machine " << i;
    // Every other machine is destroyed while its worker is busy with drifting shapes; the others
    // while it is still building the first sets of Initialize.
    if (i % 2 == 1) {
      ApplyDriftingPatch(h);
      h.SetTrackCount(4);
      for (int t = 0; t < 4; ++t) h.Note(t, 0x31 + t, 100, 0);
      h.Apply();
      for (int b = 0; b < 3; ++b) h.Render(buffer, 256);
    }
  }
}

TEST_F(StressTest, TenSecondsAgainstTheWorkerWithDriftingShapes) {
  constexpr int kRate = 44100;
  constexpr int kBlock = 256;
  host::Host h(kRate, 5512, host::Scheduling::Worker);
  auto& machine = *static_cast<SynthMachine*>(h.machine());
  ASSERT_TRUE(machine.workerRunning);
  ApplyDriftingPatch(h);
  h.SetTrackCount(kMaxTracks);
  const double bound = DeriveOutputBound(kDeclaredRanges).machine;

  Random random(7);
  float buffer[kBlock];
  bool failed = false;
  // The sets a core plays are the host thread's own; new ones arriving show the worker at work.
  // Changes are counted rather than distinct pointers, since a freed set's memory comes back.
  const WaveTableSet* lastSeen[kMaxTracks] = {};
  int changes = 0;
  const int blocks = 10 * kRate / kBlock;
  for (int b = 0; b < blocks && !failed; ++b) {
    if (b % 40 == 0) {
      // Retrigger a few voices now and then, so that drifting restarts from young notes.
      for (int k = 0; k < 5; ++k) h.Note(random.Below(kMaxTracks), 0x21 + random.Below(0x60), 100, random.Below(128));
      h.Apply();
    }
    RenderChecked(h, buffer, kBlock, bound, failed, "block " + std::to_string(b));
    const WaveTableSet* table = machine.voices[b % kMaxTracks]->osc2.mainCore.table;
    changes += table != lastSeen[b % kMaxTracks];
    lastSeen[b % kMaxTracks] = table;
  }
  EXPECT_FALSE(failed);
  EXPECT_GT(changes, 20);
}

}  // namespace
}  // namespace tarsk::robustness
