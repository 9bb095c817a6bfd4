#!/usr/bin/env python3
"""Independent numpy model of the shader set's output formulas.

Reads one JSON case a line on standard input and answers, a line each, the expected
picture as hex RGBA bytes (rows top-down), or for kind "led_bytes" the level texture.

Every picture is w x h pixels, evaluated at pixel centres (x + 0.5, y + 0.5) in pixel
coordinates with y down, over a background `bg` (RGBA 0..255), then blended with the
GL blend factors the case states, as GL does: result = src * sf + dst * df, clamped.

The formulas are the shader set's own, written out here independently; no GLSL is read.
"""
import json
import sys

import numpy as np

GL_ZERO, GL_ONE = 0, 1
SRC_COLOR, ONE_MINUS_SRC_COLOR, SRC_ALPHA, ONE_MINUS_SRC_ALPHA = 0x300, 0x301, 0x302, 0x303
DST_ALPHA, ONE_MINUS_DST_ALPHA, DST_COLOR, ONE_MINUS_DST_COLOR = 0x304, 0x305, 0x306, 0x307
CONSTANT_ALPHA, ONE_MINUS_CONSTANT_ALPHA = 0x8003, 0x8004


def grid(c):
    ys, xs = np.mgrid[0:c["h"], 0:c["w"]].astype(np.float64)
    return xs + 0.5, ys + 0.5


def background(c):
    bg = np.array(c["bg"], dtype=np.float64) / 255.0
    return np.broadcast_to(bg, (c["h"], c["w"], 4)).copy()


def word(color):
    return np.array([(color >> s) & 0xFF for s in (0, 8, 16, 24)], dtype=np.float64) / 255.0


def factor(f, src, dst, const_alpha):
    one = np.ones_like(src)
    sa = src[..., 3:4] * one
    da = dst[..., 3:4] * one
    table = {
        GL_ZERO: 0 * one, GL_ONE: one,
        SRC_COLOR: src, ONE_MINUS_SRC_COLOR: 1 - src,
        SRC_ALPHA: sa, ONE_MINUS_SRC_ALPHA: 1 - sa,
        DST_ALPHA: da, ONE_MINUS_DST_ALPHA: 1 - da,
        DST_COLOR: dst, ONE_MINUS_DST_COLOR: 1 - dst,
        CONSTANT_ALPHA: const_alpha * one, ONE_MINUS_CONSTANT_ALPHA: (1 - const_alpha) * one,
    }
    return table[f]


def compose(dst, src, mask, blend, const_alpha=0.0, equation="add"):
    """Writes src where mask holds. blend None: blending off."""
    src = np.clip(src, 0.0, 1.0)
    if blend is None:
        out = src
    else:
        s = src * factor(blend[0], src, dst, const_alpha)
        d = dst * factor(blend[1], src, dst, const_alpha)
        out = s + d if equation == "add" else d - s
    out = np.clip(out, 0.0, 1.0)
    dst[mask] = out[mask]
    return dst


def mode_blend(mode):
    return {0: (SRC_ALPHA, ONE_MINUS_SRC_ALPHA), 1: (SRC_ALPHA, GL_ONE),
            2: (GL_ZERO, ONE_MINUS_SRC_COLOR)}.get(mode)


def texels(c, key="tex"):
    t = c[key]
    arr = np.array([word(v) for v in t["texels"]]).reshape(t["h"], t["w"], 4)
    return arr


def sample(tex, u, v):
    """Nearest sampling, clamp to edge."""
    th, tw = tex.shape[:2]
    iu = np.clip(np.floor(u * tw).astype(int), 0, tw - 1)
    iv = np.clip(np.floor(v * th).astype(int), 0, th - 1)
    return tex[iv, iu]


def quad_uv(c, x, y):
    """Texture coordinates across the case's quad (0..1), and the inside mask."""
    qx, qy, qw, qh = c["quad"]
    u = (x - qx) / qw
    v = (y - qy) / qh
    mask = (u >= 0) & (u < 1) & (v >= 0) & (v < 1)
    return u, v, mask


