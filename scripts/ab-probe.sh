#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/ab-probe.sh <source dir> <build dir> <probe.so>: builds the engine of a source tree (this
# one or another build's, such as a commit before a change) as position-independent code with
# hidden symbols, and links bench/ab_probe.cpp of this repository against it into one shared
# object that tarsk_ab_host can load beside another.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
src="$(cd "$1" && pwd)"
tree="$2"
probe="$3"
cmake -S "$src" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DCMAKE_CXX_FLAGS=-fvisibility=hidden -DTARSK_BUILD_TESTS=OFF -DTARSK_BUILD_BENCH=ON >/dev/null
cmake --build "$tree" --target tarsk_bench >/dev/null
mapfile -t libraries < <(find "$tree/src" "$tree/tools/host" -name 'libtarsk*.a' | sort)
g++ -std=c++20 -O3 -DNDEBUG -Wall -Wextra -Werror -fPIC -fvisibility=hidden -shared -I"$src" -I"$src/src" \
  "$here/bench/ab_probe.cpp" -o "$probe" -Wl,--start-group "${libraries[@]}" -Wl,--end-group \
  -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -lpthread
