#!/usr/bin/env python3
"""Checks that every folder includes only the folders below it.

Reads the #include "folder/..." lines of the sources and compares each folder pair with the
table below. Prints each include that crosses a layer the wrong way and exits 1 when there is
one. Tests, benchmarks and the public headers' users outside the tree are not checked.
"""
import pathlib
import re
import sys

GROUND = {"platform", "log"}
CORE = GROUND | {"engine", "media", "monitor"}
LINE_RUNTIME = CORE | {"runtime"}
LINE_TYPES = {"xms", "sip", "virline"}
# The folder -> the folders it may include (besides itself and the public headers, zadiz/).
ALLOWED = {
    "platform": set(),
    "log": {"platform"},
    "engine": GROUND,
    "media": GROUND,
    "monitor": GROUND,
    # Families that need no line see a program through the engine only.
    "builtins": GROUND | {"engine"},
    "db": GROUND | {"engine"},
    "net": GROUND | {"engine"},
    "runtime": CORE,
    # Line types reach the grid's key display through the call interface, not the monitor; the
    # virtual line is the exception, its keys are typed into that grid.
    "xms": LINE_RUNTIME - {"monitor"},
    "sip": LINE_RUNTIME - {"monitor"},
    "virline": LINE_RUNTIME,
    # Line-bound families; speech plays on the sound-card player of the virtual line.
    "linebuiltins": LINE_RUNTIME | {"builtins", "virline"},
    "boardsim": GROUND | {"xms"},
    "api": LINE_RUNTIME | LINE_TYPES | {"builtins", "linebuiltins", "db", "net"},
    "cluster": LINE_RUNTIME | LINE_TYPES | {"builtins", "linebuiltins", "db", "net"},
    "app": LINE_RUNTIME | LINE_TYPES | {"builtins", "linebuiltins", "db", "net", "api", "cluster"},
    "console": LINE_RUNTIME | LINE_TYPES | {"builtins", "linebuiltins", "db", "net", "api", "cluster", "app"},
    "tools": GROUND | {"engine", "media", "builtins"},
    "include": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def main() -> int:
    top = pathlib.Path(__file__).resolve().parent.parent
    bad = []
    for folder, allowed in ALLOWED.items():
        base = top / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in {".h", ".hpp", ".c", ".cc", ".cpp", ".in"}:
                continue
            for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if target in (folder, "zadiz") or target not in ALLOWED:
                    continue
                if target not in allowed:
                    bad.append(f"{path.relative_to(top)}:{n}: {folder}/ may not include {target}/")
    for b in bad:
        print(b)
    if bad:
        print(f"layers: {len(bad)} include(s) cross a layer the wrong way (table in scripts/layers.py)")
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
