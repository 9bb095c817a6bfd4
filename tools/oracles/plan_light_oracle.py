#!/usr/bin/python3
"""numpy model of a lit plan fill at sample pixels.

stdin: {"light": [x, y, z, range, diffuse, ambient], "glow": 0..255, "bg": [r, g, b],
        "fills": [{"colour": [r, g, b], "alpha": 0..255, "normal": "face" or "up",
                   "z_offset": float, "triangles": [[[x, y, z, px, py] x 3], ...],
                   "samples": [[sx, sy], ...]}, ...]}
stdout: "r g b" per sample, in order; "-" for a sample no triangle covers.

Per vertex (the shader lights vertices, the rasteriser interpolates):
    s = max(n . normalize(L - p), 0) * max(0.2, 1 - |p - L| / range) * diffuse + ambient
    s = s + (1 - s) * glow / 255
The face normal is the negated unit vector of (Q - P) x (R - P); "up" is (0, 0, 1).
The fill is blended over the background with constant alpha.
"""

import json
import sys

import numpy as np


def vertex_light(p, n, light, glow):
    to_light = np.array(light[:3]) - p
    distance = np.linalg.norm(to_light)
    facing = max(float(np.dot(n, to_light / distance)), 0.0) if distance > 0 else 0.0
    reach = max(0.2, 1.0 - distance / light[3]) if light[3] > 0 else 0.2
    s = facing * reach * light[4] + light[5]
    return s + (1.0 - s) * glow / 255.0


def main():
    data = json.load(sys.stdin)
    light, glow, bg = data["light"], data["glow"], np.array(data["bg"], dtype=float)
    for fill in data["fills"]:
        shades = []
        for tri in fill["triangles"]:
            pts = [np.array(v[:3], dtype=float) + np.array([0, 0, fill["z_offset"]]) for v in tri]
            if fill["normal"] == "up":
                n = np.array([0.0, 0.0, 1.0])
            else:
                c = np.cross(pts[1] - pts[0], pts[2] - pts[0])
                n = -c / np.linalg.norm(c)
            shades.append((tri, [vertex_light(p, n, light, glow) for p in pts]))
        for sx, sy in fill["samples"]:
            x, y = sx + 0.5, sy + 0.5
            value = None
            for tri, s in shades:
                a = np.array([[tri[0][3], tri[1][3], tri[2][3]], [tri[0][4], tri[1][4], tri[2][4]], [1, 1, 1]], dtype=float)
                try:
                    w = np.linalg.solve(a, np.array([x, y, 1.0]))
                except np.linalg.LinAlgError:
                    continue
                if (w >= -1e-6).all():
                    value = float(np.dot(w, s))
                    break
            if value is None:
                print("-")
                continue
            colour = np.clip(np.array(fill["colour"], dtype=float) * value, 0, 255)
            out = colour * fill["alpha"] / 255.0 + bg * (1 - fill["alpha"] / 255.0)
            print("%d %d %d" % tuple(int(round(c)) for c in out))


if __name__ == "__main__":
    main()
