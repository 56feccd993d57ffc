// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/table/table_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numbers>

#include "tools/render/song.h"

namespace tarsk::tools {

namespace {

constexpr int kLevels = WaveTableSet::kLevels;
constexpr int kLevelZeroSamples = WaveTableSet::kSlotsPerLevel;  // 256 >> 0
// Harmonic bars span 72 dB below the loudest harmonic of level 0: the range of 12 bits, about
// what level 0 holds (its root-mean-square is 4096) above the truncation of its samples.
constexpr double kDecibelRange = 72.0;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

int SampleCount(int level) { return kLevelZeroSamples >> level; }

double Mean(const int16_t* samples, int count) {
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += samples[i];
  return sum / count;
}

// Level 7's two samples hold only the mean: its band limit, harmonic 1, is its Nyquist
// frequency, which the builder leaves empty at that level.
std::string Contents(int level) {
  const int harmonics = SampleCount(level) / 2;
  return level == kLevels - 1 ? std::string("the mean only") : Format("harmonics 1..%d", harmonics);
}

// The notes that play level L at 44.1 kHz, by the oscillator's own choice: the phase increment
// f * 2^32 / 44100 with its highest set bit at 23 + L (at most 23 for level 0, and level 7 for
// everything above). Semitones 0..119 (C-0..B-9) at 8.1758 * 2^(s / 12) Hz, untransposed.
std::string NoteRange(int level) {
  constexpr double kRate = 44100;
  int lowest = -1, highest = -1;
  for (int s = 0; s <= 119; ++s) {
    const double hz = 8.1758 * std::pow(2.0, s / 12.0);
    const auto increment = static_cast<uint64_t>(hz * 4294967296.0 / kRate);
    int bit = 0;
    while (bit < 63 && (increment >> (bit + 1)) != 0) ++bit;
    const int l = std::clamp(increment == 0 || bit <= 23 ? 0 : bit - 23, 0, kLevels - 1);
    if (l != level) continue;
    if (lowest < 0) lowest = s;
    highest = s;
  }
  if (lowest < 0) return "no note at 44.1 kHz";
  auto hz = [](int s) { return 8.1758 * std::pow(2.0, s / 12.0); };
  return Format("notes %s..%s (%.0f..%.0f Hz) at 44.1 kHz",
                NoteName(NoteByteOfSemitone(lowest)).c_str(),
                NoteName(NoteByteOfSemitone(highest)).c_str(), hz(lowest), hz(highest));
}

struct Box {
  double x, y, w, h;
};

void Frame(std::string& svg, const Box& b, const char* stroke, double width) {
  svg += Format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fbfbfb\" stroke=\"%s\" "
      "stroke-width=\"%.1f\"/>\n",
      b.x, b.y, b.w, b.h, stroke, width);
}

// One cycle, closed back to its first sample at the right edge; `scale` is the sample value
// drawn at the box's top edge.
void Waveform(std::string& svg, const Box& b, const int16_t* samples, int count, double scale,
              bool dots) {
  const double middle = b.y + b.h / 2;
  svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ccc\"/>\n", b.x,
                middle, b.x + b.w, middle);
  std::string points;
  for (int i = 0; i <= count; ++i) {
    const double x = b.x + b.w * i / count;
    const double y = middle - samples[i % count] / scale * (b.h / 2);
    points += Format("%s%.1f,%.1f", i == 0 ? "" : " ", x, y);
    if (dots && i < count)
      svg += Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\" fill=\"#1f5fa8\"/>\n", x, y);
  }
  svg += "<polyline fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.2\" points=\"" + points +
         "\"/>\n";
}

// Bars for harmonics 1..axisHarmonics (those the level has), height by decibels below `reference`.
void Harmonics(std::string& svg, const Box& b, const std::vector<double>& amplitudes,
               int axisHarmonics, double reference) {
  const double slot = b.w / axisHarmonics;
  for (size_t k = 1; k < amplitudes.size() && static_cast<int>(k) <= axisHarmonics; ++k) {
    if (amplitudes[k] <= 0 || reference <= 0) continue;
    const double db = std::max(-kDecibelRange, 20 * std::log10(amplitudes[k] / reference));
    const double height = (db + kDecibelRange) / kDecibelRange * b.h;
    if (height < 0.05) continue;
    svg += Format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"#c0502a\"/>\n",
                  b.x + slot * (static_cast<double>(k) - 1) + slot * 0.1, b.y + b.h - height,
                  slot * 0.8, height);
  }
}

void Text(std::string& svg, double x, double y, int size, const std::string& text,
          const char* anchor = "start") {
  svg += Format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%d\" text-anchor=\"%s\">", x, y, size,
                anchor) +
         text + "</text>\n";
}

// Labels of a panel's axes: the horizontal one's name and ends beneath it, the vertical one's
// ends (and name, when it has room) at its left.
void Axes(std::string& svg, const Box& b, const std::string& xName, const std::string& xFirst,
          const std::string& xLast, const std::string& yTop, const std::string& yBottom,
          const std::string& yName) {
  Text(svg, b.x, b.y + b.h + 10, 8, xFirst);
  Text(svg, b.x + b.w / 2, b.y + b.h + 10, 8, xName, "middle");
  Text(svg, b.x + b.w, b.y + b.h + 10, 8, xLast, "end");
  Text(svg, b.x - 2, b.y + 7, 8, yTop, "end");
  Text(svg, b.x - 2, b.y + b.h, 8, yBottom, "end");
  if (!yName.empty()) Text(svg, b.x - 2, b.y + b.h / 2 + 3, 8, yName, "end");
}

}  // namespace

