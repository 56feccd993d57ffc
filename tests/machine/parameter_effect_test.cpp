// SPDX-License-Identifier: GPL-3.0-or-later
// Every parameter proven by what it does to the sound. Each row sets one parameter through the
// value block to a telling value, plays a note through the machine's table of operations and
// measures what a listener hears change: a pitch, a level, a cutoff, a spectrum, a time constant,
// a rate, the direction of a sweep. The expected figures come from the parameters' own formulas,
// worked out here on their own; each tolerance is a small fraction of what a flipped sign, a
// doubled depth, a halved level, a neighbour's byte or a pitch unit off by 3 % would move.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "machine/sound_measure.h"
#include "tests/support/heavy_patch.h"
#include "tools/host/host.h"
#include "wavetable/build_table_set.h"

namespace tarsk {
namespace {

using measure::kPi;
using measure::Track;

constexpr int kRate = 44100;
constexpr int kTick = 5512;

// ---- The parameters' formulas, as the parameter table and the settings define them ----------

using support::NoteByte;

double NoteHz(int semitone) { return 8.1758 * std::pow(2.0, semitone / 12.0); }

// A 0..1 pitch setting as a ratio: 6 (1 - cos 2 pi (x - 1/2)) semitones with the sign of x - 1/2.
double PitchCurve(double x) {
  const double semitones = 6.0 * (1.0 - std::cos(2.0 * kPi * (x - 0.5)));
  return std::exp2((x < 0.5 ? -semitones : semitones) / 12.0);
}
double PitchWord(int v) { return PitchCurve(v / 32768.0); }

// Samples of a time-like byte's stage: 0.1 * 100000^(1.08 v / 127) ms.
double StageSamples(int v) { return 0.1 * std::pow(100000.0, 1.08 * v / 127.0) * kRate * 0.001; }

double CutoffHz(int v) { return 30.0 * std::pow(17000.0 / 30.0, v / 32767.0); }
// The Filter1Cut word whose cutoff lies nearest to hz.
int CutWordFor(double hz) {
  return static_cast<int>(std::lround(32767.0 * std::log(hz / 30.0) / std::log(17000.0 / 30.0)));
}
double Damping(int v) {
  const double x = v / 32767.0;
  return x < 0.9 ? 1.0 / std::exp2(3.5 / 0.81 * x * x - 0.5) : 0.125 - (x - 0.9) * 1.7;
}
double LfoHz(int v) { return 0.01 * std::pow(1500.0, v / 127.0); }

// The state-variable filter's responses: the bilinear image of the analogue two-pole with its
// cutoff pre-warped, so exact at every frequency.
enum class FilterMode { LowPass = 0, BandPass = 1, HighPass = 2 };
double FilterGain(FilterMode mode, double hz, double cutoffHz, double damping) {
  const double w = std::tan(kPi * hz / kRate) / std::tan(kPi * cutoffHz / kRate);
  const double denominator = std::sqrt((1 - w * w) * (1 - w * w) + damping * damping * w * w);
  const double numerator = mode == FilterMode::LowPass    ? 1.0
                           : mode == FilterMode::BandPass ? w
                                                          : w * w;
  return numerator / denominator;
}
// The cutoff at which the low-pass with the damping of Filter1Emph 0 (the square root of 2)
// passes hz with this gain.
double CutoffFromLowPassGain(double hz, double gain) {
  const double w = std::pow(1.0 / (gain * gain) - 1.0, 0.25);
  return std::atan(std::tan(kPi * hz / kRate) / w) * kRate / kPi;
}

// ---- What an oscillator plays: the builder's own levels --------------------------------------

using ShapeInputs = SetInputs;

// The mip level an oscillator at hz reads at a pitch ratio of 1.
int LevelFor(double hz) {
  const auto base = static_cast<uint32_t>(hz * 4294967296.0 / kRate);
  const uint32_t increment = (base >> 4) << 4;
  int bit = 31;
  while (bit > 0 && !(increment >> bit)) --bit;
  return bit <= 23 ? 0 : bit - 23;
}

// Amplitudes of harmonics 1..count of the wave an oscillator at hz plays for these shape inputs:
// the level the builder makes for them, through the hold of each table sample over its stretch
// of the cycle (a factor sin(pi k / m) / (pi k / m) for m samples per cycle).
std::vector<double> PlayedHarmonics(const ShapeInputs& in, double hz, int count) {
  const auto set = BuildTableSet(in);
  const int m = 256 >> LevelFor(hz);
  const int16_t* samples = set->Level(LevelFor(hz));
  std::vector<double> harmonics;
  for (int k = 1; k <= count; ++k) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < m; ++i) {
      re += samples[i] * std::cos(2.0 * kPi * k * i / m);
      im -= samples[i] * std::sin(2.0 * kPi * k * i / m);
    }
    const double hold = std::sin(kPi * k / m) / (kPi * k / m);
    harmonics.push_back(k * 2 > m ? 0.0 : 2.0 * std::hypot(re, im) / m * hold);
  }
  return harmonics;
}

// The amplitude of the pure sine (Width 0) that every row but the shape rows plays, at full mix.
double SineAmplitude(double hz) {
  ShapeInputs sine;
  sine.width = 0;
  return PlayedHarmonics(sine, hz, 1)[0];
}

// ---- Playing ---------------------------------------------------------------------------------

struct Setting {
  std::string name;
  int value;
};
using Patch = std::vector<Setting>;

// Every row starts from this: oscillator 1 alone playing a pure sine (Width 0 leaves only the
// fundamental in every level above level 0), every envelope opening at once and holding full
// level, and an amplitude release long enough not to matter over a measurement.
const Patch kBase = {{"Osc1Width", 0}, {"Osc2Width", 0}, {"Attack", 0},
                     {"Decay", 0},     {"Sustain", 128}, {"Release", 128}};

