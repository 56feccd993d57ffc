// SPDX-License-Identifier: GPL-3.0-or-later
// Audio checks of the plug-in tests: the scripted sequence through the native renderer, and
// what the JACK clients recorded.
//
//   tarsk-plugin-audio song OUT.song [--no-patch]
//       writes the sequence as a song on the plug-ins' grid: 128-sample ticks at 48000 Hz,
//       20 tracks, the notes placed by the same note allocator, each offset as a delay byte;
//       without its patch for a preset to take its place
//   tarsk-plugin-audio midi OUT.mid OUT.preset
//       writes the expression sequence as a MIDI file of one pulse per sample at 48000 Hz, and
//       its patch as a preset
//   tarsk-plugin-audio same NATIVE.wav PLUGIN.raw
//       the plug-in's output, less its latency, is the renderer's, bit for bit, as long as both
//       last
//   tarsk-plugin-audio compare NATIVE.wav PLUGIN.raw
//       the plug-in's output, once its 128 samples of latency are taken off, against the
//       renderer's: the first note within 1 sample of the same onset, at least 80 dB SNR
//   tarsk-plugin-audio peak FILE FROM TO
//       prints the peak of samples [FROM, TO)
//   tarsk-plugin-audio notes RECORDING.wav SPACING HZ...
//       a recording of notes that start SPACING samples apart with the given pitches, in turn
//       and repeated, each out of silence: at least three notes, each onset within 1 sample of
//       its place, each pitch within 0.5 %
//   tarsk-plugin-audio pitches RECORDING.wav AFTER:HZ...
//       a recording of notes, each out of silence, whose pitch moves while they sound (a bend):
//       at least one whole note, each AFTER samples past its onset at HZ within 1 cent (the
//       strongest component near HZ over 4096 samples, which must carry most of their level)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "notes/note_allocator.h"
#include "plugin/tests/sequence.h"
#include "tests/machine/sound_measure.h"
#include "tools/render/song.h"

