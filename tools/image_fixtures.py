#!/usr/bin/python3
"""Builds the image decoder fixtures in tests/data/images with independent encoders
(Pillow, ImageMagick, cjpeg) and checks each file's properties with pngcheck/identify.
Run once; the outputs are committed. Usage: image_fixtures.py <output folder>"""
import os
import random
import struct
import shutil
import subprocess
import sys
import zlib

try:
    from PIL import Image
except ImportError:
    sys.exit("image_fixtures.py needs the Python module PIL: apt-get install python3-pil")

# Each program this script starts, with the Debian package that brings it.
REQUIRED_PROGRAMS = (
    ("convert", "imagemagick"),
    ("identify", "imagemagick"),
    ("cjpeg", "libjpeg-turbo-progs"),
    ("pngcheck", "pngcheck"),
)
for _program, _package in REQUIRED_PROGRAMS:
    if shutil.which(_program) is None:
        sys.exit("image_fixtures.py needs `%s`: apt-get install %s" % (_program, _package))


out = sys.argv[1] if len(sys.argv) > 1 else "tests/data/images"
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def run(*args):
    subprocess.run(args, check=True)


def store_fixtures(folder):
    """Pictures the graphic-store tests push, made at test time by three encoders."""
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name)  # noqa: E731
    # Opaque block at (5, 4) .. (24, 19); alpha 8 at (35, 25) stays out of the bounds,
    # alpha 1 at (2, 28) is out of the bounds but inside the row spans.
    image = Image.new("RGBA", (40, 30), (0, 0, 0, 0))
    for y in range(4, 20):
        for x in range(5, 25):
            image.putpixel((x, y), (200, 40, 10, 255))
    image.putpixel((35, 25), (255, 255, 255, 8))
    image.putpixel((2, 28), (255, 255, 255, 1))
    image.save(at("store_bounds.png"))
    for name, size in (("store_tall.png", (50, 200)), ("store_square.png", (80, 80))):
        Image.new("RGB", size, (30, 160, 90)).save(at(name))
    run("convert", "-size", "200x50", "gradient:red-blue", at("store_wide.png"))
    run("convert", "-size", "20x10", "xc:none", "-fill", "red", "-draw", "rectangle 3,2 12,7",
        at("store_mark.gif"))
    ppm_path = at("store_photo.ppm")
    with open(ppm_path, "wb") as f:
        f.write(b"P6\n24 16\n255\n")
        f.write(bytes(c for y in range(16) for x in range(24)
                      for c in ((x * 10) % 256, (y * 15) % 256, 128)))
    with open(at("store_photo.jpg"), "wb") as f:
        subprocess.run(["cjpeg", "-quality", "90", ppm_path], stdout=f, check=True)
    os.remove(ppm_path)


