// SPDX-License-Identifier: GPL-3.0-or-later
// File helpers shared by the tools: outputs that appear whole or not at all, the checks that
// keep an output from landing on an input, and the signals that stop a tool without leaving a
// temporary file behind.
//
// An output path is taken as a user means it: a symbolic link is written through to the file it
// names (the link stays); an existing regular file is replaced whole and keeps its permissions
// (and its owner and group, where the process may set them); an existing file that is not a
// regular file (a device, a FIFO, a terminal) is written to directly, never replaced.
#pragma once

#include <stdexcept>
#include <string>

namespace tarsk::tools {

// The output could not be written (as opposed to bad input): exit status 1.
class OutputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A new file beside `target` (".name.XXXXXX" in the same directory, so that the final rename
// stays on one file system), with the permissions any new file would get. Commit renames it
// over the target, a regular file's permissions and owner carried over; destroyed before that,
// it removes itself, so a failed or interrupted write leaves nothing behind. A target that is a
// symbolic link stands for the file the link names. Until it is committed or destroyed its
// path is also known to the fault signals' handler (see HandleTerminatingSignals), which
// removes it.
class TemporaryFile {
public:
  // Throws OutputError naming the target.
  explicit TemporaryFile(const std::string& target);
  // A scratch file in the system's temporary directory, never committed.
  static TemporaryFile Scratch(const std::string& purpose);
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const noexcept { return path_; }
  const std::string& target() const noexcept { return target_; }
  // The descriptor, open for writing; TakeDescriptor hands it over (the caller closes it).
  int TakeDescriptor() noexcept;
  // Closes the descriptor if it is still here and renames the file over the target.
  void Commit();

private:
  TemporaryFile() = default;
  std::string target_, path_;
  int fd_ = -1;
  int slot_ = -1;  // in the fault handler's list
};

// Writes the whole text through a TemporaryFile.
void WriteFileAtomically(const std::string& path, const std::string& content);

// True when both paths name one existing file (the same device and inode), however they are
// spelled or linked.
bool SameFile(const std::string& a, const std::string& b) noexcept;

// The file a path names once every symbolic link on its end is followed (a link to a link, a
// relative link), whether or not that file exists; the path itself when it is no link. Throws
// OutputError for a loop of links.
std::string FollowLinks(const std::string& path);

// For an output that exists and is neither a regular file nor a directory (a device, a FIFO, a
// terminal, also behind a link): a descriptor open for writing, which the caller closes. -1 for
// anything else, which is written through a TemporaryFile. Opening a FIFO waits for its reader
// (a stop request ends the wait: -1 then, with StopRequested() true). Throws OutputError.
int OpenSpecialOutput(const std::string& path);

// Copies the file to the descriptor; `name` is the output's name for messages. Returns false
// when a stop was requested before the end; throws OutputError (a closed pipe included).
bool CopyToDescriptor(const std::string& path, int fd, const std::string& name);

// Every signal whose default action ends the process gets a handler. The requests to stop (HUP,
// INT, QUIT, TERM, PIPE, ALRM, USR1, USR2, XCPU, XFSZ, VTALRM, PROF, POLL, PWR, the real-time
// signals) only set StopRequested(): the tool then winds down through its destructors, which
// remove its temporary files. A blocking open or write is interrupted by them. The faults (SEGV,
// BUS, ILL, FPE, TRAP, SYS, ABRT), after which nothing can wind down, remove every TemporaryFile
// still alive and then take the action they had before (the default, or a sanitizer's report).
void HandleTerminatingSignals();
bool StopRequested() noexcept;

}  // namespace tarsk::tools
