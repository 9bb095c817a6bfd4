#!/usr/bin/env python3
"""Independent numpy model of the oscilloscope's points, fed with 16 kHz PCM that ffmpeg
writes (a lavfi sine).

  scope_oracle.py WORKDIR N W H FULL BLOCK [BLOCK ...]
      writes WORKDIR/sine.raw (s16le mono, 16 kHz, enough for every block in turn) and
      prints, after each block, the N point heights "y0 y1 ...": the newest N samples kept
      so far (older ones scroll out at the start; zeros before any), each sample s drawn at
      clamp(int(s * (H // 2) / FULL) + H // 2, 0, H), the division truncating toward zero.
The formulas are the oscilloscope's own, written out here independently; no C++ is read.
"""
import os
import shutil
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("scope_oracle.py needs the Python module numpy: apt-get install python3-numpy")


def main():
    work, n, w, h, full = sys.argv[1], *map(int, sys.argv[2:6])
    blocks = [int(b) for b in sys.argv[6:]]
    if shutil.which("ffmpeg") is None:
        sys.exit("ffmpeg is missing: apt-get install ffmpeg")
    path = os.path.join(work, "sine.raw")
    seconds = sum(blocks) / 16000.0 + 0.1
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=16000:duration=%.3f" % seconds,
                    "-af", "volume=2", "-ac", "1", "-f", "s16le", path], check=True)
    pcm = np.fromfile(path, dtype="<i2").astype(np.int64)
    kept = np.zeros(n, dtype=np.int64)
    at = 0
    for k in blocks:
        block = pcm[at:at + k]
        at += k
        kept = np.concatenate([kept, block])[-n:]
        half = h // 2
        prod = kept * half
        y = np.sign(prod) * (np.abs(prod) // full) + half
        y = np.clip(y, 0, h)
        print(" ".join(str(int(v)) for v in y))


if __name__ == "__main__":
    main()
