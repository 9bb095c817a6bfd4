"""A page of controller-programmed surfaces for the render tests: prints three lines, the
JSON for store_messages.py of the 21143s that load the layer's and the button's programs into
the store, the JSON frame list for surface_messages.py (one 20114 adding the page under
surface 0: a GLSL layer (type 84), a GLSL button (type 83) reporting press and release, two
live backgrounds running effects (types 49 and 65), each program one flat colour, and a
GLSL2 background whose program does not compile, which draws nothing), and the matching
case of tools/oracles/surface_oracle.py.

Arguments: the background colour word (0x00BBGGRR) the page's rectangle fills; with
"reconfigure" as the second, the same three lines for the controller's next step on that
page instead: 21143s of two new programs, one 20117 that gives the layer and the button
the new programs, the type-49 effect a new program and "FrameDwell", and turns the two lower
backgrounds into overlay models (a Pillow PNG over one, a `cjpeg` JPEG through a PNG's alpha
over the other, the GLSL2 one), and the page's expected picture after it.
"""

import io
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import store_messages, surface_configs, surface_messages  # noqa: E402

LAYER_PROGRAM = bytes([0x48, 0x61]) + bytes(14)
EFFECT_49 = bytes([0x31]) + bytes(15)
EFFECT_65 = bytes([0x41]) + bytes(15)
GLSL2_BROKEN = bytes([0x52]) + bytes(15)
# A GLSL2 text whose fragment program names what it never declares: the viewer's compiler
# refuses it, the surface draws nothing, and its log goes back to the controller (20249).
BROKEN_TEXT = ("[VERTEX_SHADER]\nattribute vec3 a_Position;\nuniform mat4 u_MVPMatrix;\n"
               "void main() { gl_Position = u_MVPMatrix * vec4(a_Position, 1.0); }\n"
               "[/VERTEX_SHADER]\n[FRAGMENT_SHADER]\n"
               "void main() { gl_FragColor = undeclared_colour; }\n[/FRAGMENT_SHADER]\n")


flat = store_messages.flat_glsl


LAYER_RGB = [51, 102, 153]
BUTTON_RGB = [230, 40, 120]
BUTTON_PROGRAM = bytes([0x83, 0x01]) + bytes(14)
# Reports press and release (20201).
BUTTON_STYLE = 0x800000 | 0x1000000
EFFECT_49_RGB = [204, 153, 102]
EFFECT_65_RGB = [20, 200, 90]


def rgb(c):
    return [c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF]


LAYER_PROGRAM_B = bytes([0x48, 0x62]) + bytes(14)
BUTTON_PROGRAM_B = bytes([0x83, 0x02]) + bytes(14)
EFFECT_49_B = bytes([0x31, 0x02]) + bytes(14)
EFFECT_65_B = bytes([0x41, 0x02]) + bytes(14)
EFFECT_FILTER = bytes([0x52, 0x02]) + bytes(14)
LAYER_RGB_B = [90, 200, 30]
BUTTON_RGB_B = [20, 60, 220]
EFFECT_49_RGB_B = [250, 220, 40]
EFFECT_65_RGB_B = [60, 60, 200]
FILTER_RGB = [200, 40, 40]
PICTURE_RGB = [240, 140, 20]
JPEG_RGB = [40, 160, 180]


def page_case(bg, rects):
    """The surface oracle's case: the page's background, then opaque (x, y, w, h, rgb)."""
    return {"w": 256, "h": 256, "bg": [0, 0, 0],
            "rects": [{"x": x, "y": y, "w": w, "h": h, "rgb": list(c), "alpha": 255}
                      for x, y, w, h, c in [(0, 0, 256, 256, rgb(bg))] + rects]}


def png(size, rgb, opaque):
    """An RGBA PNG from Pillow: `opaque(x, y)` says where the picture covers (alpha 255),
    elsewhere it is transparent."""
    from PIL import Image
    picture = Image.new("RGBA", size, (0, 0, 0, 0))
    for y in range(size[1]):
        for x in range(size[0]):
            if opaque(x, y):
                picture.putpixel((x, y), tuple(rgb) + (255,))
    out = io.BytesIO()
    picture.save(out, format="PNG")
    return out.getvalue()


