#include "tools/render/wav_output.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tarsk::tools {

namespace {

constexpr float kFullScale = 32768.0f;  // the machine's samples are in 16-bit scale

std::string Failure(const std::string& path, const std::string& reason) {
  return "cannot write " + path + ": " + reason;
}

}  // namespace

WavWriter::WavWriter(const std::string& path, int sampleRate, SampleFormat format) : path_(path), format_(format) {
  // Same directory as the target, so that the final rename stays on one file system.
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = directory + "." + base + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw OutputError(Failure(path, std::strerror(errno)));
  temporary_ = pattern;
  // mkstemp makes the file private; the result should get the permissions of any new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);

  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | (format == SampleFormat::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file_ == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    close(fd);
    std::remove(temporary_.c_str());
    throw OutputError(Failure(path, reason));
  }
  // The PEAK chunk carries the time of writing; without it the same song gives the same bytes.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

WavWriter::~WavWriter() {
  if (file_ != nullptr) sf_close(file_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

void WavWriter::Write(const float* samples, int count) {
  if (count <= 0) return;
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
    written = sf_write_float(file_, floats_.data(), count);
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
    written = sf_write_short(file_, shorts_.data(), count);
  }
  if (written != count) throw OutputError(Failure(path_, sf_strerror(file_)));
  frames_ += count;
}

void WavWriter::Commit() {
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (closed != 0) throw OutputError(Failure(path_, sf_error_number(closed)));
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) throw OutputError(Failure(path_, std::strerror(errno)));
  temporary_.clear();
}

}  // namespace tarsk::tools
