#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The plug-in's interface on a virtual display, driven with xdotool and looked at with ImageMagick.
#   ui_test.sh standalone BIN_DIR REFERENCE_DIR PROBE
#                                                 the JACK program: its size at scale 1 and 2
#                                                 (DPF_SCALE_FACTOR and the display's Xft.dpi),
#                                                 its picture, a drag on the cutoff and its
#                                                 double-click's reset heard in a note the
#                                                 probe (jack_probe.cpp) holds, its release,
#                                                 a factory preset from the browser,
#                                                 the live view of a drifting chord, and a preset
#                                                 saved through the file dialog
#   ui_test.sh clap BIN_DIR REFERENCE_DIR UI_HOST the CLAP in our own host (clap_ui_host.cpp):
#                                                 its window and picture, the live view of a
#                                                 held note and its release, a drag on the
#                                                 cutoff read back and heard, a double-click's
#                                                 reset, values set by the host drawn, a preset
#                                                 from the browser read back, set_scale(2), the
#                                                 window resized by the host, and a preset
#                                                 saved through the file dialog
#   ui_test.sh vst3 BIN_DIR REFERENCE_DIR UI_HOST the VST3 in our own host (vst3_ui_host.cpp):
#                                                 its view embedded at its size and picture, the
#                                                 live view of a held note and its release, a
#                                                 drag on the cutoff read back from the
#                                                 controller and the component and heard, a
#                                                 double-click's reset, values set by the host
#                                                 drawn, a content scale of 2, a preset from
#                                                 the browser read back whole, and the view
#                                                 resized by the host
#   ui_test.sh lv2 BIN_DIR REFERENCE_DIR UI_HOST  the LV2: jalv.gtk3's window at scale 1 and 2
#                                                 and its picture; in our own host (UI_HOST,
#                                                 lv2_ui_host.cpp) the live view of a held note,
#                                                 a drag and a fine drag on the cutoff read back
#                                                 from the host and heard in the note, a
#                                                 double-click's reset, a value set by the host
#                                                 drawn, a user's preset, the wheel, the
#                                                 released note leaving the live view, one
#                                                 trace per voice counted in the picture for 1,
#                                                 3 and 5 voices, and the patch's own table back
#                                                 within a second of the chord's silence
# With UPDATE_REFERENCES=1 the pictures are written to REFERENCE_DIR instead of compared; with
# README_SHOT=FILE the standalone's picture in the middle of the chord is written there.
set -euo pipefail
kind=$1 bin=$(cd "$2" && pwd) refs=$(cd "$3" && pwd) host=${4:-}
work=$(mktemp -d)
pids=()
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
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "== $f"; tail -20 "$f"; done; exit 1; }

# The interface's size and the centres of what the test touches, in base units (plugin/ui/layout.*).
width=1260 height=914
cutoff_x=953 cutoff_y=368
preset_x=1130 preset_row0=538 preset_step=17
save_x=1156 save_y=888  # the browser's "Save..."
scale_x=644 scale_y=750 equal_x=609 equal_y=810  # the tuning's scale "Choose..." and "Equal temperament"
wave="618x250+8+50"  # oscillator 1's panel of the live view

# A display of its own, its number the first one free, big enough that the window at scale 2 lies
# wholly on it wherever it opens (with no window manager, nothing redraws a part moved into view).
# It keeps its root window's properties when its last client leaves (-noreset), so that the X
# resources a test sets there stay for the program it starts next.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -noreset -screen 0 4000x2400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 -u "$displayfd" number || fail "Xvfb did not start"
export DISPLAY=":$number"
export XDG_DATA_HOME="$work/data"  # no user presets but the test's own

# poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after SECONDS.
poll() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
has_port() { jack_lsp 2>/dev/null | grep -qx "$1"; }
# The VST3 host plays nothing; the others run on a JACK server.
if [ "$kind" != vst3 ]; then
  export JACK_DEFAULT_SERVER="tarsk-ui-test"
  # One name per test, so that a server an interrupted run left behind is ended here and its
  # place in JACK's registry of servers (eight for the whole machine) is taken again, not added to.
  pkill -f "jackd --no-realtime -n $JACK_DEFAULT_SERVER " 2>/dev/null && sleep 0.5 || true
  export JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  poll 10 has_port system:playback_1 || fail "no JACK server"
fi

