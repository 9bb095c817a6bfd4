#!/usr/bin/python3
"""Python model of a plan-view overlay's self placement (modes 2 to 4), from the rule.

stdin: [{"mode": m, "entity": [rx, ry, rw, rh], "own": [w, h], "values": [wv, hv]}, ...]
stdout: one line per case: "x y w h".

mode 3: the own size centred on the entity rect; mode 4: right of it,
(rx + rw - 1, ry + rh//2 - hv//2, wv + 1, hv + 1); mode 2 and any other mode: the entity rect,
widened by (wv - rw)//2 on each side when rw < wv, heightened the same way when rh < hv.
Halves are floors. Sizes below 0 (negative size values) are shown as 0; every value is held
to the 32-bit range.
"""

import json
import sys

I32_MIN, I32_MAX = -(1 << 31), (1 << 31) - 1


def fit(v):
    return max(I32_MIN, min(I32_MAX, v))


def place(case):
    mode = case["mode"]
    rx, ry, rw, rh = case["entity"]
    w, h = case["own"]
    wv, hv = case["values"]
    if mode == 3:
        x, y = rx + rw // 2 - w // 2, ry + rh // 2 - h // 2
    elif mode == 4:
        x, y, w, h = rx + rw - 1, ry + rh // 2 - hv // 2, wv + 1, hv + 1
    else:
        x, y, w, h = rx, ry, rw, rh
        if w < wv:
            grow = (wv - w) // 2
            x, w = x - grow, w + 2 * grow
        if h < hv:
            grow = (hv - h) // 2
            y, h = y - grow, h + 2 * grow
    return fit(x), fit(y), max(0, fit(w)), max(0, fit(h))


def main():
    for case in json.load(sys.stdin):
        print("%d %d %d %d" % place(case))


if __name__ == "__main__":
    main()
