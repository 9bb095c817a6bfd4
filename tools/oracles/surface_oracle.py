#!/usr/bin/python3
"""Model of a rendered page of plain surfaces: axis-aligned rectangles composited in
order onto an opaque background, with the blend modes of the rectangle surface.

One JSON case a line on stdin: {"w", "h", "bg": [r, g, b], "rects": [{"x", "y", "w", "h",
"rgb": [r, g, b], "alpha": 0..255, "blend": "normal" | "add" | "darken"}], "boxes": [{"x", "y", "w", "h", "corners":
[top-left, top-right, bottom-left, bottom-right as [r, g, b]]}]} (opaque four-colour boxes,
two triangles split along the top-right to bottom-left diagonal) with screen
coordinates, y down. Answers one line of hex RGB bytes per case, rows top-down.
"""
import json
import sys

import numpy as np


def render(case):
    w, h = case["w"], case["h"]
    img = np.zeros((h, w, 3), dtype=np.float64)
    img[:, :] = np.array(case["bg"], dtype=np.float64) / 255.0
    for r in case["rects"]:
        x0, y0 = max(r["x"], 0), max(r["y"], 0)
        x1, y1 = min(r["x"] + r["w"], w), min(r["y"] + r["h"], h)
        if x1 <= x0 or y1 <= y0:
            continue
        src = np.array(r["rgb"], dtype=np.float64) / 255.0
        a = r["alpha"] / 255.0
        dst = img[y0:y1, x0:x1]
        blend = r.get("blend", "normal")
        if blend == "add":
            # ONE, ONE on a colour that carries its alpha.
            out = dst + src * a
        elif blend == "darken":
            # ZERO, ONE_MINUS_SRC_COLOR.
            out = dst * (1.0 - src * a)
        else:
            out = src * a + dst * (1.0 - a)
        img[y0:y1, x0:x1] = np.clip(out, 0.0, 1.0)
    for b in case.get("boxes", []):
        c = np.array(b["corners"], dtype=np.float64) / 255.0
        tl, tr, bl, br = c
        ys, xs = np.mgrid[0:b["h"], 0:b["w"]]
        u = ((xs + 0.5) / b["w"])[..., None]
        v = ((ys + 0.5) / b["h"])[..., None]
        upper = tl + u * (tr - tl) + v * (bl - tl)
        lower = br + (1.0 - u) * (bl - br) + (1.0 - v) * (tr - br)
        col = np.where((u + v) <= 1.0, upper, lower)
        x0, y0 = b["x"], b["y"]
        img[y0:y0 + b["h"], x0:x0 + b["w"]] = col
    return (np.round(img * 255.0)).astype(np.uint8).tobytes().hex()


def main():
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(render(json.loads(line)))


if __name__ == "__main__":
    main()
