#!/usr/bin/python3
"""The highlight cursor's frame as its nine-slice strip should draw it, computed with numpy
from the rules of the strip: columns 0, c, w - c, w map onto texture columns 0, c,
tw - c, tw (rows likewise with r), with c = min(cw, w / 2 - 1) and r = min(ch, h / 2 - 1),
sampled at pixel centres from the nearest texel, drawn additively on black at full alpha.

stdin, one JSON object: {"texture": [tw, th, "RGBA bytes as hex, row by row"],
                         "rect": [w, h], "corner": [cw, ch]}
stdout: the w x h RGB bytes as hex, rows from the top.
"""
import json
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("cursor_oracle.py needs the Python module numpy: apt-get install python3-numpy")


def axis(length, corner, texture_length):
    c = max(0, min(corner, length // 2 - 1))
    xs = np.array([0, c, length - c, length], dtype=np.float64)
    ts = np.array([0, c, texture_length - c, texture_length], dtype=np.float64)
    centres = np.arange(length, dtype=np.float64) + 0.5
    texel = np.floor(np.interp(centres, xs, ts)).astype(np.int64)
    return np.clip(texel, 0, texture_length - 1)


def main():
    case = json.load(sys.stdin)
    tw, th, data = case["texture"]
    texture = np.frombuffer(bytes.fromhex(data), dtype=np.uint8).reshape(th, tw, 4)
    w, h = case["rect"]
    cw, ch = case["corner"]
    cols = axis(w, cw, tw)
    rows = axis(h, ch, th)
    frame = texture[rows][:, cols, :3]
    print(frame.astype(np.uint8).tobytes().hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
