#!/usr/bin/env python3
"""Says whether a rider of a recorded race rode forward along the track.

Usage: menus_player_ride.py DEMO RIDER-NAME KORVAX-RACE

The rider is found by its name in the demo's header (riders take the slots
in header order when the demo is played), the demo is replayed without a
window by korvax-race with that slot traced every half second, and the
trace must show the bike under throttle after the gate dropped and carried
at least MIN_FORWARD feet down the start straight: along the heading it had
at the gate, from where it waited.  Exits 0 when it did, 1 (with the reason)
when not.
"""
import math
import re
import subprocess
import sys

MIN_FORWARD = 80.0   # feet down the start straight

TRACE = re.compile(r"t=(-?[\d.]+) slot (\d+) at \((-?[\d.]+) (-?[\d.]+) (-?[\d.]+)\) "
                   r"heading \((-?[\d.]+) (-?[\d.]+)\) v=(-?[\d.]+) roll=(-?[\d.]+) thr=(-?[\d.]+) .* gates=(\d+)")


def rider_index(demo, name):
    """The header's riders: a pipe line, the number, the name, a blank line."""
    with open(demo, "rb") as f:
        first = f.readline().decode("latin-1").split()
        if len(first) < 2 or not first[0].startswith("QZ"):
            sys.exit("not a demo header: %r" % first)
        riders = int(first[1])
        f.readline()  # the track folder
        for i in range(riders):
            lines = [f.readline().decode("latin-1").rstrip("\r\n") for _ in range(4)]
            if lines[2] == name:
                return i
    return -1


def main():
    demo, name, race = sys.argv[1:4]
    slot = rider_index(demo, name)
    if slot < 0:
        print("no rider named %r in %s" % (name, demo))
        return 1
    run = subprocess.run([race, "--play", demo, "--trace", str(slot), "--results", "/dev/null"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
    rows = []
    for line in run.stderr.decode("latin-1").splitlines():
        m = TRACE.search(line)
        if m and int(m.group(2)) == slot:
            rows.append(dict(t=float(m.group(1)), x=float(m.group(3)), z=float(m.group(5)), hx=float(m.group(6)),
                             hz=float(m.group(7)), thr=float(m.group(10)), gates=int(m.group(11))))
    if not rows:
        print("korvax-race traced nothing of slot %d (status %d)" % (slot, run.returncode))
        return 1
    gate = ([r for r in rows if r["t"] <= 0] or rows[:1])[-1]
    length = math.hypot(gate["hx"], gate["hz"])
    if length < 0.5:
        print("no heading at the gate: %r" % gate)
        return 1
    hx, hz = gate["hx"] / length, gate["hz"] / length
    racing = [r for r in rows if r["t"] > 0]
    forward = max(((r["x"] - gate["x"]) * hx + (r["z"] - gate["z"]) * hz for r in racing), default=0.0)
    throttle = max((r["thr"] for r in racing), default=0.0)
    print("rider %d (%s): throttle up to %.2f, %.0f ft down the start straight, %d timing gates passed"
          % (slot, name, throttle, forward, max((r["gates"] for r in racing), default=0)))
    if throttle < 0.9:
        print("the throttle was never held")
        return 1
    if forward < MIN_FORWARD:
        print("the bike went less than %.0f ft forward from the gate" % MIN_FORWARD)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
