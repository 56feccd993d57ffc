#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The JACK program's end, on JACK servers of its own with the dummy backend:
#   - its server killed outright, then stopped in order: the program says so and exits with a
#     non-zero status within 2 s;
#   - SIGHUP, as SIGTERM: the program ends cleanly, with status 0, within 2 s (a SIGHUP left to
#     its default would end it with status 129, without its cleanup).
#   jack_lifetime_test.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
server="" program=""
# A server killed outright keeps its place in JACK's registry of servers (eight places for the
# whole machine) until a server of the same name starts: every take here uses one name, so each
# take's server frees the place of the last, and the last server is stopped in order.
export JACK_DEFAULT_SERVER="tarsk-lifetime"
# One name per test, so that a server an interrupted run left behind is ended here and its
# place in JACK's registry of servers (eight for the whole machine) is taken again, not added to.
pkill -f "jackd --no-realtime -n $JACK_DEFAULT_SERVER " 2>/dev/null && sleep 0.5 || true
export JACK_NO_AUDIO_RESERVATION=1
end() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
stale=0  # a server of this name was killed and no other has started since
cleanup() {
  end "$program"
  end "$server"
  if [ "$stale" -eq 1 ]; then
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy >/dev/null 2>&1 &
    server=$!
    for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
    end "$server"
  fi
  # What a killed server or a client of a killed server leaves of this name.
  rm -f /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_* /dev/shm/jack_"$JACK_DEFAULT_SERVER"_*
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; cat "$work"/*.log; exit 1; }
wait_for_port() {
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.1
  done
  fail "no JACK port $1"
}
take=0
start() {
  take=$((take + 1))
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd$take.log" 2>&1 &
  server=$!
  stale=0
  wait_for_port system:playback_1
  "$bin/kx-tarsk" >"$work/program$take.log" 2>&1 &
  program=$!
  wait_for_port "kx tarsk:out"
  # Only an active client's ports connect; a server stopped while the client activates can
  # wait on it for ever (inside the JACK library), so the takes start from an active program.
  for _ in $(seq 100); do
    jack_connect "kx tarsk:out" system:playback_1 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the program does not become active"
}
# Waits up to 2 s for the program to end; sets `status` to its exit status.
status=""
wait_for_end() {
  for _ in $(seq 20); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$program" 2>/dev/null && fail "the program still runs 2 s after $1"
  status=0
  wait "$program" || status=$?
  program=""
}

for how in KILL TERM; do
  start
  kill -s "$how" "$server"
  [ "$how" = KILL ] && stale=1
  wait_for_end "its server got SIG$how"
  [ "$status" -ne 0 ] || fail "the program exits with status 0 after its server got SIG$how"
  grep -q "jack has shutdown" "$work/program$take.log" || fail "no message after its server got SIG$how"
  wait "$server" 2>/dev/null || true
  server=""
  echo "server ended by SIG$how: the program exits with status $status"
done

for how in HUP TERM; do
  start
  kill -s "$how" "$program"
  wait_for_end "SIG$how"
  [ "$status" -eq 0 ] || fail "the program exits with status $status after SIG$how"
  end "$server"
  server=""
  echo "SIG$how: a clean exit"
done
