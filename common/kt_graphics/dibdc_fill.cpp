// Solid fills, span fills, raw rows and columns, axis-parallel lines and gradient rows
// of the 32-bit surface.
#include <algorithm>
#include <climits>

#include "colormap.h"
#include "dibdc.h"
#include "dibdc_raster.h"
#include "shadepoly.h"

namespace dibdc_raster {

// Works in pixel positions of this surface and does no clipping of its own, so the box must
// already lie inside the pixels. The pitch is added to a pixel pointer and therefore counts
// pixels, not bytes.
void FillBox(CKTDibDC& surface, uint32_t color, const Box& box) {
  if (box.IsEmpty()) {
    return;
  }
  const int64_t width = box.right - box.left;
  const int64_t pitch = surface.GetRowPitch();
  uint32_t* row = surface.GetPixelPtr(static_cast<int32_t>(box.left),
                                      static_cast<int32_t>(box.top));
  for (int64_t y = box.top; y < box.bottom; ++y, row += pitch) {
    std::fill(row, row + width, color);
  }
}

// A view adds its origin and passes the rectangle to its parent, which adds its own in turn, so
// clipping is done against the box of the root surface. The 64-bit coordinates keep these sums
// from overflowing.
void FillRect64(CKTDibDC& surface, uint32_t color, int64_t x, int64_t y, int64_t width,
                int64_t height) {
  int32_t originX = 0;
  int32_t originY = 0;
  surface.GetOrigin(&originX, &originY);
  x += originX;
  y += originY;
  if (surface.IsView()) {
    FillRect64(*surface.GetParent(), color, x, y, width, height);
    return;
  }
  if (!HasPixels(surface) || width <= 0 || height <= 0) {
    return;
  }
  FillBox(surface, color, BoxOf(x, y, width, height).Intersect(ClipBoxOf(surface)));
}

// Takes raw coordinates: no origin is added, and the limits are the stride and the height rather
// than the clip box. Both ends are included, so x0 = -3 and x1 = 4 fill the five pixels 0 to 4.
void FillRow64(CKTDibDC& surface, uint32_t color, int64_t x0, int64_t x1, int64_t y) {
  if (!HasPixels(surface) || y < 0 || y >= surface.GetHeight()) {
    return;
  }
  x0 = std::max<int64_t>(x0, 0);
  x1 = std::min<int64_t>(x1, int64_t{surface.GetStride()} - 1);
  if (x0 > x1) {
    return;
  }
  uint32_t* row = surface.GetPixelPtr(static_cast<int32_t>(x0), static_cast<int32_t>(y));
  std::fill(row, row + (x1 - x0 + 1), color);
}

}  // namespace dibdc_raster

using dibdc_raster::Box;
using dibdc_raster::BoxOf;
using dibdc_raster::ClipBoxOf;

void CKTDibDC::FillRect(uint32_t color, int32_t x, int32_t y, int32_t width, int32_t height) {
  dibdc_raster::FillRect64(*this, color, x, y, width, height);
}

void CKTDibDC::FillRect(uint32_t color, const CKTRect& rect) {
  FillRect(color, rect.x, rect.y, rect.width, rect.height);
}

void CKTDibDC::FillRectList(uint32_t color, const CRectList& list) {
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    FillRect(color, list.GetAt(i));
  }
}

// Adds the origin and clips here, without the climb to the parent that FillRect64 makes. Spans
// outside the clip box become empty boxes, which FillBox skips.
void CKTDibDC::FillSpans(uint32_t color, int32_t dx, int32_t dy, const CEdgeList& spans) {
  if (!dibdc_raster::HasPixels(*this)) {
    return;
  }
  const Box clip = ClipBoxOf(*this);
  for (int32_t i = 0; i < spans.GetCount(); ++i) {
    const int64_t row = int64_t{spans.GetY(i)} + dy + originY_;
    const int64_t left = int64_t{spans.GetX(i)} + dx + originX_;
    dibdc_raster::FillBox(*this, color,
                          BoxOf(left, row, spans.GetLength(i), 1).Intersect(clip));
  }
}

void CKTDibDC::FillRow(uint32_t color, int32_t x0, int32_t x1, int32_t y) {
  dibdc_raster::FillRow64(*this, color, x0, x1, y);
}

