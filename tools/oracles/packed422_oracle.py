#!/usr/bin/python3
"""numpy model of a camera's packed 4:2:2 frames turned into planar 4:2:0 by the even-row
rule, written from its description: every 4-byte group Y0 U Y1 V gives two Y samples; on
even rows only, U goes to the U plane and V to the V plane (the odd rows' chroma is dropped).

  packed422_oracle.py SOURCE WIDTH HEIGHT [--planes FILE] [--decoded FILE]

SOURCE holds whole packed frames (WIDTH x HEIGHT x 2 bytes each), the camera's loop.
--planes FILE: one planar frame (Y, then U, then V, packed) as the converter made it; answers
    "planes K" when it equals the model of source frame K byte for byte, else
    "planes none DIFFERING-BYTES".
--decoded FILE: planar frames as a decoder gave them back; answers one line a frame:
    "frame N K PSNR MEAN" with K the source frame whose model is nearest, PSNR (dB, over all
    three planes, 99 for equal) against it, and MEAN the PSNR against the same frame's chroma
    taken as the mean of each row pair instead, which an even-row stream must not match as
    well when the rows' chroma differ.
"""
import argparse

import numpy as np


def even_rows(packed, width, height):
    """The planar frame (Y, U, V planes as arrays) of one packed frame by the even-row rule."""
    groups = packed.reshape(height, width // 2, 4)
    y = packed.reshape(height, width, 2)[:, :, 0]
    return y, groups[0::2, :, 1], groups[0::2, :, 3]


def row_pair_mean(packed, width, height):
    """The control: chroma as the rounded mean of each even row and the odd row below it."""
    groups = packed.reshape(height, width // 2, 4).astype(np.int32)
    y = packed.reshape(height, width, 2)[:, :, 0]
    u = (groups[0::2, :, 1] + groups[1::2, :, 1] + 1) // 2
    v = (groups[0::2, :, 3] + groups[1::2, :, 3] + 1) // 2
    return y, u.astype(np.uint8), v.astype(np.uint8)


def flat(planes):
    return np.concatenate([p.reshape(-1) for p in planes]).astype(np.float64)


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    parser.add_argument("--planes")
    parser.add_argument("--decoded")
    args = parser.parse_args()
    w, h = args.width, args.height
    if w <= 0 or h <= 0 or w % 2 or h % 2:
        raise SystemExit("sizes must be even and positive")
    source = np.fromfile(args.source, dtype=np.uint8)
    frames = source.reshape(-1, h, w * 2)
    models = [flat(even_rows(f, w, h)) for f in frames]
    means = [flat(row_pair_mean(f, w, h)) for f in frames]
    planar = w * h * 3 // 2
    if args.planes:
        got = np.fromfile(args.planes, dtype=np.uint8).astype(np.float64)
        same = [k for k, m in enumerate(models) if got.size == m.size and np.array_equal(got, m)]
        if same:
            print("planes %d" % same[0])
        else:
            nearest = min(models, key=lambda m: np.count_nonzero(m != got) if m.size == got.size else m.size)
            print("planes none %d" % (np.count_nonzero(nearest != got) if nearest.size == got.size else got.size))
    if args.decoded:
        decoded = np.fromfile(args.decoded, dtype=np.uint8).astype(np.float64)
        for n in range(decoded.size // planar):
            frame = decoded[n * planar:(n + 1) * planar]
            scores = [psnr(frame, m) for m in models]
            k = int(np.argmax(scores))
            print("frame %d %d %.2f %.2f" % (n, k, scores[k], psnr(frame, means[k])))


if __name__ == "__main__":
    main()
