// One-pixel anti-aliased lines (Gupta-Sproull): each step lights the pixel nearest the
// ideal line and its two neighbours across it, weighted by their distance from the line
// in thousandths of a pixel; the weight reaches nothing at 1.5 pixels.
#include <algorithm>
#include <cstdlib>

#include "dibdc.h"
#include "dibdc_pixelops.h"
#include "ktreport.h"

namespace {

constexpr char kSourceName[] = "dibdc";
constexpr int64_t kFadeDistance = 1500;

struct LinePoint {
  int64_t x;
  int64_t y;
};

// The point of the line at column x; the slope is in thousandths and each product is
// divided on its own, as the drawing model does.
LinePoint ClipAtX(int64_t x, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  if (x2 == x1) return LinePoint{x, y1};
  // 128-bit products: a line of the coverage form may span the whole 32-bit range.
  const __int128 slope = static_cast<__int128>(y2 - y1) * 1000 / (x2 - x1);
  return LinePoint{x, static_cast<int64_t>(y1 + x * slope / 1000 - x1 * slope / 1000)};
}

// Where a line crosses row y, for lines that reach far past the surface.
LinePoint ClipAtY(int64_t y, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  if (y2 == y1) return LinePoint{x1, y};
  return LinePoint{static_cast<int64_t>(x1 + static_cast<__int128>(y - y1) * (x2 - x1) / (y2 - y1)),
                   y};
}

// Runs the walk and calls plot(x, y, distance) for every pixel it lights.
template <typename Plot>
void WalkLine(LinePoint from, LinePoint to, Plot plot) {
  const int64_t dx = to.x - from.x;
  const int64_t dy = to.y - from.y;
  const bool xMajor = std::llabs(dy) < std::llabs(dx);
  const int64_t a = xMajor ? std::llabs(dx) : std::max<int64_t>(std::llabs(dy), 1);
  const int64_t b = xMajor ? std::llabs(dy) : std::llabs(dx);
  // Major and minor steps as (x, y) offsets; the neighbour lies in the minor direction.
  const int64_t majorX = xMajor ? 1 : 0;
  const int64_t majorY = xMajor ? 0 : (dy < 0 ? -1 : 1);
  const int64_t minorX = xMajor ? 0 : (dx < 0 ? -1 : 1);
  const int64_t minorY = xMajor ? (dy < 0 ? -1 : 1) : 0;
  // The neighbour is one minor step away: the row above for a rising shallow line.
  const int64_t neighbourX = minorX;
  const int64_t neighbourY = minorY;

  int64_t d = 2 * b - a;
  int64_t u = 0;
  // Past 50000 pixels the scale truncates to 0 anyway; deciding that first keeps a * a
  // from overflowing.
  const int64_t scale =
      (a > 50000 || b > 50000) ? 0 : 100000 / (2 * dibdc_pixelops::ISqrt64(a * a + b * b));
  const int64_t twoA = 2 * a * scale;
  LinePoint p = from;
  for (int64_t step = 0; step <= a; ++step) {
    if (!plot(p.x, p.y, u * scale / 100)) break;
    plot(p.x + neighbourX, p.y + neighbourY, (twoA - u * scale) / 100);
    plot(p.x - neighbourX, p.y - neighbourY, (u * scale + twoA) / 100);
    if (d < 0) {
      u = d + a;
      d += 2 * b;
    } else {
      u = d - a;
      d += 2 * (b - a);
      p.x += minorX;
      p.y += minorY;
    }
    p.x += majorX;
    p.y += majorY;
  }
}

// Set-up shared by both line forms; false when nothing is to be drawn.
bool SetUpLine(CKTDibDC& surface, bool clampToSurface, int64_t* x1, int64_t* y1, int64_t* x2,
               int64_t* y2) {
  CKTRect clip;
  surface.GetClipRect(&clip);
  if (clip.IsEmpty()) return false;
  int32_t originX = 0;
  int32_t originY = 0;
  surface.GetOrigin(&originX, &originY);
  *x1 += originX;
  *x2 += originX;
  *y1 += originY;
  *y2 += originY;
  if ((*x1 > clip.Right() && *x2 > clip.Right()) || (*x1 < clip.x && *x2 < clip.x)) return false;
  if ((*y1 > clip.Bottom() && *y2 > clip.Bottom()) || (*y1 < clip.y && *y2 < clip.y)) {
    return false;
  }
  if (clampToSurface) {
    // Keeps the neighbours of every lit pixel on the surface.
    const int64_t maxX = int64_t{surface.GetWidth()} - 2;
    const int64_t maxY = int64_t{surface.GetHeight()} - 2;
    if (maxX < 1 || maxY < 1) return false;
    *x1 = std::clamp<int64_t>(*x1, 1, maxX);
    *x2 = std::clamp<int64_t>(*x2, 1, maxX);
    *y1 = std::clamp<int64_t>(*y1, 1, maxY);
    *y2 = std::clamp<int64_t>(*y2, 1, maxY);
  }
  if (*x1 > *x2) {
    std::swap(*x1, *x2);
    std::swap(*y1, *y2);
  }
  if (*x1 < clip.x) {
    const LinePoint p = ClipAtX(clip.x, *x1, *y1, *x2, *y2);
    *x1 = p.x;
    *y1 = p.y;
  }
  if (*x2 > clip.Right()) {
    const LinePoint p = ClipAtX(clip.Right(), *x1, *y1, *x2, *y2);
    *x2 = p.x;
    *y2 = p.y;
  }
  return true;
}

// A steep line reaching far above or below the surface would walk billions of rows that
// light nothing: its start is moved to two rows outside, and the walk stops (see the
// plot callbacks) once it has left the surface for good.
void TrimFarStart(int64_t rows, int64_t* x1, int64_t* y1, int64_t x2, int64_t y2) {
  const int64_t margin = 2;
  int64_t target = *y1;
  if (*y1 < -margin && y2 > *y1) target = -margin;
  if (*y1 > rows + margin && y2 < *y1) target = rows + margin;
  if (target == *y1) return;
  const LinePoint p = ClipAtY(target, *x1, *y1, x2, y2);
  *x1 = p.x;
  *y1 = p.y;
}

}  // namespace

