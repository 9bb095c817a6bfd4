#!/usr/bin/python3
"""Independent computations of the floor-plan model's geometry, from the formulas.

    plan_geometry_oracle.py mix        [[a, b, amount], ...] -> one colour per line
    plan_geometry_oracle.py project    {"matrix": 16 floats column-major, "w", "h",
                                        "points": [[x, y, z, w], ...]} -> "px py z" per line
    plan_geometry_oracle.py triangle   [{"x", "y", "v": [[x, y, z] x 3]}, ...] -> "inside depth"
    plan_geometry_oracle.py contains   {"polygon": [[x, y], ...], "points": [[x, y], ...]}
                                       -> 1/0 per point (shapely), 2 when on the boundary
    plan_geometry_oracle.py png PATH   [[rgba, ...] per row, top row first] -> an RGBA PNG (Pillow)

JSON arrives on stdin.
"""

import json
import sys

import numpy as np


def mix(a, b, amount):
    # Each channel: (a * (32 - s) + b * s) / 32 with s = amount (clipped) * 32 / 255.
    s = max(0, min(255, amount)) * 32 // 255
    out = 0
    for shift in (0, 8, 16, 24):
        ca, cb = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        out |= ((ca * (32 - s) + cb * s) // 32) << shift
    return out


def project(matrix, w, h, point):
    m = np.array(matrix, dtype=np.float64).reshape(4, 4).T  # column-major input
    p = m @ np.array(point, dtype=np.float64)
    return p[0] / p[3] * w / 2 + w / 2, -p[1] / p[3] * h / 2 + h / 2, p[2]


def in_triangle(x, y, v):
    xs = [p[0] for p in v]
    ys = [p[1] for p in v]
    if all(c < x for c in xs) or all(c > x for c in xs):
        return False
    if all(c < y for c in ys) or all(c > y for c in ys):
        return False
    signs = []
    for i in range(3):
        ax, ay = v[i][0], v[i][1]
        bx, by = v[(i + 1) % 3][0], v[(i + 1) % 3][1]
        signs.append((bx - ax) * (y - ay) - (by - ay) * (x - ax) > 0)
    return signs[0] == signs[1] == signs[2]


def depth(x, y, v):
    a = np.array([[v[0][0], v[1][0], v[2][0]], [v[0][1], v[1][1], v[2][1]], [1.0, 1.0, 1.0]])
    weights = np.linalg.solve(a, np.array([x, y, 1.0]))
    return float(weights @ np.array([p[2] for p in v]))


def main():
    command = sys.argv[1]
    data = json.load(sys.stdin)
    if command == "png":
        from PIL import Image
        rows = np.array(data, dtype=np.uint8)
        Image.fromarray(rows, "RGBA").save(sys.argv[2])
        return
    if command == "mix":
        for a, b, amount in data:
            print(mix(a, b, amount))
    elif command == "project":
        for point in data["points"]:
            print("%.6f %.6f %.6f" % project(data["matrix"], data["w"], data["h"], point))
    elif command == "triangle":
        for case in data:
            inside = in_triangle(case["x"], case["y"], case["v"])
            print("%d %.6f" % (inside, depth(case["x"], case["y"], case["v"]) if inside else 0.0))
    elif command == "contains":
        from shapely.geometry import Point, Polygon
        shape = Polygon(data["polygon"])
        for x, y in data["points"]:
            point = Point(x, y)
            print(2 if shape.boundary.distance(point) < 1e-6 else int(shape.contains(point)))


if __name__ == "__main__":
    main()
