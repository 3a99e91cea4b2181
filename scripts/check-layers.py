#!/usr/bin/env python3
"""Check that every include follows the layering of the sources.

Usage: python3 scripts/check-layers.py [SOURCE_DIR]

The engine's layers, from the bottom: platform, foundation, storage, tables,
session, sql. A unit may include its own layer and the layers below it. The
application, the components and the tools reach sessions and SQL only
through the flat interface's headers; the few units of the tools that need
more are listed below with the reason. Prints every include that breaks the
rule and exits with status 1 when there is one.
"""
import os
import re
import sys

LAYERS = ["platform", "engine/foundation", "engine/storage", "engine/tables", "engine/session", "engine/sql"]

# The flat interface: the only session and SQL headers above the engine.
FLAT = {
    "engine/session/VlmFlatInterface.h",
    "engine/session/VlmTableHandles.h",
    "engine/sql/VlmStatementHandles.h",
}

# Units above the engine that read engine objects directly, and why.
RICHER = {
    # DESCRIBE and the table list read column, index and constraint
    # definitions and the database's file list: no flat function gives them.
    "tools/vlmsql/SchemaCommands.cpp": {"engine/session/VlmSession.h"},
    # Cells are printed from the typed column values of the accessor.
    "tools/vlmsql/ResultPrinter.cpp": {"engine/session/VlmAccessor.h"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    for i, layer in enumerate(LAYERS):
        if path.startswith(layer + "/"):
            return i
    return None


def check(root):
    faults = []
    for top in LAYERS + ["components", "app", "tools"]:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                own = layer_of(path)
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        used = layer_of(target)
                        if used is None:
                            continue
                        if own is not None:
                            bad = used > own
                        else:
                            bad = (LAYERS[used] in ("engine/session", "engine/sql") and target not in FLAT
                                   and target not in RICHER.get(path, set()))
                        if bad:
                            faults.append(f"{path}:{number}: includes {target}")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(root)
    for fault in faults:
        print(fault)
    print(f"layers: {len(faults)} include(s) against the layering")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
