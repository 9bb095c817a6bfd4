// Polygon outlines come from plan files and the drag surface: triangulate any outline in
// both windings and check that every index stays inside the point array.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tesselation.h"

namespace {

// One point past what the clipper takes, so that the refusal at its limit is reached too.
constexpr size_t kMostPoints = CTesselation::kMaxPoints + 1;

void CheckList(const CTesselation& tess, int32_t result, int32_t points, int32_t before) {
  if (tess.GetCount() < before || tess.GetCount() > tess.GetCapacity()) std::abort();
  // Every clip removes one point, so a polygon adds at most points - 2 triangles.
  if (points >= 3 && tess.GetCount() - before > points - 2) std::abort();
  if (result == 1 && points >= 3 && tess.GetCount() - before != points - 2) std::abort();
  for (int32_t i = 3 * before; i < 3 * tess.GetCount(); ++i) {
    if (tess.GetTriangles()[i] >= uint32_t(points)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: 0 = float points (any bit pattern, NaN included), else small integers
  // that make collinear and duplicate points likely.
  const bool floats = data[0] == 0;
  ++data;
  --size;
  CTesselation tess;
  if (floats) {
    const int32_t n = int32_t(std::min<size_t>(size / 8, kMostPoints));
    std::vector<CTessPoint> points(size_t(n) + 1);
    for (int32_t i = 0; i < n; ++i) {
      std::memcpy(&points[size_t(i)].x, data + 8 * i, 4);
      std::memcpy(&points[size_t(i)].y, data + 8 * i + 4, 4);
      points[size_t(i)].z = 0;
    }
    for (int32_t flag = 0; flag < 2; ++flag) {
      const int32_t before = tess.GetCount();
      const int32_t result = tess.Triangulate(points.data(), n, flag);
      if (result != 0 && result != 1) std::abort();
      CheckList(tess, result, n, before);
    }
    return 0;
  }
  const int32_t n = int32_t(std::min<size_t>(size / 2, kMostPoints));
  std::vector<int32_t> xy(2 * size_t(n) + 2);
  for (int32_t i = 0; i < n; ++i) {
    xy[2 * size_t(i)] = int8_t(data[2 * i]) / 8;
    xy[2 * size_t(i) + 1] = int8_t(data[2 * i + 1]) / 8;
  }
  for (int32_t flag = 1; flag >= 0; --flag) {
    const int32_t result = tess.Triangulate2D(xy.data(), n, flag);
    if (result != 0 && result != 1) std::abort();
    CheckList(tess, result, n, 0);
  }
  return 0;
}
