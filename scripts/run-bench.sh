#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the benchmark binary of a build tree with repetitions, and the other programs that measure
# the machine, then hands their output to bench/reduce.py, which reduces it to a short table of
# figures with their targets, also written as JSON (one object per figure: name, value, unit).
#   scripts/run-bench.sh [build dir] [figures.json] [benchmark flags...]
# BENCH_REPETITIONS (default 5) sets the repetitions whose medians are reported. BASELINE, a
# commit (the one before a change), is built beside this tree and both render the heavy patch in
# one process, for an A/B of the two builds; BASELINE_BENCH, the benchmark binary of another
# build, is run on the heavy patch in processes alternating with this build's. Where the 32-bit
# tree (WIN32_DIR, default build/win32) holds the DLL and its stand-in host, and Wine is there,
# the DLL's own render cost is measured too, as the host would see it.
set -euo pipefail
build=${1:-build/release}
out=${2:-build/bench.json}
repetitions=${BENCH_REPETITIONS:-5}
win32=${WIN32_DIR:-build/win32}
shift $(($# < 2 ? $# : 2))
raw="${out%.json}-raw.json"
dll_figures="${out%.json}-dll.txt"
mkdir -p "$(dirname "$out")"

"$build/bench/tarsk_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$raw" --benchmark_out_format=json "$@" >&2

# The A/B against another build: the heavy patch on 20 voices, one process of this build and one
# of the baseline in turn, as many rounds as repetitions (pairs taken together see the same
# machine; see the DLL's rounds below).
baseline_figures="${out%.json}-baseline.txt"
: >"$baseline_figures"
if [ -n "${BASELINE_BENCH:-}" ]; then
  for _ in $(seq "$repetitions"); do
    for side in current baseline; do
      binary="$build/bench/tarsk_bench"
      [ "$side" = baseline ] && binary="$BASELINE_BENCH"
      "$binary" --benchmark_filter='BM_Render/Heavy/20$' 2>/dev/null |
        sed -n "s/.*host_ns_per_voice_sample=\([0-9.]*\).*/ab_${side}_ns \1 ns\/voice-sample/p" >>"$baseline_figures"
    done
  done
fi

# The A/B against a commit (BASELINE=<commit>, for example the one before a change): both builds'
# engines, made position-independent by scripts/ab-probe.sh, render the heavy patch in turns in one
# process, once with this build loaded first and once with the baseline first.
ab_figures="${out%.json}-ab.txt"
: >"$ab_figures"
if [ -n "${BASELINE:-}" ]; then
  ab_dir="$(dirname "$out")/ab"
  rm -rf "$ab_dir/baseline-source"
  mkdir -p "$ab_dir/baseline-source"
  git archive "$BASELINE" | tar -x -C "$ab_dir/baseline-source"
  scripts/ab-probe.sh "$ab_dir/baseline-source" "$ab_dir/baseline" "$ab_dir/baseline.so"
  scripts/ab-probe.sh . "$ab_dir/current" "$ab_dir/current.so"
  "$build/bench/tarsk_ab_host" "$ab_dir/current.so" "$ab_dir/baseline.so" |
    sed 's/^/current_first_/' >>"$ab_figures"
  "$build/bench/tarsk_ab_host" "$ab_dir/baseline.so" "$ab_dir/current.so" |
    sed 's/^/baseline_first_/' >>"$ab_figures"
fi

# The native 32-bit build (g++ -m32), both forms, with the DLL's flags: what the 32-bit code costs
# apart from Wine.
native32_figures="${out%.json}-native32.txt"
: >"$native32_figures"
native32="$(dirname "$build")/native32"
if echo 'int main() {}' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null; then
  cmake -S . -B "$native32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS=-m32 -msse2 -mfpmath=sse" -DCMAKE_EXE_LINKER_FLAGS=-m32 \
    -DTARSK_BUILD_TESTS=OFF -DTARSK_BUILD_TOOLS=OFF -DTARSK_BUILD_BENCH=ON \
    -DTARSK_BENCH_SPEED_ONLY=ON >/dev/null &&
    cmake --build "$native32" --target tarsk_render_speed >/dev/null &&
    "$native32/bench/tarsk_render_speed" native32 >"$native32_figures" || true
fi

: >"$dll_figures"
if command -v wine >/dev/null && [ -f "$win32/tests/wine/wine_host.exe" ] &&
  [ -f "$win32/kx tarsk.dll" ]; then
  prefix="$(cd "$(dirname "$out")" && pwd)/bench-wineprefix"
  WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
    wine "$win32/tests/wine/wine_host.exe" "$win32/kx tarsk.dll" speed >"$dll_figures" || true
  # The DLL's test-only twin, fixed to the 128-bit form.
  twin="$win32/tests/wine/kx tarsk sse2.dll"
  if [ -f "$twin" ]; then
    WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
      wine "$win32/tests/wine/wine_host.exe" "$twin" speed | sed 's/^dll_/dll_sse2_/' \
      >>"$dll_figures" || true
  fi
fi

# The DLL against the native build in alternating rounds, each round one process of each, back to
# back: a machine shared with others changes speed from one process to the next, by as much as
# half. The ratio's figure is that of each side's best round; the median of the rounds' ratios is
# stated too.
rounds_figures="${out%.json}-rounds.txt"
: >"$rounds_figures"
speed="$build/bench/tarsk_render_speed"
if [ -x "$speed" ] && [ -s "$dll_figures" ]; then
  for _ in $(seq "$repetitions"); do
    "$speed" native active | sed 's/^native_[^ ]* /round_native_ns /' >>"$rounds_figures"
    WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
      wine "$win32/tests/wine/wine_host.exe" "$win32/kx tarsk.dll" speed |
      sed -n 's/^dll_heavy_20v_host_ns_per_voice_sample/round_dll_ns/p' >>"$rounds_figures" || true
  done
fi

# The render cost through the LV2 build against the native machine's, where the plug-in tree
# (PLUGINS_DIR, default build/plugins) holds the bundle and its lilv host: one set of lines per
# run, the ratio taken over turns of the two in one process.
plugins=${PLUGINS_DIR:-build/plugins}
lv2_figures="${out%.json}-lv2.txt"
: >"$lv2_figures"
if [ -x "$plugins/plugin/tests/tarsk-lv2-host" ] && [ -d "$plugins/bin/kx-tarsk.lv2" ]; then
  for _ in $(seq "$repetitions"); do
    "$plugins/plugin/tests/tarsk-lv2-host" --bench "$plugins/bin/kx-tarsk.lv2" >>"$lv2_figures" || true
  done
fi

# The interface's cost in the JACK program on a virtual display, idle and with a drifting chord.
ui_figures="${out%.json}-ui.txt"
: >"$ui_figures"
if [ -x "$plugins/bin/kx-tarsk" ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  "$(dirname "$0")/../plugin/tests/ui/ui_cost.sh" "$plugins/bin" >"$ui_figures" || true
fi

python3 "$(dirname "$0")/../bench/reduce.py" "$raw" "$out" "$dll_figures" "$lv2_figures" "$baseline_figures" "$native32_figures" \
  "$rounds_figures" "$ab_figures" "$ui_figures"
