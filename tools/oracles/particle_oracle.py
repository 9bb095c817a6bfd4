"""Particle background models as the viewer should draw them, for the tests that read the
frame back from Mesa. One JSON case a line on stdin, one line of hex out:

- "shape": the 32 x 32 sprite texture's alpha bytes (disc or hexagon) for a sprite size,
  edge softness and edge alpha factor;
- "bubble": one sprite quad over black, the texture (white, alpha premultiplied) sampled
  linearly with clamped edges, times the sprite colour, added (RGB bytes of w x h);
- "flare": the four rays of one lens flare over black: eight triangles whose factor runs from
  the sprite's alpha at the centre and sides to 0 at the tips; the fill program writes
  colour x factor and blends it by its own alpha (factor) onto the frame, so each triangle
  adds colour x factor^2. The answer is the RGB bytes, a space, and a mask byte per pixel
  (1 where the pixel centre lies at least 0.75 px from every triangle edge, where the
  rasteriser's edge rule cannot change the answer).
"""

import json
import math
import sys

import numpy as np

from shader_oracle import to_bytes

N = 32


def shape(c):
    size, soft, factor = c["size"], c["softness"], c["factor"]
    alpha = np.zeros((N, N), dtype=np.int64)
    ramp = 32000 // size if size > N else 1000
    if not c.get("hex"):
        radius = N / 2.0
        inner = radius * (100 - min(max(soft, 0), 100)) / 100.0
        for y in range(N):
            for x in range(N):
                d = math.hypot(x + 0.5 - radius, y + 0.5 - radius)
                if soft < 1:
                    a = 255 if d < radius else 0
                elif d <= inner:
                    a = 255
                elif d < radius:
                    a = int(255.0 * (radius - d) / (radius - inner)) * factor // 100
                else:
                    a = 0
                alpha[y, x] = min(max(a, 0), 255)
        return alpha
    # Upper half, mirrored below: rows widen from half the width at the top to the whole
    # width at the middle, fade in over the first `soft` rows and at both ends over
    # ramp x soft / 1000 pixels.
    half = N // 2
    fade = max(ramp * soft // 1000, 0)
    for y in range(half):
        half_width = N // 4 + (N // 4) * y // (half - 1)
        first, last = half - half_width, half + half_width - 1
        row = min(1.0, (y + 1) / soft) if soft > 0 else 1.0
        for x in range(first, last + 1):
            from_end = min(x - first, last - x) + 1
            end = min(1.0, from_end / fade) if fade > 0 else 1.0
            a = int(255.0 * row * end)
            if a < 255:
                a = a * factor // 100
            alpha[y, x] = alpha[N - 1 - y, x] = min(max(a, 0), 255)
    return alpha


def bilinear(tex, s, t):
    """GL_LINEAR with clamp-to-edge at texture coordinates s, t (0..1)."""
    fx = s * N - 0.5
    fy = t * N - 0.5
    x0 = np.floor(fx).astype(int)
    y0 = np.floor(fy).astype(int)
    ax = fx - x0
    ay = fy - y0

    def at(yy, xx):
        return tex[np.clip(yy, 0, N - 1), np.clip(xx, 0, N - 1)]

    return ((1 - ax) * (1 - ay) * at(y0, x0) + ax * (1 - ay) * at(y0, x0 + 1) +
            (1 - ax) * ay * at(y0 + 1, x0) + ax * ay * at(y0 + 1, x0 + 1))


def bubble(c):
    w, h = c["w"], c["h"]
    tex = shape(c["shape"]) / 255.0
    y, x = np.mgrid[0:h, 0:w] + 0.5
    sx, sy, sw, sh = c["sprite"]
    inside = (x >= sx) & (x < sx + sw) & (y >= sy) & (y < sy + sh)
    a = bilinear(tex, (x - sx) / sw, (y - sy) / sh) * inside
    rgb = np.array(c["rgb"], dtype=np.float64) / 255.0
    return np.clip(a[..., None] * rgb, 0.0, 1.0)


def flare_triangles(c):
    cx, cy, half, length, turn, alpha = (c[k] for k in ("cx", "cy", "half", "length", "turn", "alpha"))
    tris = []
    for ray in range(4):
        a = turn + ray * math.pi / 2
        dx, dy = math.cos(a), math.sin(a)
        tip = (cx + dx * length, cy + dy * length, 0.0)
        side1 = (cx - dy * half, cy + dx * half, alpha)
        side2 = (cx + dy * half, cy - dx * half, alpha)
        centre = (cx, cy, alpha)
        tris.append((centre, side1, tip))
        tris.append((centre, tip, side2))
    return tris


def flare(c):
    w, h = c["w"], c["h"]
    y, x = np.mgrid[0:h, 0:w] + 0.5
    out = np.zeros((h, w, 3))
    care = np.ones((h, w), dtype=bool)
    rgb = np.array(c["rgb"], dtype=np.float64) / 255.0
    for p0, p1, p2 in flare_triangles(c):
        area = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p2[0] - p0[0]) * (p1[1] - p0[1])
        if area == 0:
            continue
        w0 = ((p1[0] - x) * (p2[1] - y) - (p2[0] - x) * (p1[1] - y)) / area
        w1 = ((p2[0] - x) * (p0[1] - y) - (p0[0] - x) * (p2[1] - y)) / area
        w2 = 1 - w0 - w1
        inside = (w0 >= 0) & (w1 >= 0) & (w2 >= 0)
        f = w0 * p0[2] + w1 * p1[2] + w2 * p2[2]
        # Each draw adds in 8 bits: the frame clamps after every triangle.
        out = np.where(inside[..., None], np.minimum(out + (f * f)[..., None] * rgb, 1.0), out)
        for a, b in ((p0, p1), (p1, p2), (p2, p0)):
            ex, ey = b[0] - a[0], b[1] - a[1]
            le = math.hypot(ex, ey)
            t = np.clip(((x - a[0]) * ex + (y - a[1]) * ey) / (le * le), 0, 1)
            d = np.hypot(x - (a[0] + t * ex), y - (a[1] + t * ey))
            care &= d >= 0.75
    return out, care


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        case = json.loads(line)
        kind = case["kind"]
        if kind == "shape":
            print(shape(case).astype(np.uint8).tobytes().hex())
        elif kind == "bubble":
            print(to_bytes(bubble(case)).tobytes().hex())
        elif kind == "flare":
            picture, care = flare(case)
            print(to_bytes(picture).tobytes().hex() + " " + care.astype(np.uint8).tobytes().hex())
        else:
            raise SystemExit("unknown kind %r" % kind)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
