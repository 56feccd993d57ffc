// SPDX-License-Identifier: GPL-3.0-or-later
// What every format tells its host about each parameter, held to a committed description
// (parameters.expected): the order, symbols, names, ranges, defaults in a host and in the JACK
// program, units, the integer and switch hints, the words of the selectors and the value texts
// a host shows. A change to any of them is a change hosts and saved sessions see, so it shows up
// here as a line of the description; a change meant to be made writes the file anew
// (TARSK_WRITE_EXPECTED=1) in the same commit.
#include "plugin/parameters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace tarsk::plugin {
namespace {

const char* expectedPath = nullptr;

std::string Number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// One parameter's description as lines of text.
std::string Describe(int index) {
  const ParameterSpec spec = DescribeParameter(index);
  std::ostringstream out;
  out << index << " " << spec.symbol << " \"" << spec.name << "\" " << Number(spec.minValue) << ".."
      << Number(spec.maxValue) << " default " << Number(spec.defaultValue) << " standalone "
      << Number(DescribeParameter(index, true).defaultValue) << " unit \"" << spec.unit << "\""
      << (spec.integer ? " integer" : "") << (spec.boolean ? " switch" : "")
      << (spec.restricted ? " selector" : "") << "\n";
  if (spec.restricted || spec.texts.size() <= 3) {
    for (const auto& t : spec.texts) out << "  word " << t.value << " \"" << t.text << "\"\n";
  } else if (!spec.texts.empty()) {
    out << "  " << spec.texts.size() << " value texts, " << spec.texts.front().value << " \""
        << spec.texts.front().text << "\" to " << spec.texts.back().value << " \""
        << spec.texts.back().text << "\"\n";
  }
  // What a host shows across the range, and at the default.
  out << "  shows";
  for (int k = 0; k <= 4; ++k) {
    const float v = spec.minValue + (spec.maxValue - spec.minValue) * static_cast<float>(k) / 4;
    out << " " << Number(v) << "=\"" << ValueText(index, v) << "\"";
  }
  out << " default=\"" << ValueText(index, spec.defaultValue) << "\"\n";
  return out.str();
}

TEST(Parameters, HostsSeeTheCommittedDescription) {
  ASSERT_NE(expectedPath, nullptr) << "usage: tarsk-plugin-parameters-test parameters.expected";
  std::string now;
  for (int i = 0; i < kParameterCount; ++i) now += Describe(i);
  if (std::getenv("TARSK_WRITE_EXPECTED") != nullptr) {
    std::ofstream(expectedPath) << now;
    GTEST_SKIP() << "wrote " << expectedPath;
  }
  std::ifstream file(expectedPath);
  ASSERT_TRUE(file) << "cannot read " << expectedPath;
  std::vector<std::string> expected, seen;
  for (std::string line; std::getline(file, line);) expected.push_back(line);
  std::istringstream lines(now);
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  for (size_t i = 0; i < std::max(expected.size(), seen.size()); ++i) {
    const std::string e = i < expected.size() ? expected[i] : "(nothing)";
    const std::string s = i < seen.size() ? seen[i] : "(nothing)";
    ASSERT_EQ(s, e) << "line " << i + 1 << " of " << expectedPath;
  }
}

TEST(Parameters, SymbolsFindTheirRows) {
  // The interface places its controls by symbol, presets name the plug-ins' own by key.
  for (int i = 0; i < kParameterCount; ++i) EXPECT_EQ(FindSymbol(Row(i)->symbol), i);
  EXPECT_EQ(FindSymbol("Osc1Modes"), -1);
  EXPECT_EQ(Row(kParameterCount), nullptr);
  EXPECT_EQ(FindPresetKey("spread-by"), kSpreadBy);
  EXPECT_EQ(FindPresetKey("Volume"), -1) << "a preset names the machine's by symbol, not these";
}

}  // namespace
}  // namespace tarsk::plugin

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) tarsk::plugin::expectedPath = argv[1];
  return RUN_ALL_TESTS();
}
