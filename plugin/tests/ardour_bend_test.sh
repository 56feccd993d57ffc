#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ardour plays a pitch bend from a MIDI region through the plug-in and exports it (Ardour's Lua
# session on the dummy backend): a sine held from beat 1, bent fully up at beat 3 (Bend up 12)
# and fully down at beat 4 (Bend down 7) and held by the sustain pedal past its note-off, each
# pitch of the export within 1 cent.
#   ardour_bend_test.sh lv2|vst3 BIN_DIR AUDIO_CHECK
set -euo pipefail
kind=$1 bin=$(cd "$2" && pwd) check=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A home of its own: Ardour's configuration and caches, and ~/.vst3.
export HOME="$work/home"
mkdir -p "$HOME/.config/ardour7/export" "$HOME/.vst3" "$work/lv2" "$work/export"
# An export preset of 32-bit floats without dither (Ardour's own 32-bit format), so that the
# silence before the note is exact zeros and the samples are the plug-in's.
cat >"$HOME/.config/ardour7/export/tarsk-float.preset" <<'PRESET'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6b1f6d1e-52b3-4a8e-9c57-0c6c1a3f7d11" name="tarsk float">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
PRESET
ln -s "$bin/kx-tarsk.lv2" "$work/lv2/"
ln -s "$bin/kx-tarsk.vst3" "$HOME/.vst3/"
export LV2_PATH="$work/lv2"
if [ "$kind" = vst3 ]; then
  # Ardour reads VST3 plug-ins from the cache its scanner writes.
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/kx-tarsk.vst3"
  # Ardour takes a cache for stale unless it is newer than the module, to the second: a module
  # built a moment ago would not be listed.
  touch -d "@$(($(date +%s) + 2))" "$HOME"/.cache/ardour7/vst/*.v3i
fi

run() {
  TARSK_KIND=$kind TARSK_SESSION="$work/session" TARSK_STEP=$1 TARSK_EXPORT="$work/export" \
    TARSK_SECONDS=3 timeout 120 ardour7-lua "$here/ardour_bend.lua" >"$work/$1.log" 2>&1 || true
  grep -qx "$2" "$work/$1.log" || { cat "$work/$1.log" >&2; echo "FAIL: Ardour's $1 step"; exit 1; }
}
run create created
# At 120 beats a minute (the session's tempo), a beat is 24000 samples: the note from 0.5 s to
# 2.5 s, the bends at 1.5 s and 2 s, and the sustain pedal at 64 (the least value that holds)
# keeps the note after its note-off. Ardour plays a region's bends as a line from point to point
# (and a controller's first value from the region's start), so each step is held up to a
# hundredth of a beat before it.
"$here/ardour_midi_region.py" "$work/session" tarsk synth 6 \
  0:e00040 1:904564 2.99:e00040 3:e07f7f 3.99:e07f7f 4:e00000 4.5:b04040 5:804500
run export exported
take=$(find "$work/export" -name '*.wav' | head -n 1)
[ -n "$take" ] || { echo "FAIL: no exported file"; exit 1; }
# From the note's onset: A4 before the bends, A5 a thousand samples after the first, D4 a
# thousand after the second and still after the note-off (Release 0 would end it at once).
"$check" pitches "$take" 2000:440 49000:880 73000:293.665 102000:293.665
