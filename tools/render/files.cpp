// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/render/files.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarsk::tools {

namespace {

std::string Failure(const std::string& path, int error) {
  return "cannot write " + path + ": " + std::strerror(error);
}

std::atomic<bool> stopRequested{false};

// The paths of the live temporary files, for the fault handler: fixed slots, since a signal
// handler may neither allocate nor lock. A slot's path is written before it is marked used and
// cleared only after it is marked free.
struct PathSlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX] = {};
};
std::array<PathSlot, 8> livePaths;

int Register(const std::string& path) noexcept {
  if (path.size() >= PATH_MAX) return -1;
  for (size_t i = 0; i < livePaths.size(); ++i) {
    PathSlot& slot = livePaths[i];
    if (slot.used.load(std::memory_order_acquire)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void Unregister(int slot) noexcept {
  if (slot >= 0) livePaths[static_cast<size_t>(slot)].used.store(false, std::memory_order_release);
}

void OnStop(int) { stopRequested.store(true, std::memory_order_relaxed); }

constexpr std::array kFaults{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
std::array<struct sigaction, kFaults.size()> previousFaultActions;

void OnFault(int signal, siginfo_t* info, void*) {
  for (PathSlot& slot : livePaths) {
    if (slot.used.load(std::memory_order_acquire)) unlink(slot.path);
  }
  for (size_t i = 0; i < kFaults.size(); ++i) {
    if (kFaults[i] == signal) sigaction(signal, &previousFaultActions[i], nullptr);
  }
  // A fault of this thread's own happens again when the handler returns, now with the previous
  // action; a signal sent by another process is sent again.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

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

TemporaryFile::TemporaryFile(const std::string& target) : target_(FollowLinks(target)) {
  const size_t slash = target_.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string pattern = directory + "." + base + ".XXXXXX";
  fd_ = MakeTemporary(pattern);
  if (fd_ < 0) throw OutputError(Failure(target, errno));
  path_ = pattern;
  slot_ = Register(path_);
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
  file.slot_ = Register(file.path_);
  return file;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)) {}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) std::remove(path_.c_str());
  Unregister(slot_);
}

int TemporaryFile::TakeDescriptor() noexcept { return std::exchange(fd_, -1); }

void TemporaryFile::Commit() {
  if (fd_ >= 0 && close(std::exchange(fd_, -1)) != 0) throw OutputError(Failure(target_, errno));
  // A replaced file keeps what its owner gave it. The owner first: changing it may clear the
  // set-user and set-group bits, which the mode then restores. Only a privileged process may
  // give a file away, so a failed chown leaves the new file the process's own.
  struct stat existing {};
  if (stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (chown(path_.c_str(), existing.st_uid, existing.st_gid) != 0) {
      // Not permitted: the group alone, which the owner may set to one of its groups.
      (void)!chown(path_.c_str(), static_cast<uid_t>(-1), existing.st_gid);
    }
    if (chmod(path_.c_str(), existing.st_mode & 07777) != 0)
      throw OutputError(Failure(target_, errno));
  }
  if (std::rename(path_.c_str(), target_.c_str()) != 0) throw OutputError(Failure(target_, errno));
  path_.clear();
  Unregister(std::exchange(slot_, -1));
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
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string FollowLinks(const std::string& path) {
  std::string at = path;
  // As many links as the system itself follows in one path.
  for (int links = 0; links < 40; ++links) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = readlink(at.c_str(), target.data(), target.size());
    if (n < 0) throw OutputError(Failure(path, errno));
    target.resize(static_cast<size_t>(n));
    const size_t slash = at.rfind('/');
    at = target.starts_with('/') || slash == std::string::npos ? target
                                                               : at.substr(0, slash + 1) + target;
  }
  throw OutputError(Failure(path, ELOOP));
}

int OpenSpecialOutput(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return -1;
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) throw OutputError(Failure(path, errno));
    if (StopRequested()) return -1;
  }
}

bool CopyToDescriptor(const std::string& path, int fd, const std::string& name) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw OutputError(Failure(name, errno));
  auto fail = [&](int error) {
    close(in);
    throw OutputError(Failure(name, error));
  };
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (StopRequested()) {
      close(in);
      return false;
    }
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) {
        if (StopRequested()) {
          close(in);
          return false;
        }
        continue;
      }
      if (w <= 0) fail(w < 0 ? errno : EIO);
      done += w;
    }
  }
  close(in);
  return true;
}

void HandleTerminatingSignals() {
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: a blocking open or write returns, and the tool looks up
  for (int s : {
           SIGHUP,
           SIGINT,
           SIGQUIT,
           SIGTERM,
           SIGPIPE,
           SIGALRM,
           SIGUSR1,
           SIGUSR2,
           SIGXCPU,
           SIGXFSZ,
           SIGVTALRM,
           SIGPROF,
           SIGPOLL,
#ifdef SIGPWR
           SIGPWR,
#endif
#ifdef SIGSTKFLT
           SIGSTKFLT,
#endif
       }) {
    sigaction(s, &stop, nullptr);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaction(s, &stop, nullptr);
  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  sigemptyset(&fault.sa_mask);
  fault.sa_flags = SA_SIGINFO;
  for (size_t i = 0; i < kFaults.size(); ++i)
    sigaction(kFaults[i], &fault, &previousFaultActions[i]);
}

bool StopRequested() noexcept { return stopRequested.load(std::memory_order_relaxed); }

}  // namespace tarsk::tools
