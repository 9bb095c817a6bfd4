#!/usr/bin/python3
"""Independent decodes for the image loader tests. Prints "width height hex" of the pixels.
  image_oracle.py pillow-rgba <file>   Pillow, converted to 8-bit RGBA
  image_oracle.py djpeg <file>         libjpeg-turbo's djpeg, RGB
  image_oracle.py pngcheck <file>      pngcheck's one-line verdict"""
import shutil
import subprocess
import sys

# Each program this script starts, with the Debian package that brings it.
REQUIRED_PROGRAMS = (
    ("djpeg", "libjpeg-turbo-progs"),
    ("pngcheck", "pngcheck"),
)
for _program, _package in REQUIRED_PROGRAMS:
    if shutil.which(_program) is None:
        sys.exit("image_oracle.py needs `%s`: apt-get install %s" % (_program, _package))


command, name = sys.argv[1], sys.argv[2]
if command == "pillow-rgba":
    try:
        from PIL import Image
    except ImportError:
        sys.exit("image_oracle.py needs the Python module PIL: apt-get install python3-pil")
    im = Image.open(name)
    if im.mode in ("I;16", "I"):
        im = im.point(lambda v: v / 256).convert("L")
    im = im.convert("RGBA")
    print(im.width, im.height, im.tobytes().hex())
elif command == "djpeg":
    ppm = subprocess.run(["djpeg", "-ppm", name], capture_output=True, check=True).stdout
    fields = ppm.split(maxsplit=4)
    assert fields[0] in (b"P6", b"P5") and fields[3] == b"255"
    pixels = fields[4]
    if fields[0] == b"P5":
        pixels = bytes(v for v in pixels for _ in range(3))
    print(int(fields[1]), int(fields[2]), pixels.hex())
elif command == "pngcheck":
    result = subprocess.run(["pngcheck", name], capture_output=True, text=True)
    print(result.stdout.strip())
else:
    sys.exit("unknown command " + command)
