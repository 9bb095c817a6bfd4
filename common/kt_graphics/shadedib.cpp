/*
 * Paints a shading template into a target surface through a two-colour ramp that follows the
 * target's rows, and can then brighten what was painted. The rectangle is trimmed by the target's
 * ClipBlit and the template read row by row through GetPixelPtr, which also serves a height
 * changed by SetShadeHeight. Solid drawing goes through the same shading, as a ramp between two
 * equal colours. In region mode two rectangle lists decide which parts are shaded pixel by pixel
 * and which get a plain fill. ApplyGloss takes just coverage from the template and adds light to
 * pixels already in the target, so it has to follow the shading.
 */
#include "shadedib.h"

#include <algorithm>
#include <cstring>

#include "dibdc_raster.h"

namespace {

inline int64_t Channel(uint32_t pixel, int index) { return (pixel >> (8 * index)) & 0xFF; }

inline uint32_t Pack(int64_t c0, int64_t c1, int64_t c2) {
  return uint32_t(c0) | uint32_t(c1) << 8 | uint32_t(c2) << 16;
}

inline int64_t Clamp255(int64_t v) { return std::clamp<int64_t>(v, 0, 255); }

// Strengths come from the controller's skin parameters: keep them in a range whose
// products stay far inside 64 bits.
inline int64_t LimitStrength(int64_t v) { return std::clamp<int64_t>(v, -65536, 65536); }

}  // namespace

CShadeDIB::CShadeDIB(int32_t width, int32_t height, uint32_t shadeFlags)
    : CKTDibDC(width, height), shadeFlags_(shadeFlags) {
  naturalHeight_ = rows_;
  if (pixels_ != nullptr) {
    std::memset(pixels_, 0, size_t(int64_t{stride_} * rows_) * 4);
  }
}

CShadeDIB::CShadeDIB(CKTDibDC* parent, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t* dx, int32_t* dy, uint32_t shadeFlags)
    : CKTDibDC(parent, x, y, width, height, dx, dy), shadeFlags_(shadeFlags | kMadeAsView) {
  naturalHeight_ = rows_;
}

CShadeDIB::~CShadeDIB() = default;

void CShadeDIB::SetRampPair(uint32_t colorA, uint32_t colorB) {
  rampPair_[0] = colorA & 0xFF00FF;
  rampPair_[1] = colorA & 0xFF00;
  rampPair_[2] = colorB & 0xFF00FF;
  rampPair_[3] = colorB & 0xFF00;
}

void CShadeDIB::SetShadeHeight(int32_t height) { rows_ = height > 0 ? height : naturalHeight_; }

// Rows near the top keep their place, rows near the bottom are shifted by the height difference,
// and those between repeat the middle row. With 10 stored rows shown as 20, rows 0 to 5 map to
// themselves, 6 to 15 to row 5, and 16 to 19 to rows 6 to 9. Shown as 6, rows 0 to 3 stay and 4
// and 5 give 8 and 9, dropping the middle.
uint32_t* CShadeDIB::GetPixelPtr(int32_t x, int32_t y) {
  if (rows_ == naturalHeight_ || pixels_ == nullptr) return CKTDibDC::GetPixelPtr(x, y);
  const int64_t natural = naturalHeight_, shown = rows_;
  const int64_t kept = std::min(natural, shown);
  // Callers pass rows inside the shown height; anything else is held to it so that the
  // address stays inside the block.
  const int64_t row = std::clamp<int64_t>(y, 0, shown - 1);
  int64_t stored = natural / 2;
  if (row <= kept / 2) {
    stored = row;
  } else if (row > shown - kept / 2) {
    stored = std::max(row + (natural - shown), natural / 2);
  }
  stored = std::clamp<int64_t>(stored, 0, natural - 1);
  const int64_t column = std::clamp<int64_t>(x, 0, int64_t{stride_} - 1);
  return pixels_ + stored * stride_ + column;
}

