// Rounded rectangles of the 32-bit surface: outline, fill with per-corner choice, the
// corner areas outside the rounding, and the fill whose corners fade out in alpha.
#include <algorithm>

#include "dibdc.h"
#include "dibdc_raster.h"
#include "dibdc_roundrect.h"
#include "isqrt.h"
#include "ktreport.h"
#include "ktutil.h"
#include "shadepoly.h"

using dibdc_raster::Box;
using dibdc_raster::ClipBoxOf;

namespace {

// Corner-mask bits of FillRoundRectEx.
constexpr int32_t kBottomLeft = 1;
constexpr int32_t kTopLeft = 2;
constexpr int32_t kTopRight = 4;
constexpr int32_t kBottomRight = 8;

// The radius actually drawn: limited to half the rectangle; false (logged) when it is
// beyond what any surface can show.
bool LimitRadius(int32_t radius, int32_t width, int32_t height, int32_t* limited) {
  *limited = std::min({radius, width / 2, height / 2});
  if (*limited > kMaxCornerRadius) {
    LogError("ERROR: rounded rectangle %dx%d with radius %d is too large", width, height,
             *limited);
    return false;
  }
  return true;
}

// The indices 0 .. count - 1 whose mirrored pair (start + i, end - i) touches [low, high),
// in increasing order; they are the only ones that can change a pixel of the surface.
template <typename Visit>
void ForEachTouchingIndex(int64_t count, int64_t start, int64_t end, int64_t low, int64_t high,
                          Visit visit) {
  // start + i in [low, high)  and  end - i in [low, high)
  int64_t firstA = std::max<int64_t>(0, low - start);
  int64_t endA = std::min(count, high - start);
  int64_t firstB = std::max<int64_t>(0, end - high + 1);
  int64_t endB = std::min(count, end - low + 1);
  if (endA <= firstA) {
    firstA = endA = 0;
  }
  if (endB <= firstB) {
    firstB = endB = 0;
  }
  // With the lower range first, the second loop can begin where the first one ended, so an index
  // in both ranges is visited once. For count 4, start -2, end 12 and the span 0 to 10, the ranges
  // are 2 .. 3 and 3 .. 3, and the visits are 2 and 3.
  if (firstB < firstA) {
    std::swap(firstA, firstB);
    std::swap(endA, endB);
  }
  for (int64_t i = firstA; i < endA; ++i) {
    visit(i);
  }
  for (int64_t i = std::max(firstB, endA); i < endB; ++i) {
    visit(i);
  }
}

}  // namespace

// Draws the straight edges as one-pixel fills, then plots a single quarter arc mirrored into the
// four corners. Without a radius it is a plain FrameRect.
void CKTDibDC::FrameRoundRect(uint32_t color, int32_t x, int32_t y, int32_t width,
                              int32_t height, int32_t radius) {
  if (radius <= 0) {
    FrameRect(color, x, y, width, height);
    return;
  }
  int32_t r = 0;
  if (width <= 0 || height <= 0 || !dibdc_raster::HasPixels(*this) ||
      !LimitRadius(radius, width, height, &r)) {
    return;
  }
  const int64_t left = x;
  const int64_t top = y;
  const int64_t right = left + width - 1;
  const int64_t bottom = top + height - 1;
  // Where the arcs meet (width or height 2r) there is no straight part left to draw.
  const int64_t edgeLength = width - 2 * int64_t{r} - 1;
  if (edgeLength > 0) {
    // With width 20 and r 5 the straight part covers columns 6 to 14, while the arc centres are
    // columns 5 and 14. FillRect64 adds the origin itself, so these are caller coordinates.
    dibdc_raster::FillRect64(*this, color, left + r + 1, top, edgeLength, 1);
    dibdc_raster::FillRect64(*this, color, left + r + 1, bottom, edgeLength, 1);
  }
  const int64_t sideLength = height - 2 * int64_t{r} - 1;
  if (sideLength > 0) {
    dibdc_raster::FillRect64(*this, color, left, top + r + 1, 1, sideLength);
    dibdc_raster::FillRect64(*this, color, right, top + r + 1, 1, sideLength);
  }
  CPointList points;
  BuildCornerPoints(&points, r, false, 0);
  const Box clip = ClipBoxOf(*this);
  // The arc pixels are written directly, so here the origin has to be added by hand to match the
  // device coordinates of the clip box.
  const int64_t innerLeft = left + r + originX_;
  const int64_t innerRight = right - r + originX_;
  const int64_t innerTop = top + r + originY_;
  const int64_t innerBottom = bottom - r + originY_;
  for (int32_t i = 0; i < points.GetCount(); ++i) {
    const int64_t px = points.GetX(i);
    const int64_t py = points.GetY(i);
    const int64_t corners[4][2] = {{innerLeft - px, innerTop - py},
                                   {innerRight + px, innerTop - py},
                                   {innerLeft - px, innerBottom + py},
                                   {innerRight + px, innerBottom + py}};
    for (const auto& c : corners) {
      // The test is made on the 64-bit values; once it passes, the casts to 32 bits cannot change
      // them.
      if (clip.Contains(c[0], c[1])) {
        *GetPixelPtr(static_cast<int32_t>(c[0]), static_cast<int32_t>(c[1])) = color;
      }
    }
  }
}

