#!/usr/bin/python3
"""Independent computations of the configurator's plan editing, from the formulas.

    plan_edit_oracle.py edge     [[px, py, x1, y1, x2, y2, tolerance], ...] -> parameter per line
    plan_edit_oracle.py bearing  [[cx, cy, sx, sy, wx, wy], ...] -> turn in degrees per line
    plan_edit_oracle.py centres  {"matrix": 16 floats column-major, "w", "h",
                                  "points": [[x, y, z], ...]} -> "x y" per line

JSON arrives on stdin.
"""

import json
import math
import sys

import numpy as np


def edge(px, py, x1, y1, x2, y2, g):
    """Where the point lies along the screen segment (0 at the first end), or -1."""
    values = np.array([px, py, x1, y1, x2, y2], dtype=np.float64)
    if not np.all(np.isfinite(values)) or (x1 == x2 and y1 == y2):
        return -1.0
    if x1 == x2:
        inside = min(y1, y2) <= py <= max(y1, y2) and abs(px - x1) <= g
        return (py - y1) / (y2 - y1) if inside else -1.0
    if y1 == y2:
        inside = min(x1, x2) <= px <= max(x1, x2) and abs(py - y1) <= g
        return (px - x1) / (x2 - x1) if inside else -1.0
    a = np.array([x1, y1])
    d = np.array([x2, y2]) - a
    t = float(np.dot(np.array([px, py]) - a, d) / np.dot(d, d))
    foot = a + t * d
    if np.linalg.norm(np.array([px, py]) - foot) > g:
        return -1.0
    # The longer screen extent decides; a tie tests y.
    axis = 0 if abs(d[0]) > abs(d[1]) else 1
    lo, hi = sorted((a[axis], a[axis] + d[axis]))
    if not lo <= foot[axis] <= hi:
        return -1.0
    return t


def bearing(cx, cy, sx, sy, wx, wy):
    """The change of bearing from the centre, without wrapping."""
    return math.degrees(math.atan2(wy - cy, wx - cx)) - math.degrees(math.atan2(sy - cy, sx - cx))


def centres(case):
    m = np.array(case["matrix"], dtype=np.float64).reshape(4, 4).T
    w, h = case["w"], case["h"]
    out = []
    for x, y, z in case["points"]:
        clip = m @ np.array([x, y, z, 1.0])
        ndc = clip[:3] / clip[3]
        out.append("%.6f %.6f" % ((ndc[0] + 1) / 2 * w, (1 - ndc[1]) / 2 * h))
    return out


def main():
    command = sys.argv[1]
    data = json.load(sys.stdin)
    if command == "edge":
        for case in data:
            print("%.7f" % edge(*case))
    elif command == "bearing":
        for case in data:
            print("%.6f" % bearing(*case))
    elif command == "centres":
        print("\n".join(centres(data)))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
