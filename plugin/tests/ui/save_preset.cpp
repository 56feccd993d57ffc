// SPDX-License-Identifier: GPL-3.0-or-later
// Saves a factory preset as the interface's Save does (every machine parameter's raw value, in
// the renderer's format), so that a test can render the saved file and hold it to the plug-in.
//
//   tarsk-ui-save-preset NAME OUTPUT.preset
#include <cstdio>
#include <string>

#include "plugin/ui/presets.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarsk-ui-save-preset NAME OUTPUT.preset\n");
    return 2;
  }
  for (const tarsk::plugin::ui::Preset& preset : tarsk::plugin::ui::FactoryPresets()) {
    if (preset.name != argv[1]) continue;
    const std::string text =
        tarsk::plugin::ui::PresetText(preset.name, tarsk::plugin::ui::ApplyPreset(preset.values));
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "no factory preset \"%s\"\n", argv[1]);
  return 1;
}