void CShadeDIB::DrawShaded(CKTDibDC* target, int32_t x, int32_t y, int32_t /*unusedShade*/,
                           uint32_t colorA, uint32_t colorB, uint32_t flags, int32_t alpha,
                           int32_t /*unusedLast*/) {
  if (target == nullptr || !HasTemplate()) return;
  GradientProfile profile(colorA, colorB);
  profile.SetProfile(0);
  if ((shadeFlags_ & kRegionMode) == 0) {
    ShadeRect(target, x, y, 0, 0, width_, rows_, profile, flags, alpha);
    return;
  }
  for (int32_t i = 0; i < shadeRegions_.GetCount(); ++i) {
    const CKTRect r = shadeRegions_.GetAt(i);
    ShadeRect(target, ClampToInt32(int64_t{x} + r.x), ClampToInt32(int64_t{y} + r.y), r.x, r.y,
              r.width, r.height, profile, flags, alpha);
  }
  const int32_t targetRows = target->GetHeight();
  if (targetRows <= 0) return;
  for (int32_t i = 0; i < plainRegions_.GetCount(); ++i) {
    CKTRect r = plainRegions_.GetAt(i);
    r.Offset(x, y);
    // Plain regions take no template pixels: their end colours are read from the ramp at the first
    // and last row they cover in the target, hence the height - 1.
    const uint32_t top = profile.ColorAt(r.y, targetRows);
    const uint32_t bottom = profile.ColorAt(ClampToInt32(int64_t{r.y} + r.height - 1), targetRows);
    target->FillVerticalGradient(r, top, bottom, 0, 0, 255);
  }
}

// Moves the origin back so that template pixel (sx, sy) lands on (x, y), then draws the whole
// template: x 10 with sx 4 starts at 6.
void CShadeDIB::DrawShadedAt(CKTDibDC* target, int32_t x, int32_t y, int32_t sx, int32_t sy,
                             int32_t /*width*/, int32_t /*height*/, int32_t unusedShade,
                             uint32_t color, int32_t alpha, int32_t unusedLast) {
  DrawShaded(target, ClampToInt32(int64_t{x} - sx), ClampToInt32(int64_t{y} - sy), unusedShade,
             color, color, 0, alpha, unusedLast);
}

void CShadeDIB::DrawSolid(CKTDibDC* target, int32_t x, int32_t y, int32_t unusedShade,
                          uint32_t color, uint32_t flags, int32_t alpha, int32_t unusedLast) {
  color |= 0xFF000000u;
  RecordSolidColor(color, flags);
  if ((shadeFlags_ & kRegionMode) == 0) {
    DrawShadedAt(target, x, y, 0, 0, width_, rows_, unusedShade, color, alpha, unusedLast);
    return;
  }
  if (target == nullptr) return;
  for (int32_t i = 0; i < plainRegions_.GetCount(); ++i) {
    CKTRect r = plainRegions_.GetAt(i);
    r.Offset(x, y);
    target->FillRect((flags & kSolidBlack) != 0 ? 0u : color, r);
  }
  for (int32_t i = 0; i < shadeRegions_.GetCount(); ++i) {
    const CKTRect r = shadeRegions_.GetAt(i);
    DrawShadedAt(target, ClampToInt32(int64_t{x} + r.x), ClampToInt32(int64_t{y} + r.y), r.x,
                 r.y, r.width, r.height, unusedShade, color, alpha, unusedLast);
  }
}

