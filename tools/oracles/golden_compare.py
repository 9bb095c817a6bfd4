#!/usr/bin/python3
"""Compares a rendered frame with its reviewed golden picture using ImageMagick.

Usage: golden_compare.py FRAME.ppm GOLDEN.png FUZZ_PERCENT
Prints the number of pixels that differ by more than the fuzz (ImageMagick's AE metric).
With KT_WRITE_GOLDEN=1 in the environment the frame becomes the golden first (for a
reviewed update). Exits 2 when ImageMagick is missing (Debian package imagemagick).
"""
import os
import shutil
import subprocess
import sys


def main():
    frame, golden, fuzz = sys.argv[1], sys.argv[2], sys.argv[3]
    if shutil.which("compare") is None or shutil.which("convert") is None:
        print("ImageMagick's compare and convert are missing: install imagemagick")
        return 2
    if os.environ.get("KT_WRITE_GOLDEN") == "1":
        subprocess.run(["convert", frame, golden], check=True)
    result = subprocess.run(["compare", "-metric", "AE", "-fuzz", fuzz + "%", frame, golden,
                             "null:"], capture_output=True, text=True)
    # compare answers 1 when the pictures differ; the count is on stderr either way.
    if result.returncode not in (0, 1):
        print(result.stderr.strip())
        return 2
    print(int(float(result.stderr.strip().split()[0])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
