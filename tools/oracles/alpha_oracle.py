#!/usr/bin/env python3
"""Independent numpy model of the surface's blending and resampling arithmetic.

Reads one request per line on stdin and prints one line of hex pixels per request
(little-endian 32-bit words, rows top-down). Pixels are 0xAABBGGRR.
  rectalpha dib|alpha COLOR ALPHA HEX          every pixel through FillRectAlpha
  pixelaa dib|alpha COLOR DISTANCE HEX         every pixel through BlendPixelAA
  premultiply HEX                              colour bytes times alpha / 256
  bilinear W H NW NH STEPS ALPHA HEX           resize (STEPS 100 or 128; ALPHA 0/1)
  area W H NW NH HEX                           area average with 256th edges
"""
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("alpha_oracle.py needs the Python module numpy: apt-get install python3-numpy")


def to_channels(hex_text, shape=None):
    words = np.frombuffer(bytes.fromhex(hex_text), dtype="<u4")
    ch = np.stack([(words >> (8 * i)) & 0xFF for i in range(4)], axis=-1).astype(np.int64)
    return ch if shape is None else ch.reshape(shape + (4,))


def to_hex(ch):
    ch = np.asarray(ch, dtype=np.int64).reshape(-1, 4)
    words = (ch[:, 0] | ch[:, 1] << 8 | ch[:, 2] << 16 | ch[:, 3] << 24).astype("<u4")
    return words.tobytes().hex()


def color_channels(color):
    return np.array([(color >> (8 * i)) & 0xFF for i in range(4)], dtype=np.int64)


def rect_alpha(kind, color, alpha, p):
    c = color_channels(color)
    if kind == "alpha":
        m = max(0, min(alpha, 255)) * 256 // 255
        return (p * (256 - m)) // 256 + (c * m) // 256
    if alpha >= 255:
        return np.broadcast_to(c, p.shape)
    a = max(0, alpha)
    steps = np.array([32, 64, 32])
    w = np.array([a * 32 // 255, a * 64 // 255, a * 32 // 255])
    out = np.zeros_like(p)
    out[:, :3] = ((steps - w) * p[:, :3]) // steps + (c[:3] * w) // steps
    return out


def pixel_aa(kind, color, distance, p):
    c = color_channels(color)
    out = np.zeros_like(p)
    if kind == "dib":
        k = min(max(distance * 128 // 1500 if distance >= 0 else 0, 0), 128)
        out[:, :3] = (c[:3] * (128 - k) + p[:, :3] * k) >> 7
        return out
    k = min(max(distance * 255 // 1500 if distance >= 0 else 0, 0), 255)
    a = p[:, 3]
    g = 255 - k + (k * a) // 256
    safe = np.where(g == 0, 1, g)
    for i in range(3):
        out[:, i] = np.where(g == 0, 0, (c[i] * (255 - k) + (p[:, i] * a * k) // 256) // safe)
    out[:, 3] = g
    return out


def premultiply(p):
    out = p.copy()
    out[:, :3] = (p[:, :3] * p[:, 3:4]) // 256
    return out


def bilinear(w, h, nw, nh, steps, with_alpha, p):
    src = p.reshape(h, w, 4)
    j = np.arange(nw, dtype=np.int64)
    i = np.arange(nh, dtype=np.int64)
    x0 = j * w // nw
    x1 = np.where(x0 + 1 < w, x0 + 1, x0)
    fx = (j * steps * w // nw - steps * x0)[None, :, None]
    y0 = i * h // nh
    y1 = np.where(y0 + 1 < h, y0 + 1, y0)
    fy = (i * steps * h // nh - steps * y0)[:, None, None]
    c00 = src[y0][:, x0]
    c10 = src[y0][:, x1]
    c01 = src[y1][:, x0]
    c11 = src[y1][:, x1]
    top = (steps - fx) * c00 + fx * c10
    bottom = (steps - fx) * c01 + fx * c11
    out = ((steps - fy) * top + fy * bottom) // (steps * steps)
    if not with_alpha:
        out[..., 3] = 0
    return out


def axis_weights(size, new_size):
    """Matrix (new_size x size) of 256th weights of each source index."""
    m = np.zeros((new_size, size), dtype=np.int64)
    for o in range(new_size):
        start = o * size * 256 // new_size
        end = (o + 1) * size * 256 // new_size
        for s in range(size):
            m[o, s] = max(0, min(end, 256 * (s + 1)) - max(start, 256 * s))
    return m


def area(w, h, nw, nh, p):
    src = p.reshape(h, w, 4)
    cols = axis_weights(w, nw)
    rows = axis_weights(h, nh)
    out = np.zeros((nh, nw, 4), dtype=np.int64)
    for y in range(nh):
        for x in range(nw):
            weight = (rows[y][:, None] * cols[x][None, :]) // 256
            total = weight.sum()
            out[y, x] = (weight[..., None] * src).sum(axis=(0, 1)) // total
    return out


def main():
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        op = parts[0]
        if op == "rectalpha":
            result = rect_alpha(parts[1], int(parts[2], 0), int(parts[3]), to_channels(parts[4]))
        elif op == "pixelaa":
            result = pixel_aa(parts[1], int(parts[2], 0), int(parts[3]), to_channels(parts[4]))
        elif op == "premultiply":
            result = premultiply(to_channels(parts[1]))
        elif op == "bilinear":
            w, h, nw, nh, steps, with_alpha = map(int, parts[1:7])
            result = bilinear(w, h, nw, nh, steps, with_alpha, to_channels(parts[7]))
        elif op == "area":
            w, h, nw, nh = map(int, parts[1:5])
            result = area(w, h, nw, nh, to_channels(parts[5]))
        else:
            print("error")
            continue
        print(to_hex(result))


if __name__ == "__main__":
    main()