def tex_draw(c):
    """The main textured draw: program and blend chosen by pass tint, source and alpha."""
    x, y = grid(c)
    dst = background(c)
    u, v, mask = quad_uv(c, x, y)
    t = sample(texels(c), u, v)
    alpha = c["alpha"] / 255.0
    tint = c.get("tint", 0)
    strength = (tint >> 24) & 0xFF
    blend = c.get("prev_blend")
    const = 0.0
    if strength:
        o = word(tint)
        o[3] = strength / 255.0
        lum = np.sqrt(np.sum(t[..., :3] ** 2, axis=-1, keepdims=True))
        toward = o[:3] * t[..., 3:4] * lum
        rgb = t[..., :3] * (1 - o[3]) + toward * o[3]
        src = np.concatenate([rgb, t[..., 3:4]], axis=-1) * alpha
        if c.get("prev_blend_on", True):
            blend = (c["src"], c["dst"])
        else:
            blend = None
    elif c["src"] == -1:
        src = t
        if c["alpha"] >= 255:
            blend = None
        else:
            blend, const = (CONSTANT_ALPHA, ONE_MINUS_CONSTANT_ALPHA), alpha
    else:
        src = t if c["alpha"] >= 255 else t * alpha
        blend = (c["src"], c["dst"])
    return compose(dst, src, mask, blend, const)


def tex_tinted(c):
    x, y = grid(c)
    dst = background(c)
    u, v, mask = quad_uv(c, x, y)
    t = sample(texels(c), u, v)
    level = c["level"]
    if level < 1:
        return dst
    if level >= 255:
        return compose(dst, t, mask, None)
    col = word(c["color"])
    col[3] = 1.0
    src = col + (t - col) * (level / 255.0)
    return compose(dst, src, mask, None)


def tex_rounded(c):
    x, y = grid(c)
    dst = background(c)
    u, v, mask = quad_uv(c, x, y)
    t = sample(texels(c), u, v)
    # radius coordinate runs from (-1, -1) to (1, 1) across the quad
    inside = np.hypot(u * 2 - 1, v * 2 - 1) < 1.0
    a = np.where(inside, c["alpha"] / 255.0, 0.0)[..., None]
    src = np.concatenate([t[..., :3], a], axis=-1)
    return compose(dst, src, mask, (c["src"], c["dst"]))


def tex_masked(c):
    x, y = grid(c)
    dst = background(c)
    a = c["alpha"] * c["global_alpha"] // 255
    if a < 1:
        return dst
    u, v, mask = quad_uv(c, x, y)
    t = sample(texels(c), u, v)
    frame_w, frame_h = c["frame"]
    p = sample(texels(c, "panel"), x / frame_w, y / frame_h)
    alpha = t[..., 3:4] * (a / 255.0) * (c["level"] / 255.0) * 4.0
    src = np.concatenate([p[..., :3], alpha], axis=-1)
    return compose(dst, src, mask, (SRC_ALPHA, ONE_MINUS_SRC_ALPHA))


def sub_uv(c, u, v):
    far_u, far_v, org_u, org_v = c["sub"]
    return u * far_u + (1 - u) * org_u, v * far_v + (1 - v) * org_v


def tex_subrect(c):
    x, y = grid(c)
    dst = background(c)
    u, v, mask = quad_uv(c, x, y)
    su, sv = sub_uv(c, u, v)
    t = sample(texels(c), su, sv) * (c["alpha"] / 255.0)
    return compose(dst, t, mask, (c["src"], c["dst"]))


def two_color(c):
    x, y = grid(c)
    dst = background(c)
    u, v, mask = quad_uv(c, x, y)
    su, sv = sub_uv(c, u, v)
    t = sample(texels(c), su, sv)
    a = c["alpha"] / 255.0
    c1, c2 = word(c["color1"]), word(c["color2"])
    c1[3] = c2[3] = a
    mixed = c1 + (c2 - c1) * t[..., 0:1]
    src = t[..., 3:4] * a * mixed
    return compose(dst, src, mask, (c["src"], c["dst"]))