namespace {

using namespace tarsk::plugin::test;

constexpr int kTick = 128;
constexpr int kTracks = tarsk::NoteAllocator::kMaxTracks;

int WriteSong(const char* path, bool withPatch) {
  const int ticks = kFrames / kTick;
  std::vector<std::vector<std::string>> cells(static_cast<size_t>(ticks),
                                              std::vector<std::string>(kTracks, "---"));
  tarsk::NoteAllocator notes(kTracks);
  auto place = [&](std::span<const tarsk::NoteWrite> writes) {
    for (const tarsk::NoteWrite& w : writes) {
      if (w.tick >= ticks) continue;
      std::string cell =
          w.note == tarsk::NoteAllocator::kNoteOff ? "off" : tarsk::tools::NoteName(w.note);
      if (w.velocity != tarsk::NoteAllocator::kNoVelocity)
        cell += " v" + std::to_string(w.velocity);
      cell += " d" + std::to_string(w.offset);
      cells[static_cast<size_t>(w.tick)][static_cast<size_t>(w.track)] = cell;
    }
  };
  for (const Event& e : Events()) {
    tarsk::NoteInput input;
    input.tick = e.frame / kTick;
    input.offset = static_cast<int>(e.frame % kTick);
    input.status = e.bytes[0];
    input.data1 = e.bytes[1];
    input.data2 = e.bytes[2];
    place(notes.Push(input));
  }
  place(notes.Finish());

  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return 1;
  // 48000 * 60 / (375 * 60) = 128 samples per tick.
  std::fprintf(f, "tempo = 375\nticks-per-beat = 60\ntracks = %d\n\n", kTracks);
  if (withPatch) {
    for (const auto& [name, value] : Patch()) std::fprintf(f, "%s = %d\n", name.c_str(), value);
  }
  for (const auto& row : cells) {
    std::string line;
    for (size_t t = 0; t < row.size(); ++t) line += (t ? " | " : "") + row[t];
    std::fprintf(f, "%s\n", line.c_str());
  }
  std::fclose(f);
  return 0;
}

// The expression sequence as a type 0 Standard MIDI File, one MIDI tick per sample at 48000 Hz
// (24000 pulses per quarter note at 500000 microseconds per quarter), and the patch as a preset.
int WriteMidi(const char* midiPath, const char* presetPath) {
  std::string track;
  auto variable = [&track](uint32_t v) {
    char bytes[5];
    int n = 0;
    bytes[n++] = static_cast<char>(v & 0x7F);
    while ((v >>= 7) != 0) bytes[n++] = static_cast<char>(0x80 | (v & 0x7F));
    while (n > 0) track += bytes[--n];
  };
  variable(0);
  track += std::string("\xFF\x51\x03\x07\xA1\x20", 6);
  uint32_t at = 0;
  for (const Event& e : ExpressionEvents()) {
    variable(e.frame - at);
    at = e.frame;
    if (!e.sysex.empty()) {
      // F0, the length of the rest, the rest.
      track += static_cast<char>(0xF0);
      variable(static_cast<uint32_t>(e.sysex.size() - 1));
      track.append(reinterpret_cast<const char*>(e.sysex.data() + 1), e.sysex.size() - 1);
      continue;
    }
    track.append(reinterpret_cast<const char*>(e.bytes), MessageSize(e));
  }
  variable(static_cast<uint32_t>(kFrames) - at);
  track += std::string("\xFF\x2F\x00", 3);
  auto big = [](uint32_t v, int n) {
    std::string b;
    for (int i = n - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  const std::string file = "MThd" + big(6, 4) + big(0, 2) + big(1, 2) + big(24000, 2) + "MTrk" +
                           big(static_cast<uint32_t>(track.size()), 4) + track;
  FILE* f = std::fopen(midiPath, "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size()) return 1;
  std::fclose(f);
  FILE* p = std::fopen(presetPath, "w");
  if (p == nullptr) return 1;
  for (const auto& [name, value] : Patch()) std::fprintf(p, "%s = %d\n", name.c_str(), value);
  std::fclose(p);
  return 0;
}

std::vector<float> ReadFile(const char* path, unsigned channel = 0) {
  std::vector<char> bytes;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
    // Raw 32-bit floats.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }
  // WAV: 16-, 24- or 32-bit PCM or 32-bit floats; the channel asked for (the first, or the
  // first of a mono file).
  uint16_t format = 0, channels = 1, bits = 32;
  std::vector<float> samples;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t length;
    std::memcpy(&length, bytes.data() + at + 4, 4);
    const char* body = bytes.data() + at + 8;
    length = static_cast<uint32_t>(std::min<size_t>(length, bytes.size() - at - 8));
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && length >= 16) {
      std::memcpy(&format, body, 2);
      std::memcpy(&channels, body + 2, 2);
      std::memcpy(&bits, body + 14, 2);
      if (format == 0xFFFE && length >= 26) std::memcpy(&format, body + 24, 2);  // extensible
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const size_t width = bits / 8u;
      const size_t frame = width * channels;
      const size_t offset = width * std::min<size_t>(channel, channels - 1u);
      for (size_t i = 0; frame > 0 && i + frame <= length; i += frame) {
        const char* p = body + i + offset;
        float v = 0.0f;
        if (format == 3 && bits == 32) {
          std::memcpy(&v, p, 4);
        } else if (format == 1 && bits == 16) {
          int16_t x;
          std::memcpy(&x, p, 2);
          v = static_cast<float>(x / 32768.0);
        } else if (format == 1 && bits == 24) {
          const int32_t x = (static_cast<int32_t>(static_cast<uint8_t>(p[0])) |
                             (static_cast<int32_t>(static_cast<uint8_t>(p[1])) << 8) |
                             (static_cast<int32_t>(static_cast<int8_t>(p[2])) << 16));
          v = static_cast<float>(x / 8388608.0);
        } else if (format == 1 && bits == 32) {
          int32_t x;
          std::memcpy(&x, p, 4);
          v = static_cast<float>(x / 2147483648.0);
        } else {
          std::fprintf(stderr, "%s: unknown sample format %u/%u\n", path, format, bits);
          std::exit(1);
        }
        samples.push_back(v);
      }
      break;
    }
    at += 8 + length + (length & 1);
  }
  return samples;
}

int Onset(const std::vector<float>& x, size_t from) {
  for (size_t i = from; i < x.size(); ++i) {
    if (x[i] != 0.0f) return static_cast<int>(i - from);  // silence is exact zeros
  }
  return -1;
}

int Compare(const char* nativePath, const char* pluginPath, unsigned channel = 0) {
  const std::vector<float> native = ReadFile(nativePath, channel);
  const std::vector<float> plugin = ReadFile(pluginPath);
  const size_t n = std::min(native.size(), plugin.size() - kTick);
  double signal = 0.0, noise = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(plugin[i + kTick]) - native[i];
    signal += static_cast<double>(native[i]) * native[i];
    noise += d * d;
  }
  const int nativeOnset = Onset(native, 0);
  const int pluginOnset = Onset(plugin, kTick);
  const double snr = noise > 0.0 ? 10.0 * std::log10(signal / noise) : INFINITY;
  std::printf(
      "%zu samples compared: onset %d (native) and %d (plug-in, less its latency), SNR %.1f dB\n",
      n, nativeOnset, pluginOnset, snr);
  const Event& first = Events().front();
  int failures = 0;
  // The machine's own first sound comes up to half its 16-tap band-limited step after a note's
  // start; the plug-in must add nothing to that.
  const int late = pluginOnset - static_cast<int>(first.frame);
  if (nativeOnset < 0 || std::abs(pluginOnset - nativeOnset) > 1 || late < 0 || late > 8) {
    std::printf("FAIL: the first note, at frame %u, sounds from %d\n", first.frame, pluginOnset);
    ++failures;
  }
  if (!(snr >= 80.0) || signal == 0.0) {
    std::printf("FAIL: SNR below 80 dB\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}

// Period of the signal in x[from, from + n) by autocorrelation, refined between lags.
double Pitch(const std::vector<float>& x, size_t from, size_t n, int sampleRate) {
  const int minLag = sampleRate / 2000, maxLag = sampleRate / 40;
  std::vector<double> r(static_cast<size_t>(maxLag) + 2, 0.0);
  for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
    double sum = 0.0;
    for (size_t i = from; i < from + n; ++i)
      sum += static_cast<double>(x[i]) * x[i + static_cast<size_t>(lag)];
    r[static_cast<size_t>(lag)] = sum;
  }
  // The first lag whose correlation comes within 10 % of the best is the period (a multiple of
  // it correlates as well).
  double best = 0.0;
  for (int lag = minLag; lag <= maxLag; ++lag) best = std::max(best, r[static_cast<size_t>(lag)]);
  for (int lag = minLag; lag <= maxLag; ++lag) {
    const double a = r[static_cast<size_t>(lag - 1)], b = r[static_cast<size_t>(lag)],
                 c = r[static_cast<size_t>(lag + 1)];
    if (b >= 0.9 * best && b >= a && b >= c) {
      const double shift = (a - c) / (2.0 * (a - 2.0 * b + c));
      return sampleRate / (lag + (std::isfinite(shift) ? shift : 0.0));
    }
  }
  return 0.0;
}

// Onsets: the first sound after at least 1000 samples of exact silence.
std::vector<size_t> Onsets(const std::vector<float>& x) {
  std::vector<size_t> onsets;
  size_t quiet = 1000;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] == 0.0f) {
      ++quiet;
      continue;
    }
    if (quiet >= 1000) onsets.push_back(i);
    quiet = 0;
  }
  return onsets;
}