// Fills the two bands holding the corners row by row from the arc points, then the middle as one
// rectangle. A corner whose bit is missing from cornerMask stays square.
void CKTDibDC::FillRoundRectEx(uint32_t color, int32_t x, int32_t y, int32_t width,
                               int32_t height, int32_t radius, int32_t mode,
                               int32_t cornerMask) {
  if (radius <= 0) {
    FillRect(color, x, y, width, height);
    return;
  }
  int32_t r = 0;
  if (width <= 0 || height <= 0 || !dibdc_raster::HasPixels(*this) ||
      !LimitRadius(radius, width, height, &r)) {
    return;
  }
  const int64_t leftEdge = int64_t{x} + originX_;
  const int64_t rightEdge = leftEdge + width - 1;
  const int64_t innerLeft = leftEdge + r;
  const int64_t innerRight = rightEdge - r;
  const int64_t innerTop = int64_t{y} + originY_ + r;
  const int64_t innerBottom = int64_t{y} + originY_ + height - r - 1;
  const bool inset = (mode & 2) != 0;
  CPointList points;
  // The inset form begins with a profile one pixel larger and lets InsetCornerPoints adjust it;
  // the rows below are laid out around the same r in both forms.
  QuarterCirclePoints(&points, inset ? r + 1 : r, true);
  if (inset) {
    InsetCornerPoints(&points);
  }
  const Box clip = ClipBoxOf(*this);
  struct ArcRow {
    int64_t row;
    int32_t leftBit;
    int32_t rightBit;
  };
  for (int32_t i = 0; i < points.GetCount(); ++i) {
    const int64_t px = points.GetX(i);
    const int64_t py = points.GetY(i);
    const ArcRow arcRows[2] = {{innerBottom + py, kBottomLeft, kBottomRight},
                               {innerTop - py, kTopLeft, kTopRight}};
    for (const ArcRow& arc : arcRows) {
      if (arc.row < clip.top || arc.row >= clip.bottom) {
        continue;
      }
      // In a rectangle 20 wide at column 0 with r 5, a point with px 3 gives the run 2 to 17. If
      // the left bit is missing the run starts at 0 instead.
      const int64_t from = (cornerMask & arc.leftBit) != 0 ? innerLeft - px : leftEdge;
      const int64_t to = (cornerMask & arc.rightBit) != 0 ? innerRight + px : rightEdge;
      // FillRow64 knows nothing of the clip rectangle, so the run is cut to it here. Its right end
      // is inclusive, hence clip.right - 1.
      dibdc_raster::FillRow64(*this, color, std::max(from, clip.left),
                              std::min(to, clip.right - 1), arc.row);
    }
  }
  // Caller coordinates again, because FillRect64 adds the origin. With height 20 and r 5 this
  // covers rows 5 to 14.
  dibdc_raster::FillRect64(*this, color, x, int64_t{y} + r, width,
                           int64_t{height} - 2 * int64_t{r});
}

