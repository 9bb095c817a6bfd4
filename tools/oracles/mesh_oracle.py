#!/usr/bin/python3
"""numpy models of a plan mesh's triangle walks, written from their descriptions: the ray
cut, picking by nearest depth and the highlight outline. One JSON request a line on stdin,
one answer a line on stdout.

Every request holds "positions" (x, y, z flat) and "indices" (three a triangle); matrices are
16 floats in the renderer's order (column after column).

  {"op": "ray", "rays": [[ox, oy, oz, dx, dy, dz, best], ...]}
      the distance each ray travels before a triangle facing it stops it (det below 1e-6 is
      a miss: triangles seen from behind or edge on do not stop rays; t must be above 0),
      else its best distance: "D D ..." ("?" where a ray passes within 1e-6 of an edge or
      of the facing limit, which float rounding may decide either way)
  {"op": "pick", "matrix": [...], "width": W, "height": H, "points": [[x, y], ...]}
      per point "-" (no hit) or the smallest depth among the hit triangles; vertices go to
      pixels as p = M (x, y, z, 1), x = p.x / p.w * W/2 + W/2, y = -p.y / p.w * H/2 + H/2,
      depth p.z (not divided); a point is in a triangle when it is not beyond all three
      vertices on one side in x or in y and the three edge functions agree in sign, a zero
      counting as negative; the depth is the barycentric mix ("?" near an edge)
  {"op": "outline", "matrix": [...]}
      the index pairs of the edges that belong to exactly one front-facing triangle
      ((p1 - p0) x (p2 - p0) > 0 in x and y of M (x, y, z, 1) before the division by w),
      in the order an append-or-remove list keeps them, each pair low index first (the
      pairs are unordered): "a b a b ..."
  {"op": "cone", "holders": [...], "cone": {...}} or {"op": "cone", "holders": [...],
   "grid": {"holder": H, "child": C, "q": [q0, q1], "p": [p0 .. p6], "cone": i}}
      a fixture's light cone over the level's meshes. Every holder is a top-level mesh
      {"offset": [ox, oy, oz], "angle": degrees, "children": [{"positions", "indices"}]}
      without triangles of its own. "cone" gives the cone's record directly (x, y, z,
      sourceRadius, halfAngle, rays, reach, startFade, endFade; "source": [H, C] names the
      child that casts it, if any); "grid" makes the record of cone i of lamp C of holder H,
      a grid fixture (q0 x q1 cells p2 and p3 apart, fades p4 and p5, reach p6), carries it
      into the level's frame, and the cone back into the holder's. Answers "none" when no
      cone is made, else the ray count, one line a ray: start x y z, start fade, end x y z,
      end fade ("?" when rounding may decide whether a triangle or a child's bounds stop the
      ray), then the band's vertex order ("e0 s0 e1 s0 s1 e1 ..."; empty below 2 rays). A
      grid request first answers the record: "count x y z discX discY discMode rays
      sourceRadius halfAngle reach startFade endFade".
"""
import json
import sys

import numpy as np

EPSILON = 1e-6


def triangles(request):
    positions = np.array(request["positions"], dtype=np.float64).reshape(-1, 3)
    indices = np.array(request["indices"], dtype=np.int64).reshape(-1, 3)
    return positions, indices


def matrix(request):
    return np.array(request["matrix"], dtype=np.float64).reshape(4, 4).T


def clip(m, positions):
    return (m @ np.hstack([positions, np.ones((len(positions), 1))]).T).T


def cut(origin, direction, v0, v1, v2):
    """One ray against one triangle: (t or None, unsure), unsure when float rounding near an
    edge or near the facing limit may decide the test either way."""
    e1, e2 = v1 - v0, v2 - v0
    q = np.cross(direction, e2)
    det = e1 @ q
    unsure = abs(det - EPSILON) < 1e-9
    if det < EPSILON:
        return None, unsure
    t0 = origin - v0
    u = t0 @ q
    r = np.cross(t0, e1)
    v = direction @ r
    margin = EPSILON * max(1.0, det)
    if min(abs(u), abs(u - det), abs(v), abs(u + v - det)) < margin:
        unsure = True
    if u < 0 or u > det or v < 0 or u + v > det:
        return None, unsure
    t = (e2 @ r) / det
    return (t if t > 0 else None), unsure


def ray_cut(request):
    positions, indices = triangles(request)
    answers = []
    for ox, oy, oz, dx, dy, dz, best in request["rays"]:
        origin = np.array([ox, oy, oz])
        direction = np.array([dx, dy, dz])
        unsure = False
        for i0, i1, i2 in indices:
            t, near = cut(origin, direction, positions[i0], positions[i1], positions[i2])
            unsure = unsure or near
            if t is not None and t < best:
                best = t
        answers.append("?" if unsure else "%.6f" % best)
    return " ".join(answers)


