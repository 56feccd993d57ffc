// WAV output that appears whole or not at all: samples go to a TemporaryFile beside the target,
// which Commit renames over it. A writer destroyed before Commit removes its temporary file, so
// a failed or interrupted render leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/files.h"
#include "tools/render/renderer.h"

typedef struct sf_private_tag SNDFILE;

namespace tarsk::tools {

enum class SampleFormat { Float32, Pcm16 };

class WavWriter final : public SampleSink {
public:
  // Takes over the file (TemporaryFile(path) or a scratch file); throws OutputError. 32-bit
  // float is written with the extensible header, which readers expect for anything but PCM.
  // `channels`: 1, or 2 for interleaved stereo frames.
  WavWriter(TemporaryFile file, int sampleRate, SampleFormat format, int channels = 1);
  WavWriter(const std::string& path, int sampleRate, SampleFormat format, int channels = 1)
      : WavWriter(TemporaryFile(path), sampleRate, format, channels) {}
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
