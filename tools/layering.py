#!/usr/bin/env python3
"""Checks that every #include of our sources points down the layers.

Layers, bottom to top (a file may include its own layer and any below):

  0 core      core/
  1 platform  platform/
  2 files     files/ (with files/images/)
  3 track     track/ world data, and bike/shapes
  4 bike      bike/
  5 sim       race/ replay/ net/ script/ audio/
  6 session   track/reset (the session reset, on top of the simulation)
  7 window    gfx/ ui/ editor/
  8 app       app/ server/ tools/

Third-party headers belong to one layer each: SDL to the window-side files
of platform/, ODE to bike/, duktape to script/, nettle, libpng and zlib to
files/.  A header of bike/ named *_internal.h is private to bike/ and the
ride harness in tools/ride/ (and to the tests and benchmarks that look inside
a bike).

Usage: layering.py SOURCE_DIR.  Prints one line per fault and exits 1 when
there is any.  tests/, bench/ and fuzz/ are not checked: they may reach any
layer, and the test binaries' link lines keep the simulation tests off the
window.
"""
import os
import re
import sys

LAYER_NAMES = ["core", "platform", "files", "track", "bike", "sim", "session", "window", "app"]

# (path prefix, layer); the longest matching prefix wins.
LAYER_OF_PATH = [
    ("core/", 0),
    ("platform/", 1),
    ("files/", 2),
    ("track/", 3),
    ("bike/shapes.", 3),
    ("bike/", 4),
    ("race/", 5),
    ("replay/", 5),
    ("net/", 5),
    ("script/", 5),
    ("audio/", 5),
    ("track/reset.", 6),
    ("gfx/", 7),
    ("ui/", 7),
    ("editor/", 7),
    ("app/", 8),
    ("server/", 8),
    ("tools/", 8),
]

CHECKED = [prefix for prefix, _ in LAYER_OF_PATH]
UNCHECKED = ("tests/", "bench/", "fuzz/")

BIKE_INSIDERS = ("bike/", "tools/ride/")

PLATFORM_WINDOW = ("platform/window.", "platform/input.", "platform/msgbox.", "platform/audio_device.")

# Third-party headers (by the start of the include name) and the files
# allowed to include them.
THIRD_PARTY = [
    ("SDL", PLATFORM_WINDOW),
    ("ode/", ("bike/",)),
    ("duktape", ("script/",)),
    ("nettle/", ("files/",)),
    ("png.h", ("files/images/",)),
    ("zlib.h", ("files/",)),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    best = None
    for prefix, layer in LAYER_OF_PATH:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, layer)
    return None if best is None else best[1]


def faults_in(root, rel):
    faults = []
    here = layer_of(rel)
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = "%s:%d" % (rel, number)
            if kind == "<":
                for start, owners in THIRD_PARTY:
                    if name.startswith(start) and not rel.startswith(owners):
                        faults.append("%s: <%s> belongs to %s only" % (where, name, ", ".join(owners)))
                continue
            target = layer_of(name)
            if target is None:
                continue  # generated headers and the like
            if target > here:
                faults.append("%s: %s layer includes \"%s\" of the %s layer above it"
                              % (where, LAYER_NAMES[here], name, LAYER_NAMES[target]))
            if (name.startswith("bike/") and name.endswith("_internal.h")
                    and not rel.startswith(BIKE_INSIDERS)):
                faults.append("%s: \"%s\" is private to bike/" % (where, name))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = []
    checked = 0
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            if rel.startswith(UNCHECKED) or not rel.startswith(tuple(CHECKED)):
                continue
            checked += 1
            faults += faults_in(root, rel)
    for fault in sorted(faults):
        print(fault)
    if faults:
        print("%d include(s) point up a layer or reach a third-party library out of place" % len(faults))
        return 1
    print("%d files checked: every include points down" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