# The window of a given size whose name is NAME: its id on standard output.
find_window() {
  local name=$1 size=$2 w
  for w in $(xdotool search --name "^$name\$" 2>/dev/null); do
    [ "$(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')" = "$size" ] &&
      { echo "$w"; return 0; }
  done
  return 1
}
wait_window() {  # NAME SIZE: the window's id once it is mapped and drawn
  local w
  for _ in $(seq 150); do
    if w=$(find_window "$1" "$2"); then
      # Drawn: not a blank frame any more.
      if [ "$(import -window "$w" -format '%k' info: 2>/dev/null || echo 1)" -gt 16 ]; then
        echo "$w"; return 0
      fi
    fi
    sleep 0.1
  done
  return 1
}
shot() { import -window "$1" "$2"; }  # WINDOW FILE
# differing PIXEL-COUNT A B [CROP]: pixels that differ by more than 6 % in any channel
differing() {
  local a=$1 b=$2
  if [ -n "${3:-}" ]; then
    convert "$a" -crop "$3" +repage "$work/a.png"; convert "$b" -crop "$3" +repage "$work/b.png"
    a=$work/a.png b=$work/b.png
  fi
  compare -metric AE -fuzz 6% "$a" "$b" null: 2>&1 || true
}
# Against the committed picture: at most 150 pixels may differ (a moved or missing control
# changes several hundred: a dial's ring alone is about 400). A window just mapped or moved may
# take a moment to be drawn whole, so a picture that differs is taken again, for up to 5 s.
check_picture() {  # WINDOW NAME: leaves the picture in $work/NAME.png
  local w=$1 name=$2 n=""
  local file="$work/$name.png"
  if [ "${UPDATE_REFERENCES:-0}" = 1 ]; then
    stable() { shot "$w" "$work/$name-a.png"; sleep 0.3; shot "$w" "$file"; [ "$(differing "$work/$name-a.png" "$file")" = 0 ]; }
    poll 5 stable || fail "$name does not hold still"
    cp "$file" "$refs/$name.png"; echo "wrote $refs/$name.png"; return
  fi
  [ -f "$refs/$name.png" ] || fail "no reference picture $name.png (make ui-references writes it)"
  matches() { shot "$w" "$file"; n=$(differing "$refs/$name.png" "$file"); [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -le 150 ]; }
  if ! poll 5 matches; then
    cp "$file" "/tmp/tarsk-ui-$name.png"
    fail "$name differs from its reference in $n pixels (picture kept as /tmp/tarsk-ui-$name.png)"
  fi
  echo "$name: $n pixels differ from the reference"
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }  # WINDOW X Y
# ask COMMAND PREFIX: a host's (of ours) last answer starting with PREFIX, once COMMAND is sent.
ask() {
  local before; before=$(grep -c "^$2" "$work/host.log" || true)
  echo "$1" >"$work/commands"
  poll 5 sh -c "[ \$(grep -c '^$2' '$work/host.log') -gt $before ]" || fail "the host did not answer $1"
  grep "^$2" "$work/host.log" | tail -1
}
# not_preset DEFAULTS NOW PRESET: the parameters in NOW (a line of NAME=VALUE words after its
# first) whose value is neither the one the preset file gives them (PRESET, or
# examples/presets/PRESET.preset) nor, for those it leaves out, their value in DEFAULTS; nothing
# when every one of at least 64 is right.
not_preset() {
  local file=$3
  [ -f "$file" ] || file="$refs/../../../../examples/presets/$3.preset"
  [ -f "$file" ] || { echo " (no $file)"; return; }
  printf '%s\n%s\n' "$1" "$2" | awk -v file="$file" '
    BEGIN { while ((getline line < file) > 0) if (split(line, f, " = ") == 2) want[f[1]] = f[2] }
    NR == 1 { for (i = 2; i <= NF; i++) { split($i, kv, "="); def[kv[1]] = kv[2] } }
    NR == 2 { for (i = 2; i <= NF; i++) { split($i, kv, "="); n++
                e = (kv[1] in want) ? want[kv[1]] : def[kv[1]]
                if (kv[2] + 0 != e + 0) printf " %s=%s (not %s)", kv[1], kv[2], e } }
    END { if (n < 64) printf " only %d parameters", n }'
}