def store_bench_fixtures(folder, count):
    """`count` noisy 256 x 256 RGBA PNGs, as a controller pushes photos and skins."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(21)
    for index in range(count):
        data = bytes(rng.randrange(256) if (i % 4) != 3 else 255 for i in range(256 * 256 * 4))
        Image.frombytes("RGBA", (256, 256), data).save(
            os.path.join(folder, "bench_%03d.png" % index))


if len(sys.argv) > 2 and sys.argv[1] == "--store":
    store_fixtures(sys.argv[2])
    sys.exit(0)
if len(sys.argv) > 3 and sys.argv[1] == "--store-bench":
    store_bench_fixtures(sys.argv[2], int(sys.argv[3]))
    sys.exit(0)


def palette_image(width, height, colours, seed):
    rnd = random.Random(seed)
    im = Image.new("P", (width, height))
    pal = []
    for i in range(256):
        pal += [rnd.randrange(256) for _ in range(3)]
    im.putpalette(pal)
    im.putdata([rnd.randrange(colours) for _ in range(width * height)])
    return im


# --- GIF ---
im = Image.new("P", (3, 2))
im.putpalette([i * 30 % 256 for i in range(24)] + [0] * (768 - 24))
im.putdata([0, 5, 2, 5, 1, 7])
im.save(path("gif_3x2_transparent5.gif"), transparency=5, optimize=False)

frames = [Image.new("P", (6, 5), c) for c in (1, 2)]
last = Image.new("P", (6, 5))
last.putdata([(x * 3 + y) % 4 for y in range(5) for x in range(6)])
for f in frames + [last]:
    f.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0] + [0] * (768 - 12))
frames[0].save(path("gif_animated.gif"), save_all=True, append_images=frames[1:] + [last],
               optimize=False, duration=100, disposal=1)

# ImageMagick and Pillow do not interlace tiny images correctly or at all: an
# interlaced 4x3 GIF written by hand, rows stored in the order 0, 2, 1, with LZW codes
# that are plain roots (a clear code every two pixels keeps the codes 3 bits wide).
def interlaced_gif(rows_top_down, colours):
    height, width = len(rows_top_down), len(rows_top_down[0])
    order = [r for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for r in range(start, height, step)]
    pixels = [p for r in order for p in rows_top_down[r]]
    codes = []
    for i in range(0, len(pixels), 2):
        codes += [4] + pixels[i:i + 2]
    codes.append(5)
    bits = 0
    for i, code in enumerate(codes):
        bits |= code << (3 * i)
    data = bits.to_bytes((3 * len(codes) + 7) // 8, "little")
    table = b"".join(bytes(c) for c in colours)
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF1, 0, 0) + table +
            b"," + struct.pack("<HHHHB", 0, 0, width, height, 0x40) + b"\x02" +
            bytes([len(data)]) + data + b"\x00;")


with open(path("gif_interlaced_h3.gif"), "wb") as f:
    f.write(interlaced_gif([[0] * 4, [1] * 4, [2] * 4],
                           [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 0, 0)]))

palette_image(173, 91, 256, 1).save(path("gif_random_256.gif"), optimize=False)
palette_image(64, 40, 2, 2).save(path("gif_two_colours.gif"), optimize=False)
palette_image(67, 45, 16, 3).save(path("tmp_inter.png"))
run("convert", path("tmp_inter.png"), "-interlace", "GIF", path("gif_random_interlaced.gif"))
os.remove(path("tmp_inter.png"))
# One colour: long runs, so the encoder emits codes equal to the next free code.
Image.new("P", (40, 30), 3).save(path("gif_solid.gif"), optimize=False)

# --- PNG ---
run("convert", "-size", "7x3", "gradient:red-blue", "(", "-size", "7x3", "gradient:white-black",
    ")", "-alpha", "off", "-compose", "copy_opacity", "-composite", "-depth", "16",
    "PNG64:" + path("png_rgba16.png"))
pal = palette_image(6, 4, 5, 4)
pal.save(path("png_palette.png"))
pal.save(path("png_palette_trns.png"), transparency=2)
grey = Image.new("L", (9, 5))
grey.putdata([(i % 16) * 17 for i in range(45)])
# Neither Pillow nor ImageMagick writes 4-bit grey here: chunks by hand, checked by pngcheck.
def png_chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


samples = list(grey.getdata())
raw = b"".join(b"\0" + bytes((samples[y * 9 + x] // 17) << 4 | (samples[y * 9 + x + 1] // 17 if x + 1 < 9 else 0)
                             for x in range(0, 9, 2)) for y in range(5))
with open(path("png_grey4.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 9, 5, 4, 0, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))
la = Image.new("LA", (5, 4))
la.putdata([((i * 50) % 256, (i * 77) % 256) for i in range(20)])
la.save(path("png_grey_alpha.png"))
rgb = Image.new("RGB", (7, 5))
rgb.putdata([(i * 9 % 256, i * 21 % 256, i * 33 % 256) for i in range(35)])
rgb.save(path("png_rgb.png"))
Image.new("RGB", (8001, 10), (10, 20, 30)).save(path("png_8001x10.png"))
rgba = Image.new("RGBA", (9, 7))
rgba.putdata([(i * 5 % 256, i * 11 % 256, i * 17 % 256, i * 29 % 256) for i in range(63)])
rgba.save(path("tmp_rgba.png"))
run("convert", path("tmp_rgba.png"), "-interlace", "PNG", "PNG32:" + path("png_interlaced.png"))
os.remove(path("tmp_rgba.png"))
# Decompression bombs: tiny files of huge images.
Image.new("1", (10000, 10000)).save(path("png_bomb_10000.png"))
Image.new("1", (20000, 1)).save(path("png_wide_20000.png"))

for name in sorted(os.listdir(out)):
    if name.endswith(".png"):
        print(subprocess.run(["pngcheck", path(name)], capture_output=True, text=True).stdout.strip())

# --- JPEG ---
def ppm(name, width, height, pixel):
    with open(path(name), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(c for y in range(height) for x in range(width) for c in pixel(x, y)))


ppm("tmp.ppm", 33, 7, lambda x, y: ((x * 7) % 256, (y * 36) % 256, (x * y * 5) % 256))
with open(path("jpeg_33x7.jpg"), "wb") as f:
    subprocess.run(["cjpeg", "-quality", "85", path("tmp.ppm")], stdout=f, check=True)
with open(path("jpeg_grey.jpg"), "wb") as f:
    subprocess.run(["cjpeg", "-grayscale", path("tmp.ppm")], stdout=f, check=True)
with open(path("jpeg_progressive.jpg"), "wb") as f:
    subprocess.run(["cjpeg", "-progressive", "-sample", "2x2", path("tmp.ppm")], stdout=f,
                   check=True)
os.remove(path("tmp.ppm"))
run("convert", path("jpeg_33x7.jpg"), "-colorspace", "CMYK", path("jpeg_cmyk.jpg"))
for name in sorted(os.listdir(out)):
    if name.endswith(".jpg"):
        print(subprocess.run(["identify", path(name)], capture_output=True, text=True).stdout.strip())
