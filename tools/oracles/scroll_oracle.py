#!/usr/bin/python3
"""A scroll area's drag, fling and snap arithmetic, computed on its own from the rules of
the scroll area: Python integers with C's truncating division, the fling's position from
the deceleration model of animation_curve_oracle.py.

One JSON case a line on stdin, one answer line each:

  {"fling": {"view": H, "content": C, "offset": O, "press": [t, y], "moves": [[t, y], ...],
             "release": T, "times": [e, ...]}}
    A vertical drag: the offset after each move (the press offset plus the finger's way,
    kept in min(0, H - C) .. 0), velocity samples taken when more than 5 ms passed since
    the last one (px/s), the release velocity (samples at most 100 ms old averaged, then
    kept in -7500 .. 7500) and the fling at 600 px/s^2 from the last offset, between
    H - C and 0, at each elapsed ms after the release.
    -> "offsets o1 o2 ... | velocity v | fling f1 f2 ..."

  {"page": {"offset": O, "start": S, "page": P, "velocity": V, "minimum": M}}
    The paging snap: the target offset, or "none" when the page is not positive.
    -> "target T"

  {"carousel": {"width": W, "offset": O, "children": [[x, w], ...]}}
    The child whose centre is closest to the view's centre (first wins ties) and the
    offset that brings it there.
    -> "child i offset O"

  {"edgefade": {"view": [w, h], "content": [cw, ch], "fade": [T, B, a0, a1, a2, a3],
                "offset": [x, y]}}
    The 18 vertices of the edge fade (x, y, z, u, v, alpha each, float32): the top fade,
    the view and the bottom fade, each two triangles.
    -> "vertices f1 f2 ... f108"

  {"edgeramp": {"fade": [T, B, a0, a1, a2, a3], "colour": [r, g, b]}}
    The edge fade's bands over black for content of one colour: each pixel row of the top
    band (T rows above the view) and of the bottom band (B rows below it) is the colour
    times the alpha interpolated at the row's centre from the outer to the inner alpha.
    -> "top r g b r g b ... | bottom r g b ..."

  {"spinner": {"view": H, "item": I, "count": N, "wrap": 0/1, "offset": O,
               "press": [t, y], "moves": [[t, y], ...], "release": T}}
    A picker wheel's drag, fling and settling: the offset after each move (the press
    offset plus the finger's way; without wrap-around kept between c + I - N*I and c, c
    the centre position H/2 - I/2 of item 0), the release velocity as for a scroll area,
    the fling at 600 px/s^2 between four turns either way (or those ends) to its end,
    then the item nearest the centre and the offset at which it rests (moved by whole
    turns to within half a turn of where the fling ended).
    -> "offsets o1 o2 ... | velocity v | end e | index i | rest r"
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from animation_curve_oracle import decel  # noqa: E402

SAMPLE_AFTER_MS = 5
WINDOW_MS = 100
MAX_SPEED = 7500
FLING_DECELERATION = 600


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def fling(case):
    view, content, offset = case["view"], case["content"], case["offset"]
    low = min(0, view - content)
    press_t, press_y = case["press"]
    last_t, last_y = press_t, press_y
    samples = []
    offsets = []
    current = offset
    for t, y in case["moves"]:
        ms = t - last_t
        if ms > SAMPLE_AFTER_MS:
            samples.append((tdiv((y - last_y) * 1000, ms), t))
            last_t, last_y = t, y
        current = max(min(offset + (y - press_y), 0), low)
        offsets.append(current)
    release = case["release"]
    taken = []
    for v, t in reversed(samples[-32:]):
        if release - t > WINDOW_MS:
            break
        taken.append(v)
    velocity = tdiv(sum(taken), len(taken)) if taken else 0
    velocity = max(-MAX_SPEED, min(MAX_SPEED, velocity))
    values = decel(current, velocity, FLING_DECELERATION, case["times"])
    values = [max(low, min(0, int(v))) for v in values]
    return "offsets %s | velocity %d | fling %s" % (
        " ".join(str(o) for o in offsets), velocity, " ".join(str(v) for v in values))


def release_velocity(samples, release):
    taken = []
    for v, t in reversed(samples[-32:]):
        if release - t > WINDOW_MS:
            break
        taken.append(v)
    velocity = tdiv(sum(taken), len(taken)) if taken else 0
    return max(-MAX_SPEED, min(MAX_SPEED, velocity))


def edge_ramp(case):
    top, bottom, a0, a1, a2, a3 = case["fade"]
    colour = np.array(case["colour"], dtype=np.float64)

    def band(rows, outer, inner, downwards):
        out = []
        for i in range(rows):
            t = (i + 0.5) / rows
            a = (outer + (inner - outer) * t) if downwards else (inner + (outer - inner) * t)
            out += [int(round(c * a / 255.0)) for c in colour]
        return out

    return "top %s | bottom %s" % (" ".join(str(v) for v in band(top, a0, a1, True)),
                                   " ".join(str(v) for v in band(bottom, a3, a2, False)))


def spinner(case):
    view, item, count, wrap = case["view"], case["item"], case["count"], case["wrap"]
    total = item * count
    centre = view // 2 - item // 2
    low, high = centre + item - total, centre
    offset = case["offset"]
    press_t, press_y = case["press"]
    last_t, last_y = press_t, press_y
    samples, offsets = [], []
    current = offset
    for t, y in case["moves"]:
        ms = t - last_t
        if ms > SAMPLE_AFTER_MS:
            samples.append((tdiv((y - last_y) * 1000, ms), t))
            last_t, last_y = t, y
        current = offset + (y - press_y)
        if not wrap:
            current = max(min(current, high), low)
        offsets.append(current)
    velocity = release_velocity(samples, case["release"])
    lo, hi = (current - 4 * total, current + 4 * total) if wrap else (low, high)
    duration = abs(velocity) * 1000 // FLING_DECELERATION
    end = int(decel(current, velocity, FLING_DECELERATION, [duration])[0])
    end = max(lo, min(hi, end))
    o = end % total if wrap else end
    diff = centre - o
    index = tdiv(diff + item // 2, item) if diff >= 0 else tdiv(diff - item // 2, item)
    index = index % count if wrap else max(0, min(count - 1, index))
    rest = end + centre - (index * item + o)
    if wrap:
        d = (rest - end) % total
        if d > total // 2:
            d -= total
        rest = end + d
    return "offsets %s | velocity %d | end %d | index %d | rest %d" % (
        " ".join(str(v) for v in offsets), velocity, end, index, rest)


def page(case):
    offset, start, size, velocity, minimum = (case["offset"], case["start"], case["page"],
                                              case["velocity"], case["minimum"])
    if size <= 0:
        return "target none"
    high = -minimum
    index = tdiv(size // 2 + -offset, size)
    if abs(velocity) >= 50:
        index = tdiv(size // 2 + -start, size) + (1 if -velocity > 0 else -1)
    target = min(max(index * size, 0), high)
    return "target %d" % -target


def carousel(case):
    width, offset = case["width"], case["offset"]
    centre = width // 2
    best, best_distance = None, None
    for i, (x, w) in enumerate(case["children"]):
        d = abs(x + tdiv(w, 2) + offset - centre)
        if best_distance is None or d < best_distance:
            best, best_distance = i, d
    x, w = case["children"][best]
    return "child %d offset %d" % (best, centre - (x + tdiv(w, 2)))


def edge_fade(case):
    f32 = np.float32
    w, h = (f32(v) for v in case["view"])
    cw, ch = case["content"]
    top, bottom, a0, a1, a2, a3 = case["fade"]
    _, y = case["offset"]
    r = f32(h) / f32(ch)
    t_top = f32(top) / h * r
    t_bottom = f32(bottom) / h * r
    f = -f32(y) / f32(ch - int(h))
    va = (f32(1) - r) * f
    vb = va + r

    def quad(x, y0, width, height, alpha0, alpha1, v0, v1):
        x1, y1 = x + width, y0 + height
        out = []
        for cx, cy in ((x, y1), (x, y0), (x1, y0), (x, y1), (x1, y0), (x1, y1)):
            upper = cy == y0
            out += [cx, cy, 0, 0 if cx == x else 1, v0 if upper else v1,
                    alpha0 if upper else alpha1]
        return out

    T, B = f32(top), f32(bottom)
    verts = quad(f32(0), -T, w, T, f32(a0) / f32(255), f32(a1) / f32(255), va - t_top, va)
    verts += quad(f32(0), f32(0), w, h, f32(1), f32(1), va, vb)
    verts += quad(f32(0), h, w, B, f32(a2) / f32(255), f32(a3) / f32(255), vb, vb + t_bottom)
    return "vertices " + " ".join(repr(float(f32(v))) for v in verts)


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        if "fling" in case:
            print(fling(case["fling"]))
        elif "page" in case:
            print(page(case["page"]))
        elif "edgefade" in case:
            print(edge_fade(case["edgefade"]))
        elif "edgeramp" in case:
            print(edge_ramp(case["edgeramp"]))
        elif "spinner" in case:
            print(spinner(case["spinner"]))
        elif "carousel" in case:
            print(carousel(case["carousel"]))
        else:
            print("?")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
