#!/usr/bin/python3
"""Model of a rendered page of plain surfaces: axis-aligned rectangles composited in
order onto an opaque background, with the blend modes of the rectangle surface.

One JSON case a line on stdin: {"w", "h", "bg": [r, g, b], "rects": [{"x", "y", "w", "h",
"rgb": [r, g, b], "alpha": 0..255, "blend": "normal" | "add" | "darken"}]} with screen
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
    return (np.round(img * 255.0)).astype(np.uint8).tobytes().hex()


def main():
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(render(json.loads(line)))


if __name__ == "__main__":
    main()
