// SPDX-License-Identifier: GPL-3.0-or-later
// tarsk-bank: measures, checks and renders the factory bank (a folder of presets).
//
//   tarsk-bank report FOLDER                  each preset's loudness, peak and target
//   tarsk-bank census FOLDER                  the bank's size, categories and every preset's fields
//   tarsk-bank check FOLDER [CATEGORY] [--digests FILE]
//                                             every check, for one category's slug or all; with
//                                             --digests also each phrase's digest against FILE
//   tarsk-bank digests FOLDER [--check FILE]  the digest of each preset's phrase
//   tarsk-bank level FOLDER                   writes each preset's volume to meet -16 LUFS
//   tarsk-bank render FOLDER OUT              each phrase as OUT/<preset>.wav, and OUT/index.html
//
// Exit status: 0 when everything holds, 1 when a check fails, 2 for bad input.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/bank/bank.h"
#include "tools/render/wav_output.h"

namespace tarsk::bank {
namespace {

// Runs the bank's commands: Run reads the folder once, picks a command by name and returns its
// exit status. Most commands go through Measure, which renders a preset's phrase and takes its
// loudness, and then print, judge or store the result. Measured entries point into the bank
// vector, so it has to stay alive and unchanged while they are in use. Level rewrites the preset
// files but not the loaded bank, so its new volumes are heard only in a later run.
constexpr int kMinPresets = 64;
constexpr int kMinCategories = 8;

// Owns the rendered phrase but neither pointer; category is null when the preset names none that
// is known.
struct Measured {
  const Preset* preset;
  const Category* category;
  Take phrase;
  Loudness loudness;
};

// Keeps the address of its argument, so it must be given an element of the bank and not a
// temporary.
Measured Measure(const Preset& p) {
  Measured m{&p, FindCategory(p.fields.category), RenderPhrase(p), {}};
  m.loudness = MeasureLoudness(m.phrase);
  return m;
}

// Only informs: a missed target is printed and the status is still 0, whereas Check turns it into
// a failure.
int Report(const std::vector<Preset>& bank) {
  for (const Preset& p : bank) {
    const Measured m = Measure(p);
    const std::string target =
        m.category != nullptr ? CheckTarget(*m.category, p, m.phrase) : "no category";
    std::printf("%-28s %-22s %6.2f LUFS  peak %6.2f dBFS  %s\n", p.file.c_str(),
                p.fields.category.c_str(), m.loudness.integratedLufs, m.loudness.samplePeakDbfs,
                target.empty() ? "target met" : target.c_str());
  }
  return 0;
}

// The committed digests, by file name.
std::map<std::string, std::string> ReadDigests(const std::string& path) {
  std::map<std::string, std::string> digests;
  std::istringstream lines(tools::ReadFile(path));
  // Reads pairs of words as DigestLines writes them, so a file name in the list cannot contain
  // spaces. If a name occurs twice, the later digest wins.
  for (std::string digest, file; lines >> digest >> file;) digests[file] = digest;
  return digests;
}

// Runs up to three stages: totals for the whole bank when no category is chosen, then each preset
// by itself, then pairs within a category. A failure does not stop the run, so one call lists them
// all.
int Check(const std::vector<Preset>& bank, const std::string& only, bool census = false,
          const std::string& digestFile = "") {
  int passed = 0, failed = 0;
  const std::map<std::string, std::string> digests =
      digestFile.empty() ? std::map<std::string, std::string>() : ReadDigests(digestFile);
  // The text is built by the caller even when the check holds, but printed only on failure.
  const auto verdict = [&](bool ok, const std::string& what) {
    if (ok) {
      ++passed;
    } else {
      ++failed;
      std::printf("FAIL: %s\n", what.c_str());
    }
  };
  if (only.empty()) {
    std::map<std::string, int> counts;
    for (const Preset& p : bank) ++counts[p.fields.category];
    verdict(static_cast<int>(bank.size()) >= kMinPresets,
            "the bank has " + std::to_string(bank.size()) + " presets, fewer than " +
                std::to_string(kMinPresets));
    int known = 0;
    // Walks the known categories rather than the counts, which also hold whatever unknown names
    // the presets give.
    for (const Category& c : Categories()) known += counts.count(c.name) > 0 ? 1 : 0;
    verdict(known >= kMinCategories, "the bank fills " + std::to_string(known) + " categories");
  }
  // The census reads only the fields and returns before anything is rendered, which keeps it
  // quick.
  if (census) {
    for (const Preset& p : bank) {
      verdict(!p.fields.name.empty() && !p.fields.description.empty() &&
                  FindCategory(p.fields.category) != nullptr,
              p.file + ": a name, a known category and a description");
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed > 0 ? 1 : 0;
  }
  std::map<std::string, std::vector<Measured>> byCategory;
  for (const Preset& p : bank) {
    const Category* category = FindCategory(p.fields.category);
    // With a category chosen, presets of unknown category are passed over; without one they go on
    // and fail the next check.
    if (!only.empty() && (category == nullptr || only != category->slug)) continue;
    verdict(!p.fields.name.empty() && !p.fields.description.empty() && category != nullptr,
            p.file + ": a name, a known category and a description");
    // Without a category there is no target to check and no group to compare with.
    if (category == nullptr) continue;
    Measured m = Measure(p);
    char text[200];
    std::snprintf(text, sizeof text, "%s: %.2f LUFS, not within %.0f LU of %.0f", p.file.c_str(),
                  m.loudness.integratedLufs, kLufsTolerance, kTargetLufs);
    // -16.8 LUFS passes and -17.2 fails. A silent phrase, at minus infinity, fails too.
    verdict(std::fabs(m.loudness.integratedLufs - kTargetLufs) <= kLufsTolerance, text);
    std::snprintf(text, sizeof text, "%s: a sample at %.2f dBFS, above %.0f", p.file.c_str(),
                  m.loudness.samplePeakDbfs, kPeakCeilingDbfs);
    verdict(m.loudness.samplePeakDbfs <= kPeakCeilingDbfs, text);
    const std::string target = CheckTarget(*category, p, m.phrase);
    verdict(target.empty(),
            p.file + ": " + category->name + " (" + category->target + "): " + target);
    if (!digestFile.empty()) {
      // The same sound after an upgrade: a change that alters a phrase updates the file.
      const auto committed = digests.find(p.file);
      const std::string digest = Digest(m.phrase);
      // A preset with no line in the file fails as well, so a new preset needs its digest added.
      // Lines for presets no longer in the bank are not noticed here, but Digests does catch them.
      verdict(committed != digests.end() && committed->second == digest,
              p.file + ": its phrase's digest " + digest + " is not the one in " + digestFile);
    }
    // Moves the samples away, so everything that needs m has to come before this. The phrase is
    // kept for the comparison of pairs below.
    byCategory[category->name].push_back(std::move(m));
  }
  for (const auto& [name, members] : byCategory) {
    std::vector<std::vector<double>> spectra;
    // Computed once per preset, because each spectrum is needed against all the others: eight
    // members make 28 pairs.
    for (const Measured& m : members) spectra.push_back(BandSpectrum(m.phrase, 0.0, 1e9));
    for (size_t a = 0; a < members.size(); ++a) {
      // Starting after a compares each pair once and no preset with itself. Presets of different
      // categories may sound alike.
      for (size_t b = a + 1; b < members.size(); ++b) {
        const double d = SpectralDistance(spectra[a], spectra[b]);
        char text[200];
        std::snprintf(text, sizeof text, "%s and %s: spectra %.2f dB apart, closer than %.0f",
                      members[a].preset->file.c_str(), members[b].preset->file.c_str(), d,
                      kMinSpectralDistanceDb);
        verdict(d >= kMinSpectralDistanceDb, text);
      }
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed > 0 ? 1 : 0;
}

std::string DigestLines(const std::vector<Preset>& bank) {
  std::string lines;
  // The lines follow the bank's order by file name, which Digests relies on when it compares whole
  // texts.
  for (const Preset& p : bank) lines += Digest(RenderPhrase(p)) + "  " + p.file + "\n";
  return lines;
}

int Digests(const std::vector<Preset>& bank, const std::string& committed) {
  const std::string lines = DigestLines(bank);
  if (committed.empty()) {
    std::fputs(lines.c_str(), stdout);
    return 0;
  }
  const std::string expected = tools::ReadFile(committed);
  // The whole text has to match, so an added, removed or renamed preset counts as a difference
  // too. The new lines are printed on failure and have the same form as the stored ones.
  if (expected == lines) {
    std::printf("bank digests unchanged\n");
    return 0;
  }
  std::printf("FAIL: the bank's digests differ from %s:\n%s", committed.c_str(), lines.c_str());
  return 1;
}

// Rewrites (or adds) each preset's `volume` line so that its phrase measures the target; a
// phrase whose peak would then pass -1.1 dBFS is set up to 0.9 LU quieter instead, within the
// tolerance, to keep its peak in range.
int Level(const std::vector<Preset>& bank) {
  for (const Preset& p : bank) {
    const Measured m = Measure(p);
    // The measurement already includes the stored volume, so this is a correction to add to it,
    // not a new volume.
    const double change = kTargetLufs - m.loudness.integratedLufs;
    const double over = m.loudness.samplePeakDbfs + change - (kPeakCeilingDbfs - 0.1);
    // Take a stored volume of -2.0, -20 LUFS and a peak of -4.6 dBFS. The change is +4, the peak
    // would reach -0.6, 0.5 above -1.1, so the volume becomes +1.5 and the phrase measures -16.5
    // LUFS with its peak at -1.1.
    const double quieter = std::clamp(over, 0.0, kLufsTolerance - 0.1);
    // Rounding to 0.1 dB moves the result by at most 0.05 dB, which the 0.1 margins on the ceiling
    // and on the tolerance absorb.
    const double volume = std::clamp(
        std::round((p.fields.volumeDb.value_or(0.0) + change - quieter) * 10) / 10, -60.0, 12.0);
    std::ifstream in(p.path);
    // The new text is collected in full first, because opening the same path for writing empties
    // the file.
    std::stringstream kept;
    bool written = false;
    for (std::string line; std::getline(in, line);) {
      // The first line starting with this word is replaced where it stands and later ones are
      // dropped; other lines keep their order.
      if (line.rfind("volume", 0) == 0) {
        if (!written) kept << "volume = " << volume << "\n";
        written = true;
        continue;
      }
      kept << line << "\n";
    }
    // A preset without such a line gets one at its end.
    if (!written) kept << "volume = " << volume << "\n";
    std::ofstream(p.path) << kept.str();
    std::printf("%-28s volume %+.1f dB (was %.2f LUFS)\n", p.file.c_str(), volume,
                m.loudness.integratedLufs);
  }
  return 0;
}

// Works on one source character at a time, so the ampersands it writes are not escaped again.
// Covering the double quote also makes the result fit quoted attributes.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// The waveform as an SVG path: the peak of each of 600 columns, above and below the middle.
std::string Waveform(const Take& take) {
  constexpr int kColumns = 600, kHeight = 60;
  const int64_t frames = take.frames();
  std::string top = "M0 " + std::to_string(kHeight / 2), bottom;
  for (int c = 0; c < kColumns; ++c) {
    const int64_t from = frames * c / kColumns, to = frames * (c + 1) / kColumns;
    // Starting from 0 keeps the outline on both sides of the middle line, and a column without
    // frames, in a take shorter than 600, stays flat. All channels share one outline.
    float high = 0.0f, low = 0.0f;
    for (int64_t i = from * take.channels; i < to * take.channels; ++i) {
      high = std::max(high, take.samples[static_cast<size_t>(i)]);
      low = std::min(low, take.samples[static_cast<size_t>(i)]);
    }
    char point[64];
    // The y axis points down: a high of 0.5 is drawn at 15 and a low of -0.5 at 45, with the
    // middle at 30.
    std::snprintf(point, sizeof point, " L%d %.1f", c, kHeight / 2 * (1 - high));
    top += point;
    std::snprintf(point, sizeof point, " L%d %.1f", c, kHeight / 2 * (1 - low));
    // Putting each point in front makes the lower edge run from right to left, so it continues
    // from the end of the upper edge and closes the shape.
    bottom = point + bottom;
  }
  return "<svg viewBox=\"0 0 600 60\" width=\"600\" height=\"60\"><path d=\"" + top + bottom +
         " Z\" fill=\"#446\"/></svg>";
}

// Phrases are written at their stored volumes; matching them is the job of Level, which has to run
// before.
int RenderBank(const std::vector<Preset>& bank, const std::string& out) {
  std::filesystem::create_directories(out);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>kx tarsk: the "
      "factory bank</title>\n"
      "<style>body{font-family:sans-serif;max-width:60em;margin:auto}h2{margin-top:2em}"
      "div.p{margin:1em 0}div.p p{margin:0.2em 0}</style></head><body>\n<h1>kx tarsk: the factory "
      "bank</h1>\n"
      "<p>Each preset plays the same phrase (a four-note chord held two seconds, then an "
      "eight-note line), "
      "level-matched to -16 LUFS.</p>\n";
  for (const Category& c : Categories()) {
    html += "<h2>" + Escape(c.name) + "</h2>\n<p><i>" + Escape(c.target) + "</i></p>\n";
    for (const Preset& p : bank) {
      // The page is built category by category, so a preset of unknown category gets neither a
      // sound file nor an entry.
      if (p.fields.category != c.name) continue;
      const Measured m = Measure(p);
      const std::string wav = std::filesystem::path(p.file).stem().string() + ".wav";
      tools::WavWriter writer(out + "/" + wav, kRate, tools::SampleFormat::Float32,
                              m.phrase.channels);
      std::vector<float> scaled(m.phrase.samples);
      // Returns to the 16-bit scale that Render divided out. This is done on a copy, because
      // Waveform still needs the phrase with 1.0 as full scale.
      for (float& x : scaled) x *= 32768.0f;
      writer.Write(scaled.data(), static_cast<int>(m.phrase.frames()));
      writer.Commit();
      char level[80];
      std::snprintf(level, sizeof level, "%.1f LUFS, peak %.1f dBFS", m.loudness.integratedLufs,
                    m.loudness.samplePeakDbfs);
      // The name, file and description come from the preset and are escaped. The sound is linked
      // by file name alone, so the output folder can be moved as a whole.
      html += "<div class=\"p\"><p><b>" + Escape(p.fields.name) + "</b> (" + Escape(p.file) + ", " +
              level + ")</p><p>" + Escape(p.fields.description) + "</p>" + Waveform(m.phrase) +
              "<br><audio controls preload=\"none\" src=\"" + wav + "\"></audio></div>\n";
    }
  }
  html += "</body></html>\n";
  std::ofstream(out + "/index.html") << html;
  std::printf("wrote %s/index.html and %zu phrases\n", out.c_str(), bank.size());
  return 0;
}

int Run(int argc, char** argv) {
  const std::string usage =
      "usage: tarsk-bank report FOLDER | census FOLDER | check FOLDER [CATEGORY] [--digests FILE] "
      "| digests FOLDER [--check FILE] | level FOLDER |"
      " render FOLDER OUT\n";
  if (argc < 3) {
    std::fputs(usage.c_str(), stderr);
    return 2;
  }
  const std::string command = argv[1];
  // The folder is read before the command is looked at, so an error in reading it comes ahead of
  // the usage text.
  const std::vector<Preset> bank = ReadBank(argv[2]);
  if (command == "report") return Report(bank);
  if (command == "census") return Check(bank, "", true);
  if (command == "check") {
    std::string only, digestFile;
    // The category and the digest option may come in either order; of several categories the last
    // one counts.
    for (int i = 3; i < argc; ++i) {
      if (std::string(argv[i]) == "--digests" && i + 1 < argc) {
        digestFile = argv[++i];
      } else {
        only = argv[i];
      }
    }
    return Check(bank, only, false, digestFile);
  }
  if (command == "digests")
    return Digests(bank, argc > 4 && std::string(argv[3]) == "--check" ? argv[4] : "");
  if (command == "level") return Level(bank);
  if (command == "render" && argc > 3) return RenderBank(bank, argv[3]);
  // Reached by an unknown command and by render without its output folder. Status 2 keeps a wrong
  // call apart from a failed check, which gives 1.
  std::fputs(usage.c_str(), stderr);
  return 2;
}

}  // namespace
}  // namespace tarsk::bank

int main(int argc, char** argv) {
  return tarsk::tools::RunTool("tarsk-bank", tarsk::bank::Run, argc, argv);
}