int Notes(const char* path, int spacing, const std::vector<double>& pitches) {
  const std::vector<float> x = ReadFile(path);
  std::vector<size_t> onsets = Onsets(x);
  int failures = 0;
  std::vector<double> found;
  for (size_t k = 0; k < onsets.size(); ++k) {
    const size_t from = onsets[k] + 2000, n = 4096;
    if (from + n + kSampleRate / 40 + 2 > x.size()) {
      onsets.resize(k);
      break;
    }
    found.push_back(Pitch(x, from, n, kSampleRate));
  }
  std::printf("%s: %zu notes\n", path, onsets.size());
  if (onsets.size() < 3) {
    std::printf("FAIL: fewer than 3 whole notes recorded\n");
    return 1;
  }
  // Which of the pitches came first is the recording's start; from then on they alternate.
  size_t phase = 0;
  for (size_t p = 0; p < pitches.size(); ++p) {
    if (std::fabs(found[0] / pitches[p] - 1.0) < std::fabs(found[0] / pitches[phase] - 1.0))
      phase = p;
  }
  for (size_t k = 0; k < onsets.size(); ++k) {
    const double expected = pitches[(phase + k) % pitches.size()];
    const long place = static_cast<long>(onsets[k] - onsets[0]) - static_cast<long>(k) * spacing;
    const bool pitchOk = std::fabs(found[k] / expected - 1.0) < 0.005;
    std::printf("  note %zu at %zu (%+ld from its place): %.2f Hz, expected %.2f\n", k, onsets[k],
                place, found[k], expected);
    if (!pitchOk || std::labs(place) > 1) ++failures;
  }
  if (failures) std::printf("FAIL: %d notes off their pitch or place\n", failures);
  return failures == 0 ? 0 : 1;
}

