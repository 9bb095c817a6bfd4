#!/usr/bin/env python3
"""Compositing model of the launcher's GL test page: translucent rounded squares drawn in
order over a grey background, each covered pixel becoming src x alpha + dst x (1 - alpha).

  gl_test_oracle.py GREY "x,y,side,radius,colour,alpha" ... -- "px,py" ...
colour is the word 0x00BBGGRR (decimal). Prints "r g b" (rounded) for each point, or "-"
for a point within 1.5 pixels of a square's outline, where edge smoothing decides.
"""
import sys

import numpy as np


def signed_distance(px, py, x, y, side, radius):
    """Distance of the pixel centre from the rounded square's outline (negative inside)."""
    half = side / 2.0
    centre = np.array([x + half, y + half])
    q = np.abs(np.array([px + 0.5, py + 0.5]) - centre) - (half - radius)
    outside = np.linalg.norm(np.maximum(q, 0.0))
    inside = min(max(q[0], q[1]), 0.0)
    return outside + inside - radius


def main(argv):
    grey = float(argv[0])
    split = argv.index("--")
    rects = [tuple(int(v) for v in item.split(",")) for item in argv[1:split]]
    points = [tuple(int(v) for v in item.split(",")) for item in argv[split + 1:]]
    for px, py in points:
        pixel = np.array([grey, grey, grey])
        edge = False
        for x, y, side, radius, colour, alpha in rects:
            d = signed_distance(px, py, x, y, side, radius)
            if abs(d) < 1.5:
                edge = True
            if d < 0:
                src = np.array([colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF], float)
                a = alpha / 255.0
                pixel = src * a + pixel * (1.0 - a)
        print("-" if edge else " ".join(str(int(v + 0.5)) for v in pixel))


if __name__ == "__main__":
    main(sys.argv[1:])
