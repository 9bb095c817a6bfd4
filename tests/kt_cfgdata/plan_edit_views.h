#pragma once
// The edit tests' orthographic views: plan units are pixels of a 200 x 200 view, seen from
// the top (x, y), the front (x, z) or the side (y, z); screen y runs down.
#include <cmath>

namespace planedittest {

constexpr int kW = 200;
constexpr int kH = 200;
constexpr float kDepth = 0.001f;

// Orthographic views in plan units = pixels: top (x, y), front (x, z), side (y, z); screen
// y runs down.
enum View { kTop, kFront, kSide };

inline void ViewMatrix(View view, float* m) {
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  m[15] = 1.0f;
  m[12] = -1.0f;
  m[13] = -1.0f;
  switch (view) {
    case kTop:
      m[0] = 2.0f / kW;
      m[5] = 2.0f / kH;
      m[10] = kDepth;
      break;
    case kFront:
      m[0] = 2.0f / kW;
      m[9] = 2.0f / kH;
      m[6] = kDepth;
      break;
    case kSide:
      m[4] = 2.0f / kW;
      m[9] = 2.0f / kH;
      m[2] = kDepth;
      break;
  }
}

struct Screen {
  int x, y;
};

inline Screen ToScreen(View view, float x, float y, float z) {
  switch (view) {
    case kTop:
      return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(kH - y))};
    case kFront:
      return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(kH - z))};
    default:
      return {static_cast<int>(std::lround(y)), static_cast<int>(std::lround(kH - z))};
  }
}

}  // namespace planedittest
