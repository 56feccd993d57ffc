#include "tools/render/wav_output.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarsk::tools {

namespace {

constexpr float kFullScale = 32768.0f;  // the machine's samples are in 16-bit scale

std::string Failure(const std::string& path, const std::string& reason) {
  return "cannot write " + path + ": " + reason;
}

}  // namespace

WavWriter::WavWriter(TemporaryFile file, int sampleRate, SampleFormat format, int channels)
    : file_(std::move(file)), format_(format), channels_(channels) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = format == SampleFormat::Float32 ? (SF_FORMAT_WAVEX | SF_FORMAT_FLOAT) : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const int fd = file_.TakeDescriptor();
  sound_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (sound_ == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    close(fd);
    throw OutputError(Failure(file_.target(), reason));
  }
  // The PEAK chunk carries the time of writing; without it the same song gives the same bytes.
  sf_command(sound_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

WavWriter::~WavWriter() {
  if (sound_ != nullptr) sf_close(sound_);
}

void WavWriter::Write(const float* samples, int frames) {
  if (frames <= 0) return;
  const int count = frames * channels_;
  sf_count_t written = 0;
  if (format_ == SampleFormat::Float32) {
    floats_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const float x = samples[i];
      const float magnitude = std::fabs(x);
      if (magnitude > kFullScale) ++clipped_;
      peak_ = std::max(peak_, static_cast<double>(magnitude) / kFullScale);
      floats_[static_cast<size_t>(i)] = x / kFullScale;
    }
    written = sf_write_float(sound_, floats_.data(), count);
  } else {
    shorts_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const float x = samples[i];
      peak_ = std::max(peak_, static_cast<double>(std::fabs(x)) / kFullScale);
      const long rounded = std::lrint(std::isfinite(x) ? std::fmax(std::fmin(x, 1e9f), -1e9f) : 0.0f);
      const long clamped = std::clamp<long>(rounded, -32768, 32767);
      if (clamped != rounded || !std::isfinite(x)) ++clipped_;
      shorts_[static_cast<size_t>(i)] = static_cast<int16_t>(clamped);
    }
    written = sf_write_short(sound_, shorts_.data(), count);
  }
  if (written != count) throw OutputError(Failure(file_.target(), sf_strerror(sound_)));
  frames_ += frames;
}

void WavWriter::Close() {
  if (sound_ == nullptr) return;
  const int closed = sf_close(std::exchange(sound_, nullptr));
  if (closed != 0) throw OutputError(Failure(file_.target(), sf_error_number(closed)));
}

void WavWriter::Commit() {
  Close();
  file_.Commit();
}

WavReader::WavReader(const std::string& path) : path_(path) {
  SF_INFO info{};
  sound_ = sf_open(path.c_str(), SFM_READ, &info);
  if (sound_ == nullptr) throw OutputError("cannot read back " + path + ": " + sf_strerror(nullptr));
  channels_ = info.channels;
}

WavReader::~WavReader() {
  if (sound_ != nullptr) sf_close(sound_);
}

int WavReader::Read(float* samples, int count) {
  const sf_count_t n = sf_read_float(sound_, samples, count);
  if (n < 0) throw OutputError("cannot read back " + path_ + ": " + sf_strerror(sound_));
  for (sf_count_t i = 0; i < n; ++i) samples[i] *= kFullScale;
  return static_cast<int>(n);
}

}  // namespace tarsk::tools
