// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's tuning as four states: a scale file (.scl) and a key map file (.kbm), chosen by
// path (hosts offer a file chooser for them), and the two files' texts, which the state keeps
// so that a session plays its tuning on a machine where the files are absent.
//
// A path whose file reads and parses makes its text the one in use; a path that cannot be read
// is kept and leaves the text as it is (a restored session's text follows, or came before); a
// malformed file leaves everything as it was. A text differing from the one in use replaces it,
// so a restored session plays the tuning it was saved with even when the file has changed since.
// An empty path or text clears its part: without a scale the map applies to twelve equal steps,
// and without either the keys are equal-tempered.
//
// Not for the audio thread: it reads files, parses and allocates. Calls from different threads
// are serialized.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "notes/tuning.h"

namespace tarsk::plugin {

class TuningFiles {
public:
  enum Key : int { kScalePath, kScaleText, kMapPath, kMapText, kKeyCount };
  // "scale", "scale_text", "keymap", "keymap_text"; -1 for another name.
  static const char* KeyName(int key) noexcept;
  static int FindKey(std::string_view name) noexcept;

  // Returns true when the tuning changed, `table` then holding what the keys play; `message`
  // says why a file was refused or which keys were held at the machine's range (empty when
  // there is nothing to say).
  bool Set(int key, std::string_view value, KeyTable& table, std::string& message);
  std::string Get(int key) const;

private:
  // The tuning of these texts into `table`, or false with the error in `message`.
  bool Make(const std::string& scaleText, const std::string& mapText, KeyTable& table,
            std::string& message) const;

  mutable std::mutex mutex_;
  std::string values_[kKeyCount];
};

}  // namespace tarsk::plugin
