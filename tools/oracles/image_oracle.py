#!/usr/bin/python3
"""Independent decodes for the image loader tests. Prints "width height hex" of the pixels.
  image_oracle.py pillow-rgba <file>   Pillow, converted to 8-bit RGBA
  image_oracle.py djpeg <file>         libjpeg-turbo's djpeg, RGB
  image_oracle.py pngcheck <file>      pngcheck's one-line verdict
  image_oracle.py magick-flatten <file> <w> <h> <r> <g> <b>
      ImageMagick's resize of the picture to w x h, flattened onto that colour; RGB
  image_oracle.py pillow-gif <out> <w> <h> <first>
      writes a palette GIF without a graphic control extension (so without a transparent
      index) whose top-left pixel has index <first>, and prints "width height hex" of the
      palette indices Pillow wrote (optimize=False keeps them as given)"""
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
elif command == "pillow-gif":
    try:
        from PIL import Image
    except ImportError:
        sys.exit("image_oracle.py needs the Python module PIL: apt-get install python3-pil")
    width, height, first = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    im = Image.new("P", (width, height))
    im.putpalette([(i * 37) % 256 if c == 0 else (i * 11 + c * 50) % 256
                   for i in range(16) for c in range(3)])
    im.putdata([first if (x + y) % 3 == 0 else (x * 7 + y * 3) % 16
                for y in range(height) for x in range(width)])
    im.save(name, optimize=False)
    back = Image.open(name)
    assert back.mode == "P" and "transparency" not in back.info
    print(back.width, back.height, back.tobytes().hex())
elif command == "magick-flatten":
    if shutil.which("convert") is None:
        sys.exit("image_oracle.py needs `convert`: apt-get install imagemagick")
    w, h = int(sys.argv[3]), int(sys.argv[4])
    ground = "rgb(%s,%s,%s)" % (sys.argv[5], sys.argv[6], sys.argv[7])
    rgb = subprocess.run(["convert", name, "-resize", "%dx%d!" % (w, h), "-background", ground,
                          "-flatten", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    print(w, h, rgb.hex())
elif command == "pngcheck":
    result = subprocess.run(["pngcheck", name], capture_output=True, text=True)
    print(result.stdout.strip())
else:
    sys.exit("unknown command " + command)
