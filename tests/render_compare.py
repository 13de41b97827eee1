#!/usr/bin/env python3
"""Compares a frame (PPM) with a reference picture (PNG, 8-bit RGB).

Usage: render_compare.py FRAME.ppm REFERENCE.png [X0,Y0,X1,Y1 ...]
Prints the mean absolute difference per channel (0..255) and the share of
pixels that differ by more than 48 in some channel, over the whole picture
and over its lower half (where the ground is); exits 1 when either passes
its limit.  Each rectangle given after the pictures (pixels, top-left
origin) is held to the tighter region limits, so that a missing or garbled
small thing there (a line of HUD text, a gauge, a rider) fails.  Only the
standard library is used.
"""
import struct
import sys
import zlib

MEAN_LIMIT = 14.0      # a blank, garbled or groundless frame is far beyond
SHARE_LIMIT = 0.20
REGION_MEAN_LIMIT = 6.0
REGION_SHARE_LIMIT = 0.05


def read_ppm(path):
    data = open(path, 'rb').read()
    parts = data.split(maxsplit=4)
    if parts[0] != b'P6':
        raise SystemExit('not a P6 picture: ' + path)
    w, h = int(parts[1]), int(parts[2])
    return w, h, data[len(data) - w * h * 3:]


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit('not a PNG: ' + path)
    at, idat, w = 8, b'', 0
    while at < len(data):
        n, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b'IHDR':
            w, h, depth, colour = struct.unpack('>IIBB', body[:10])
            if depth != 8 or colour != 2:
                raise SystemExit('reference must be 8-bit RGB: ' + path)
        elif kind == b'IDAT':
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    stride = w * 3
    out = bytearray(stride * h)
    prev = bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b = prev[x]
            c = prev[x - 3] if x >= 3 else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return w, h, bytes(out)


def compare(frame, ref, w, y0, y1, x0=0, x1=None, step=2):
    total, far, n = 0, 0, 0
    x1 = w if x1 is None else x1
    for y in range(y0, y1, step):
        row = y * w * 3
        for x in range(x0 * 3, x1 * 3, 3 * step):
            d = 0
            for k in range(3):
                e = abs(frame[row + x + k] - ref[row + x + k])
                total += e
                d = max(d, e)
            far += d > 48
            n += 1
    return total / (3.0 * n), far / float(n)


def main():
    fw, fh, frame = read_ppm(sys.argv[1])
    rw, rh, ref = read_png(sys.argv[2])
    if (fw, fh) != (rw, rh):
        print('size %dx%d differs from the reference %dx%d' % (fw, fh, rw, rh))
        return 1
    ok = True
    for name, y0 in (('whole', 0), ('ground', fh // 2)):
        mean, share = compare(frame, ref, fw, y0, fh)
        print('%s: mean difference %.2f, %.1f%% of pixels far off' % (name, mean, share * 100))
        ok = ok and mean <= MEAN_LIMIT and share <= SHARE_LIMIT
    for arg in sys.argv[3:]:
        x0, y0, x1, y1 = (int(v) for v in arg.split(','))
        mean, share = compare(frame, ref, fw, max(0, y0), min(fh, y1), max(0, x0), min(fw, x1), 1)
        print('%s: mean difference %.2f, %.1f%% of pixels far off' % (arg, mean, share * 100))
        ok = ok and mean <= REGION_MEAN_LIMIT and share <= REGION_SHARE_LIMIT
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
