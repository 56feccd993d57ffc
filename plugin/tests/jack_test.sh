#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A JACK client of the plug-in plays notes from jack_midiseq into jack_rec, on a JACK server of
# its own with the dummy backend (no sound card, no real-time rights needed).
#   jack_test.sh lv2 BIN_DIR AUDIO_CHECK     jalv hosting the LV2 bundle
#   jack_test.sh standalone BIN_DIR AUDIO_CHECK   the JACK standalone
#   jack_test.sh lv2|standalone BIN_DIR AUDIO_CHECK MIDI_LOOP bend|tuning
#       the same client fed from MIDI_LOOP (tarsk-jack-midi-loop) in place of jack_midiseq: a
#       note that bends up and down, or key 69 retuned by a tuning message (system exclusive)
#       before each of its notes
set -euo pipefail
kind=$1 bin=$2 check=$3 loop=${4:-} play=${5:-bend}
work=$(mktemp -d)
pids=()
# Clients first, the server last; whatever has not ended after two seconds is killed outright.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill "$p" 2>/dev/null || continue
    for _ in $(seq 20); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="tarsk-test"
# One name per test, so that a server an interrupted run left behind is ended here and its
# place in JACK's registry of servers (eight for the whole machine) is taken again, not added to.
pkill -f "jackd --no-realtime -n $JACK_DEFAULT_SERVER " 2>/dev/null && sleep 0.5 || true
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_for_port() {
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.1
  done
  echo "no JACK port $1"; cat "$work"/*.log; exit 1
}
wait_for_port system:playback_1

if [ "$kind" = lv2 ]; then
  # Only this bundle on the LV2 path; jalv reads commands from its input, which stays open.
  mkdir "$work/lv2"
  ln -s "$bin/kx-tarsk.lv2" "$work/lv2/"
  mkfifo "$work/commands"
  sleep 120 >"$work/commands" &
  pids+=($!)
  LV2_PATH="$work/lv2" jalv -n synth urn:kx:tarsk <"$work/commands" >"$work/client.log" 2>&1 &
  pids+=($!)
  in=synth:lv2_events_in out=synth:lv2_out
else
  "$bin/kx-tarsk" >"$work/client.log" 2>&1 &
  pids+=($!)
  in="kx tarsk:events-in" out="kx tarsk:out"
fi
wait_for_port "$out"

if [ -z "$loop" ]; then
  # A one-second loop: A4 (440 Hz) at its start, E5 (659.26 Hz) half a second in, a quarter
  # second each, so every note starts out of silence.
  jack_midiseq seq 48000 0 69 12000 24000 76 12000 >"$work/seq.log" 2>&1 &
  measure() { "$check" notes "$work/take.wav" 24000 440 659.255; }
elif [ "$play" = tuning ]; then
  # A one-second loop of key 69, a quarter second at its start and half a second in, each note
  # retuned just before it by a single-note tuning change: to D5 (587.33 Hz), then back to A4.
  "$loop" seq 48000 0:f07f7f08020001454a0000f7 0:904564 12000:804500 \
    24000:f07f7f0802000145450000f7 24000:904564 36000:804500 >"$work/seq.log" 2>&1 &
  measure() { "$check" notes "$work/take.wav" 24000 587.330 440; }
else
  # A one-second loop: channel 1's bend range set to 7 semitones by RPN 0 and its bend centred,
  # A4 held for half a second, bent fully up (E5) a quarter second in and fully down (D4) an
  # eighth of a second later; after its note-off the bend is centred again.
  "$loop" seq 48000 0:b06500 0:b06400 0:b00607 0:b0657f 0:b0647f 0:e00040 0:904564 \
    12000:e07f7f 18000:e00000 24000:804500 30000:e00040 >"$work/seq.log" 2>&1 &
  # Each note measured well inside each pitch: A4 from its start, E5 and D4 a thousand samples
  # after their bends (which the plug-in plays within two grid calls, 256 samples).
  measure() { "$check" pitches "$work/take.wav" 2000:440 13000:659.255 19000:293.665; }
fi
pids+=($!)
wait_for_port seq:out
jack_connect seq:out "$in"
# A server without real-time rights on a busy machine may miss a cycle (an XRun in its log), and
# a missed cycle moves every later note by a period: a take that fails with an XRun during it is
# taken again, twice at most. A take that fails without one fails the test.
xruns() { grep -c XRun "$work/jackd.log" || true; }
for take in 1 2 3; do
  before=$(xruns)
  jack_rec -f "$work/take.wav" -d 3 -b 32 "$out" >"$work/rec.log" 2>&1
  measure && exit 0
  [ "$(xruns)" -gt "$before" ] || exit 1
  echo "take $take: the server missed a cycle during it"
done
exit 1
