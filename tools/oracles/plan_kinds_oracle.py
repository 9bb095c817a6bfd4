#!/usr/bin/python3
"""Independent models of the plan kinds' geometry, written from their rules.

stdin: one JSON object a line; stdout: one JSON answer a line.
  {"arc": [cx, cy, radius, start, end, type]}
        -> {"points": [[x, y], ...], "loose": [indexes whose r*cos or r*sin lies within
           1e-9 of an integer, where the platforms' cosines may round either way]}
  {"sample": [[c0, c1, c2, c3], u, v]}          -> [x, y] (per-mille lerp, 64-bit integers)
  {"wall": [start, steps]}                      -> {"corners", "outline", "first_side", "runs"}
  {"stairs": [[x, y, w, h], count, first, last]} -> {"faces": [...], "lines": [...]}
  {"touch": {"matrix": 16 floats column-major, "w", "h", "kind": "arc"|"corners"|"wall",
             "points": [[x, y, z], ...], "probes": [[px, py], ...]}}
        -> one of 1 (inside), 0 (outside) or null (within half a pixel of the border) per
           probe: the points are projected to whole pixels, thinned as the kind's test does,
           and shapely judges the probes against the polygon of what survives.
  {"picture": {"file": path, "texel": [x, y], "alpha": a, "blend": "source"|"constant"}}
        -> [r, g, b] over black: Pillow's decode of the texel, premultiplied by its alpha as
           the loader stores it (c * a / 256), times a / 255 by the texture program, then
           blended by the source alpha (texel alpha * a) or by the constant alpha a.
  {"convert": [arguments]}                      -> "OK" once ImageMagick's convert made the file
  {"union": {"merged": [[x, y], ...], "parts": [[[x, y], ...], ...]}}
        -> {"equal": bool, "difference": area of the symmetric difference}

A case with "got" (the caller's answer in the same form) is judged instead: the line is
"OK" or what differs. Arc points at "loose" indexes may differ by 1; stairs vertices by
1e-3; touch probes within half a pixel of the border are not judged; union cases need
"equal".

Whole-degree angles reduce to at most one turn; spans above two turns lose whole turns.
"""

import json
import math
import sys

try:
    from shapely.geometry import Point, Polygon
    from shapely.ops import unary_union
except ImportError:
    sys.exit("plan_kinds_oracle.py needs the Python module shapely: apt-get install python3-shapely")

I32_MIN, I32_MAX = -(2 ** 31), 2 ** 31 - 1
HALF_THICKNESS = 6
MAX_RUNS = 8


def sat(value):
    return max(I32_MIN, min(I32_MAX, value))


