#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts a MIDI region on a track of a saved Ardour session, as a recording would have left it:
# a Standard MIDI File among the session's MIDI files, its source and its region in the session
# file. Ardour's Lua session has no call that makes a region, so the test writes one here.
#   ardour_midi_region.py SESSION_DIR SNAPSHOT TRACK BEATS BEAT:HEX...
# BEATS is the region's length; each BEAT:HEX is one message at that beat (1920 ticks a beat),
# its bytes in hex (1:904564 is A4's note-on at beat 1).
import glob
import re
import struct
import sys

TICKS = 1920  # per beat, the file's resolution and Ardour's


def variable(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def smf(messages):
    track, at = b"", 0
    for tick, data in sorted(messages, key=lambda m: m[0]):
        track += variable(tick - at) + data
        at = tick
    track += variable(0) + b"\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" +
            struct.pack(">I", len(track)) + track)


def main():
    folder, snapshot, name, beats = sys.argv[1:5]
    messages = []
    for m in sys.argv[5:]:
        beat, data = m.split(":")
        messages.append((round(float(beat) * TICKS), bytes.fromhex(data)))
    (midifiles,) = glob.glob(f"{folder}/interchange/*/midifiles")
    with open(f"{midifiles}/{name}-region.mid", "wb") as f:
        f.write(smf(messages))

    path = f"{folder}/{snapshot}.ardour"
    session = open(path).read()
    source_id, whole_id, region_id = 900001, 900002, 900003
    length = round(float(beats) * TICKS)
    # A region in beat time: positions are "b" and ticks, a length is a distance "@" its start.
    region = ('<Region name="{n}" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" '
              'whole-file="{w}" import="0" external="0" sync-marked="0" left-of-split="0" '
              'right-of-split="0" hidden="0" position-locked="0" valid-transients="0" start="b0" '
              f'length="b{length}@b0" position="b0" sync-position="b0" ancestral-start="b0" '
              'ancestral-length="b0@b0" stretch="1" shift="1" layering-index="0" tags="" '
              f'id="{{i}}" type="midi" first-edit="nothing" source-0="{source_id}" '
              f'master-source-0="{source_id}"/>')
    source = (f'<Source name="{name}-region.mid" type="midi" flags="" id="{source_id}" '
              f'captured-for="{name}" origin=""/>')
    session, sources = re.subn(r"<Sources/>", f"<Sources>{source}</Sources>", session)
    session, regions = re.subn(r"<Regions/>", "<Regions>" +
                               region.format(n=name, w=1, i=whole_id) + "</Regions>", session)
    session, playlists = re.subn(
        rf'(<Playlist [^>]*name="{re.escape(name)}"[^>]*?)/>',
        lambda p: p.group(1) + ">" + region.format(n=name + ".1", w=0, i=region_id) +
        "</Playlist>", session)
    if (sources, regions, playlists) != (1, 1, 1):
        sys.exit(f"{path}: no empty sources, regions or playlist {name} to fill")
    open(path, "w").write(session)


main()
