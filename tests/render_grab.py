#!/usr/bin/env python3
"""Reads a --record-video stream on standard input and writes frame N (from 0)
as a PPM file.  Usage: render_grab.py N OUT.ppm"""
import sys, re
n = int(sys.argv[1]); out = sys.argv[2]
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
    if i == n:
        open(out, 'wb').write(head + data)
        sys.exit(0)
    i += 1
