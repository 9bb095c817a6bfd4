#!/usr/bin/env python3
"""Independent numpy model of the skin-template shading: ShadeRect, ApplyGloss and
AddSpecularRun of the shaded skin surface, written from their formulas.

The drawing scripts are those of raster_oracle.py (surface, pattern, emit, ...), with
these ops added (pixels are 0xAABBGGRR words):
  template W H SEED AND OR   template = (pattern(SEED) & AND) | OR, W x H natural size
  shadeheight H              rows shown (0 = natural); the middle row repeats
  shaderect X Y SX SY W H A B FLAGS ALPHA
  gloss X Y S0 S1 SB N
  specular SX SY X Y L E ROW BAND
  copygrey X Y SX SY W H
Template pixel: bits 0-7 coverage, 16-23 highlight weight, 24-31 intensity.
"""
import math
import os
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("shade_oracle.py needs the Python module numpy: apt-get install python3-numpy")

# raster_oracle.py lives beside this file or one folder up.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]
import raster_oracle  # noqa: E402


def c_div(a, b):
    """Integer division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def channels(words):
    """uint32 array -> int64 arrays (r, g, b, a)."""
    w = words.astype(np.int64)
    return w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF, (w >> 24) & 0xFF


def pack(r, g, b, a):
    return (np.asarray(r, np.int64) | (np.asarray(g, np.int64) << 8)
            | (np.asarray(b, np.int64) << 16) | (np.asarray(a, np.int64) << 24)).astype(np.uint32)


class Template:
    def __init__(self, pixels):
        self.pix = pixels
        self.natural = pixels.shape[0]
        self.rows = self.natural

    @property
    def width(self):
        return self.pix.shape[1]

    def stored_row(self, y):
        """The stored row shown at row y of the stretched template."""
        H, R = self.natural, self.rows
        m = min(H, R)
        if y <= m // 2:
            return y
        if y > R - m // 2:
            return max(y + H - R, H // 2)
        return H // 2

    def row(self, y):
        return self.pix[self.stored_row(y)]


def clip_blit(x, y, w, h, sx, sy, dest_w, dest_h, src_w, src_h):
    """The blit rectangle cut to the destination, then to the source (roles swapped)."""
    def cut(x, y, w, h, sx, sy, width, height):
        if x < 0:
            w, sx, x = w + x, sx - x, 0
        w = min(w, width - x)
        if y < 0:
            h, sy, y = h + y, sy - y, 0
        h = min(h, height - y)
        return x, y, w, h, sx, sy
    x, y, w, h, sx, sy = cut(x, y, w, h, sx, sy, dest_w, dest_h)
    sx, sy, w, h, x, y = cut(sx, sy, w, h, x, y, src_w, src_h)
    return (x, y, w, h, sx, sy) if w > 0 and h > 0 else None


def ramp_colour(a_colour, b_colour, a, b):
    """The linear profile of the opaque evaluator: weight a * 255 / b from A to B."""
    w = c_div(a * 255, b)
    out = 0
    for shift in (0, 8, 16):
        ca, cb = (a_colour >> shift) & 0xFF, (b_colour >> shift) & 0xFF
        out |= ((ca * (255 - w) + cb * w) >> 8) << shift
    return out | 0xFF000000


def shade_rect(target, tpl, x, y, sx, sy, w, h, colour_a, colour_b, flags, alpha):
    box = clip_blit(x, y, w, h, sx, sy, target.width, target.height, tpl.width, tpl.rows)
    if box is None:
        return
    x, y, w, h, sx, sy = box
    alpha = min(max(alpha, 0), 255)
    T = target.height
    for i in range(h):
        t = tpl.row(sy + i)[sx:sx + w].astype(np.int64)
        v = target.pix[y + i, x:x + w]
        d = ramp_colour(colour_a, colour_b, y + i, T)
        base = np.array([d & 0xFF, (d >> 8) & 0xFF, (d >> 16) & 0xFF], np.int64)
        if alpha != 255:
            base = (base * alpha) >> 8
            d = (alpha << 24) | int(base[0]) | int(base[1]) << 8 | int(base[2]) << 16
        coverage, weight, k = t & 0xFF, (t >> 16) & 0xFF, t >> 24
        if alpha != 255:
            k = (k * alpha) >> 8
        # Darkening by 255 - 2k (never below 0), or lightening by weight * k / 256.
        factor = np.maximum(255 - 2 * k, 0)
        lift = (weight * k) >> 8
        shaded = []
        for c in base:
            dark = (c * factor) >> 8
            light = np.minimum(c + lift, 255)
            shaded.append(np.where(weight == 0, dark, light))
        full = 0xFF if alpha == 255 else alpha
        u = (coverage * 255) >> 4
        if alpha != 255:
            u = (u * alpha) >> 8
        vr, vg, vb, va = channels(v)
        if flags & 2:
            rest = 255 - u
            edge = pack((shaded[0] * u + vr * rest) >> 8, (shaded[1] * u + vg * rest) >> 8,
                        (shaded[2] * u + vb * rest) >> 8, u + ((va * rest) >> 8))
        else:
            edge = pack(shaded[0], shaded[1], shaded[2], u)
        inside = pack(shaded[0], shaded[1], shaded[2], np.full_like(u, full))
        out = np.where(coverage >= 16, inside, edge)
        out = np.where(t >> 24 == 0, np.uint32(d), out)
        target.pix[y + i, x:x + w] = np.where(coverage == 0, v, out)


def lighten(values, cover, strength):
    """Top gloss / bottom glow on one row: covered pixels get the strength added."""
    r, g, b, a = channels(values)
    c = cover.astype(np.int64)
    m = (a * np.minimum(c, 16)) >> 4
    add = np.where((c >= 16) & (a == 255), strength, (strength * m) >> 8)
    lit = pack(np.clip(r + add, 0, 255), np.clip(g + add, 0, 255), np.clip(b + add, 0, 255), a)
    return np.where(c > 0, lit, values)


def isqrt16(v):
    return math.isqrt((v & 0xFFFFFF) * 256)


def specular(target, tpl, sx, sy, x, y, length, e, l, n):
    if not (0 <= sy < tpl.rows and 0 <= y < target.height):
        return
    inset = min(8 * length, 16 * n - isqrt16(max(n * n - l * l, 0)))
    if sx < 0:
        x, length, sx = x - sx, length + sx, 0
    if x < 0:
        sx, length, x = sx - x, length + x, 0
    length = min(length, tpl.width - sx, target.width - x)
    if length <= 0:
        return
    E = 16 * length - 2 * inset
    src = tpl.row(sy)

    def cov(i):
        col = sx + i
        return min(int(src[col]) & 0xFF, 16) if 0 <= col < tpl.width else 0

    for p in range(0, max(E, 0), 16):
        if E <= 1:
            break
        col = x + c_div(inset, 16) + p // 16
        if not 0 <= col < target.width:
            continue
        o = c_div(length * 1024 * p, E)
        frac = o & 1023
        C = frac * cov((o >> 10) + 1) + cov(o >> 10) * (1024 - frac)
        if C <= 1023:
            continue
        v = int(target.pix[y, col])
        a = v >> 24
        add = (e * (C >> 10) * a) >> 12
        rgb = [min(max(((v >> s) & 0xFF) + add, 0), a) for s in (0, 8, 16)]
        target.pix[y, col] = rgb[0] | rgb[1] << 8 | rgb[2] << 16 | a << 24


def gloss(target, tpl, x, y, s0, s1, sb, n):
    box = clip_blit(x, y, tpl.width, tpl.rows, 0, 0, target.width, target.height,
                    tpl.width, tpl.rows)
    if box is None:
        return
    x, y, w, h, sx, sy = box
    T = target.height
    half = min(h, T // 2)
    first = next((i for i in range(half) if (tpl.row(sy + i)[sx:sx + w] & 0xFF).any()), -1)
    n = min(max(n, 0), half - first)
    t = half - n

    def strength(r):
        return c_div((s1 - s0) * r, half) + s0 if half > 0 else s0

    if t >= 0:
        for i in range(t):
            cover = tpl.row(sy + i)[sx:sx + w] & 0xFF
            target.pix[y + i, x:x + w] = lighten(target.pix[y + i, x:x + w], cover, strength(i))
        for l in range(n):
            r = t + l
            f = strength(r)
            if l == n - 1:
                f = c_div(f, 2)
            covered = (tpl.row(sy + r)[sx:sx + w] & 0xFF) > 0
            # Runs of covered pixels, each widened by one pixel on both sides.
            edges = np.diff(np.concatenate(([0], covered.astype(np.int8), [0])))
            for start, end in zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)):
                specular(target, tpl, sx + start - 1, sy + r, x + start - 1, y + r,
                         int(end - start) + 2, f, l, n)
    if sb > 0:
        q = T // 2
        for i in range(q):
            r = i + T - q
            if r >= h:
                break
            cover = tpl.row(sy + r)[sx:sx + w] & 0xFF
            target.pix[y + r, x:x + w] = lighten(target.pix[y + r, x:x + w], cover,
                                                  c_div(sb * i, q))


def copy_grey(target, tpl, x, y, sx, sy, w, h):
    box = clip_blit(x, y, w, h, sx, sy, target.width, target.height, tpl.width, tpl.rows)
    if box is None:
        return
    x, y, w, h, sx, sy = box
    for i in range(h):
        p = tpl.row(sy + i)[sx:sx + w].astype(np.int64)
        grey = (p >> 16) & 0xFF
        target.pix[y + i, x:x + w] = ((p & 0xFF000000) | grey | grey << 8 | grey << 16).astype(
            np.uint32)


STATE = {}


def make_ops():
    def template(_target, w, h, seed, and_mask, or_mask):
        pix = (raster_oracle.pattern(w, h, seed) & np.uint32(and_mask)) | np.uint32(or_mask)
        STATE["tpl"] = Template(pix)

    def shadeheight(_target, rows):
        tpl = STATE["tpl"]
        tpl.rows = rows if rows > 0 else tpl.natural

    return {
        "template": template,
        "shadeheight": shadeheight,
        "shaderect": lambda target, *n: shade_rect(target, STATE["tpl"], *n),
        "gloss": lambda target, *n: gloss(target, STATE["tpl"], *n),
        "specular": lambda target, *n: specular(target, STATE["tpl"], *n),
        "copygrey": lambda target, *n: copy_grey(target, STATE["tpl"], *n),
    }


if __name__ == "__main__":
    print("\n".join(raster_oracle.run(sys.stdin.read().splitlines(), make_ops())))
