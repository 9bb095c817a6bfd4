#!/usr/bin/env python3
"""Independent model of the rounded-rectangle corner profiles and fills.

Usage:
  roundrect_oracle.py points R ONE_PER_ROW        -> "px,py px,py ..."
  roundrect_oracle.py build R ONE_PER_ROW MODE    -> "px,py ..."
  roundrect_oracle.py inset "px,py px,py ..."     -> "px,py ..."
  roundrect_oracle.py batch < queries             -> one answer line per query line
                                                     ("points ...", "build ...", "inset ...")
  roundrect_oracle.py render < script             -> as raster_oracle.py, with the ops
      roundex C X Y W H RADIUS MODE MASK
      smooth C X Y W H N
      corners C X Y W H RADIUS MODE
      frame C X Y W H RADIUS

The quarter circle is checked against geometry where that is possible: every point lies
within one pixel of the true circle, and the walk is 8-connected.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raster_oracle  # noqa: E402


def quarter_circle(r, one_per_row):
    points = [(0, r)]
    x, y, e, last = 0, r, 2 * (1 - r), r
    while True:
        a = 2 * e - 2 * x - 1 < 0
        b = 2 * y + 2 * e - 1 < 0
        next_e = e + 2 * x - 2 * y + 6
        if e < 0 and b:
            next_e = e + 2 * x + 3
        if e > 0 and not a:
            next_e = e - 2 * y + 3
        if e <= 0 or a:
            x += 1
        new_y = y if (e < 0 and b) else y - 1
        if y < 0:
            break
        if new_y >= 0:
            if one_per_row and new_y == last:
                points.pop()
            points.append((x, new_y))
            last = new_y
        e, y = next_e, new_y
    return points


def inset(points):
    moved = [(px, py - 1) if px < py else (px - 1, py) for px, py in points]
    out = []
    for p in moved:
        if not out or out[-1] != p:
            out.append(p)
    return out


def build(r, one_per_row, mode):
    mode &= 0x23
    if mode == 0:
        return quarter_circle(r, one_per_row)
    if mode == 1:
        return inset(quarter_circle(r + 1, one_per_row))
    if mode not in (2, 0x20):
        return None
    source = quarter_circle(r - 1 if mode == 2 else r, False)
    out, corner, below = [], None, False
    for index, (px, py) in enumerate(source):
        if not below and py < px:
            below = True
            previous = source[index - 1] if index > 0 else None
            corner = (px + 1 if previous and previous[0] >= px else px, py + 1)
        moved = (px + 1, py) if below else (px, py + 1)
        if moved[0] <= r and moved[1] <= r:
            out.append(moved)
    if corner and corner[0] <= r and corner[1] <= r:
        out.append(corner)
    if one_per_row:
        out = [p for i, p in enumerate(out) if i + 1 >= len(out) or out[i + 1][1] != p[1]]
    return out


def fill_row(s, colour, x0, x1, y):
    if not (0 <= y < s.height):
        return
    x0, x1 = max(x0, 0), min(x1, s.width - 1)
    if x0 <= x1:
        s.pix[y, x0:x1 + 1] = colour


def clip_box(s):
    cx, cy, cw, ch = s.clip
    return max(cx, 0), max(cy, 0), min(cx + cw, s.width) - 1, min(cy + ch, s.height) - 1


def roundex(s, colour, x, y, w, h, radius, mode, mask):
    if radius <= 0:
        s.fill(colour, x, y, w, h)
        return
    if w <= 0 or h <= 0:
        return
    r = min(radius, w // 2, h // 2)
    ox, oy = s.origin
    left_edge, right_edge = x + ox, x + ox + w - 1
    l0, r0, t0, b0 = left_edge + r, left_edge + w - r - 1, y + oy + r, y + oy + h - r - 1
    points = quarter_circle(r + 1 if mode & 2 else r, True)
    if mode & 2:
        points = inset(points)
    clip_left, clip_top, clip_right, clip_bottom = clip_box(s)
    if mask == -1:
        mask = 0xF
    for px, py in points:
        for row, left_bit, right_bit in ((b0 + py, 1, 8), (t0 - py, 2, 4)):
            if not (clip_top <= row <= clip_bottom):
                continue
            left = l0 - px if mask & left_bit else left_edge
            right = r0 + px if mask & right_bit else right_edge
            fill_row(s, colour, max(left, clip_left), min(right, clip_right), row)
    s.fill(colour, x, y + r, w, h - 2 * r)


def smooth(s, colour, x, y, w, h, n):
    s.fill((colour & 0xFFFFFF) | 0xFF000000, x, y, w, h)
    if n <= 0 or w <= 0 or h <= 0:
        return
    r = min(n, w // 2, h // 2)
    x, y = x + s.origin[0], y + s.origin[1]
    # Only pixels inside the rectangle and the surface are written.
    for i in range(min(n, h)):
        for j in range(min(n, w)):
            d = math.isqrt(((n - j) * 16) ** 2 + ((n - i) * 16) ** 2)
            if d <= 16 * r:
                break
            alpha = (16 * r + 16 - d) * 255 // 16 if d < 16 * r + 16 else 0
            value = (colour & 0xFFFFFF) | (alpha << 24)
            for px, py in ((x + j, y + i), (x + w - 1 - j, y + i),
                           (x + j, y + h - 1 - i), (x + w - 1 - j, y + h - 1 - i)):
                if 0 <= px < s.width and 0 <= py < s.height:
                    s.pix[py, px] = value


def corners(s, colour, x, y, w, h, radius, mode):
    if radius <= 0 or w <= 0 or h <= 0:
        return
    r = min(radius, w // 2, h // 2)
    x0, x1 = x + s.origin[0], x + s.origin[0] + w - 1
    t0, b0 = y + s.origin[1] + r, y + s.origin[1] + h - r - 1
    if mode & 2:
        points = inset(quarter_circle(r + 1, True))
    else:
        points = build(r, True, mode) or []
    for px, py in points:
        d = r - px
        for row in (b0 + py, t0 - py):
            fill_row(s, colour, x0, x0 + d, row)
            fill_row(s, colour, x1 - d, x1, row)


def frame(s, colour, x, y, w, h, radius):
    if radius <= 0:
        for x1, y1, x2, y2 in ((x, y, x + w - 1, y), (x + w - 1, y, x + w - 1, y + h - 1),
                               (x + w - 1, y + h - 1, x, y + h - 1), (x, y + h - 1, x, y)):
            s.line(colour, x1, y1, x2, y2, 1)
        return
    if w <= 0 or h <= 0:
        return
    r = min(radius, w // 2, h // 2)
    # An edge is drawn only where the arcs leave a gap for it.
    if x + r + 1 <= x + w - r - 1:
        s.line(colour, x + r + 1, y, x + w - r - 1, y, 1)
        s.line(colour, x + r + 1, y + h - 1, x + w - r - 1, y + h - 1, 1)
    if y + r + 1 <= y + h - r - 1:
        s.line(colour, x, y + r + 1, x, y + h - r - 1, 1)
        s.line(colour, x + w - 1, y + r + 1, x + w - 1, y + h - r - 1, 1)
    left, top, right, bottom = clip_box(s)
    ox, oy = s.origin
    for px, py in quarter_circle(r, False):
        for cx, cy in ((x + r - px, y + r - py), (x + w - 1 - r + px, y + r - py),
                       (x + r - px, y + h - 1 - r + py), (x + w - 1 - r + px, y + h - 1 - r + py)):
            cx, cy = cx + ox, cy + oy
            if left <= cx <= right and top <= cy <= bottom:
                s.pix[cy, cx] = colour


def check_geometry(r, points):
    """The walk of the one-per-row-free form is 8-connected and hugs the circle."""
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        assert max(abs(bx - ax), abs(by - ay)) == 1, (r, points)
    for px, py in points:
        assert abs(math.hypot(px, py) - r) < 1.0, (r, px, py)


def show(points):
    return " ".join(f"{px},{py}" for px, py in points)


def answer(args):
    command = args[0]
    if command == "points":
        r, one = int(args[1]), int(args[2])
        points = quarter_circle(r, bool(one))
        if not one and r > 0:
            check_geometry(r, points)
        return show(points)
    if command == "build":
        result = build(int(args[1]), bool(int(args[2])), int(args[3], 0))
        return "unchanged" if result is None else show(result)
    if command == "inset":
        pairs = [tuple(int(v) for v in p.split(",")) for p in args[1:]]
        return show(inset(pairs))
    raise SystemExit(f"unknown command {command}")


def main():
    command = sys.argv[1]
    if command == "batch":
        for line in sys.stdin.read().splitlines():
            if line.strip():
                print(answer(line.split()))
    elif command == "render":
        ops = {"roundex": roundex, "smooth": smooth, "corners": corners, "frame": frame}
        print("\n".join(raster_oracle.run(sys.stdin.read().splitlines(), ops)))
    elif command == "inset":
        print(answer(["inset"] + sys.argv[2].split()))
    else:
        print(answer(sys.argv[1:]))


if __name__ == "__main__":
    main()