# traces FILE: how many voices' traces oscillator 1's waveform shows. Each voice is drawn in its
# own colour at 85 % over the panel, the zero line or another voice's trace; pixels that are
# such a colour (within 3 %) are counted for the voice on top, and a voice with at least 100 of
# them (a trace across the waveform has several hundred, stray edges a few dozen) is one trace.
voice_colours="255,110,110 130,200,255 190,240,100 200,140,255 255,215,90 255,140,210 110,240,200 255,160,80"
traces() {
  if [ ! -f "$work/palette.txt" ]; then
    awk -v voices="$voice_colours" '
      function put(r, g, b, voice) { printf "%d %d %d %d\n", r + 0.5, g + 0.5, b + 0.5, voice }
      function over(i, r, g, b) { put(0.85 * c[i, 1] + 0.15 * r, 0.85 * c[i, 2] + 0.15 * g, 0.85 * c[i, 3] + 0.15 * b, i) }
      BEGIN {
        n = split(voices, v, " ")
        # The panel, the zero line and the oscillators own colours are no voice.
        put(29, 32, 41, 0); put(52, 57, 71, 0); put(79, 209, 197, 0); put(246, 173, 85, 0)
        for (i = 1; i <= n; i++) {
          split(v[i], rgb, ",")
          for (k = 1; k <= 3; k++) c[i, k] = rgb[k]
        }
        for (i = 1; i <= n; i++) {
          over(i, 29, 32, 41); over(i, 52, 57, 71)
          for (j = 1; j <= n; j++) {
            if (j != i) over(i, 0.85 * c[j, 1] + 0.15 * 29, 0.85 * c[j, 2] + 0.15 * 32, 0.85 * c[j, 3] + 0.15 * 41)
          }
        }
      }' >"$work/palette.txt"
    convert -size 1x1 $(awk '{printf "xc:rgb(%d,%d,%d) ", $1, $2, $3}' "$work/palette.txt") +append "$work/palette.png"
  fi
  convert "$1" -crop 340x204+22+82 +repage "$work/wave.png"
  convert "$work/wave.png" +dither -remap "$work/palette.png" "$work/mapped.png"
  compare -fuzz 3% "$work/wave.png" "$work/mapped.png" -highlight-color black -lowlight-color white \
    -compose src "$work/explained.png" 2>/dev/null || true
  convert "$work/mapped.png" "$work/explained.png" -compose multiply -composite -format %c histogram:info:- |
    awk 'NR == FNR { voice[$1 "," $2 "," $3] = $4; next }
      { s = $0; sub(/^[^(]*\(/, "", s); sub(/\).*/, "", s); split(s, p, ",")
        k = voice[p[1] "," p[2] "," p[3]]; if (k > 0) count[k] += $1 }
      END { n = 0; for (k in count) if (count[k] >= 100) n++; print n }' "$work/palette.txt" -
}

# save_through_dialog WINDOW NAME DEFAULTS: a preset saved through the file dialog, as a person saves
# one: Warp pluck from the browser, "Save...", into a folder of the user's presets (Right opens
# the one selected), NAME typed over the name offered, Return. The file is left as $saved; it
# holds the 64 machine parameters in the renderer's format and, where the host tells the
# DEFAULTS (as not_preset takes them), each is Warp pluck's value or else its default.
save_through_dialog() {
  local w=$1 name=$2 defaults=$3 d wrong
  mkdir -p "$XDG_DATA_HOME/kx-tarsk/presets/mine"
  click "$w" "$preset_x" "$((preset_row0 + 5 * preset_step))"
  click "$w" "$save_x" "$save_y"
  dialog() { xdotool search --onlyvisible --name "^Save a preset\$" 2>/dev/null | head -1 | grep .; }
  poll 5 dialog >/dev/null || fail "Save... opened no file dialog"
  d=$(dialog)
  typing() {  # xdotool's ARGS to the dialog, which must still be open
    xdotool "$1" --window "$d" "${@:2}" ||
      fail "the file dialog went away: $(xwininfo -root -tree | grep -i 'kx tarsk\|save a')"
  }
  typing key Right
  for _ in $(seq 20); do typing key BackSpace; done
  typing type "$name"
  # Only the press: the dialog closes on it, so a release would go to a window no more.
  typing keydown Return
  saved="$XDG_DATA_HOME/kx-tarsk/presets/mine/$name.preset"
  poll 5 test -s "$saved" || fail "the dialog saved no preset as $saved"
  grep -qx "Osc1Mode = [0-9]*" "$saved" && [ "$(grep -c "^[A-Za-z0-9]* = -\?[0-9]*$" "$saved")" = 64 ] ||
    fail "the saved preset does not hold the 64 machine parameters: $(cat "$saved")"
  [ -z "$defaults" ] ||
    wrong=$(not_preset "$defaults" "saved $(awk -F ' = ' 'NF == 2 {printf " %s=%s", $1, $2}' "$saved")" warp-pluck)
  [ -z "${wrong:-}" ] || fail "the preset saved from Warp pluck holds$wrong"
  echo "saved through the file dialog: $(grep -c " = " "$saved") values in mine/$name.preset"
}

if [ "$kind" = standalone ]; then
  # Scale 2 first: the window is twice the size, and every drawing with it.
  DPF_SCALE_FACTOR=2 "$bin/kx-tarsk" >"$work/standalone2.log" 2>&1 &
  pid2=$!; pids+=($pid2)
  w=$(wait_window "kx tarsk" "$((2 * width))x$((2 * height))") || fail "no window of $((2 * width))x$((2 * height)) at scale 2"
  check_picture "$w" standalone-scale2
  kill "$pid2"; wait "$pid2" 2>/dev/null || true
  left() { poll 10 sh -c "! jack_lsp 2>/dev/null | grep -q 'kx tarsk'"; }
  left || fail "the program at scale 2 did not leave"

  # The display's own scale, as desktops set it: 192 dots per inch in the X resources (Xft.dpi,
  # on the root window, where xrdb puts it) is twice the 96 of scale 1, and the window with it.
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi: 192"
  "$bin/kx-tarsk" >"$work/standalone-dpi.log" 2>&1 &
  pid2=$!; pids+=($pid2)
  w=$(wait_window "kx tarsk" "$((2 * width))x$((2 * height))") || fail "no window of $((2 * width))x$((2 * height)) at 192 dpi"
  check_picture "$w" standalone-scale2
  kill "$pid2"; wait "$pid2" 2>/dev/null || true
  xprop -root -remove RESOURCE_MANAGER
  left || fail "the program at 192 dpi did not leave"

  "$bin/kx-tarsk" >"$work/standalone.log" 2>&1 &
  pids+=($!)
  w=$(wait_window "kx tarsk" "${width}x${height}") || fail "no window of ${width}x${height} at scale 1"
  poll 10 has_port "kx tarsk:events-in" || fail "the program has no MIDI input"
  check_picture "$w" standalone
  cp "$work/standalone.png" "$work/idle.png"

  # A drag on the cutoff, heard: the program has no host to read a value back from, so its sound
  # is measured. The probe (UI_HOST, jack_probe.cpp) holds a note in it and measures its output.
  mkfifo "$work/commands"
  sleep 300 >"$work/commands" &
  pids+=($!)
  "$host" probe <"$work/commands" >"$work/host.log" 2>&1 &
  pids+=($!)
  poll 10 has_port probe:in || fail "no probe"
  jack_connect probe:out "kx tarsk:events-in"
  jack_connect "kx tarsk:out" probe:in
  echo "note 60" >"$work/commands"
  bright() { ask brightness brightness | awk '{print $2}'; }
  sounds() { awk -v b="$(bright)" 'BEGIN{exit !(b > 0)}'; }
  poll 5 sounds || fail "the held note is not heard"
  sleep 0.3  # past the attack
  open=$(bright)
  xdotool mousemove --window "$w" "$cutoff_x" "$cutoff_y" mousedown 1
  for dy in 10 20 30 40; do xdotool mousemove --window "$w" "$cutoff_x" "$((cutoff_y + dy))"; sleep 0.05; done
  xdotool mouseup 1
  # The cutoff from 17 kHz to about 4.8 kHz: the first difference loses about half its energy.
  sleep 0.3
  closed=$(bright)
  echo "brightness of the held note: $open open, $closed after the drag"
  awk -v a="$open" -v b="$closed" 'BEGIN{exit !(a > 0 && b < 0.7 * a)}' || fail "the drag did not darken the sound ($open to $closed)"
  # A double-click restores the default: as bright as before, and the dial drawn as it was.
  cell="62x84+922+328"
  xdotool mousemove --window "$w" "$cutoff_x" "$cutoff_y" click --repeat 2 --delay 80 1
  sleep 0.3
  reset=$(bright)
  echo "brightness after the double-click: $reset"
  awk -v a="$open" -v b="$reset" 'BEGIN{exit !(b > 0.9 * a && b < 1.1 * a)}' || fail "the double-click did not bring the sound back ($open, then $reset)"
  same_dial() { shot "$w" "$work/now.png"; [ "$(differing "$work/idle.png" "$work/now.png" "$cell")" -le 20 ]; }
  poll 3 same_dial || fail "the reset cutoff is not drawn as before"
  # Released, the voice leaves the live view within a second.
  echo "off 60" >"$work/commands"
  settled() { shot "$w" "$work/now.png"; [ "$(differing "$work/idle.png" "$work/now.png" "$wave")" -le 20 ]; }
  poll 1 settled || fail "the live view still shows the released voice after a second"

  # A factory preset from the browser (row 1, "Scatter pad": both oscillators' shapes drift).
  click "$w" "$preset_x" "$((preset_row0 + preset_step))"
  changed() { shot "$w" "$work/now.png"; [ "$(differing "$work/idle.png" "$work/now.png" "$wave")" -gt 500 ]; }
  poll 5 changed || fail "choosing a preset did not change oscillator 1's table"
  shot "$w" "$work/patch.png"

  # A chord of three notes entering half a second apart (each voice at its own drift point),
  # three seconds after the sequencer starts (time to connect it), all ending at five seconds;
  # then nothing for the rest of a long loop.
  jack_midiseq seq 4800000 144000 60 96000 168000 64 72000 192000 67 48000 >"$work/seq.log" 2>&1 &
  pids+=($!)
  poll 10 has_port seq:out || fail "no sequencer"
  jack_connect seq:out "kx tarsk:events-in"
  sounding() { shot "$w" "$work/now.png"; [ "$(differing "$work/patch.png" "$work/now.png" "$wave")" -gt 500 ]; }
  poll 10 sounding || fail "the live view did not change when the chord began"
  sleep 1.2  # all three voices in
  # While it drifts, frames a quarter of a second apart differ.
  moving=0
  cp "$work/now.png" "$work/prev.png"
  for _ in 1 2 3 4; do
    sleep 0.25
    shot "$w" "$work/now.png"
    [ "$(differing "$work/prev.png" "$work/now.png" "$wave")" -gt 100 ] && moving=$((moving + 1))
    cp "$work/now.png" "$work/prev.png"
  done
  echo "the live view moved in $moving of 4 quarter seconds of the chord"
  if [ -n "${README_SHOT:-}" ]; then cp "$work/now.png" "$README_SHOT"; echo "wrote $README_SHOT"; fi
  [ "$moving" -ge 3 ] || fail "the live view did not follow the drift"
  # Once the voices have gone silent it holds still: the patch's own table again.
  settled() { shot "$w" "$work/now.png"; [ "$(differing "$work/patch.png" "$work/now.png" "$wave")" -le 20 ]; }
  poll 12 settled || fail "the live view did not return to the patch's table after the chord"
  sleep 1
  shot "$w" "$work/later.png"
  [ "$(differing "$work/now.png" "$work/later.png" "$wave")" -le 20 ] || fail "the live view kept changing in silence"

  # A preset saved through the file dialog (with SAVED_PRESET=FILE it is copied there for
  # plugin.ui_dialog_preset_renders).
  save_through_dialog "$w" "from dialog" ""
  if [ -n "${SAVED_PRESET:-}" ]; then cp "$saved" "$SAVED_PRESET"; fi
  echo "standalone: window sizes, picture, preset, live view and saving hold"
  exit 0
fi

if [ "$kind" = clap ]; then
  # Our own CLAP host shows the interface floating and sets its scale.
  mkfifo "$work/commands"
  sleep 300 >"$work/commands" &
  pids+=($!)
  "$host" "$bin/kx-tarsk.clap" <"$work/commands" >"$work/host.log" 2>&1 &
  pids+=($!)
  w=$(wait_window "kx tarsk" "${width}x${height}") || fail "the CLAP host shows no interface"
  check_picture "$w" plugin-defaults
  defaults=$(ask values values)
  # A held note: the live view shows its voice, and its brightness with the filter open.
  cp "$work/plugin-defaults.png" "$work/before.png"
  echo "note 60" >"$work/commands"
  sleep 0.5  # the note's attack, and a tenth of a second of it measured
  live_voice() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$wave")" -gt 500 ]; }
  poll 5 live_voice || fail "the live view does not show the CLAP's sounding voice"
  open=$(ask brightness brightness | awk '{print $2}')
  # A drag of 40 units down on the cutoff sweeps a fifth of the range, as one edit, and dulls
  # the note; released, the voice leaves the live view within a second. A double-click restores
  # the default, drawn as at the defaults; a value the host sends moves the dial, and its
  # sending back the default restores it.
  cutoff() { ask "get Filter1Cut" "value Filter1Cut" | awk '{print $3}'; }
  xdotool mousemove --window "$w" "$cutoff_x" "$cutoff_y" mousedown 1
  for dy in 10 20 30 40; do xdotool mousemove --window "$w" "$cutoff_x" "$((cutoff_y + dy))"; sleep 0.05; done
  xdotool mouseup 1
  dragged=$(cutoff)
  echo "cutoff after the drag: $dragged"
  [ "${dragged%%.*}" -ge 26100 ] && [ "${dragged%%.*}" -le 26330 ] || fail "the drag left the cutoff at $dragged"
  read -r _ begun values ended <<<"$(ask edits edits)"
  [ "$begun" = 1 ] && [ "$ended" = 1 ] && [ "$values" -ge 1 ] ||
    fail "the drag reached the host as $begun gestures begun, $values values, $ended ended"
  sleep 0.3
  closed=$(ask brightness brightness | awk '{print $2}')
  echo "brightness of the held note: $open open, $closed after the drag"
  awk -v a="$open" -v b="$closed" 'BEGIN{exit !(a > 0 && b < 0.7 * a)}' || fail "the drag did not darken the sound ($open to $closed)"
  echo "off 60" >"$work/commands"
  settled() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$wave")" -le 20 ]; }
  poll 1 settled || fail "the live view still shows the released voice after a second"
  cell="62x84+922+328"
  xdotool mousemove --window "$w" "$cutoff_x" "$cutoff_y" click --repeat 2 --delay 80 1
  reset=$(cutoff)
  [ "${reset%%.*}" = 32767 ] || fail "the double-click left the cutoff at $reset"
  # As one edit: its first click moved nothing, so it told the host of nothing.
  read -r _ begun2 values2 ended2 <<<"$(ask edits edits)"
  edits="$((begun2 - begun)) $((values2 - values)) $((ended2 - ended))"
  [ "$edits" = "1 1 1" ] || fail "the double-click reached the host as $edits (begun, values, ended)"
  same_dial() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$cell")" -le 20 ]; }
  poll 3 same_dial || fail "the reset cutoff is not drawn as at the defaults"
  echo "set Filter1Cut 0" >"$work/commands"
  moved_dial() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$cell")" -gt 200 ]; }
  poll 5 moved_dial || fail "the cutoff set by the host is not drawn"
  cutoff_is() { [ "$(cutoff)" = "$1" ]; }
  poll 2 cutoff_is 0.000000 || fail "the host's cutoff of 0 did not reach the plug-in"
  echo "set Filter1Cut 32767" >"$work/commands"
  poll 5 same_dial || fail "the cutoff set back by the host is not drawn as at the defaults"
  # A factory preset from the browser reaches the plug-in (CLAP has no programs here).
  read -r _ begun0 values0 ended0 <<<"$(ask edits edits)"
  click "$w" "$preset_x" "$((preset_row0 + preset_step))"
  shape=$(ask "get Osc1Shape" "value Osc1Shape")
  [ "${shape#value Osc1Shape }" = 8000.000000 ] || fail "Scatter pad left $shape"
  # Each value it changed came to the host as one edit: a gesture begun, the value, the gesture
  # ended (Scatter pad changes 14 of the defaults).
  read -r _ begun values ended <<<"$(ask edits edits)"
  edits="$((begun - begun0)) $((values - values0)) $((ended - ended0))"
  [ "$edits" = "14 14 14" ] || fail "the preset reached the host as $edits (begun, values, ended)"
  # Every parameter is the preset's value, or else its default.
  wrong=$(not_preset "$defaults" "$(ask values values)" scatter-pad)
  [ -z "$wrong" ] || fail "after Scatter pad the plug-in holds$wrong"
  # The host's scale: twice the size, drawn at it.
  size=$(ask "scale 2" "size")
  [ "$size" = "size $((2 * width)) $((2 * height))" ] || fail "at scale 2 the interface is $size"
  w=$(wait_window "kx tarsk" "$((2 * width))x$((2 * height))") || fail "no window of twice the size at scale 2"
  check_picture "$w" clap-scale2
  # Resized by hand: never below the size at its scale, its proportions kept, and drawn whole
  # at one and a half times the size once the scale is back at 1.
  size=$(ask "resize 600 300" "size")
  [ "$size" = "size $((2 * width)) $((2 * height))" ] || fail "resized below its minimum to $size"
  ask "scale 1" "size" >/dev/null
  size=$(ask "resize $((width * 3 / 2)) 2000" "size")
  wide=$((width * 3 / 2)) high=$((height * 3 / 2))  # scale 1.5, its proportions kept
  [ "$size" = "size $wide $high" ] || fail "resized to $size, not $wide x $high"
  w=$(wait_window "kx tarsk" "${wide}x${high}") || fail "no window of $wide x $high"
  check_picture "$w" clap-resized
  # Back at its size, a preset saved through the file dialog, as in the JACK program.
  size=$(ask "resize $width $height" "size")
  [ "$size" = "size $width $height" ] || fail "resized back to $size"
  w=$(wait_window "kx tarsk" "${width}x${height}") || fail "no window of ${width}x${height} again"
  save_through_dialog "$w" "from clap" "$defaults"
  # A scale chosen through the tuning's file dialog, as a person chooses one: 19 equal steps to
  # the octave from the user's folder of scales ("1" selects it, Return opens it), so that key
  # 69, nine steps above middle C, plays 363.31 Hz where it played 440 Hz; "Equal temperament"
  # gives the 440 Hz back. (The pitch is compared with key 69's in equal temperament, measured
  # alike, so that the measure's own factor cancels.)
  key69() {
    echo "note 69" >"$work/commands"
    sleep 0.5
    ask pitch pitch | awk '{print $2}'
    echo "off 69" >"$work/commands"
    sleep 0.3
  }
  cents() { awk -v a="$1" -v b="$2" -v r="$3" 'BEGIN { printf "%.2f", 1200 * log(a / b / r) / log(2) }'; }
  within() { awk -v c="$1" 'BEGIN { exit !(c > -2 && c < 2) }'; }
  equal=$(key69)
  mkdir -p "$XDG_DATA_HOME/kx-tarsk/tuning"
  cp "$refs/../../../../examples/tuning/19-equal.scl" "$XDG_DATA_HOME/kx-tarsk/tuning/"
  click "$w" "$scale_x" "$scale_y"
  chooser() { xdotool search --onlyvisible --name "^Choose a scale\$" 2>/dev/null | head -1 | grep .; }
  poll 5 chooser >/dev/null || fail "the scale's Choose... opened no file dialog"
  d=$(chooser)
  xdotool key --window "$d" 1
  xdotool keydown --window "$d" Return
  poll 5 sh -c '! xdotool search --onlyvisible --name "^Choose a scale\$" >/dev/null 2>&1' ||
    fail "the scale's dialog did not close on Return"
  tuned=$(key69)
  c=$(cents "$tuned" "$equal" "$(awk 'BEGIN { print 363.307 / 440 }')")
  within "$c" || fail "with 19 equal steps key 69 plays $tuned Hz where it played $equal Hz ($c cents off)"
  click "$w" "$equal_x" "$equal_y"
  sleep 0.3
  back=$(key69)
  c2=$(cents "$back" "$equal" 1)
  within "$c2" || fail "in equal temperament again key 69 plays $back Hz, not $equal Hz"
  echo "tuning chosen through the dialog: key 69 $equal Hz, $tuned Hz with 19 steps ($c cents), $back Hz again"
  echo "clap: window, picture, live view, drag heard, reset, host changes, preset, scale, saving and tuning hold"
  exit 0
