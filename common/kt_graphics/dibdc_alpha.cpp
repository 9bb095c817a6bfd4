// Operations of the 32-bit surface that mix a colour into the pixels: blended
// rectangles, alpha ramps, per-channel additions, colour blends along spans and the
// two-colour vertical gradient of the skin shading.
#include <algorithm>

#include "dibdc.h"
#include "dibdc_pixelops.h"
#include "dibdc_raster.h"
#include "shadepoly.h"

using dibdc_pixelops::Channel;
using dibdc_pixelops::PackChannels;
using dibdc_raster::Box;

// The weights count in 32nds and 64ths, so coverage moves in steps: with alpha 128 they are 16 and
// 32, and a red of 200 over 100 gives 50 + 100 = 150. Alpha 4 to 7 already moves green by one step
// while red and blue still have weight 0. At alpha 0 or below the colour channels stay as they
// are, but the pixel's alpha byte is still cleared.
void CKTDibDC::FillRectAlpha(const CKTRect& rect, uint32_t color, int32_t alpha) {
  const Box box = dibdc_pixelops::ClippedBox(*this, rect);
  if (alpha >= 255) {
    dibdc_pixelops::ForEachPixel(*this, box, [color](uint32_t& p, int64_t, int64_t) { p = color; });
    return;
  }
  // Red and blue blend in 32 steps, green in 64; the colour's share is truncated on its
  // own before it is added, as the packed-pair arithmetic of the drawing model does.
  const uint32_t a = static_cast<uint32_t>(std::clamp(alpha, 0, 255));
  const uint32_t a32 = a * 32 / 255;
  const uint32_t a64 = a * 64 / 255;
  // Each share is rounded down before the sum, so colour share plus pixel share stays at or below
  // 255 and cannot carry into the neighbouring channel.
  const uint32_t red = Channel(color, 0) * a32 / 32;
  const uint32_t green = Channel(color, 1) * a64 / 64;
  const uint32_t blue = Channel(color, 2) * a32 / 32;
  dibdc_pixelops::ForEachPixel(*this, box, [&](uint32_t& p, int64_t, int64_t) {
    p = PackChannels((32 - a32) * Channel(p, 0) / 32 + red,
                     (64 - a64) * Channel(p, 1) / 64 + green,
                     (32 - a32) * Channel(p, 2) / 32 + blue, 0);
  });
}

// Overwrites the pixels instead of mixing with them: each gets the colour's low three bytes and an
// alpha from its place in the box. Column and row count from the corner of the clipped box, so the
// ramp stretches over the visible part. With maxAlpha 200 and 4 rows, direction 0 gives 0, 50,
// 100, 150 and direction 1 gives 200, 150, 100, 50.
void CKTDibDC::FillAlphaRamp(const CKTRect& rect, uint32_t color, int32_t maxAlpha,
                             int32_t direction) {
  // This check leaves 3 as the one value that can reach the default branch of the switch below.
  if (direction < 0 || direction > 3) return;
  const Box box = dibdc_pixelops::ClippedBox(*this, rect);
  if (box.IsEmpty()) return;
  const int64_t columns = box.right - box.left;
  const int64_t rows = box.bottom - box.top;
  const uint32_t colorBytes = color & 0xFFFFFF;
  dibdc_pixelops::ForEachPixel(*this, box, [&](uint32_t& p, int64_t column, int64_t row) {
    int64_t ramp = 0;
    switch (direction) {
      case 0: ramp = int64_t{maxAlpha} * row / rows; break;
      case 1: ramp = maxAlpha - int64_t{maxAlpha} * row / rows; break;
      case 2: ramp = int64_t{maxAlpha} * column / columns; break;
      default: ramp = maxAlpha - int64_t{maxAlpha} * column / columns; break;
    }
    p = colorBytes | dibdc_pixelops::SaturateByte(ramp) << 24;
  });
}

