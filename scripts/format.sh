#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Formats the C++ sources with clang-format (.clang-format at the root: 100 columns): the engine,
# its tests, the tools, the plug-ins and the benchmarks, kernels' .inc files included. Generated
# tables are left as their generators write them.
#   scripts/format.sh           rewrites the files
#   scripts/format.sh --check   lists the files that are not formatted, exit status 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.h' '*.hpp' '*.cpp' '*.inc' |
  grep -E '^(src|tests|tools|plugin|bench|fuzz)/' |
  grep -v -e '^src/voice/blep_table.cpp$' -e '^plugin/dpf-patches/')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
