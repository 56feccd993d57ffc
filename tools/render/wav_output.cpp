// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/render/wav_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>
#include <utility>

namespace tarsk::tools {

namespace {

constexpr float kFullScale = 32768.0f;  // the machine's samples are in 16-bit scale

std::string Failure(const std::string& path, const std::string& reason) {
  return "cannot write " + path + ": " + reason;
}

// Room for everything of a WAV file but its samples: libsndfile's extensible header (the RIFF,
// fmt, fact, padding and data chunks' headers) takes 104 bytes.
constexpr int64_t kHeaderAllowance = 1024;

// libsndfile's RF64 writer adds its PEAK chunk before it can be told not to, and the chunk holds
// the time of writing; a zero there keeps the same song's file the same bytes. The chunks before
// the samples are walked: "PEAK", its size, a version, then the time (all little-endian).
bool ClearPeakTime(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[1024];
  const ssize_t n = pread(fd, header, sizeof header, 0);
  bool ok = true;
  for (ssize_t at = 12; n > 0 && at + 8 <= n;) {
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = (size << 8) | header[at + 4 + i];
    if (std::memcmp(header + at, "data", 4) == 0) break;
    if (std::memcmp(header + at, "PEAK", 4) == 0 && size >= 8) {
      static constexpr unsigned char kZero[4] = {};
      ok = pwrite(fd, kZero, 4, at + 12) == 4;
      break;
    }
    at += 8 + static_cast<ssize_t>(size) + (size & 1);
  }
  return close(fd) == 0 && ok;
}

}  // namespace

bool FitsRiff(int64_t maxFrames, SampleFormat format, int channels) noexcept {
  const int64_t bytesPerFrame = (format == SampleFormat::Float32 ? 4 : 2) * int64_t{channels};
  return maxFrames <= (int64_t{0xFFFFFFFF} - kHeaderAllowance) / bytesPerFrame;
}

WavWriter::WavWriter(TemporaryFile file, int sampleRate, SampleFormat format, int channels,
                     int64_t maxFrames)
    : file_(std::move(file)),
      format_(format),
      channels_(channels),
      rf64_(!FitsRiff(maxFrames, format, channels)) {
  const bool riff = !rf64_;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  const int subtype = format == SampleFormat::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
  const int container = !riff                             ? SF_FORMAT_RF64
                        : format == SampleFormat::Float32 ? SF_FORMAT_WAVEX
                                                          : SF_FORMAT_WAV;
  info.format = container | subtype;
  const int fd = file_.TakeDescriptor();
  sound_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (sound_ == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    close(fd);
    throw OutputError(Failure(file_.target(), reason));
  }
  // The PEAK chunk carries the time of writing; without it the same song gives the same bytes.
  sf_command(sound_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Set before the first sample: a file that stays below 4 GiB is closed as RIFF WAV.
  if (!riff) sf_command(sound_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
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
      const long rounded =
          std::lrint(std::isfinite(x) ? std::fmax(std::fmin(x, 1e9f), -1e9f) : 0.0f);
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
  if (rf64_ && !ClearPeakTime(file_.path()))
    throw OutputError(Failure(file_.target(), std::strerror(errno)));
}

void WavWriter::Commit() {
  // Closing comes first so that the file is complete before it moves; if Close throws, the target
  // is not replaced.
  Close();
  file_.Commit();
}

WavReader::WavReader(const std::string& path) : path_(path) {
  SF_INFO info{};
  sound_ = sf_open(path.c_str(), SFM_READ, &info);
  if (sound_ == nullptr)
    throw OutputError("cannot read back " + path + ": " + sf_strerror(nullptr));
  channels_ = info.channels;
}

WavReader::~WavReader() {
  if (sound_ != nullptr) sf_close(sound_);
}

int WavReader::Read(float* samples, int count) {
  const sf_count_t n = sf_read_float(sound_, samples, count);
  if (n < 0) throw OutputError("cannot read back " + path_ + ": " + sf_strerror(sound_));
  // Undoes the writer's division: a stored 0.5 comes back as 16384.
  for (sf_count_t i = 0; i < n; ++i) samples[i] *= kFullScale;
  return static_cast<int>(n);
}

}  // namespace tarsk::tools
