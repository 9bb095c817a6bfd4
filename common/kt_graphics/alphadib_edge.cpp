// Soft edges of the alpha surface: the faded frame of the cursor glow and the corner
// and alpha helpers.
#include <algorithm>

#include "alphadib.h"
#include "dibdc_pixelops.h"
#include "dibdc_raster.h"

uint32_t CAlphaDIB::EdgeBandValue(int32_t band, int32_t bands, uint32_t colorTo, uint32_t color,
                                  int32_t alphaTo, int32_t alphaFrom) {
  const int64_t alpha = alphaFrom + (int64_t{alphaTo} - alphaFrom) * band / bands;
  uint32_t value = (static_cast<uint32_t>(alpha) & 0xFF) << 24;
  // The colour bytes step by (color - colorTo) per band and wrap at 256, as the cursor
  // glow has always drawn them; its callers pass one colour for both.
  for (int c = 0; c < 3; ++c) {
    const int64_t base = dibdc_pixelops::Channel(color, c);
    const int64_t other = dibdc_pixelops::Channel(colorTo, c);
    value |= (static_cast<uint32_t>(base + (base - other) * band / bands) & 0xFF) << (8 * c);
  }
  return value;
}

void CAlphaDIB::DrawEdgeGradient(int32_t bands, int32_t extra, uint32_t colorTo,
                                 uint32_t color, int32_t cornerMask, int32_t alphaTo,
                                 int32_t alphaFrom, bool fillFirst) {
  if (!dibdc_raster::HasPixels(*this)) return;
  if (fillFirst) FillRect(color | 0xFF000000, CKTRect(0, 0, stride_, rows_));
  if (bands < 1) return;
  // Past the surface's half size every further band lies outside it.
  const int32_t drawnBands = std::min(bands, std::max(width_, rows_) / 2 + 1);
  const CKTRect area(0, 0, stride_, rows_);
  int64_t top = 0, bottom = int64_t{rows_} - 1, left = 0, right = int64_t{width_} - 1;
  int64_t inset = 0;
  for (int32_t band = 0; band < drawnBands; ++band, ++inset) {
    const uint32_t value = EdgeBandValue(band, bands, colorTo, color, alphaTo, alphaFrom);
    const int64_t spanX = width_ - 2 * inset;
    const int64_t spanY = rows_ - 2 * inset;
    const dibdc_raster::Box edges[4] = {
        dibdc_raster::BoxOf(inset, top, spanX, 1), dibdc_raster::BoxOf(inset, bottom, spanX, 1),
        dibdc_raster::BoxOf(left, inset, 1, spanY), dibdc_raster::BoxOf(right, inset, 1, spanY)};
    for (const dibdc_raster::Box& edge : edges) {
      const dibdc_raster::Box inside =
          edge.Intersect(dibdc_raster::BoxOf(area.x, area.y, area.width, area.height));
      if (inside.IsEmpty()) continue;
      FillRect(value, CKTRect(int32_t(inside.left), int32_t(inside.top),
                              int32_t(inside.right - inside.left),
                              int32_t(inside.bottom - inside.top)));
    }
    ++top;
    --bottom;
    ++left;
    --right;
  }

  const int64_t radius = int64_t{bands} + extra;
  const int64_t spanK = std::min<int64_t>(radius, width_);
  const int64_t spanJ = std::min<int64_t>(radius, rows_);
  for (int corner = 0; corner < 4; ++corner) {
    const int32_t bit = 1 << corner;  // 1 bottom-left, 2 top-left, 4 top-right, 8 bottom-right
    if ((cornerMask & bit) == 0) continue;
    const bool fromRight = bit == 4 || bit == 8;
    const bool fromBottom = bit == 1 || bit == 8;
    for (int64_t j = 0; j < spanJ; ++j) {
      const int64_t row = fromBottom ? rows_ - 1 - j : j;
      uint32_t* line = GetPixelPtr(0, static_cast<int32_t>(row));
      for (int64_t k = 0; k < spanK; ++k) {
        const int64_t column = fromRight ? width_ - 1 - k : k;
        const int64_t d = dibdc_pixelops::ISqrt64((radius - k) * (radius - k) +
                                                  (radius - j) * (radius - j));
        if (d <= extra) continue;
        line[column] = d < radius ? EdgeBandValue(static_cast<int32_t>(radius - d), bands,
                                                  colorTo, color, alphaTo, alphaFrom)
                                  : 0;
      }
    }
  }
}

void CAlphaDIB::ClearCornerAlpha(int32_t radius) {
  if (pixels_ == nullptr || radius < 1) return;
  // Past four times the surface's size no pixel lies inside the circle any more, so a
  // larger radius clears the same pixels; the cap keeps the squares in range.
  const int64_t r = std::min<int64_t>(radius, 4 * int64_t{std::max(width_, rows_)} + 4);
  const int64_t rowsToClear = std::min<int64_t>(r, rows_);
  for (int64_t i = 0; i < rowsToClear; ++i) {
    uint32_t* lines[2] = {pixels_ + i * stride_, pixels_ + (rows_ - 1 - i) * stride_};
    for (uint32_t* line : lines) {
      for (int64_t k = 0; k < std::min<int64_t>(r, width_); ++k) {
        line[k] &= 0xFFFFFF;
        line[width_ - 1 - k] &= 0xFFFFFF;
        // The first pixel inside the circle of radius r + 1/2 about (r, r) ends the row.
        const int64_t dist16 =
            dibdc_pixelops::ISqrt64(((r - i) * (r - i) + (r - k) * (r - k)) * 256);
        if (dist16 - 16 * r - 8 <= 0) break;
      }
    }
  }
}

void CAlphaDIB::ScaleAlpha(int32_t percent) {
  if (pixels_ == nullptr) return;
  const uint32_t scale = static_cast<uint32_t>(std::clamp(percent, 0, 100)) * 255 / 100;
  for (int64_t i = 0; i < int64_t{stride_} * rows_; ++i) {
    const uint32_t alpha = scale * (pixels_[i] >> 24) >> 8;
    pixels_[i] = (pixels_[i] & 0xFFFFFF) | alpha << 24;
  }
}
