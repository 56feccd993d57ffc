// SPDX-License-Identifier: GPL-3.0-or-later
// Where tarsk-render's output lands: special files written to directly, links written through,
// replaced files keeping their mode, and no temporary file left by any signal that would end it.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tool_run.h"

namespace tarsk::tools {
namespace {

using test::ScratchDirectory;

constexpr const char* kRender = TARSK_RENDER;
constexpr const char* kSong = "C-4\nrest 2\noff\n";

struct stat Lstat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Reads the FIFO to its end on a thread of its own, so that the renderer's open finds a reader.
std::future<std::string> ReadFifo(const std::string& path) {
  return std::async(std::launch::async, [path] {
    const int fd = open(path.c_str(), O_RDONLY);
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    return bytes;
  });
}

TEST(ToolsOutput, AnExistingOutputStaysWhatItWasAndReceivesTheWav) {
  ScratchDirectory dir;
  dir.Write("s.song", kSong);
  ASSERT_EQ(dir.Run(kRender, "s.song -q -o plain.wav").status, 0);
  const std::string wav = dir.Read("plain.wav");
  ASSERT_GT(wav.size(), 1000u);

  // A FIFO: its reader gets the file, and it is still a FIFO.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::future<std::string> read = ReadFifo(dir / "fifo");
  const test::ToolResult fifo = dir.Run(kRender, "s.song -o fifo");
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The renderer never opened it: a writer of our own lets the reader go.
    close(open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_TRUE(read.get() == wav) << "the FIFO's reader got other bytes";
  EXPECT_TRUE(S_ISFIFO(Lstat(dir / "fifo").st_mode));
  EXPECT_TRUE(fifo.out.starts_with("wrote fifo: ")) << fifo.out;

  // A symbolic link, to a file in another folder that does not exist yet: the file appears
  // there, the link stays a link.
  std::filesystem::create_directory(dir.path() / "sub");
  ASSERT_EQ(symlink("sub/target.wav", (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(dir.Run(kRender, "s.song -q -o link.wav").status, 0);
  EXPECT_TRUE(S_ISLNK(Lstat(dir / "link.wav").st_mode));
  EXPECT_TRUE(dir.Read("sub/target.wav") == wav);
  // A link to that link, rendered over the existing file.
  ASSERT_EQ(symlink("link.wav", (dir / "link2.wav").c_str()), 0);
  ASSERT_EQ(dir.Run(kRender, "s.song -q --pcm16 -o link2.wav").status, 0);
  EXPECT_TRUE(S_ISLNK(Lstat(dir / "link2.wav").st_mode));
  EXPECT_EQ(test::ReadWav(dir / "sub/target.wav").size(), test::ReadWav(dir / "plain.wav").size());
  EXPECT_LT(dir.Read("sub/target.wav").size(), wav.size())
      << "the 16-bit file replaced the float one";

  // A relative link is read from its own folder.
  std::filesystem::create_directory(dir.path() / "links");
  ASSERT_EQ(symlink("../sub/other.wav", (dir / "links/rel.wav").c_str()), 0);
  ASSERT_EQ(dir.Run(kRender, "s.song -q -o links/rel.wav").status, 0);
  EXPECT_TRUE(S_ISLNK(Lstat(dir / "links/rel.wav").st_mode));
  EXPECT_TRUE(dir.Read("sub/other.wav") == wav);

  // Replaced files keep their modes, even one nobody may write (the folder is what allows the
  // replacement).
  for (const mode_t mode : {mode_t{0600}, mode_t{0444}, mode_t{0640}}) {
    SCOPED_TRACE(mode);
    dir.Write("kept.wav", "old");
    ASSERT_EQ(chmod((dir / "kept.wav").c_str(), mode), 0);
    ASSERT_EQ(dir.Run(kRender, "s.song -q -o kept.wav").status, 0);
    EXPECT_EQ(Lstat(dir / "kept.wav").st_mode & 07777, mode);
    EXPECT_TRUE(dir.Read("kept.wav") == wav);
  }
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"s.song", "plain.wav", "fifo", "sub", "link.wav",
                                                "link2.wav", "links", "kept.wav"}))
      << "a temporary file was left behind";
}

TEST(ToolsOutput, ADeviceIsWrittenToNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  ScratchDirectory dir;
  dir.Write("s.song", kSong);
  // As /dev/null (1,3) takes everything, and /dev/full (1,7) refuses every byte: the refusal
  // shows that the device itself was written to.
  ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  const test::ToolResult null = dir.Run(kRender, "s.song -o null");
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_TRUE(null.out.starts_with("wrote null: ")) << null.out;
  const test::ToolResult full = dir.Run(kRender, "s.song -o full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "tarsk-render: cannot write full: No space left on device\n");
  for (const char* name : {"null", "full"}) {
    const struct stat st = Lstat(dir / name);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << name << " was replaced";
  }
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"s.song", "null", "full"}));
}

struct SignalCase {
  const char* name;
  int number;
  bool stops;  // a request to stop: the tool winds down and says so (status 130)
};

TEST(ToolsOutput, NoSignalThatEndsTheRenderLeavesATemporaryFile) {
  const SignalCase cases[] = {
      {"HUP", SIGHUP, true},     {"INT", SIGINT, true},       {"QUIT", SIGQUIT, true},
      {"TERM", SIGTERM, true},   {"PIPE", SIGPIPE, true},     {"ALRM", SIGALRM, true},
      {"USR1", SIGUSR1, true},   {"USR2", SIGUSR2, true},     {"XCPU", SIGXCPU, true},
      {"XFSZ", SIGXFSZ, true},   {"VTALRM", SIGVTALRM, true}, {"PROF", SIGPROF, true},
      {"POLL", SIGPOLL, true},   {"PWR", SIGPWR, true},       {"RTMIN", SIGRTMIN, true},
      {"RTMAX", SIGRTMAX, true}, {"SEGV", SIGSEGV, false},    {"BUS", SIGBUS, false},
      {"ILL", SIGILL, false},    {"FPE", SIGFPE, false},      {"ABRT", SIGABRT, false},
      {"TRAP", SIGTRAP, false},  {"SYS", SIGSYS, false},
  };
  ScratchDirectory dir;
  dir.Write("long.song", "C-4\nrest 100000\n");  // hours of sound
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(99);
      if (freopen("/dev/null", "w", stdout) == nullptr ||
          freopen("/dev/null", "w", stderr) == nullptr)
        _exit(99);
      execl(kRender, kRender, "long.song", "-o", "long.wav", static_cast<char*>(nullptr));
      _exit(98);
    }
    // Wait until the temporary file exists, then send the signal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dir.Names().size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(dir.Names().size(), 2u) << "no temporary file appeared";
    kill(pid, c.number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.stops) {
      ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 130);
    } else {
      // Killed by the signal, or ended by a sanitizer's report of it.
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status;
    }
    EXPECT_EQ(dir.Names(), std::set<std::string>{"long.song"});
  }
}

}  // namespace
}  // namespace tarsk::tools