void CShadeDIB::ShadeRect(CKTDibDC* target, int32_t x, int32_t y, int32_t sx, int32_t sy,
                          int32_t width, int32_t height, const GradientProfile& profile,
                          uint32_t flags, int32_t alpha) {
  if (target == nullptr || !HasTemplate() || !dibdc_raster::HasPixels(*target)) return;
  if (!target->ClipBlit(&x, &y, &width, &height, &sx, &sy, this)) return;
  alpha = std::clamp(alpha, 0, 255);
  const bool translucent = alpha != 255;
  const uint32_t fullAlpha = uint32_t(alpha) << 24;
  const bool blendEdges = (flags & kBlendEdges) != 0;
  const int32_t targetRows = target->GetHeight();
  for (int32_t i = 0; i < height; ++i) {
    const uint32_t* source = GetPixelPtr(sx, sy + i);
    uint32_t* pixel = target->GetPixelPtr(x, y + i);
    // The ramp follows the target row, not the template row, so rectangles drawn separately stay
    // in step.
    uint32_t ramp = profile.ColorAtOpaque(y + i, targetRows);
    int64_t c0 = Channel(ramp, 0), c1 = Channel(ramp, 1), c2 = Channel(ramp, 2);
    // Translucent colours are scaled by alpha before they are stored: at alpha 128 a channel of
    // 200 becomes 100.
    if (translucent) {
      c0 = c0 * alpha >> 8;
      c1 = c1 * alpha >> 8;
      c2 = c2 * alpha >> 8;
      ramp = fullAlpha | Pack(c0, c1, c2);
    }
    for (int32_t column = 0; column < width; ++column, ++pixel) {
      const uint32_t t = source[column];
      const uint32_t coverage = t & 0xFF;
      if (coverage == 0) continue;
      int64_t intensity = t >> 24;
      // Tested before the edge case, so a covered pixel of intensity 0 takes the full ramp colour
      // even where coverage is below 16.
      if (intensity == 0) {
        *pixel = ramp;
        continue;
      }
      if (translucent) intensity = intensity * alpha >> 8;
      const int64_t weight = (t >> 16) & 0xFF;
      int64_t r = c0, g = c1, b = c2;
      // Weight 0 darkens: intensity 40 gives factor 175 and takes a channel of 200 to 136.
      if (weight == 0) {
        // Intensities of 128 or more would give a negative factor: hold it at black.
        const int64_t factor = std::max<int64_t>(0, 255 - 2 * intensity);
        r = r * factor >> 8;
        g = g * factor >> 8;
        b = b * factor >> 8;
      } else {
        const int64_t lift = weight * intensity >> 8;
        r = std::min<int64_t>(255, r + lift);
        g = std::min<int64_t>(255, g + lift);
        b = std::min<int64_t>(255, b + lift);
      }
      if (coverage >= 16) {
        *pixel = Pack(r, g, b) | fullAlpha;
        continue;
      }
      // Coverage in sixteenths becomes edge alpha: 8 gives 8 * 255 >> 4 = 127.
      int64_t u = int64_t{coverage} * 255 >> 4;
      if (translucent) u = u * alpha >> 8;
      if (!blendEdges) {
        *pixel = Pack(r, g, b) | uint32_t(u) << 24;
        continue;
      }
      const uint32_t v = *pixel;
      const int64_t rest = 255 - u;
      r = (r * u + Channel(v, 0) * rest) >> 8;
      g = (g * u + Channel(v, 1) * rest) >> 8;
      b = (b * u + Channel(v, 2) * rest) >> 8;
      // The sum cannot pass 255: an edge alpha of 127 over an opaque pixel gives 127 + (255 * 128
      // >> 8) = 254.
      const int64_t a = u + ((Channel(v, 3) * rest) >> 8);
      *pixel = Pack(r, g, b) | uint32_t(a) << 24;
    }
  }
}

void CShadeDIB::LightenCovered(uint32_t templatePixel, uint32_t* target, int64_t strength) {
  const int64_t coverage = templatePixel & 0xFF;
  if (coverage == 0) return;
  const uint32_t v = *target;
  const int64_t a = v >> 24;
  int64_t add = strength;
  // Full strength applies just to inside pixels over an opaque target; otherwise it shrinks with
  // coverage and target alpha. Strength 40 at coverage 8 over alpha 255 gives m = 127 and adds 19.
  // A negative strength darkens.
  if (coverage < 16 || a != 255) {
    const int64_t m = a * std::min<int64_t>(coverage, 16) >> 4;
    add = strength * m >> 8;
  }
  *target = Pack(Clamp255(Channel(v, 0) + add), Clamp255(Channel(v, 1) + add),
                 Clamp255(Channel(v, 2) + add)) |
            (v & 0xFF000000u);
}

