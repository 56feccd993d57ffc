#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the interface costs: the JACK program on a virtual display, the processor time of its
# interface over 10 s open and idle, then over 10 s of a drifting chord (Scatter pad, three notes
# held), as a percentage of one core; the rest of the process (audio and tables) beside it.
#   ui_cost.sh BIN_DIR      prints 'name value unit' records for make bench
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
poll() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1400x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 -u "$displayfd" number
export DISPLAY=":$number" XDG_DATA_HOME="$work/data"
export JACK_DEFAULT_SERVER="tarsk-ui-cost" JACK_NO_AUDIO_RESERVATION=1
# One name per test, so that a server an interrupted run left behind is ended here and its
# place in JACK's registry of servers (eight for the whole machine) is taken again, not added to.
pkill -f "jackd --no-realtime -n $JACK_DEFAULT_SERVER " 2>/dev/null && sleep 0.5 || true
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
pids+=($!)
poll 10 sh -c 'jack_lsp 2>/dev/null | grep -q system:playback_1'
"$bin/kx-tarsk" >/dev/null 2>&1 &
program=$!
pids+=($program)
poll 10 sh -c 'jack_lsp 2>/dev/null | grep -q "kx tarsk:events-in"'
w=""
poll 15 sh -c 'xdotool search --name "^kx tarsk$" >/dev/null' && w=$(xdotool search --name "^kx tarsk$" | head -1)
[ -n "$w" ] || { echo "no window" >&2; exit 1; }
xdotool windowmove "$w" 0 0
sleep 2  # past the first frames

# Nanoseconds run by the interface's threads (the main thread and the software renderer's, which
# draws here what a graphics card would draw elsewhere) and by all the process's threads (the
# rest: the audio thread and the table worker).
interface_ns() {
  local sum=0 t
  for t in /proc/$program/task/*; do
    if [ "${t##*/}" = "$program" ] || grep -q '^llvmpipe' "$t/comm"; then
      sum=$((sum + $(cut -d' ' -f1 "$t/schedstat")))
    fi
  done
  echo "$sum"
}
process_ns() {
  local sum=0 t
  for t in /proc/$program/task/*; do sum=$((sum + $(cut -d' ' -f1 "$t/schedstat"))); done
  echo "$sum"
}
measure() {  # NAME: shares of one core over 10 s
  local i0 p0 i1 p1
  i0=$(interface_ns) p0=$(process_ns)
  sleep 10
  i1=$(interface_ns) p1=$(process_ns)
  echo "ui_${1}_interface_cpu_percent $(awk -v a="$i0" -v b="$i1" 'BEGIN{printf "%.3f", (b - a) / 1e8}') %"
  echo "ui_${1}_rest_cpu_percent $(awk -v a="$((p0 - i0))" -v b="$((p1 - i1))" 'BEGIN{printf "%.3f", (b - a) / 1e8}') %"
}
measure idle
xdotool mousemove --window "$w" 1130 555 click 1  # the browser's Scatter pad
sleep 0.5
jack_midiseq seq 4800000 48000 60 4000000 48000 64 4000000 48000 67 4000000 >/dev/null 2>&1 &
pids+=($!)
poll 10 sh -c 'jack_lsp 2>/dev/null | grep -q seq:out'
jack_connect seq:out "kx tarsk:events-in"
sleep 2  # the chord starts a second after the sequencer
measure chord
