#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The hosts' own scanners read the bundles: Ardour's VST3 scanner the VST3 class and its buses,
# Qtractor's scanner the CLAP plug-in with its ports and its 80 parameters.
#   scan_test.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Ardour's scanner writes its cache under HOME.
vst3=$(HOME="$work" LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -f -v \
  "$bin/kx-tarsk.vst3" 2>&1) || true
echo "$vst3" | grep -E 'Class|Found|VST3Info'
echo "$vst3" | grep -q "Found Plugin: kx tarsk" || { echo "FAIL: Ardour's scanner found no VST3 class"; failures=1; }
echo "$vst3" | grep -q 'category="Instrument|Synth|Stereo".*n_inputs="0" n_outputs="2".*n_midi_inputs="1"' ||
  { echo "FAIL: the VST3 class is not a stereo instrument with one MIDI input"; failures=1; }

# Qtractor's scanner: type|name|audio in:out|MIDI in:out|parameters in:out|flags|file|...
clap=$(echo "CLAP:$bin/kx-tarsk.clap" | QT_QPA_PLATFORM=offscreen timeout 60 \
  /usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan 2>&1) || true
echo "$clap"
echo "$clap" | grep -q '^CLAP|kx tarsk|0:2|1:0|80:0|' ||
  { echo "FAIL: Qtractor's scanner did not read the CLAP plug-in's ports and 80 parameters"; failures=1; }
exit $failures