fi

if [ "$kind" = vst3 ]; then
  # Our own VST3 host embeds the view in its window and runs the run loop the view asks for.
  mkfifo "$work/commands"
  sleep 300 >"$work/commands" &
  pids+=($!)
  "$host" "$bin/kx-tarsk.vst3" <"$work/commands" >"$work/host.log" 2>&1 &
  pids+=($!)
  w=$(wait_window "kx tarsk" "${width}x${height}") || fail "the VST3 host shows no interface"
  check_picture "$w" plugin-defaults
  cp "$work/plugin-defaults.png" "$work/before.png"
  # "NORMALIZED PLAIN": the controller's value and the one the component saves.
  cutoff() { ask "get Filter1Cut" "value Filter1Cut" | awk '{print $3, $4}'; }
  defaults=$(ask state state)
  read -r norm plain <<<"$(cutoff)"
  [ "$norm" = 1.000000 ] && [ "$plain" = 32767 ] || fail "the cutoff starts at $norm ($plain), not its default"

  # A held note: the live view shows its voice, and its brightness with the filter open.
  echo "note 60" >"$work/commands"
  sleep 0.5  # the note's attack, and a tenth of a second of it measured
  live_voice() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$wave")" -gt 500 ]; }
  poll 5 live_voice || fail "the live view does not show the VST3's sounding voice"
  open=$(ask brightness brightness | awk '{print $2}')

  # A drag of 40 units down sweeps a fifth of the range, as one edit, and dulls the note.
  xdotool mousemove --window "$w" "$cutoff_x" "$cutoff_y" mousedown 1
  for dy in 10 20 30 40; do xdotool mousemove --window "$w" "$cutoff_x" "$((cutoff_y + dy))"; sleep 0.05; done
  xdotool mouseup 1
  read -r norm plain <<<"$(cutoff)"
  echo "cutoff after the drag: $norm ($plain)"
  awk -v n="$norm" 'BEGIN{exit !(n >= 0.7965 && n <= 0.8035)}' || fail "the drag left the controller's cutoff at $norm"
  [ "$plain" -ge 26100 ] && [ "$plain" -le 26330 ] || fail "the drag left the component's cutoff at $plain"
  sleep 0.3
  closed=$(ask brightness brightness | awk '{print $2}')
  echo "brightness of the held note: $open open, $closed after the drag"
  awk -v a="$open" -v b="$closed" 'BEGIN{exit !(a > 0 && b < 0.7 * a)}' || fail "the drag did not darken the sound ($open to $closed)"
  # Released, the voice leaves the live view within a second.
  echo "off 60" >"$work/commands"
  settled() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$wave")" -le 20 ]; }
  poll 1 settled || fail "the live view still shows the released voice after a second"
  read -r _ begun values ended <<<"$(ask edits edits)"
  [ "$begun" = 1 ] && [ "$ended" = 1 ] && [ "$values" -ge 1 ] ||
    fail "the drag reached the host as $begun gestures begun, $values values, $ended ended"

  # A double-click restores the default, drawn as it was.
  cell="62x84+922+328"
  xdotool mousemove --window "$w" "$cutoff_x" "$cutoff_y" click --repeat 2 --delay 80 1
  read -r norm plain <<<"$(cutoff)"
  [ "$norm" = 1.000000 ] && [ "$plain" = 32767 ] || fail "the double-click left the cutoff at $norm ($plain)"
  # As one edit: its first click moved nothing, so it told the host of nothing.
  read -r _ begun2 values2 ended2 <<<"$(ask edits edits)"
  edits="$((begun2 - begun)) $((values2 - values)) $((ended2 - ended))"
  [ "$edits" = "1 1 1" ] || fail "the double-click reached the host as $edits (begun, values, ended)"
  same_dial() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$cell")" -le 20 ]; }
  poll 3 same_dial || fail "the reset cutoff is not drawn as before"

  # A value the host sets moves the drawn control, and back.
  echo "set Filter1Cut 0" >"$work/commands"
  moved_dial() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$cell")" -gt 200 ]; }
  poll 5 moved_dial || fail "the cutoff set by the host is not drawn"
  read -r norm plain <<<"$(cutoff)"
  [ "$plain" = 0 ] || fail "the host's cutoff of 0 reached the component as $plain"
  echo "set Filter1Cut 1" >"$work/commands"
  poll 5 same_dial || fail "the cutoff set back by the host is not drawn as before"

  # The host's content scale: the view asks for twice the size and draws at it.
  size=$(ask "scale 2" "size")
  [ "$size" = "size $((2 * width)) $((2 * height))" ] || fail "at a content scale of 2 the view is $size"
  w=$(wait_window "kx tarsk" "$((2 * width))x$((2 * height))") || fail "no window of twice the size at scale 2"
  check_picture "$w" vst3-scale2
  # A factory preset from the browser (at twice the size now) reaches the component, each value
  # it changed as one edit (Scatter pad changes 14 of the defaults).
  read -r _ begun0 values0 ended0 <<<"$(ask edits edits)"
  click "$w" "$((2 * preset_x))" "$((2 * (preset_row0 + preset_step)))"
  preset_in() { ask "get Osc1Shape" "value Osc1Shape" | grep -q " 8000\$"; }
  poll 5 preset_in || fail "Scatter pad left $(ask "get Osc1Shape" "value Osc1Shape")"
  read -r _ begun values ended <<<"$(ask edits edits)"
  edits="$((begun - begun0)) $((values - values0)) $((ended - ended0))"
  [ "$edits" = "14 14 14" ] || fail "the preset reached the host as $edits (begun, values, ended)"
  # Every parameter in the component's state is the preset's value, or else its default.
  wrong=$(not_preset "$defaults" "$(ask state state)" scatter-pad)
  [ -z "$wrong" ] || fail "after Scatter pad the component holds$wrong"
  # Resized by the host, as the CLAP's: never below the size at its scale, its proportions kept,
  # and drawn whole at one and a half times the size once the scale is back at 1 (as the CLAP
  # is then: Scatter pad chosen, nothing sounding; its reference picture is the CLAP's).
  size=$(ask "resize 600 300" "size")
  [ "$size" = "size $((2 * width)) $((2 * height))" ] || fail "resized below its minimum to $size"
  ask "scale 1" "size" >/dev/null
  size=$(ask "resize $((width * 3 / 2)) 2000" "size")
  wide=$((width * 3 / 2)) high=$((height * 3 / 2))
  [ "$size" = "size $wide $high" ] || fail "resized to $size, not $wide x $high"
  w=$(wait_window "kx tarsk" "${wide}x${high}") || fail "no window of $wide x $high"
  check_picture "$w" clap-resized
  echo "vst3: window, picture, live view, drag heard, reset, host changes, scale, preset and host resize hold"
  exit 0