def tdiv(a, b):
    """Integer division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def arc(cx, cy, radius, start, end, kind):
    if radius <= 0:
        return {"points": [], "loose": []}
    step = max(1, min(10, 500 // radius))
    full = start == end
    s, e = (0, 360) if full else (start, end)
    down = e < s
    span = s - e if down else e - s
    if span > 360:
        span -= 360
    if span > 360:
        span = (span - 1) % 360 + 1
    e = s - span if down else s + span
    points, loose = [], []

    def at(theta):
        angle = theta * (math.pi / 180.0)
        rx, ry = radius * math.cos(angle), radius * math.sin(angle)
        near = any(abs(v - round(v)) < 1e-9 for v in (rx, ry))
        return [sat(cx + int(rx)), sat(cy + int(ry))], near

    if not full or kind == 12:
        points.append([cx, cy])
    theta = s
    while (theta > e) if down else (theta < e):
        p, near = at(theta)
        if near:
            loose.append(len(points))
        points.append(p)
        theta += -step if down else step
    p, near = at(e)
    if not points or points[-1] != p:
        if near:
            loose.append(len(points))
        points.append(p)
    return {"points": points, "loose": loose}


def lerp(p, q, t):
    return sat(tdiv(q * t + p * (1000 - t), 1000))


def sample(corners, u, v):
    c0, c1, c2, c3 = corners
    near = [lerp(c3[0], c2[0], u), lerp(c3[1], c2[1], u)]
    far = [lerp(c0[0], c1[0], u), lerp(c0[1], c1[1], u)]
    return [lerp(near[0], far[0], v), lerp(near[1], far[1], v)]


def wall_corners(start, steps):
    corners = [list(start)]
    for value, axis in steps:
        x, y = corners[-1]
        corners.append([value, y] if axis == 0 else [x, value])
    return corners


def wall_direction(corners, steps, i):
    if i < 0 or i >= len(steps):
        return 0
    value, axis = steps[i]
    if axis == 0:
        return 1 if value <= corners[i][0] else 2
    return 3 if value <= corners[i][1] else 4


def wall(start, steps):
    t = HALF_THICKNESS
    corners = wall_corners(start, steps)
    n = len(steps)
    out = {"corners": corners, "outline": [], "first_side": 0, "runs": [[0, 0]]}
    if n == 0:
        return out
    d = lambda i: wall_direction(corners, steps, i)
    closed = corners[-1] == corners[0]
    sx, sy = corners[0]
    outline = {
        4: [[sx + t, sy], [sx - t, sy]], 3: [[sx - t, sy], [sx + t, sy]],
        1: [[sx, sy + t], [sx, sy - t]], 2: [[sx, sy - t], [sx, sy + t]],
    }[d(0)]
    for i in range(n):
        e, nxt, v = d(i), d(i + 1), steps[i][0]
        lx, ly = outline[-1]
        if e in (3, 4) and nxt == 1:
            outline.append([lx, v - t])
        elif e in (3, 4) and nxt == 2:
            outline.append([lx, v + t])
        elif e in (1, 2) and nxt == 3:
            outline.append([v + t, ly])
        elif e in (1, 2) and nxt == 4:
            outline.append([v - t, ly])
    first_side = len(outline) if closed else 0
    ex, ey = corners[-1]
    outline += {
        4: [[ex - t, ey], [ex + t, ey]], 3: [[ex + t, ey], [ex - t, ey]],
        1: [[ex, ey - t], [ex, ey + t]], 2: [[ex, ey + t], [ex, ey - t]],
    }[d(n - 1)]
    for i in range(n - 1, 0, -1):
        e, p = d(i), d(i - 1)
        cx, cy = corners[i]
        lx, ly = outline[-1]
        if e in (1, 2) and p == 3:
            outline.append([cx - t, ly])
        elif e in (1, 2) and p == 4:
            outline.append([cx + t, ly])
        elif e in (3, 4) and p == 1:
            outline.append([lx, cy + t])
        elif e in (3, 4) and p == 2:
            outline.append([lx, cy - t])
    outline.append(list(outline[0]))
    if closed:
        outline.pop(0)
    out["outline"], out["first_side"], out["runs"] = outline, first_side, runs(outline)
    return out


def runs(outline):
    n = len(outline)
    if n <= 3:
        return [[0, 0]]
    found, a = [], 0
    for i in range(n - 1):
        if len(found) == MAX_RUNS - 1:
            break
        segment = {tuple(outline[i]), tuple(outline[i + 1])}
        for j in range(i + 1, n):
            if (outline[i], outline[i + 1]) in ((outline[j], outline[(j + 1) % n]),
                                                (outline[(j + 1) % n], outline[j])):
                found.append([a, i - a + 1])
                a = i + 1
                break
        del segment
    if a < n:
        found.append([a, n - a])
    return found


def stairs(rect, count, first, last):
    x, y, w, h = rect
    first, last = max(1, first), min(count, last)
    if count == 0 or first > last:
        return {"faces": [], "lines": []}
    left, top, right, bottom = x, y, x + w - 1, y + h - 1
    along_y = (bottom - top) >= (right - left)
    low, high = (top, bottom) if along_y else (left, right)
    a_low, a_high = (left, right) if along_y else (top, bottom)
    depth = (high - low) / count

    def at(k):
        return low + depth * k

    def point(along, across):
        return [across, along, 0.0] if along_y else [along, across, 0.0]

    faces = []
    for k in range(first, last + 1):
        near, far = at(k - 1), at(k)
        for along, across in ((near, a_low), (near, a_high), (far, a_high), (near, a_low), (far, a_high), (far, a_low)):
            faces.append(point(along, across) + [0.0, 0.0, 1.0])
    s, e = at(first - 1), at(last)
    lines = [point(s, a_low), point(s, a_high), point(s, a_high), point(e, a_high),
             point(e, a_high), point(e, a_low), point(e, a_low), point(s, a_low)]
    for k in range(first, last):
        lines += [point(at(k), a_low), point(at(k), a_high)]
    return {"faces": faces, "lines": lines}


def project(matrix, w, h, x, y, z):
    m = matrix
    px = m[0] * x + m[4] * y + m[8] * z + m[12]
    py = m[1] * x + m[5] * y + m[9] * z + m[13]
    pw = m[3] * x + m[7] * y + m[11] * z + m[15]
    return [int(px / pw * w / 2 + w / 2), int(-py / pw * h / 2 + h / 2)]


def touch(case):
    projected = [project(case["matrix"], case["w"], case["h"], *p) for p in case["points"]]
    if case["kind"] == "arc":
        kept = []
        for i, p in enumerate(projected):
            if 0 < i < len(projected) - 1:
                if abs(p[0] - kept[-1][0]) < 1 or abs(p[1] - kept[-1][1]) < 3:
                    continue
            kept.append(p)
        projected = kept
    answers = []
    xs, ys = [p[0] for p in projected], [p[1] for p in projected]
    shape = Polygon(projected).buffer(0) if len(projected) >= 3 else None
    border = Polygon(projected).exterior if len(projected) >= 3 else None
    for px, py in case["probes"]:
        if not projected or px < min(xs) or px > max(xs) or py < min(ys) or py > max(ys):
            answers.append(0)
            continue
        if shape is None:
            answers.append(0)
            continue
        probe = Point(px, py)
        if border.distance(probe) < 0.5:
            answers.append(None)
            continue
        answers.append(1 if shape.contains(probe) else 0)
    return answers


def picture(case):
    try:
        from PIL import Image
    except ImportError:
        sys.exit("plan_kinds_oracle.py needs the Python module PIL: apt-get install python3-pil")
    with Image.open(case["file"]) as image:
        r, g, b, a = image.convert("RGBA").getpixel(tuple(case["texel"]))
    scale = case["alpha"] / 255.0
    if case["blend"] == "source":
        colour = [c * a // 256 for c in (r, g, b)]
        weight = (a / 255.0) * scale
    else:
        colour, weight = [r, g, b], 1.0
    return [c * scale * weight for c in colour]


def union(case):
    merged = Polygon(case["merged"]).buffer(0)
    whole = unary_union([Polygon(p).buffer(0) for p in case["parts"]])
    difference = merged.symmetric_difference(whole).area
    return {"equal": difference < 1e-9, "difference": difference}


def judge(case, model):
    got = case["got"]
    if "arc" in case:
        want = model["points"]
        if len(got) != len(want):
            return "%d points, model %d: %r / %r" % (len(got), len(want), got[:6], want[:6])
        for i, (g, w) in enumerate(zip(got, want)):
            slack = 1 if i in model["loose"] else 0
            if abs(g[0] - w[0]) > slack or abs(g[1] - w[1]) > slack:
                return "point %d: %r, model %r" % (i, g, w)
        return "OK"
    if "stairs" in case:
        for key in ("faces", "lines"):
            if len(got[key]) != len(model[key]):
                return "%s: %d vertices, model %d" % (key, len(got[key]), len(model[key]))
            for i, (g, w) in enumerate(zip(got[key], model[key])):
                if any(abs(a - b) > 1e-3 for a, b in zip(g, w)):
                    return "%s vertex %d: %r, model %r" % (key, i, g, w)
        return "OK"
    if "touch" in case:
        for i, (g, w) in enumerate(zip(got, model)):
            if w is not None and g != w:
                return "probe %r: %r, shapely %r" % (case["touch"]["probes"][i], g, w)
        return "OK" if len(got) == len(model) else "probe count"
    if "picture" in case:
        if any(abs(g - w) > 4 for g, w in zip(got, model)):
            return "pixel %r, model %r" % (got, [round(v, 1) for v in model])
        return "OK"
    if "union" in case:
        return "OK" if model["equal"] else "differs from the union by an area of %g" % model["difference"]
    if isinstance(model, dict):
        for key, value in model.items():
            if got.get(key) != value:
                return "%s: %r, model %r" % (key, got.get(key), value)
        return "OK"
    return "OK" if got == model else "%r, model %r" % (got, model)


def convert(arguments):
    import shutil
    import subprocess
    if shutil.which("convert") is None:
        return "convert is missing: apt-get install imagemagick"
    done = subprocess.run(["convert"] + arguments, capture_output=True, text=True)
    return "OK" if done.returncode == 0 else "convert failed: " + done.stderr.strip()


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        if "union" in case and "got" not in case:
            case["got"] = None
        if "convert" in case:
            print(convert(case["convert"]))
            continue
        if "arc" in case:
            answer = arc(*case["arc"])
        elif "sample" in case:
            answer = sample(*case["sample"])
        elif "wall" in case:
            answer = wall(*case["wall"])
        elif "stairs" in case:
            answer = stairs(*case["stairs"])
        elif "touch" in case:
            answer = touch(case["touch"])
        elif "picture" in case:
            answer = picture(case["picture"])
        elif "union" in case:
            answer = union(case["union"])
        else:
            sys.exit("unknown case %r" % line)
        print(judge(case, answer) if "got" in case else json.dumps(answer))


if __name__ == "__main__":
    main()
