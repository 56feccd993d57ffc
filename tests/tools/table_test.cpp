// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <string>

#include "tool_run.h"
#include "tools/table/table_svg.h"

namespace tarsk::tools {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ToolsTable, TheMachinesBuilderMakesTheSetAndItsHarmonicsAreMeasured) {
  // The defaults are the ramp: level 0 starts at -7094 and the low harmonics fall as 1/k
  // (a sampled ramp's harmonic k is 1 / (256 sin(pi k / 256)), within 0.3% of 1/k up to k = 10).
  const auto saw = BuildTableSet(ShapeValues{});
  EXPECT_NEAR(saw->Level(0)[0], -7094, 1);
  const std::vector<double> ramp = HarmonicAmplitudes(saw->Level(0), 256);
  ASSERT_EQ(ramp.size(), 129u);
  for (int k : {2, 3, 10}) EXPECT_NEAR(ramp[static_cast<size_t>(k)] * k / ramp[1], 1.0, 0.01) << k;
  // Mode 128 is a square: no even harmonics; in level 3 nothing above harmonic 16.
  ShapeValues square;
  square.mode = 128;
  const auto set = BuildTableSet(square);
  const std::vector<double> levelZero = HarmonicAmplitudes(set->Level(0), 256);
  for (int k : {2, 4, 20}) EXPECT_LT(levelZero[static_cast<size_t>(k)], 1e-2 * levelZero[1]) << k;
  EXPECT_EQ(HarmonicAmplitudes(set->Level(3), 32).size(), 17u);

  const std::string svg = TableSvg(*set, square, 3);
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_NE(svg.find("Mode 128, Shape 0, Strength 0, Width 32767, Shift 0"), std::string::npos);
  EXPECT_EQ(Count(svg, "<polyline"), 9u);  // the large level and the eight small ones
  for (int l = 0; l < 8; ++l)
    EXPECT_NE(svg.find("level " + std::to_string(l) + ": "), std::string::npos) << l;
  EXPECT_NE(svg.find("level 3: one cycle of 32 samples (DC offset "), std::string::npos);
  // Each level names the notes that play it: level 0 up to 172 Hz (E-4, 165 Hz), each next level
  // one octave; level 7 would take notes above 11 kHz, beyond the machine's B-9.
  EXPECT_NE(svg.find("plays notes F-6..E-7 (698..1319 Hz) at 44.1 kHz"), std::string::npos);
  EXPECT_NE(svg.find("notes C-0..E-4 (8..165 Hz) at 44.1 kHz"), std::string::npos);
  EXPECT_NE(svg.find("notes F-9..B-9 (5588..7902 Hz) at 44.1 kHz"), std::string::npos);
  EXPECT_NE(svg.find("no note at 44.1 kHz"), std::string::npos);
}

TEST(ToolsTable, CommandLine) {
  test::ScratchDirectory dir;
  dir.Write("p.preset", "Osc2Mode = 100\nOsc2Shape = 7000\nOsc1Shift = 3\n");
  const test::ToolResult ok =
      dir.Run(TARSK_TABLE, "--preset p.preset --osc 2 --width 20000 --level 2 -o t.svg");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out,
            "wrote t.svg: wave table set of Mode 100, Shape 7000, Strength 0, Width 20000, Shift 0 "
            "(level 2 large)\n");
  EXPECT_NE(dir.Read("t.svg").find("level 2: one cycle of 64 samples"), std::string::npos);
  // Options take their value after "=" as well, as in tarsk-render.
  const test::ToolResult inline_ = dir.Run(TARSK_TABLE, "--mode=128 --level=1 -q --output=u.svg");
  EXPECT_EQ(inline_.status, 0) << inline_.err;
  EXPECT_NE(dir.Read("u.svg").find("Mode 128, Shape 0"), std::string::npos);
  EXPECT_EQ(dir.Run(TARSK_TABLE, "--version").out, "tarsk-table " TARSK_VERSION "\n");

  const std::pair<std::string, std::string> bad[] = {
      {"--shape 40000 -o x.svg", "tarsk-table: --shape: 40000 is out of range (0..32767)\n"},
      {"--level 8 -o x.svg", "tarsk-table: --level: 8 is out of range (0..7)\n"},
      {"--preset none -o x.svg", "tarsk-table: none: cannot read: No such file or directory\n"},
      {"-o x.png", "tarsk-table: x.png: the picture is written as SVG: name the output FILE.svg\n"},
      {"--levels=3 -o x.svg", "tarsk-table: --levels=3: unknown option (see --help)\n"},
  };
  for (const auto& [arguments, message] : bad) {
    const test::ToolResult result = dir.Run(TARSK_TABLE, arguments);
    EXPECT_EQ(result.status, 2) << arguments;
    EXPECT_EQ(result.err, message);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"p.preset", "t.svg", "u.svg"}));
  }
}

}  // namespace
}  // namespace tarsk::tools
