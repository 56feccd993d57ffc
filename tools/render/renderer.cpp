// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/render/renderer.h"

#include <algorithm>
#include <cmath>

#include "machine/engine_seams.h"

namespace tarsk::tools {

namespace {

// Parameter changes reach the voices through a smoothing pass per Render call: a word moves
// about 3/32 of its gap per pass (about 100 passes from one end of its range to the other), a
// double 14% (0.86^256 < 1e-16). Render calls of 0 samples run the pass and the table service
// without moving time, so the patch is in place, tables built, before the first note sounds.
constexpr int kSettlingPasses = 256;

constexpr double kTailFadeSeconds = 0.010;

int64_t TailLimit(const RenderOptions& options) noexcept {
  return static_cast<int64_t>(
      std::llround(std::max(options.tailSeconds, 0.0) * options.sampleRate));
}

}  // namespace

int64_t MaxFrames(const Song& song, const RenderOptions& options) noexcept {
  return song.ticks * SamplesPerTick(options.sampleRate, song.tempo, song.ticksPerBeat) +
         TailLimit(options);
}

RenderResult RenderSong(const Song& song, const std::vector<Assignment>& overrides,
                        const RenderOptions& options, SampleSink& sink,
                        const ProgressCallback& progress) {
  const int samplesPerTick = SamplesPerTick(options.sampleRate, song.tempo, song.ticksPerBeat);
  host::Host host(options.sampleRate, samplesPerTick, options.scheduling);
  host.SetTrackCount(song.trackCount);
  for (const Assignment& a : song.patch) host.Set(a.index, a.value);
  for (const Assignment& a : overrides) host.Set(a.index, a.value);
  host.Apply();
  const int channels = options.channels();
  const auto blockFrames = static_cast<size_t>(std::max(options.blockSize, 1));
  std::vector<float> buffer(blockFrames * static_cast<size_t>(channels));
  for (int i = 0; i < kSettlingPasses; ++i) host.Render(buffer.data(), 0);
  std::vector<float> left, right;
  if (options.stereoOutput) {
    host.SetStereo(options.stereo);
    left.resize(blockFrames);
    right.resize(blockFrames);
  }
  // One block into the buffer, interleaved in stereo.
  const auto render = [&](int n) {
    if (!options.stereoOutput) return host.Render(buffer.data(), n);
    const bool sounded = host.RenderStereo(left.data(), right.data(), n);
    for (int i = 0; i < n; ++i) {
      buffer[static_cast<size_t>(2 * i)] = left[static_cast<size_t>(i)];
      buffer[static_cast<size_t>(2 * i + 1)] = right[static_cast<size_t>(i)];
    }
    return sounded;
  };

  RenderResult result;
  const int64_t songFrames = song.ticks * samplesPerTick;
  auto row = song.rows.begin();
  for (int64_t tick = 0; tick < song.ticks; ++tick) {
    // A tick without a row writes nothing but is applied all the same, as the host applies
    // every tick.
    if (row != song.rows.end() && row->tick == tick) {
      for (size_t t = 0; t < row->cells.size(); ++t) {
        const Cell& cell = row->cells[t];
        if (cell.note != kNoNote)
          host.Note(static_cast<int>(t), cell.note, cell.velocity, cell.delay);
      }
      for (size_t t = 0; t < row->expression.size(); ++t) {
        // A note that starts in this tick takes its values from its first sample.
        const Cell& cell = t < row->cells.size() ? row->cells[t] : Cell{};
        const bool starts = cell.note != kNoNote && cell.note != kNoteOff;
        const VoiceTarget& x = row->expression[t];
        SetVoiceExpression(host.machine(), static_cast<int>(t),
                           {x.pitchUnits, x.cutoffFactor, x.level}, starts ? 0 : samplesPerTick);
      }
      for (const Assignment& a : row->changes) host.Set(a.index, a.value);
      ++row;
    }
    host.Apply();
    for (int left = samplesPerTick; left > 0;) {
      const int n = std::min(left, options.blockSize);
      render(n);  // a silent block is all zeros, whatever the result
      sink.Write(buffer.data(), n);
      left -= n;
    }
    result.songFrames += samplesPerTick;
    if (progress && !progress(result.songFrames, songFrames)) {
      result.cancelled = true;
      return result;
    }
  }

  host.ReleaseAll();
  const int64_t tailLimit = TailLimit(options);
  // The last 10 ms before the bound fade out linearly to zero, so that a cut tail ends without a
  // click. Whether the machine would still sound is known only at the bound, so a tail that
  // falls silent inside those 10 ms is faded too: it is nearly silent there anyway.
  const int64_t fadeFrames =
      std::min<int64_t>(tailLimit, std::llround(kTailFadeSeconds * options.sampleRate));
  while (result.tailFrames < tailLimit) {
    const int n =
        static_cast<int>(std::min<int64_t>(options.blockSize, tailLimit - result.tailFrames));
    if (!render(n)) return result;
    for (int i = 0; i < n; ++i) {
      const int64_t after = tailLimit - (result.tailFrames + i) - 1;  // frames after this one
      if (after >= fadeFrames) continue;
      for (int c = 0; c < channels; ++c) {
        buffer[static_cast<size_t>(i * channels + c)] *=
            static_cast<float>(after) / static_cast<float>(fadeFrames);
      }
    }
    sink.Write(buffer.data(), n);
    result.tailFrames += n;
    if (progress && !progress(result.songFrames + result.tailFrames, songFrames)) {
      result.cancelled = true;
      return result;
    }
  }
  // The bound was reached: one more block tells whether anything was still sounding.
  result.tailCut = render(1);
  return result;
}

}  // namespace tarsk::tools
