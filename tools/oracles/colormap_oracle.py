#!/usr/bin/python3
"""Independent model of the raster colour ramps: the two-colour gradient profiles, the
RGB565 quantiser, the vertical gradient's per-line colours and 565 runs, and the colour
maps. Reads one query a line on stdin and prints one answer a line (hex words).

  profile A B P a b        colour at a of b, profile P (top byte 0)
  opaque  A B P a b        the opaque evaluator (top byte 0xFF)
  dither  c0 c1 c2         the one RGB565 entry of the quantiser
  grad    MODE C0 C1 C2 N  "runs,..;colours,.." of a gradient of N lines (colours 0..N)
  map3    L S C0 C1 C2 p   three-stop map; "map3auto L C p" for the automatic one
  lens    L S A B p        the non-linear map
Numbers may be decimal or 0x hex. Integer division truncates toward zero.
"""
import math
import sys


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def isqrt(v):
    return math.isqrt(v) if v > 0 else 0


def channels(c):
    return [(c >> (8 * i)) & 0xFF for i in range(3)]


def pack(cs):
    return sum((v & 0xFF) << (8 * i) for i, v in enumerate(cs))


def weight(profile, a, b):
    b16, a16 = 16 * b, 16 * a
    d = tdiv(b16 * 30, 100)
    if profile == 1:
        return tdiv(isqrt(b * b - (b - a) ** 2) * 255, b)
    if profile == 2:
        return 255 - tdiv(isqrt(b * b - a * a) * 255, b)
    if profile == 3:
        t = tdiv((b16 - d) * (b16 - a16), b16) + d
        return tdiv(isqrt(b16 * b16 - t * t) * 255, isqrt(b16 * b16 - d * d))
    if profile == 4:
        t = tdiv((b16 - d) * a16, b16) + d
        return 255 - tdiv(isqrt(b16 * b16 - t * t) * 255, isqrt(b16 * b16 - d * d))
    return tdiv(a * 255, b)


def profile_color(ca, cb, profile, a, b):
    w = weight(profile, a, b)
    return pack([(x * (255 - w) + y * w) >> 8 for x, y in zip(channels(ca), channels(cb))])


def opaque_color(ca, cb, profile, a, b):
    if profile in (0, 1, 2):
        w = weight(profile, a, b)
    elif profile == 3:
        a2 = tdiv(b, 2) + tdiv(b - a, 2)
        w = tdiv(isqrt(b * b - a2 * a2) * 255, b)
    else:
        w = 0
    return pack([(x * (255 - w) + y * w) >> 8 for x, y in zip(channels(ca), channels(cb))]) \
        | 0xFF000000


def dither(c0, c1, c2):
    levels = []
    for v, n in zip((c0, c1, c2), (31, 63, 31)):
        low = tdiv(v * n, 255)
        err_down = tdiv(low * 255, n) - v
        err_up = tdiv((low + 1) * 255, n) - v
        start = err_up if err_up < -err_down else err_down
        nearer = low + 1 if err_up < -err_down else low
        # One entry only: the accumulator starts at the nearer level's error.
        levels.append(low if start > 0 else low + 1 if start < 0 else nearer)
    return (levels[0] << 11) | (levels[1] << 5) | levels[2]


def gradient(mode, c0, c1, c2, lines):
    first, second = (c0, c1), (c1, c2)
    pf, ps = 0, 0
    if mode == 3:
        pf, ps = (1, 2) if lines >= 200 else (3, 4)
    half = lines // 2
    runs = []
    for i in range(lines):
        if mode == 2:
            col = profile_color(*first, pf, i, lines)
        elif i < half:
            col = profile_color(*first, pf, i, half)
        else:
            col = profile_color(*second, ps, i - half, lines - half)
        runs.append(dither(*channels(col)))
    colours = []
    for line in range(lines + 1):
        if lines <= 1:
            colours.append(c0)
            continue
        t = line * 256 // lines
        pair = (((c0 & 0xFF00FF) * (256 - t) + (c1 & 0xFF00FF) * t) >> 8) & 0xFF00FF
        mid = (((c0 & 0xFF00) * (256 - t) + (c1 & 0xFF00) * t) >> 8) & 0xFF00
        colours.append(pair | mid)
    return ",".join("%x" % r for r in runs) + ";" + ",".join("%x" % c for c in colours)


def mix(p, n, x, y):
    return pack([tdiv(p * b + a * (n - p), n) for a, b in zip(channels(x), channels(y))])


def map3(length, split, c0, c1, c2, p):
    p = min(max(p, 0), length - 1)
    if p < split:
        return mix(p, split, c0, c1)
    return mix(p - split, length - split, c1, c2)


def map3auto(length, c, p):
    lifted = pack([255 if v >= 196 else v + 60 for v in channels(c)])
    return map3(length, tdiv(length * 2, 3), c, c, lifted, p)


def lens(length, split, ca, cb, p):
    if p < split:
        r, q = split, split - p
    else:
        r, q = length - split, p - split
    h = tdiv(r * 50, 100)
    low = isqrt(r * r - h * h)
    qh = tdiv(q * 50, 100)
    v = isqrt(r * r - qh * qh)
    t = tdiv((v - low) * 256, r - low)
    t = ((t + 0x8000) & 0xFFFF) - 0x8000
    return pack([(a * (256 - t) + b * t) >> 8 for a, b in zip(channels(ca), channels(cb))])


def main():
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        op, args = parts[0], [int(x, 0) for x in parts[1:]]
        if op == "profile":
            print("%x" % profile_color(*args))
        elif op == "opaque":
            print("%x" % opaque_color(*args))
        elif op == "dither":
            print("%x" % dither(*args))
        elif op == "grad":
            print(gradient(*args))
        elif op == "map3":
            print("%x" % map3(*args))
        elif op == "map3auto":
            print("%x" % map3auto(*args))
        elif op == "lens":
            print("%x" % lens(*args))
        else:
            print("?")


if __name__ == "__main__":
    main()
