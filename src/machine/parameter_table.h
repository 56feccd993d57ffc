// SPDX-License-Identifier: GPL-3.0-or-later
// Every parameter of the machine in one row: what the host sees (type, name, range, no-value
// code, default), how its value reads as text, and which setting it writes with which conversion.
// GetInfo's records, the value-block layout, ApplyParameters and FormatValue all read this table;
// its order is the host's parameter order and the value block's, and is frozen.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

#include "base/patch_settings.h"
#include "machine/machine_info.h"

namespace tarsk {

// How FormatValue shows a raw value.
enum class ValueText {
  None,        // the host shows the number itself
  Mode,        // "////" at 0, "^_^_" at 128, the fraction v / 128 between
  Fraction,    // v / 32767
  Shift,       // harmonic numbers moved up, 1..16
  Semitones,   // through the pitch curve
  Time,        // stage time in ms
  SustainDb,   // v / 127 in dB
  LevelDb,     // v / 32768 in dB
  DetuneHz,    // the double's detune
  Envelope,    // filter envelope amount, -4..+4
  KeyTrack,    // filter key tracking, -2..+2
  FilterMode,  // Lowpass, Bandpass, Highpass
  Level127,    // v / 127
  PitchEnv,    // pitch envelope amount in semitones
};

// Writes a raw value, never the no-value code, into the settings' targets; the sample rate (Hz)
// is the host's at this tick.
using ApplyValue = void (*)(PatchSettings& settings, int v, double sampleRate) noexcept;

// What a row says beyond its record and its value text, for the native rows
// (GlobalParameterRows): the hints the plug-ins need, and the words of a selector the machine
// has no texts for. The module's rows leave it out, so its table is the host's records alone.
struct RowFacts {
  uint32_t flags = 0;
  std::span<const ParameterWord> words = {};
};

struct ParameterRow {
  ParameterInfo info;
  ValueText text;
  ApplyValue apply;  // null where the parameter writes no setting
#if TARSK_PARAMETER_FACTS
  RowFacts facts;
#endif
};

namespace parameter_rows {

constexpr int32_t kGlobal = 2;  // flag the host expects on every global parameter
constexpr int kCentre = 16384;  // the centre of the words that swing both ways

constexpr ParameterRow Row(const ParameterInfo& info, ValueText text, ApplyValue apply,
                           [[maybe_unused]] RowFacts facts) {
#if TARSK_PARAMETER_FACTS
  return {info, text, apply, facts};
#else
  return {info, text, apply};
#endif
}

// Byte parameters use 255 as "no new value", words 65535.
constexpr ParameterRow Byte(const char* name, int32_t max, int32_t def, ValueText text,
                            ApplyValue apply, RowFacts facts = {}) {
  return Row({ParameterType::Byte, name, name, 0, max, 255, kGlobal, def}, text, apply, facts);
}
constexpr ParameterRow Word(const char* name, int32_t max, int32_t def, ValueText text,
                            ApplyValue apply, RowFacts facts = {}) {
  return Row({ParameterType::Word, name, name, 0, max, 65535, kGlobal, def}, text, apply, facts);
}

// The LFOs' waves, which the machine has no texts for, and the filter's response, whose words
// are the machine's texts.
inline constexpr ParameterWord kLfoWaves[] = {{0, "sine"}, {1, "ramp down"}, {2, "ramp up"}};
inline constexpr RowFacts kLfoWave{parameter_flags::kSelector, kLfoWaves};
inline constexpr RowFacts kResponse{parameter_flags::kSelector};
inline constexpr RowFacts kInert{parameter_flags::kInert};
inline constexpr RowFacts kInertLfoWave{parameter_flags::kSelector | parameter_flags::kInert,
                                        kLfoWaves};

// Conversions shared by several rows.
inline double Centred(int v, double stepsPerUnit) { return (v - kCentre) / stepsPerUnit; }
inline double Drift(int v) { return Centred(v, 16384.0); }  // -1..+1
inline double OverWord(int v) { return v / 32768.0; }       // pitches, mixes and levels: 0..1
inline double LfoSpeedHz(int v) { return 0.01 * std::pow(1500.0, v / 127.0); }  // 0.01..15 Hz

// The rows of one oscillator: mode and the shape words, its pitch and its mix.
template <OscillatorSettings PatchSettings::*Osc>
struct OscillatorRows {
  static void Mode(PatchSettings& s, int v, double) noexcept { (s.*Osc).mode.target = v; }
  static void Shape(PatchSettings& s, int v, double) noexcept { (s.*Osc).shape.target = v; }
  static void ShapeFast(PatchSettings& s, int v, double) noexcept {
    (s.*Osc).shapeFast.target = Drift(v);
  }
  static void ShapeSlow(PatchSettings& s, int v, double) noexcept {
    (s.*Osc).shapeSlow.target = Drift(v);
  }
  static void Strength(PatchSettings& s, int v, double) noexcept { (s.*Osc).strength.target = v; }
  static void StrengthFast(PatchSettings& s, int v, double) noexcept {
    (s.*Osc).strengthFast.target = Drift(v);
  }
  static void StrengthSlow(PatchSettings& s, int v, double) noexcept {
    (s.*Osc).strengthSlow.target = Drift(v);
  }
  static void Width(PatchSettings& s, int v, double) noexcept { (s.*Osc).width.target = v; }
  static void Shift(PatchSettings& s, int v, double) noexcept { (s.*Osc).shift.target = v; }
  static void Pitch(PatchSettings& s, int v, double) noexcept {
    (s.*Osc).pitch.target = OverWord(v);
  }
  static void Mix(PatchSettings& s, int v, double) noexcept { (s.*Osc).mix.target = OverWord(v); }
};

// The four rows of an envelope: attack, decay, sustain, release.
template <EnvelopeSettings PatchSettings::*Env>
struct EnvelopeRows {
  static void Attack(PatchSettings& s, int v, double sampleRate) noexcept {
    const double n = StageSamples(v, sampleRate);
    (s.*Env).attackCoef = static_cast<float>(OnePoleCoefficient(n));
    // Bytes above the parameter's max still arrive from a careless host; keep the count in range.
    (s.*Env).attackSamples = static_cast<int32_t>(std::clamp(std::ceil(n), 0.0, 2147483647.0));
  }
  static void Decay(PatchSettings& s, int v, double sampleRate) noexcept {
    (s.*Env).decayCoef = static_cast<float>(OnePoleCoefficient(StageSamples(v, sampleRate)));
  }
  static void Sustain(PatchSettings& s, int v, double) noexcept {
    (s.*Env).sustain = static_cast<float>(v / 128.0);
  }
  static void Release(PatchSettings& s, int v, double sampleRate) noexcept {
    (s.*Env).releaseCoef = static_cast<float>(OnePoleCoefficient(StageSamples(v, sampleRate)));
  }
};

// The three rows of an LFO, depth, speed and wave; Lfo picks it out of the settings.
// The filter's depth reaches 1 (octaves of cutoff), vibrato's and tremolo's 0.5.
enum class DepthScale { Full, Half };
template <LfoSettings& (*Lfo)(PatchSettings&), DepthScale Scale>
struct LfoRows {
  static void Depth(PatchSettings& s, int v, double) noexcept {
    Lfo(s).depth.target = v * (Scale == DepthScale::Full ? 1.0 : 0.5) / 127.0;
  }
  static void Speed(PatchSettings& s, int v, double) noexcept {
    Lfo(s).speed.target = LfoSpeedHz(v);
  }
  static void Wave(PatchSettings& s, int v, double) noexcept { Lfo(s).wave = v; }
};
inline LfoSettings& FilterLfo(PatchSettings& s) { return s.filter.lfo; }
inline LfoSettings& PitchLfo(PatchSettings& s) { return s.pitchLfo; }
inline LfoSettings& AmpLfo(PatchSettings& s) { return s.ampLfo; }

using Osc1 = OscillatorRows<&PatchSettings::osc1>;
using Osc2 = OscillatorRows<&PatchSettings::osc2>;
using AmpStages = EnvelopeRows<&PatchSettings::ampEnvelope>;
using Osc1Stages = EnvelopeRows<&PatchSettings::osc1Envelope>;
using Osc2Stages = EnvelopeRows<&PatchSettings::osc2Envelope>;
using FilterStages = EnvelopeRows<&PatchSettings::filterEnvelope>;
using PitchStages = EnvelopeRows<&PatchSettings::pitchEnvelope>;
using FilterLfoRows = LfoRows<FilterLfo, DepthScale::Full>;
using PitchLfoRows = LfoRows<PitchLfo, DepthScale::Half>;
using AmpLfoRows = LfoRows<AmpLfo, DepthScale::Half>;

inline void DoubleLevel(PatchSettings& s, int v, double) noexcept {
  s.osc2.doubleLevel.target = OverWord(v);
}
inline void DoublePitch(PatchSettings& s, int v, double) noexcept {
  s.osc2.doublePitch.target = OverWord(v);
}
// 0.001220703125 = 1/819.2 Hz a step: the 16384 steps either side of the centre are 20 Hz.
inline constexpr double kDetuneHzPerStep = 0.001220703125;
inline void DoubleDetune(PatchSettings& s, int v, double) noexcept {
  s.osc2.doubleDetune.target = (v - kCentre) * kDetuneHzPerStep;
}
inline void Cutoff(PatchSettings& s, int v, double sampleRate) noexcept {
  // 30 Hz .. 17000 Hz, exponentially (566.66... is 17000 / 30), as a fraction of the rate.
  s.filter.cutoff.target = 30.0 * std::pow(566.6666666666666, v / 32767.0) / sampleRate;
}
inline void Emphasis(PatchSettings& s, int v, double) noexcept {
  s.filter.damping.target = FilterDamping(v);
}
inline void EnvelopeAmount(PatchSettings& s, int v, double) noexcept {
  s.filter.envAmount.target = Centred(v, 4096.0);  // -4..+4 e-folds of the cutoff
}
inline void KeyTracking(PatchSettings& s, int v, double) noexcept {
  s.filter.keyTrack.target = Centred(v, 8192.0);  // -2..+2
}
inline void Response(PatchSettings& s, int v, double) noexcept { s.filter.mode = v; }
// 0.015625 = 1/64: the byte's 64 steps either side of 64 reach a full pitch unit (32 semitones).
inline constexpr double kPitchEnvPerStep = 0.015625;
inline void PitchEnvAmount(PatchSettings& s, int v, double) noexcept {
  s.pitchEnvAmount.target = (v - 64) * kPitchEnvPerStep;
}
inline void Glide(PatchSettings& s, int v, double sampleRate) noexcept {
  // 0 reaches a new note's pitch at once; otherwise a glide time, as an envelope stage's.
  s.glide.target = v == 0 ? 1.0 : OnePoleCoefficient(StageSamples(v, sampleRate));
}

using enum ValueText;

inline constexpr ParameterRow kRows[kParameterCount] = {
    Byte("Osc1Mode", 128, 0, Mode, Osc1::Mode),
    Word("Osc1Shape", 32767, 0, Fraction, Osc1::Shape),
    Word("Osc1ShapeFast", 32767, 16384, None, Osc1::ShapeFast),
    Word("Osc1ShapeSlow", 32767, 16384, None, Osc1::ShapeSlow),
    Word("Osc1Strength", 32767, 0, Fraction, Osc1::Strength),
    Word("Osc1StrengthFast", 32767, 16384, None, Osc1::StrengthFast),
    Word("Osc1StrengthSlow", 32767, 16384, None, Osc1::StrengthSlow),
    Word("Osc1Width", 32767, 32767, Fraction, Osc1::Width),
    Word("Osc1Shift", 32767, 0, Shift, Osc1::Shift),
    Word("Osc1Pitch", 32768, 16384, Semitones, Osc1::Pitch),
    Byte("Osc1Attack", 128, 0, Time, Osc1Stages::Attack),
    Byte("Osc1Decay", 128, 0, Time, Osc1Stages::Decay),
    Byte("Osc1Sustain", 128, 128, SustainDb, Osc1Stages::Sustain),
    Byte("Osc1Release", 128, 128, Time, Osc1Stages::Release),
    Word("Osc1Mix", 32767, 32767, LevelDb, Osc1::Mix),
    Byte("Osc2Mode", 128, 0, Mode, Osc2::Mode),
    Word("Osc2Shape", 32767, 0, Fraction, Osc2::Shape),
    Word("Osc2ShapeFast", 32767, 16384, None, Osc2::ShapeFast),
    Word("Osc2ShapeSlow", 32767, 16384, None, Osc2::ShapeSlow),
    Word("Osc2Strength", 32767, 0, Fraction, Osc2::Strength),
    Word("Osc2StrengthFast", 32767, 16384, None, Osc2::StrengthFast),
    Word("Osc2StrengthSlow", 32767, 16384, None, Osc2::StrengthSlow),
    Word("Osc2Width", 32767, 32767, Fraction, Osc2::Width),
    Word("Osc2Shift", 32767, 0, Shift, Osc2::Shift),
    Word("Osc2Pitch", 32768, 16384, Semitones, Osc2::Pitch),
    Word("Osc2Double", 32767, 0, LevelDb, DoubleLevel),
    Word("Osc2DblPitch", 32768, 16384, Semitones, DoublePitch),
    Word("Osc2DblPitchLin", 32768, 16384, DetuneHz, DoubleDetune),
    Byte("Osc2Attack", 128, 0, Time, Osc2Stages::Attack),
    Byte("Osc2Decay", 128, 0, Time, Osc2Stages::Decay),
    Byte("Osc2Sustain", 128, 128, SustainDb, Osc2Stages::Sustain),
    Byte("Osc2Release", 128, 128, Time, Osc2Stages::Release),
    Word("Osc2Mix", 32767, 0, LevelDb, Osc2::Mix),
    Word("Filter1Cut", 32767, 32767, Fraction, Cutoff),
    Word("Filter1Emph", 32767, 0, Fraction, Emphasis),
    Word("Filter1Envelope", 32767, 16384, Envelope, EnvelopeAmount),
    Word("Filter1KeyTrack", 32767, 16384, ValueText::KeyTrack, KeyTracking),
    Byte("Filter1Depth", 127, 0, None, FilterLfoRows::Depth),
    Byte("Filter1Speed", 127, 0, None, FilterLfoRows::Speed),
    Byte("Filter1LfoWave", 2, 0, None, FilterLfoRows::Wave, kLfoWave),
    Byte("Filter1Mode", 2, 0, ValueText::FilterMode, Response, kResponse),
    Byte("FilterAttack", 128, 6, Time, FilterStages::Attack),
    Byte("FilterDecay", 128, 30, Time, FilterStages::Decay),
    Byte("FilterSustain", 128, 50, Level127, FilterStages::Sustain),
    Byte("FilterRelease", 128, 20, Time, FilterStages::Release),
    Byte("PitchAttack", 128, 6, Time, PitchStages::Attack),
    Byte("PitchDecay", 128, 30, Time, PitchStages::Decay),
    Byte("PitchSustain", 128, 50, Level127, PitchStages::Sustain),
    Byte("PitchRelease", 128, 20, Time, PitchStages::Release),
    Byte("PitchEnv", 128, 64, ValueText::PitchEnv, PitchEnvAmount),
    Byte("PitchDepth", 127, 0, None, PitchLfoRows::Depth),
    Byte("PitchSpeed", 127, 0, None, PitchLfoRows::Speed),
    Byte("PitchWave", 2, 0, None, PitchLfoRows::Wave, kLfoWave),
    Byte("PitchGlide", 128, 0, None, Glide),
    Byte("Attack", 128, 6, Time, AmpStages::Attack),
    Byte("Decay", 128, 30, Time, AmpStages::Decay),
    Byte("Sustain", 128, 50, SustainDb, AmpStages::Sustain),
    Byte("Release", 128, 20, Time, AmpStages::Release),
    Byte("AmpDepth", 127, 0, None, AmpLfoRows::Depth),
    Byte("AmpSpeed", 127, 0, None, AmpLfoRows::Speed),
    Byte("AmpWave", 2, 0, None, AmpLfoRows::Wave, kLfoWave),
    // Kept for the value layout of stored songs; nothing reads them.
    Byte("LFO1Depth", 127, 0, None, nullptr, kInert),
    Byte("LFO1Speed", 127, 0, None, nullptr, kInert),
    Byte("LFO1Wave", 2, 0, None, nullptr, kInertLfoWave),
    // Track parameters: a note byte (0 = none, 255 = release), velocity and trigger delay. The
    // machine reads them per track in ApplyParameters, not through a row.
    Row({ParameterType::Note, "Note", "Note", 1, 156, 0, 0, 0}, None, nullptr, {}),
    Row({ParameterType::Byte, "Velocity", "Note velocity", 0, 128, 255, 0, 128}, None, nullptr, {}),
    Row({ParameterType::Byte, "Delay", "Trigger delay", 0, 127, 0, 0, 0}, None, nullptr, {}),
};

}  // namespace parameter_rows

inline constexpr const ParameterRow (&kParameterTable)[kParameterCount] = parameter_rows::kRows;

}  // namespace tarsk