def jpeg(size, rgb):
    """A flat JPEG made by cjpeg from a PPM, and its colour as Pillow decodes it."""
    from PIL import Image
    ppm = b"P6 %d %d 255\n" % size + bytes(rgb) * (size[0] * size[1])
    try:
        data = subprocess.run(["cjpeg", "-quality", "95"], input=ppm, stdout=subprocess.PIPE,
                              check=True).stdout
    except FileNotFoundError:
        sys.exit("cjpeg is missing: install libjpeg-turbo-progs")
    decoded = Image.open(io.BytesIO(data)).convert("RGB")
    return data, list(decoded.getpixel((size[0] // 2, size[1] // 2)))


def reconfigure(bg):
    store = [{"code": 21143, "id": LAYER_PROGRAM_B.hex(), "params": [],
              "text": flat(LAYER_RGB_B)},
             {"code": 21143, "id": BUTTON_PROGRAM_B.hex(), "params": [],
              "text": flat(BUTTON_RGB_B)}]
    # Left half of the round background's overlay covers it; the filter's PNG lends its
    # alpha (top half) to the JPEG's colour.
    left = png((100, 100), PICTURE_RGB, lambda x, y: x < 50)
    shape = png((100, 100), [255, 255, 255], lambda x, y: y < 50)
    jpeg_data, jpeg_rgb = jpeg((100, 100), JPEG_RGB)
    entries = [
        ["with_rest", 301, surface_configs.glsl_layer(0, LAYER_PROGRAM_B)],
        ["with_rest", 305, surface_configs.glsl_button([0x404040, 0, 0, 0], 0,
                                                       BUTTON_PROGRAM_B)],
        ["with_rest", 302, surface_configs.live_background(
            [("Model", "GLSL"), ("FrameDwell", "80")], EFFECT_49_B, flat(EFFECT_49_RGB_B))],
        ["with_rest", 303, surface_configs.live_background(
            [("Model", "GLSL-Overlay")], EFFECT_65_B, flat(EFFECT_65_RGB_B), radius=0,
            blocks=[left])],
        ["with_rest", 304, surface_configs.live_background(
            [("Model", "GLSL-Overlay-Filter")], EFFECT_FILTER, flat(FILTER_RGB),
            blocks=[jpeg_data, shape])],
    ]
    frames = [{"code": 20117, "entries": entries}]
    case = page_case(bg, [(16, 16, 100, 60, LAYER_RGB_B), (16, 84, 100, 48, BUTTON_RGB_B),
                          (140, 16, 100, 100, EFFECT_49_RGB_B),
                          (16, 140, 100, 100, EFFECT_65_RGB_B), (16, 140, 50, 100, PICTURE_RGB),
                          (140, 140, 100, 100, FILTER_RGB), (140, 140, 100, 50, jpeg_rgb)])
    return store, frames, case


def main():
    bg = int(sys.argv[1], 0) if len(sys.argv) > 1 else 0x202020
    if len(sys.argv) > 2 and sys.argv[2] == "reconfigure":
        for line in reconfigure(bg):
            print(json.dumps(line))
        return 0
    store = [{"code": 21143, "id": LAYER_PROGRAM.hex(), "params": [], "text": flat(LAYER_RGB)},
             {"code": 21143, "id": BUTTON_PROGRAM.hex(), "params": [["YTransition", "400"]],
              "text": flat(BUTTON_RGB)}]
    page = {
        "id": 300, "code": 1, "rect0": [0, 0, 256, 256], "rect1": [0, 0, 256, 256],
        "config": surface_configs.rect(1, bg, bg),
        "children": [
            {"id": 301, "code": 84, "rect0": [16, 16, 100, 60], "rect1": [16, 16, 100, 60],
             "config": surface_configs.glsl_layer(0, LAYER_PROGRAM)},
            {"id": 302, "code": 49, "rect0": [140, 16, 100, 100], "rect1": [140, 16, 100, 100],
             "config": surface_configs.live_background(
                 [("FrameDwell", "40"), ("Model", "GLSL")], EFFECT_49, flat(EFFECT_49_RGB))},
            {"id": 303, "code": 65, "rect0": [16, 140, 100, 100], "rect1": [16, 140, 100, 100],
             "config": surface_configs.live_background(
                 [("Model", "GLSL")], EFFECT_65, flat(EFFECT_65_RGB), radius=0)},
            {"id": 304, "code": 49, "rect0": [140, 140, 100, 100], "rect1": [140, 140, 100, 100],
             "config": surface_configs.live_background(
                 [("Model", "GLSL2"), ("EntityCount", "1")], GLSL2_BROKEN, BROKEN_TEXT)},
            {"id": 305, "code": 83, "rect0": [16, 84, 100, 48], "rect1": [16, 84, 100, 48],
             "style": BUTTON_STYLE,
             "config": surface_configs.glsl_button([0x404040, 0x0000FF, 0x00FF00, 0], 0,
                                                   BUTTON_PROGRAM)},
        ],
    }
    frames = [{"code": 20114, "entries": [["hex", surface_messages.add_surface(0, page).hex()]]}]
    case = page_case(bg, [(16, 16, 100, 60, LAYER_RGB), (140, 16, 100, 100, EFFECT_49_RGB),
                          (16, 140, 100, 100, EFFECT_65_RGB), (16, 84, 100, 48, BUTTON_RGB)])
    print(json.dumps(store))
    print(json.dumps(frames))
    print(json.dumps(case))
    return 0


if __name__ == "__main__":
    sys.exit(main())
