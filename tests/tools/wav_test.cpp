// SPDX-License-Identifier: GPL-3.0-or-later
// The WAV writer's container: RIFF WAV while the file fits 32-bit sizes, RF64 past 4 GiB.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <string>
#include <vector>

#include "tool_run.h"
#include "tools/render/wav_output.h"

namespace tarsk::tools {
namespace {

using test::ScratchDirectory;

uint32_t Little32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return v;
}

// The chunks after "WAVE", by name and size, up to the samples.
std::vector<std::pair<std::string, uint32_t>> Chunks(const std::string& file) {
  std::vector<std::pair<std::string, uint32_t>> chunks;
  for (size_t at = 12; at + 8 <= file.size();) {
    chunks.emplace_back(file.substr(at, 4), Little32(file, at + 4));
    if (chunks.back().first == "data") break;
    at += 8 + chunks.back().second + (chunks.back().second & 1);
  }
  return chunks;
}

TEST(ToolsWav, FilesPast4GiBAreRf64) {
  // 2^32 - 1 bytes, less room for the header: 4-byte floats, 2-byte PCM.
  struct Case {
    int64_t frames;
    SampleFormat format;
    bool riff;
  };
  const Case cases[] = {
      {int64_t{6} * 3600 * 44100, SampleFormat::Float32, true},   // six hours at 44.1 kHz
      {int64_t{7} * 3600 * 44100, SampleFormat::Float32, false},  // seven
      {int64_t{7} * 3600 * 44100, SampleFormat::Pcm16, true},     // fourteen hours fit 16 bits
      {int64_t{14} * 3600 * 44100, SampleFormat::Pcm16, false},
      {1073741567, SampleFormat::Float32, true},  // (2^32 - 1 - 1024) / 4
      {1073741568, SampleFormat::Float32, false},
      {2147483135, SampleFormat::Pcm16, true},  // (2^32 - 1 - 1024) / 2
      {2147483136, SampleFormat::Pcm16, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitsRiff(c.frames, c.format), c.riff)
        << c.frames << (c.format == SampleFormat::Pcm16 ? " pcm16" : "");
  }

  // A writer told that its file may pass 4 GiB writes RF64; when it stays small the file is
  // closed as a RIFF WAV file that any reader takes, with the right sizes, and it does not say
  // when it was written.
  ScratchDirectory dir;
  std::vector<float> samples(1000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) - 500.0f;
  for (const SampleFormat format : {SampleFormat::Float32, SampleFormat::Pcm16}) {
    const int bytes = format == SampleFormat::Float32 ? 4 : 2;
    WavWriter writer(dir / "big.wav", 44100, format, 1, int64_t{1} << 33);
    writer.Write(samples.data(), static_cast<int>(samples.size()));
    writer.Commit();
    const std::string file = dir.Read("big.wav");
    ASSERT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(file.substr(8, 4), "WAVE");
    EXPECT_EQ(Little32(file, 4), file.size() - 8);
    const auto chunks = Chunks(file);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back(), (std::pair<std::string, uint32_t>{"data", 1000u * bytes}));
    for (size_t at = file.find("PEAK"); at != std::string::npos; at = std::string::npos) {
      EXPECT_EQ(Little32(file, at + 12), 0u) << "the PEAK chunk holds the time of writing";
    }
    const std::vector<float> back = test::ReadWav(dir / "big.wav");
    ASSERT_EQ(back.size(), samples.size());
    EXPECT_FLOAT_EQ(back[999] * 32768.0f, 499.0f);
  }

  // A render that fits stays the plain WAV file it always was: no room kept for RF64's sizes.
  dir.Write("s.song", "C-4\nrest 2\noff\n");
  for (const char* options : {"", "--pcm16", "--normalize=-1", "--tail 3600"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(dir.Run(TARSK_RENDER, std::string("s.song -q -o s.wav ") + options).status, 0);
    const std::string file = dir.Read("s.wav");
    ASSERT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(Chunks(file).front().first, "fmt ");
  }
}

}  // namespace
}  // namespace tarsk::tools
