"""The GLSL button's colours and mesh as the viewer should build them, for the tests that
compare the C++ against it. One JSON case a line on stdin:
    {"colors": [c0, c1, c2] (words 0x00BBGGRR), "gamma": [UL, UR, LL, LR],
     "transition": YTransition, "w": W, "h": H, "r": radius, "points": [[x, y], ...]}
and one JSON answer a line: {"table": the six colours c0..c5 (words 0xAABBGGRR),
"at": ColorAt at each point, "mesh": the vertices as lists of 11 numbers (x, y, z, corner
vector x and y, red, green, blue, alpha 0..1, u, v)}.
"""

import json
import sys


def blend(a, b, t):
    """BlendColor: weight clamped to 0..255, each of the four bytes (a (255 - t) + b t) >> 8."""
    t = min(max(t, 0), 255)
    out = 0
    for shift in (0, 8, 16, 24):
        x, y = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        out |= ((x * (255 - t) + y * t) >> 8) << shift
    return out


def lerp(a, b, t):
    """LerpColor: the three colour bytes only (alpha 0), truncated."""
    out = 0
    for shift in (0, 8, 16):
        x, y = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        out |= int(x + (y - x) * t) << shift
    return out


def gamma(base, g):
    c = blend(base, 0xFFFFFF, g) if g > 0 else blend(base, 0, -g)
    return c | 0xFF000000


def table(c):
    base, color1, color2 = c["colors"]
    ul, ur, ll, lr = c["gamma"]
    t = [gamma(base, ul), gamma(base, ur), gamma(base, ll), gamma(base, lr),
         color1 | 0xFF000000, color2 | 0xFF000000]
    transition = c["transition"]
    if transition < 0:
        transition = 500
        t[4], t[5] = gamma(base, ll), gamma(base, lr)
        # LerpColor leaves alpha 0, which would fade the band out: the viewer makes the two
        # mixes opaque like the rest of the table.
        t[2] = lerp(t[4], t[0], 0.5) | 0xFF000000
        t[3] = lerp(t[5], t[1], 0.5) | 0xFF000000
    return t, transition


def ramp(a, b, v):
    if v <= a:
        return 0
    if v >= b:
        return 255
    return (v - a) * 255 // (b - a)


def color_at(t, transition, x, y, w, h):
    split = h * transition // 1000
    left = x < w // 2
    if y < split:
        return blend(t[0] if left else t[1], t[2] if left else t[3], ramp(0, split, y))
    return blend(t[2] if left else t[3], t[4] if left else t[5], ramp(split, h, y))


# Corner vectors per region code, for its top-left, top-right, bottom-left, bottom-right.
VECTORS = {
    0: {"TL": (-1, 1), "TR": (0, 1), "BL": (-1, 0)},
    1: {"TL": (0, -1), "TR": (0, -1)},
    2: {"TL": (0, 1), "TR": (1, 1), "BR": (1, 0)},
    3: {}, 4: {},
    5: {"TL": (-1, 0), "BL": (-1, -1), "BR": (0, -1)},
    6: {"TR": (1, 0), "BL": (0, -1), "BR": (1, -1)},
    7: {"BL": (0, 1), "BR": (0, 1)},
    8: {"TL": (-1, 0), "BL": (-1, 0)},
    9: {"TR": (1, 0), "BR": (1, 0)},
}


def regions(w, h, r, transition_word):
    """The regions (code, x, y, width, height) in the order they are emitted."""
    top = [0, 0, w, r]
    if transition_word > 0:
        lower_h = h - h * transition_word // 1000
        lower = [0, h - lower_h, w, lower_h]
        bottom = [0, h - r, w, r]
        lower[3] -= r
        middle = [0, r, w, h - lower_h - r]
        sides = []
    else:
        bottom = [0, h - r, w, r]
        middle = [r, r, w - 2 * r, h - 2 * r]
        left = [0, r, r, h - 2 * r]
        right = [w - r, r, r, h - 2 * r]
        for s in (left, right):
            s[1] -= 1
            s[3] += 2
            s[2] += 1
        right[0] -= 1
        sides = [(8, left), (9, right)]
        lower = None
    corners_top = ([0, 0, r, r], [w - r, 0, r, r])
    corners_bottom = ([0, h - r, r, r], [w - r, h - r, r, r])
    top = [r, 0, w - 2 * r, r]
    bottom = [r, h - r, w - 2 * r, r]
    for s in (top, bottom):
        s[0] -= 1
        s[2] += 2
    middle[1] -= 1
    middle[3] += 2
    out = [(0, corners_top[0]), (1, top), (2, corners_top[1]), (3, middle)]
    if lower is not None:
        lower[3] += 1
        out.append((4, lower))
    else:
        out += sides
    out += [(5, corners_bottom[0]), (6, corners_bottom[1]), (7, bottom)]
    return out


def mesh(c, t, transition):
    w, h, r = c["w"], c["h"], c["r"]
    verts = []
    for code, (x, y, rw, rh) in regions(w, h, r, c["transition"]):
        xl, xr, yt, yb = x, x + rw - 1, y, y + rh - 1
        corner = {"BL": (xl, yb), "TL": (xl, yt), "TR": (xr, yt), "BR": (xr, yb)}
        for name in ("BL", "TL", "TR", "BL", "TR", "BR"):
            px, py = corner[name]
            vx, vy = VECTORS[code].get(name, (0, 0))
            color = color_at(t, transition, px, py, w, h)
            verts.append([px, py, 0, vx * r, vy * r] +
                         [((color >> s) & 0xFF) / 255.0 for s in (0, 8, 16, 24)] +
                         [px / w, py / h])
    return verts


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        c = json.loads(line)
        t, transition = table(c)
        answer = {
            "table": t,
            "at": [color_at(t, transition, x, y, c["w"], c["h"]) for x, y in c["points"]],
            "mesh": mesh(c, t, transition),
        }
        print(json.dumps(answer))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
