// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bank/bank.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <ebur128.h>
#include <filesystem>

#include "tools/render/renderer.h"

namespace tarsk::bank {

namespace {

// Turns a preset into a short standard song, renders it to memory and measures the sound against
// the rules of its category. Phrase and HeldChord build the songs, Render runs them through the
// renderer into a Take, and the measuring functions read that Take without changing it. Envelope
// and the spectral functions work on the mean of the channels, while MeasureLoudness hands the
// channels to libebur128. CheckTarget ties these together by slug and, for textures, renders a
// second, longer chord itself. Nothing is cached between calls.
constexpr int kTempo = 120, kTicksPerBeat = 4;  // a tick of 0.125 s
constexpr int kTracks = 8;
// Has to stay a power of two for Fft. At 44100 Hz a bin is 10.77 Hz wide and a window lasts 93 ms,
// so a larger value separates the bass bands better but blurs changes in time.
constexpr int kFft = 4096;

// FindCategory matches the first text and CheckTarget branches on the second. The last one is only
// shown to people: the limits themselves are numbers in CheckTarget, so both have to be changed
// together.
const std::vector<Category> kCategories = {
    {"Bass", "bass", 36, "at least 60 % of the phrase's power below 250 Hz"},
    {"Lead", "lead", 60, "within 3 dB of its loudest in 60 ms, centroid above 700 Hz"},
    {"Pad", "pad", 60,
     "the chord's attack takes at least 250 ms to come within 3 dB of its loudest"},
    {"Keys", "keys", 60,
     "within 3 dB of its loudest in 40 ms, 6 dB down after 1.8 s of a held chord"},
    {"Pluck", "pluck", 60, "30 dB below its loudest within 600 ms of the chord"},
    {"Bell", "bell", 72,
     "within 3 dB of its loudest in 40 ms, 12 dB down after 1.8 s, but not 30 dB within 400 ms"},
    {"Brass and strings", "brass-strings", 60,
     "an attack of 30..250 ms, within 6 dB of its loudest after 1.8 s"},
    {"Textures and effects", "textures", 60,
     "a held chord's spectrum moves 1 dB a second on average over 10 s, and never less than 0.3 "
     "dB"},
};

// Intervals of the chord and of the line, in semitones above the root.
constexpr int kChord[4] = {0, 4, 7, 11};
constexpr int kLine[8] = {0, 2, 4, 5, 7, 9, 11, 12};
// The chord is rolled, one note every half tick (62.5 ms), as a harpist or a slow strum plays it:
// four notes struck together would add their first peaks, and a pluck's or a bell's peak would
// then be four notes' while its loudness is mostly the line's single notes (the peak-to-loudness
// ratio of such a phrase then passes the 15 dB that -16 LUFS under -1 dBFS allows).
constexpr int kStrum = 64;

tools::Row EmptyRow() {
  tools::Row row;
  row.cells.resize(kTracks);
  return row;
}

class MemorySink final : public tools::SampleSink {
public:
  // Holds a reference, so the take has to outlive the sink and have its channel count set before
  // the first Write.
  explicit MemorySink(Take& take) : take_(take) {}
  void Write(const float* samples, int count) override {
    // The count is in frames, hence the product. Samples arrive on a 16-bit scale, so 16384
    // becomes 0.5.
    for (int i = 0; i < count * take_.channels; ++i) take_.samples.push_back(samples[i] / 32768.0f);
  }

private:
  Take& take_;
};

// The mean of the channels.
std::vector<float> Mono(const Take& take) {
  std::vector<float> mono(static_cast<size_t>(take.frames()));
  for (size_t i = 0; i < mono.size(); ++i) {
    double sum = 0.0;
    for (int c = 0; c < take.channels; ++c)
      sum += take.samples[i * static_cast<size_t>(take.channels) + c];
    // Channels in opposite phase cancel: 0.5 and -0.5 give 0, so a wide sound can measure lower
    // here than in MeasureLoudness.
    mono[i] = static_cast<float>(sum / take.channels);
  }
  return mono;
}

void Fft(std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  // j counts in bit-reversed order beside i: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7. Swapping only
  // when i < j exchanges each pair once; otherwise the second visit would undo the first.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  // Each pass joins two finished transforms of len / 2 into one of len, so the passes must go from
  // short to long. The result is not scaled by n.
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1.0;
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
        wk *= w;
      }
    }
  }
}

