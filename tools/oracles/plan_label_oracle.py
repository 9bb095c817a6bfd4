#!/usr/bin/python3
"""Python model of a plan view's edge labels, from the placement rules.

stdin: {"view": [W, H], "frame": [x, y, w, h],
        "labels": [{"anchor": [x, y], "size": [w, h], "rect": [w, h], "weight": 0..255}, ...]}
stdout: one line per label: "edge x y" then "| rx ry rw rh" when placed, or "| -".

Edge choice: dx = ax - W/2, dy = ay - H/2, hx = W/2 - w/2, hy = H/2 - h/2; |dx/dy| > hx/hy
(as |dx| * hy > hx * |dy|) picks the side edges (1 left for dx < 0, else 2), otherwise top
(3, dy <= 0) or bottom (4); an anchor at the centre goes to the top at W/2. At most 32
labels an edge. Spreading: sort by anchor (y on 1 and 2, x on 3 and 4), sizes by weight,
push apart from the middle, fit the start, then the end of the frame.
"""

import json
import sys


def trunc(v):
    return int(v)


def edge_of(label, W, H):
    ax, ay = label["anchor"]
    w, h = label["size"]
    dx, dy = ax - W / 2.0, ay - H / 2.0
    hx, hy = W / 2.0 - w / 2.0, H / 2.0 - h / 2.0
    if dx != 0 and abs(dx) * hy > hx * abs(dy):
        s = dy / dx
        if dx < 0:
            return 1, w // 2, trunc(H / 2.0 - hx * s)
        return 2, trunc(W - w / 2.0), trunc(H / 2.0 + hx * s)
    s = dx / dy if dy != 0 else 0.0
    if dy <= 0:
        return 3, trunc(W / 2.0 - hy * s), trunc(h / 2.0)
    return 4, trunc(W / 2.0 + hy * s), trunc(H - h / 2.0)


def spread(items, edge, frame):
    fx, fy, fw, fh = frame
    vertical = edge in (1, 2)
    items.sort(key=lambda it: it["anchor"][1] if vertical else it["anchor"][0])
    low = fy if vertical else fx
    high = low + (fh if vertical else fw) - 1
    n = len(items)
    size = [max(0, it["size"][1] if vertical else it["size"][0]) * it["weight"] // 255 for it in items]
    pos = [min(max(it["point"][1] if vertical else it["point"][0], low), high) for it in items]
    for k in range(n // 2, 0, -1):
        need = pos[k - 1] + size[k - 1] + 1
        if pos[k] < need:
            pos[k - 1] -= need - pos[k]
    for k in range(n // 2, n - 1):
        need = pos[k] + size[k] + 1
        if pos[k + 1] < need:
            pos[k + 1] += need - pos[k + 1]
    e = low
    i = 0
    while i < n and pos[i] - size[i] // 2 < e:
        pos[i] = e + size[i] // 2
        e = pos[i] + size[i] - size[i] // 2
        i += 1
    e = high
    i = n - 1
    while i >= 0 and pos[i] + size[i] // 2 > e:
        pos[i] = e - size[i] // 2
        e = pos[i] - (size[i] - size[i] // 2)
        i -= 1
    for it, p in zip(items, pos):
        w, h = it["rect"]
        if edge == 1:
            it["out"] = (fx, p - h // 2, w, h)
        elif edge == 2:
            it["out"] = (fx + fw - 1 - w, p - h // 2, w, h)
        elif edge == 3:
            it["out"] = (p - w // 2, fy, w, h)
        else:
            it["out"] = (p - w // 2, fy + fh - 1 - h, w, h)


def main():
    case = json.load(sys.stdin)
    W, H = case["view"]
    buckets = {1: [], 2: [], 3: [], 4: []}
    labels = case["labels"]
    for label in labels:
        edge, x, y = edge_of(label, W, H)
        label["edge"], label["point"] = edge, (x, y)
        if len(buckets[edge]) < 32:
            buckets[edge].append(label)
    for edge in (1, 2, 3, 4):
        spread(buckets[edge], edge, case["frame"])
    for label in labels:
        out = "%d %d %d" % (label["edge"], label["point"][0], label["point"][1])
        out += " | " + (" ".join(str(v) for v in label["out"]) if "out" in label else "-")
        print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
