#!/usr/bin/python3
"""Independent model of the plan editor's pointer geometry, from the formulas.

    plan_editor_oracle.py drag   {"matrix": 16 floats column-major, "w", "h",
                                  "points": [[x, y, z], ...], "index": i,
                                  "press": [x, y], "to": [x, y]}
        -> the outline a vertex drag leaves, "x y z" per point (%.9g of float32)
    plan_editor_oracle.py probe  {"matrix", "w", "h", "box": [cx, cy, cz, sx, sy, sz],
                                  "pixels": [[x, y], ...]}
        -> per pixel "x y z nx ny nz" of the box's top face under it, or "none"

A pointer becomes the ray through the near and far planes of the inverted transform; a drag
moves the pressed vertex by the change of the ray's cut with the plane z = 0 between the
press and the pointer. The probe of kind 2 takes upward faces only: on a box that is the top.
JSON arrives on stdin.
"""

import json
import sys

import numpy as np


def ray(m, w, h, x, y):
    inverse = np.linalg.inv(m)
    nx, ny = 2.0 * x / w - 1.0, 1.0 - 2.0 * y / h
    near = inverse @ np.array([nx, ny, 0.0, 1.0])
    far = inverse @ np.array([nx, ny, 1.0, 1.0])
    near, far = near[:3] / near[3], far[:3] / far[3]
    return near, far - near


def cut(m, w, h, x, y, z):
    origin, direction = ray(m, w, h, x, y)
    if abs(direction[2]) < 1e-12:
        return None
    return origin + (z - origin[2]) / direction[2] * direction


def matrix_of(case):
    return np.array(case["matrix"], dtype=np.float64).reshape(4, 4).T


def drag(case):
    m, w, h = matrix_of(case), case["w"], case["h"]
    start = cut(m, w, h, *case["press"], 0.0)
    now = cut(m, w, h, *case["to"], 0.0)
    points = [np.array(p, dtype=np.float32) for p in case["points"]]
    i = case["index"]
    points[i] = (points[i].astype(np.float64) + (now - start)).astype(np.float32)
    return ["%.9g %.9g %.9g" % tuple(float(v) for v in p) for p in points]


def probe(case):
    m, w, h = matrix_of(case), case["w"], case["h"]
    cx, cy, cz, sx, sy, sz = case["box"]
    top = cz + sz / 2.0
    out = []
    for x, y in case["pixels"]:
        p = cut(m, w, h, x, y, top)
        if p is None or abs(p[0] - cx) > sx / 2.0 or abs(p[1] - cy) > sy / 2.0:
            out.append("none")
        else:
            out.append("%.6f %.6f %.6f 0 0 1" % tuple(p))
    return out


def main():
    command = sys.argv[1]
    data = json.load(sys.stdin)
    if command == "drag":
        print("\n".join(drag(data)))
    elif command == "probe":
        print("\n".join(probe(data)))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