// The mean power spectrum (kFft / 2 bins) of the mono mix between two times, Hann windows
// overlapping by half.
std::vector<double> PowerSpectrum(const Take& take, double from, double to) {
  const std::vector<float> mono = Mono(take);
  const auto first = static_cast<size_t>(std::max(0.0, from * kRate));
  const size_t last = std::min(mono.size(), static_cast<size_t>(to * kRate));
  std::vector<double> power(kFft / 2, 0.0);
  std::vector<std::complex<double>> frame(kFft);
  // Only whole windows count: one second gives 20 of them, and a span under 4096 frames leaves all
  // bins at zero. The end was cut to the take's length, which lets callers pass 1e9 for the whole
  // take.
  for (size_t at = first; at + kFft <= last; at += kFft / 2) {
    for (int i = 0; i < kFft; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / kFft);
      frame[static_cast<size_t>(i)] = w * mono[at + static_cast<size_t>(i)];
    }
    Fft(frame);
    for (int k = 0; k < kFft / 2; ++k)
      power[static_cast<size_t>(k)] += std::norm(frame[static_cast<size_t>(k)]);
  }
  // The windows' powers stay a sum. Callers use only ratios within one spectrum, where the number
  // of windows cancels out.
  return power;
}

// Bin 23 is 247.6 Hz, the last one PowerBelow counts for a limit of 250 Hz.
double BinHz(int k) { return static_cast<double>(k) * kRate / kFft; }

}  // namespace

const std::vector<Category>& Categories() { return kCategories; }

// The match is exact, including case. The pointer leads into the constant list, so callers must
// not free it.
const Category* FindCategory(const std::string& name) {
  for (const Category& c : kCategories) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::vector<Preset> ReadBank(const std::string& folder) {
  std::vector<Preset> bank;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".preset") continue;
    Preset p;
    p.path = entry.path().string();
    p.file = entry.path().filename().string();
    p.fields = tools::ParsePresetFile(tools::ReadFile(p.path), p.path);
    bank.push_back(std::move(p));
  }
  // A directory is listed in no set order; sorting gives the reports and digest lists the same
  // order on each run.
  std::sort(bank.begin(), bank.end(),
            [](const Preset& a, const Preset& b) { return a.file < b.file; });
  return bank;
}

// A row for every tick: each row is given its tick, and the song lasts as many ticks.
void Number(tools::Song& song) {
  for (size_t i = 0; i < song.rows.size(); ++i) song.rows[i].tick = static_cast<int64_t>(i);
  song.ticks = static_cast<int64_t>(song.rows.size());
}

tools::Song Phrase(int root, bool bass) {
  tools::Song song;
  song.tempo = kTempo;
  song.ticksPerBeat = kTicksPerBeat;
  song.trackCount = kTracks;
  // Ticks 0..15 the chord, 16..17 its release, 18..33 the line, then its release.
  song.rows.resize(36, EmptyRow());
  Number(song);
  for (int t = 0; t < 4; ++t) {
    // The third value is a delay in 128ths of a tick: 0, 64, 128 and 192 start the notes at 0,
    // 62.5, 125 and 187.5 ms.
    song.rows[0].cells[static_cast<size_t>(t)] = {tools::NoteByteOfSemitone(root + kChord[t]), 100,
                                                  kStrum * t};
    song.rows[16].cells[static_cast<size_t>(t)] = {tools::kNoteOff, tools::kNoVelocity, 0};
  }
  // The bass line stays low because an octave up from root 36 would reach 60, about 262 Hz, and
  // its fundamentals would leave the range below 250 Hz that the bass target counts.
  const int lineRoot = bass ? root : root + 12;
  for (int k = 0; k < 8; ++k) {
    // Taking four tracks in turn leaves room for each release: the note on track 4 ends in row 20,
    // just as the next starts on track 5, and track 4 is not needed again until row 26.
    const auto track = static_cast<size_t>(4 + k % 4);
    song.rows[static_cast<size_t>(18 + 2 * k)].cells[track] = {
        tools::NoteByteOfSemitone(lineRoot + kLine[k]), 100, 0};
    song.rows[static_cast<size_t>(20 + 2 * k)].cells[track] = {tools::kNoteOff, tools::kNoVelocity,
                                                               0};
  }
  return song;
}

