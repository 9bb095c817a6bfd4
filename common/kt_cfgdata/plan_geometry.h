#pragma once
// The plan's small geometry: the 3-D bounding box, the device address record, colour
// mixing and the projections and triangle tests shared by every entity kind.
#include <cstdint>

// Six floats (min x, max x, min y, max y, min z, max z) and whether a point set them.
struct PlanBounds {
  float minX = 0.0f;
  float maxX = 0.0f;
  float minY = 0.0f;
  float maxY = 0.0f;
  float minZ = 0.0f;
  float maxZ = 0.0f;
  int32_t valid = 0;

  void Clear() { *this = PlanBounds(); }
};

// The entity's address record: only the first three values identify a device.
struct PlanDeviceAddress {
  enum Index {
    kClass = 0,
    kReferenceA = 1,
    kReferenceB = 2,
    kFirstEntityId = 3,
    kStateFlagEntityId = 4,
    kExtra = 5,
    kStateKind = 6,
    kFlag = 7,
    kLayerMask = 8,
    kValueCount = 9
  };
  int32_t values[kValueCount] = {};

  bool SameDevice(const PlanDeviceAddress& other) const {
    return values[0] == other.values[0] && values[1] == other.values[1] &&
           values[2] == other.values[2];
  }
};

struct PlanScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// A projected vertex: pixel x and y (y down) and a depth.
struct PlanProjected {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// Colours are 0xAABBGGRR. The amount (clipped to 0..255) is scaled to 0..32; red with blue
// and green with alpha are mixed as packed pairs, so each channel is floored on its own.
uint32_t MixColour(uint32_t a, uint32_t b, int amount);

// Pixel x, y of matrix × (x, y, z, 1) in a width × height viewport, y down; z untouched.
PlanProjected ProjectPointToScreen(float x, float y, float z, const float* matrix, float width,
                                   float height);

// Even-odd test over integer points (x, y pairs); false below three points.
bool PointInPolygonParity(int32_t x, int32_t y, const int32_t* xyPairs, int32_t count);
