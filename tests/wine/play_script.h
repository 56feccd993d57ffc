// SPDX-License-Identifier: GPL-3.0-or-later
// A play script: a few lines of text that say what a host does to the machine, tick by tick. The
// Wine host plays it through the DLL and the native build plays it through its own host, so that
// the two outputs can be compared sample by sample.
//
//   rate 44100            sample rate (before the first tick; default 44100)
//   tick 5512             samples per tick (default 5512)
//   block 256             samples per Render call (default 256)
//   tracks 4              SetTrackCount, at once
//   set Osc1Mode 64       a global parameter's raw value, written with the next tick
//   note 0 90 [128 [0]]   track, note byte, velocity byte, delay byte, with the next tick
//   off 0                 note byte 255 for the track, with the next tick
//   ticks 8               plays 8 ticks: each applies what was written, then renders a tick
//
// Everything after '#' is a comment. Header-only: both hosts build it, one of them for Windows.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarsk::script {

struct Step {
  enum class Kind { Set, Note, Tracks, Ticks } kind;
  std::string name;  // parameter name for Set
  int a = 0, b = 0, c = 0, d = 0;
};

struct Script {
  int sampleRate = 44100;
  int samplesPerTick = 5512;
  int block = 256;
  std::vector<Step> steps;
  std::vector<std::string> parameterNames;  // every name a `set` line writes
};

// Reads a script; on failure returns false with "file:line: what was expected" in error.
inline bool Parse(const std::string& path, Script& script, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot read";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb)) continue;
    const auto fail = [&](const char* expected) {
      error = path + ":" + std::to_string(number) + ": " + expected;
      return false;
    };
    Step step{Step::Kind::Ticks, {}, 0, 0, 0, 0};
    if (verb == "rate" || verb == "tick" || verb == "block") {
      int v = 0;
      if (!(words >> v) || v <= 0) return fail("a positive number");
      (verb == "rate"   ? script.sampleRate
       : verb == "tick" ? script.samplesPerTick
                        : script.block) = v;
      continue;
    }
    if (verb == "set") {
      step.kind = Step::Kind::Set;
      if (!(words >> step.name >> step.a)) return fail("set NAME VALUE");
      script.parameterNames.push_back(step.name);
    } else if (verb == "note") {
      step.kind = Step::Kind::Note;
      step.c = 128;
      if (!(words >> step.a >> step.b)) return fail("note TRACK BYTE [VELOCITY [DELAY]]");
      if (words >> step.c) words >> step.d;
    } else if (verb == "off") {
      step.kind = Step::Kind::Note;
      step.b = 255;
      step.c = 255;
      if (!(words >> step.a)) return fail("off TRACK");
    } else if (verb == "tracks") {
      step.kind = Step::Kind::Tracks;
      if (!(words >> step.a)) return fail("tracks COUNT");
    } else if (verb == "ticks") {
      if (!(words >> step.a) || step.a <= 0) return fail("ticks COUNT");
    } else {
      return fail("rate, tick, block, tracks, set, note, off or ticks");
    }
    script.steps.push_back(step);
  }
  return true;
}

// Plays a script on a host that offers Set(name, value) -> bool, Note(track, note, velocity,
// delay), Apply(), Render(buffer, count) -> bool and SetTrackCount(count); returns every sample
// rendered, zeros where a call reported silence. A name the host does not know ends the play.
template <class Host>
bool Play(const Script& script, Host& host, std::vector<float>& out, std::string& error) {
  std::vector<float> block(static_cast<size_t>(script.block));
  for (const Step& step : script.steps) {
    switch (step.kind) {
      case Step::Kind::Set:
        if (!host.Set(step.name, step.a)) {
          error = "unknown parameter " + step.name;
          return false;
        }
        break;
      case Step::Kind::Note: host.Note(step.a, step.b, step.c, step.d); break;
      case Step::Kind::Tracks: host.SetTrackCount(step.a); break;
      case Step::Kind::Ticks:
        for (int t = 0; t < step.a; ++t) {
          host.Apply();
          for (int at = 0; at < script.samplesPerTick; at += script.block) {
            const int n = std::min(script.block, script.samplesPerTick - at);
            if (!host.Render(block.data(), n)) std::fill(block.begin(), block.begin() + n, 0.0f);
            out.insert(out.end(), block.begin(), block.begin() + n);
          }
        }
        break;
    }
  }
  return true;
}

inline bool WriteSamples(const std::string& path, const std::vector<float>& samples) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const size_t written = std::fwrite(samples.data(), sizeof(float), samples.size(), f);
  return std::fclose(f) == 0 && written == samples.size();
}

inline bool ReadSamples(const std::string& path, std::vector<float>& samples) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto bytes = static_cast<size_t>(in.tellg());
  in.seekg(0);
  samples.resize(bytes / sizeof(float));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(samples.data()),
                                   static_cast<std::streamsize>(samples.size() * sizeof(float))));
}

}  // namespace tarsk::script