// Neither the origin nor the clip rectangle is used, so callers pass surface coordinates. A
// negative width or height counts as 0 and changes nothing.
void CKTDibDC::AddRGB(int32_t red, int32_t green, int32_t blue, const CKTRect& rect) {
  const Box box = dibdc_raster::BoxOf(rect.x, rect.y, std::max(0, rect.width),
                                      std::max(0, rect.height))
                      .Intersect(dibdc_pixelops::SurfaceBox(*this));
  dibdc_pixelops::ForEachPixel(*this, box, [&](uint32_t& p, int64_t, int64_t) {
    p = dibdc_pixelops::AddChannels(p, red, green, blue);
  });
}

// A pixel covered by two spans of the list gets the addition twice, so lists with overlapping
// spans show brighter overlaps.
void CKTDibDC::AddRGBSpans(int32_t red, int32_t green, int32_t blue, const CEdgeList* spans) {
  if (spans == nullptr) {
    AddRGB(red, green, blue, CKTRect(0, 0, width_, rows_));
    return;
  }
  // Spans are cut to the surface so that a long span never runs into the next row.
  const Box surface = dibdc_pixelops::SurfaceBox(*this);
  for (int32_t i = 0; i < spans->GetCount(); ++i) {
    const Box span = dibdc_raster::BoxOf(spans->GetX(i), spans->GetY(i),
                                         std::max(0, spans->GetLength(i)), 1);
    dibdc_pixelops::ForEachPixel(*this, span.Intersect(surface),
                                 [&](uint32_t& p, int64_t, int64_t) {
                                   p = dibdc_pixelops::AddChannels(p, red, green, blue);
                                 });
  }
}

// Pixel and colour are weighted, summed and only then shifted down, so the rounding happens once
// per channel. Alpha becomes 0 in each touched pixel, even at percent 0.
void CKTDibDC::BlendSpans(int32_t dx, int32_t dy, uint32_t color, int32_t percent,
                          const CEdgeList& spans) {
  // Outside 0 .. 100 the weights would leave their range and wrap the channels.
  const int32_t p = std::clamp(percent, 0, 100);
  // At 50 percent the weights are 16 of 32 and 32 of 64; at 100 they are 32 and 64, which leaves
  // the pure colour. Small values round down to nothing: 3 percent gives 96 / 100 = 0 for red and
  // blue, but 192 / 100 = 1 for green.
  const uint32_t w5 = static_cast<uint32_t>(p * 32 / 100);
  const uint32_t w6 = static_cast<uint32_t>(p * 64 / 100);
  const Box clip = dibdc_raster::ClipBoxOf(*this).Intersect(dibdc_pixelops::SurfaceBox(*this));
  for (int32_t i = 0; i < spans.GetCount(); ++i) {
    // The sums are taken in 64 bits because span position, offset and origin together can exceed
    // 32 bits.
    const int64_t row = int64_t{spans.GetY(i)} + dy + originY_;
    const int64_t left = int64_t{spans.GetX(i)} + dx + originX_;
    const Box span = dibdc_raster::BoxOf(left, row, std::max(0, spans.GetLength(i)), 1);
    dibdc_pixelops::ForEachPixel(*this, span.Intersect(clip), [&](uint32_t& px, int64_t, int64_t) {
      px = PackChannels(((32 - w5) * Channel(px, 0) + w5 * Channel(color, 0)) >> 5,
                        ((64 - w6) * Channel(px, 1) + w6 * Channel(color, 1)) >> 6,
                        ((32 - w5) * Channel(px, 2) + w5 * Channel(color, 2)) >> 5, 0);
    });
  }
}

