// File helpers shared by the tools: outputs that appear whole or not at all, and the checks
// that keep an output from landing on an input.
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
// over the target; destroyed before that, it removes itself, so a failed or interrupted write
// leaves nothing behind.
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
};

// Writes the whole text through a TemporaryFile.
void WriteFileAtomically(const std::string& path, const std::string& content);

// True when both paths name one existing file (the same device and inode), however they are
// spelled or linked.
bool SameFile(const std::string& a, const std::string& b) noexcept;

// Copies the file to standard output; throws OutputError (a closed pipe included).
void CopyToStandardOutput(const std::string& path);

}  // namespace tarsk::tools
