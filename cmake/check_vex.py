#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when a VEX- or EVEX-encoded instruction lies outside the 256-bit functions.

The 256-bit kernels live in namespaces named avx2 and nothing else may use the wider encodings: a
128-bit path that did (an inline helper compiled for AVX2 and kept by the linker, say) would crash
on a processor without AVX while every test here passes.

  check_vex.py OBJDUMP FILE...   (a DLL, executables, objects or static libraries)
"""
import re
import subprocess
import sys

# Mnemonics that begin with v without being vector instructions.
NOT_VECTOR = re.compile(r"^(verr|verw|vmcall|vmlaunch|vmresume|vmxoff|vmxon|vmread|vmwrite|vmptr\w*"
                        r"|vmclear|vmfunc)$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+([a-z][a-z0-9.]*)")


def main():
    objdump, files = sys.argv[1], sys.argv[2:]
    offending = {}
    allowed = 0
    for path in files:
        dump = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", path], check=True,
                              capture_output=True, text=True).stdout
        function = "?"
        for line in dump.splitlines():
            m = FUNCTION.match(line)
            if m:
                function = m.group(1)
                continue
            m = INSTRUCTION.match(line)
            if not m or not m.group(1).startswith("v") or NOT_VECTOR.match(m.group(1)):
                continue
            if "avx2::" in function:
                allowed += 1
            else:
                offending.setdefault((path, function), m.group(1))
    for (path, function), mnemonic in sorted(offending.items()):
        print(f"{path}: {function} uses {mnemonic}")
    if offending:
        print(f"FAIL: {len(offending)} functions outside the avx2 namespaces use VEX encodings")
        return 1
    if allowed == 0:
        print("FAIL: no VEX-encoded instruction at all; the 256-bit functions are missing")
        return 1
    print(f"ok: {allowed} VEX-encoded instructions, all inside the avx2 namespaces")
    return 0


if __name__ == "__main__":
    sys.exit(main())
