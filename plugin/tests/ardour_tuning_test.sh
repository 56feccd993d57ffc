#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ardour keeps the LV2's tuning with the session: a scale chosen through the plug-in's state (a
# preset that names the file, as a host's file chooser sets it) plays A4 at its pitch; the
# session is saved, the scale file removed (with any copy Ardour made of it), and the reopened
# session plays A4 at the same pitch from the text the state kept. Before that, in the VST3 and
# the LV2, a MIDI Tuning Standard single-note change sent while A4 sounds moves it to D5.
#   ardour_tuning_test.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME="$work/home"
mkdir -p "$HOME/.config/ardour7/scripts" "$HOME/.vst3" "$work/lv2/tarsk-test-tuning.lv2" "$work/scales"
cp "$here/ardour_probe.lua" "$HOME/.config/ardour7/scripts/tarsk_probe.lua"
ln -s "$bin/kx-tarsk.lv2" "$work/lv2/"
ln -s "$bin/kx-tarsk.vst3" "$HOME/.vst3/"
export LV2_PATH="$work/lv2"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/kx-tarsk.vst3"

# 19 equal steps to the octave: key 69 is 9 steps above middle C (261.63 Hz), at 363.31 Hz.
scale="$work/scales/19-equal.scl"
{
  printf '! 19-equal.scl\n19 equal steps\n19\n'
  for i in $(seq 1 19); do awk -v i="$i" 'BEGIN { printf "%.6f\n", 1200 * i / 19 }'; done
} >"$scale"
preset="$work/lv2/tarsk-test-tuning.lv2"
cat >"$preset/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<urn:kx:tarsk:test-tuning> a pset:Preset ; lv2:appliesTo <urn:kx:tarsk> ; rdfs:seeAlso <preset.ttl> .
TTL
cat >"$preset/preset.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<urn:kx:tarsk:test-tuning> a pset:Preset ;
  lv2:appliesTo <urn:kx:tarsk> ;
  rdfs:label "test tuning" ;
  state:state [ <urn:kx:tarsk#scale> <file://$scale> ] .
TTL

run() {
  TARSK_KIND=${2:-lv2} TARSK_SESSION="$work/session${2:-}" TARSK_STEP=$1 timeout 120 ardour7-lua \
    "$here/ardour_tuning.lua" >"$work/$1${2:-}.log" 2>&1 || true
  grep -q '^pitch' "$work/$1${2:-}.log" || { cat "$work/$1${2:-}.log" >&2; exit 1; }
  grep '^pitch' "$work/$1${2:-}.log" | cut -d' ' -f2-
}
# The tuning messages first, the VST3 straight after its scan (as the other Ardour test has it):
# A4 at 440 Hz, then D5 at 587.33 Hz, each counted over a second and a half.
failures=0
for kind in vst3 lv2; do
  read -r before _ after <<<"$(run mts $kind)"
  echo "$kind: A4 at $before Hz, after a single-note change to D5 $after Hz"
  awk -v b="$before" -v a="$after" 'BEGIN { exit !(b > 439 && b < 441 && a > 586 && a < 588.7) }' ||
    { echo "FAIL: $kind: expected 440 Hz, then 587.33 Hz"; failures=1; }
done

created=$(run create)
rm -f "$scale"
find "$work/session" -name '*.scl' -delete
reloaded=$(run reload)
echo "new session: A4 at $created Hz; reopened without the scale file: $reloaded Hz"
for pitch in "$created" "$reloaded"; do
  # A count of crossings over a second and a half is good to about 0.2 %; equal temperament
  # would give 440 Hz, a scale one key off 350 or 376 Hz.
  awk -v p="$pitch" 'BEGIN { exit !(p > 362.5 && p < 364.1) }' ||
    { echo "FAIL: pitch $pitch, expected 363.31 Hz (19 equal steps)"; failures=1; }
done
exit $failures
