#!/usr/bin/python3
"""Compares a decoder's 4:2:0 planes with ffmpeg's native decode of the same JPEG.

Usage: jpeg_yuv_oracle.py JPEG OURS.yuv WIDTH HEIGHT
OURS.yuv holds the Y plane (WIDTH x HEIGHT), then U and V ((WIDTH+1)/2 x (HEIGHT+1)/2).
ffmpeg decodes at the file's own sampling; its chroma is brought to 4:2:0 here by averaging
the chroma samples under each 2 x 2 luma block (grey pictures: chroma 128). Prints the PSNR of
the three planes in dB ("inf" when equal), one line: "Y U V".
"""
import json
import subprocess
import sys

import numpy as np

SHIFTS = {  # chroma shift (x, y) of ffmpeg's planar formats
    "yuvj420p": (1, 1), "yuv420p": (1, 1),
    "yuvj422p": (1, 0), "yuv422p": (1, 0),
    "yuvj444p": (0, 0), "yuv444p": (0, 0),
    "yuvj440p": (0, 1), "yuv440p": (0, 1),
    "yuvj411p": (2, 0), "yuv411p": (2, 0),
    "gray": None,
}


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,pix_fmt", "-of", "json", path],
                         check=True, capture_output=True).stdout
    s = json.loads(out)["streams"][0]
    return s["width"], s["height"], s["pix_fmt"]


def reference(path):
    w, h, fmt = probe(path)
    if fmt not in SHIFTS:
        raise SystemExit("unexpected pixel format " + fmt)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", fmt, "-"],
                         check=True, capture_output=True).stdout
    data = np.frombuffer(raw, dtype=np.uint8)
    y = data[:w * h].reshape(h, w).astype(np.float64)
    cw, ch = (w + 1) // 2, (h + 1) // 2
    shift = SHIFTS[fmt]
    if shift is None:
        return y, np.full((ch, cw), 128.0), np.full((ch, cw), 128.0)
    sx, sy = shift
    pw, ph = -(-w // (1 << sx)), -(-h // (1 << sy))
    u = data[w * h:w * h + pw * ph].reshape(ph, pw).astype(np.float64)
    v = data[w * h + pw * ph:w * h + 2 * pw * ph].reshape(ph, pw).astype(np.float64)
    lx0 = 2 * np.arange(cw)
    lx1 = np.minimum(lx0 + 1, w - 1)
    ly0 = 2 * np.arange(ch)
    ly1 = np.minimum(ly0 + 1, h - 1)

    def reduce(c):
        a = c[np.ix_(ly0 >> sy, lx0 >> sx)] + c[np.ix_(ly0 >> sy, lx1 >> sx)]
        b = c[np.ix_(ly1 >> sy, lx0 >> sx)] + c[np.ix_(ly1 >> sy, lx1 >> sx)]
        return np.floor((a + b + 2) / 4)

    return y, reduce(u), reduce(v)


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return "inf" if mse == 0 else "%.2f" % (10 * np.log10(255.0 ** 2 / mse))


def main():
    path, ours, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    ref = reference(path)
    cw, ch = (w + 1) // 2, (h + 1) // 2
    data = np.fromfile(ours, dtype=np.uint8).astype(np.float64)
    y = data[:w * h].reshape(h, w)
    u = data[w * h:w * h + cw * ch].reshape(ch, cw)
    v = data[w * h + cw * ch:w * h + 2 * cw * ch].reshape(ch, cw)
    if ref[0].shape != y.shape:
        raise SystemExit("size differs: %s vs %s" % (ref[0].shape, y.shape))
    print(psnr(y, ref[0]), psnr(u, ref[1]), psnr(v, ref[2]))


if __name__ == "__main__":
    main()
