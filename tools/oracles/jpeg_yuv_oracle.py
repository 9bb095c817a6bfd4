#!/usr/bin/python3
"""Compares a decoder's 4:2:0 planes with ffmpeg's native decode of the same JPEG.

Usage: jpeg_yuv_oracle.py JPEG OURS.yuv WIDTH HEIGHT [JPEG OURS.yuv WIDTH HEIGHT ...]
OURS.yuv holds the Y plane (WIDTH x HEIGHT), then U and V ((WIDTH+1)/2 x (HEIGHT+1)/2).
ffmpeg decodes at the file's own sampling; its chroma is brought to 4:2:0 here by averaging
the chroma samples under each 2 x 2 luma block (grey pictures: chroma 128). Prints the PSNR of
the three planes in dB ("inf" when equal), one line per JPEG: "Y U V". Several JPEGs are
decoded by one ffmpeg run (each input to its own output): the same decode, fewer starts.
"""
import json
import os
import subprocess
import sys
import tempfile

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


def decode_all(paths):
    """ffmpeg's native decode of each JPEG: (width, height, pix_fmt, raw bytes)."""
    probes = [probe(path) for path in paths]
    with tempfile.TemporaryDirectory() as tmp:
        argv = ["ffmpeg", "-v", "error", "-y"]
        for path in paths:
            argv += ["-i", path]
        outs = []
        for i, (_, _, fmt) in enumerate(probes):
            if fmt not in SHIFTS:
                raise SystemExit("unexpected pixel format " + fmt)
            outs.append(os.path.join(tmp, "%d.raw" % i))
            argv += ["-map", "%d:v:0" % i, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", fmt, outs[-1]]
        subprocess.run(argv, check=True, capture_output=True)
        return [(w, h, fmt, open(out, "rb").read()) for (w, h, fmt), out in zip(probes, outs)]


def reference(w, h, fmt, raw):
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


def compare(ref, ours, w, h):
    cw, ch = (w + 1) // 2, (h + 1) // 2
    data = np.fromfile(ours, dtype=np.uint8).astype(np.float64)
    y = data[:w * h].reshape(h, w)
    u = data[w * h:w * h + cw * ch].reshape(ch, cw)
    v = data[w * h + cw * ch:w * h + 2 * cw * ch].reshape(ch, cw)
    if ref[0].shape != y.shape:
        raise SystemExit("size differs: %s vs %s" % (ref[0].shape, y.shape))
    return " ".join(psnr(a, b) for a, b in zip((y, u, v), ref))


def main():
    args = sys.argv[1:]
    if not args or len(args) % 4:
        raise SystemExit(__doc__)
    groups = [(args[i], args[i + 1], int(args[i + 2]), int(args[i + 3])) for i in range(0, len(args), 4)]
    decoded = decode_all([g[0] for g in groups])
    for (_, ours, w, h), native in zip(groups, decoded):
        print(compare(reference(*native), ours, w, h))


if __name__ == "__main__":
    main()