fi

# ---- LV2
mkdir "$work/lv2"
ln -s "$bin/kx-tarsk.lv2" "$work/lv2/"
export LV2_PATH="$work/lv2"

# jalv.gtk3 embeds the interface at the scale GTK reports: 1, then 2.
for scale in 1 2; do
  GDK_SCALE=$scale jalv.gtk3 -n "gtk$scale" urn:kx:tarsk >"$work/gtk$scale.log" 2>&1 &
  p=$!; pids+=($p)
  size="$((scale * width))x$((scale * height))"
  found() {
    local w
    for w in $(xdotool search --onlyvisible --name "" 2>/dev/null); do
      [ "$(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')" = "$size" ] &&
        { echo "$w" >"$work/gtkwin"; return 0; }
    done
    return 1
  }
  poll 15 found || fail "jalv.gtk3 shows no interface of $size at scale $scale"
  if [ "$scale" = 1 ]; then
    gw=$(cat "$work/gtkwin")
    poll 5 sh -c "[ \"\$(import -window $gw -format '%k' info:)\" -gt 16 ]" || fail "jalv.gtk3's interface stays blank"
    check_picture "$gw" jalv-gtk3
  fi
  kill "$p"; wait "$p" 2>/dev/null || true
done

# Our own LV2 host shows the interface in a window of its own and tells every value it writes.
mkfifo "$work/commands"
sleep 300 >"$work/commands" &
pids+=($!)
"$host" "$bin/kx-tarsk.lv2" <"$work/commands" >"$work/host.log" 2>&1 &
pids+=($!)
w=$(wait_window "kx tarsk" "${width}x${height}") || fail "the LV2 host shows no interface"
cutoff() {  # the host's value of Filter1Cut
  local before; before=$(grep -c "^value Filter1Cut" "$work/host.log" || true)
  echo "get Filter1Cut" >"$work/commands"
  poll 5 sh -c "[ \$(grep -c '^value Filter1Cut' '$work/host.log') -gt $before ]" || fail "the host did not answer"
  grep "^value Filter1Cut" "$work/host.log" | tail -1 | awk '{print $3}'
}
default=$(cutoff)
[ "${default%%.*}" = 32767 ] || fail "the cutoff starts at $default, not its default"
defaults=$(ask values values)
# At the defaults it looks as in the CLAP host (the JACK program differs: its limiter starts on).
check_picture "$w" plugin-defaults
cp "$work/plugin-defaults.png" "$work/before.png"