def color_sat(c):
    x, y = grid(c)
    dst = background(c)
    u, v, mask = quad_uv(c, x, y)
    su, sv = sub_uv(c, u, v)
    t = sample(texels(c), su, sv) * (c["alpha"] / 255.0)
    s = c["saturation"] / 255.0
    grey = np.mean(t[..., :3], axis=-1, keepdims=True)
    src = np.concatenate([grey * (1 - s) + t[..., :3] * s, t[..., 3:4]], axis=-1)
    return compose(dst, src, mask, (c["src"], c["dst"]))


def tex_colors(c):
    """Tinted picture buffer: colours premultiplied by alpha per corner (one colour here)."""
    x, y = grid(c)
    dst = background(c)
    qx, qy, qw, qh = c["quad"]
    # right and bottom edges are inclusive: the quad spans w - 1 and h - 1 pixels
    u = (x - qx) / (qw - 1)
    v = (y - qy) / (qh - 1)
    mask = (u >= 0) & (u < 1) & (v >= 0) & (v < 1)
    t = sample(texels(c), u, v)
    a = c["alpha"] / 255.0
    col = word(c["color"])
    vertex = np.array([col[0] * a, col[1] * a, col[2] * a, a])
    src = t[..., 3:4] * vertex
    return compose(dst, src, mask, (c["src"], c["dst"]))


def rect_mask(c, x, y):
    qx, qy, qw, qh = c["quad"]
    return (x >= qx) & (x < qx + qw) & (y >= qy) & (y < qy + qh)


def fill(c):
    """Flat colour (r, g, b, alpha/255) in a blend mode; unknown modes keep prev_blend."""
    x, y = grid(c)
    dst = background(c)
    col = word(c["color"])
    col[3] = c["alpha"] / 255.0
    blend = mode_blend(c["mode"]) or tuple(c["prev_blend"])
    return compose(dst, np.broadcast_to(col, dst.shape), rect_mask(c, x, y), blend)


def fill_rect(c):
    x, y = grid(c)
    dst = background(c)
    col = word(c["color"])
    a = c["alpha"] / 255.0
    col[3] = a
    if c["src"] in (GL_ZERO, GL_ONE) and c["alpha"] < 255:
        col[:3] *= a
    return compose(dst, np.broadcast_to(col, dst.shape), rect_mask(c, x, y), (c["src"], c["dst"]))


def vertex_color(c):
    """Per-vertex colour programs with one colour on every vertex."""
    x, y = grid(c)
    dst = background(c)
    col = word(c["color"])
    kind = c["program"]
    alpha = c["alpha"] / 255.0
    if kind == "color":
        if c["alpha"] >= 255:
            return compose(dst, np.broadcast_to(col, dst.shape), rect_mask(c, x, y), None)
        src = np.array([col[0], col[1], col[2], col[3] * alpha])
        blend = (SRC_ALPHA, ONE_MINUS_SRC_ALPHA)
    else:  # rgba
        src = np.array([col[0], col[1], col[2], col[3] * alpha])
        blend = mode_blend(c["mode"])
    return compose(dst, np.broadcast_to(src, dst.shape), rect_mask(c, x, y), blend)


def text(c):
    x, y = grid(c)
    dst = background(c)
    u, v, mask = quad_uv(c, x, y)
    t = sample(texels(c), u, v)
    a = c["alpha"] / 255.0
    col = word(c["color"])
    premul = np.array([col[0] * a, col[1] * a, col[2] * a, a])
    return compose(dst, premul * t[..., 3:4], mask, (GL_ONE, ONE_MINUS_SRC_ALPHA))


def inner_distance(x, y, left, top, right, bottom):
    """Distance from (x, y) to the rectangle [left, right] x [top, bottom] (0 inside)."""
    dx = np.maximum(np.maximum(left - x, x - right), 0.0)
    dy = np.maximum(np.maximum(top - y, y - bottom), 0.0)
    return np.hypot(dx, dy)


