#!/usr/bin/env bash
# Formats the engine's sources with clang-format (.clang-format at the root: 100 columns). The
# generated step table is left as its generator writes it.
#   scripts/format.sh           rewrites the files
#   scripts/format.sh --check   lists the files that are not formatted, exit status 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.h' 'src/*.cpp' | grep -v '^src/voice/blep_table.cpp$')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
