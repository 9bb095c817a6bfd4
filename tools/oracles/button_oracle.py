"""The image button's layers composited in numpy, from its drawing rules alone.

stdin: one JSON case a line:
  {"bg": [r, g, b], "alpha": pass alpha, "pressed": step, "selected": step,
   "no_normal": bool, "blend": flags (bit 0 normal, 1 pressed, 2 selected additive),
   "layers": {"normal": [r, g, b, a], "pressed": [...], "selected": [...]}}
Answers per case one line "r g b": the pixel over the background after the layers.
A case {"blend32": [[a, b, step], ...]} answers the colour blends of the round buttons, one
word each; {"bar_map": [[p, W, L, R, I, U], ...]} the bar buttons' texture u of a bar
position; {"toolbar": {"w", "h", "colors": [body top, body bottom, border top, border
bottom] (0x00BBGGRR), "body_alpha", "border_alpha", "points": [[x, y], ...]}} the tool-bar
rectangle's pixels over black at points of the button (own coordinates), one "r g b" each.

Weights (of 32): both steps up: selected at 32 or more gives normal 0, selected 32,
pressed its step, else normal 32 - max(steps); one step up: that layer its step, normal
the rest; no normal image forces normal 0. Drawn normal, selected, pressed; each layer's
alpha is pass alpha * weight / 32 (whole numbers). The picture is premultiplied; the
layer's colour is tex * alpha, blended with (1, 1 - source alpha), or (1, 1) additive.
"""
import json
import sys

import numpy as np


def weights(pressed, selected, no_normal):
    n, s, p = 32, 0, 0
    if pressed > 0 and selected > 0:
        if selected >= 32:
            n, s, p = 0, 32, pressed
        else:
            n, s, p = 32 - max(pressed, selected), selected, pressed
    elif selected > 0:
        s, n = selected, 32 - selected
    elif pressed > 0:
        p, n = pressed, 32 - pressed
    if no_normal:
        n = 0
    return n, s, p


def composite(case):
    dst = np.array(case["bg"] + [255], dtype=np.float64) / 255.0
    if case.get("no_normal") and case["pressed"] < 1 and case["selected"] < 1:
        return dst
    n, s, p = weights(case["pressed"], case["selected"], case.get("no_normal", False))
    blend = case.get("blend", 0)
    for name, weight, bit in (("normal", n, 1), ("selected", s, 4), ("pressed", p, 2)):
        if weight == 0:
            continue
        a = case["alpha"] * weight // 32
        if a < 1:
            continue
        texel = np.array(case["layers"][name], dtype=np.float64) / 255.0
        texel[:3] *= texel[3]
        src = texel * (a / 255.0)
        if blend & bit:
            dst = np.clip(src + dst, 0, 1)
        else:
            dst = np.clip(src + dst * (1 - src[3]), 0, 1)
    return dst


def blend32(a, b, step):
    """Each byte of two ARGB words mixed with weights 32 - step and step, truncated."""
    out = 0
    for shift in (0, 8, 16, 24):
        ca, cb = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        out |= ((ca * (32 - step) + cb * step) >> 5) << shift
    return out


def bar_map(p, W, L, R, I, U):
    """Texture u of bar position p: caps L and R stay at texture size, the middle stretches."""
    p = min(max(p, 0.0), W)
    lerp = lambda a, b, t: (b - a) * t + a  # noqa: E731
    if p < L:
        return lerp(0.0, L / I * U, p / L)
    if p > W - R:
        return lerp((I - R) / I * U, U, (p - (W - R)) / R)
    return lerp(L / I * U, (I - R) / I * U, (p - L) / ((W - R) - L))


def toolbar_pixel(t, x, y):
    """Rasterises the five gradient quads at the pixel's centre: one-pixel top and bottom
    rows, left and right columns between them, the body inside; colours interpolated down
    each quad from its top to its bottom, then blended over black by their alpha."""
    w, h = t["w"], t["h"]
    rgb = lambda c: np.array([c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF], dtype=np.float64)  # noqa: E731
    c0, c1, c2, c3 = (rgb(c) for c in t["colors"])
    cy = y + 0.5
    if y == 0:
        colour, alpha = c2, t["border_alpha"]
    elif y == h - 1:
        colour, alpha = c3, t["border_alpha"]
    else:
        f = (cy - 1.0) / (h - 2.0)
        if x == 0 or x == w - 1:
            colour, alpha = c2 + (c3 - c2) * f, t["border_alpha"]
        else:
            colour, alpha = c0 + (c1 - c0) * f, t["body_alpha"]
    return np.round(colour * alpha / 255.0).astype(int)


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        if "bar_map" in case:
            print(" ".join(repr(bar_map(*args)) for args in case["bar_map"]))
            continue
        if "toolbar" in case:
            for x, y in case["toolbar"]["points"]:
                print(" ".join(str(v) for v in toolbar_pixel(case["toolbar"], x, y)))
            continue
        if "blend32" in case:
            print(" ".join(str(blend32(a, b, t)) for a, b, t in case["blend32"]))
            continue
        if line.strip():
            out = composite(case)
            print(" ".join(str(int(round(v * 255))) for v in out[:3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