class Player {
public:
  explicit Player(const Patch& patch) {
    for (const Setting& s : kBase) Set(s);
    for (const Setting& s : patch) Set(s);
    host.Apply();
    Render(100 * 256);  // the smoothing settles (0.86^100), the tables arrive
  }

  void Set(const Setting& s) { EXPECT_TRUE(host.Set(s.name, s.value)) << s.name; }
  void Apply(const Patch& patch) {
    for (const Setting& s : patch) Set(s);
    host.Apply();
  }
  void NoteOn(int semitone, int delay = 0, int velocity = 128) {
    host.Note(0, NoteByte(semitone), velocity, delay);
    host.Apply();
  }
  // A note that starts playing at its own frequency: the rest of the render call in which a note
  // starts runs at the oscillators' previous frequencies, so that call is one sample long.
  void Start(int semitone) {
    NoteOn(semitone);
    Render(1);
  }
  void NoteOff() {
    host.Note(0, 255);
    host.Apply();
  }
  // count samples in render calls of `block` samples (one call when block is 0).
  std::vector<float> Render(int count, int block = 256) {
    std::vector<float> out(static_cast<size_t>(count));
    const int step = block > 0 ? block : count;
    for (int at = 0; at < count; at += step)
      host.Render(out.data() + at, std::min(step, count - at));
    return out;
  }

  host::Host host{kRate, kTick};
};