std::vector<double> HarmonicAmplitudes(const int16_t* samples, int count) {
  std::vector<double> amplitudes(static_cast<size_t>(count / 2 + 1));
  for (int k = 0; k <= count / 2; ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < count; ++i) {
      // Index products reduced modulo count keep the angle exact for every k and i.
      const double angle = 2 * std::numbers::pi * ((static_cast<long>(k) * i) % count) / count;
      re += samples[i] * std::cos(angle);
      im -= samples[i] * std::sin(angle);
    }
    // Bins 0 and count/2 have no mirror image; every other harmonic's amplitude is split
    // between bin k and bin count - k.
    const double scale = (k == 0 || 2 * k == count) ? 1.0 / count : 2.0 / count;
    amplitudes[static_cast<size_t>(k)] = std::hypot(re, im) * scale;
  }
  return amplitudes;
}

std::string TableSvg(const WaveTableSet& set, const ShapeValues& values, int level) {
  level = std::clamp(level, 0, kLevels - 1);
  constexpr double kWidth = 1000, kHeight = 780;
  std::vector<std::vector<double>> amplitudes;
  int peak = 1;
  for (int l = 0; l < kLevels; ++l) {
    amplitudes.push_back(HarmonicAmplitudes(set.Level(l), SampleCount(l)));
    for (int i = 0; i < SampleCount(l); ++i)
      peak = std::max(peak, std::abs(static_cast<int>(set.Level(l)[i])));
  }
  const double reference = *std::max_element(amplitudes[0].begin() + 1, amplitudes[0].end());
  const double scale = peak * 1.05;  // a little headroom above the largest sample

  std::string svg = Format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f "
      "%.0f\" "
      "font-family=\"sans-serif\">\n",
      kWidth, kHeight, kWidth, kHeight);
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  Text(svg, 20, 28, 18,
       Format("tarsk wave table set: Mode %d, Shape %d, Strength %d, Width %d, Shift %d",
              values.mode, values.shape, values.strength, values.width, values.shift));
  Text(svg, 20, 48, 12,
       Format("waveforms to \xC2\xB1%d (largest sample %d); harmonic bars 0 to -%.0f dB of level "
              "0's loudest "
              "harmonic (amplitude %.1f)",
              static_cast<int>(std::lround(scale)), peak, kDecibelRange, reference));

  // The chosen level, large.
  const int count = SampleCount(level);
  const Box wave{50, 90, 430, 250}, bars{530, 90, 440, 250};
  Frame(svg, wave, "#888", 1);
  Frame(svg, bars, "#888", 1);
  Waveform(svg, wave, set.Level(level), count, scale, count <= 32);
  Harmonics(svg, bars, amplitudes[static_cast<size_t>(level)], count / 2, reference);
  for (int db = 0; db <= static_cast<int>(kDecibelRange); db += 24) {
    const double y = bars.y + bars.h * db / kDecibelRange;
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n",
                  bars.x, y, bars.x + bars.w, y);
    Text(svg, bars.x - 4, y + 4, 10, db == 0 ? std::string("0 dB") : Format("-%d dB", db), "end");
  }
  Text(svg, wave.x, wave.y - 22, 13,
       Format("level %d: one cycle of %d samples (DC offset %.1f)", level, count,
              Mean(set.Level(level), count)));
  Text(svg, wave.x, wave.y - 8, 11, "plays " + NoteRange(level));
  Text(svg, bars.x, bars.y - 8, 13, Format("level %d: %s", level, Contents(level).c_str()));
  Axes(svg, wave, "sample", "0", Format("%d", count),
       Format("+%d", static_cast<int>(std::lround(scale))),
       Format("-%d", static_cast<int>(std::lround(scale))), "value");
  Text(svg, bars.x, bars.y + bars.h + 14, 10, "1");
  Text(svg, bars.x + bars.w / 2, bars.y + bars.h + 14, 10,
       "harmonic (multiple of the note's frequency)", "middle");
  Text(svg, bars.x + bars.w, bars.y + bars.h + 14, 10, Format("%d", count / 2), "end");

  // All eight levels, small, on a common harmonic axis 1..128 so that each level's band limit
  // shows as the width of its bars.
  constexpr double kCellWidth = 230, kCellGap = 10, kTop = 400, kRowHeight = 185;
  for (int l = 0; l < kLevels; ++l) {
    const double x = 30 + (l % 4) * (kCellWidth + kCellGap);
    const double y = kTop + (l / 4) * kRowHeight;
    const Box cell{x, y, kCellWidth, kRowHeight - 20};
    Frame(svg, cell, l == level ? "#000" : "#bbb", l == level ? 2 : 1);
    Text(svg, x + 6, y + 13, 10,
         Format("level %d: %d samples, %s", l, SampleCount(l), Contents(l).c_str()));
    Text(svg, x + 6, y + 25, 9,
         NoteRange(l) + Format(", DC offset %.1f", Mean(set.Level(l), SampleCount(l))));
    const Box small{x + 30, y + 30, kCellWidth - 36, 56},
        smallBars{x + 30, y + 100, kCellWidth - 36, 42};
    Waveform(svg, small, set.Level(l), SampleCount(l), scale, SampleCount(l) <= 16);
    Axes(svg, small, "sample", "0", Format("%d", SampleCount(l)),
         Format("+%d", static_cast<int>(std::lround(scale))),
         Format("-%d", static_cast<int>(std::lround(scale))), "");
    Harmonics(svg, smallBars, amplitudes[static_cast<size_t>(l)], kLevelZeroSamples / 2, reference);
    Axes(svg, smallBars, "harmonic", "1", Format("%d", kLevelZeroSamples / 2), "0 dB",
         Format("-%.0f", kDecibelRange), "");
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace tarsk::tools
