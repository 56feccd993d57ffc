// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/format_value.h"

#include <cmath>
#include <cstdio>

#include "base/patch_settings.h"
#include "machine/parameter_table.h"

namespace tarsk {

namespace {

// Shared by every machine of the module; the host copies or shows the text at once.
char valueText[20];

// snprintf cuts the text to 19 characters and a terminator, so no value can overrun the buffer.
// Each call returns the same address, so a second text replaces the first.
const char* Format(const char* format, double x) noexcept {
  std::snprintf(valueText, sizeof valueText, format, x);
  return valueText;
}

}  // namespace

// The row's text kind picks the conversion. Fixed words come back as literals and leave the shared
// buffer untouched.
const char* FormatValue(int32_t index, int32_t value) noexcept {
  if (index < 0 || index >= kParameterCount) return nullptr;
  const double v = value;
  switch (kParameterTable[index].text) {
    case ValueText::None: return nullptr;
    case ValueText::Mode:
      if (value == 0) return "////";
      if (value == 128) return "^_^_";
      return Format("%1.3f", v / 128.0);
    case ValueText::Fraction: return Format("%1.4f", v / 32767.0);
    // Raw 0 reads 1.0000 and 32767 reads 16.0000.
    case ValueText::Shift: return Format("%1.4f", v * 15.0 / 32767.0 + 1.0);
    case ValueText::Semitones:
      return Format("%+1.4f st", 12.0 * std::log2(PitchCurve(v / 32768.0)));
    case ValueText::Time: return Format("%1.3f ms", StageMilliseconds(value));
    case ValueText::SustainDb:
      // Zero has no finite logarithm, so it is answered before the division and log10.
      if (value == 0) return "-inf";
      return Format("%1.3f dB", 20.0 * std::log10(v / 127.0));
    case ValueText::LevelDb:
      if (value == 0) return "-inf";
      return Format("%1.3f dB", 20.0 * std::log10(v / 32768.0));
    case ValueText::DetuneHz:
      // Signed around the centre: 0 reads -20.0000 Hz, 16384 reads +0.0000 Hz.
      return Format("%+1.4f Hz", (v - 16384.0) * parameter_rows::kDetuneHzPerStep);
    case ValueText::Envelope: return Format("%+1.4f", (v - 16384.0) / 4096.0);
    case ValueText::KeyTrack: return Format("%+1.4f", (v - 16384.0) / 8192.0);
    case ValueText::FilterMode:
      switch (value) {
        case 0: return "Lowpass";
        case 1: return "Bandpass";
        case 2: return "Highpass";
        // A byte can hold more than the three modes, so other values still get a text.
        default: return "--";
      }
    case ValueText::Level127: return Format("%1.3f", v / 127.0);
    // 0 reads -32.0, 64 reads 0.0 and 128 reads 32.0.
    case ValueText::PitchEnv: return Format("%1.1f", (v - 64.0) * 0.5);  // 32 semitones in 64 steps
  }
  return nullptr;
}

}  // namespace tarsk
