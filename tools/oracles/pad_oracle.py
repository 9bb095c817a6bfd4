#!/usr/bin/python3
"""The drawing pad's ink, computed from the pad's line rule: each segment's coordinates
moved back by 1 and kept `margin` from the mask's edges, a Bresenham walk along the major
axis with a distance term per step, the pixel and its two minor-axis neighbours plotted
as 255 - distance * 255 / 1500 (0 .. 255, the larger value kept), plots outside the
mask skipped. Divisions truncate toward zero, as the pad's integers do.

stdin, one JSON object a line: {"mask": [W, H], "margin": m, "segments": [[x0, y0, x1, y1], ...]}
stdout, one line a case: the W x H mask bytes as hex, rows from the top.
"""
import json
import math
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("pad_oracle.py needs the Python module numpy: apt-get install python3-numpy")


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def step(v):
    return -1 if v < 0 else 1


def segment(mask, margin, x0, y0, x1, y1):
    h, w = mask.shape

    def fit(v, size):
        return min(max(v - 1, margin), size - margin)

    x0, x1, y0, y1 = fit(x0, w), fit(x1, w), fit(y0, h), fit(y1, h)
    dx, dy = x1 - x0, y1 - y0
    if abs(dy) < abs(dx):
        big, small = abs(dx), abs(dy)
        major, minor = (step(dx), 0), (0, step(dy))
    else:
        big, small = max(abs(dy), 1), abs(dx)
        major, minor = (0, step(dy)), (step(dx), 0)
    k = 100000 // (2 * math.isqrt(big * big + small * small))
    px, py, t, e = x0, y0, 0, 2 * small - big

    def plot(x, y, d):
        if 0 <= x < w and 0 <= y < h:
            v = min(255, max(0, 255 - tdiv(d * 255, 1500)))
            mask[y, x] = max(mask[y, x], v)

    for _ in range(big + 1):
        t = t * k
        plot(px, py, tdiv(t, 100))
        plot(px + minor[0], py + minor[1], tdiv(2 * big * k - t, 100))
        plot(px - minor[0], py - minor[1], tdiv(2 * big * k + t, 100))
        if e < 0:
            t = big + e
            px, py = px + major[0], py + major[1]
            e += 2 * small
        else:
            t = e - big
            px, py = px + major[0] + minor[0], py + major[1] + minor[1]
            e += 2 * small - 2 * big


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        w, h = case["mask"]
        mask = np.zeros((h, w), dtype=np.int64)
        for s in case["segments"]:
            segment(mask, case["margin"], *s)
        print(mask.astype(np.uint8).tobytes().hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