void CShadeDIB::ApplyGloss(CKTDibDC* target, int32_t x, int32_t y, int32_t topStart,
                           int32_t topEnd, int32_t bottom, int32_t bandRows) {
  if (target == nullptr || !HasTemplate() || !dibdc_raster::HasPixels(*target)) return;
  int32_t width = width_, rows = rows_, sx = 0, sy = 0;
  if (!target->ClipBlit(&x, &y, &width, &rows, &sx, &sy, this)) return;
  const int64_t s0 = LimitStrength(topStart), s1 = LimitStrength(topEnd);
  const int64_t sb = LimitStrength(bottom);
  const int64_t targetRows = target->GetHeight();
  const int64_t half = std::min<int64_t>(rows, targetRows / 2);

  int64_t first = -1;
  for (int64_t i = 0; i < half && first < 0; ++i) {
    const uint32_t* source = GetPixelPtr(sx, int32_t(sy + i));
    for (int32_t column = 0; column < width; ++column) {
      if ((source[column] & 0xFF) != 0) {
        first = i;
        break;
      }
    }
  }
  // A negative band height from the controller means no band.
  int64_t band = std::min<int64_t>(std::max(bandRows, 0), half - first);
  // The band may not start above the first covered row: with half 10, first 2 and 20 band rows it
  // shrinks to 8, and two rows of plain gloss remain.
  const int64_t topRows = half - band;

  // A straight line from s0 at row 0 towards s1 at row `half`: 100 to 20 over 40 rows gives 80 at
  // row 10. The test avoids dividing by zero.
  auto strengthAt = [&](int64_t row) { return half > 0 ? (s1 - s0) * row / half + s0 : s0; };
  // Negative just when no covered row was found and the band exceeds the half; there is nothing to
  // light then.
  if (topRows >= 0) {
    for (int64_t i = 0; i < topRows; ++i) {
      const uint32_t* source = GetPixelPtr(sx, int32_t(sy + i));
      uint32_t* pixel = target->GetPixelPtr(x, int32_t(y + i));
      const int64_t f = strengthAt(i);
      for (int32_t column = 0; column < width; ++column) {
        LightenCovered(source[column], pixel + column, f);
      }
    }
    for (int64_t l = 0; l < band; ++l) {
      const int64_t row = topRows + l;
      int64_t f = strengthAt(row);
      if (l == band - 1) f /= 2;
      const uint32_t* source = GetPixelPtr(sx, int32_t(sy + row));
      for (int32_t column = 0; column < width;) {
        if ((source[column] & 0xFF) == 0) {
          ++column;
          continue;
        }
        int32_t end = column;
        while (end < width && (source[end] & 0xFF) != 0) ++end;
        // Each covered run is passed one column wider on both sides: columns 5 to 9 go as start 4
        // and length 7. AddSpecularRun cuts off what falls outside either surface.
        AddSpecularRun(target, sx + column - 1, int32_t(sy + row), x + column - 1,
                       int32_t(y + row), end - column + 2, int32_t(f), int32_t(l),
                       int32_t(band));
        column = end;
      }
    }
  }

  if (sb > 0) {
    const int64_t q = targetRows / 2;
    for (int64_t i = 0; i < q; ++i) {
      // Only rows inside the clipped template rectangle are lit.
      const int64_t row = i + targetRows - q;
      if (row >= rows) break;
      const uint32_t* source = GetPixelPtr(sx, int32_t(sy + row));
      uint32_t* pixel = target->GetPixelPtr(x, int32_t(y + row));
      // The glow starts at 0 in the middle and grows downwards: strength 50 over 100 target rows
      // gives 0 at row 50 and 49 at row 99. With q = 0 the loop does not run, so nothing is
      // divided by zero.
      const int64_t g = sb * i / q;
      for (int32_t column = 0; column < width; ++column) {
        LightenCovered(source[column], pixel + column, g);
      }
    }
  }
}

