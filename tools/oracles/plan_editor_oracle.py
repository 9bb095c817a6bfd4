#!/usr/bin/python3
"""Independent model of the plan editor's pointer geometry, from the formulas.

    plan_editor_oracle.py drag   {"matrix": 16 floats column-major, "w", "h",
                                  "points": [[x, y, z], ...], "index": i,
                                  "press": [x, y], "to": [x, y]}
        -> the outline a vertex drag leaves, "x y z" per point (%.9g of float32)
    plan_editor_oracle.py probe  {"matrix", "w", "h", "box": [cx, cy, cz, sx, sy, sz],
                                  "pixels": [[x, y], ...]}
        -> per pixel "x y z nx ny nz" of the box's top face under it, or "none"
    plan_editor_oracle.py picture {"matrix", "w", "h", "placement": [x, y, z, rotation, scale],
                                   "aspect": height / width, "anchors": [[x, y], ...], "e": e}
        -> "x y" on the screen: the move, rotate and scale handles' centres, the picture's
           corners (-+, ++, +-, -- of the half sizes), then each anchor's handle centre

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


def screen(m, w, h, p):
    clip = m @ np.array([p[0], p[1], p[2], 1.0])
    ndc = clip[:3] / clip[3]
    return (ndc[0] + 1) / 2 * w, (1 - ndc[1]) / 2 * h


def picture(case):
    m, w, h = matrix_of(case), case["w"], case["h"]
    x, y, z, rotation, scale = case["placement"]
    r = np.radians(rotation)
    turn = np.array([[np.cos(r), -np.sin(r)], [np.sin(r), np.cos(r)]])
    half = np.array([scale / 2.0, case["aspect"] * scale / 2.0])
    centre = np.array([x, y])
    offsets = [(0, 0), (1, 1), (1, 0), (-1, 1), (1, 1), (1, -1), (-1, -1)]
    out = []
    for ox, oy in offsets:
        p = centre + turn @ (half * np.array([ox, oy]))
        out.append("%.4f %.4f" % screen(m, w, h, (p[0], p[1], z)))
    for ax, ay in case["anchors"]:
        sx, sy = screen(m, w, h, (ax, ay, 0.0))
        out.append("%.4f %.4f" % (sx + case["e"], sy + case["e"]))
    return out


def main():
    command = sys.argv[1]
    data = json.load(sys.stdin)
    if command == "drag":
        print("\n".join(drag(data)))
    elif command == "probe":
        print("\n".join(probe(data)))
    elif command == "picture":
        print("\n".join(picture(data)))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
