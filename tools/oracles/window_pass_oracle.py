#!/usr/bin/env python3
"""Independent numpy model of the whole-viewport passes: the Kawase blur, the cross-fade
and the copy.

Reads one JSON case a line on standard input and answers a line each. Pictures are lists
of 0xAABBGGRR words in GL row order (row 0 at the bottom, as glTexImage2D takes them and
glReadPixels gives them back); the viewport is exactly the texture size, so pixel (x, y)
samples at texture coordinate ((x + 0.5) / w, (y + 0.5) / h).

  {"kind": "kawase", "w", "h", "texels", "passes", "spread"}
      -> "<index> <hex>": the frame buffer index holding the result and its RGBA bytes.
      Pass i (from 0) averages four bilinear taps (clamp to edge) at
      +-(i * spread + 0.5) texels in x and y; every pass is stored as 8 bits.
  {"kind": "mix", "w", "h", "t1", "t2", "level"}
      -> "<hex>": t1 * (1 - level / 255) + t2 * level / 255, stored as 8 bits.
  {"kind": "blit", "w", "h", "texels", "bg"}
      -> "<hex>": the texels drawn over bg with (SRC_ALPHA, ONE_MINUS_SRC_ALPHA).
  {"kind": "filter", "w", "h", "cw", "ch", "texels", "mode", "alpha"}
      -> "<hex>": a w x h filter frame from its cw x ch capture (w x h, or half that in
      mode 2): a nearest half-size copy ((w >> 1) x (h >> 1)), 6 Kawase passes of spread
      2, the result stretched to w x h with bilinear sampling and mixed into the capture
      stretched with nearest sampling by alpha / 255 (mode 3: the capture alone).

The formulas are the passes' own, written out here independently; no GLSL is read.
"""
import json
import sys

import numpy as np


def image(words, w, h):
    a = np.array(words, dtype=np.uint64).reshape(h, w)
    return np.stack([(a >> s) & 0xFF for s in (0, 8, 16, 24)], axis=-1).astype(np.float64) / 255.0


def store8(img):
    return np.clip(np.floor(img * 255.0 + 0.5), 0, 255) / 255.0


def to_hex(img):
    return np.clip(np.floor(img * 255.0 + 0.5), 0, 255).astype(np.uint8).tobytes().hex()


def bilinear(img, u, v):
    """GL_LINEAR sampling with clamp to edge at normalised coordinates u, v (arrays)."""
    h, w = img.shape[:2]
    s = u * w - 0.5
    t = v * h - 0.5
    x0 = np.floor(s)
    y0 = np.floor(t)
    fx = (s - x0)[..., None]
    fy = (t - y0)[..., None]
    x0 = x0.astype(int)
    y0 = y0.astype(int)
    xa, xb = np.clip(x0, 0, w - 1), np.clip(x0 + 1, 0, w - 1)
    ya, yb = np.clip(y0, 0, h - 1), np.clip(y0 + 1, 0, h - 1)
    top = img[ya, xa] * (1 - fx) + img[ya, xb] * fx
    bottom = img[yb, xa] * (1 - fx) + img[yb, xb] * fx
    return top * (1 - fy) + bottom * fy


def kawase_pass(img, i_frame):
    h, w = img.shape[:2]
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    u = (xs + 0.5) / w
    v = (ys + 0.5) / h
    ox = (i_frame + 0.5) / w
    oy = (i_frame + 0.5) / h
    total = sum(bilinear(img, u + dx * ox, v + dy * oy) for dx, dy in ((-1, -1), (1, -1), (-1, 1), (1, 1)))
    return store8(total / 4.0)


def kawase(c):
    img = image(c["texels"], c["w"], c["h"])
    index = 0
    img = kawase_pass(img, 0.0)
    for i in range(1, c["passes"]):
        index ^= 1
        img = kawase_pass(img, i * c["spread"])
    return "%d %s" % (index, to_hex(img))


def mix(c):
    t1 = image(c["t1"], c["w"], c["h"])
    t2 = image(c["t2"], c["w"], c["h"])
    level = c["level"] / 255.0
    return to_hex(t1 * (1.0 - level) + t2 * level)


def blit(c):
    src = image(c["texels"], c["w"], c["h"])
    bg = np.array(c["bg"], dtype=np.float64) / 255.0
    a = src[..., 3:4]
    return to_hex(np.clip(src * a + bg * (1.0 - a), 0.0, 1.0))


def nearest(img, w, h):
    sh, sw = img.shape[:2]
    ys = np.floor((np.arange(h) + 0.5) * sh / h).astype(int)
    xs = np.floor((np.arange(w) + 0.5) * sw / w).astype(int)
    return img[np.clip(ys, 0, sh - 1)][:, np.clip(xs, 0, sw - 1)]


def filter_frame(c):
    w, h = c["w"], c["h"]
    capture = image(c["texels"], c["cw"], c["ch"])
    sharp = nearest(capture, w, h)
    if c["mode"] == 3:
        return to_hex(sharp)
    blurred = nearest(capture, w >> 1, h >> 1)
    for i in range(6):
        blurred = kawase_pass(blurred, i * 2.0)
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    up = bilinear(blurred, (xs + 0.5) / w, (ys + 0.5) / h)
    level = c["alpha"] / 255.0
    return to_hex(sharp * (1.0 - level) + up * level)


def main():
    kinds = {"kawase": kawase, "mix": mix, "blit": blit, "filter": filter_frame}
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        c = json.loads(line)
        print(kinds[c["kind"]](c))


if __name__ == "__main__":
    main()
