// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/tuning_files.h"

#include <fstream>
#include <sstream>

namespace tarsk::plugin {

namespace {

// Keeps the paths and texts of a scale and a key map, and turns them into a KeyTable. Set is the
// way in: it takes a text, or a path whose file it reads, has Make build the table, and stores the
// text once that has succeeded. Because the text is kept beside the path, the tuning doesn't
// depend on the file still being there. Set and Get lock the mutex; Make reads the stored paths
// without locking and relies on Set's lock. The names are indexed by key number, so their order
// must follow the keys.
constexpr const char* kNames[TuningFiles::kKeyCount] = {"scale", "scale_text", "keymap",
                                                        "keymap_text"};

// The name a text's errors give: its file's, or the state's when no file is known.
std::string SourceName(const std::string& path, const char* what) {
  return path.empty() ? std::string("the saved ") + what : path;
}

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  // An empty file sets the fail bit on out, not on in, so it reads as an empty text and succeeds.
  out << in.rdbuf();
  text = out.str();
  return !in.bad();
}

}  // namespace

const char* TuningFiles::KeyName(int key) noexcept {
  return key >= 0 && key < kKeyCount ? kNames[key] : "";
}

// The -1 for an unknown name can go straight to Set or Get, which refuse it.
int TuningFiles::FindKey(std::string_view name) noexcept {
  for (int k = 0; k < kKeyCount; ++k)
    if (name == kNames[k]) return k;
  return -1;
}

// The table is assigned last, so a text that fails to parse leaves the caller's table as it was.
// After a failure the message holds the error; after a success it may hold warnings, joined by ";
// ".
bool TuningFiles::Make(const std::string& scaleText, const std::string& mapText, KeyTable& table,
                       std::string& message) const {
  try {
    if (scaleText.empty() && mapText.empty()) {
      table = KeyTableOf(EqualTuning());
      return true;
    }
    const std::string scaleName = SourceName(values_[kScalePath], "scale");
    const std::string mapName = SourceName(values_[kMapPath], "key map");
    Scale scale;
    // The steps run from 100 to 1200 cents, so the last one is the octave.
    if (scaleText.empty()) {
      // A map alone lays twelve equal steps on the keyboard.
      for (int step = 1; step <= 12; ++step) scale.cents.push_back(100.0 * step);
    } else {
      scale = ParseScale(scaleText, scaleName);
    }
    const KeyboardMap map =
        mapText.empty() ? DefaultKeyboardMap() : ParseKeyboardMap(mapText, mapName);
    const Tuning tuning = MakeTuning(scale, map, mapName);
    for (const std::string& w : tuning.warnings) message += (message.empty() ? "" : "; ") + w;
    table = KeyTableOf(tuning);
    return true;
  } catch (const TuningError& e) {
    message = e.what();
    return false;
  }
}

// True means that the table was rebuilt and should be taken over. False covers an unchanged text
// as well as an error; an error in reading or parsing leaves a message.
bool TuningFiles::Set(int key, std::string_view value, KeyTable& table, std::string& message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  message.clear();
  if (key < 0 || key >= kKeyCount) return false;
  const bool scale = key == kScalePath || key == kScaleText;
  const int pathKey = scale ? kScalePath : kMapPath;
  // Relies on each text key directly following its path key.
  const int textKey = pathKey + 1;
  std::string text(value);
  if (key == pathKey) {
    const std::string path(value);
    if (!path.empty() && !ReadText(path, text)) {
      // Kept, so that the session saves it again; the saved text plays.
      values_[pathKey] = path;
      message = path + ": cannot be read; the tuning saved with the session plays";
      return false;
    }
    if (path.empty()) text.clear();
    // The same content under another path changes just the path, with no need for a new table.
    if (text == values_[textKey]) {
      values_[pathKey] = path;
      return false;
    }
    // Make takes the names for its messages from the stored paths, so the new path goes in
    // beforehand and the old one comes back if the text is refused.
    const std::string previous = values_[pathKey];
    values_[pathKey] = path;  // for the messages' file name
    const bool ok = scale ? Make(text, values_[kMapText], table, message)
                          : Make(values_[kScaleText], text, table, message);
    if (!ok) {
      values_[pathKey] = previous;
      return false;
    }
    values_[textKey] = text;
    return true;
  }
  if (text == values_[textKey]) return false;
  if (!(scale ? Make(text, values_[kMapText], table, message)
              : Make(values_[kScaleText], text, table, message))) {
    return false;
  }
  // Stored after Make has accepted it, so a refused text can't replace the one that plays.
  values_[textKey] = text;
  return true;
}

// Returns a copy made under the lock, which a later Set can't change.
std::string TuningFiles::Get(int key) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return key >= 0 && key < kKeyCount ? values_[key] : std::string();
}

}  // namespace tarsk::plugin
