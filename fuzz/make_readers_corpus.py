#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpus of the readers' fuzzer into fuzz/readers/corpus/.

Each seed is one byte of import options (see fuzz_readers.cpp), then a file: small song files and
presets in every form the parsers know (headers, patch lines, cells with velocity and delay,
rests, mid-song changes, comments, a byte-order mark), and Standard MIDI Files of types 0 and 1
with tempo changes, running status, the pedal and the controllers the note logic reads, mapped
controllers, system-exclusive messages, meta events and a track that ends early.
"""
import os
import struct
import sys


def variable(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def track(events, end=True):
    """events: (delta, bytes) pairs; an End-of-Track follows unless end is False."""
    body = b"".join(variable(d) + e for d, e in events)
    if end:
        body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def midi(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


def seeds():
    yield "song_rows", 0x04, (b"tempo = 140\nticks-per-beat = 6\ntracks = 2\nOsc1Mode = 64  # comment\n\n"
                              b"C#4 v90 | E-4 d32 | Filter1Cut = 1000 PitchGlide=20\nrest 2\r\n"
                              b"off | ---\n--- |  | Osc1Shape=5\n")
    yield "song_bom", 0x00, b"\xef\xbb\xbftracks = 1\nc-4 v128 d127\n...\nOFF\n"
    yield "preset", 0x00, (b"# pad\nOsc1Mode = 128\nFilter1Cut=20000\nRelease = 127\nOsc2DblPitch = 65535\n")
    on, off = bytes([0x90, 60, 100]), bytes([0x80, 60, 64])
    yield "midi_type0", 0x03, midi(0, 96, [track([
        (0, b"\xff\x51\x03\x07\xa1\x20"), (0, on), (48, off),
        (0, b"\xb0\x40\x7f"), (0, b"\x90\x40\x50"), (24, b"\x44\x50"), (24, b"\xb0\x40\x00"),
        (10, b"\xb0\x01\x40"), (10, b"\xe0\x00\x40"), (10, b"\xc0\x05"), (10, b"\xd0\x30"),
        (10, b"\xb0\x7b\x00"), (0, b"\xf0\x03\x7e\x09\xf7"), (0, b"\xff\x01\x04text"),
        (96, b"\x80\x40\x00"), (0, b"\x80\x44\x00")])])
    yield "midi_type1", 0x45, midi(1, 480, [
        track([(0, b"\xff\x51\x03\x0f\x42\x40"), (960, b"\xff\x51\x03\x03\xd0\x90"),
               (0, b"\xff\x58\x04\x04\x02\x18\x08")]),
        track([(0, bytes([0x91, 72, 127])), (480, bytes([0x91, 72, 0])), (0, bytes([0x99, 36, 90])),
               (480, bytes([0x89, 36, 0]))]),
        track([(100, bytes([0x92, 119, 1])), (0, bytes([0x92, 120, 1])), (1000, bytes([0xb2, 120, 0]))])])
    yield "midi_truncated", 0x40, midi(0, 96, [track([(0, on), (48, off), (0, on)], end=False)])[:-2]
    yield "midi_chord", 0x81, midi(0, 24, [track([(0, bytes([0x90, 40 + i, 100])) for i in range(24)] +
                                                 [(24, bytes([0x80, 40 + i, 0])) for i in range(24)])])


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "readers", "corpus")
    os.makedirs(out, exist_ok=True)
    for name, choice, data in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([choice]) + data)


if __name__ == "__main__":
    main()
