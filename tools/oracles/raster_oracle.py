#!/usr/bin/env python3
"""Independent model of the 32-bit surface's plain fills, axis lines and blits.

Clipping is computed here as an intersection of numpy slices (destination area, clip
rectangle and source area), not by the step-by-step trimming of the C++ code, so a
mistake in one of those steps shows up as a pixel difference.

Usage: raster_oracle.py < script
Script lines (pixels are 0xAABBGGRR words, coordinates may be negative or huge):
  surface W H BG        new target W x H filled with BG; origin 0, clip = whole surface
  source W H SEED       new separate source surface filled with pattern(SEED)
  pattern SEED          fills the target with pattern(SEED)
  origin OX OY          drawing origin added to every coordinate
  clip X Y W H          clip rectangle in device coordinates (origin not added)
  fill C X Y W H
  line C X1 Y1 X2 Y2 WIDTH
  blit self|src DX DY SX SY W H
  spanblit self|src DX DY SX SY X Y LEN [X Y LEN ...]
  spanfill C DX DY X Y LEN [X Y LEN ...]
  emit NAME             prints "NAME <hex of the W x H target, rows top-down, LE words>"
pattern(seed)[i] = ((seed * 1000003 + i) * 2654435761) mod 2**32, i = y * W + x.
"""
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("raster_oracle.py needs the Python module numpy: apt-get install python3-numpy")


def pattern(width, height, seed):
    index = np.arange(width * height, dtype=np.uint64)
    values = ((np.uint64(seed * 1000003) + index) * np.uint64(2654435761)) & np.uint64(0xFFFFFFFF)
    return values.astype(np.uint32).reshape(height, width)


def c_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


class Surface:
    def __init__(self, width, height, background):
        self.pix = np.full((height, width), background, dtype=np.uint32)
        self.origin = (0, 0)
        self.clip = (0, 0, width, height)

    @property
    def width(self):
        return self.pix.shape[1]

    @property
    def height(self):
        return self.pix.shape[0]

    def clipped(self, x, y, w, h):
        """Rectangle in device coordinates intersected with clip and surface, or None."""
        cx, cy, cw, ch = self.clip
        left = max(x, cx, 0)
        top = max(y, cy, 0)
        right = min(x + w, cx + cw, self.width)
        bottom = min(y + h, cy + ch, self.height)
        if right <= left or bottom <= top:
            return None
        return left, top, right, bottom

    def fill(self, colour, x, y, w, h):
        box = self.clipped(x + self.origin[0], y + self.origin[1], w, h)
        if box:
            left, top, right, bottom = box
            self.pix[top:bottom, left:right] = colour

    def fill_device(self, colour, x, y, w, h):
        box = self.clipped(x, y, w, h)
        if box:
            left, top, right, bottom = box
            self.pix[top:bottom, left:right] = colour

    def line(self, colour, x1, y1, x2, y2, width):
        if x1 != x2 and y1 != y2:
            return
        left, top = min(x1, x2), min(y1, y2)
        if x1 != x2:
            self.fill(colour, left, top - c_div(width, 2), abs(x2 - x1) + 1, width)
        else:
            self.fill(colour, left - c_div(width, 2), top, width, abs(y2 - y1) + 1)

    def blit(self, source, dx, dy, sx, sy, w, h):
        dx += self.origin[0]
        dy += self.origin[1]
        box = self.clipped(dx, dy, w, h)
        if not box:
            return
        left, top, right, bottom = box
        # Move into source coordinates and intersect with the source area.
        s_left = max(left - dx + sx, 0)
        s_top = max(top - dy + sy, 0)
        s_right = min(right - dx + sx, source.width)
        s_bottom = min(bottom - dy + sy, source.height)
        if s_right <= s_left or s_bottom <= s_top:
            return
        block = source.pix[s_top:s_bottom, s_left:s_right].copy()
        d_left, d_top = s_left - sx + dx, s_top - sy + dy
        self.pix[d_top:d_top + block.shape[0], d_left:d_left + block.shape[1]] = block

    def span_blit(self, source, dx, dy, sx, sy, spans):
        ox, oy = self.origin
        cx, cy, cw, ch = self.clip
        for x, y, length in spans:
            row, src_row = dy + oy + y, sy + y
            if not (0 <= src_row < source.height):
                continue
            if not (max(cy, 0) <= row < min(cy + ch, self.height)):
                continue
            X, S = dx + ox + x, sx + x
            first = max(0, max(cx, 0) - X, -S)
            end = min(length, min(cx + cw, self.width) - X, source.width - S)
            if end <= first:
                continue
            values = source.pix[src_row, S + first:S + end].copy()
            self.pix[row, X + first:X + end] = values

    def span_fill(self, colour, dx, dy, spans):
        for x, y, length in spans:
            if length > 0:
                self.fill_device(colour, x + dx + self.origin[0], y + dy + self.origin[1],
                                 length, 1)

    def hex(self):
        return self.pix.astype("<u4").tobytes().hex()


def spans_of(numbers):
    return [tuple(numbers[i:i + 3]) for i in range(0, len(numbers) - len(numbers) % 3, 3)]


def run(lines, extra_ops=None):
    target = source = None
    out = []
    for line in lines:
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        op, args = words[0], words[1:]
        if op == "emit":
            out.append(f"{args[0]} {target.hex()}")
            continue
        n = [int(a, 0) for a in args if a not in ("self", "src")]
        if op == "surface":
            target = Surface(n[0], n[1], n[2])
        elif op == "source":
            source = Surface(n[0], n[1], 0)
            source.pix[:, :] = pattern(n[0], n[1], n[2])
        elif op == "pattern":
            target.pix[:, :] = pattern(target.width, target.height, n[0])
        elif op == "origin":
            target.origin = (n[0], n[1])
        elif op == "clip":
            target.clip = tuple(n)
        elif op == "fill":
            target.fill(*n)
        elif op == "line":
            target.line(*n)
        elif op == "blit":
            target.blit(target if args[0] == "self" else source, *n)
        elif op == "spanblit":
            target.span_blit(target if args[0] == "self" else source, *n[:4], spans_of(n[4:]))
        elif op == "spanfill":
            target.span_fill(n[0], n[1], n[2], spans_of(n[3:]))
        elif extra_ops and op in extra_ops:
            extra_ops[op](target, *n)
        else:
            raise SystemExit(f"unknown op {op}")
    return out


if __name__ == "__main__":
    print("\n".join(run(sys.stdin.read().splitlines())))
