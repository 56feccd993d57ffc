/*
 * Makes output files appear complete or not at all: the data goes into a temporary file, and a
 * rename over the target is the last step. A TemporaryFile owns an open descriptor and a name on
 * disk, and the two can part: whoever takes the descriptor must close it, while the name stays
 * with the object, whose destructor removes the file unless Commit has cleared the name. Failed
 * writes surface as OutputError.
 */
#include "tools/render/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tarsk::tools {

namespace {

std::string Failure(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

int MakeTemporary(std::string& pattern) {
  // mkstemp writes the name it picked back into pattern, which is how the callers learn the real
  // path.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return fd;
  // mkstemp makes the file private; the result should get the permissions of any new file.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so the old one goes straight back. A mask of 022
  // gives the file 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return fd;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& target) : target_(target) {
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = directory + "." + base + ".XXXXXX";
  fd_ = MakeTemporary(pattern);
  if (fd_ < 0) throw OutputError(Failure(target, errno));
  path_ = pattern;
}

TemporaryFile TemporaryFile::Scratch(const std::string& purpose) {
  TemporaryFile file;
  std::error_code error;
  std::string directory = std::filesystem::temp_directory_path(error).string();
  if (error) directory = "/tmp";
  std::string pattern = directory + "/tarsk-" + purpose + ".XXXXXX";
  file.target_ = purpose;
  file.fd_ = MakeTemporary(pattern);
  if (file.fd_ < 0) throw OutputError(Failure(pattern, errno));
  file.path_ = pattern;
  return file;
}

// The source keeps an empty path and descriptor -1, so its destructor neither closes nor removes
// what this object now owns.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) std::remove(path_.c_str());
}

int TemporaryFile::TakeDescriptor() noexcept { return std::exchange(fd_, -1); }

void TemporaryFile::Commit() {
  // Some file systems report a failed write only on close, so its result counts. The descriptor is
  // given up first, which keeps the destructor from closing it again.
  if (fd_ >= 0 && close(std::exchange(fd_, -1)) != 0) throw OutputError(Failure(target_, errno));
  if (std::rename(path_.c_str(), target_.c_str()) != 0) throw OutputError(Failure(target_, errno));
  path_.clear();
}

void WriteFileAtomically(const std::string& path, const std::string& content) {
  TemporaryFile file(path);
  const int fd = file.TakeDescriptor();
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved because close may change errno. The descriptor was taken from the TemporaryFile, so
      // it is closed here; the file itself goes when the object is destroyed.
      const int error = errno;
      close(fd);
      throw OutputError(Failure(path, error));
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) throw OutputError(Failure(path, errno));
  file.Commit();
}

bool SameFile(const std::string& a, const std::string& b) noexcept {
  struct stat sa{}, sb{};
  // A path that does not exist matches nothing, so an output still to be created is no conflict.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void CopyToStandardOutput(const std::string& path) {
  const int in = open(path.c_str(), O_RDONLY);
  if (in < 0) throw OutputError(Failure("standard output", errno));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(in);
      throw OutputError(Failure("standard output", error));
    }
    if (n == 0) break;
    // write may accept less than it is offered, so the rest is offered again until the block is
    // out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(STDOUT_FILENO, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int error = errno;
        close(in);
        throw OutputError(Failure("standard output", error));
      }
      done += w;
    }
  }
  close(in);
}

}  // namespace tarsk::tools
