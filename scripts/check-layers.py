#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that every include follows the layers of the engine and prints each one that does not.

In src/, a folder includes only itself and the folders below it:
    base -> wavetable -> service -> voice -> machine -> module
and platform (operating-system services) includes only itself and may be used from wavetable up.
Tools and plug-ins drive the machine through CreateMachine and its table of operations, so they
include only the machine's interface headers; the table picture may use the wave table library.
The plug-in's interface (plugin/ui/) may also build tables with base/ and wavetable/, and of the
plug-in it includes only its parameter descriptions and the voices' hand-over, never the adapter.

    scripts/check-layers.py [repository root]      exit status 1 when an include breaks a layer
"""
import pathlib
import re
import sys

ORDER = ["base", "wavetable", "service", "voice", "machine", "module"]
# What the tools and the plug-ins may include of the engine: the host's view of the machine, the
# seams outside the host interface (deterministic tables, velocity) and the processor-count
# override that the one-processor tests use.
INTERFACE = {
    "machine/machine_base.h",
    "machine/machine_info.h",
    "machine/engine_seams.h",
    "module/host_interface.h",
    "platform/platform.h",
}
# tarsk-table draws the wave tables: it builds them with the wave table library itself.
TABLE_TOOL = ("tools/table/", {"base", "wavetable"})

# The interface: what it may include besides the machine's interface headers.
UI = "plugin/ui/"
UI_ENGINE = {"base", "wavetable"}
UI_PLUGIN = {"plugin/parameters.h", "plugin/live_voices.h", "presets.inc"}


def allowed_in_ui(target):
    """The framework's headers, the interface's own, and the few pieces of the plug-in it reads."""
    if target in INTERFACE or target in UI_PLUGIN or target.startswith(UI):
        return True
    if target.split("/")[0] in UI_ENGINE:
        return True
    return target.startswith("Distrho") or target in {"NanoVG.hpp", "Color.hpp", "Window.hpp"}


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".inc"}


def allowed_in_src(folder, target_folder):
    if target_folder == folder:
        return True
    if folder == "platform":
        return False
    if target_folder == "platform":
        return folder != "base"
    if folder not in ORDER or target_folder not in ORDER:
        return False
    return ORDER.index(target_folder) < ORDER.index(folder)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    engine = set(ORDER) | {"platform"}
    faults = []
    for path in sorted(root.glob("src/**/*")):
        if path.suffix not in SOURCES:
            continue
        folder = path.relative_to(root / "src").parts[0]
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            target_folder = target.split("/")[0]
            if target_folder in engine and not allowed_in_src(folder, target_folder):
                faults.append(f"{path.relative_to(root)}: {folder}/ includes {target}")
    for top in ("tools", "plugin"):
        for path in sorted(root.glob(f"{top}/**/*")):
            if path.suffix not in SOURCES:
                continue
            relative = path.relative_to(root).as_posix()
            if relative.startswith(UI):
                for target in INCLUDE.findall(path.read_text(errors="replace")):
                    if not allowed_in_ui(target):
                        faults.append(f"{relative}: the interface includes {target}")
                continue
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                target_folder = target.split("/")[0]
                if target_folder not in engine or target in INTERFACE:
                    continue
                if relative.startswith(TABLE_TOOL[0]) and target_folder in TABLE_TOOL[1]:
                    continue
                faults.append(f"{relative}: reaches into the engine with {target}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} includes break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