// Paints what lies outside the rounding and leaves the middle alone, using the same row positions
// as FillRoundRectEx but runs that grow inwards from the two side edges.
void CKTDibDC::FillRoundCorners(uint32_t color, int32_t x, int32_t y, int32_t width,
                                int32_t height, int32_t radius, int32_t mode) {
  int32_t r = 0;
  if (radius <= 0 || width <= 0 || height <= 0 || !dibdc_raster::HasPixels(*this) ||
      !LimitRadius(radius, width, height, &r)) {
    return;
  }
  const int64_t leftEdge = int64_t{x} + originX_;
  const int64_t rightEdge = leftEdge + width - 1;
  const int64_t innerTop = int64_t{y} + originY_ + r;
  const int64_t innerBottom = int64_t{y} + originY_ + height - r - 1;
  CPointList points;
  if ((mode & 2) != 0) {
    QuarterCirclePoints(&points, r + 1, true);
    InsetCornerPoints(&points);
  } else {
    BuildCornerPoints(&points, r, true, mode);
  }
  for (int32_t i = 0; i < points.GetCount(); ++i) {
    // Both ends of a run are inclusive, so r 5 and px 3 give a reach of 2 and three pixels at
    // either side.
    const int64_t reach = int64_t{r} - points.GetX(i);
    const int64_t py = points.GetY(i);
    for (const int64_t row : {innerBottom + py, innerTop - py}) {
      dibdc_raster::FillRow64(*this, color, leftEdge, leftEdge + reach, row);
      dibdc_raster::FillRow64(*this, color, rightEdge - reach, rightEdge, row);
    }
  }
}

// Writes the whole rectangle opaque first, then replaces the corner pixels beyond the radius with
// lower alpha. The alpha byte of the given color is ignored. As the fill comes before the checks,
// a radius of zero or one that is refused still leaves a plain opaque rectangle.
void CKTDibDC::FillRoundRectSmooth(uint32_t color, int32_t x, int32_t y, int32_t width,
                                   int32_t height, int32_t radius) {
  const uint32_t rgb = color & 0xFFFFFFu;
  FillRect(rgb | 0xFF000000u, x, y, width, height);
  int32_t r = 0;
  if (radius <= 0 || width <= 0 || height <= 0 || !dibdc_raster::HasPixels(*this) ||
      !LimitRadius(radius, width, height, &r)) {
    return;
  }
  const int64_t n = radius;
  const int64_t left = int64_t{x} + originX_;
  const int64_t top = int64_t{y} + originY_;
  const int64_t right = left + width - 1;
  const int64_t bottom = top + height - 1;
  // Distances are in 16ths of a pixel, which gives the one-pixel fade band 16 levels.
  const int64_t inner = 16 * int64_t{r};
  // The corner squares are n x n; with a radius beyond half the rectangle only their part
  // inside the rectangle (and on the surface) is written.
  const int64_t rowCount = std::min<int64_t>(n, height);
  const int64_t columnCount = std::min<int64_t>(n, width);
  const int64_t surfaceColumns = GetStride();
  const int64_t surfaceRows = GetHeight();
  ForEachTouchingIndex(rowCount, top, bottom, 0, surfaceRows, [&](int64_t i) {
    const int64_t dy = (n - i) * 16;
    ForEachTouchingIndex(columnCount, left, right, 0, surfaceColumns, [&](int64_t j) {
      const int64_t dx = (n - j) * 16;
      int64_t alpha = 0;
      // Beyond the fade band on either axis the distance cannot come back inside it.
      if (dx < inner + 16 && dy < inner + 16) {
        // Both legs are below inner + 16 here, and r is at most kMaxCornerRadius, so the sum of
        // squares stays far inside 64 bits however large the requested radius is.
        const int64_t distance = ISqrt64(dx * dx + dy * dy);
        if (distance <= inner) {
          return;
        }
        if (distance < inner + 16) {
          // For r 10 the band runs from 160 to 176: a distance of 161 gives alpha 239, 168 gives
          // 127, and from 176 on alpha is 0.
          alpha = (inner + 16 - distance) * 255 / 16;
        }
      }
      const uint32_t value = rgb | (static_cast<uint32_t>(alpha) << 24);
      const int64_t columns[2] = {left + j, right - j};
      const int64_t rows[2] = {top + i, bottom - i};
      for (const int64_t row : rows) {
        for (const int64_t column : columns) {
          // A visited index promises only that one of its two mirrored positions is on the
          // surface, so all four pixels are tested singly.
          if (row >= 0 && row < surfaceRows && column >= 0 && column < surfaceColumns) {
            *GetPixelPtr(static_cast<int32_t>(column), static_cast<int32_t>(row)) = value;
          }
        }
      }
    });
  });
}