// Each whole note's pitch at the given times after its onset.
int Pitches(const char* path, const std::vector<std::pair<size_t, double>>& expected) {
  constexpr int kWindow = 4096;
  const std::vector<float> x = ReadFile(path);
  size_t last = 0;
  for (const auto& [after, hz] : expected) last = std::max(last, after + kWindow);
  int notes = 0, failures = 0;
  for (const size_t onset : Onsets(x)) {
    if (onset < 1000) continue;  // sounding as the recording began: not whole
    if (onset + last > x.size()) break;
    ++notes;
    for (const auto& [after, hz] : expected) {
      const float* w = x.data() + onset + after;
      const double found = tarsk::measure::PeakHz(w, kWindow, hz / 1.25, hz * 1.25, kSampleRate);
      const double cents = 1200.0 * std::log2(found / hz);
      // The component found must be the note, not a harmonic of a note elsewhere: a fundamental
      // carries most of the window's power (a ramp's 0.78 of its peak-scaled RMS, a sine's all).
      double power = 0.0;
      for (int i = 0; i < kWindow; ++i) power += static_cast<double>(w[i]) * w[i];
      const double share = tarsk::measure::ToneAmplitude(w, kWindow, found, kSampleRate) /
                           std::sqrt(2.0 * power / kWindow);
      const bool ok = std::fabs(cents) <= 1.0 && share >= 0.3;
      std::printf(
          "  %snote at %zu, %zu samples on: %.3f Hz, expected %.3f (%+.2f cents, %.2f of its "
          "level)\n",
          ok ? "" : "FAIL: ", onset, after, found, hz, cents, share);
      failures += ok ? 0 : 1;
    }
  }
  std::printf("%s: %d whole notes\n", path, notes);
  if (notes < 1) {
    std::printf("FAIL: no whole note recorded\n");
    return 1;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

// The same bits, once the plug-in's latency is taken off, over the whole of the native render.
int Same(const char* nativePath, const char* pluginPath) {
  const std::vector<float> native = ReadFile(nativePath);
  const std::vector<float> plugin = ReadFile(pluginPath);
  if (native.size() <= kTick || plugin.size() != native.size()) {
    std::printf("FAIL: %zu native and %zu plug-in samples\n", native.size(), plugin.size());
    return 1;
  }
  double energy = 0.0;
  for (size_t i = 0; i + kTick < native.size(); ++i) {
    energy += static_cast<double>(native[i]) * native[i];
    if (native[i] != plugin[i + kTick]) {
      std::printf("FAIL: sample %zu: %.9g (native) and %.9g (plug-in)\n", i, native[i],
                  plugin[i + kTick]);
      return 1;
    }
  }
  std::printf("%zu samples, the same bits\n", native.size() - kTick);
  return energy > 0.0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "midi") == 0) return WriteMidi(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "same") == 0) return Same(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "song") == 0) return WriteSong(argv[2], true);
  if (argc == 4 && std::strcmp(argv[1], "song") == 0 && std::strcmp(argv[3], "--no-patch") == 0) {
    return WriteSong(argv[2], false);
  }
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3]);
  // The right channel of a stereo WAV file against the plug-in's right output.
  if (argc == 5 && std::strcmp(argv[1], "compare") == 0 && std::strcmp(argv[4], "--right") == 0) {
    return Compare(argv[2], argv[3], 1);
  }
  if (argc == 5 && std::strcmp(argv[1], "peak") == 0) {
    // The peak of samples [from, to), printed.
    const std::vector<float> x = ReadFile(argv[2]);
    const size_t to = std::min<size_t>(x.size(), std::strtoul(argv[4], nullptr, 10));
    float peak = 0.0f;
    for (size_t i = std::strtoul(argv[3], nullptr, 10); i < to; ++i)
      peak = std::max(peak, std::fabs(x[i]));
    std::printf("%.6f\n", peak);
    return 0;
  }
  if (argc >= 5 && std::strcmp(argv[1], "notes") == 0) {
    std::vector<double> pitches;
    for (int i = 4; i < argc; ++i) pitches.push_back(std::atof(argv[i]));
    return Notes(argv[2], std::atoi(argv[3]), pitches);
  }
  if (argc >= 4 && std::strcmp(argv[1], "pitches") == 0) {
    std::vector<std::pair<size_t, double>> expected;
    for (int i = 3; i < argc; ++i) {
      const char* colon = std::strchr(argv[i], ':');
      if (colon == nullptr) return 2;
      expected.emplace_back(std::strtoul(argv[i], nullptr, 10), std::atof(colon + 1));
    }
    return Pitches(argv[2], expected);
  }
  std::fprintf(stderr,
               "usage: tarsk-plugin-audio song OUT.song | compare NATIVE.wav PLUGIN.raw [--right] "
               "| peak FILE FROM TO |"
               " notes WAV SPACING HZ... | pitches WAV AFTER:HZ...\n");
  return 2;
}