void CShadeDIB::AddSpecularRun(CKTDibDC* target, int32_t sx, int32_t sy, int32_t x, int32_t y,
                               int32_t length, int32_t strength, int32_t bandRow,
                               int32_t bandHeight) {
  if (target == nullptr || !HasTemplate() || !dibdc_raster::HasPixels(*target)) return;
  if (sy < 0 || sy >= rows_ || y < 0 || y >= target->GetHeight()) return;
  const int64_t n = bandHeight, l = bandRow;
  int64_t runLength = length;
  const int64_t root = ISqrt16(int32_t(std::clamp<int64_t>(n * n - l * l, 0, INT32_MAX)));
  // Follows row l of a quarter circle of radius n, in sixteenths of a pixel: for n 10 and l 6 the
  // half chord is 8 pixels, so each end draws in by 160 - 128 = 32, or 2 pixels. At most half the
  // run is taken from each end.
  const int64_t inset = std::min(8 * runLength, 16 * n - root);
  int64_t fromX = sx, toX = x;
  // Cutting one side moves the other by the same amount, so template and target columns stay
  // paired: start -1 at target 4 with length 7 becomes 0, 5 and 6. The inset above still rests on
  // the uncut length.
  if (fromX < 0) {
    toX -= fromX;
    runLength += fromX;
    fromX = 0;
  }
  if (toX < 0) {
    fromX -= toX;
    runLength += toX;
    toX = 0;
  }
  runLength = std::min({runLength, int64_t{width_} - fromX, int64_t{target->GetWidth()} - toX});
  if (runLength <= 0) return;
  const int64_t e = LimitStrength(strength);
  const int64_t span = 16 * runLength - 2 * inset;
  if (span <= 1) return;
  const uint32_t* source = GetPixelPtr(int32_t(fromX), sy);
  uint32_t* first = target->GetPixelPtr(0, y);
  const int64_t templateColumns = int64_t{width_} - fromX;
  auto coverageAt = [&](int64_t column) -> int64_t {
    if (column < 0 || column >= templateColumns) return 0;
    return std::min<int64_t>(source[column] & 0xFF, 16);
  };
  for (int64_t p = 0; p < span; p += 16) {
    const int64_t column = toX + inset / 16 + p / 16;
    if (column < 0 || column >= target->GetWidth()) continue;
    // The whole run's coverage is squeezed into the shortened span. `o` is the source position in
    // 1/1024 pixel: length 20 with inset 32 gives span 256, so p = 128 reads column 10.
    const int64_t o = runLength * 1024 * p / span;
    const int64_t fraction = o & 1023;
    const int64_t cover =
        fraction * coverageAt((o >> 10) + 1) + coverageAt(o >> 10) * (1024 - fraction);
    if (cover <= 1023) continue;
    uint32_t* pixel = first + column;
    const uint32_t v = *pixel;
    const int64_t a = v >> 24;
    const int64_t add = e * (cover >> 10) * a >> 12;
    // Channels are held at the pixel's own alpha, not 255, so that colours already scaled by alpha
    // stay within it.
    auto lit = [&](int index) { return std::clamp<int64_t>(Channel(v, index) + add, 0, a); };
    *pixel = Pack(lit(0), lit(1), lit(2)) | (v & 0xFF000000u);
  }
}

void CShadeDIB::CopyRedAsGrey(CKTDibDC* target, int32_t x, int32_t y, int32_t sx, int32_t sy,
                              int32_t width, int32_t height) {
  if (target == nullptr || !HasTemplate() || !dibdc_raster::HasPixels(*target)) return;
  if (!target->ClipBlit(&x, &y, &width, &height, &sx, &sy, this)) return;
  for (int32_t i = 0; i < height; ++i) {
    const uint32_t* source = GetPixelPtr(sx, sy + i);
    uint32_t* pixel = target->GetPixelPtr(x, y + i);
    for (int32_t column = 0; column < width; ++column) {
      const uint32_t p = source[column];
      const uint32_t grey = (p >> 16) & 0xFF;
      // 0x80402010 becomes 0x80404040. The coverage byte is overwritten too, so the result no
      // longer works as a template, and uncovered pixels are copied as well.
      pixel[column] = (p & 0xFF000000u) | grey | grey << 8 | grey << 16;
    }
  }
}

void CShadeDIB::CopyRegions(CKTDibDC* target, int32_t x, int32_t y) {
  if ((shadeFlags_ & kRegionMode) == 0) {
    CopyRedAsGrey(target, x, y, 0, 0, width_, rows_);
    return;
  }
  // Plain regions are left out, so this call copies nothing for them.
  for (int32_t i = 0; i < shadeRegions_.GetCount(); ++i) {
    const CKTRect r = shadeRegions_.GetAt(i);
    CopyRedAsGrey(target, ClampToInt32(int64_t{x} + r.x), ClampToInt32(int64_t{y} + r.y), r.x,
                  r.y, r.width, r.height);
  }
}
