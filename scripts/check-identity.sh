#!/usr/bin/env bash
# Renders the demo song and a heavy variant of it deterministically and prints their digests, so a
# change meant to be exact can be checked against the digests of the build before it.
#   scripts/check-identity.sh [build dir]
set -euo pipefail
build=${1:-build/release}
render="$build/tools/tarsk-render"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$render" -q examples/demo.song -o "$tmp/demo.wav"
"$render" -q examples/demo.song -o "$tmp/heavy.wav" --preset examples/presets/shift-bell.preset \
  --set Osc2Mix=20000 --set Osc2Double=15000 --set Filter1Emph=30000 --set PitchDepth=60 \
  --set PitchSpeed=80
(cd "$tmp" && md5sum demo.wav heavy.wav)