// Raw coordinates like FillRow, with y1 included; the range is cut to the rows before the first
// pixel address is taken.
void CKTDibDC::FillColumn(uint32_t color, int32_t x, int32_t y0, int32_t y1) {
  if (!dibdc_raster::HasPixels(*this) || x < 0 || x >= stride_) {
    return;
  }
  y0 = std::max(y0, 0);
  y1 = std::min(y1, rows_ - 1);
  if (y0 > y1) {
    return;
  }
  const int64_t pitch = GetRowPitch();
  uint32_t* pixel = GetPixelPtr(x, y0);
  for (int32_t y = y0; y <= y1; ++y, pixel += pitch) {
    *pixel = color;
  }
}

void CKTDibDC::DrawLine(uint32_t color, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        int32_t width) {
  // Slanted lines go to the base class. A single point has equal x values and so takes the
  // vertical branch below, with a span of 1.
  if (x1 != x2 && y1 != y2) {
    CKTDC::DrawLine(color, x1, y1, x2, y2, width);
    return;
  }
  // Both ends are inclusive; a one-pixel line is the same clipped box as a rectangle.
  const int64_t left = std::min(x1, x2);
  const int64_t top = std::min(y1, y2);
  const int64_t length = (x1 != x2 ? int64_t{x2} - x1 : int64_t{y2} - y1);
  // From x = 10 to x = 4 the length is -6, and the span covers the 7 pixels starting at 4.
  const int64_t span = (length < 0 ? -length : length) + 1;
  // An even width puts the extra pixel above or to the left: width 4 at y covers y - 2 to y + 1.
  const int64_t half = width / 2;
  if (x1 != x2) {
    dibdc_raster::FillRect64(*this, color, left, top - half, span, width);
  } else {
    dibdc_raster::FillRect64(*this, color, left - half, top, width, span);
  }
}

void CKTDibDC::FillGradient(const CGradient2D& gradient, int32_t x, int32_t y, int32_t sourceX,
                            int32_t sourceY, int32_t width, int32_t height,
                            int32_t opacityPercent) {
  // FillRect does its own origin, clipping and pixel checks; the opacity has no effect on this
  // path.
  if (gradient.IsSolid()) {
    FillRect(gradient.GetColor(0), x, y, width, height);
    return;
  }
  if (!dibdc_raster::HasPixels(*this)) {
    return;
  }
  const Box clip = ClipBoxOf(*this);
  int64_t left = int64_t{x} + originX_;
  int64_t top = int64_t{y} + originY_;
  int64_t columnInSource = sourceX;
  int64_t lineInSource = sourceY;
  int64_t w = width;
  int64_t h = height;
  // Whatever is cut from the destination's near side is also skipped in the source, so the visible
  // part of the gradient stays in place.
  if (left < clip.left) {
    columnInSource += clip.left - left;
    w -= clip.left - left;
    left = clip.left;
  }
  if (top < clip.top) {
    lineInSource += clip.top - top;
    h -= clip.top - top;
    top = clip.top;
  }
  // A negative source position means the gradient starts further in.
  if (columnInSource < 0) {
    // With x = -5, sourceX = -10, width 20 and a clip starting at 0, the cut above leaves column
    // -5 and width 15; this step then starts at pixel 5 with column 0 and width 10.
    w += columnInSource;
    left -= columnInSource;
    columnInSource = 0;
  }
  if (lineInSource < 0) {
    h += lineInSource;
    top -= lineInSource;
    lineInSource = 0;
  }
  // The far sides are cut last, because both steps above can move the near corner.
  w = std::min(w, clip.right - left);
  h = std::min(h, clip.bottom - top);
  if (w <= 0 || h <= 0 || lineInSource >= gradient.GetLineCount()) {
    return;
  }
  gradient.FillLines(GetPixelPtr(static_cast<int32_t>(left), static_cast<int32_t>(top)),
                     ClampToInt32(columnInSource), static_cast<int32_t>(lineInSource),
                     static_cast<int32_t>(w), static_cast<int32_t>(h), GetRowPitch(),
                     opacityPercent);
}
