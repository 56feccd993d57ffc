#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpus of the machine fuzzer into fuzz/corpus/.

Each seed is an input in the harness's format (see fuzz_machine.cpp): eight bytes of timing, then
operations. Together the seeds reach every operation: raw block writes, parameter and note
writes, ApplyParameters, renders from 0 to 4096 samples, track counts, releases, commands and
value texts, at the lowest and highest sample rates and tick lengths.
"""
import os
import struct
import sys

WRITE_GLOBAL, WRITE_TRACK, APPLY, RENDER, SET_TRACKS, RELEASE_ALL, RUN_COMMAND, FORMAT, NOTE, PARAM = range(10)

# (index, width) of the global parameters by name, in value-block order.
NAMES = ("Osc1Mode Osc1Shape Osc1ShapeFast Osc1ShapeSlow Osc1Strength Osc1StrengthFast "
         "Osc1StrengthSlow Osc1Width Osc1Shift Osc1Pitch Osc1Attack Osc1Decay Osc1Sustain "
         "Osc1Release Osc1Mix Osc2Mode Osc2Shape Osc2ShapeFast Osc2ShapeSlow Osc2Strength "
         "Osc2StrengthFast Osc2StrengthSlow Osc2Width Osc2Shift Osc2Pitch Osc2Double Osc2DblPitch "
         "Osc2DblPitchLin Osc2Attack Osc2Decay Osc2Sustain Osc2Release Osc2Mix Filter1Cut "
         "Filter1Emph Filter1Envelope Filter1KeyTrack Filter1Depth Filter1Speed Filter1LfoWave "
         "Filter1Mode FilterAttack FilterDecay FilterSustain FilterRelease PitchAttack PitchDecay "
         "PitchSustain PitchRelease PitchEnv PitchDepth PitchSpeed PitchWave PitchGlide Attack Decay "
         "Sustain Release AmpDepth AmpSpeed AmpWave LFO1Depth LFO1Speed LFO1Wave").split()
INDEX = {name: i for i, name in enumerate(NAMES)}


class Seed:
    def __init__(self, rate=44100, tick=5512):
        self.data = struct.pack("<II", rate - 8000, tick - 1)

    def op(self, code, payload=b""):
        self.data += bytes([code]) + payload
        return self

    def param(self, name, value):
        return self.op(PARAM, struct.pack("<BH", INDEX[name], value))

    def note(self, track, note, velocity=100, delay=0):
        return self.op(NOTE, bytes([track, note, velocity, delay]))

    def render(self, count):
        return self.op(RENDER, struct.pack("<H", count))

    def apply(self):
        return self.op(APPLY)


def note_byte(semitone):
    return (semitone // 12) * 16 + semitone % 12 + 1


def seeds():
    # A few notes played, held and released.
    s = Seed().op(SET_TRACKS, struct.pack("<i", 4))
    for t in range(4):
        s.note(t, note_byte(48 + 4 * t))
    s.apply()
    for _ in range(8):
        s.render(256)
    s.op(RELEASE_ALL)
    for _ in range(4):
        s.render(1024)
    yield "notes_held_and_released", s

    # Every stage on, shapes drifting, renders of awkward lengths.
    s = Seed()
    for name, v in [("Osc2Mix", 30000), ("Osc2Double", 20000), ("Osc2DblPitch", 17000),
                    ("Filter1Envelope", 30000), ("Filter1Emph", 32767), ("Filter1Depth", 100),
                    ("Filter1Speed", 90), ("PitchDepth", 60), ("PitchSpeed", 80), ("AmpDepth", 127),
                    ("AmpSpeed", 70), ("PitchGlide", 40), ("Osc1ShapeFast", 30000),
                    ("Osc1StrengthSlow", 2000), ("Osc2ShapeSlow", 32767), ("Osc2StrengthFast", 0),
                    ("Osc1Mode", 128), ("Osc2Shift", 20000), ("Filter1Mode", 2)]:
        s.param(name, v)
    s.op(SET_TRACKS, struct.pack("<i", 20))
    for t in range(20):
        s.note(t, note_byte(24 + 4 * t), 128, t * 6)
    s.apply()
    for count in (0, 1, 31, 32, 33, 4096, 70, 8):
        s.render(count)
    yield "heavy_drifting", s

    # Raw bytes over both whole blocks, then a tick and renders.
    s = Seed(22050, 1000)
    s.op(WRITE_GLOBAL, bytes([0, 91]) + bytes((i * 37 + 11) % 256 for i in range(91)))
    s.op(WRITE_TRACK, bytes([0, 60]) + bytes((i * 53 + 7) % 256 for i in range(60)))
    s.apply().render(512).render(4096)
    yield "raw_blocks", s

    # Values past every parameter's maximum (the largest that are not no-value codes).
    s = Seed(8000, 1)
    for name in NAMES:
        wide = name not in ("Osc1Mode", "Osc2Mode") and not any(
            name.endswith(x) for x in ("Attack", "Decay", "Sustain", "Release", "Depth", "Speed",
                                       "Wave", "Mode", "Env", "Glide"))
        # Attacks stay short so that the loud values are heard within the seed's renders.
        s.param(name, 0 if name.endswith("Attack") else 65534 if wide else 254)
    s.op(SET_TRACKS, struct.pack("<i", 20))
    for t in range(20):
        s.note(t, 254 - t, 254, 254)
    s.apply()
    for _ in range(6):
        s.render(4096)
    yield "past_maximum", s

    # Track counts, commands and value texts at the edges of int32.
    s = Seed(192000, 1 << 20)
    for count in (0, -1, 21, -2**31, 2**31 - 1, 5):
        s.op(SET_TRACKS, struct.pack("<i", count)).note(0, 0x41).apply().render(64)
    for index in (1, -1, 2**31 - 1, -2**31):
        s.op(RUN_COMMAND, struct.pack("<i", index))
    for index in list(range(-1, 68)) + [2**31 - 1, -2**31]:
        for value in (0, 128, 32768, -1, 2**31 - 1, -2**31):
            s.op(FORMAT, struct.pack("<ii", index, value))
    s.op(RELEASE_ALL).render(100)
    yield "tracks_commands_texts", s

    # Long trigger delays on a long tick, retriggered and released before they fire.
    s = Seed(96000, 1 << 20)
    s.op(SET_TRACKS, struct.pack("<i", 3))
    s.note(0, 0x35, 255, 127).note(1, 0x35, 0, 255).note(2, 255, 255, 1).apply()
    s.render(4096).note(0, 255, 255, 0).apply().render(4096)
    yield "delays_and_releases", s


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, seed in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed.data)


if __name__ == "__main__":
    main()
