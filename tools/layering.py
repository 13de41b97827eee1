#!/usr/bin/env python3
"""Checks that every #include of our sources points down the layers.

A folder belongs to one layer; the table below says which.  A file may
include headers of the layers below its own, and of its own layer when the
folders of that layer do not include each other in a loop.  Two layers on
the same level (app and the window side) never include each other.

Three more rules:
- Window-free layers (everything but the window and game layers) never
  include a window-side header: gfx/, ui/, editor/, game/ or the window
  side of platform/.  Tools, the race server and the simulation tests link
  them without SDL or GL.
- Third-party headers belong to one layer each: SDL to the window side of
  platform/, ODE to bike/, duktape to script/, nettle, libpng and zlib to
  files/.
- A header of bike/ named *_internal.h is private to bike/ and the ride
  harness in tools/ride/ (and to the tests and benchmarks that look inside
  a bike).

Usage: layering.py SOURCE_DIR.  Prints one line per fault and exits 1 when
there is any.  tests/, bench/ and fuzz/ are not checked: they may reach any
layer, and the test binaries' link lines keep the simulation tests off the
window.
"""
import os
import re
import sys

# (layer, level, folders), bottom to top.
LAYERS = [
    ("core", 0, ["core"]),
    ("platform", 1, ["platform"]),
    ("files", 2, ["files"]),
    ("track", 3, ["track"]),
    ("bike", 4, ["bike"]),
    ("sim", 5, ["race", "replay", "net", "script", "audio"]),
    ("session", 6, ["session"]),
    ("window", 7, ["gfx", "ui", "editor"]),
    ("app", 7, ["app"]),
    ("game", 8, ["game"]),
    ("programs", 8, ["server", "tools"]),
]
WINDOW_LAYERS = ("window", "game")
PLATFORM_WINDOW = ("platform/window.", "platform/input.", "platform/msgbox.", "platform/audio_device.")

LAYER_OF_FOLDER = {folder: (name, level) for name, level, folders in LAYERS for folder in folders}
UNCHECKED = ("tests", "bench", "fuzz")

BIKE_INSIDERS = ("bike/", "tools/ride/")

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


def folder_of(path):
    return path.split("/", 1)[0] if "/" in path else None


def window_side(path):
    layer = LAYER_OF_FOLDER.get(folder_of(path))
    return (layer is not None and layer[0] in WINDOW_LAYERS) or path.startswith(PLATFORM_WINDOW)


def faults_in(root, rel, folder_edges):
    faults = []
    here_folder = folder_of(rel)
    here, here_level = LAYER_OF_FOLDER[here_folder]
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
            folder = folder_of(name)
            if folder not in LAYER_OF_FOLDER:
                continue  # generated headers and the like
            target, target_level = LAYER_OF_FOLDER[folder]
            if target_level > here_level or (target_level == here_level and target != here):
                faults.append("%s: %s layer includes \"%s\" of the %s layer %s"
                              % (where, here, name, target, "above it" if target_level > here_level else "beside it"))
            elif here not in WINDOW_LAYERS and window_side(name) and not rel.startswith(PLATFORM_WINDOW):
                faults.append("%s: window-free %s layer includes the window-side \"%s\"" % (where, here, name))
            elif target == here and folder != here_folder:
                folder_edges.setdefault(here_folder, {}).setdefault(folder, where)
            if (name.startswith("bike/") and name.endswith("_internal.h")
                    and not rel.startswith(BIKE_INSIDERS)):
                faults.append("%s: \"%s\" is private to bike/" % (where, name))
    return faults


def folder_loops(edges):
    """Faults for folders of one layer that include each other in a loop."""
    faults = []
    state = {}

    def visit(folder, path):
        state[folder] = "open"
        for other, where in sorted(edges.get(folder, {}).items()):
            if state.get(other) == "open":
                loop = path[path.index(other):] + [other]
                faults.append("%s: folders include each other in a loop: %s" % (where, " -> ".join(loop)))
            elif other not in state:
                visit(other, path + [other])
        state[folder] = "done"

    for folder in sorted(edges):
        if folder not in state:
            visit(folder, [folder])
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = []
    edges = {}
    checked = 0
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            top = folder_of(rel)
            if top in UNCHECKED:
                continue
            if top not in LAYER_OF_FOLDER:
                if top is not None:
                    faults.append("%s: the folder %s/ has no layer in tools/layering.py" % (rel, top))
                continue
            checked += 1
            faults += faults_in(root, rel, edges)
    faults += folder_loops(edges)
    for fault in sorted(faults):
        print(fault)
    if faults:
        print("%d include(s) point up or sideways, loop between folders, or reach a library out of place"
              % len(faults))
        return 1
    print("%d files checked: every include points down" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
