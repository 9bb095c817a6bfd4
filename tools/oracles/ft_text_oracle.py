#!/usr/bin/python3
"""FreeType through its own Python bindings, without the cache subsystem: the figures a
font server must reach for a TrueType file. One answer line on standard output.

    ft_text_oracle.py sizemap FONT SIZE            -> line height, ascent, descent of a
                                                     bounding-box request of SIZE pixels
    ft_text_oracle.py linemetrics FONT SECONDARY   -> the same from a nominal request of
                                                     SECONDARY (26.6 units), ascent and
                                                     descent scaled by 100 / 6144
    ft_text_oracle.py line FONT PIXELS ASCENT ROWS HEXTEXT
                                                  -> "W H" and the coverage of the text
                                                     drawn as one line from glyphs of PIXELS
                                                     pixels (light hinting), baseline row
                                                     ASCENT + 1, H = ROWS
    ft_text_oracle.py advances FONT PIXELS HEXTEXT -> rounded advances, light hinting
    ft_text_oracle.py cell FONT HEIGHT HEXTEXT     -> ascent and advances of a face sized
                                                     so a line (ascent + descent) is HEIGHT
    ft_text_oracle.py cellline FONT HEIGHT HEXTEXT -> "W H" and the coverage of the text as
                                                     one line at the top left of a block
                                                     rounded up to multiples of 4, in that
                                                     face (overlaps keep the larger value)

HEXTEXT: the UTF-16 code units, four hex digits each.
"""
import ctypes
import sys

try:
    import freetype
    import freetype.raw as ftraw
except ImportError:
    sys.exit("ft_text_oracle.py needs FreeType's bindings: install the Debian package python3-freetype")


class SizeRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("width", ctypes.c_long), ("height", ctypes.c_long),
                ("horiResolution", ctypes.c_uint), ("vertResolution", ctypes.c_uint)]


NOMINAL, BBOX, CELL = 0, 2, 3


def request(face, kind, width, height):
    req = SizeRequest(kind, width, height, 0, 0)
    error = ftraw.FT_Request_Size(face._FT_Face, ctypes.byref(req))
    if error:
        sys.exit("FT_Request_Size failed %d" % error)
    m = face.size
    return m.height, m.ascender, m.descender


def codes(hextext):
    return [int(hextext[i:i + 4], 16) for i in range(0, len(hextext), 4)]


def main():
    mode, font = sys.argv[1], sys.argv[2]
    face = freetype.Face(font)
    if mode == "sizemap":
        size = int(sys.argv[3])
        h, a, d = request(face, BBOX, size * 64, size * 64)
        print(h >> 6, a >> 6, -(d >> 6))
    elif mode == "linemetrics":
        s = int(sys.argv[3])
        h, a, d = request(face, NOMINAL, s, s)
        print(h >> 6, (a + 63) * 100 // 6144, (63 - d) * 100 // 6144)
    elif mode == "advances":
        pixels = int(sys.argv[3])
        face.set_pixel_sizes(pixels, pixels)
        out = []
        for code in codes(sys.argv[4]):
            face.load_char(code, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_LIGHT)
            out.append((face.glyph.advance.x + 32) >> 6)
        print(" ".join(map(str, out)))
    elif mode == "line":
        pixels, ascent, rows = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
        face.set_pixel_sizes(pixels, pixels)
        glyphs = []
        for code in codes(sys.argv[6]):
            face.load_char(code, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_LIGHT)
            g = face.glyph
            b = g.bitmap
            glyphs.append(((g.advance.x + 32) >> 6, g.bitmap_left, g.bitmap_top, b.width, b.rows,
                           b.pitch, list(b.buffer)))
        width = sum(g[0] for g in glyphs)
        width = (width + 3) & ~3
        image = [0] * (width * rows)
        pen, base = 0, ascent + 1
        for advance, left, top, w, h, pitch, buf in glyphs:
            for r in range(h):
                y = base - top + r
                if not 0 <= y < rows:
                    continue
                for c in range(w):
                    x = pen + left + c
                    if 0 <= x < width:
                        image[y * width + x] = buf[r * pitch + c]
            pen += advance
        print(width, rows, " ".join(map(str, image)))
    elif mode == "cell":
        height = int(sys.argv[3])
        _, a, _ = request(face, CELL, 0, height * 64)
        out = [min(max((a + 32) >> 6, 0), height)]
        for code in codes(sys.argv[4]):
            index = face.get_char_index(code)
            if index == 0:
                out.append(0)
                continue
            face.load_glyph(index, freetype.FT_LOAD_DEFAULT)
            out.append((face.glyph.advance.x + 32) >> 6)
        print(" ".join(map(str, out)))
    elif mode == "cellline":
        height = int(sys.argv[3])
        _, a, _ = request(face, CELL, 0, height * 64)
        ascent = min(max((a + 32) >> 6, 0), height)
        glyphs = []
        for code in codes(sys.argv[4]):
            index = face.get_char_index(code)
            if index == 0:
                glyphs.append((0, 0, 0, 0, 0, 0, []))
                continue
            face.load_glyph(index, freetype.FT_LOAD_RENDER)
            g = face.glyph
            b = g.bitmap
            glyphs.append(((g.advance.x + 32) >> 6, g.bitmap_left, g.bitmap_top, b.width, b.rows,
                           b.pitch, list(b.buffer)))
        width = (sum(g[0] for g in glyphs) + 3) & ~3
        rows = (height + 3) & ~3
        image = [0] * (width * rows)
        pen = 0
        for advance, left, top, w, h, pitch, buf in glyphs:
            for r in range(h):
                y = ascent - top + r
                if not 0 <= y < rows:
                    continue
                for c in range(w):
                    x = pen + left + c
                    if 0 <= x < width:
                        image[y * width + x] = max(image[y * width + x], buf[r * pitch + c])
            pen += advance
        print(width, rows, " ".join(map(str, image)))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