# A held note, its brightness with the filter open.
echo "note 60" >"$work/commands"
sleep 0.5  # the note's attack, and a tenth of a second of it measured
bright() {
  local before; before=$(grep -c "^brightness" "$work/host.log" || true)
  echo brightness >"$work/commands"
  poll 5 sh -c "[ \$(grep -c '^brightness' '$work/host.log') -gt $before ]" || fail "the host did not measure"
  grep "^brightness" "$work/host.log" | tail -1 | awk '{print $2}'
}
open=$(bright)
# The interface sees the voice through its instance: the live view shows it.
live_voice() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$wave")" -gt 500 ]; }
poll 5 live_voice || fail "the live view does not show the LV2's sounding voice"

# A drag of 40 units down sweeps a fifth of the range: 32767 - 6553.
xdotool mousemove --window "$w" "$cutoff_x" "$cutoff_y" mousedown 1
for dy in 10 20 30 40; do xdotool mousemove --window "$w" "$cutoff_x" "$((cutoff_y + dy))"; sleep 0.05; done
xdotool mouseup 1
dragged=$(cutoff)
echo "cutoff after the drag: $dragged"
[ "${dragged%%.*}" -ge 26100 ] && [ "${dragged%%.*}" -le 26330 ] || fail "the drag left the cutoff at $dragged"
# Heard: the cutoff from 17 kHz to about 4.8 kHz dulls the note (the first difference, which
# weighs each harmonic by its frequency, loses about half its energy).
sleep 0.3
closed=$(bright)
echo "brightness of the held note: $open open, $closed after the drag"
awk -v a="$open" -v b="$closed" 'BEGIN{exit !(a > 0 && b < 0.7 * a)}' || fail "the drag did not darken the sound ($open to $closed)"

