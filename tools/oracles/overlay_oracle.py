#!/usr/bin/env python3
"""Independent model of where the video overlay puts a box: per-mille rects of a picture
mapped to its pixels (x1 = x * W / 1000, x2 = (x + w - 1) * W / 1000, likewise for y, in
integers; no pixel when the width or height comes out below 1).

Usage:
  overlay_oracle.py < {"W": 320, "H": 240, "boxes": [[x, y, w, h], ...]}
      one line per box: "x1 y1 x2 y2" (inclusive pixels) or "none"
"""
import json
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("overlay_oracle.py needs the Python module numpy: apt-get install python3-numpy")


def main():
    query = json.load(sys.stdin)
    size = np.array([query["W"], query["H"]], dtype=np.int64)
    for x, y, w, h in query["boxes"]:
        start = np.array([x, y], dtype=np.int64)
        end = start + np.array([w, h], dtype=np.int64) - 1
        first = start * size // 1000
        last = end * size // 1000
        if np.any(last - first + 1 < 1) or np.any(end < 0):
            print("none")
        else:
            print(f"{first[0]} {first[1]} {last[0]} {last[1]}")


if __name__ == "__main__":
    main()
