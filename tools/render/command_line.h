// SPDX-License-Identifier: GPL-3.0-or-later
// The tools' command lines, parsed alike: GNU-style options through CLI11 (`--opt value` and
// `--opt=value`, `-h`/`--help`, `--version`), messages in the tools' own form, "OPTION: what
// is wrong", and exit status 2 for every mistake.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/render/song.h"

namespace tarsk::tools {

// Usage errors are reported like bad input (status 2).
inline InputError OptionError(const std::string& option, const std::string& message) {
  return InputError(option, 0, message);
}

// Parses argv into `app`'s options. Returns false when it printed the usage text or the version
// (the tool then ends with status 0); the words that are no option go to `positional`. Throws
// InputError naming the option.
inline bool ParseCommandLine(CLI::App& app, const char* name, const char* usage, int argc,
                             char** argv, std::vector<std::string>& positional) {
  app.set_help_flag();
  // As with most programs, an option given twice takes its last value.
  for (CLI::Option* option : app.get_options()) {
    if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw) {
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
  bool help = false, version = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.allow_extras();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const std::string what = e.what();
    const size_t colon = what.find(": ");
    const std::string option = colon == std::string::npos ? std::string() : what.substr(0, colon);
    if (what.find("required") != std::string::npos && what.find("missing") != std::string::npos) {
      throw OptionError(option, "expects a value");
    }
    if (what.find("At Most 1") != std::string::npos)
      throw OptionError(option, "given more than once");
    if (const size_t excludes = what.find(" excludes "); excludes != std::string::npos) {
      throw OptionError(what.substr(0, excludes),
                        "cannot be combined with " + what.substr(excludes + 10));
    }
    throw OptionError("", what);
  }
  if (help) {
    std::fputs(usage, stdout);
    return false;
  }
  if (version) {
    std::printf("%s %s\n", name, TARSK_VERSION);
    return false;
  }
  for (const std::string& word : app.remaining()) {
    if (word.size() > 1 && word[0] == '-') throw OptionError(word, "unknown option (see --help)");
    positional.push_back(word);
  }
  return true;
}

// A whole number option within min..max.
inline int IntegerOption(const std::string& option, const std::string& text, int min, int max) {
  try {
    return ParseInteger(text, min, max, "");
  } catch (const LineError& e) {
    throw OptionError(option, e.what());
  }
}

}  // namespace tarsk::tools
