#include "tesselation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ktreport.h"

namespace {

struct Vec {
  double x;
  double y;
};

inline Vec At(const CTessPoint* points, uint32_t index) {
  return Vec{points[index].x, points[index].y};
}

// The corner at B is convex in the stated winding. The sign of the cross product of the
// two unit sides is the sign of the raw one; taking it raw keeps a collinear corner at
// exactly 0 instead of a rounding residue.
bool IsConvexCorner(Vec a, Vec b, Vec c, int32_t windingFlag) {
  const double ux = b.x - a.x, uy = b.y - a.y;
  const double vx = b.x - c.x, vy = b.y - c.y;
  if ((ux == 0 && uy == 0) || (vx == 0 && vy == 0)) return false;
  const double z = ux * vy - uy * vx;
  return windingFlag == 1 ? z > 0 : z < 0;
}

// Whether the side P-Q properly crosses the edge D-E (both parameters strictly inside).
bool Crosses(Vec p, Vec q, Vec d, Vec e) {
  const double rx = q.x - p.x, ry = q.y - p.y;
  const double ex = e.x - d.x, ey = e.y - d.y;
  const double l = rx * ey - ry * ex;
  // Parallel edges (the axis-parallel ones included) cannot cross properly; they are
  // passed over and the scan goes on.
  if (l == 0) return false;
  const double wx = d.x - p.x, wy = d.y - p.y;
  const double s = (wx * ey - wy * ex) / l;
  const double t = (wx * ry - wy * rx) / l;
  return s > 0 && s < 1 && t > 0 && t < 1;
}

// The closed box around a triangle: a side of it can cross an edge, and a vertex can lie in
// it, only where the edge or the vertex meets the box. Testing that first keeps an ear test
// near one comparison per edge for the small ears of long outlines, which otherwise cost
// seconds at the point limit.
struct Box {
  double minX, minY, maxX, maxY;
  bool Meets(Vec p, Vec q) const {
    return std::max(p.x, q.x) >= minX && std::min(p.x, q.x) <= maxX && std::max(p.y, q.y) >= minY &&
           std::min(p.y, q.y) <= maxY;
  }
};

Box BoxOf(Vec a, Vec b, Vec c) {
  return Box{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
             std::max({a.y, b.y, c.y})};
}

// Whether an edge of the outline properly crosses a side of the triangle (ia, ib, ic). An
// edge that shares an end with a side can only touch that side there.
bool SidesAreBlocked(const CTessPoint* points, const uint32_t* indices, int32_t count, uint32_t ia,
                     uint32_t ib, uint32_t ic, const Box& box, uint32_t* edgeStart = nullptr) {
  const Vec a = At(points, ia), b = At(points, ib), c = At(points, ic);
  const uint32_t sides[3][2] = {{ia, ib}, {ib, ic}, {ic, ia}};
  const Vec ends[3][2] = {{a, b}, {b, c}, {c, a}};
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t d = indices[k], e = indices[k + 1 == count ? 0 : k + 1];
    const Vec vd = At(points, d), ve = At(points, e);
    if (!box.Meets(vd, ve)) continue;
    for (int side = 0; side < 3; ++side) {
      const uint32_t from = sides[side][0], to = sides[side][1];
      if (d == from || d == to || e == from || e == to) continue;
      if (Crosses(ends[side][0], ends[side][1], vd, ve)) {
        if (edgeStart != nullptr) *edgeStart = d;
        return true;
      }
    }
  }
  return false;
}

// A vertex other than the ear's corners blocks it when it lies inside the triangle or on
// its boundary. (A ray-crossing count with both edge ends included counts a vertex level
// with a corner twice and lets such a vertex through, giving overlapping triangles.) A
// vertex on a corner's position, a duplicate point, does not block.
bool BlocksEar(Vec v, Vec a, Vec b, Vec c) {
  if ((v.x == a.x && v.y == a.y) || (v.x == b.x && v.y == b.y) || (v.x == c.x && v.y == c.y)) {
    return false;
  }
  auto side = [&](Vec p, Vec q) { return (q.x - p.x) * (v.y - p.y) - (q.y - p.y) * (v.x - p.x); };
  const double ab = side(a, b), bc = side(b, c), ca = side(c, a);
  return (ab >= 0 && bc >= 0 && ca >= 0) || (ab <= 0 && bc <= 0 && ca <= 0);
}

// Why a corner was found to be no ear. Clipping an ear changes only its two neighbours'
// corners and removes one vertex and two edges, so a corner whose corners and blocker are all
// still there is still no ear and is passed over without a new test: the search no longer
// tests every corner again after each clip, which made long outlines cost O(n^3).
struct NoEar {
  enum Kind : uint8_t { kUnknown, kNotConvex, kEdge, kVertex } kind = kUnknown;
  uint32_t prev = 0;
  uint32_t next = 0;
  uint32_t blocker = 0;     // the edge's first end, or the vertex
  uint32_t blockerEnd = 0;  // the edge's second end
};

struct Outline {
  std::vector<uint32_t> next;  // the vertex after each live one
  std::vector<uint8_t> alive;
  std::vector<NoEar> noEar;    // by corner vertex
};

bool StillNoEar(const Outline& outline, uint32_t ia, uint32_t ib, uint32_t ic) {
  const NoEar& known = outline.noEar[ib];
  if (known.kind == NoEar::kUnknown || known.prev != ia || known.next != ic) return false;
  switch (known.kind) {
    case NoEar::kNotConvex: return true;
    case NoEar::kEdge: return outline.alive[known.blocker] != 0 && outline.next[known.blocker] == known.blockerEnd;
    case NoEar::kVertex: return outline.alive[known.blocker] != 0;
    default: return false;
  }
}