std::string RowName(std::string label) {
  for (char& c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return label;
}

// ---- Quantities the sound carries, read back as the unit a parameter speaks in --------------

// How a row reads its quantity from the sound.
enum class Observe {
  Level,   // the sine's amplitude against the full-scale sine: envelope level, gain
  Pitch,   // the frequency against the note's, in pitch units (1.0 = 32 semitones)
  Cutoff,  // the low-pass cutoff found from how much of the sine passes, against a base
};

struct Observer {
  Observe what;
  int semitone;
  Patch patch;  // what the observation needs on top of the base patch
  double mix = 1.0;
  double cutoffBase = 0.0;  // Hz, for Cutoff
};

// Oscillator 1's sine at 880 Hz (oscillator 2's for its own rows).
const Observer kLevel{Observe::Level, 81, {}, 32767 / 32768.0};
const Observer kLevelOsc2{
    Observe::Level, 81, {{"Osc1Mix", 0}, {"Osc2Mix", 32767}}, 32767 / 32768.0};
// A sine at 880 Hz; the pitch modulation's rows scale the result themselves.
const Observer kPitch{Observe::Pitch, 81, {}};
// A sine at 3520 Hz through the low-pass at a fraction of it, at a mix low enough for the band
// state's saturation not to count.
const Observer kCutoff{Observe::Cutoff, 93, {{"Osc1Mix", 4096}}, 4096 / 32768.0};

// Level: amplitude / full-scale amplitude. Pitch: log2(f / note) * 3 / 8. Cutoff: fc in Hz.
Track Observed(const Observer& o, const std::vector<float>& sound) {
  const double hz = NoteHz(o.semitone);
  Track t;
  if (o.what == Observe::Pitch) {
    t = measure::FrequencyTrack(sound, kRate);
    for (double& v : t.values) v = std::log2(v / hz) * 3.0 / 8.0;
    return t;
  }
  t = measure::AmplitudeTrack(sound, hz, kRate, 256, 16);
  const double full = SineAmplitude(hz) * o.mix;
  for (double& v : t.values) {
    v /= full;
    if (o.what == Observe::Cutoff) v = CutoffFromLowPassGain(hz, v);
  }
  return t;
}

Patch Joined(Patch a, const Patch& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Two telling values for one part (a stage, an LFO's byte) of every kind of block.
template <typename Part>
struct PartValues {
  Part part;
  int values[2];
};

// One row per kind, part and value, labelled with the kind's byte for that part and the value.
template <typename Row, typename Kind, typename Part, size_t N>
std::vector<Row> CrossRows(std::initializer_list<const Kind*> kinds,
                           const PartValues<Part> (&parts)[N]) {
  std::vector<Row> rows;
  for (const Kind* kind : kinds) {
    for (const PartValues<Part>& p : parts) {
      for (int v : p.values) {
        rows.push_back(
            {std::string(kind->bytes[static_cast<int>(p.part)]) + " " + std::to_string(v), kind,
             p.part, v});
      }
    }
  }
  return rows;
}

// ---- Steady pitch: the oscillators' pitch words, the double's interval and detune, the note,
// the pitch envelope's amount ---------------------------------------------------------------

struct PitchRow {
  const char* label;
  Patch patch;
  int semitone;
  double expectedHz;  // the strongest component near this frequency must lie on it
  double tolerance = 2e-4;
};

// Rows print as their labels in test names and failures.
void PrintTo(const PitchRow& row, std::ostream* os) { *os << row.label; }

class SteadyPitch : public testing::TestWithParam<PitchRow> {};

TEST_P(SteadyPitch, StrongestComponentSitsOnTheFormula) {
  const PitchRow& row = GetParam();
  Player p(row.patch);
  p.Start(row.semitone);
  p.Render(4096);
  const std::vector<float> sound = p.Render(16384);
  // A component off by a few times the tolerance lies outside the search, whose edge then fails.
  const double span = std::max(0.01, 4 * row.tolerance);
  const double hz = measure::PeakHz(sound.data(), 16384, row.expectedHz * (1 - span),
                                    row.expectedHz * (1 + span), kRate);
  EXPECT_NEAR(hz / row.expectedHz, 1.0, row.tolerance);
}

const Patch kOsc2Alone = {{"Osc1Mix", 0}, {"Osc2Mix", 32767}};
const Patch kOsc2Double = Joined(kOsc2Alone, {{"Osc2Double", 32767}});
const Patch kHeldPitchEnvelope = {{"PitchAttack", 0}, {"PitchDecay", 0}, {"PitchSustain", 128}};
const Patch kHeldFilterEnvelope = {{"FilterAttack", 0}, {"FilterDecay", 0}, {"FilterSustain", 128}};

INSTANTIATE_TEST_SUITE_P(
    Parameters, SteadyPitch,
    testing::Values(
        PitchRow{"Osc1Pitch 8192", {{"Osc1Pitch", 8192}}, 69, NoteHz(69) * PitchWord(8192)},
        PitchRow{"Osc1Pitch 30000", {{"Osc1Pitch", 30000}}, 69, NoteHz(69) * PitchWord(30000)},
        PitchRow{"Osc2Pitch 4000", Joined(kOsc2Alone, {{"Osc2Pitch", 4000}}), 69,
                 NoteHz(69) * PitchWord(4000)},
        PitchRow{"Osc2Pitch 26000", Joined(kOsc2Alone, {{"Osc2Pitch", 26000}}), 69,
                 NoteHz(69) * PitchWord(26000)},
        // The double an interval above or below the main pitch, which stays where it was.
        PitchRow{"Osc2DblPitch 8192",
                 Joined(kOsc2Double, {{"Osc2DblPitch", 8192}, {"Osc2Pitch", 20000}}), 69,
                 NoteHz(69) * PitchWord(20000) * PitchWord(8192)},
        PitchRow{"Osc2DblPitch 24576", Joined(kOsc2Double, {{"Osc2DblPitch", 24576}}), 69,
                 NoteHz(69) * PitchWord(24576)},
        // Detune in Hz on top of the double's interval: (v - 16384) / 819.2.
        PitchRow{"Osc2DblPitchLin 24576",
                 Joined(kOsc2Double, {{"Osc2DblPitch", 24576}, {"Osc2DblPitchLin", 24576}}), 69,
                 NoteHz(69) * PitchWord(24576) + 10.0},
        PitchRow{"Osc2DblPitchLin 0",
                 Joined(kOsc2Double, {{"Osc2DblPitch", 24576}, {"Osc2DblPitchLin", 0}}), 69,
                 NoteHz(69) * PitchWord(24576) - 20.0},
        PitchRow{"Note 40", {}, 40, NoteHz(40)}, PitchRow{"Note 74", {}, 74, NoteHz(74)},
        PitchRow{"Note 119", {}, 119, 7902.13},
        // A held pitch envelope at full level shifts by the amount in pitch units: 2^(8P/3).
        PitchRow{"PitchEnv 96", Joined(kHeldPitchEnvelope, {{"PitchEnv", 96}}), 57,
                 NoteHz(57) * std::exp2(8.0 * 0.5 / 3.0)},
        PitchRow{"PitchEnv 40", Joined(kHeldPitchEnvelope, {{"PitchEnv", 40}}), 57,
                 NoteHz(57) * std::exp2(-8.0 * 0.375 / 3.0)},
        // The top of the emphasis makes the filter ring on its own, silent oscillators and all, at
        // its cutoff: here the full envelope lifts that to the ceiling of 19000 Hz.
        PitchRow{"Filter1Emph 32767",
                 Joined(kHeldFilterEnvelope, {{"Osc1Mix", 0},
                                              {"Filter1Cut", 32767},
                                              {"Filter1Emph", 32767},
                                              {"Filter1Envelope", 32767}}),
                 57, 19000.0, 0.005}),
    [](const testing::TestParamInfo<PitchRow>& info) { return RowName(info.param.label); });

// ---- Levels: each mix and the double's level, against the builder's own sine -----------------

struct LevelRow {
  const char* label;
  Patch patch;
  double hz;        // the component measured
  double expected;  // its amplitude as a fraction of the full-scale sine at that frequency
};

void PrintTo(const LevelRow& row, std::ostream* os) { *os << row.label; }

class Level : public testing::TestWithParam<LevelRow> {};

TEST_P(Level, AmplitudeIsTheSettingTimesTheTable) {
  const LevelRow& row = GetParam();
  Player p(row.patch);
  p.Start(69);
  p.Render(4096);
  const std::vector<float> sound = p.Render(16384);
  EXPECT_NEAR(measure::ToneAmplitude(sound.data(), 16384, row.hz, kRate) / SineAmplitude(row.hz),
              row.expected, 0.003 * row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, Level,
    testing::Values(
        LevelRow{"Osc1Mix 8192", {{"Osc1Mix", 8192}}, NoteHz(69), 0.25},
        LevelRow{"Osc1Mix 24576", {{"Osc1Mix", 24576}}, NoteHz(69), 0.75},
        LevelRow{"Osc2Mix 8192", {{"Osc1Mix", 0}, {"Osc2Mix", 8192}}, NoteHz(69), 0.25},
        LevelRow{"Osc2Mix 24576", {{"Osc1Mix", 0}, {"Osc2Mix", 24576}}, NoteHz(69), 0.75},
        // Both oscillators play the same sine from the same phase: their levels add.
        LevelRow{"Osc2Mix 8192 with Osc1Mix 16384",
                 {{"Osc1Mix", 16384}, {"Osc2Mix", 8192}},
                 NoteHz(69),
                 0.75},
        // The double a fifth-and-a-bit away (a ratio of the square root of 2) at its level.
        LevelRow{"Osc2Double 8192",
                 Joined(kOsc2Alone, {{"Osc2Double", 8192}, {"Osc2DblPitch", 24576}}),
                 NoteHz(69) * PitchWord(24576), 0.25 * 32767 / 32768.0},
        LevelRow{"Osc2Double 32767",
                 Joined(kOsc2Alone, {{"Osc2Double", 32767}, {"Osc2DblPitch", 24576}}),
                 NoteHz(69) * PitchWord(24576), 32767 / 32768.0 * 32767 / 32768.0}),
    [](const testing::TestParamInfo<LevelRow>& info) { return RowName(info.param.label); });

// ---- Envelopes: each stage of each of the five, by the level curve it draws ------------------

enum class Stage { Attack, Decay, Sustain, Release };

struct EnvelopeKind {
  const char* bytes[4];  // attack, decay, sustain, release
  Observer observer;
  double scale;               // the observed quantity per unit of envelope level
  bool offsetByBase = false;  // the quantity is ln(fc / base) (the filter envelope)
};

// Each envelope read through what it moves: the amplitude for the amplitude envelope and the
// oscillators' own, the cutoff (Filter1Envelope at +2, so fc = base * e^(2 level)) for the
// filter's, the pitch (PitchEnv at +1/2 a unit) for the pitch envelope's.
const EnvelopeKind kAmpEnvelope{{"Attack", "Decay", "Sustain", "Release"}, kLevel, 1.0};
const EnvelopeKind kOsc1Envelope{
    {"Osc1Attack", "Osc1Decay", "Osc1Sustain", "Osc1Release"}, kLevel, 1.0};
const EnvelopeKind kOsc2Envelope{
    {"Osc2Attack", "Osc2Decay", "Osc2Sustain", "Osc2Release"}, kLevelOsc2, 1.0};
const EnvelopeKind kFilterEnvelope{
    {"FilterAttack", "FilterDecay", "FilterSustain", "FilterRelease"},
    {Observe::Cutoff,
     93,
     {{"Osc1Mix", 4096}, {"Filter1Cut", 12000}, {"Filter1Envelope", 24576}},
     4096 / 32768.0,
     CutoffHz(12000)},
    2.0,
    true};
const EnvelopeKind kPitchEnvelope{{"PitchAttack", "PitchDecay", "PitchSustain", "PitchRelease"},
                                  {Observe::Pitch, 81, {{"PitchEnv", 96}}},
                                  0.5};

struct EnvelopeRow {
  std::string label;
  const EnvelopeKind* kind;
  Stage stage;
  int value;
};

void PrintTo(const EnvelopeRow& row, std::ostream* os) { *os << row.label; }

class EnvelopeStage : public testing::TestWithParam<EnvelopeRow> {};

TEST_P(EnvelopeStage, LevelCurveFollowsTheStageTime) {
  const EnvelopeRow& row = GetParam();
  const EnvelopeKind& kind = *row.kind;
  // The stage under test takes the row's value; the others open at once and hold full level, or
  // (for a decay) fall to 0, so that the stage stands out on its own.
  int bytes[4] = {0, 0, 128, 128};
  if (row.stage == Stage::Attack) bytes[1] = 128;
  if (row.stage == Stage::Decay) bytes[2] = 0;
  bytes[static_cast<int>(row.stage)] = row.value;
  Patch patch = kind.observer.patch;
  for (int b = 0; b < 4; ++b) patch.push_back({kind.bytes[b], bytes[b]});
  Player p(patch);

  const double n = StageSamples(row.value);
  p.Start(kind.observer.semitone);
  const int length = row.stage == Stage::Attack  ? static_cast<int>(2 * n) + 2048
                     : row.stage == Stage::Decay ? static_cast<int>(3 * n) + 1024
                                                 : 4096;
  std::vector<float> sound = p.Render(length);
  double from = 0.0;  // where the stage begins
  if (row.stage == Stage::Release) {
    p.NoteOff();
    const std::vector<float> released = p.Render(static_cast<int>(3 * n) + 1024);
    from = static_cast<double>(sound.size());
    sound.insert(sound.end(), released.begin(), released.end());
  }

  Track level = Observed(kind.observer, sound);
  for (double& v : level.values) {
    v = (kind.offsetByBase ? std::log(v / kind.observer.cutoffBase) : v) / kind.scale;
  }
  switch (row.stage) {
    case Stage::Attack: {
      // From 0 the level is 1 - 4^(-t/N): from 1/4 to 1/2 takes N (1/2 - log4(4/3)).
      const double quarter = measure::CrossingTime(level, 0.25, true);
      const double half = measure::CrossingTime(level, 0.5, true);
      EXPECT_NEAR((half - quarter) / (n * (0.5 - std::log(4.0 / 3.0) / std::log(4.0))), 1.0, 0.03);
      break;
    }
    case Stage::Decay:
    case Stage::Release: {
      // Toward 0 the level shrinks by 4 every N samples. For the amplitude, the other of the two
      // envelopes in the product releases with byte 128 meanwhile.
      double expected = n;
      if (row.stage == Stage::Release && kind.observer.what == Observe::Level) {
        expected = 1.0 / (1.0 / n + 1.0 / StageSamples(128));
      }
      const double half = measure::CrossingTime(level, 0.5, false, from + 64);
      const double eighth = measure::CrossingTime(level, 0.125, false, from + 64);
      ASSERT_GT(half, 0.0);
      ASSERT_GT(eighth, 0.0);
      EXPECT_NEAR((eighth - half) / expected, 1.0, 0.03);
      break;
    }
    case Stage::Sustain:
      EXPECT_NEAR(measure::MeanOver(level, 2048, 4000), row.value / 128.0, 0.01);
      break;
  }
}

std::vector<EnvelopeRow> EnvelopeRows() {
  const PartValues<Stage> stages[] = {{Stage::Attack, {65, 80}},
                                      {Stage::Decay, {60, 75}},
                                      {Stage::Sustain, {32, 96}},
                                      {Stage::Release, {60, 75}}};
  return CrossRows<EnvelopeRow>(
      {&kAmpEnvelope, &kOsc1Envelope, &kOsc2Envelope, &kFilterEnvelope, &kPitchEnvelope}, stages);
}

INSTANTIATE_TEST_SUITE_P(Parameters, EnvelopeStage, testing::ValuesIn(EnvelopeRows()),
                         [](const testing::TestParamInfo<EnvelopeRow>& info) {
                           return RowName(info.param.label);
                         });

// ---- The filter's settings, by how much of a sine passes ------------------------------------

struct FilterRow {
  const char* label;
  Patch patch;
  int semitone;
  double expectedGain;
};

void PrintTo(const FilterRow& row, std::ostream* os) { *os << row.label; }

class FilterResponse : public testing::TestWithParam<FilterRow> {};

TEST_P(FilterResponse, GainIsTheResponseAtTheFormulasCutoff) {
  const FilterRow& row = GetParam();
  Player p(Joined(kCutoff.patch, row.patch));
  p.Start(row.semitone);
  p.Render(4096);
  const std::vector<float> sound = p.Render(8192);
  const double hz = NoteHz(row.semitone);
  const double gain =
      measure::ToneAmplitude(sound.data(), 8192, hz, kRate) / (SineAmplitude(hz) * kCutoff.mix);
  EXPECT_NEAR(gain / row.expectedGain, 1.0, 0.02);
}

const double kSqrt2 = std::sqrt(2.0);
const double kHz93 = NoteHz(93);

INSTANTIATE_TEST_SUITE_P(
    Parameters, FilterResponse,
    testing::Values(
        FilterRow{"Filter1Cut 16384",
                  {{"Filter1Cut", 16384}},
                  93,
                  FilterGain(FilterMode::LowPass, kHz93, CutoffHz(16384), kSqrt2)},
        FilterRow{"Filter1Cut 20000",
                  {{"Filter1Cut", 20000}},
                  93,
                  FilterGain(FilterMode::LowPass, kHz93, CutoffHz(20000), kSqrt2)},
        // The resonance at the cutoff: a gain of about 1 / damping.
        FilterRow{"Filter1Emph 16384",
                  {{"Filter1Cut", CutWordFor(NoteHz(81))}, {"Filter1Emph", 16384}},
                  81,
                  FilterGain(FilterMode::LowPass, NoteHz(81), CutoffHz(CutWordFor(NoteHz(81))),
                             Damping(16384))},
        FilterRow{"Filter1Emph 26000",
                  {{"Filter1Cut", CutWordFor(NoteHz(81))}, {"Filter1Emph", 26000}},
                  81,
                  FilterGain(FilterMode::LowPass, NoteHz(81), CutoffHz(CutWordFor(NoteHz(81))),
                             Damping(26000))},
        // A held filter envelope at full level: the cutoff times e^amount, amount (v - 16384) /
        // 4096.
        FilterRow{"Filter1Envelope 20480",
                  Joined(kHeldFilterEnvelope, {{"Filter1Cut", 16384}, {"Filter1Envelope", 20480}}),
                  93,
                  FilterGain(FilterMode::LowPass, kHz93, CutoffHz(16384) * std::exp(1.0), kSqrt2)},
        FilterRow{"Filter1Envelope 12288",
                  Joined(kHeldFilterEnvelope, {{"Filter1Cut", 16384}, {"Filter1Envelope", 12288}}),
                  93,
                  FilterGain(FilterMode::LowPass, kHz93, CutoffHz(16384) * std::exp(-1.0), kSqrt2)},
        // Key tracking: the cutoff times (note / 440 Hz)^amount, amount (v - 16384) / 8192.
        FilterRow{"Filter1KeyTrack 20480",
                  {{"Filter1Cut", 16384}, {"Filter1KeyTrack", 20480}},
                  93,
                  FilterGain(FilterMode::LowPass, kHz93,
                             CutoffHz(16384) * std::pow(kHz93 / 440.0, 0.5), kSqrt2)},
        FilterRow{"Filter1KeyTrack 12288",
                  {{"Filter1Cut", 16384}, {"Filter1KeyTrack", 12288}},
                  93,
                  FilterGain(FilterMode::LowPass, kHz93,
                             CutoffHz(16384) * std::pow(kHz93 / 440.0, -0.5), kSqrt2)},
        // An octave above the cutoff, where the three outputs differ most.
        FilterRow{"Filter1Mode 1",
                  {{"Filter1Cut", CutWordFor(kHz93 / 2)}, {"Filter1Mode", 1}},
                  93,
                  FilterGain(FilterMode::BandPass, kHz93, CutoffHz(CutWordFor(kHz93 / 2)), kSqrt2)},
        FilterRow{
            "Filter1Mode 2",
            {{"Filter1Cut", CutWordFor(kHz93 / 2)}, {"Filter1Mode", 2}},
            93,
            FilterGain(FilterMode::HighPass, kHz93, CutoffHz(CutWordFor(kHz93 / 2)), kSqrt2)}),
    [](const testing::TestParamInfo<FilterRow>& info) { return RowName(info.param.label); });

// ---- LFOs: depth, rate and the direction of the ramps, for vibrato, tremolo and the filter's --

enum class LfoPart { Depth, Speed, Wave };

struct LfoKind {
  const char* bytes[3];  // depth, speed, wave
  Observer observer;
  // The modulation as it shows in the observed quantity: centre + amplitude * wave, for a
  // depth byte v.
  double (*amplitude)(int v);
  double (*centre)(int v);
  double cutoffBase = 0.0;  // Hz: the filter's quantity is log2(fc / base)
};

// Vibrato in pitch units: the LFO's depth d = v / 254 enters squared, 1.5 d^2.
const LfoKind kVibrato{{"PitchDepth", "PitchSpeed", "PitchWave"},
                       kPitch,
                       [](int v) { return 1.5 * (v * 0.5 / 127.0) * (v * 0.5 / 127.0); },
                       [](int) { return 0.0; }};
// Tremolo as a gain: (1 - d / 2) + d * wave, d = v / 254.
const LfoKind kTremolo{{"AmpDepth", "AmpSpeed", "AmpWave"},
                       kLevel,
                       [](int v) { return v * 0.5 / 127.0; },
                       [](int v) { return 1.0 - 0.25 * v / 127.0; }};
// The filter's LFO in octaves of cutoff: d = v / 127.
const LfoKind kFilterLfo{
    {"Filter1Depth", "Filter1Speed", "Filter1LfoWave"},
    {Observe::Cutoff, 93, Joined(kCutoff.patch, {{"Filter1Cut", 16384}}), kCutoff.mix},
    [](int v) { return v / 127.0; },
    [](int) { return 0.0; },
    CutoffHz(16384)};

struct LfoRow {
  std::string label;
  const LfoKind* kind;
  LfoPart part;
  int value;
};

double ValueAt(const Track& t, double time) {
  const auto it = std::lower_bound(t.times.begin(), t.times.end(), time);
  if (it == t.times.begin() || it == t.times.end()) return NAN;
  const size_t i = static_cast<size_t>(it - t.times.begin());
  const double f = (time - t.times[i - 1]) / (t.times[i] - t.times[i - 1]);
  return t.values[i - 1] + (t.values[i] - t.values[i - 1]) * f;
}

void PrintTo(const LfoRow& row, std::ostream* os) { *os << row.label; }

class Modulation : public testing::TestWithParam<LfoRow> {};

TEST_P(Modulation, DepthRateAndDirection) {
  const LfoRow& row = GetParam();
  const LfoKind& kind = *row.kind;
  int bytes[3] = {127, 90, 0};  // full depth, 1.78 Hz, sine
  bytes[static_cast<int>(row.part)] = row.value;
  Patch patch = kind.observer.patch;
  for (int b = 0; b < 3; ++b) patch.push_back({kind.bytes[b], bytes[b]});
  Player p(patch);
  p.Start(kind.observer.semitone);
  p.Render(2048);
  const double hz = LfoHz(bytes[1]);
  const double periods = row.part == LfoPart::Depth ? 1.3 : row.part == LfoPart::Speed ? 3.3 : 2.2;
  Track m = Observed(kind.observer, p.Render(static_cast<int>(periods * kRate / hz)));
  if (kind.cutoffBase > 0.0) {
    for (double& v : m.values) v = std::log2(v / kind.cutoffBase);
  }
  const double amplitude = kind.amplitude(bytes[0]);
  const double centre = kind.centre(bytes[0]);
  const double top = *std::max_element(m.values.begin(), m.values.end());
  const double bottom = *std::min_element(m.values.begin(), m.values.end());
  switch (row.part) {
    case LfoPart::Depth:
      EXPECT_NEAR(top, centre + amplitude, 0.02 * amplitude);
      EXPECT_NEAR(bottom, centre - amplitude, 0.02 * amplitude);
      break;
    case LfoPart::Speed: {
      // Rising crossings of the midline, one per cycle.
      const double middle = 0.5 * (top + bottom);
      const std::vector<double> crossings =
          measure::RisingCrossings(m, middle, 0.25 * (top - bottom));
      ASSERT_GE(crossings.size(), 3u);
      const double measured = (crossings.size() - 1) * static_cast<double>(kRate) /
                              (crossings.back() - crossings.front());
      EXPECT_NEAR(measured / hz, 1.0, 0.01);
      break;
    }
    case LfoPart::Wave: {
      // A ramp sweeps from one end to the other once a cycle: a slope of -+2 amplitudes per
      // cycle everywhere but at the jump back, which the median leaves out.
      std::vector<double> slopes;
      const double span = 0.01 * kRate;
      for (double t = m.times.front(); t + span < m.times.back(); t += span / 4) {
        const double a = ValueAt(m, t), b = ValueAt(m, t + span);
        if (!std::isnan(a) && !std::isnan(b)) slopes.push_back((b - a) / span * kRate);
      }
      ASSERT_FALSE(slopes.empty());
      std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
      const double expected = (row.value == 1 ? -2.0 : 2.0) * amplitude * hz;
      EXPECT_NEAR(slopes[slopes.size() / 2] / expected, 1.0, 0.05);
      break;
    }
  }
}

std::vector<LfoRow> LfoRows() {
  const PartValues<LfoPart> parts[] = {
      {LfoPart::Depth, {127, 64}}, {LfoPart::Speed, {90, 105}}, {LfoPart::Wave, {1, 2}}};
  return CrossRows<LfoRow>({&kVibrato, &kTremolo, &kFilterLfo}, parts);
}

INSTANTIATE_TEST_SUITE_P(Parameters, Modulation, testing::ValuesIn(LfoRows()),
                         [](const testing::TestParamInfo<LfoRow>& info) {
                           return RowName(info.param.label);
                         });

// ---- Wave shape: the five shape values and the drifts, by the played spectrum against the
// builder's own level ----------------------------------------------------------------------------

// Shape or strength at a note age of `clock` samples, drifted by its Fast and Slow words.
int Drifted(int base, int fastWord, int slowWord, int clock) {
  if (clock == 0) return base;
  const double fast = (fastWord - 16384) / 16384.0, slow = (slowWord - 16384) / 16384.0;
  const double both =
      (fast > 0) == (slow > 0) ? slow * (1 - std::fabs(fast)) : slow * (1 + std::fabs(fast));
  const double x = both * std::exp(-20000.0 / clock) + fast * std::exp(-5000.0 / clock);
  return std::clamp(base - static_cast<int>(x * -32767.0), 0, 32767);
}

// The words of one oscillator's shape block, as a row sets them (the others at their defaults).
struct ShapeWords {
  int mode = 0, shape = 0, shapeFast = 16384, shapeSlow = 16384, strength = 0, strengthFast = 16384,
      strengthSlow = 16384, width = 32767, shift = 0;

  ShapeInputs Inputs(int clock) const {
    return {mode, Drifted(shape, shapeFast, shapeSlow, clock),
            Drifted(strength, strengthFast, strengthSlow, clock), width, shift};
  }
  Patch Settings(const std::string& osc) const {
    return {{osc + "Mode", mode},
            {osc + "Shape", shape},
            {osc + "ShapeFast", shapeFast},
            {osc + "ShapeSlow", shapeSlow},
            {osc + "Strength", strength},
            {osc + "StrengthFast", strengthFast},
            {osc + "StrengthSlow", strengthSlow},
            {osc + "Width", width},
            {osc + "Shift", shift}};
  }
};

struct ShapeRow {
  std::string label;
  std::string osc;     // "Osc1" or "Osc2"
  ShapeWords words;    // with the parameter under test
  ShapeWords without;  // the same with that parameter at its default
  int clock;           // the note's age when the played set is built
};

constexpr int kShapeHarmonics = 16;

// Harmonic amplitudes as a unit vector: the shape, whatever the level.
std::vector<double> Normalized(std::vector<double> v) {
  double sum = 0.0;
  for (double x : v) sum += x * x;
  for (double& x : v) x /= std::sqrt(sum);
  return v;
}
double LargestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

void PrintTo(const ShapeRow& row, std::ostream* os) { *os << row.label; }

class WaveShape : public testing::TestWithParam<ShapeRow> {};

TEST_P(WaveShape, PlayedSpectrumIsTheBuildersLevel) {
  const ShapeRow& row = GetParam();
  const double hz = NoteHz(57);
  const std::vector<double> expected =
      Normalized(PlayedHarmonics(row.words.Inputs(row.clock), hz, kShapeHarmonics));
  // The row is telling: without its parameter the spectrum would be far off.
  ASSERT_GT(LargestDifference(expected, Normalized(PlayedHarmonics(row.without.Inputs(row.clock),
                                                                   hz, kShapeHarmonics))),
            0.05);

  Patch patch = row.words.Settings(row.osc);
  if (row.osc == "Osc2") patch = Joined(patch, kOsc2Alone);
  Player p(patch);
  p.NoteOn(57);
  p.Render(64, 0);  // the note starts; the set built after this call is the undrifted one
  if (row.clock > 0)
    p.Render(row.clock, 0);  // the set built after this call is the one played next
  const std::vector<float> sound = p.Render(16384, 0);
  std::vector<double> played;
  for (int k = 1; k <= kShapeHarmonics; ++k)
    played.push_back(measure::ToneAmplitude(sound.data(), 16384, k * hz, kRate));
  EXPECT_LT(LargestDifference(Normalized(played), expected), 0.01);
}

std::vector<ShapeRow> ShapeRows() {
  struct Case {
    const char* label;
    ShapeWords words, without;
    int clock;
  };
  auto with = [](auto change) {
    ShapeWords w;
    change(w);
    return w;
  };
  // Shape only turns phases, so it shows in the magnitudes through the warp that Strength adds.
  const Case cases[] = {
      {"Mode 128", with([](ShapeWords& w) { w.mode = 128; }), {}, 0},
      {"Mode 64", with([](ShapeWords& w) { w.mode = 64; }), {}, 0},
      {"Width 16384", with([](ShapeWords& w) { w.width = 16384; }), {}, 0},
      {"Width 4000", with([](ShapeWords& w) { w.width = 4000; }), {}, 0},
      {"Shift 5461", with([](ShapeWords& w) { w.shift = 5461; }), {}, 0},
      {"Shift 16384", with([](ShapeWords& w) { w.shift = 16384; }), {}, 0},
      {"Strength 8000", with([](ShapeWords& w) { w.strength = 8000; }), {}, 0},
      {"Strength 24000", with([](ShapeWords& w) { w.strength = 24000; }), {}, 0},
      {"Shape 12000", with([](ShapeWords& w) {
         w.shape = 12000;
         w.strength = 16384;
       }),
       with([](ShapeWords& w) { w.strength = 16384; }), 0},
      {"Shape 30000", with([](ShapeWords& w) {
         w.shape = 30000;
         w.strength = 16384;
       }),
       with([](ShapeWords& w) { w.strength = 16384; }), 0},
      // Drifts: the Fast amount grows in with e^(-5000 / t), the Slow one with e^(-20000 / t).
      {"ShapeFast 24576", with([](ShapeWords& w) {
         w.shape = 8000;
         w.strength = 16384;
         w.shapeFast = 24576;
       }),
       with([](ShapeWords& w) {
         w.shape = 8000;
         w.strength = 16384;
       }),
       20000},
      {"ShapeFast 4096", with([](ShapeWords& w) {
         w.shape = 30000;
         w.strength = 16384;
         w.shapeFast = 4096;
         w.shapeSlow = 24576;
       }),
       with([](ShapeWords& w) {
         w.shape = 30000;
         w.strength = 16384;
         w.shapeSlow = 24576;
       }),
       20000},
      {"ShapeSlow 24576", with([](ShapeWords& w) {
         w.shape = 8000;
         w.strength = 16384;
         w.shapeSlow = 24576;
       }),
       with([](ShapeWords& w) {
         w.shape = 8000;
         w.strength = 16384;
       }),
       40000},
      {"ShapeSlow 8192", with([](ShapeWords& w) {
         w.shape = 30000;
         w.strength = 16384;
         w.shapeSlow = 8192;
       }),
       with([](ShapeWords& w) {
         w.shape = 30000;
         w.strength = 16384;
       }),
       40000},
      {"StrengthFast 24576", with([](ShapeWords& w) {
         w.strength = 8000;
         w.strengthFast = 24576;
       }),
       with([](ShapeWords& w) { w.strength = 8000; }), 20000},
      {"StrengthFast 4096", with([](ShapeWords& w) {
         w.strength = 30000;
         w.strengthFast = 4096;
         w.strengthSlow = 24576;
       }),
       with([](ShapeWords& w) {
         w.strength = 30000;
         w.strengthSlow = 24576;
       }),
       20000},
      {"StrengthSlow 24576", with([](ShapeWords& w) {
         w.strength = 8000;
         w.strengthSlow = 24576;
       }),
       with([](ShapeWords& w) { w.strength = 8000; }), 40000},
      {"StrengthSlow 8192", with([](ShapeWords& w) {
         w.strength = 30000;
         w.strengthSlow = 8192;
       }),
       with([](ShapeWords& w) { w.strength = 30000; }), 40000},
  };
  std::vector<ShapeRow> rows;
  for (const char* osc : {"Osc1", "Osc2"}) {
    for (const Case& c : cases)
      rows.push_back({std::string(osc) + c.label, osc, c.words, c.without, c.clock});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Parameters, WaveShape, testing::ValuesIn(ShapeRows()),
                         [](const testing::TestParamInfo<ShapeRow>& info) {
                           return RowName(info.param.label);
                         });

// ---- Glide: the time constant and the direction of the slide ---------------------------------

class Glide : public testing::TestWithParam<int> {};

TEST_P(Glide, PitchSlidesUpFromTheOldNoteByAFactorOfFourPerStageTime) {
  const int v = GetParam();
  const double n = StageSamples(v);
  Player p({{"PitchGlide", v}});
  p.Start(57);
  p.Render(static_cast<int>(8 * n) + 4096);  // the first note's own glide has died away
  p.Start(69);
  // The offset starts a twelve semitones below (-0.375 units) and shrinks by 4 every N samples.
  Track offset = Observed({Observe::Pitch, 69, {}}, p.Render(static_cast<int>(5 * n) + 2048));
  EXPECT_NEAR(ValueAt(offset, 400), -0.375 * std::pow(4.0, -400 / n), 0.01);
  const double a = measure::CrossingTime(offset, -0.25, true);
  const double b = measure::CrossingTime(offset, -0.0625, true);
  ASSERT_GT(a, 0.0);
  ASSERT_GT(b, 0.0);
  EXPECT_NEAR((b - a) / n, 1.0, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Parameters, Glide, testing::Values(60, 75),
                         [](const testing::TestParamInfo<int>& info) {
                           return "PitchGlide_" + std::to_string(info.param);
                         });

// ---- Delay: the note starts delay * samples-per-tick / 128 samples late, and is otherwise the
// same note ----------------------------------------------------------------------------------

// A voice that has played the note and fallen silent: its oscillators already run at the note's
// frequency, so a note started at any sample sounds the same from there on.
std::vector<float> DelayedNote(int delay, int length) {
  Player p({{"Release", 0}, {"Osc1Release", 0}});  // every envelope silent before the note
  p.NoteOn(69);
  p.Render(4096);
  p.NoteOff();
  p.Render(4096);
  p.NoteOn(69, delay);
  return p.Render(length);
}

class Delay : public testing::TestWithParam<int> {};

TEST_P(Delay, NoteStartsLateByTheDelay) {
  const int delay = GetParam();
  const int shift = delay * kTick / 128;
  const std::vector<float> reference = DelayedNote(0, 8192);
  const std::vector<float> late = DelayedNote(delay, 8192 + shift);
  for (int i = 0; i < shift; ++i) ASSERT_EQ(late[static_cast<size_t>(i)], 0.0f) << i;
  ASSERT_NE(reference[0], 0.0f);
  // The same note from there on, to within a fraction of one unit of 16-bit scale (the render
  // calls' boundaries, where the envelopes round and the filter's states are lifted off zero, lie
  // elsewhere in the note). One sample early or late would be 800 off, of about 5800.
  float largest = 0.0f;
  for (size_t i = 0; i < reference.size(); ++i) {
    largest = std::max(largest, std::fabs(late[i + static_cast<size_t>(shift)] - reference[i]));
  }
  EXPECT_LT(largest, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Parameters, Delay, testing::Values(1, 37, 127),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Delay_" + std::to_string(info.param);
                         });

// ---- Parameters that do nothing: bit-identical output across their range -------------------

struct InertRow {
  const char* name;
  std::vector<int> values;
};

// Everything that moves, so that a value read into any of it would be heard.
const Patch kBusy = {{"Osc1Width", 32767},
                     {"Osc1Strength", 9000},
                     {"Osc1ShapeFast", 20000},
                     {"Osc2Mix", 16000},
                     {"Osc2Double", 10000},
                     {"Osc2DblPitchLin", 20000},
                     {"Osc2StrengthSlow", 10000},
                     {"PitchDepth", 40},
                     {"PitchSpeed", 90},
                     {"AmpDepth", 60},
                     {"AmpSpeed", 70},
                     {"AmpWave", 2},
                     {"Filter1Depth", 50},
                     {"Filter1Speed", 80},
                     {"Filter1LfoWave", 1},
                     {"Filter1Cut", 20000},
                     {"Filter1Emph", 20000},
                     {"Filter1Envelope", 20000},
                     {"Filter1KeyTrack", 20000},
                     {"PitchEnv", 80},
                     {"PitchGlide", 40},
                     {"Sustain", 90},
                     {"Release", 60}};

void PrintTo(const InertRow& row, std::ostream* os) { *os << row.name; }

class Inert : public testing::TestWithParam<InertRow> {};

TEST_P(Inert, OutputIsBitIdenticalAcrossTheRange) {
  const InertRow& row = GetParam();
  const bool velocity = std::string(row.name) == "Velocity";
  auto play = [&](int value) {
    Player p(velocity ? kBusy : Joined(kBusy, {{row.name, value}}));
    p.NoteOn(57, 0, velocity ? value : 128);
    std::vector<float> out = p.Render(6000);
    if (!velocity) p.Apply({{row.name, value}});
    p.NoteOn(64, 0, velocity ? value : 128);
    const std::vector<float> second = p.Render(6000);
    out.insert(out.end(), second.begin(), second.end());
    return out;
  };
  const std::vector<float> first = play(row.values[0]);
  for (size_t i = 1; i < row.values.size(); ++i) {
    EXPECT_TRUE(play(row.values[i]) == first) << row.name << " " << row.values[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, Inert,
    testing::Values(InertRow{"LFO1Depth", {0, 64, 127}}, InertRow{"LFO1Speed", {0, 64, 127}},
                    InertRow{"LFO1Wave", {0, 1, 2}}, InertRow{"Velocity", {128, 0, 64}}),
    [](const testing::TestParamInfo<InertRow>& info) { return RowName(info.param.name); });

}  // namespace
}  // namespace tarsk
