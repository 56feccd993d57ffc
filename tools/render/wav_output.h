// SPDX-License-Identifier: GPL-3.0-or-later
// WAV output that appears whole or not at all: samples go to a TemporaryFile beside the target,
// which Commit renames over it. A writer destroyed before Commit removes its temporary file, so
// a failed or interrupted render leaves nothing behind.
//
// A RIFF file counts its bytes in 32 bits, so a WAV file ends at 4 GiB: 6.7 hours of 32-bit
// samples at 44.1 kHz. A writer told that its file may grow past that writes RF64 instead (the
// same layout with 64-bit sizes in a ds64 chunk, which libsndfile, sox, ffmpeg and most editors
// read), and a file that stays smaller after all is still closed as a plain RIFF WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/files.h"
#include "tools/render/renderer.h"

typedef struct sf_private_tag SNDFILE;

namespace tarsk::tools {

enum class SampleFormat { Float32, Pcm16 };

// True when a file of at most `maxFrames` frames of `channels` samples fits a RIFF WAV file's
// 32-bit sizes, its header included.
bool FitsRiff(int64_t maxFrames, SampleFormat format, int channels = 1) noexcept;

class WavWriter final : public SampleSink {
public:
  // Takes over the file (TemporaryFile(path) or a scratch file); throws OutputError. 32-bit
  // float is written with the extensible header, which readers expect for anything but PCM.
  // `channels`: 1, or 2 for interleaved stereo frames. `maxFrames` bounds what will be written:
  // past FitsRiff the file is RF64.
  WavWriter(TemporaryFile file, int sampleRate, SampleFormat format, int channels = 1,
            int64_t maxFrames = 0);
  WavWriter(const std::string& path, int sampleRate, SampleFormat format, int channels = 1,
            int64_t maxFrames = 0)
      : WavWriter(TemporaryFile(path), sampleRate, format, channels, maxFrames) {}
  ~WavWriter() override;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // `count` frames in 16-bit scale: divided by 32768 for float, rounded for 16-bit PCM. Throws
  // OutputError.
  void Write(const float* samples, int count) override;
  int channels() const noexcept { return channels_; }
  // Finishes the file (it stays at temporaryPath()); throws OutputError.
  void Close();
  // Closes the file and moves it to the target path; throws OutputError.
  void Commit();

  int64_t frames() const noexcept { return frames_; }
  // Largest magnitude written, 1.0 = full scale.
  double peak() const noexcept { return peak_; }
  // Samples beyond full scale: clamped to 16 bits for PCM, kept as they are in float.
  int64_t clipped() const noexcept { return clipped_; }
  const std::string& temporaryPath() const noexcept { return file_.path(); }

private:
  TemporaryFile file_;
  SampleFormat format_;
  int channels_;
  bool rf64_;
  SNDFILE* sound_ = nullptr;
  std::vector<float> floats_;
  std::vector<int16_t> shorts_;
  int64_t frames_ = 0, clipped_ = 0;
  double peak_ = 0.0;
};

// Reads a float file written by WavWriter back in blocks, in 16-bit scale; throws
// OutputError.
class WavReader {
public:
  explicit WavReader(const std::string& path);
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;
  // Up to `count` samples (whole frames of the file's channels, interleaved); 0 at the end.
  int Read(float* samples, int count);
  int channels() const noexcept { return channels_; }

private:
  SNDFILE* sound_ = nullptr;
  std::string path_;
  int channels_ = 1;
};

}  // namespace tarsk::tools
