// SPDX-License-Identifier: GPL-3.0-or-later
// Plays a Song on a machine through the native host, tick by tick, and hands the samples on.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/host/host.h"
#include "tools/render/song.h"

namespace tarsk::tools {

struct RenderOptions {
  int sampleRate = 44100;
  int blockSize = 256;        // samples per Render call (a tick's last block may be shorter)
  double tailSeconds = 10.0;  // longest tail after the last row
  host::Scheduling scheduling = host::Scheduling::Deterministic;
  // Two channels, the voices placed by `stereo`; otherwise the mono machine, one channel.
  bool stereoOutput = false;
  StereoPlacement stereo;
  int channels() const { return stereoOutput ? 2 : 1; }
};

// Receives the machine's samples, float in 16-bit scale (+-32768 = full scale): `count` frames
// of the render's channels, interleaved (left, right) in stereo.
class SampleSink {
public:
  virtual ~SampleSink() = default;
  virtual void Write(const float* samples, int count) = 0;
};

struct RenderResult {
  int64_t songFrames = 0;  // ticks * samples per tick
  int64_t tailFrames = 0;  // after the last row, until the machine fell silent or the bound
  bool tailCut = false;    // the tail reached tailSeconds while the machine still sounded
  bool cancelled = false;  // the progress callback asked to stop
};

// The most samples RenderSong writes for this song: its ticks and the longest tail.
int64_t MaxFrames(const Song& song, const RenderOptions& options) noexcept;

// Called after every tick with the frames written so far and the song's frames; returning
// false stops the render.
using ProgressCallback = std::function<bool(int64_t done, int64_t songFrames)>;

// Machine defaults, then song.patch, then `overrides` (later values win), settled before the
// first tick; then the song's ticks, each writing its row if it has one; then every track is
// released and the tail rendered until the machine reports silence, at most tailSeconds; the
// last 10 ms before that bound fade out.
RenderResult RenderSong(const Song& song, const std::vector<Assignment>& overrides,
                        const RenderOptions& options, SampleSink& sink,
                        const ProgressCallback& progress = {});

}  // namespace tarsk::tools
