"""numpy model of a render object's fitted quad: the four strip vertices (x, y, z, u, v)
for a target rectangle, mirror mode, crop window, texture extent, zoom and pan, and
rotation, written from the render-object rules alone.

stdin: a JSON list of cases {"target": [x, y, w, h], "mirror": m, "crop": [l, t, r, b],
"scale": [su, sv], "zoom": z, "pan": [px, py], "rotation": deg}; stdout: one line of 20
numbers per case.
"""

import json
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("fitted_quad_oracle.py needs the Python module numpy: apt-get install python3-numpy")

# Strip order: top-left, bottom-left, top-right, bottom-right. Row q: which vertex's
# coordinates each vertex takes after a turn by q degrees.
ORDERS = {0: [0, 1, 2, 3], 90: [1, 3, 0, 2], 180: [3, 2, 1, 0], 270: [2, 0, 3, 1]}


def quad(case):
    x, y, w, h = case["target"]
    corners = np.array([[x, y], [x, y + h], [x + w, y], [x + w, y + h]], dtype=np.float64)
    if case.get("mirror", 0) == 2:
        corners = corners[[3, 2, 1, 0]]
    su, sv = case.get("scale", [1.0, 1.0])
    left, top, right, bottom = case.get("crop", [0, 0, 0, 0])
    if right - left == 1000 and bottom - top == 1000:
        left = top = right = bottom = 0
    u = np.array([0.0, su])
    v = np.array([0.0, sv])
    if right - left > 0 and bottom - top > 0:
        u = np.array([left, right - 1]) * su / 999.0
        v = np.array([top, bottom - 1]) * sv / 999.0
    zoom = case.get("zoom", 0)
    if zoom > 1000:
        px, py = case.get("pan", [0, 0])
        cu = u[0] + px * (u[1] - u[0]) / 1000.0
        cv = v[0] + py * (v[1] - v[0]) / 1000.0
        hu = (u[1] - u[0]) * 1000.0 / zoom / 2.0
        hv = (v[1] - v[0]) * 1000.0 / zoom / 2.0
        u = np.array([cu - hu, cu + hu])
        v = np.array([cv - hv, cv + hv])
    uv = np.array([[u[0], v[0]], [u[0], v[1]], [u[1], v[0]], [u[1], v[1]]])
    rotation = case.get("rotation", 0) % 360
    if rotation:
        q = rotation // 90 * 90
        t = (rotation - q) / 90.0
        a = uv[ORDERS[q]]
        b = uv[ORDERS[(q + 90) % 360]]
        uv = a * (1.0 - t) + b * t
    out = np.zeros((4, 5))
    out[:, 0:2] = corners
    out[:, 3:5] = uv
    return out.reshape(-1)


def main():
    for case in json.load(sys.stdin):
        print(" ".join("%.7g" % value for value in quad(case)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
