#include "machine/format_value.h"

#include <cmath>
#include <cstdio>

#include "machine/patch_settings.h"

namespace tarsk {

namespace {

// Shared by every machine of the module; the host copies or shows the text at once.
char valueText[20];

enum class Rule {
  None,
  Mode,
  Fraction,    // value / 32767
  Shift,       // 1 .. 16
  Semitones,   // through the pitch curve
  Time,        // stage time in ms
  SustainDb,   // value / 127 in dB
  LevelDb,     // value / 32768 in dB
  DetuneHz,
  Envelope,    // filter envelope amount
  KeyTrack,
  FilterMode,
  Level127,    // value / 127
  PitchEnv,
};

constexpr Rule kRules[58] = {
    Rule::Mode,      Rule::Fraction, Rule::None,     Rule::None,     Rule::Fraction,   // 0-4
    Rule::None,      Rule::None,     Rule::Fraction, Rule::Shift,    Rule::Semitones,  // 5-9
    Rule::Time,      Rule::Time,     Rule::SustainDb, Rule::Time,    Rule::LevelDb,    // 10-14
    Rule::Mode,      Rule::Fraction, Rule::None,     Rule::None,     Rule::Fraction,   // 15-19
    Rule::None,      Rule::None,     Rule::Fraction, Rule::Shift,    Rule::Semitones,  // 20-24
    Rule::LevelDb,   Rule::Semitones, Rule::DetuneHz, Rule::Time,    Rule::Time,       // 25-29
    Rule::SustainDb, Rule::Time,     Rule::LevelDb,  Rule::Fraction, Rule::Fraction,   // 30-34
    Rule::Envelope,  Rule::KeyTrack, Rule::None,     Rule::None,     Rule::None,       // 35-39
    Rule::FilterMode, Rule::Time,    Rule::Time,     Rule::Level127, Rule::Time,       // 40-44
    Rule::Time,      Rule::Time,     Rule::Level127, Rule::Time,     Rule::PitchEnv,   // 45-49
    Rule::None,      Rule::None,     Rule::None,     Rule::None,     Rule::Time,       // 50-54
    Rule::Time,      Rule::SustainDb, Rule::Time,                                       // 55-57
};

const char* Format(const char* format, double x) noexcept {
  std::snprintf(valueText, sizeof valueText, format, x);
  return valueText;
}

}  // namespace

const char* FormatValue(int32_t index, int32_t value) noexcept {
  if (index < 0 || index >= 58) return nullptr;
  const double v = value;
  switch (kRules[index]) {
    case Rule::None:
      return nullptr;
    case Rule::Mode:
      if (value == 0) return "////";
      if (value == 128) return "^_^_";
      return Format("%1.3f", v / 128.0);
    case Rule::Fraction:
      return Format("%1.4f", v / 32767.0);
    case Rule::Shift:
      return Format("%1.4f", v * 15.0 / 32767.0 + 1.0);
    case Rule::Semitones:
      return Format("%+1.4f st", 12.0 * std::log2(PitchCurve(v / 32768.0)));
    case Rule::Time:
      return Format("%1.3f ms", StageMilliseconds(value));
    case Rule::SustainDb:
      if (value == 0) return "-inf";
      return Format("%1.3f dB", 20.0 * std::log10(v / 127.0));
    case Rule::LevelDb:
      if (value == 0) return "-inf";
      return Format("%1.3f dB", 20.0 * std::log10(v / 32768.0));
    case Rule::DetuneHz:
      return Format("%+1.4f Hz", (v - 16384.0) * 0.001220703125);
    case Rule::Envelope:
      return Format("%+1.4f", (v - 16384.0) / 4096.0);
    case Rule::KeyTrack:
      return Format("%+1.4f", (v - 16384.0) / 8192.0);
    case Rule::FilterMode:
      switch (value) {
        case 0: return "Lowpass";
        case 1: return "Bandpass";
        case 2: return "Highpass";
        default: return "--";
      }
    case Rule::Level127:
      return Format("%1.3f", v / 127.0);
    case Rule::PitchEnv:
      return Format("%1.1f", (v - 64.0) * 0.5);
  }
  return nullptr;
}

}  // namespace tarsk
