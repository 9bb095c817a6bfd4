#!/usr/bin/python3
"""numpy model of a YUV frame drawn fitted into a target rectangle.

One JSON case a line on standard input; one line of hex RGBA bytes (w x h pixels, rows top
down) a case on standard output. A case holds:
  w, h, bg              the region compared and its clear colour (RGBA bytes)
  width, height         picture size; pitch: luma texture width; chroma: "planar" | "semi"
  y, u, v               the planes as flat lists (luma pitch x height, chroma (pitch / 2) x
                        ceil(height / 2))
  target [x, y, w, h]   mirror (0, 2..5), margins [left, right, top, bottom]
  alpha (0..255)        obscure (0..255, semi-planar only)
Textures are sampled as GL does with linear filtering and clamp to edge at each pixel centre.
Colour (clamped only at the end, as the fragment output is): R = Y + 1.28033 V, G = Y - 0.21482 U - 0.38059 V, B = Y + 2.12798 U with U, V the chroma
samples minus 0.5; blending (SRC_ALPHA, ONE_MINUS_SRC_ALPHA) below alpha 255.
"""
import json
import sys

import numpy as np


def sample(plane, u, v):
    """Bilinear sample of a 2-D array at normalised (u, v) arrays, clamp to edge."""
    h, w = plane.shape
    x = u * w - 0.5
    y = v * h - 0.5
    x0 = np.floor(x)
    y0 = np.floor(y)
    fx = x - x0
    fy = y - y0
    x0 = x0.astype(int)
    y0 = y0.astype(int)

    def at(yy, xx):
        return plane[np.clip(yy, 0, h - 1), np.clip(xx, 0, w - 1)]

    top = at(y0, x0) * (1 - fx) + at(y0, x0 + 1) * fx
    bottom = at(y0 + 1, x0) * (1 - fx) + at(y0 + 1, x0 + 1) * fx
    return top * (1 - fy) + bottom * fy


def coords(case):
    tx, ty, tw, th = case["target"]
    W, H = case["w"], case["h"]
    px, py = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)
    s = (px - tx) / tw
    t = (py - ty) / th
    inside = (s >= 0) & (s < 1) & (t >= 0) & (t < 1)
    left, right, top, bottom = case.get("margins", [0, 0, 0, 0])
    pitch, height, width = case["pitch"], case["height"], case["width"]
    uL, uR = left / pitch, (width - right) / pitch
    vT, vB = top / height, (height - bottom) / height
    du, dv = uR - uL, vB - vT
    mirror = case.get("mirror", 0)
    if mirror == 2:
        a, b = 1 - s, 1 - t
    elif mirror == 3:
        a, b = t, 1 - s
    elif mirror == 4:
        a, b = 1 - t, s
    elif mirror == 5:
        a, b = 1 - s, t
    else:
        a, b = s, t
    return inside, uL + a * du, vT + b * dv


def draw(case):
    W, H = case["w"], case["h"]
    pitch, height = case["pitch"], case["height"]
    ch = (height + 1) // 2
    y = np.array(case["y"], dtype=np.float64).reshape(height, pitch) / 255.0
    u = np.array(case["u"], dtype=np.float64).reshape(ch, pitch // 2) / 255.0
    v = np.array(case["v"], dtype=np.float64).reshape(ch, pitch // 2) / 255.0
    inside, tu, tv = coords(case)
    Y = sample(y, tu, tv)
    U = sample(u, tu, tv) - 0.5
    V = sample(v, tu, tv) - 0.5
    rgb = np.stack([Y + 1.28033 * V, Y - 0.21482 * U - 0.38059 * V, Y + 2.12798 * U], axis=-1)
    alpha = case.get("alpha", 255) / 255.0
    obscure = case.get("obscure", 0)
    if obscure > 0:
        o = 1 - obscure / 255.0
        m = rgb.sum(axis=-1) / 3
        c = rgb * alpha
        rgb = np.stack([c[..., 0] * o, c[..., 1] * o, m * (1 - o) + c[..., 2] * o], axis=-1)
    # The fragment's colour is clamped only when it is written.
    rgb = np.clip(rgb, 0, 1)
    out = np.zeros((H, W, 4))
    bg = np.array(case["bg"], dtype=np.float64) / 255.0
    out[...] = bg
    if alpha >= 1:
        src = np.concatenate([rgb, np.ones((H, W, 1))], axis=-1)
    else:
        a = alpha
        src = np.concatenate([rgb * a + bg[:3] * (1 - a),
                              np.full((H, W, 1), a * a + bg[3] * (1 - a))], axis=-1)
    out[inside] = src[inside]
    return np.clip(np.round(out * 255), 0, 255).astype(np.uint8)


def main():
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(draw(json.loads(line)).tobytes().hex())


if __name__ == "__main__":
    main()
