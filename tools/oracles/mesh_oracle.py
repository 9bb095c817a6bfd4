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


def ray_cut(request):
    positions, indices = triangles(request)
    answers = []
    for ox, oy, oz, dx, dy, dz, best in request["rays"]:
        origin = np.array([ox, oy, oz])
        direction = np.array([dx, dy, dz])
        unsure = False
        for i0, i1, i2 in indices:
            v0, v1, v2 = positions[i0], positions[i1], positions[i2]
            e1, e2 = v1 - v0, v2 - v0
            q = np.cross(direction, e2)
            det = e1 @ q
            if abs(det - EPSILON) < 1e-9:
                unsure = True
            if det < EPSILON:
                continue
            t0 = origin - v0
            u = t0 @ q
            r = np.cross(t0, e1)
            v = direction @ r
            margin = EPSILON * max(1.0, det)
            if min(abs(u), abs(u - det), abs(v), abs(u + v - det)) < margin:
                unsure = True
            if u < 0 or u > det or v < 0 or u + v > det:
                continue
            t = (e2 @ r) / det
            if t > 0 and t < best:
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
        else:
            sys.exit("unknown op " + op)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