def edge(a, b, x, y):
    return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])


def pick(request):
    positions, indices = triangles(request)
    p = clip(matrix(request), positions)
    w, h = request["width"], request["height"]
    pixels = np.stack([p[:, 0] / p[:, 3] * w / 2 + w / 2, -p[:, 1] / p[:, 3] * h / 2 + h / 2, p[:, 2]], axis=1)
    answers = []
    for x, y in request["points"]:
        depth = None
        unsure = False
        for tri in indices:
            a, b, c = pixels[tri[0]], pixels[tri[1]], pixels[tri[2]]
            xs, ys = (a[0], b[0], c[0]), (a[1], b[1], c[1])
            if all(v < x for v in xs) or all(v > x for v in xs) or all(v < y for v in ys) or all(v > y for v in ys):
                continue
            e = [edge(a, b, x, y), edge(b, c, x, y), edge(c, a, x, y)]
            if min(abs(v) for v in e) < 1e-3:
                unsure = True
            signs = [v > 0 for v in e]
            if not (all(signs) or not any(signs)):
                continue
            area = edge(a, b, c[0], c[1])
            if area == 0:
                unsure = True
                continue
            # Barycentric weights of the point: each the share of the opposite sub-triangle.
            wa, wb, wc = e[1] / area, e[2] / area, e[0] / area
            z = wa * a[2] + wb * b[2] + wc * c[2]
            depth = z if depth is None else min(depth, z)
        answers.append("?" if unsure else "-" if depth is None else "%.6f" % depth)
    return " ".join(answers)


def outline(request):
    positions, indices = triangles(request)
    p = clip(matrix(request), positions)
    edges = []
    for i0, i1, i2 in indices:
        a, b, c = p[i0], p[i1], p[i2]
        cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        if 0 < abs(cross) < 1e-9:
            return "?"
        if cross <= 0:
            continue
        for pair in ((i0, i1), (i1, i2), (i2, i0)):
            key = frozenset(pair)
            found = [k for k, e in enumerate(edges) if frozenset(e) == key and len(key) == len(frozenset(e))]
            if found:
                del edges[found[0]]
            else:
                edges.append(pair)
    return " ".join("%d %d" % (min(e), max(e)) for e in edges)


def turn(point, cx, cy, degrees):
    """(x, y) turned by degrees about (cx, cy), anticlockwise in the plan plane."""
    a = np.radians(degrees)
    x, y = point[0] - cx, point[1] - cy
    return np.array([cx + x * np.cos(a) - y * np.sin(a), cy + x * np.sin(a) + y * np.cos(a)])


def holder_frame(holder):
    """A holder's children: their positions, indices and bounds in its own frame, and its
    turning centre (the middle of its bounds in x and y)."""
    children = []
    for child in holder["children"]:
        positions, indices = triangles(child)
        children.append((positions, indices, positions.min(axis=0), positions.max(axis=0)))
    if children:
        low = np.min([c[2] for c in children], axis=0)
        high = np.max([c[3] for c in children], axis=0)
        centre = (low[:2] + high[:2]) / 2
    else:
        centre = np.zeros(2)
    return children, centre


def level_cut(holders, source, x, y, start, direction, slant, radius):
    """The distance a ray travels through the level's meshes in level order: (sure, maybe),
    the second with every doubtful triangle and child bounds counted as stopping it."""
    sure = maybe = slant
    for h, holder in enumerate(holders):
        children, centre = holder_frame(holder)
        off = np.array(holder.get("offset", [0, 0, 0]), dtype=np.float64)
        angle = holder.get("angle", 0.0)
        # Into the holder's frame: turned back about its centre, then moved by its offset.
        c = centre + off[:2]
        d = np.concatenate([turn(direction[:2], 0, 0, -angle), direction[2:]])
        o = np.concatenate([turn(start[:2], c[0], c[1], -angle), start[2:]]) - off
        fx, fy = turn((x, y), c[0], c[1], -angle) - off[:2]
        for k, (positions, indices, low, high) in enumerate(children):
            if source == [h, k]:
                continue
            # A child whose bounds miss the footprint (z unbounded) is not asked.
            gap = max(low[0] - (fx + radius), (fx - radius) - high[0], low[1] - (fy + radius), (fy - radius) - high[1])
            if gap > 1e-5:
                continue
            doubtful = gap > -1e-5
            for i0, i1, i2 in indices:
                v0, v1, v2 = positions[i0], positions[i1], positions[i2]
                t, near = cut(o, d, v0, v1, v2)
                if t is not None and not (near or doubtful):
                    sure = min(sure, t)
                if near and t is None:
                    # A near miss may still stop the ray in float: where it meets the plane.
                    normal = np.cross(v1 - v0, v2 - v0)
                    if abs(normal @ d) > 1e-12:
                        t = normal @ (v0 - o) / (normal @ d)
                if t is not None and t > 0:
                    maybe = min(maybe, t)
    return sure, maybe