tools::Song HeldChord(int root, double seconds) {
  tools::Song song;
  song.tempo = kTempo;
  song.ticksPerBeat = kTicksPerBeat;
  song.trackCount = kTracks;
  // Eight rows make a second, so 10 s gives 80. No note-off follows, so the chord is still held
  // when the song ends. The length must round to at least one row, as the notes go into row 0.
  song.rows.resize(static_cast<size_t>(std::lround(seconds * 8)), EmptyRow());
  Number(song);
  for (int t = 0; t < 4; ++t) {
    song.rows[0].cells[static_cast<size_t>(t)] = {tools::NoteByteOfSemitone(root + kChord[t]), 100,
                                                  kStrum * t};
  }
  return song;
}

Take Render(const Preset& preset, const tools::Song& song, double tailSeconds) {
  tools::RenderOptions options;
  options.sampleRate = kRate;
  options.tailSeconds = tailSeconds;
  const double spread = preset.fields.spreadPercent.value_or(0.0);
  const double width = preset.fields.widthPercent.value_or(0.0);
  // Either setting above zero makes the take stereo, and a missing one counts as 0. Percentages
  // are passed on as fractions, 50 as 0.5.
  options.stereoOutput = spread > 0.0 || width > 0.0;
  options.stereo.spread = static_cast<float>(spread / 100.0);
  options.stereo.width = static_cast<float>(width / 100.0);
  options.stereo.by = preset.fields.spreadBy.value_or(SpreadBy::Key);
  Take take;
  // Set after the stereo choice and before the sink exists, since the sink needs it to turn frames
  // into samples.
  take.channels = options.channels();
  MemorySink sink(take);
  tools::RenderSong(song, preset.fields.values, options, sink);

  // The preset's volume, at the renderer's point for it.
  if (preset.fields.volumeDb) {
    // Decibels become a linear factor: -6 gives about 0.501. Every measurement of the take thus
    // includes the stored volume, which Level relies on when it corrects that volume.
    const auto gain = static_cast<float>(std::pow(10.0, *preset.fields.volumeDb / 20));
    for (float& x : take.samples) x *= gain;
  }
  return take;
}

Take RenderPhrase(const Preset& preset) {
  const Category* category = FindCategory(preset.fields.category);
  // A preset of unknown category still gets a phrase, from middle C, so that it can be measured.
  const int root = category != nullptr ? category->root : 60;
  return Render(preset, Phrase(root, category != nullptr && std::string(category->slug) == "bass"),
                2.0);
}

