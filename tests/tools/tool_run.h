// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the tools as a user would, in a scratch directory of their own.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sndfile.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tarsk::tools::test {

// Runs a command-line tool through the shell in a temporary directory and hands its exit status
// and captured output back to the test. A test writes input files, runs the tool with relative
// names, then reads the outputs or lists what was left behind. The capture files live in the same
// directory but are removed before a run returns, so listings show only what the test and the tool
// made. The free helpers turn a WAV file into float samples and find where its sound begins.
struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string out, err;
};

// Owns the directory on disk and deletes it with everything in it on destruction. Copying is
// disabled because two owners would delete the same tree.
class ScratchDirectory {
public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarsk-tools-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer, and path_ is
    // set only once the final name is known.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  void Write(const std::string& name, const std::string& content) const {
    // Binary mode keeps line endings as given. The temporary stream closes at the end of the
    // statement, so the content is flushed before a following Run.
    std::ofstream(path_ / name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every entry's name, hidden ones (a temporary output) included.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.insert(entry.path().filename());
    return names;
  }

  // Runs `tool arguments` with this directory as the working directory.
  ToolResult Run(const std::string& tool, const std::string& arguments) const {
    const std::string out = (path_ / ".stdout").string(), err = (path_ / ".stderr").string();
    // The arguments are left unquoted so that the shell splits them into words; an argument with
    // spaces needs its own quotes. Input comes from /dev/null, so a tool that reads it gets end of
    // file instead of waiting.
    const std::string command = "cd '" + path_.string() + "' && '" + tool + "' " + arguments +
                                " >'" + out + "' 2>'" + err + "' </dev/null";
    const int raw = std::system(command.c_str());
    ToolResult result;
    // std::system returns a wait status, not the exit code: on Linux, exit status 2 arrives as
    // 512.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = Read(".stdout");
    result.err = Read(".stderr");
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
  }

private:
  std::filesystem::path path_;
};

// A mono WAV file's samples as floats, 1.0 = full scale (16-bit files too).
inline std::vector<float> ReadWav(const std::string& path, int* sampleRate = nullptr,
                                  int* format = nullptr) {
  // libsndfile requires a zeroed format field when opening for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // An unreadable file gives an empty vector and leaves sampleRate and format untouched.
  if (file == nullptr) return {};
  std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
  sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  if (sampleRate != nullptr) *sampleRate = info.samplerate;
  if (format != nullptr) *format = info.format;
  return samples;
}

// Returns the index of the first sample that is not exactly zero, or -1 if the samples are silent
// or empty.
inline long FirstNonZero(const std::vector<float>& samples) {
  const auto at = std::find_if(samples.begin(), samples.end(), [](float x) { return x != 0.0f; });
  return at == samples.end() ? -1 : static_cast<long>(at - samples.begin());
}

}  // namespace tarsk::tools::test