def grid_record(holders, grid):
    """The record of cone i of a lamp under a grid fixture, in the fixture's frame."""
    positions, _ = triangles(holders[grid["holder"]]["children"][grid["child"]])
    q0, q1 = grid["q"]
    p = grid["p"]
    count = int(np.clip(np.int64(q0) * np.int64(q1), 0, 16))
    n, m = max(q0, 1), max(q1, 1)
    sx, sy = p[2], p[3]
    x = y = 0.0
    if n > 1 or m > 1:
        i = grid["cone"]
        x = -(n - 1) * sx / 2 + (i % n) * sx
        y = -(m - 1) * sy / 2 + (i // n) * sy
    return {"count": count, "x": x, "y": y, "z": float(positions[:, 2].min()), "discX": x, "discY": y,
            "discMode": 1, "rays": 16, "sourceRadius": 0.07, "halfAngle": 30.0, "reach": p[6],
            "startFade": p[4], "endFade": p[5], "source": [grid["holder"], grid["child"]]}


def cone(request):
    holders = request["holders"]
    lines = []
    carry = None
    if "grid" in request:
        record = grid_record(holders, request["grid"])
        lines.append(" ".join("%.6f" % record[k] if isinstance(record[k], float) else str(record[k]) for k in
                              ("count", "x", "y", "z", "discX", "discY", "discMode", "rays", "sourceRadius",
                               "halfAngle", "reach", "startFade", "endFade")))
        holder = holders[request["grid"]["holder"]]
        _, centre = holder_frame(holder)
        off = np.array(holder.get("offset", [0, 0, 0]), dtype=np.float64)
        carry = (centre, off, holder.get("angle", 0.0))
        xy = turn((record["x"], record["y"]), centre[0], centre[1], carry[2]) + off[:2]
        record = dict(record, x=xy[0], y=xy[1], z=record["z"] + off[2])
    else:
        record = request["cone"]
    lows = [holder_frame(h)[0] for h in holders]
    lows = [min(c[2][2] for c in children) + h.get("offset", [0, 0, 0])[2] for h, children in zip(holders, lows) if children]
    if not lows:
        return "\n".join(lines + ["none"])
    height = record["z"] - min(lows)
    reach = height if record["reach"] > height else record["reach"]
    if not reach > 0:
        return "\n".join(lines + ["none"])
    half = np.radians(record["halfAngle"])
    slant = reach / np.cos(half)
    radius = slant * np.sin(half)
    n = record["rays"]
    lines.append(str(n))
    x, y, z = record["x"], record["y"], record["z"]
    for i in range(n):
        theta = np.radians(i * 360.0 / n)
        c, s = np.cos(theta), np.sin(theta)
        start = np.array([x + c * record["sourceRadius"], y + s * record["sourceRadius"], z])
        direction = np.array([c * radius, s * radius, -reach])
        direction /= np.linalg.norm(direction)
        sure, maybe = level_cut(holders, record.get("source"), x, y, start, direction, slant, radius)
        if abs(sure - maybe) > 1e-4:
            lines.append("?")
            continue
        end = start + direction * sure
        if carry is not None:
            centre, off, angle = carry
            start = np.concatenate([turn(start[:2] - off[:2], centre[0], centre[1], -angle), start[2:] - off[2:]])
            end = np.concatenate([turn(end[:2] - off[:2], centre[0], centre[1], -angle), end[2:] - off[2:]])
        fade = record["startFade"] + (record["endFade"] - record["startFade"]) * sure / slant
        lines.append(" ".join("%.6f" % v for v in (*start, record["startFade"], *end, fade)))
    band = []
    if n >= 2:
        for i in range(n):
            j = (i + 1) % n
            band += ["e%d" % i, "s%d" % i, "e%d" % j, "s%d" % i, "s%d" % j, "e%d" % j]
    lines.append(" ".join(band))
    return "\n".join(lines)


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        request = json.loads(line)
        op = request["op"]
        if op == "ray":
            print(ray_cut(request))
        elif op == "pick":
            print(pick(request))
        elif op == "outline":
            print(outline(request))
        elif op == "cone":
            print(cone(request))
        else:
            sys.exit("unknown op " + op)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
