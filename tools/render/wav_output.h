// WAV output that appears whole or not at all: samples go to a temporary file in the target's
// directory, which Commit renames over the target. A writer destroyed before Commit removes
// its temporary file, so a failed or interrupted render leaves nothing behind.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/render/renderer.h"

typedef struct sf_private_tag SNDFILE;

namespace tarsk::tools {

enum class SampleFormat { Float32, Pcm16 };

// The output could not be written (as opposed to bad input).
class OutputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class WavWriter final : public SampleSink {
public:
  // Creates the temporary file; throws OutputError.
  WavWriter(const std::string& path, int sampleRate, SampleFormat format);
  ~WavWriter() override;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Samples in 16-bit scale: divided by 32768 for float, rounded for 16-bit PCM. Throws
  // OutputError.
  void Write(const float* samples, int count) override;
  // Closes the file and moves it to the target path; throws OutputError.
  void Commit();

  int64_t frames() const noexcept { return frames_; }
  // Largest magnitude written, 1.0 = full scale.
  double peak() const noexcept { return peak_; }
  // Samples beyond full scale: clamped to 16 bits for PCM, kept as they are in float.
  int64_t clipped() const noexcept { return clipped_; }
  const std::string& temporaryPath() const noexcept { return temporary_; }

private:
  std::string path_, temporary_;
  SampleFormat format_;
  SNDFILE* file_ = nullptr;
  std::vector<float> floats_;
  std::vector<int16_t> shorts_;
  int64_t frames_ = 0, clipped_ = 0;
  double peak_ = 0.0;
};

}  // namespace tarsk::tools
