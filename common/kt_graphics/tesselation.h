#pragma once
// CTesselation: cuts a simple polygon (one outline, no holes) into triangles by ear
// clipping, so that filled floor-plan polygons and the drag polygon can be drawn as
// triangle lists. Points are 3-D but only x and y take part: the polygon is triangulated
// as its projection on the x-y plane. The caller states the winding (flag 1: the cross
// product of a convex corner is positive, counter-clockwise on a y-down screen) and
// retries with the other one when it does not know it.
#include <cstdint>

struct CTessPoint {
  float x;
  float y;
  float z;
};

class CTesselation {
 public:
  // Longer outlines are refused: the clipping is O(n^2) for a convex outline and O(n^3) in
  // the worst case. The longest outline a caller has is a plan polygon's or region's 2,047
  // points; at 8,192 one outline took seconds.
  static constexpr int32_t kMaxPoints = 2048;

  CTesselation() = default;
  CTesselation(const CTesselation&) = delete;
  CTesselation& operator=(const CTesselation&) = delete;
  virtual ~CTesselation();

  // Appends the triangles of the polygon to the list (the list is not cleared); 1 when
  // the list holds at least one triangle afterwards. 0 for fewer than 3 or more than
  // kMaxPoints points, a coordinate that is not finite, or when no ear is found (the
  // triangles clipped before that stay in the list).
  int32_t Triangulate(const CTessPoint* points, int32_t count, int32_t windingFlag);
  // Clears the list, then Triangulate of the integer (x, y) pairs with z = 0.
  int32_t Triangulate2D(const int32_t* xyPairs, int32_t count, int32_t windingFlag);

  // Three indices into the caller's point array per triangle.
  const uint32_t* GetTriangles() const { return triangles_; }
  int32_t GetCount() const { return count_; }
  int32_t GetCapacity() const { return capacity_; }

  // Position in `indices` (of `count` live entries) of the first ear tip, or -1.
  static int32_t FindEar(const CTessPoint* points, const uint32_t* indices, int32_t count,
                         int32_t windingFlag);

 private:
  bool AddTriangle(uint32_t a, uint32_t b, uint32_t c);

  uint32_t* triangles_ = nullptr;  // C heap, grown by reallocation
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// Exchanges bits 0-7 and 16-23 of a colour, keeping bits 8-15 and 24-31.
uint32_t SwapRedBlue(uint32_t color);
