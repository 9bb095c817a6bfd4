/*
 * Stateless arithmetic for drawing and hit testing: it blends packed colours, projects points to
 * pixels and decides whether a pixel lies inside a polygon.
 */
#include "plan_geometry.h"

#include <algorithm>

#include "matrix.h"

uint32_t MixColour(uint32_t a, uint32_t b, int amount) {
  // Integer steps: 128 gives s = 16, an even mix; 255 gives 32, exactly b; amounts 0 to 7 give 0
  // and return a unchanged.
  const uint32_t s = static_cast<uint32_t>(std::clamp(amount, 0, 255)) * 32u / 255u;
  const uint32_t keep = 32u - s;
  // A channel times 32 stays below 2^13, so no pair spills into its neighbour.
  const uint32_t redBlue =
      (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * s) >> 5) & 0x00FF00FFu;
  const uint32_t greenAlpha =
      ((((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * s) >> 5) & 0x00FF00FFu;
  return redBlue | (greenAlpha << 8);
}

PlanProjected ProjectPointToScreen(float x, float y, float z, const float* matrix, float width,
                                   float height) {
  float p[4] = {x, y, z, 1.0f};
  MatrixTransformVector4(matrix, p);
  PlanProjected out;
  out.x = p[0] / p[3] * width / 2.0f + width / 2.0f;
  out.y = -p[1] / p[3] * height / 2.0f + height / 2.0f;
  out.z = z;
  return out;
}

bool PointInPolygonParity(int32_t x, int32_t y, const int32_t* xyPairs, int32_t count) {
  if (xyPairs == nullptr || count < 3) return false;
  bool inside = false;
  for (int32_t i = 0, j = count - 1; i < count; j = i++) {
    const double xi = xyPairs[2 * i], yi = xyPairs[2 * i + 1];
    const double xj = xyPairs[2 * j], yj = xyPairs[2 * j + 1];
    if (yi == yj) continue;
    // Comparing both ends with the same strict test counts a shared vertex once. For a square from
    // (0,0) to (10,10), x = 0 is inside and x = 10 outside.
    if ((yi > y) != (yj > y)) {
      const double crossX = xi + (y - yi) * (xj - xi) / (yj - yi);
      if (x < crossX) inside = !inside;
    }
  }
  return inside;
}
