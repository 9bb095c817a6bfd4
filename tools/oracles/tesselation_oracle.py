#!/usr/bin/env python3
"""Oracle for the ear-clipping triangulation: random simple polygons, and a check of a
triangulation against shapely and an independent ear clipper (mapbox_earcut).

  tesselation_oracle.py polygons COUNT SEED
      prints COUNT lines "P FLAG N x1 y1 ... xN yN": simple polygons with integer
      coordinates (star-shaped ones, and unions of grid cells with axis-parallel edges and
      collinear points), FLAG the winding they are given in: 1 when the cross product
      (B - A) x (B - C) is positive at convex corners (clockwise with y up), else 0.
  tesselation_oracle.py convex COUNT SEED
      the same for convex polygons of 4 or more points, all in winding 0.
  tesselation_oracle.py check < lines
      reads pairs of lines "P FLAG N coords" and "T M i j k ..." and prints one line per
      pair: "ok", or "bad <reason>". A triangulation is good when every triangle lies in
      the polygon, the triangles do not overlap (their areas add up to the polygon's) and
      their union is the polygon, which is also the union of earcut's triangles.
"""
import math
import random
import sys

try:
    import mapbox_earcut
    import numpy as np
    from shapely.geometry import Polygon, box
    from shapely.geometry.polygon import orient
    from shapely.ops import unary_union
except ImportError as missing:
    sys.exit(f"missing {missing.name}: apt-get install python3-mapbox-earcut python3-shapely "
             "python3-numpy")


def star_polygon(rnd):
    n = rnd.randrange(3, 60)
    radius_low = rnd.uniform(5, 60)
    points = []
    for angle in sorted(rnd.uniform(0, 2 * math.pi) for _ in range(n)):
        r = rnd.uniform(radius_low, 100)
        points.append((round(math.cos(angle) * r), round(math.sin(angle) * r)))
    return Polygon(points)


def grid_polygon(rnd):
    size = rnd.randrange(2, 7)
    cells = [box(x, y, x + 1, y + 1) for x in range(size) for y in range(size)
             if rnd.random() < 0.6]
    shape = unary_union(cells) if cells else Polygon()
    scale = rnd.randrange(1, 20)
    return Polygon([(x * scale, y * scale) for x, y in shape.exterior.coords]) \
        if shape.geom_type == "Polygon" and not shape.interiors else Polygon()


def convex_polygon(rnd):
    n = rnd.randrange(3, 40)
    points = [(rnd.randrange(-500, 500), rnd.randrange(-500, 500)) for _ in range(n)]
    return Polygon(points).convex_hull


def usable(poly, least=3):
    if poly.geom_type != "Polygon" or poly.is_empty or not poly.is_valid or poly.area <= 0:
        return False
    coords = list(poly.exterior.coords)[:-1]
    return len(coords) >= least and len(set(coords)) == len(coords)


def emit(poly, flag, rnd):
    # Winding 1 is clockwise with y up: shapely's orientation sign -1.
    poly = orient(poly, -1.0 if flag == 1 else 1.0)
    coords = [(int(x), int(y)) for x, y in list(poly.exterior.coords)[:-1]]
    start = rnd.randrange(len(coords))
    coords = coords[start:] + coords[:start]
    return f"P {flag} {len(coords)} " + " ".join(f"{x} {y}" for x, y in coords)


def generate(kind, count, seed):
    rnd = random.Random(seed)
    out = []
    while len(out) < count:
        if kind == "convex":
            poly, flag = convex_polygon(rnd), 0
        else:
            poly = star_polygon(rnd) if rnd.random() < 0.5 else grid_polygon(rnd)
            flag = rnd.randrange(2)
        # Three points are taken as they come, so the convex ones start at four.
        if usable(poly, 4 if kind == "convex" else 3):
            out.append(emit(poly, flag, rnd))
    return out


def check(points, triangles):
    poly = Polygon(points)
    area = poly.area
    tolerance = 1e-9 * max(area, 1.0)
    if len(triangles) != len(points) - 2:
        return f"bad {len(triangles)} triangles for {len(points)} points"
    pieces = []
    for number, (i, j, k) in enumerate(triangles):
        if max(i, j, k) >= len(points):
            return f"bad index in triangle {number}"
        piece = Polygon([points[i], points[j], points[k]])
        if piece.area > 0:
            outside = piece.difference(poly).area
            if outside > tolerance:
                return f"bad triangle {number} ({i} {j} {k}) reaches {outside:g} outside"
            pieces.append(piece)
    total = sum(p.area for p in pieces)
    if abs(total - area) > tolerance:
        return f"bad triangles add up to {total:g}, polygon {area:g} (overlap)"
    union = unary_union(pieces)
    if union.symmetric_difference(poly).area > tolerance:
        return "bad union differs from the polygon"
    flat = np.array(points, dtype=np.float64)
    reference = mapbox_earcut.triangulate_float64(flat, np.array([len(points)], np.uint32))
    theirs = [Polygon([points[a], points[b], points[c]])
              for a, b, c in reference.reshape(-1, 3)]
    if unary_union([p for p in theirs if p.area > 0]).symmetric_difference(union).area \
            > tolerance:
        return "bad union differs from earcut's"
    return "ok"


def run_checks(lines):
    out = []
    words = [line.split() for line in lines if line.strip()]
    for poly_words, tri_words in zip(words[0::2], words[1::2]):
        n = int(poly_words[2])
        values = list(map(int, poly_words[3:3 + 2 * n]))
        points = list(zip(values[0::2], values[1::2]))
        m = int(tri_words[1])
        indices = list(map(int, tri_words[2:2 + 3 * m]))
        out.append(check(points, list(zip(indices[0::3], indices[1::3], indices[2::3]))))
    return out


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode in ("polygons", "convex"):
        print("\n".join(generate(mode, int(sys.argv[2]), int(sys.argv[3]))))
    elif mode == "check":
        print("\n".join(run_checks(sys.stdin.read().splitlines())))
    else:
        sys.exit(f"unknown mode {mode}")
