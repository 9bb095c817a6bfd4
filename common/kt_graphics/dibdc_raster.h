#pragma once
// Pixel-writing helpers shared by the fills, blits and rounded rectangles of CKTDibDC.
// Coordinates are 64-bit so that a caller's coordinate plus the origin, or a corner plus
// a width, can never overflow before it is clipped.
#include <algorithm>
#include <cstdint>

#include "dibdc.h"

namespace dibdc_raster {

// Half-open device-space box [left, right) x [top, bottom).
struct Box {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;

  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int64_t x, int64_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  Box Intersect(const Box& other) const {
    return Box{std::max(left, other.left), std::max(top, other.top),
               std::min(right, other.right), std::min(bottom, other.bottom)};
  }
};

inline Box BoxOf(int64_t x, int64_t y, int64_t width, int64_t height) {
  return Box{x, y, x + width, y + height};
}

inline Box ClipBoxOf(CKTDibDC& surface) {
  CKTRect clip;
  surface.GetClipRect(&clip);
  return BoxOf(clip.x, clip.y, clip.width, clip.height);
}

// A stand-alone surface without pixels (failed allocation) is left alone.
inline bool HasPixels(CKTDibDC& surface) {
  return surface.IsView() || surface.GetPixels() != nullptr;
}

// Solid fill of a box already inside the clip rectangle (device coordinates).
void FillBox(CKTDibDC& surface, uint32_t color, const Box& box);

// FillRect in caller coordinates: origin added, a view forwards to its parent, then
// clipped to GetClipRect.
void FillRect64(CKTDibDC& surface, uint32_t color, int64_t x, int64_t y, int64_t width,
                int64_t height);

// FillRow in raw pixel coordinates (no origin, no clip rectangle), both ends inclusive.
void FillRow64(CKTDibDC& surface, uint32_t color, int64_t x0, int64_t x1, int64_t y);

}  // namespace dibdc_raster
