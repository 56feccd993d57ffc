// The scripted sequence through the native renderer, for comparison with the plug-ins.
//
//   tarsk-plugin-native song OUT.song
//       writes the sequence as a song on the plug-ins' grid: 128-sample ticks at 48000 Hz,
//       20 tracks, the notes placed by the same note allocator, each offset as a delay byte
//   tarsk-plugin-native compare NATIVE.wav PLUGIN.raw
//       the plug-in's output, once its 128 samples of latency are taken off, against the
//       renderer's: the first note within 1 sample of the same onset, at least 80 dB SNR
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "notes/note_allocator.h"
#include "plugin/tests/sequence.h"
#include "tools/render/song.h"

namespace {

using namespace tarsk::plugin::test;

constexpr int kTick = 128;
constexpr int kTracks = tarsk::NoteAllocator::kMaxTracks;

int WriteSong(const char* path) {
  const int ticks = kFrames / kTick;
  std::vector<std::vector<std::string>> cells(static_cast<size_t>(ticks), std::vector<std::string>(kTracks, "---"));
  tarsk::NoteAllocator notes(kTracks);
  auto place = [&](std::span<const tarsk::NoteWrite> writes) {
    for (const tarsk::NoteWrite& w : writes) {
      if (w.tick >= ticks) continue;
      std::string cell = w.note == tarsk::NoteAllocator::kNoteOff ? "off" : tarsk::tools::NoteName(w.note);
      if (w.velocity != tarsk::NoteAllocator::kNoVelocity) cell += " v" + std::to_string(w.velocity);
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
  for (const auto& [name, value] : Patch()) std::fprintf(f, "%s = %d\n", name.c_str(), value);
  for (const auto& row : cells) {
    std::string line;
    for (size_t t = 0; t < row.size(); ++t) line += (t ? " | " : "") + row[t];
    std::fprintf(f, "%s\n", line.c_str());
  }
  std::fclose(f);
  return 0;
}

std::vector<float> ReadFile(const char* path) {
  std::vector<char> bytes;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  size_t start = 0, size = bytes.size();
  if (bytes.size() > 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0) {
    // A WAV file of 32-bit floats, mono: the samples are the data chunk.
    size = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
      uint32_t length;
      std::memcpy(&length, bytes.data() + at + 4, 4);
      if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
        start = at + 8;
        size = std::min<size_t>(length, bytes.size() - start);
        break;
      }
      at += 8 + length + (length & 1);
    }
  }
  std::vector<float> samples(size / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + start, samples.size() * sizeof(float));
  return samples;
}

int Onset(const std::vector<float>& x, size_t from) {
  for (size_t i = from; i < x.size(); ++i) {
    if (x[i] != 0.0f) return static_cast<int>(i - from);  // silence is exact zeros
  }
  return -1;
}

int Compare(const char* nativePath, const char* pluginPath) {
  const std::vector<float> native = ReadFile(nativePath);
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
  std::printf("%zu samples compared: onset %d (native) and %d (plug-in, less its latency), SNR %.1f dB\n", n,
              nativeOnset, pluginOnset, snr);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "song") == 0) return WriteSong(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: tarsk-plugin-native song OUT.song | compare NATIVE.wav PLUGIN.raw\n");
  return 2;
}
