// SPDX-License-Identifier: GPL-3.0-or-later
// The factory bank: its categories, the standard phrase every preset plays, and what is
// measured of it (loudness, peak, envelope, spectrum), so that the bank can be designed and
// checked without anyone listening.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/song.h"

namespace tarsk::bank {

inline constexpr int kRate = 44100;
inline constexpr double kTargetLufs = -16.0;
inline constexpr double kLufsTolerance = 1.0;
inline constexpr double kPeakCeilingDbfs = -1.0;
inline constexpr double kMinSpectralDistanceDb = 3.0;

struct Category {
  const char* name;    // as a preset's `category` field gives it
  const char* slug;    // for file and test names
  int root;            // the phrase's chord root, a semitone (60 = middle C)
  const char* target;  // what every preset of it must measure, in words
};

// The eight categories, in the order the bank lists them.
const std::vector<Category>& Categories();
// The category of that name, or null.
const Category* FindCategory(const std::string& name);

struct Preset {
  std::string path, file;  // the file and its name without the folder
  tools::PresetFile fields;
};

// Every *.preset of a folder, sorted by file name; throws tools::InputError.
std::vector<Preset> ReadBank(const std::string& folder);

// The standard phrase at a root: a four-note chord (root, third, fifth, seventh) held two
// seconds, then an eight-note scale of quarter-second notes an octave up (bass: from the root).
tools::Song Phrase(int root, bool bass);
// A chord of the same four notes held `seconds`, for the textures' movement.
tools::Song HeldChord(int root, double seconds);

struct Take {
  int channels = 1;
  std::vector<float> samples;  // interleaved, 1.0 = full scale, the preset's volume applied
  int64_t frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

// Renders a song with the preset (its values, volume and spread) as tarsk-render does, with a
// tail of at most `tailSeconds`.
Take Render(const Preset& preset, const tools::Song& song, double tailSeconds);
// The preset's phrase, in its category's register.
Take RenderPhrase(const Preset& preset);

struct Loudness {
  double integratedLufs;
  double samplePeakDbfs;
};
Loudness MeasureLoudness(const Take& take);

// The level of the channels' mean in windows of 10 ms, in dB of full scale.
std::vector<double> Envelope(const Take& take, double windowSeconds = 0.010);

// The power spectrum of the channels' mean between two times (seconds) in third-octave bands
// from 40 Hz to 16 kHz, each band in dB relative to the whole.
std::vector<double> BandSpectrum(const Take& take, double from, double to);
// Centre frequencies of those bands.
std::vector<double> BandCentres();
// The share of the power below a frequency, 0..1, and the spectral centroid in Hz.
double PowerBelow(const Take& take, double hz);
double CentroidHz(const Take& take, double from, double to);
// The root mean square of the difference of two band spectra, in dB (each band floored at
// -60 dB, so that bands where neither sounds do not count).
double SpectralDistance(const std::vector<double>& a, const std::vector<double>& b);

// A digest of a take's samples: FNV-1a over their bytes, as 16 hex digits.
std::string Digest(const Take& take);

// What the category's target measures of this take; empty when it holds, else why not.
std::string CheckTarget(const Category& category, const Preset& preset, const Take& phrase);

}  // namespace tarsk::bank