# A fine drag (Shift) of the same length moves it a tenth as far.
xdotool keydown shift mousemove --window "$w" "$cutoff_x" "$cutoff_y" mousedown 1
for dy in 10 20 30 40; do xdotool mousemove --window "$w" "$cutoff_x" "$((cutoff_y + dy))"; sleep 0.05; done
xdotool mouseup 1 keyup shift
fine=$(cutoff)
echo "cutoff after the fine drag: $fine"
moved=$(( ${dragged%%.*} - ${fine%%.*} ))
[ "$moved" -ge 620 ] && [ "$moved" -le 690 ] || fail "the fine drag moved the cutoff by $moved"

# A double-click restores the default, and the dial is drawn as it was (the cutoff's cell; the
# live view above now shows the note).
cell="62x84+922+328"
xdotool mousemove --window "$w" "$cutoff_x" "$cutoff_y" click --repeat 2 --delay 80 1
reset=$(cutoff)
[ "${reset%%.*}" = 32767 ] || fail "the double-click left the cutoff at $reset"
same_dial() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$cell")" -le 20 ]; }
poll 3 same_dial || fail "the reset cutoff is not drawn as before"

# A value set by the host moves the drawn control.
echo "set Filter1Cut 0" >"$work/commands"
moved_dial() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$cell")" -gt 200 ]; }
poll 5 moved_dial || fail "the cutoff set by the host is not drawn"
# A preset of the user's own, put in the folder while the interface is open: listed after the
# six built in at the next click in the browser, and loaded whole (what it leaves out returns
# to its default).
mkdir -p "$XDG_DATA_HOME/kx-tarsk/presets"
printf '# a test preset\nFilter1Cut = 12345\n' >"$XDG_DATA_HOME/kx-tarsk/presets/dark-test.preset"
echo "set Filter1Emph 9000" >"$work/commands"
cutoff >/dev/null  # answered once the host has handed the interface the emphasis
click "$w" "$preset_x" "$((preset_row0 + 6 * preset_step))"
loaded=$(cutoff)
[ "${loaded%%.*}" = 12345 ] || fail "the user's preset left the cutoff at $loaded"
grep -q "^ui Filter1Emph 0.000000" "$work/host.log" || fail "the user's preset did not reset the emphasis"
wrong=$(not_preset "$defaults" "$(ask values values)" "$XDG_DATA_HOME/kx-tarsk/presets/dark-test.preset")
[ -z "$wrong" ] || fail "after the user's preset the host holds$wrong"
# The wheel: a step up is a hundredth of the word's range, with Shift a single step.
xdotool mousemove --window "$w" "$cutoff_x" "$cutoff_y" click 4
stepped=$(cutoff)
[ "${stepped%%.*}" = 12673 ] || fail "a wheel step up left the cutoff at $stepped"
xdotool keydown shift click 5 keyup shift
stepped=$(cutoff)
[ "${stepped%%.*}" = 12672 ] || fail "a fine wheel step down left the cutoff at $stepped"
# One trace per sounding voice, counted in the picture: Scatter pad from the browser (its shapes
# drift) over the held note, then two notes more, then two more, an octave apart each (so that
# every voice reads its own mip level and no two traces coincide, even once their drift has
# settled).
# Released, the voice leaves the live view within a second: the patch's own table again, and it
# holds still.
echo "off 60" >"$work/commands"
settled() { shot "$w" "$work/now.png"; [ "$(differing "$work/before.png" "$work/now.png" "$wave")" -le 20 ]; }
poll 1 settled || fail "the live view still shows the released voice after a second"
sleep 1
shot "$w" "$work/later.png"
[ "$(differing "$work/now.png" "$work/later.png" "$wave")" -le 20 ] || fail "the live view kept changing after the release"
click "$w" "$preset_x" "$((preset_row0 + preset_step))"
patch_drawn() { shot "$w" "$work/patch.png"; [ "$(differing "$work/before.png" "$work/patch.png" "$wave")" -gt 500 ]; }
poll 5 patch_drawn || fail "choosing Scatter pad did not change oscillator 1's table"
counts=""
for step in "1 60" "3 96 72" "5 108 84"; do
  set -- $step
  voices=$1; shift
  for key in "$@"; do echo "note $key" >"$work/commands"; sleep 0.3; done
  showing() {
    shot "$w" "$work/now.png"; seen=$(traces "$work/now.png"); counts="$counts $seen"
    [ "$seen" = "$voices" ]
  }
  poll 5 showing || fail "with $voices voices sounding the live view shows $seen traces (seen in turn:$counts)"
  echo "$voices voices: $seen traces"
done
sleep 0.5
shot "$w" "$work/now.png"
seen=$(traces "$work/now.png")
[ "$seen" = 5 ] || fail "five held voices show $seen traces"
# The chord released: once its long release has gone silent, the live view is the patch's own
# table within a second, and holds still.
for key in 60 96 72 108 84; do echo "off $key" >"$work/commands"; done
silent() { [ "$(ask level level | awk '{print ($2 < -120)}')" = 1 ]; }
poll 15 silent || fail "the released chord does not fall silent: $(ask level level)"
settled() { shot "$w" "$work/now.png"; [ "$(differing "$work/patch.png" "$work/now.png" "$wave")" -le 20 ]; }
poll 1 settled || fail "a second after the chord fell silent the live view is not the patch's table"
sleep 1
shot "$w" "$work/later.png"
[ "$(differing "$work/now.png" "$work/later.png" "$wave")" -le 20 ] || fail "the live view kept changing in silence"
echo "lv2: window sizes, picture, drag, fine drag, reset, host changes, a user's preset, the wheel, one trace per voice and the return to the patch in silence hold"
