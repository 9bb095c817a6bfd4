#!/usr/bin/python3
"""The arithmetic of the pinch step and of the dial, computed on its own: Python integers
(no overflow) with divisions truncating towards zero, and the dial's angles as 32-bit
floats (atan2 in degrees + 180).

One JSON case a line on stdin, one answer line each:

  {"pinch": {"start": [p1x, p1y, p2x, p2y], "fingers": [x1, y1, x2, y2], "z0": Z0,
             "pan0": [X0, Y0], "size": [W, H], "range": [min, max],
             "limits": [min w, max w, min h, max h, min pan x, max pan x, min pan y, max pan y]}}
    -> "unchanged" (start distance below 10, or a surface without area), or
       "Z panX panY centreX centreY zoomPanX zoomPanY scaleX scaleY": the pinch values, the
       centre handed on, and the zoom rect that the limits leave (pan first).

  {"dial": {"size": [W, H], "press": [x, y], "moves": [[x, y], ...], "step": S,
            "rotation": R}}
    -> "totals t1 t2 ... | steps n | rotation r": the whole degrees reported per move, how
       often the step index changed, and the final rotation about z.
"""
import json
import math
import sys

import numpy as np


def tdiv(a, b):
    """Integer division truncating towards zero (C's)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def isqrt(v):
    return math.isqrt(v) if v > 0 else 0


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def i32(v):
    return clamp(v, -2**31, 2**31 - 1)


def pinch(case):
    p1x, p1y, p2x, p2y = case["start"]
    x1, y1, x2, y2 = case["fingers"]
    z0 = case["z0"]
    x0, y0 = case["pan0"]
    w, h = case["size"]
    lo, hi = case["range"]
    d0 = isqrt((p1x - p2x) ** 2 + (p1y - p2y) ** 2)
    if d0 < 10 or w <= 0 or h <= 0:
        return "unchanged"
    d1 = isqrt((x1 - x2) ** 2 + (y1 - y2) ** 2)
    z = max(clamp(tdiv(z0 * d1, d0), lo, hi), 1)
    dx = tdiv(x1 + x2, 2) - tdiv(p1x + p2x, 2)
    dy = tdiv(y1 + y2, 2) - tdiv(p1y + p2y, 2)
    sx, sy = p1x + p2x, p1y + p2y
    dx = dx - tdiv(tdiv(w - sx, 2) * z0, 1000) + tdiv(tdiv(w - sx, 2) * z, 1000)
    dy = dy - tdiv(tdiv(h - sy, 2) * z0, 1000) + tdiv(tdiv(h - sy, 2) * z, 1000)
    pan_x = tdiv(dx * 1000, z) + x0
    pan_y = tdiv(dy * 1000, z) + y0
    lx = tdiv(w - tdiv(w * 1000, z), 2)
    ly = tdiv(h - tdiv(h * 1000, z), 2)
    pan_x = max(min(pan_x, lx), -lx)
    pan_y = max(min(pan_y, ly), -ly)
    centre_x = i32(500 - tdiv(pan_x * 1000, w))
    centre_y = i32(500 - tdiv(pan_y * 1000, h))
    min_w, max_w, min_h, max_h, min_px, max_px, min_py, max_py = case["limits"]
    zoom = i32(z)
    scale_x = min(max(zoom, min_w), max_w)
    scale_y = min(max(zoom, min_h), max_h)
    zoom_pan_x = min(max(i32(dx), min_px), max_px)
    zoom_pan_y = min(max(i32(dy), min_py), max_py)
    return " ".join(str(v) for v in (zoom, i32(pan_x), i32(pan_y), centre_x, centre_y,
                                     zoom_pan_x, zoom_pan_y, scale_x, scale_y))


def angle(x, y, w, h):
    cx, cy = tdiv(w, 2), tdiv(h, 2)
    return np.float32(math.atan2(y - cy, x - cx) / 0.017453292519943295 + 180.0)


def dial(case):
    w, h = case["size"]
    px, py = case["press"]
    step = case["step"]
    rotation = case["rotation"]
    a0 = angle(px, py, w, h)
    previous = a0
    turns = 0
    index = 0
    steps = 0
    totals = []
    for x, y in case["moves"]:
        a1 = angle(x, y, w, h)
        if 0 <= a1 <= 90 and 270 < previous <= 360:
            turns += 1
        elif 270 <= a1 <= 360 and 0 <= previous < 90:
            turns -= 1
        total = np.float32(np.float32(a1 - a0) + np.float32(np.float32(turns) * np.float32(360)))
        previous = a1
        whole = int(total)  # truncates towards zero
        totals.append(whole)
        if step != 0 and tdiv(whole, step) != index:
            index = tdiv(whole, step)
            steps += 1
        rotation_now = whole + case["rotation"]
        rotation = rotation_now
    return "totals %s | steps %d | rotation %d" % (" ".join(str(t) for t in totals), steps,
                                                   rotation)


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        case = json.loads(line)
        if "pinch" in case:
            print(pinch(case["pinch"]))
        elif "dial" in case:
            print(dial(case["dial"]))
        else:
            print("error unknown case")
    return 0


if __name__ == "__main__":
    sys.exit(main())
