#!/usr/bin/python3
"""The ring gauges' software textures, computed with numpy from the rules of the gauges:
ring coverage in sixteenths of a pixel (integer square roots), the pixel angle from
atan2(cy - row, column - cx) with pi taken as 3.1415915, the single-colour arc's angle
test and round ends, and the segmented ring's colour sweeps, glow, rounded segment ends
and Over compositing.

stdin, one JSON object a line:
  {"arc1": {"radius": R, "thickness": T, "start": S, "sweep": W}}
  {"arc2": {"radius": R, "thickness": T, "extended": bool,
            "segments": [[start, end, colourA, colourB], ...],
            "glow": [start%, end%, alphaStart, alphaEnd, colour]}}
stdout, one line a case: the side, then the texture as hex (bytes for arc1, RGBA words
little-endian for arc2), rows from the top.
"""
import json
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("arc_oracle.py needs the Python module numpy: apt-get install python3-numpy")

LOOP_PI = 3.1415915


def isqrt(values):
    values = np.asarray(values, dtype=np.int64)
    root = np.floor(np.sqrt(values.astype(np.float64))).astype(np.int64)
    root -= (root * root > values).astype(np.int64)
    root += ((root + 1) * (root + 1) <= values).astype(np.int64)
    return root


def side_of(radius):
    d = 2 * radius + 1
    return (d + 3) // 4 * 4


def coverage(d, inner, outer):
    out = np.zeros(d.shape, dtype=np.int64)
    band = (d > inner) & (d < outer)
    out[band] = 255
    rim = (d >= outer) & (d < outer + 16)
    out[rim] = np.minimum(255, (outer - d[rim] + 16) * 16)
    edge = (d > inner - 16) & (d <= inner)
    out[edge] = np.minimum(255, (d[edge] - inner + 16) * 16)
    return out


def grid(side):
    cx = side // 2 - 1
    rows, cols = np.meshgrid(np.arange(side), np.arange(side), indexing="ij")
    d = isqrt((16 * np.abs(cols - cx)) ** 2 + (16 * np.abs(cx - rows)) ** 2)
    angle = np.arctan2(cx - rows, cols - cx)
    return cx, rows, cols, d, angle


def into_turn(a, turn):
    while a > turn:
        a -= turn
    while a < 0:
        a += turn
    return a


def arc1(case):
    radius, thickness = case["radius"], case["thickness"]
    start, sweep = into_turn(case["start"], 360), case["sweep"]
    side = side_of(radius)
    cx, rows, cols, d, angle = grid(side)
    cov = coverage(d, 16 * (radius - thickness), 16 * radius)
    b = np.trunc(angle * 180.0 / LOOP_PI).astype(np.int64)
    b[b < 0] += 360
    c = start + sweep
    if c < 360:
        kept = (start <= b) & (b <= c)
    else:
        kept = ~((c - 360 < b) & (b < start))
    mask = np.where(kept, cov, 0)
    cap = thickness / 2.0
    middle = (radius + radius - thickness) / 2.0
    for degrees in (start, start + sweep):
        a = degrees * LOOP_PI / 180.0
        x = cx + np.cos(a) * middle
        y = cy = cx - np.sin(a) * middle
        r0, r1 = max(0, int(y - cap)), min(side - 1, int(y + cap + 0.5))
        c0, c1 = max(0, int(x - cap)), min(side - 1, int(x + cap + 0.5))
        for row in range(r0, r1):
            for col in range(c0, c1):
                dist = isqrt((16 * row - int(16 * cy)) ** 2 + (16 * col - int(16 * x)) ** 2)
                if dist < int(16 * cap):
                    mask[row, col] = 255
    return side, mask.astype(np.uint8).tobytes().hex()


def over(dst, src):
    if src == 0:
        return dst
    if dst == 0:
        return src
    sa = src >> 24
    na = 255 - sa
    out = (255 - (255 - (dst >> 24)) * na // 255) << 24
    for shift in (0, 8, 16):
        out |= ((na * ((dst >> shift) & 255) + sa * ((src >> shift) & 255)) // 255) << shift
    return out


def segment_at(seg, a):
    s, e, ca, cb = seg
    if e >= s:
        if a < s or a > e:
            return None
        f, span = a - s, e - s
    else:
        if e < a < s:
            return None
        f = a - s + (3600 if a < s else 0)
        span = e - s + 3600
    nearer = f if f < span // 2 else e - a + (3600 if a > e else 0)
    g = f * 255 // span if span > 0 else 0
    h = 255 - g
    color = 0
    for shift in (0, 8, 16):
        color |= ((((ca >> shift) & 255) * h + ((cb >> shift) & 255) * g) // 255) << shift
    return color, nearer


def arc2(case):
    radius, thickness = case["radius"], case["thickness"]
    extended = case.get("extended", False)
    rt = min(radius, 128)
    t = thickness * rt // radius if radius > 0 else thickness
    r = rt - t
    side = side_of(rt)
    cx, rows, cols, d, angle = grid(side)
    cov = coverage(d, 16 * r, 16 * rt)
    segs = [(into_turn(s, 3600), into_turn(e, 3600), a, b) for s, e, a, b in case["segments"]]
    cap = 0
    if extended:
        middle = (rt + r) / 2.0
        if middle > 0:
            cap = int((thickness / 2) / (6.283185306 * middle) * 3.1415927
                      / 0.017453292519943295 * 10)
    glow = np.zeros(d.shape, dtype=np.int64)
    glow_color = 0
    if extended:
        g_start, g_end, a0, a1, glow_color = case["glow"]
        if g_start < g_end:
            g0 = g_start * (16 * rt + 16) // 100
            g1 = g_end * (16 * rt + 16) // 100
            inside = (d >= g0) & (d < g1)
            # Integer division truncating toward zero, as the C++ does.
            num = (d[inside] - g0) * (a1 - a0)
            glow[inside] = np.trunc(num / (g1 - g0)).astype(np.int64) + a0
    tenths = np.trunc(angle * 1800.0 / LOOP_PI).astype(np.int64)
    tenths[tenths < 0] += 3600
    out = np.zeros(d.shape, dtype=np.uint32)
    for row in range(side):
        for col in range(side):
            a, g = int(cov[row, col]), int(glow[row, col])
            if a == 0 and g == 0:
                continue
            pixel = (g << 24) | glow_color
            if a != 0:
                for seg in segs:
                    hit = segment_at(seg, int(tenths[row, col]))
                    if hit is None:
                        continue
                    color, nearer = hit
                    k = 255
                    if extended and cap > 0 and nearer < cap:
                        l = (cap - nearer) * 8 * t // cap
                        o = int(d[row, col]) - (16 * rt + 16 * r) // 2
                        if int(isqrt(l * l + o * o)) > 8 * t:
                            k = 0
                    pixel = over(pixel, ((a * k // 255) << 24) | color)
                    break
            out[row, col] = pixel
    return side, out.astype("<u4").tobytes().hex()


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        case = json.loads(line)
        side, data = arc1(case["arc1"]) if "arc1" in case else arc2(case["arc2"])
        print(side, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