Loudness MeasureLoudness(const Take& take) {
  ebur128_state* state = ebur128_init(static_cast<unsigned>(take.channels), kRate,
                                      EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
  ebur128_add_frames_float(state, take.samples.data(), static_cast<size_t>(take.frames()));
  Loudness l{};
  ebur128_loudness_global(state, &l.integratedLufs);
  double peak = 0.0;
  for (int c = 0; c < take.channels; ++c) {
    double p = 0.0;
    ebur128_sample_peak(state, static_cast<unsigned>(c), &p);
    peak = std::max(peak, p);
  }
  // The floor keeps the logarithm finite: silence reads -240 dBFS, while its integrated loudness
  // comes from the library as minus infinity.
  l.samplePeakDbfs = 20 * std::log10(std::max(peak, 1e-12));
  ebur128_destroy(&state);
  return l;
}

std::vector<double> Envelope(const Take& take, double windowSeconds) {
  const std::vector<float> mono = Mono(take);
  const auto window = static_cast<size_t>(windowSeconds * kRate);
  std::vector<double> levels;
  // A window of 10 ms is 441 samples, and a last partial one is dropped. A constant 0.5 reads -6.0
  // dB and silence -200 dB. RiseTime and DropAt convert seconds to indices at 10 ms, so they need
  // the default window.
  for (size_t at = 0; at + window <= mono.size(); at += window) {
    double sum = 0.0;
    for (size_t i = at; i < at + window; ++i) sum += static_cast<double>(mono[i]) * mono[i];
    levels.push_back(10 * std::log10(sum / static_cast<double>(window) + 1e-20));
  }
  return levels;
}

std::vector<double> BandCentres() {
  std::vector<double> centres;
  // Three steps double the frequency: 40, 50.4, 63.5, 80 Hz and so on.
  for (double f = 40.0; f <= 16000.0 * 1.01; f *= std::pow(2.0, 1.0 / 3)) centres.push_back(f);
  return centres;
}

std::vector<double> BandSpectrum(const Take& take, double from, double to) {
  const std::vector<double> power = PowerSpectrum(take, from, to);
  const std::vector<double> centres = BandCentres();
  std::vector<double> bands(centres.size(), 0.0);
  double total = 0.0;
  // Bin 0 is the constant offset and is skipped. The total also takes in bins outside the bands;
  // dividing by it makes the levels independent of loudness.
  for (int k = 1; k < kFft / 2; ++k) {
    const double hz = BinHz(k);
    total += power[static_cast<size_t>(k)];
    for (size_t b = 0; b < centres.size(); ++b) {
      // The edges lie a sixth of an octave either side and are half open, so a bin falls into one
      // band at most. The 40 Hz band, 35.6 to 44.9 Hz, holds only bin 4 at 43.1 Hz.
      if (hz >= centres[b] / std::pow(2.0, 1.0 / 6) && hz < centres[b] * std::pow(2.0, 1.0 / 6)) {
        bands[b] += power[static_cast<size_t>(k)];
        break;
      }
    }
  }
  // An empty band, or any band of a silent take, reads -120 dB.
  for (double& b : bands) b = 10 * std::log10(b / std::max(total, 1e-30) + 1e-12);
  return bands;
}

double PowerBelow(const Take& take, double hz) {
  const std::vector<double> power = PowerSpectrum(take, 0.0, 1e9);
  double below = 0.0, total = 0.0;
  for (int k = 1; k < kFft / 2; ++k) {
    total += power[static_cast<size_t>(k)];
    if (BinHz(k) < hz) below += power[static_cast<size_t>(k)];
  }
  return total > 0 ? below / total : 0.0;
}

double CentroidHz(const Take& take, double from, double to) {
  const std::vector<double> power = PowerSpectrum(take, from, to);
  double weighted = 0.0, total = 0.0;
  for (int k = 1; k < kFft / 2; ++k) {
    weighted += BinHz(k) * power[static_cast<size_t>(k)];
    total += power[static_cast<size_t>(k)];
  }
  // Equal power at 1000 and 3000 Hz gives 2000 Hz; silence gives 0 instead of a division by zero.
  return total > 0 ? weighted / total : 0.0;
}

double SpectralDistance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  int count = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double x = std::max(a[i], -60.0), y = std::max(b[i], -60.0);
    // Counting bands silent on both sides as equal would pull the mean down. Differences of 4 and
    // 0 dB in two counted bands give sqrt(16 / 2) = 2.83 dB.
    if (x <= -60.0 && y <= -60.0) continue;
    sum += (x - y) * (x - y);
    ++count;
  }
  return count > 0 ? std::sqrt(sum / count) : 0.0;
}

