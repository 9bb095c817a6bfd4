"""A page of controller-programmed surfaces for the render tests: prints three lines, the
JSON for store_messages.py of the 21143s that load the layer's and the button's programs into
the store, the JSON frame list for surface_messages.py (one 20114 adding the page under
surface 0: a GLSL layer (type 84), a GLSL button (type 83) reporting press and release, two
live backgrounds running effects (types 49 and 65), each program one flat colour, and a
GLSL2 background whose program does not compile, which draws nothing), and the matching
case of tools/oracles/surface_oracle.py.

Argument: the background colour word (0x00BBGGRR) the page's rectangle fills.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import surface_configs, surface_messages  # noqa: E402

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


def flat(rgb):
    """A controller-style fragment program of one colour, with the precision statement
    controllers send for GLSL ES."""
    r, g, b = (v / 255.0 for v in rgb)
    return ("precision mediump float;\r\n"
            "void main() {\n\tgl_FragColor = vec4(%.6f, %.6f, %.6f, 1.0);\n}\n" % (r, g, b))


LAYER_RGB = [51, 102, 153]
BUTTON_RGB = [230, 40, 120]
BUTTON_PROGRAM = bytes([0x83, 0x01]) + bytes(14)
# Reports press and release (20201).
BUTTON_STYLE = 0x800000 | 0x1000000
EFFECT_49_RGB = [204, 153, 102]
EFFECT_65_RGB = [20, 200, 90]


def rgb(c):
    return [c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF]


def main():
    bg = int(sys.argv[1], 0) if len(sys.argv) > 1 else 0x202020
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
    case = {
        "w": 256, "h": 256, "bg": [0, 0, 0],
        "rects": [
            {"x": 0, "y": 0, "w": 256, "h": 256, "rgb": rgb(bg), "alpha": 255},
            {"x": 16, "y": 16, "w": 100, "h": 60, "rgb": LAYER_RGB, "alpha": 255},
            {"x": 140, "y": 16, "w": 100, "h": 100, "rgb": EFFECT_49_RGB, "alpha": 255},
            {"x": 16, "y": 140, "w": 100, "h": 100, "rgb": EFFECT_65_RGB, "alpha": 255},
            {"x": 16, "y": 84, "w": 100, "h": 48, "rgb": BUTTON_RGB, "alpha": 255},
        ],
    }
    print(json.dumps(store))
    print(json.dumps(frames))
    print(json.dumps(case))
    return 0


if __name__ == "__main__":
    sys.exit(main())
