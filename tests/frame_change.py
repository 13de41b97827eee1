#!/usr/bin/env python3
"""Tells whether a part of the view changed between two frames (PPM) of a
fixed camera: scripted scenery (lights, crowds, flags) moves or changes
colour while the ground stays put.

Usage: frame_change.py A.ppm B.ppm [changed|same]:X,Y,W,H:LIMIT ...
Each rectangle (pixels, top-left origin) is held to its rule: "changed"
needs a mean absolute difference per channel (0..255) of at least LIMIT,
"same" at most LIMIT.  Prints each region's difference; exits 1 when a rule
fails.  Only the standard library is used.
"""
import sys

from render_compare import compare, read_ppm


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    wa, ha, a = read_ppm(sys.argv[1])
    wb, hb, b = read_ppm(sys.argv[2])
    if (wa, ha) != (wb, hb):
        raise SystemExit('the frames differ in size')
    failed = False
    for rule in sys.argv[3:]:
        kind, rect, limit = rule.split(':')
        x, y, cw, ch = (int(v) for v in rect.split(','))
        if kind not in ('changed', 'same') or x < 0 or y < 0 or cw <= 0 or ch <= 0 or x + cw > wa or y + ch > ha:
            raise SystemExit('bad region ' + rule)
        d = compare(a, b, wa, y, y + ch, x, x + cw, 1)[0]
        ok = d >= float(limit) if kind == 'changed' else d <= float(limit)
        print('  %s %s: %.2f (%s %s)' % (kind, rect, d, '>=' if kind == 'changed' else '<=', limit))
        failed = failed or not ok
    sys.exit(1 if failed else 0)


main()