void CKTDibDC::ClipLineAtX(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t* outX, int32_t* outY) {
  const LinePoint p = ClipAtX(x, x1, y1, x2, y2);
  if (outX != nullptr) *outX = ClampToInt32(p.x);
  if (outY != nullptr) *outY = ClampToInt32(p.y);
}

void CKTDibDC::BlendPixelAA(uint32_t colorRB, uint32_t colorG, uint32_t* pixel,
                            int32_t distance) {
  int64_t weight = int64_t{distance} * 128 / kFadeDistance;
  if (weight < 0 || weight > 128) {
    if (weight > 128 + 1) ReportAssertion(kSourceName, 1983, 1);
    weight = std::clamp<int64_t>(weight, 0, 128);
  }
  const uint32_t k = static_cast<uint32_t>(weight);
  const uint32_t color = colorRB | colorG;
  const uint32_t p = *pixel;
  uint32_t out = 0;
  for (int channel = 0; channel < 3; ++channel) {
    const uint32_t c = dibdc_pixelops::Channel(color, channel);
    const uint32_t old = dibdc_pixelops::Channel(p, channel);
    out |= ((c * (128 - k) + old * k) >> 7) << (8 * channel);
  }
  *pixel = out;
}

void CKTDibDC::DrawLineAAWide(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                              int32_t /*width*/) {
  if (!dibdc_raster::HasPixels(*this)) return;
  int64_t ax = x1, ay = y1, bx = x2, by = y2;
  if (!SetUpLine(*this, true, &ax, &ay, &bx, &by)) return;
  const uint32_t colorRB = color & 0xFF00FF;
  const uint32_t colorG = color & 0xFF00;
  const int64_t pitch = GetRowPitch();
  uint32_t* first = GetPixelPtr(0, 0);
  const int64_t width = width_, rows = rows_;
  WalkLine(LinePoint{ax, ay}, LinePoint{bx, by}, [&](int64_t x, int64_t y, int64_t distance) {
    // The clip step may move an end a row past the clamped range; such pixels are skipped.
    if (x >= 0 && x < width && y >= 0 && y < rows) {
      BlendPixelAA(colorRB, colorG, first + y * pitch + x, ClampToInt32(distance));
    }
    return true;
  });
}

void CKTDibDC::PlotCoverage(int64_t index, int32_t distance) {
  if (coverageMask_ == nullptr || index < 0 || index >= int64_t{stride_} * rows_) return;
  const int64_t k = std::min<int64_t>(std::llabs(int64_t{distance}) * 255 / kFadeDistance, 255);
  const uint8_t value = static_cast<uint8_t>(255 - k);
  coverageMask_[index] = std::max(coverageMask_[index], value);
}

void CKTDibDC::DrawLineAA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t /*value*/) {
  if (coverageMask_ == nullptr) return;
  int64_t ax = x1, ay = y1, bx = x2, by = y2;
  if (!SetUpLine(*this, false, &ax, &ay, &bx, &by)) return;
  const int64_t rows = rows_;
  TrimFarStart(rows, &ax, &ay, bx, by);
  const bool goingDown = by >= ay;
  WalkLine(LinePoint{ax, ay}, LinePoint{bx, by}, [&](int64_t x, int64_t y, int64_t distance) {
    if (goingDown ? y > rows + 2 : y < -2) return false;
    // A neighbour left of column 0 or past the stride would land in the next row over.
    if (x >= 0 && x < stride_) PlotCoverage(y * stride_ + x, ClampToInt32(distance));
    return true;
  });
}
