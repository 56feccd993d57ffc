#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the demo song and a heavy variant of it deterministically and prints the digests of
# their samples (the WAV files' data chunks, so that a change of header leaves them alone). A
# change meant to leave the sound as it was must leave them as they were.
#   scripts/check-identity.sh [build dir]           prints the digests
#   scripts/check-identity.sh [build dir] --check   compares them with scripts/identity-digests
# A change meant to alter the sound updates scripts/identity-digests in the same commit.
# TARSK_RENDER (a renderer) and TARSK_EXAMPLES (a folder laid out as examples/) check an
# installed renderer with the installed examples instead.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
render=${TARSK_RENDER:-"$(cd "$build" && pwd)/tools/tarsk-render"}
examples=${TARSK_EXAMPLES:-examples}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$here/.."
"$render" -q "$examples/demo.song" -o "$tmp/demo.wav"
"$render" -q "$examples/demo.song" -o "$tmp/heavy.wav" --preset "$examples/presets/shift-bell.preset" \
  --set Osc2Mix=20000 --set Osc2Double=15000 --set Filter1Emph=30000 --set PitchDepth=60 \
  --set PitchSpeed=80
python3 - "$tmp/demo.wav" "$tmp/heavy.wav" > "$tmp/digests" <<'PY'
import hashlib, os, struct, sys
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit(path + ': not a WAV file')
    at, samples = 12, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
        if tag == b'data':
            samples = data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
    if samples is None:
        sys.exit(path + ': no data chunk')
    print(hashlib.md5(samples).hexdigest() + '  ' + os.path.basename(path))
PY
if [ "${2:-}" = "--check" ]; then
  if diff -u "$here/identity-digests" "$tmp/digests"; then
    echo "identity digests unchanged"
  else
    echo "the sound changed: a change meant to alter it updates scripts/identity-digests" >&2
    exit 1
  fi
else
  cat "$tmp/digests"
fi
