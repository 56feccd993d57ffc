// SPDX-License-Identifier: GPL-3.0-or-later
// Compares the value texts the DLL produced under Wine with the native build's.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "machine/format_value.h"

// Reads lines of index, value and text from the file named as argument and compares each text with
// what FormatValue gives. It succeeds only if more than 60000 lines were read and none differs, so
// a truncated file fails too.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  int index, value, lines = 0, mismatches = 0;
  std::string text;
  while (in >> index >> value && std::getline(in, text)) {
    // Only the separator goes; further leading spaces belong to the text.
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    if (!text.empty() && text.back() == '\r') text.pop_back();  // written in Windows text mode
    const char* native = tarsk::FormatValue(index, value);
    const std::string expected = native ? native : "(null)";
    ++lines;
    // Each mismatch is counted, but only the first 20 are printed.
    if (text != expected && ++mismatches <= 20) {
      std::cerr << "index " << index << " value " << value << ": dll '" << text << "', native '"
                << expected << "'\n";
    }
  }
  std::cout << lines << " texts compared, " << mismatches << " differ\n";
  return lines > 60000 && mismatches == 0 ? 0 : 1;
}
