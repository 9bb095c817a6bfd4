#!/usr/bin/python3
"""The wait indicators' frames, computed from their rules: a ring's alpha factor (rising
over the first quarter of its life, full to the half, falling to the end) and its scale
(0.25 to 1 over the life, in floating point); the dot texture (255 inside r - 1, a ramp to
r, squared distances from (r, r)); a dot's colour and lift at a tick (a half sine over the
bounce time, each dot `stagger` ms behind the one before).

stdin, one JSON object a line:
  {"ring": {"b": ms, "life": ms, "period": ms}}  -> "factor scale", or "none"
  {"dot_texture": size}                          -> "side hex"
  {"dot": {"t0": ms, "i": n, "bounce": ms, "pause": ms, "stagger": ms, "c1": rgb, "c2": rgb,
           "h": px, "size": px}}                   -> "colour lift"
"""
import json
import math
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("wait_oracle.py needs the Python module numpy: apt-get install python3-numpy")


def ring(c):
    life, period = c["life"], c["period"]
    b = c["b"] % period
    if b > life:
        return "none"
    quarter, half = life * 25 // 100, life * 50 // 100
    if b < quarter:
        f = b * 255 // quarter
    elif b <= half:
        f = 255
    else:
        f = (life - b) * 255 // (life - half)
    scale = np.float32((np.float32(b) * np.float32(750) / np.float32(life) + np.float32(250))
                       / np.float32(1000))
    return "%d %.7f" % (f, scale)


def dot_texture(size):
    s = (size + 3) // 4 * 4
    r = s // 2
    rows, cols = np.meshgrid(np.arange(s), np.arange(s), indexing="ij")
    d2 = (cols - r) ** 2 + (rows - r) ** 2
    inner, outer = (r - 1) ** 2, r * r
    out = np.where(d2 <= inner, 255, np.where(d2 > outer, 0, (outer - d2) * 255 // max(outer - inner, 1)))
    return "%d %s" % (s, out.astype(np.uint8).tobytes().hex())


def dot(c):
    cycle = c["bounce"] + c["pause"]
    t = (c["t0"] - c["i"] * c["stagger"]) % cycle
    if t >= c["bounce"]:
        return "%d %.4f" % (c["c1"], 0.0)
    f = math.sin(t * math.pi / c["bounce"])
    color = 0
    for shift in (0, 8, 16):
        a, b = (c["c1"] >> shift) & 255, (c["c2"] >> shift) & 255
        color |= min(255, max(0, int(a + (b - a) * f))) << shift
    return "%d %.4f" % (color, (c["h"] - c["size"]) * f)


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        if "ring" in case:
            print(ring(case["ring"]))
        elif "dot_texture" in case:
            print(dot_texture(case["dot_texture"]))
        else:
            print(dot(case["dot"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
