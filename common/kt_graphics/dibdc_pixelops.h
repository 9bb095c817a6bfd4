#pragma once
// Per-pixel helpers of the blending, resampling and anti-aliasing operations: channel
// access on 0xAABBGGRR words, saturation, the shared integer square roots and a walk over
// the pixels of a box that fetches each row pointer once.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dibdc.h"
#include "isqrt.h"
#include "dibdc_raster.h"

namespace dibdc_pixelops {

inline uint32_t Channel(uint32_t pixel, int index) { return (pixel >> (8 * index)) & 0xFF; }

inline uint32_t PackChannels(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
  return (alpha << 24) | (blue << 16) | (green << 8) | red;
}

inline uint32_t SaturateByte(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, 255));
}

// Adds per colour channel, saturating; the alpha byte is kept.
inline uint32_t AddChannels(uint32_t pixel, int64_t red, int64_t green, int64_t blue) {
  return PackChannels(SaturateByte(Channel(pixel, 0) + red),
                      SaturateByte(Channel(pixel, 1) + green),
                      SaturateByte(Channel(pixel, 2) + blue), Channel(pixel, 3));
}

using ::ISqrt64;
using ::ISqrt128;

// The surface's pixel box, half-open: columns 0 .. width - 1, rows 0 .. rows - 1.
inline dibdc_raster::Box SurfaceBox(CKTDibDC& surface) {
  return dibdc_raster::Box{0, 0, surface.GetWidth(), surface.GetHeight()};
}

// Calls visit(pixel&, column, row) for every pixel of a box that lies on the surface,
// with column and row counted from the box's corner.
template <typename Visit>
void ForEachPixel(CKTDibDC& surface, const dibdc_raster::Box& box, Visit visit) {
  if (box.IsEmpty() || !dibdc_raster::HasPixels(surface)) return;
  const int64_t pitch = surface.GetRowPitch();
  uint32_t* row = surface.GetPixelPtr(static_cast<int32_t>(box.left),
                                      static_cast<int32_t>(box.top));
  for (int64_t y = box.top; y < box.bottom; ++y, row += pitch) {
    for (int64_t x = box.left; x < box.right; ++x) {
      visit(row[x - box.left], x - box.left, y - box.top);
    }
  }
}

// The rectangle in caller coordinates, origin added and limited to GetClipRect.
inline dibdc_raster::Box ClippedBox(CKTDibDC& surface, const CKTRect& rect) {
  int32_t originX = 0;
  int32_t originY = 0;
  surface.GetOrigin(&originX, &originY);
  const dibdc_raster::Box wanted = dibdc_raster::BoxOf(
      int64_t{rect.x} + originX, int64_t{rect.y} + originY, std::max(0, rect.width),
      std::max(0, rect.height));
  return wanted.Intersect(dibdc_raster::ClipBoxOf(surface)).Intersect(SurfaceBox(surface));
}

}  // namespace dibdc_pixelops
