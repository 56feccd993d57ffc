// SPDX-License-Identifier: GPL-3.0-or-later
// Plays a script natively and compares the result with what the DLL played under Wine:
//
//   script_compare <script> <dll-run-1> <dll-run-2>   the two DLL runs are the same bits, and
//       every window of 1024 samples is within 80 dB of the native one (SNR), or, where the
//       native window is quieter than 1e-3 of full scale, no sample is off by more than 1e-4 of
//       full scale. The DLL's exponentials are its own, so the last bits may differ.
//   script_compare --coverage <script>...               every global parameter is set somewhere.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "machine/machine_info.h"
#include "tests/wine/play_script.h"
#include "tools/host/host.h"

namespace {

constexpr double kFullScale = 32768.0;
constexpr size_t kWindow = 1024;

int Coverage(int count, char** paths) {
  std::set<std::string> named;
  for (int i = 0; i < count; ++i) {
    tarsk::script::Script script;
    std::string error;
    if (!tarsk::script::Parse(paths[i], script, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    named.insert(script.parameterNames.begin(), script.parameterNames.end());
  }
  const tarsk::MachineInfo& info = tarsk::TheMachineInfo();
  int missing = 0;
  for (int i = 0; i < tarsk::kGlobalParameterCount; ++i) {
    if (named.count(info.parameters[i]->name) == 0) {
      std::fprintf(stderr, "no script sets %s\n", info.parameters[i]->name);
      ++missing;
    }
  }
  return missing == 0 ? 0 : 1;
}

int Compare(const char* scriptPath, const char* dllPath1, const char* dllPath2) {
  tarsk::script::Script script;
  std::string error;
  if (!tarsk::script::Parse(scriptPath, script, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  tarsk::host::Host host(script.sampleRate, script.samplesPerTick);
  std::vector<float> native, dll, again;
  if (!tarsk::script::Play(script, host, native, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!tarsk::script::ReadSamples(dllPath1, dll) || !tarsk::script::ReadSamples(dllPath2, again)) {
    std::fprintf(stderr, "cannot read the DLL's samples\n");
    return 1;
  }
  if (dll.size() != native.size() || again.size() != native.size()) {
    std::fprintf(stderr, "lengths differ: native %zu, dll %zu and %zu\n", native.size(), dll.size(),
                 again.size());
    return 1;
  }
  int failures = 0;
  if (std::memcmp(dll.data(), again.data(), dll.size() * sizeof(float)) != 0) {
    std::fprintf(stderr, "the DLL's two runs differ\n");
    ++failures;
  }
  double worstSnr = 1e9, worstQuiet = 0, peak = 0;
  for (size_t from = 0; from < native.size(); from += kWindow) {
    const size_t to = std::min(native.size(), from + kWindow);
    double signal = 0, noise = 0, largest = 0;
    for (size_t i = from; i < to; ++i) {
      const double d = static_cast<double>(dll[i]) - native[i];
      signal += static_cast<double>(native[i]) * native[i];
      noise += d * d;
      largest = std::max(largest, std::fabs(d));
      peak = std::max(peak, std::fabs(static_cast<double>(native[i])));
    }
    const double rms = std::sqrt(signal / static_cast<double>(to - from));
    if (rms < 1e-3 * kFullScale) {
      worstQuiet = std::max(worstQuiet, largest);
      if (largest > 1e-4 * kFullScale && failures++ < 10) {
        std::fprintf(stderr, "samples %zu..%zu (quiet): off by %.4g\n", from, to, largest);
      }
      continue;
    }
    const double snr = noise == 0 ? 1e9 : 10 * std::log10(signal / noise);
    worstSnr = std::min(worstSnr, snr);
    if (snr < 80 && failures++ < 10) {
      std::fprintf(stderr, "samples %zu..%zu: SNR %.1f dB\n", from, to, snr);
    }
  }
  if (worstSnr >= 1e9 && worstQuiet == 0) {
    std::printf("%s: %zu samples, peak %.0f, the same bits\n", scriptPath, native.size(), peak);
  } else {
    std::printf("%s: %zu samples, peak %.0f, worst SNR %.1f dB, worst quiet difference %.3g\n",
                scriptPath, native.size(), peak, worstSnr, worstQuiet);
  }
  // A script that plays nothing compares nothing.
  if (peak < 0.1 * kFullScale) {
    std::fprintf(stderr, "the script hardly sounds\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--coverage") == 0) return Coverage(argc - 2, argv + 2);
  if (argc == 4) return Compare(argv[1], argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: script_compare <script> <dll-run-1> <dll-run-2>\n"
               "       script_compare --coverage <script>...\n");
  return 2;
}
