#!/usr/bin/python3
"""The flow path's measures, computed from the path's rules: run lengths |end - start|,
corner lengths radius x 1.5707963 with the kind's angles, the point at a distance along
the route ((0, 0) past its end), the 128 x 128 particle texture of each shape, and the
particles' positions along the route at a time (spacing mode or own speeds).

stdin, one JSON object a line:
  {"route": {"radius": r, "segments": [[kind, sx, sy, ex, ey, cx, cy], ...], "at": [s, ...]}}
      -> "total x0 y0 x1 y1 ..."
  {"texture": shape}                 -> the texture bytes as hex
  {"offsets": {"particles": [[size, offset, speed], ...], "spacing": mode,
               "speed_max": v, "total": L, "t": seconds}}   -> the offsets
"""
import json
import math
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("flow_oracle.py needs the Python module numpy: apt-get install python3-numpy")

CORNERS = {2: (90, 0), 3: (180, 90), 4: (270, 180), 5: (360, 270),
           6: (0, 90), 7: (90, 180), 8: (180, 270), 9: (270, 360)}


def route(case):
    r = case["radius"]
    segs = []
    for kind, sx, sy, ex, ey, cx, cy in case["segments"]:
        if kind == 0:
            length = abs(ex - sx)
        elif kind == 1:
            length = abs(ey - sy)
        elif kind in CORNERS:
            length = r * 1.5707963
        else:
            length = 0.0
        a1, a2 = (math.radians(a) for a in CORNERS.get(kind, (0, 0)))
        segs.append((kind, sx, sy, ex, ey, cx, cy, length, a1, a2))
    total = sum(s[7] for s in segs)
    out = [total]
    for s in case["at"]:
        x = y = 0.0
        for kind, sx, sy, ex, ey, cx, cy, length, a1, a2 in segs:
            if s >= length:
                s -= length
                continue
            f = s / length if length > 0 else 0.0
            if kind in CORNERS:
                theta = a1 + (a2 - a1) * f
                x, y = cx + r * math.cos(theta), cy - r * math.sin(theta)
            else:
                x, y = sx + (ex - sx) * f, sy + (ey - sy) * f
            break
        out += [x, y]
    return " ".join("%.4f" % v for v in out)


def texture(shape):
    rows, cols = np.meshgrid(np.arange(128), np.arange(128), indexing="ij")
    q = (cols - 64) ** 2 + (rows - 64) ** 2
    q0, peak = (3969, 255) if shape == 1 else (256, 64)
    out = np.where(q <= q0, 255, np.where(q > 4096, 0, (4096 - q) * peak // 3840))
    return out.astype(np.uint8).tobytes().hex()


def offsets(case):
    parts, total, t = case["particles"], case["total"], case["t"]
    n = len(parts)
    if case["spacing"] != 0:
        e = total / n
        v = case["speed_max"]
        phase = math.fmod(v * t, e) if v >= 1 else total - math.fmod(-v * t, e)
        values = [math.fmod(k * e + phase, total) for k in range(n)]
    else:
        values = [math.fmod(v * t + off, total) if v > 0 else total - math.fmod(-v * t + off, total)
                  for _, off, v in parts]
    return " ".join("%.4f" % v for v in values)


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        if "route" in case:
            print(route(case["route"]))
        elif "texture" in case:
            print(texture(case["texture"]))
        else:
            print(offsets(case["offsets"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
