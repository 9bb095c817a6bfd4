"""A page of plain surfaces for the render tests: prints three lines, the JSON frame list
for surface_messages.py (one 20114 adding the page under surface 0), the matching case of
tools/oracles/surface_oracle.py (where each surface should land on screen), and the JSON
for store_messages.py of the 20110 that pushes the full-window PNG (made here with Pillow)
that the page's type-25 panel shows.

Argument: the background colour word (0x00BBGGRR) the page's first rectangle fills.
"""

import io
import json
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import surface_configs, surface_messages, surfaces  # noqa: E402


PICTURE_ID = 500
PICTURE_RGB = (30, 160, 90)


def picture_png():
    out = io.BytesIO()
    Image.new("RGB", (256, 256), PICTURE_RGB).save(out, format="PNG")
    return out.getvalue()


def rgb(c):
    return [c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF]


def main():
    bg = int(sys.argv[1], 0) if len(sys.argv) > 1 else 0x202020
    page = {
        "id": 100, "code": 1, "rect0": [0, 0, 256, 256], "rect1": [0, 0, 256, 256],
        "config": surface_configs.rect(1, bg, bg),
        "children": [
            {"id": 101, "code": 1, "rect0": [16, 16, 100, 60], "rect1": [16, 16, 100, 60],
             "alpha": 255, "config": surface_configs.rect(1, 0x0000C0, 0x00C000),
             "children": [
                 {"id": 102, "code": 1, "alpha": 128, "rect0": [20, 10, 40, 30],
                  "rect1": [20, 10, 40, 30], "config": surface_configs.rect(1, 0xFF8000, 0)},
             ]},
            {"id": 103, "code": 7, "rect0": [140, 16, 100, 100], "rect1": [140, 16, 100, 100],
             "config": surface_configs.gradient([0x0000FF, 0xFF0000, 0, 0, 0, 0])},
            {"id": 104, "code": 22, "rect0": [16, 140, 100, 100], "rect1": [16, 140, 100, 100],
             "config": surface_configs.color_box([0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF],
                                                 [255, 255, 255, 255])},
            {"id": 106, "code": 25, "style": 0x10000, "rect0": [140, 140, 100, 100],
             "rect1": [140, 140, 100, 100], "config": surface_configs.panel(25, PICTURE_ID)},
        ],
    }
    frame = [{"code": 20114,
              "entries": [["hex", surface_messages.add_surface(0, page).hex()]]}]
    case = {
        "w": 256, "h": 256, "bg": [0, 0, 0],
        "rects": [
            {"x": 0, "y": 0, "w": 256, "h": 256, "rgb": rgb(bg), "alpha": 255},
            {"x": 16, "y": 16, "w": 100, "h": 60, "rgb": rgb(0x0000C0), "alpha": 255},
            {"x": 36, "y": 26, "w": 40, "h": 30, "rgb": rgb(0xFF8000), "alpha": 128},
            {"x": 140, "y": 140, "w": 100, "h": 100, "rgb": list(PICTURE_RGB), "alpha": 255},
        ],
        "boxes": [
            {"x": 140, "y": 16, "w": 100, "h": 100,
             "corners": [rgb(0x0000FF), rgb(0x0000FF), rgb(0xFF0000), rgb(0xFF0000)]},
            {"x": 16, "y": 140, "w": 100, "h": 100,
             "corners": [rgb(0x0000FF), rgb(0x00FF00), rgb(0xFF0000), rgb(0xFFFFFF)]},
        ],
    }
    print(json.dumps(frame))
    print(json.dumps(case))
    print(json.dumps([{"code": 20110, "id": PICTURE_ID, "type": 2,
                       "hex": picture_png().hex()}]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
