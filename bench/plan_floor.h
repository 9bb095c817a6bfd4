#pragma once
// A flat sheet of `triangles` upward faces over (-4, -4) to (4, 4) at z = 0, wound so that
// they face the camera `m` (the placement probe takes front faces only).
#include <cmath>
#include <cstdint>
#include <vector>

#include "plan_mesh.h"

namespace benchplan {

struct FloorArrays {
  std::vector<uint32_t> indices;
  std::vector<float> normals, positions;
};

inline FloorArrays FacingFloor(int triangles, const float* m) {
  FloorArrays out;
  const int side = static_cast<int>(std::ceil(std::sqrt(triangles / 2.0))) + 1;
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      out.positions.insert(out.positions.end(), {i * 8.0f / side - 4.0f, j * 8.0f / side - 4.0f, 0.0f});
      out.normals.insert(out.normals.end(), {0.0f, 0.0f, 1.0f});
    }
  }
  const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
  const bool counter = CPlanLayoutMesh::IsTriangleFrontFacing(p0, p1, p2, m);
  const auto wanted = static_cast<size_t>(triangles);
  for (int j = 0; j + 1 < side; ++j) {
    for (int i = 0; i + 1 < side; ++i) {
      const uint32_t a = static_cast<uint32_t>(j * side + i), b = a + 1, c = a + side, d = c + 1;
      if (out.indices.size() / 3 < wanted) out.indices.insert(out.indices.end(), {a, counter ? b : c, counter ? c : b});
      if (out.indices.size() / 3 < wanted) out.indices.insert(out.indices.end(), {b, counter ? d : c, counter ? c : d});
    }
  }
  return out;
}

}  // namespace benchplan
