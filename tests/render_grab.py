#!/usr/bin/env python3
"""Reads a --record-video stream on standard input and writes frame N (from 0)
as a PPM file, whole or the rectangle X,Y,W,H of it (pixels, top-left origin).
Usage: render_grab.py N OUT.ppm [X,Y,W,H]
N may be a list "N1,N2,..." of frames in order: each is written to OUT with
"-N" before its ".ppm"."""
import sys, re
frames = [int(v) for v in sys.argv[1].split(',')]
many = len(frames) > 1
crop = [int(v) for v in sys.argv[3].split(',')] if len(sys.argv) > 3 else None
inp = sys.stdin.buffer
i = 0
while True:
    head = b''
    while head.count(b'\n') < 3:
        c = inp.read(1)
        if not c: sys.exit(1)
        head += c
    m = re.match(rb'P6\n(\d+) (\d+)\n255\n', head)
    w, h = int(m.group(1)), int(m.group(2))
    data = inp.read(w * h * 3)
    if i == frames[0]:
        out = sys.argv[2][:-4] + '-%d.ppm' % i if many else sys.argv[2]
        if crop:
            x, y, cw, ch = crop
            if x < 0 or y < 0 or cw <= 0 or ch <= 0 or x + cw > w or y + ch > h:
                sys.exit('crop %s lies outside the %dx%d frame' % (sys.argv[3], w, h))
            data = b''.join(data[((y + r) * w + x) * 3:((y + r) * w + x + cw) * 3] for r in range(ch))
            head = b'P6\n%d %d\n255\n' % (cw, ch)
        open(out, 'wb').write(head + data)
        frames.pop(0)
        if not frames:
            sys.exit(0)
    i += 1