def blend_word(a, b, t, d):
    if d <= 0:
        return a
    out = 0
    for s in (0, 8, 16, 24):
        ca, cb = (a >> s) & 0xFF, (b >> s) & 0xFF
        out |= ((ca * (d - t) + cb * t) // d) << s
    return out


def dims_uniform(d):
    thick = {1: 0.25, 2: 1.0}.get(d["thickness"], float(d["thickness"]))
    return d["outer_fade"], thick, d["outer_radius"] - d["outer_fade"], d["inner_fade"]


def round_box_colors(c, y):
    """Vertical colour of the rounded-rectangle buffer: top colour to mid-top over the top
    strip, mid-top to mid-bottom over the middle, mid-bottom to bottom colour below."""
    w, h, r, b = c["size"][0], c["size"][1], c["radius"], c.get("border", 0)
    top, bottom = c["top"], c["bottom"]
    mid_top = word(blend_word(top, bottom, r, h))
    mid_bottom = word(blend_word(top, bottom, h - r, h))
    top_w, bottom_w = word(top), word(bottom)
    oy = c["origin"][1]
    y0, y1, y2, y3 = oy - b, oy - b + r, oy + h + b - r, oy + h + b
    out = np.zeros(y.shape + (4,))
    for lo, hi, ca, cb in ((y0, y1, top_w, mid_top), (y1, y2, mid_top, mid_bottom),
                           (y2, y3, mid_bottom, bottom_w)):
        sel = (y >= lo) & (y < hi)
        f = ((y - lo) / max(hi - lo, 1e-9))[..., None]
        out[sel] = (ca + (cb - ca) * f)[sel]
    return out


def round_rect(c):
    """Soft-edged rounded rectangle (edges and corners) with a plain centre."""
    x, y = grid(c)
    dst = background(c)
    ox, oy = c["origin"]
    w, h, r, b = c["size"][0], c["size"][1], c["radius"], c.get("border", 0)
    left, top, right, bottom = ox - b, oy - b, ox + w + b, oy + h + b
    inside = (x >= left) & (x < right) & (y >= top) & (y < bottom)
    dist = inner_distance(x, y, left + r, top + r, right - r, bottom - r)
    fade, thick, zr, inner = dims_uniform(c["dims"])
    centre = (x >= left + r) & (x < right - r) & (y >= top + r) & (y < bottom - r)
    kind = c["program"]
    colors = round_box_colors(c, y)
    alpha = c["alpha"] / 255.0
    d = dist - zr
    if kind == "soft":
        a = 1.0 - np.clip(d, 0.0, fade) / fade if fade > 0 else (d <= 0).astype(float)
        a = np.where(centre, 1.0, a)
    else:  # ring
        if fade > 0:
            outside = np.maximum((fade - d) / fade, 0.0)
        else:
            outside = np.zeros_like(d)
        if inner > 0:
            within = np.clip((thick + inner + d) / inner, 0.0, 1.0)
        else:
            within = (thick + d >= 0).astype(float)
        a = np.where(d > 0, outside, within)
    src = colors.copy()
    src[..., 3] = colors[..., 3] * alpha * a
    return compose(dst, src, inside, mode_blend(c["mode"]))


def arc(c):
    x, y = grid(c)
    dst = background(c)
    cx, cy = c["centre"]
    px, py = x - cx, y - cy
    r = np.hypot(px, py)
    rad, thick, fade = c["radius"], c["thickness"], c["fade"]

    def fade_out(e):
        if fade > 0:
            return np.clip(fade - e, 0.0, fade) / fade
        return (e <= 0).astype(float)

    a = fade_out(np.abs(r - rad) - thick / 2.0)
    a = np.where(r < rad, np.maximum(a, c["interior"] / 255.0), a)
    s = np.radians(c["start"])
    e = np.radians(c["start"] + c["sweep"])
    ax, ay = rad * np.sin(s), rad * np.cos(s)
    bx, by = rad * np.sin(e), rad * np.cos(e)
    in_a = (ay * px - ax * py) > 0
    in_b = (-by * px + bx * py) > 0
    keep = (in_a | in_b) if c["sweep"] > 180 else (in_a & in_b)
    a = np.where(keep, a, 0.0)
    cap = np.minimum(np.hypot(px - ax, py - ay), np.hypot(px - bx, py - by)) - thick / 2.0
    a = np.maximum(a, fade_out(cap))
    col = word(c["color"])
    src = np.zeros(dst.shape)
    src[..., :3] = col[:3]
    src[..., 3] = col[3] * a * c["alpha"] / 255.0
    return compose(dst, src, rect_mask(c, x, y), mode_blend(c["mode"]))


def solid(c):
    """Rounded box from the nine-slice mesh: W x H grown by R, corners cut at R + 1."""
    x, y = grid(c)
    dst = background(c)
    ox, oy = c["origin"]
    w, h, r = c["size"][0], c["size"][1], c["radius"]
    inside = (x >= ox - r) & (x < ox + w + r) & (y >= oy - r) & (y < oy + h + r)
    dist = inner_distance(x, y, ox, oy, ox + w, oy + h)
    a = np.clip(r + 1 - dist, 0.0, 1.0)[..., None]
    src = word(c["color"]) * a
    return compose(dst, src, inside, mode_blend(c["mode"]))


def circles(c):
    x, y = grid(c)
    dst = background(c)
    cx, cy = c["centre"]
    sx, sy = c["scale"]
    length = np.hypot((x - cx) * sx, (y - cy) * sy)
    a = np.clip(c["radius"] + 1.0 - length, 0.0, 1.0)
    col = word(c["color"])
    src = np.zeros(dst.shape)
    src[..., :3] = col[:3]
    src[..., 3] = a * col[3]
    return compose(dst, src, rect_mask(c, x, y), mode_blend(c["mode"]))


def disc_blend(c):
    col = word(c["color"])
    a = c["alpha"] / 255.0
    col[3] = a
    mode = c["mode"]
    if mode in (1, 2):
        col[:3] *= a
    blend = {0: (SRC_ALPHA, ONE_MINUS_SRC_ALPHA), 1: (GL_ONE, GL_ONE),
             2: (GL_ZERO, ONE_MINUS_SRC_COLOR)}.get(mode, tuple(c.get("prev_blend", (1, 0))))
    return col, blend


def disc(c):
    x, y = grid(c)
    dst = background(c)
    col, blend = disc_blend(c)
    ox, oy = c["offset"]
    inside = np.hypot(x - ox, y - oy) <= c["radius"]
    return compose(dst, np.broadcast_to(col, dst.shape), inside, blend)


def soft_disc(c):
    x, y = grid(c)
    dst = background(c)
    col, blend = disc_blend(c)
    cx, cy, inner, outer = c["dims"]
    dist = np.hypot(x - cx, y - cy)
    span = outer - inner
    a = np.clip((outer - dist) / span, 0.0, 1.0) if span > 0 else (dist <= outer).astype(float)
    return compose(dst, col * a[..., None], rect_mask(c, x, y), blend)


def round_gradient(c):
    x, y = grid(c)
    dst = background(c)
    qx, qy, qw, qh = c["quad"]
    vx = (x - qx) / qw * 2 - 1
    vy = (y - qy) / qh * 2 - 1
    k = 1.0 - np.clip(np.hypot(vx, vy), 0.0, 1.0)
    c1, c2 = word(c["color1"]), word(c["color2"])
    c1[3] = c2[3] = 1.0
    src = c1 + (c2 - c1) * k[..., None]
    # blending state is left as the case sets it before the draw
    return compose(dst, src, rect_mask(c, x, y), None)


def led_texture(n, alpha):
    """Level texture bytes, 32 x 4n texels (R, G, B, A), rows top-down."""
    out = np.zeros((4 * n, 32, 4), dtype=np.uint8)
    h = n // 2

    def byte(value):
        v = int(np.floor(value * 255.0)) if value > 0 else 0
        return 255 if value * 255.0 > 254 else max(0, min(255, v))

    dot = [[50, 128, 128, 50], [128, 255, 255, 128], [128, 255, 255, 128], [50, 128, 128, 50]]
    for i in range(n):
        p = abs(i - h) / (h + 1)
        p2 = max(p - 0.02, 0.0)
        rank = i if i < h else n - i
        base = alpha * (rank + 1) / h / 255.0
        for block, pos in zip((0, 3, 6, 9, 12, 15), (p, p2, p2, p, 1.0, 1.0)):
            for row in range(4):
                for col in range(4):
                    out[4 * i + row, block + col] = (dot[row][col], byte(base), byte(pos), 0)
    return out


def led(c):
    """The bar drawn so that each pixel centre falls on a texel centre."""
    x, y = grid(c)
    dst = background(c)
    n = c["count"]
    tex = led_texture(n, c["tex_alpha"]).astype(np.float64) / 255.0
    qx, qy, qw, qh = c["quad"]
    u = (x - qx) / qw * 0.5625
    v = (y - qy) / qh
    t = sample(tex, u, v)
    col = word(c["color"])
    col[3] = c["alpha"] / 255.0
    lit = (t[..., 2] < c["level"]).astype(float)
    k = (t[..., 0] * (t[..., 1] + lit) * col[3])[..., None]
    return compose(dst, col * k, rect_mask(c, x, y), (c["src"], c["dst"]))


def light(c):
    """A flat quad facing +z: every vertex shades the same."""
    x, y = grid(c)
    dst = background(c)
    lx, ly, lz, rng, diffuse, ambient = c["light"]
    px, py, pz = c["vertex"]
    to = np.array([lx - px, ly - py, lz - pz])
    dist = np.linalg.norm(to)
    n = max(np.dot(np.array([0.0, 0.0, 1.0]), to / dist), 0.0)
    d = max(0.2, 1 - dist / rng) if rng > 0 else 0.2
    s = n * d * diffuse + ambient
    s = s + (1.0 - s) * (c["level"] / 255.0)
    col = word(c["color"])
    col[3] = c["alpha"] / 255.0
    src = col * s
    blend = None if c["alpha"] > 254 else (CONSTANT_ALPHA, ONE_MINUS_CONSTANT_ALPHA)
    return compose(dst, np.broadcast_to(src, dst.shape), rect_mask(c, x, y), blend,
                   c["alpha"] / 255.0)


def panel(c):
    x, y = grid(c)
    dst = background(c)
    if c["alpha"] < 1:
        return dst
    a = c["alpha"] * c["global_alpha"] // 255
    if a < 1:
        return dst
    frame_w, frame_h = c["frame"]
    t = sample(texels(c), x / frame_w, y / frame_h)
    blend = None if a >= 255 else (CONSTANT_ALPHA, ONE_MINUS_CONSTANT_ALPHA)
    return compose(dst, t, rect_mask(c, x, y), blend, a / 255.0)


def glsl_draw(c):
    """A controller-style program that outputs its inputs over the case's quad: "uv" gives
    (u, v, 1 - u, 1) with u, v across the quad; "bands" splits the quad into equal columns of
    constant colours (0..1); "src_alpha" replaces the alpha. Blending as the case states (None: off)."""
    x, y = grid(c)
    dst = background(c)
    u, v, mask = quad_uv(c, x, y)
    if c["src"] == "uv":
        src = np.stack([u, v, 1 - u, np.ones_like(u)], axis=-1)
    else:
        bands = np.array(c["src"], dtype=np.float64)
        index = np.clip(np.floor(u * len(bands)).astype(int), 0, len(bands) - 1)
        src = bands[index]
    if "src_alpha" in c:
        src = src.copy()
        src[..., 3] = c["src_alpha"]
    blend = c.get("blend")
    return compose(dst, src, mask, tuple(blend) if blend else None, c.get("const_alpha", 0.0))


KINDS = {f.__name__: f for f in (tex_draw, tex_tinted, tex_rounded, tex_masked, tex_subrect,
                                 two_color, color_sat, tex_colors, fill, fill_rect,
                                 vertex_color, text, round_rect, arc, solid, circles, disc,
                                 soft_disc, round_gradient, led, light, panel,
                                 glsl_draw)}


def to_bytes(picture):
    return np.clip(np.floor(picture * 255.0 + 0.5), 0, 255).astype(np.uint8)


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        case = json.loads(line)
        if case["kind"] == "led_bytes":
            print(led_texture(case["count"], case["alpha"]).tobytes().hex())
        else:
            print(to_bytes(KINDS[case["kind"]](case)).tobytes().hex())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
