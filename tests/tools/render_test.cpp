// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "midi_bytes.h"
#include "tool_run.h"
#include "tools/render/renderer.h"
#include "tools/render/song.h"

namespace tarsk::tools {
namespace {

using test::ReadWav;
using test::ScratchDirectory;

constexpr const char* kRender = TARSK_RENDER;

// Collects the machine's samples in memory, in the WAV file's scale.
class MemorySink : public SampleSink {
public:
  void Write(const float* samples, int count) override {
    for (int i = 0; i < count; ++i) samples_.push_back(samples[i] / 32768.0f);
  }
  std::vector<float> samples_;
};

struct BadInput {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string arguments;
  std::string message;  // the whole of stderr after "tarsk-render: ", up to the end of its line
};

TEST(ToolsRender, BadInputIsNamedAndLeavesNoFile) {
  const std::string noNotes =
      test::MidiFile(0, 96, {{test::Tempo(0, 500000), test::ProgramChange(0, 3)}});
  const std::string midi = test::MidiFile(0, 96, {{test::NoteOn(0, 60), test::NoteOff(96, 60)}});
  std::string damaged = midi.substr(0, 27);
  damaged[21] = 5;  // the track chunk ends after the first note-on's delta time
  const BadInput cases[] = {
      {"unknown parameter in a row",
       {{"s.song", "tracks = 2\nC-4 | E-4\n--- | --- | Osc1Shap=3\n"}},
       "s.song",
       "s.song:3: unknown parameter \"Osc1Shap\" (did you mean Osc1Shape?)"},
      {"value out of range in the patch",
       {{"s.song", "# patch\nFilter1Cut = 32768\nC-4\n"}},
       "s.song",
       "s.song:2: Filter1Cut 32768 is out of range (0..32767)"},
      {"malformed note",
       {{"s.song", "tracks = 3\nC-4 | E-4 | G-4\nC-4 | E4 | G-4\n"}},
       "s.song",
       "s.song:3: track 2: malformed note \"E4\": expected a note name C-0..B-9 such as C-4 or "
       "C#4, \"off\" or "
       "\"---\""},
      {"unknown parameter in a preset",
       {{"s.song", "C-4\n"}, {"p.preset", "Osc1Mode = 3\n\nFilterCut = 3\n"}},
       "s.song --preset p.preset",
       "p.preset:3: unknown parameter \"FilterCut\" (did you mean Filter1Cut?)"},
      {"value out of range in --set",
       {{"s.song", "C-4\n"}},
       "s.song --set Osc1Mode=129",
       "--set: Osc1Mode 129 is out of range (0..128)"},
      {"unreadable input",
       {},
       "missing.song",
       "missing.song: cannot read: No such file or directory"},
      {"unreadable preset",
       {{"s.song", "C-4\n"}},
       "s.song --preset none.preset",
       "none.preset: cannot read: No such file or directory"},
      {"a MIDI name on a text file",
       {{"x.mid", "tempo = 120\nC-4\n"}},
       "x.mid",
       "x.mid: not a Standard MIDI File (it does not begin with \"MThd\")"},
      {"a truncated MIDI file",
       {{"t.mid", midi.substr(0, 26)}},
       "t.mid",
       "t.mid: not a readable Standard MIDI File (truncated: chunk 2 (MTrk) declares 12 bytes, 4 "
       "follow)"},
      {"a MIDI track that ends inside an event",
       {{"e.mid", damaged}},
       "e.mid",
       "e.mid: damaged MIDI file: track 1 at byte 27: expected an event after a delta time, found "
       "the chunk's end "
       "(--lenient renders what can be read)"},
      {"a MIDI file without notes",
       {{"n.mid", noNotes}},
       "n.mid",
       "n.mid: no notes: the MIDI file holds no note-on events"},
      {"an unknown option",
       {{"s.song", "C-4\n"}},
       "s.song --loud",
       "--loud: unknown option (see --help)"},
      {"two schedules",
       {{"s.song", "C-4\n"}},
       "s.song --worker --single-cpu",
       "--worker: cannot be combined with --single-cpu"},
      {"gain and normalize",
       {{"s.song", "C-4\n"}},
       "s.song --gain=3 --normalize=-1",
       "--gain: cannot be combined with --normalize"},
      {"a normalize target above full scale",
       {{"s.song", "C-4\n"}},
       "s.song --normalize 1",
       "--normalize: expected dBFS -100..0, found \"1\""},
      {"--tracks on a song",
       {{"s.song", "C-4\n"}},
       "s.song --tracks 4",
       "--tracks: applies to MIDI files only; s.song is a song file (it sets its own \"tracks = "
       "N\")"},
      {"a controller the note logic owns",
       {{"m.mid", midi}},
       "m.mid --cc 64=Filter1Cut",
       "--cc: controller 64 is the note logic's own (sustain pedal, all sound off, reset, all "
       "notes off)"},
      {"an unknown parameter for a controller",
       {{"m.mid", midi}},
       "m.mid --cc=1=FilterCut",
       "--cc: unknown parameter \"FilterCut\" (did you mean Filter1Cut?)"},
      {"a channel out of range",
       {{"m.mid", midi}},
       "m.mid --channels 1,17",
       "--channels: channel 17 is out of range (1..16)"},
      {"a rate out of range",
       {{"s.song", "C-4\n"}},
       "s.song --rate 100",
       "--rate: 100 is out of range (8000..192000)"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    std::set<std::string> inputs;
    for (const auto& [name, content] : c.files) {
      dir.Write(name, content);
      inputs.insert(name);
    }
    const test::ToolResult result = dir.Run(kRender, c.arguments + " -o out.wav");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "tarsk-render: " + c.message + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.Names(), inputs);  // neither out.wav nor a temporary file
  }
}

// Two tracks of drifting shapes over 12 ticks: wave tables are built all the way through.
constexpr const char* kDriftSong =
    "tempo = 150\ntracks = 2\n"
    "Osc1ShapeFast = 30000\nOsc1StrengthSlow = 2000\nOsc1Strength = 9000\nRelease = 40\n"
    "C-4 v100 | G-4 d50 | Filter1Cut=12000\n"
    "rest 5\n"
    "E-4 | off | PitchGlide=60 Filter1Cut=20000\n"
    "rest 4\n"
    "off | ---\n";

TEST(ToolsRender, TheSameSongTwiceGivesTheSameBytes) {
  ScratchDirectory dir;
  dir.Write("drift.song", kDriftSong);
  const test::ToolResult first = dir.Run(kRender, "drift.song -o a.wav");
  const test::ToolResult second = dir.Run(kRender, "drift.song -o b.wav");
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string a = dir.Read("a.wav"), b = dir.Read("b.wav");
  EXPECT_GT(a.size(), 12u * 4410 * 4);
  EXPECT_TRUE(a == b) << "the two renders differ";
  EXPECT_EQ(first.out.rfind("wrote a.wav: ", 0), 0u) << first.out;
  // Without -o the output is named after the input.
  EXPECT_EQ(dir.Run(kRender, "-q drift.song").status, 0);
  EXPECT_TRUE(dir.Read("drift.wav") == a);
}

TEST(ToolsRender, AMidiNoteStartsWhereItsTriggerDelayPutsIt) {
  // Key 72 at pulse 100 of 96 per quarter at 120 BPM: 22968.75 samples, rounded 22969. At 5512
  // samples per tick that is tick 4 (from 22048) and 921 samples in, delay 921 * 128 / 5512 = 21,
  // so the machine starts the note 21 * 5512 / 128 = 904 samples into tick 4: sample 22952.
  ScratchDirectory dir;
  dir.Write("one.mid", test::MidiFile(0, 96, {{test::NoteOn(100, 72), test::NoteOff(300, 72)}}));
  const test::ToolResult result = dir.Run(kRender, "one.mid --tracks 1 --tail 1 -o one.wav");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<float> midi = ReadWav(dir / "one.wav");

  // The same note written by hand at tick 4 with delay 21 gives the same samples, and the
  // onset sits 904 samples after that of the note without delay. The oscillator's step
  // correction shows a note a few samples after it starts, the same for both, give or take the
  // one sample by which the sub-sample position moves it.
  auto render = [](const std::string& text) {
    MemorySink sink;
    RenderOptions options;
    options.tailSeconds = 1;
    RenderSong(ParseSong(text, "ref.song"), {}, options, sink);
    return sink.samples_;
  };
  // The release at pulse 300 is 68906 samples in: tick 12, delay 64.
  const std::vector<float> delayed = render("tempo = 120\nrest 4\nC-6 v101 d21\nrest 7\noff d64\n");
  const std::vector<float> undelayed = render("tempo = 120\nrest 4\nC-6 v101\nrest 7\noff d64\n");
  EXPECT_TRUE(midi == delayed) << "MIDI " << midi.size() << " samples, song " << delayed.size();
  const long onset = test::FirstNonZero(midi), reference = test::FirstNonZero(undelayed);
  ASSERT_GE(reference, 4 * 5512);
  ASSERT_LT(reference, 4 * 5512 + 16);
  EXPECT_NEAR(onset - reference, 904, 1);
}

TEST(ToolsRender, SixteenBitOutputCountsWhatItClips) {
  // Twenty voices start the same note in the same sample with their phases in step: the sum
  // goes far beyond full scale.
  std::string song = "tracks = 20\nOsc1Mode = 128\nSustain = 128\nRelease = 0\n";
  for (int t = 0; t < 20; ++t) song += t == 0 ? "C-4" : " | C-4";
  song += "\nrest 1\n";
  ScratchDirectory dir;
  dir.Write("loud.song", song);
  const test::ToolResult result = dir.Run(kRender, "loud.song --pcm16 --tail 0 -o loud.wav");
  ASSERT_EQ(result.status, 0) << result.err;
  int format = 0;
  const std::vector<float> samples = ReadWav(dir / "loud.wav", nullptr, &format);
  EXPECT_EQ(format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  ASSERT_EQ(samples.size(), 2u * 5292);  // 125 BPM, 4 ticks per beat: 5292 samples per tick
  long atFullScale = 0;
  for (float x : samples) atFullScale += (x >= 32767.0f / 32768.0f || x <= -1.0f) ? 1 : 0;
  EXPECT_GT(atFullScale, 0);
  EXPECT_NE(result.out.find("16-bit PCM"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(", " + std::to_string(atFullScale) + " clipped samples"),
            std::string::npos)
      << result.out;
}

double Rms(const std::vector<float>& x, size_t first, size_t step) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = first; i < x.size(); i += step, ++count) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(count));
}

TEST(ToolsRender, StereoWhenTheSpreadOrThePresetAsksAndGainAfterTheDcFilter) {
  ScratchDirectory dir;
  dir.Write("chord.song", "tracks = 4\nC-2 | C-4 | G-4 | C-7\nrest 3\n");
  dir.Write("wide.preset", "name = Wide\ncategory = Pad\nspread = 100\nvolume = -6\n");
  const std::pair<const char*, const char*> runs[] = {
      {"mono", ""},
      {"centre", "--spread 0"},
      {"wide", "--preset wide.preset"},
      {"narrow", "--preset wide.preset --spread 20 --gain 6"},
      {"dc", "--dc-block"},
      {"dc-gain", "--dc-block --gain -7.5"},
  };
  std::map<std::string, std::vector<float>> wav;
  for (const auto& [name, options] : runs) {
    const test::ToolResult result =
        dir.Run(kRender, std::string("chord.song --tail 0 -o ") + name + ".wav " + options);
    ASSERT_EQ(result.status, 0) << name << ": " << result.err;
    wav[name] = ReadWav(dir / (std::string(name) + ".wav"));
  }
  const std::vector<float>& mono = wav["mono"];
  ASSERT_EQ(wav["centre"].size(), 2 * mono.size()) << "--spread 0 writes two channels";
  for (size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(wav["centre"][2 * i], mono[i]) << i;
    ASSERT_EQ(wav["centre"][2 * i + 1], mono[i]) << i;
  }
  // The preset's spread: C-2 hard left, C-7 nearly hard right; its volume turns both down by
  // 6 dB, so that the two channels' power is half the mono power's two copies.
  const std::vector<float>& wide = wav["wide"];
  ASSERT_EQ(wide.size(), 2 * mono.size());
  const double power = Rms(wide, 0, 2) * Rms(wide, 0, 2) + Rms(wide, 1, 2) * Rms(wide, 1, 2);
  EXPECT_NEAR(10 * std::log10(power / (2 * Rms(mono, 0, 1) * Rms(mono, 0, 1))), -6.0, 0.5);
  EXPECT_GT(std::fabs(Rms(wide, 0, 2) - Rms(wide, 1, 2)), 0.0);
  // --spread overrides the preset's; --gain adds to its volume (here to 0 dB).
  const std::vector<float>& narrow = wav["narrow"];
  EXPECT_NEAR(Rms(narrow, 0, 2) / Rms(mono, 0, 1), 1.0, 0.15);
  EXPECT_LT(std::fabs(Rms(narrow, 0, 2) - Rms(narrow, 1, 2)),
            std::fabs(Rms(wide, 0, 2) - Rms(wide, 1, 2)));
  // --gain after the DC filter, exactly: the filtered samples scaled.
  const std::vector<float>& dc = wav["dc"];
  const std::vector<float>& dcGain = wav["dc-gain"];
  ASSERT_EQ(dc.size(), dcGain.size());
  const float g = static_cast<float>(std::pow(10.0, -7.5 / 20));
  for (size_t i = 0; i < dc.size(); i += 97) ASSERT_NEAR(dcGain[i], dc[i] * g, 1e-6) << i;
  EXPECT_NEAR(20 * std::log10(Rms(dcGain, 0, 1) / Rms(dc, 0, 1)), -7.5, 1e-3);
}

// Oscillator 2's double apart: the preset's width or --width writes two channels, which then
// differ; --width overrides the preset's, and at 0 (without a spread) the file is mono again.
TEST(ToolsRender, StereoWhenTheWidthOrThePresetAsks) {
  ScratchDirectory dir;
  dir.Write("chord.song", "tracks = 2\nC-4 | G-4\nrest 3\n");
  dir.Write("pair.preset", "Osc2Mix = 30000\nOsc2Double = 30000\nOsc2DblPitchLin = 30000\n");
  dir.Write("wide.preset",
            "Osc2Mix = 30000\nOsc2Double = 30000\nOsc2DblPitchLin = 30000\n"
            "width = 100\n");
  const std::pair<const char*, const char*> runs[] = {
      {"mono", "--preset pair.preset"},
      {"preset", "--preset wide.preset"},
      {"option", "--preset pair.preset --width 100"},
      {"half", "--preset wide.preset --width 50"},
      {"none", "--preset wide.preset --width 0"},
  };
  std::map<std::string, std::vector<float>> wav;
  for (const auto& [name, options] : runs) {
    const test::ToolResult result =
        dir.Run(kRender, std::string("chord.song --tail 0 -o ") + name + ".wav " + options);
    ASSERT_EQ(result.status, 0) << name << ": " << result.err;
    wav[name] = ReadWav(dir / (std::string(name) + ".wav"));
  }
  const std::vector<float>& mono = wav["mono"];
  EXPECT_EQ(wav["none"], mono);
  EXPECT_EQ(wav["option"], wav["preset"]);
  for (const char* name : {"preset", "half"}) {
    const std::vector<float>& x = wav[name];
    ASSERT_EQ(x.size(), 2 * mono.size()) << name;
    double difference = 0.0;
    for (size_t i = 0; i < mono.size(); ++i) difference += std::fabs(x[2 * i] - x[2 * i + 1]);
    EXPECT_GT(difference / static_cast<double>(mono.size()), 10.0 / 32768) << name;
  }
  EXPECT_NE(wav["half"], wav["preset"]);
}

TEST(ToolsRender, TheDemoSong) {
  // The one-processor schedule: the same song, and under the sanitizers a fraction of the time
  // that building every drifting table at every block takes.
  const std::string demo = std::string(TARSK_SOURCE_DIR) + "/examples/demo.song";
  const Song song = ParseSong(ReadFile(demo), demo);
  ScratchDirectory dir;
  const test::ToolResult result = dir.Run(kRender, "'" + demo + "' --single-cpu -o demo.wav");
  ASSERT_EQ(result.status, 0) << result.err;
  int rate = 0;
  const std::vector<float> samples = ReadWav(dir / "demo.wav", &rate);
  EXPECT_EQ(rate, 44100);
  const size_t songFrames =
      static_cast<size_t>(song.ticks) *
      static_cast<size_t>(SamplesPerTick(44100, song.tempo, song.ticksPerBeat));
  const double seconds = static_cast<double>(samples.size()) / rate;
  EXPECT_GE(seconds, 10.0);
  EXPECT_LE(seconds, 20.0);
  // The tail ran until the machine fell silent, well before the 10-second bound.
  EXPECT_GT(samples.size(), songFrames);
  EXPECT_LT(samples.size(), songFrames + 5 * 44100u);
  double energy = 0, peak = 0;
  for (float x : samples) {
    energy += static_cast<double>(x) * x;
    peak = std::max(peak, std::fabs(static_cast<double>(x)));
  }
  const double rms = std::sqrt(energy / static_cast<double>(samples.size()));
  EXPECT_GT(rms, 0.05) << "the demo is (nearly) silent";
  EXPECT_LT(peak, 1.0) << "the demo reaches full scale";
  EXPECT_NE(result.out.find("0 clipped samples"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tarsk::tools