// On a stand-alone surface the rectangle is in raw pixels. A view adds its origin and hands the
// work to its parent.
void CKTDibDC::FillVerticalGradient(const CKTRect& rect, uint32_t topColor,
                                    uint32_t bottomColor, uint32_t /*unused1*/,
                                    uint32_t /*unused2*/, int32_t alpha) {
  if (parent_ != nullptr) {
    const CKTRect moved(ClampToInt32(int64_t{rect.x} + originX_),
                        ClampToInt32(int64_t{rect.y} + originY_), rect.width, rect.height);
    parent_->FillVerticalGradient(moved, topColor, bottomColor, 0, 0, 255);
    return;
  }
  if (rect.height <= 0 || rect.width <= 0) return;
  const int64_t height = rect.height;
  // Only the low 8 bits of alpha survive the shift, so 256 would end up as 0.
  const uint32_t alphaByte = static_cast<uint32_t>(alpha) << 24;
  // Rows and columns off the surface are skipped; the ramp still counts from the
  // rectangle's own top row.
  const Box box = dibdc_raster::BoxOf(rect.x, rect.y, rect.width, rect.height)
                      .Intersect(dibdc_pixelops::SurfaceBox(*this));
  dibdc_pixelops::ForEachPixel(*this, box, [&](uint32_t& p, int64_t, int64_t row) {
    // The row's share of the bottom colour, in 255ths. For a height of 4 it runs 0, 63, 127, 191,
    // so the last row stops short of the pure bottom colour.
    const uint32_t f = static_cast<uint32_t>((row + box.top - rect.y) * 255 / height);
    // Red and blue are computed in one word. The weights add up to 255, so each product sum fits
    // in 16 bits and red cannot spill into blue; the mask on the result removes blue's fraction
    // bits. Dividing by 256 takes a little off: a channel of 255 in both colours comes out as 254.
    const uint32_t mixRB = ((topColor & 0xFF00FF) * (255 - f) + (bottomColor & 0xFF00FF) * f) >> 8;
    const uint32_t mixG = ((topColor & 0xFF00) * (255 - f) + (bottomColor & 0xFF00) * f) >> 8;
    p = (mixRB & 0xFF00FF) | (mixG & 0xFF00) | alphaByte;
  });
}

// Works row by row: the corner profile tells how far each row is indented on both sides, and the
// span left between the indents gets the addition.
void CKTDibDC::FillRoundRectAlpha(int32_t red, int32_t green, int32_t blue, const CKTRect& rect,
                                  int32_t radius) {
  const Box box = dibdc_pixelops::ClippedBox(*this, rect);
  if (box.IsEmpty()) return;
  const auto add = [&](uint32_t& p, int64_t, int64_t) {
    p = dibdc_pixelops::AddChannels(p, red, green, blue);
  };
  if (radius <= 0) {
    dibdc_pixelops::ForEachPixel(*this, box, add);
    return;
  }
  CPointList corner;
  QuarterCirclePoints(&corner, radius, true);
  // A profile refused as too large leaves no points: its rows count as fully indented.
  const auto pointX = [&](int64_t index) {
    return index < corner.GetCount() ? int64_t{corner.GetX(int32_t(index))} : 0;
  };
  // The edges come from the full rectangle, not the clipped box, so clipping cuts the shape
  // without moving its corners.
  const int64_t left = int64_t{rect.x} + originX_;
  const int64_t top = int64_t{rect.y} + originY_;
  const int64_t right = left + rect.width - 1;
  const int64_t height = rect.height;
  for (int64_t row = box.top; row < box.bottom; ++row) {
    const int64_t t = row - top;
    int64_t indent = 0;
    // Bottom rows read the same profile backwards. With height 20 and radius 5, rows 0 to 4 use
    // points 0 to 4, and rows 15 to 19 use points 4 down to 0. If the height is less than twice
    // the radius, the top corner wins the shared rows.
    if (t < radius) {
      indent = radius - pointX(t);
    } else if (t >= height - radius) {
      indent = radius - pointX(height - 1 - t);
    }
    const Box span{std::max(box.left, left + indent), row,
                   std::min(box.right, right - indent + 1), row + 1};
    dibdc_pixelops::ForEachPixel(*this, span, add);
  }
}
