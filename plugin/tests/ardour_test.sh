#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ardour plays the plug-in on a MIDI track (Ardour's Lua session on the dummy backend): a note
# at the pitch and level the native renderer gives it, with a non-default parameter value, and
# the same again after the session was saved and opened anew.
#   ardour_test.sh lv2|vst3 BIN_DIR AUDIO_CHECK RENDER
set -euo pipefail
kind=$1 bin=$2 check=$3 render=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A home of its own: Ardour's configuration and caches, ~/.vst3, the probe among the scripts.
export HOME="$work/home"
mkdir -p "$HOME/.config/ardour7/scripts" "$HOME/.vst3" "$work/lv2"
cp "$here/ardour_probe.lua" "$HOME/.config/ardour7/scripts/tarsk_probe.lua"
ln -s "$bin/kx-tarsk.lv2" "$work/lv2/"
ln -s "$bin/kx-tarsk.vst3" "$HOME/.vst3/"
export LV2_PATH="$work/lv2"
# Ardour reads VST3 plug-ins from the cache its scanner writes.
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/kx-tarsk.vst3"
# Ardour takes a cache for stale unless it is newer than the module, to the second: a module
# built a moment ago would not be listed.
touch -d "@$(($(date +%s) + 2))" "$HOME"/.cache/ardour7/vst/*.v3i

# The expected note: A4 (MIDI key 69) with Osc1Pitch an octave up, from the native renderer.
printf 'tempo = 125\nticks-per-beat = 4\ntracks = 1\nOsc1Pitch = 32768\nA-5 v100\nrest 511\n' >"$work/note.song"
"$render" -q "$work/note.song" -o "$work/note.wav" --rate 48000 --tail 0
expected=$("$check" peak "$work/note.wav" 14400 62400)

run() {
  TARSK_KIND=$kind TARSK_SESSION="$work/session" TARSK_STEP=$1 timeout 120 ardour7-lua \
    "$here/ardour_session.lua" >"$work/$1.log" 2>&1 || true
  grep -E '^(values|before)' "$work/$1.log" | tr '\n' ' '
  grep -q '^before' "$work/$1.log" || { cat "$work/$1.log" >&2; exit 1; }
}
created=$(run create)
reloaded=$(run reload)
echo "native renderer: peak $expected"
echo "$kind, new session:      $created"
echo "$kind, reopened session: $reloaded"
failures=0
[ "${created%% before*}" = "${reloaded%% before*}" ] ||
  { echo "FAIL: the reopened session's parameter values differ"; failures=1; }
for take in "$created" "$reloaded"; do
  read -r before _ pitch _ peak <<<"${take#*before }"
  # 880 Hz: A4 an octave up; the count of crossings over one second is good to about 0.2 %.
  awk -v p="$pitch" 'BEGIN { exit !(p > 876 && p < 884) }' || { echo "FAIL: pitch $pitch, expected 880"; failures=1; }
  awk -v b="$before" -v p="$peak" -v e="$expected" \
    'BEGIN { d = 20 * log(p / e) / log(10); exit !(b == 0 && d > -0.5 && d < 0.5) }' ||
    { echo "FAIL: level $peak (silence before: $before), expected $expected within 0.5 dB"; failures=1; }
done
exit $failures