// FindEar's search and answer, with what it learns kept in `outline`.
int32_t FindEarKnown(const CTessPoint* points, const uint32_t* indices, int32_t count, int32_t windingFlag,
                     Outline* outline) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t ia = indices[i], ib = indices[(i + 1) % count], ic = indices[(i + 2) % count];
    if (StillNoEar(*outline, ia, ib, ic)) continue;
    NoEar& known = outline->noEar[ib];
    known = NoEar{NoEar::kUnknown, ia, ic, 0, 0};
    const Vec a = At(points, ia), b = At(points, ib), c = At(points, ic);
    if (!IsConvexCorner(a, b, c, windingFlag)) {
      known.kind = NoEar::kNotConvex;
      continue;
    }
    const Box box = BoxOf(a, b, c);
    uint32_t edgeStart = 0;
    if (SidesAreBlocked(points, indices, count, ia, ib, ic, box, &edgeStart)) {
      known.kind = NoEar::kEdge;
      known.blocker = edgeStart;
      known.blockerEnd = outline->next[edgeStart];
      continue;
    }
    bool holdsVertex = false;
    for (int32_t j = 0; j <= count - 4 && !holdsVertex; ++j) {
      const uint32_t iv = indices[(i + 3 + j) % count];
      const Vec v = At(points, iv);
      holdsVertex = box.Meets(v, v) && BlocksEar(v, a, b, c);
      if (holdsVertex) {
        known.kind = NoEar::kVertex;
        known.blocker = iv;
      }
    }
    if (!holdsVertex) return (i + 1) % count;
  }
  return -1;
}

}  // namespace

CTesselation::~CTesselation() { std::free(triangles_); }

bool CTesselation::AddTriangle(uint32_t a, uint32_t b, uint32_t c) {
  if (count_ >= capacity_) {
    const int32_t capacity = (count_ + 16) / 16 * 16;
    void* grown = std::realloc(triangles_, size_t(capacity) * 12);
    if (grown == nullptr) {
      LogError("ERROR: out of memory for %d triangles", capacity);
      return false;
    }
    triangles_ = static_cast<uint32_t*>(grown);
    capacity_ = capacity;
  }
  uint32_t* slot = triangles_ + int64_t{count_} * 3;
  slot[0] = a;
  slot[1] = b;
  slot[2] = c;
  ++count_;
  return true;
}

int32_t CTesselation::FindEar(const CTessPoint* points, const uint32_t* indices, int32_t count,
                              int32_t windingFlag) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t ia = indices[i], ib = indices[(i + 1) % count], ic = indices[(i + 2) % count];
    const Vec a = At(points, ia), b = At(points, ib), c = At(points, ic);
    if (!IsConvexCorner(a, b, c, windingFlag)) continue;
    const Box box = BoxOf(a, b, c);
    if (SidesAreBlocked(points, indices, count, ia, ib, ic, box)) continue;
    bool holdsVertex = false;
    if (count > 3) {
      for (int32_t j = 0; j <= count - 4 && !holdsVertex; ++j) {
        const Vec v = At(points, indices[(i + 3 + j) % count]);
        holdsVertex = box.Meets(v, v) && BlocksEar(v, a, b, c);
      }
    }
    if (!holdsVertex) return (i + 1) % count;
  }
  return -1;
}

int32_t CTesselation::Triangulate(const CTessPoint* points, int32_t count, int32_t windingFlag) {
  if (points == nullptr || count < 3) return 0;
  if (count > kMaxPoints) {
    LogError("WARN: polygon of %d points refused (limit %d)", count, kMaxPoints);
    return 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      LogError("WARN: polygon point %d is not finite", i);
      return 0;
    }
  }
  std::vector<uint32_t> indices(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) indices[size_t(i)] = uint32_t(i);
  Outline outline;
  outline.next.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) outline.next[size_t(i)] = uint32_t(i + 1 == count ? 0 : i + 1);
  outline.alive.assign(static_cast<size_t>(count), 1);
  outline.noEar.resize(static_cast<size_t>(count));
  int32_t left = count;
  while (left > 3) {
    const int32_t ear = FindEarKnown(points, indices.data(), left, windingFlag, &outline);
    if (ear < 0) return 0;
    const int32_t before = ear == 0 ? left - 1 : ear - 1;
    const int32_t after = ear + 1 == left ? 0 : ear + 1;
    if (!AddTriangle(indices[size_t(before)], indices[size_t(ear)], indices[size_t(after)])) {
      return 0;
    }
    outline.alive[indices[size_t(ear)]] = 0;
    outline.next[indices[size_t(before)]] = indices[size_t(after)];
    indices.erase(indices.begin() + ear);
    --left;
  }
  if (!AddTriangle(indices[0], indices[1], indices[2])) return 0;
  return count_ != 0 ? 1 : 0;
}

int32_t CTesselation::Triangulate2D(const int32_t* xyPairs, int32_t count, int32_t windingFlag) {
  count_ = 0;
  if (xyPairs == nullptr || count < 3) return 0;
  if (count > kMaxPoints) {
    LogError("WARN: polygon of %d points refused (limit %d)", count, kMaxPoints);
    return 0;
  }
  std::vector<CTessPoint> points(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    points[size_t(i)] = CTessPoint{float(xyPairs[2 * i]), float(xyPairs[2 * i + 1]), 0.0f};
  }
  return Triangulate(points.data(), count, windingFlag);
}

uint32_t SwapRedBlue(uint32_t color) {
  return (color & 0xFF00FF00u) | (color & 0xFF) << 16 | (color >> 16 & 0xFF);
}