// The raw bytes are hashed, so two takes have to agree to the last bit, not merely sound alike.
std::string Digest(const Take& take) {
  uint64_t h = 1469598103934665603ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(take.samples.data());
  for (size_t i = 0; i < take.samples.size() * sizeof(float); ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

namespace {

// Seconds from the start until the envelope first comes within `db` of its loudest before
// `until` seconds.
double RiseTime(const std::vector<double>& env, double db, double until) {
  const auto end = std::min(env.size(), static_cast<size_t>(until / 0.010));
  const double loudest = *std::max_element(env.begin(), env.begin() + static_cast<long>(end));
  for (size_t i = 0; i < end; ++i) {
    // Time runs to the end of the window, so window 18 gives 0.19 s. The loudest window passes
    // this test itself, so a search over at least one window ends here.
    if (env[i] >= loudest - db) return (static_cast<double>(i) + 1) * 0.010;
  }
  return until;
}

// The envelope at `seconds` below the loudest of the chord (its first two seconds), in dB.
double DropAt(const std::vector<double>& env, double seconds) {
  // Needs at least 200 windows, two seconds of sound; the phrase's own 36 ticks last 4.5 s.
  const double loudest = *std::max_element(env.begin(), env.begin() + 200);
  return loudest - env[static_cast<size_t>(seconds / 0.010)];
}

std::string Failed(const char* what, double value, const char* unit) {
  char text[160];
  std::snprintf(text, sizeof text, "%s: %.3g %s", what, value, unit);
  return text;
}

}  // namespace

// Runs the checks of one category in order and returns the first that fails, with the measured
// value. A slug without a branch returns empty, which callers read as a pass.
std::string CheckTarget(const Category& category, const Preset& preset, const Take& phrase) {
  const std::vector<double> env = Envelope(phrase);
  const std::string slug = category.slug;
  // Times from the chord's last note, which the roll starts 188 ms after its first.
  const double strum = 3.0 * kStrum / 128.0 * 60.0 / (kTempo * kTicksPerBeat);
  // The roll takes 0.1875 s, so a rise of 0.24 s is an attack of 52.5 ms: quick enough for a lead,
  // too slow for keys. The value is negative when earlier notes already come within 3 dB.
  const double rise = RiseTime(env, 3.0, 2.0) - strum;
  if (slug == "bass") {
    const double below = PowerBelow(phrase, 250.0);
    if (below < 0.60) return Failed("power below 250 Hz", 100 * below, "%");
  } else if (slug == "lead") {
    if (rise > 0.060) return Failed("attack", rise * 1000, "ms");
    const double centroid = CentroidHz(phrase, 0.0, 1e9);
    if (centroid < 700.0) return Failed("centroid", centroid, "Hz");
  } else if (slug == "pad") {
    if (rise < 0.250) return Failed("attack", rise * 1000, "ms");
  } else if (slug == "keys") {
    if (rise > 0.040) return Failed("attack", rise * 1000, "ms");
    // These 1.8 s count from the first note and end before the release at 2 s, so this reads the
    // decay of a chord still held.
    if (DropAt(env, 1.8) < 6.0) return Failed("drop after 1.8 s", DropAt(env, 1.8), "dB");
  } else if (slug == "pluck") {
    // Here the time counts from the last note: 0.7875 s falls in window 78.
    if (DropAt(env, 0.6 + strum) < 30.0)
      return Failed("drop after 600 ms", DropAt(env, 0.6 + strum), "dB");
  } else if (slug == "bell") {
    if (rise > 0.040) return Failed("attack", rise * 1000, "ms");
    if (DropAt(env, 1.8) < 12.0) return Failed("drop after 1.8 s", DropAt(env, 1.8), "dB");
    if (DropAt(env, 0.4 + strum) >= 30.0)
      return Failed("drop after 400 ms (a pluck's)", DropAt(env, 0.4 + strum), "dB");
  } else if (slug == "brass-strings") {
    if (rise < 0.030 || rise > 0.250) return Failed("attack", rise * 1000, "ms");
    if (DropAt(env, 1.8) > 6.0) return Failed("drop after 1.8 s", DropAt(env, 1.8), "dB");
  } else if (slug == "textures") {
    // From the second second on, when the attack is over: each second's spectrum against the
    // one before.
    const Take held = Render(preset, HeldChord(category.root, 10.0), 0.0);
    double total = 0.0;
    // s runs from 1 to 8, hence the division by 8 below; the last step compares second 8..9 with
    // 9..10. One step that is too still fails at once, whatever the mean.
    for (int s = 1; s + 1 < 10; ++s) {
      const double moved =
          SpectralDistance(BandSpectrum(held, s, s + 1), BandSpectrum(held, s + 1, s + 2));
      total += moved;
      if (moved < 0.3) {
        char what[64];
        std::snprintf(what, sizeof what, "movement from second %d to %d", s, s + 1);
        return Failed(what, moved, "dB");
      }
    }
    if (total / 8 < 1.0) return Failed("mean movement a second", total / 8, "dB");
  }
  return {};
}

}  // namespace tarsk::bank
