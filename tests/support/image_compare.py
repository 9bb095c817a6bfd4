"""Compares a picture with a reviewed golden PNG through ImageMagick's `compare`: prints the
number of pixels that differ by more than the fuzz (default 8%) and exits 0, or exits 1
with the reason. With --update the picture becomes the golden (converted to PNG).

usage: image_compare.py ACTUAL GOLDEN [--fuzz PERCENT] [--update]
"""

import subprocess
import sys


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    fuzz = "8%"
    if "--fuzz" in argv:
        fuzz = argv[argv.index("--fuzz") + 1] + "%"
        args = [a for a in args if a != argv[argv.index("--fuzz") + 1]]
    actual, golden = args[0], args[1]
    if "--update" in argv:
        subprocess.run(["convert", actual, golden], check=True)
    try:
        done = subprocess.run(["compare", "-metric", "AE", "-fuzz", fuzz, actual, golden,
                               "null:"], capture_output=True, text=True)
    except FileNotFoundError:
        print("compare is missing: install the Debian package imagemagick")
        return 1
    # compare exits 1 when the pictures differ, 2 on an error (sizes, files).
    if done.returncode == 2:
        print("compare failed: " + done.stderr.strip())
        return 1
    print(done.stderr.strip().split()[0] if done.stderr.strip() else "0")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
