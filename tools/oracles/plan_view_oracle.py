#!/usr/bin/python3
"""numpy models of the plan views' arithmetic, from the views' own formulas.

stdin: a JSON list of cases, one output line each:
  {"plan": {"m0": [16], "offset": [x, y], "size": [W, H], "fit": [x, y, w, h],
            "pose": [pan x, pan y, drag x, drag y, heading, tilt, zoom], "fixed": bool}}
      -> the 16 floats of the flat view's plan matrix, "|", the eye point
  {"camera": {"size": [W, H], "blend": b, "pose": [...]}}
      -> the 16 floats of the camera view's transform, "|", window width and height
  {"light": [distance, elevation, azimuth, tilt, heading]} -> x y z
  {"project": {"matrix": [16], "size": [W, H], "points": [[x, y, z], ...]}}
      -> pixel x y per point (y down) and the depth z / w
  {"quadrant": heading} -> 0..3

Matrices are column-major; every factor multiplies on the right. The rotation about a line
turns by minus its angle about the normalised axis (the library's stored transpose).
"""

import json
import math
import sys

import numpy as np


def translate(x, y, z):
    m = np.eye(4)
    m[:3, 3] = (x, y, z)
    return m


def scale(s):
    return np.diag([s, s, s, 1.0])


def rotate_x(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    m = np.eye(4)
    m[1, 1], m[1, 2], m[2, 1], m[2, 2] = c, -s, s, c
    return m


def rotate_about(deg, axis):
    u = np.array(axis, dtype=float)
    u /= np.linalg.norm(u)
    # Rodrigues for the angle -deg.
    a = math.radians(-deg)
    k = np.array([[0, -u[2], u[1]], [u[2], 0, -u[0]], [-u[1], u[0], 0]])
    r = np.eye(3) + math.sin(a) * k + (1 - math.cos(a)) * (k @ k)
    m = np.eye(4)
    m[:3, :3] = r
    return m


def frustum(l, r, b, t, n, f):
    m = np.zeros((4, 4))
    m[0, 0] = 2 * n / (r - l)
    m[1, 1] = 2 * n / (t - b)
    m[0, 2] = (r + l) / (r - l)
    m[1, 2] = (t + b) / (t - b)
    m[2, 2] = -(f + n) / (f - n)
    m[3, 2] = -1
    m[2, 3] = -2 * f * n / (f - n)
    return m


def ortho(l, r, b, t, n, f):
    # y by b - t: a symmetric (-h, +h) turns y downwards.
    m = np.eye(4)
    m[0, 0] = 2 / (r - l)
    m[1, 1] = 2 / (b - t)
    m[2, 2] = -2 / (f - n)
    m[0, 3] = -(r + l) / (r - l)
    m[1, 3] = -(b + t) / (b - t)
    m[2, 3] = -(f + n) / (f - n)
    return m


def look_at(eye, centre, up):
    f = np.array(centre, float) - eye
    f /= np.linalg.norm(f)
    s = np.cross(f, up)
    s /= np.linalg.norm(s)
    u = np.cross(s, f)
    m = np.eye(4)
    m[0, :3], m[1, :3], m[2, :3] = s, u, -f
    return m @ translate(*(-np.array(eye, float)))


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def from_columns(values):
    return np.array(values, dtype=float).reshape(4, 4).T


def columns(m):
    return list(m.T.reshape(16))


def plan(case):
    w, h = case["size"]
    fx, fy, fw, fh = case["fit"]
    fw, fh = max(1, fw), max(1, fh)
    pan_x, pan_y, drag_x, drag_y, heading, tilt, zoom = case["pose"]
    if h > 0 and tdiv(w * 1000, h) > tdiv(fw * 1000, fh):
        s = tdiv(h * 1000, fh)
    else:
        s = tdiv(w * 1000, fw)
    if not case.get("fixed"):
        s = tdiv(s * zoom, 1000)
    f = s / 1000.0
    t, hd = math.radians(tilt), math.radians(heading)
    px, py = drag_x + pan_x, drag_y + pan_y
    rx = px * math.cos(hd) - py * math.sin(hd)
    ry = px * math.sin(hd) + py * math.cos(hd)
    rz = -py * math.sin(t)
    ox, oy = case["offset"]
    cx, cy = fx + tdiv(fw, 2), fy + tdiv(fh, 2)
    m = from_columns(case["m0"]) @ translate(ox + w / 2.0, oy + h / 2.0, 0)
    m = m @ rotate_about(heading, (0, math.sin(t), -math.cos(t))) @ rotate_x(tilt)
    m = m @ translate(tdiv(w, 2) - cx * f - w / 2.0 + rx, tdiv(h, 2) - cy * f - h / 2.0 + ry, rz)
    m = m @ scale(f)
    lift = math.sin(t) / 2 * 2000
    eye = [cx - math.sin(hd) * lift, cy - math.cos(hd) * lift, -math.cos(t) * 2000 + rz]
    return columns(m), eye


def camera(case):
    w, h = case["size"]
    pan_x, pan_y, drag_x, drag_y, heading, tilt, zoom = case["pose"]
    ww = wh = 10.0
    a = w / h
    if a > 1:
        wh = 10.0 / a
    else:
        ww = 10.0 * a
    p = frustum(-ww / 2, ww / 2, wh / 2, -wh / 2, 15, 100)
    b = case.get("blend", 0)
    if b > 0:
        k = min(b, 1000) / 1000.0
        p = p * (1 - k) + ortho(-ww, ww, -wh, wh, 15, 100) * k
    cam = look_at(np.array([0, 0, 1.5]), (0, 0, 0), (0, 1, 0))
    m = p @ translate(0, 0, -50) @ cam
    t = math.radians(tilt)
    m = m @ rotate_about(heading, (0, math.sin(t), -math.cos(t))) @ rotate_x(tilt)
    px, py = (drag_x + pan_x) * ww / w, (drag_y + pan_y) * wh / h
    u = math.radians(-heading)
    m = m @ translate(px * math.cos(u) - py * math.sin(u), px * math.sin(u) + py * math.cos(u),
                      -py * math.sin(t))
    m = m @ scale(zoom / 1000.0)
    return columns(m), [ww, wh]


def light(distance, elevation, azimuth, tilt, heading):
    a = math.radians(elevation - tilt)
    x1, y1 = -distance * math.sin(a), distance * math.cos(a)
    b = math.radians(azimuth - heading)
    return [-x1 * math.sin(b), x1 * math.cos(b), y1]


def project(case):
    m = from_columns(case["matrix"])
    w, h = case["size"]
    out = []
    for x, y, z in case["points"]:
        c = m @ np.array([x, y, z, 1.0])
        out += [(c[0] / c[3] + 1) * w / 2, (1 - c[1] / c[3]) * h / 2, c[2] / c[3]]
    return out


def quadrant(heading):
    hd = heading % 360.0
    if hd >= 315 or hd <= 45:
        return 0
    if 135 <= hd <= 225:
        return 1
    if 225 < hd < 315:
        return 3
    return 2


def fmt(values):
    return " ".join("%.9g" % v for v in values)


def main():
    for case in json.load(sys.stdin):
        if "plan" in case:
            m, eye = plan(case["plan"])
            print(fmt(m) + " | " + fmt(eye))
        elif "camera" in case:
            m, window = camera(case["camera"])
            print(fmt(m) + " | " + fmt(window))
        elif "light" in case:
            print(fmt(light(*case["light"])))
        elif "project" in case:
            print(fmt(project(case["project"])))
        elif "quadrant" in case:
            print(quadrant(case["quadrant"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
