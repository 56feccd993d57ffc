// SPDX-License-Identifier: GPL-3.0-or-later
// A VST3 host of just enough to save and restore the plug-in's state, on the framework's VST3
// headers. A VST3 stream, like a CLAP one, may move fewer bytes than asked for: a state written
// 1, 2, 7 and 100 bytes at a time must be the state written at once, and a state read back that
// many bytes at a time must restore every value (the restored instance saves the same state).
//
//   tarsk-vst3-state PLUGIN.vst3
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <utility>
#include <vector>

#include "plugin/tests/sequence.h"
#include "plugin/tests/vst3_module.h"

namespace {

using tarsk::plugin::test::Fail;
using tarsk::plugin::test::Vst3Host;

// The sequence's patch in a state of the framework's form.
std::vector<uint8_t> WithPatch(const std::vector<uint8_t>& state) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& [name, value] : tarsk::plugin::test::Patch())
    values.emplace_back(name, std::to_string(value));
  return tarsk::plugin::test::WithValues(state, values);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarsk-vst3-state PLUGIN.vst3\n");
    return 2;
  }
  Vst3Host host(argv[1]);
  int failures = 0;

  // The patch goes in through one whole read; what the instance then saves is the reference.
  v3_component** source = host.Create();
  const std::vector<uint8_t> defaults = Vst3Host::Save(source, SIZE_MAX);
  if (!Vst3Host::Load(source, WithPatch(defaults), SIZE_MAX)) Fail("cannot load the patch");
  const std::vector<uint8_t> state = Vst3Host::Save(source, SIZE_MAX);
  if (state == defaults) Fail("the patch changed nothing in the state");

  for (size_t piece : {1, 2, 7, 100}) {
    if (Vst3Host::Save(source, piece) != state) {
      std::printf("FAIL: a state written in pieces of %zu bytes is not the state\n", piece);
      ++failures;
    }
    v3_component** target = host.Create();
    const bool loaded = Vst3Host::Load(target, state, piece);
    if (!loaded || Vst3Host::Save(target, SIZE_MAX) != state) {
      std::printf("FAIL: a state read in pieces of %zu bytes: load %s, another state restored\n",
                  piece, loaded ? "succeeded" : "failed");
      ++failures;
    }
    Vst3Host::Destroy(target);
  }
  Vst3Host::Destroy(source);
  if (failures == 0) std::printf("VST3 states in pieces: every value restored\n");
  return failures == 0 ? 0 : 1;
}
