"""numpy model of what the image-store surface draws over black, written from its drawing
rules: source rectangle (whole picture or its opaque bounds, alpha >= 16), target (the
surface's rectangle, or fitted to the source's aspect and centred), nearest texel at each
pixel centre, then by mode: plain (premultiplied texel x alpha), two colours (texel alpha x
mix(colour 1, colour 2, texel red)) or corner colours (linear over the strip's two triangles between the corners,
at the target's inclusive edges, x texel alpha).

stdin: JSON {"size": [w, h], "fit": bool, "bounds": bool, "mode": "plain" | "two" |
"corners", "colors": [0x00BBGGRR, ...] (two, or TL, BL, TR, BR), "alpha": a,
"points": [[x, y], ...]} (points in the surface). stdout: one line "r g b" a point.
"""

import json
import os
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("image_store_oracle.py needs the Python module numpy: apt-get install python3-numpy")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

import image_store_images as pictures  # noqa: E402


def picture():
    out = np.zeros((pictures.HEIGHT, pictures.WIDTH, 4), dtype=np.float64)
    for y in range(pictures.HEIGHT):
        for x in range(pictures.WIDTH):
            out[y, x] = pictures.texel(x, y)
    return out


def opaque_bounds(pixels):
    ys, xs = np.nonzero(pixels[:, :, 3] >= 16)
    if len(xs) == 0:
        return (0, 0, pixels.shape[1], pixels.shape[0])
    return (int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1))


def fit(own, w, h):
    x, y, width, height = own
    current = width * 100 // height
    wanted = w * 100 // h
    if wanted < current:
        nw = w * height // h
        if nw < width:
            x, width = x + width // 2 - nw // 2, nw
    else:
        nh = h * width // w
        if nh < height:
            y, height = y + height // 2 - nh // 2, nh
    return (x, y, width, height)


def rgb(color):
    return np.array([color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF], dtype=np.float64)


def main():
    case = json.load(sys.stdin)
    pixels = picture()
    w, h = case["size"]
    source = opaque_bounds(pixels) if case.get("bounds") else (0, 0, pixels.shape[1], pixels.shape[0])
    target = fit((0, 0, w, h), source[2], source[3]) if case.get("fit") else (0, 0, w, h)
    a = case.get("alpha", 255) / 255.0
    for px, py in case["points"]:
        tx, ty, tw, th = target
        cx, cy = px + 0.5, py + 0.5
        if not (tx <= cx < tx + tw and ty <= cy < ty + th):
            print("0 0 0")
            continue
        sx = int(source[0] + (cx - tx) * source[2] / tw)
        sy = int(source[1] + (cy - ty) * source[3] / th)
        t = pixels[sy, sx] / 255.0
        mode = case.get("mode", "plain")
        if mode == "two":
            c1, c2 = (rgb(c) for c in case["colors"])
            out = t[3] * a * (c1 + (c2 - c1) * t[0])
        elif mode == "corners":
            tl, bl, tr, br = (rgb(c) for c in case["colors"])
            fx = (cx - tx) / max(tw - 1, 1)
            fy = (cy - ty) / max(th - 1, 1)
            # A strip of two triangles split by the bottom-left to top-right diagonal.
            if fx + fy <= 1.0:
                colour = tl + (tr - tl) * fx + (bl - tl) * fy
            else:
                colour = br + (bl - br) * (1.0 - fx) + (tr - br) * (1.0 - fy)
            out = colour * a * t[3]
        else:
            out = t[:3] * 255.0 * a
        print(" ".join(str(int(round(float(v)))) for v in np.clip(out, 0, 255)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
