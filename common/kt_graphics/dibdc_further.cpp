// Further operations of the 32-bit surface: blends of whole surfaces, scaled copies,
// channel additions, whole-surface colour changes, runs and small helpers. Nothing in the
// programs calls them; they follow the surface's conventions (raw pixel coordinates,
// clipped to the surface, a view draws into its parent's pixels).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dibdc.h"
#include "dibdc_raster.h"
#include "ktdc.h"
#include "ktreport.h"
#include "shadepoly.h"

namespace {

constexpr char kSourceName[] = "dibdc";

// Index 0 is the lowest byte and index 3 the alpha. The signed 64-bit result lets callers subtract
// and multiply without wrapping.
inline int64_t Channel(uint32_t pixel, int index) { return (pixel >> (8 * index)) & 0xFF; }

// The values are not masked, so each must already be within 0 to 255 or it would spill into the
// next byte.
inline uint32_t PackBytes(const int64_t (&c)[4]) {
  return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}

inline uint32_t Saturate(int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, 255)); }

// Every byte of a and b mixed as (a x wa + b x wb) >> shift.
inline uint32_t MixBytes(uint32_t a, uint32_t b, int64_t wa, int64_t wb, int shift) {
  // The weights must add up to 1 << shift to keep the result within a byte: 200 and 100 with
  // weights 8 and 8 and shift 4 give 2400 >> 4 = 150.
  int64_t c[4];
  for (int i = 0; i < 4; ++i) c[i] = (Channel(a, i) * wa + Channel(b, i) * wb) >> shift;
  return PackBytes(c);
}

// The colour bytes moved towards `color` by amount (0..255), or darkened by it when the
// colour is 0; alpha kept.
inline uint32_t TowardsOrDarker(uint32_t pixel, uint32_t color, int64_t amount) {
  // A channel of 100 moved towards 200 by 51 becomes (100 * 204 + 200 * 51) / 255 = 120. The alpha
  // of the colour plays no part in the result.
  amount = std::clamp<int64_t>(amount, 0, 255);
  int64_t c[4] = {0, 0, 0, Channel(pixel, 3)};
  for (int i = 0; i < 3; ++i) {
    c[i] = color == 0 ? Channel(pixel, i) * (255 - amount) / 255
                      : (Channel(pixel, i) * (255 - amount) + Channel(color, i) * amount) / 255;
  }
  return PackBytes(c);
}

// Records the rectangle on the surface that owns the pixels when it keeps dirty rectangles.
void RecordDirty(CKTDibDC* surface, int64_t x, int64_t y, int64_t width, int64_t height) {
  // Each view on the way up adds its origin, which turns the position into one of the root
  // surface; the flag is then read from the root, not from the view.
  while (surface->GetParent() != nullptr) {
    int32_t ox = 0, oy = 0;
    surface->GetOrigin(&ox, &oy);
    x += ox;
    y += oy;
    surface = surface->GetParent();
  }
  // Tested before the allocation, so that a rectangle is created only when it will be handed over.
  if ((surface->GetFlags() & CKTDibDC::kFlagKeepDirtyRects) == 0) return;
  surface->AddDirtyRect(new CKTRect(ClampToInt32(x), ClampToInt32(y), ClampToInt32(width),
                                    ClampToInt32(height)));
}

// The surface's pixel box of a rectangle, empty when it misses.
dibdc_raster::Box BoxIn(CKTDibDC& surface, const CKTRect& rect) {
  // Neither the origin nor the clip box is applied. Negative sizes count as zero, which gives an
  // empty box.
  return dibdc_raster::BoxOf(rect.x, rect.y, std::max(0, rect.width), std::max(0, rect.height))
      .Intersect(dibdc_raster::BoxOf(0, 0, surface.GetWidth(), surface.GetHeight()));
}

// Calls visit with a reference to the pixel and its position on the surface. The box must already
// be cut to the surface, as BoxIn does, because rows are addressed without further checks.
template <typename Visit>
void ForBox(CKTDibDC& surface, const dibdc_raster::Box& box, Visit visit) {
  if (box.IsEmpty() || !dibdc_raster::HasPixels(surface)) return;
  for (int64_t y = box.top; y < box.bottom; ++y) {
    uint32_t* row = surface.GetPixelPtr(int32_t(box.left), int32_t(y));
    for (int64_t x = box.left; x < box.right; ++x) visit(row[x - box.left], x, y);
  }
}

bool Usable(CKTDibDC* surface) {
  return surface != nullptr && surface->IsValid() && dibdc_raster::HasPixels(*surface);
}

// The plain copy of a blit in raw coordinates (what BitBlt does, without the origin);
// rows go bottom-up when a surface copies downwards onto itself.
void CopyBlock(CKTDibDC& dest, CKTDibDC& source, int32_t x, int32_t y, int32_t sourceX,
               int32_t sourceY, int32_t width, int32_t height) {
  // ClipBlit changes the position, size and source position through the pointers, so the loop
  // below works on the clipped values.
  if (!dest.ClipBlit(&x, &y, &width, &height, &sourceX, &sourceY, &source)) return;
  // When rows 0 to 9 move to rows 2 to 11 of the same surface, row 9 has to go first; going from
  // the top, row 0 would overwrite row 2 before it was read. Overlap within one row is handled by
  // memmove.
  const bool upwards = &source == &dest && sourceY < y;
  for (int32_t n = 0; n < height; ++n) {
    const int32_t i = upwards ? height - 1 - n : n;
    std::memmove(dest.GetPixelPtr(x, y + i), source.GetPixelPtr(sourceX, sourceY + i),
                 size_t(width) * 4);
  }
}

}  // namespace

// Percent is the share of the first surface. At 100 or more the first is copied, at 0 or less the
// second, and in between both are mixed, alpha included.
void CKTDibDC::BlendSurfaces(CKTDibDC* first, CKTDibDC* second, int32_t firstX, int32_t firstY,
                             int32_t secondX, int32_t secondY, int32_t x, int32_t y,
                             int32_t width, int32_t height, int32_t percent) {
  if (!Usable(this) || !Usable(first) || !Usable(second)) return;
  if (percent >= 100 || percent <= 0) {
    CKTDibDC* source = percent >= 100 ? first : second;
    int32_t sx = percent >= 100 ? firstX : secondX, sy = percent >= 100 ? firstY : secondY;
    // Clipping here, ahead of the clip inside CopyBlock, gives the final rectangle that
    // RecordDirty needs.
    if (!ClipBlit(&x, &y, &width, &height, &sx, &sy, source)) return;
    CopyBlock(*this, *source, x, y, sx, sy, width, height);
    RecordDirty(this, x, y, width, height);
    return;
  }
  const int32_t x0 = x, y0 = y;
  if (!ClipBlit(&x, &y, &width, &height, &firstX, &firstY, first)) return;
  // The first clip may have moved the near corner, and the second source has to move along: if x
  // goes from -3 to 0, secondX = 5 becomes 8. After the second clip the first source is shifted in
  // the same way.
  secondX = ClampToInt32(int64_t{secondX} + x - x0);
  secondY = ClampToInt32(int64_t{secondY} + y - y0);
  const int32_t x1 = x, y1 = y;
  if (!ClipBlit(&x, &y, &width, &height, &secondX, &secondY, second)) return;
  firstX += x - x1;
  firstY += y - y1;
  // The weight has sixteen steps, rounded down: 50 percent gives 8, 99 gives 15, and 1 to 6 give
  // 0, which leaves the second surface alone visible.
  const int64_t p = int64_t{percent} * 16 / 100;
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* out = GetPixelPtr(x, y + i);
    const uint32_t* a = first->GetPixelPtr(firstX, firstY + i);
    const uint32_t* b = second->GetPixelPtr(secondX, secondY + i);
    for (int32_t k = 0; k < width; ++k) out[k] = MixBytes(a[k], b[k], p, 16 - p, 4);
  }
  RecordDirty(this, x, y, width, height);
}

// Percent is the share of the source over what is already here. No dirty rectangle is recorded on
// either path.
void CKTDibDC::BlendSurface(CKTDibDC* source, int32_t sourceX, int32_t sourceY, int32_t x,
                            int32_t y, int32_t width, int32_t height, int32_t percent) {
  if (!Usable(this) || !Usable(source)) return;
  if (percent >= 100) {
    CopyBlock(*this, *source, x, y, sourceX, sourceY, width, height);
    return;
  }
  if (!ClipBlit(&x, &y, &width, &height, &sourceX, &sourceY, source)) return;
  // Thirty-two steps, rounded down: 50 percent gives 16, and 3 or less gives 0, where the mix
  // returns the old pixel unchanged.
  const int64_t p = std::max<int64_t>(0, int64_t{percent} * 32 / 100);
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* out = GetPixelPtr(x, y + i);
    const uint32_t* in = source->GetPixelPtr(sourceX, sourceY + i);
    for (int32_t k = 0; k < width; ++k) out[k] = MixBytes(in[k], out[k], p, 32 - p, 5);
  }
}

void CKTDibDC::BlendSurfaceAt(CKTDibDC* source, int32_t x, int32_t y, int32_t percent) {
  // The null test must come first because the size is read from the source before BlendSurface
  // makes its own checks.
  if (source == nullptr) return;
  BlendSurface(source, 0, 0, x, y, source->GetWidth(), source->GetHeight(), percent);
}

// Spans are in source coordinates, and x and y are the offset from there to this surface. A span
// runs down instead of right when vertical is set.
void CKTDibDC::BlendSpanChannel(CKTDibDC* source, int32_t x, int32_t y, const CEdgeList& spans,
                                int32_t percent, bool vertical) {
  if (!Usable(this) || !Usable(source)) return;
  const int64_t p = std::clamp(percent, 0, 100);
  for (int32_t i = 0; i < spans.GetCount(); ++i) {
    for (int64_t k = 0; k < spans.GetLength(i); ++k) {
      const int64_t sx = int64_t{spans.GetX(i)} + (vertical ? 0 : k);
      const int64_t sy = int64_t{spans.GetY(i)} + (vertical ? k : 0);
      const int64_t dx = sx + x, dy = sy + y;
      // Both positions are tested pixel by pixel, so a span may hang over the edge of either
      // surface and still draw the rest.
      if (sx < 0 || sy < 0 || sx >= source->GetWidth() || sy >= source->GetHeight()) continue;
      if (dx < 0 || dy < 0 || dx >= width_ || dy >= rows_) continue;
      uint32_t& out = *GetPixelPtr(int32_t(dx), int32_t(dy));
      const int64_t blue =
          (Channel(*source->GetPixelPtr(int32_t(sx), int32_t(sy)), 2) * p +
           Channel(out, 2) * (100 - p)) / 100;
      // The mix uses byte 2 of both pixels and is then copied to the three colour bytes, so 0x40
      // gives 0x404040; the alpha of the destination is kept.
      out = (out & 0xFF000000u) | uint32_t(blue) * 0x010101u;
    }
  }
}

namespace {

// Nearest-pixel scaled copy from the source rectangle onto the destination rectangle:
// destination pixels off the destination, or whose source pixel is off the source, are
// left alone. `write` gets (destination pixel, source pixel).
template <typename Write>
void NearestScaled(CKTDibDC& dest, CKTDibDC& source, const CKTRect& from, const CKTRect& to,
                   Write write) {
  // Sizes of zero or less end here, which also protects the divisions below.
  if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) return;
  const dibdc_raster::Box box = BoxIn(dest, to);
  ForBox(dest, box, [&](uint32_t& pixel, int64_t x, int64_t y) {
    // The offset is taken from the unclipped rectangle, so clipping does not shift the picture.
    // From width 4 to width 8 the offsets 0 to 7 read the columns 0, 0, 1, 1, 2, 2, 3, 3.
    const int64_t sx = from.x + (x - to.x) * from.width / to.width;
    const int64_t sy = from.y + (y - to.y) * from.height / to.height;
    if (sx < 0 || sy < 0 || sx >= source.GetWidth() || sy >= source.GetHeight()) return;
    pixel = write(pixel, *source.GetPixelPtr(int32_t(sx), int32_t(sy)));
  });
}

}  // namespace

void CKTDibDC::StretchBlit(const CKTRect& sourceRect, const CKTRect& destRect,
                           CKTDibDC* source) {
  if (!Usable(this) || !Usable(source)) return;
  // Equal sizes need no scaling, and CopyBlock also orders its rows for a copy within one surface.
  if (sourceRect.width == destRect.width && sourceRect.height == destRect.height) {
    CopyBlock(*this, *source, destRect.x, destRect.y, sourceRect.x, sourceRect.y, destRect.width,
              destRect.height);
    return;
  }
  NearestScaled(*this, *source, sourceRect, destRect, [](uint32_t, uint32_t s) { return s; });
}

// The source pixel is shaded and then replaces the destination pixel, alpha included; the old
// destination value does not enter the result.
void CKTDibDC::StretchBlend(const CKTRect& sourceRect, const CKTRect& destRect,
                            CKTDibDC* source, uint32_t color, int32_t amount) {
  if (!Usable(this) || !Usable(source)) return;
  NearestScaled(*this, *source, sourceRect, destRect,
                [&](uint32_t, uint32_t s) { return TowardsOrDarker(s, color, amount); });
}

void CKTDibDC::AreaSampleBlit(CKTDibDC* source, const CKTRect& destRect) {
  if (!Usable(this) || !Usable(source) || destRect.width <= 0 || destRect.height <= 0) return;
  ForBox(*this, BoxIn(*this, destRect), [&](uint32_t& pixel, int64_t x, int64_t y) {
    // The sample position is relative to the full destination rectangle and its full size is
    // passed along, so a partly visible picture is scaled the same way as a whole one.
    pixel = source->AreaSample(int32_t(x - destRect.x), int32_t(y - destRect.y), destRect.width,
                               destRect.height);
  });
}

// This surface is the source. The rectangles are changed in place, even when the result is false,
// and sides of zero or less are refused.
bool CKTDibDC::ClipScaledBlit(CKTDibDC* dest, CKTRect* sourceRect, CKTRect* destRect) {
  if (dest == nullptr || sourceRect == nullptr || destRect == nullptr) return false;
  CKTRect& s = *sourceRect;
  CKTRect& d = *destRect;
  if (s.width <= 0 || s.height <= 0 || d.width <= 0 || d.height <= 0) return false;
  // Cuts the near and far ends of `cut` to [0, limit) and the other rectangle's matching
  // ends in proportion.
  auto clipAxis = [](int32_t& position, int32_t& size, int32_t& otherPosition,
                     int32_t& otherSize, int64_t limit) {
    // Both original sizes are saved so that the near and the far cut use the same ratio. With
    // position -10, size 40 and other size 80, 10 is cut here and 20 there, leaving sizes 30 and
    // 60.
    const int64_t scaleSize = size, scaleOther = otherSize;
    if (position < 0) {
      const int64_t cut = -int64_t{position};
      const int64_t otherCut = cut * scaleOther / scaleSize;
      position = 0;
      size = ClampToInt32(size - cut);
      otherPosition = ClampToInt32(otherPosition + otherCut);
      otherSize = ClampToInt32(otherSize - otherCut);
    }
    const int64_t over = int64_t{position} + size - limit;
    if (over > 0) {
      size = ClampToInt32(size - over);
      otherSize = ClampToInt32(otherSize - over * scaleOther / scaleSize);
    }
  };
  clipAxis(s.x, s.width, d.x, d.width, width_);
  clipAxis(s.y, s.height, d.y, d.height, rows_);
  // The second pass divides by the destination sizes, so a rectangle that has been cut away must
  // stop here.
  if (s.width <= 0 || s.height <= 0 || d.width <= 0 || d.height <= 0) return false;
  clipAxis(d.x, d.width, s.x, s.width, dest->GetWidth());
  clipAxis(d.y, d.height, s.y, s.height, dest->GetHeight());
  if (s.width <= 0 || s.height <= 0 || d.width <= 0 || d.height <= 0) return false;
  // The checks report a rectangle that still sticks out but do not change the result.
  if (s.x < 0 || int64_t{s.x} + s.width > width_) ReportAssertion(kSourceName, 8351, 1);
  if (s.y < 0 || int64_t{s.y} + s.height > rows_) ReportAssertion(kSourceName, 8352, 1);
  if (d.x < 0 || int64_t{d.x} + d.width > dest->GetWidth()) ReportAssertion(kSourceName, 8379, 1);
  if (d.y < 0 || int64_t{d.y} + d.height > dest->GetHeight()) ReportAssertion(kSourceName, 8380, 1);
  return true;
}

void CKTDibDC::StretchCopy(CKTDibDC* source, const CKTRect& sourceRect, int32_t x, int32_t y,
                           int32_t width, int32_t height) {
  if (!Usable(this) || !Usable(source)) return;
  // Equal sizes take the scaled path too, unlike in StretchBlit.
  NearestScaled(*this, *source, sourceRect, CKTRect(x, y, width, height),
                [](uint32_t, uint32_t s) { return s; });
}

void CKTDibDC::AddSurface(CKTDibDC* source, int32_t sourceX, int32_t sourceY,
                          const CKTRect& destRect, int32_t mode, int32_t percent) {
  if (!Usable(this) || !Usable(source)) return;
  int32_t x = destRect.x, y = destRect.y, width = destRect.width, height = destRect.height;
  if (!ClipBlit(&x, &y, &width, &height, &sourceX, &sourceY, source)) return;
  // The percentage counts in mode 0 alone, limited to 0 to 100; other modes add the source at full
  // strength.
  const int64_t scale = mode == 0 && percent < 100 ? std::max(percent, 0) : 100;
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* out = GetPixelPtr(x, y + i);
    const uint32_t* in = source->GetPixelPtr(sourceX, sourceY + i);
    for (int32_t k = 0; k < width; ++k) {
      int64_t c[4] = {0, 0, 0, Channel(out[k], 3)};
      for (int ch = 0; ch < 3; ++ch) {
        const int64_t sum = Channel(out[k], ch) + Channel(in[k], ch) * scale / 100;
        // For 200 + 100, mode 2 wraps to 44 while the other modes stop at 255.
        c[ch] = mode == 2 ? (sum & 0xFF) : Saturate(sum);
      }
      out[k] = PackBytes(c);
    }
  }
  RecordDirty(this, x, y, width, height);
}

void CKTDibDC::AddSurfaceAll(CKTDibDC* source, int32_t percent) {
  // The size is that of this surface; ClipBlit in AddSurface fits it to the source.
  AddSurface(source, 0, 0, CKTRect(0, 0, width_, rows_), 0, percent);
}

// Clips against both sources as BlendSurfaces does, then adds their mix to the pixels already here
// and keeps the alpha.
void CKTDibDC::BlendAddTwo(CKTDibDC* first, CKTDibDC* second, int32_t firstX, int32_t firstY,
                           int32_t secondX, int32_t secondY, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t percent) {
  if (!Usable(this) || !Usable(first) || !Usable(second)) return;
  const int32_t x0 = x, y0 = y;
  if (!ClipBlit(&x, &y, &width, &height, &firstX, &firstY, first)) return;
  secondX = ClampToInt32(int64_t{secondX} + x - x0);
  secondY = ClampToInt32(int64_t{secondY} + y - y0);
  const int32_t x1 = x, y1 = y;
  if (!ClipBlit(&x, &y, &width, &height, &secondX, &secondY, second)) return;
  firstX += x - x1;
  firstY += y - y1;
  // With percent 25, channels of 200 and 100 mix to 125; on top of 150 that makes 275, which is
  // limited to 255.
  const int64_t p = std::clamp(percent, 0, 100);
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* out = GetPixelPtr(x, y + i);
    const uint32_t* a = first->GetPixelPtr(firstX, firstY + i);
    const uint32_t* b = second->GetPixelPtr(secondX, secondY + i);
    for (int32_t k = 0; k < width; ++k) {
      int64_t c[4] = {0, 0, 0, Channel(out[k], 3)};
      for (int ch = 0; ch < 3; ++ch) {
        const int64_t mix = (Channel(a[k], ch) * p + Channel(b[k], ch) * (100 - p)) / 100;
        c[ch] = Saturate(Channel(out[k], ch) + mix);
      }
      out[k] = PackBytes(c);
    }
  }
  RecordDirty(this, x, y, width, height);
}

void CKTDibDC::AddRGBColour(uint32_t color, const CKTRect& rect) {
  // The alpha byte of the colour is dropped.
  AddRGB(int32_t(Channel(color, 0)), int32_t(Channel(color, 1)), int32_t(Channel(color, 2)), rect);
}

void CKTDibDC::AddMask(const uint8_t* mask, int32_t maskStride, const CKTRect& rect) {
  // The mask holds one byte per pixel, with rows maskStride bytes apart; a stride below the width
  // would make neighbouring rows overlap.
  if (mask == nullptr || maskStride < rect.width) return;
  ForBox(*this, BoxIn(*this, rect), [&](uint32_t& pixel, int64_t x, int64_t y) {
    // The mask starts at the corner of the unclipped rectangle, so parts cut off at the left or
    // top are skipped in the mask as well.
    const int64_t add = mask[(y - rect.y) * maskStride + (x - rect.x)];
    int64_t c[4] = {0, 0, 0, Channel(pixel, 3)};
    for (int ch = 0; ch < 3; ++ch) c[ch] = Saturate(Channel(pixel, ch) + add);
    pixel = PackBytes(c);
  });
}

// Adds the colour over the whole pixel buffer, weighted by the coverage mask, which has one byte
// per pixel and the same stride.
void CKTDibDC::BlendMask(uint32_t color, int32_t strength) {
  if (coverageMask_ == nullptr || pixels_ == nullptr) return;
  const int64_t s = std::clamp(strength, 0, 255);
  for (int64_t i = 0; i < int64_t{stride_} * rows_; ++i) {
    const int64_t weight = coverageMask_[i] * s;
    int64_t c[4] = {0, 0, 0, Channel(pixels_[i], 3)};
    for (int ch = 0; ch < 3; ++ch) {
      // Coverage and strength both reach 255, hence the double division: channel 200 with coverage
      // 128 and strength 255 adds 200 * 32640 / 65025 = 100.
      c[ch] = Saturate(Channel(pixels_[i], ch) + Channel(color, ch) * weight / (255 * 255));
    }
    pixels_[i] = PackBytes(c);
  }
}

void CKTDibDC::DarkenAll(int32_t amount) {
  // A negative amount counts as 0, so this cannot brighten the surface.
  const int64_t a = std::max(amount, 0);
  ForBox(*this, BoxIn(*this, CKTRect(0, 0, width_, rows_)), [&](uint32_t& p, int64_t, int64_t) {
    int64_t c[4] = {0, 0, 0, Channel(p, 3)};
    for (int ch = 0; ch < 3; ++ch) c[ch] = Saturate(Channel(p, ch) - a);
    p = PackBytes(c);
  });
}

void CKTDibDC::TintAll(uint32_t color) {
  ForBox(*this, BoxIn(*this, CKTRect(0, 0, width_, rows_)), [&](uint32_t& p, int64_t, int64_t) {
    // The plain average of the three colour bytes scales the tint: a pixel of 30, 60, 90 has
    // brightness 60, and a tint channel of 200 becomes 47. White takes the tint colour exactly.
    const int64_t brightness = (Channel(p, 0) + Channel(p, 1) + Channel(p, 2)) / 3;
    int64_t c[4] = {0, 0, 0, Channel(p, 3)};
    for (int ch = 0; ch < 3; ++ch) c[ch] = Channel(color, ch) * brightness / 255;
    p = PackBytes(c);
  });
}

void CKTDibDC::GreyAll() {
  ForBox(*this, BoxIn(*this, CKTRect(0, 0, width_, rows_)), [&](uint32_t& p, int64_t, int64_t) {
    const uint32_t grey = uint32_t((Channel(p, 0) + Channel(p, 1) + Channel(p, 2)) / 3);
    // The multiplication copies the average into the three colour bytes while the mask keeps the
    // alpha.
    p = (p & 0xFF000000u) | grey * 0x010101u;
  });
}

void CKTDibDC::BlendRamp(CKTDibDC* source, const CKTRect& rect, int32_t sourceX, int32_t sourceY,
                         int32_t percentFrom, int32_t percentTo) {
  if (!Usable(this) || !Usable(source) || rect.height <= 0) return;
  int32_t x = rect.x, y = rect.y, width = rect.width, height = rect.height;
  if (!ClipBlit(&x, &y, &width, &height, &sourceX, &sourceY, source)) return;
  for (int32_t i = 0; i < height; ++i) {
    // Rows count from the unclipped top, so clipping does not change the ramp. Dividing by the
    // height stops it short of percentTo: from 0 to 100 over 10 rows, the last row gets 90.
    const int64_t row = int64_t{y} + i - rect.y;
    const int64_t p = std::clamp<int64_t>(
        percentFrom + (int64_t{percentTo} - percentFrom) * row / rect.height, 0, 100);
    uint32_t* out = GetPixelPtr(x, y + i);
    const uint32_t* in = source->GetPixelPtr(sourceX, sourceY + i);
    for (int32_t k = 0; k < width; ++k) {
      int64_t c[4];
      for (int ch = 0; ch < 4; ++ch) {
        c[ch] = (Channel(in[k], ch) * p + Channel(out[k], ch) * (100 - p)) / 100;
      }
      out[k] = PackBytes(c);
    }
  }
}

void CKTDibDC::ShadeSpans(const CEdgeList& spans, uint32_t color, int32_t amountTop,
                          int32_t amountBottom) {
  if (rows_ <= 0) return;
  for (int32_t i = 0; i < spans.GetCount(); ++i) {
    // The ramp spans the whole surface height, not the height of the spans: with 200 rows and
    // amounts 0 to 100, a span at row 50 gets 25. TowardsOrDarker limits the result to 0 to 255.
    const int64_t amount =
        amountTop + (int64_t{amountBottom} - amountTop) * spans.GetY(i) / rows_;
    ForBox(*this, BoxIn(*this, CKTRect(spans.GetX(i), spans.GetY(i), spans.GetLength(i), 1)),
           [&](uint32_t& p, int64_t, int64_t) { p = TowardsOrDarker(p, color, amount); });
  }
}

void CKTDibDC::FillColumnsRamp(const CKTRect& rect, uint32_t color, int32_t amountFrom,
                               int32_t amountTo) {
  if (rect.width <= 0) return;
  ForBox(*this, BoxIn(*this, rect), [&](uint32_t& p, int64_t x, int64_t) {
    // The ramp runs from left to right and starts at the unclipped edge; amounts 0 to 200 over
    // four columns give 0, 50, 100 and 150.
    const int64_t amount = amountFrom + (int64_t{amountTo} - amountFrom) * (x - rect.x) / rect.width;
    const int64_t a = std::clamp<int64_t>(amount, 0, 255);
    int64_t c[4] = {0, 0, 0, Channel(p, 3)};
    for (int ch = 0; ch < 3; ++ch) {
      c[ch] = (Channel(p, ch) * (255 - a) + Channel(color, ch) * a) / 255;
    }
    p = PackBytes(c);
  });
}

void CKTDibDC::FillGradientDirection(const CKTRect& rect, uint32_t color0, uint32_t color1,
                                     int32_t direction) {
  // The direction affects the order of the colours alone; the gradient is vertical in each case.
  if (direction == 0 || direction == 2) std::swap(color0, color1);
  FillVerticalGradient(rect, color0, color1, 0, 0, 255);
}

void CKTDibDC::FillRoundRectRamp(const CKTRect& rect, uint32_t color, int32_t topRadius,
                                 int32_t bottomRadius, int32_t alphaFrom, int32_t alphaTo) {
  const dibdc_raster::Box box = BoxIn(*this, rect);
  if (box.IsEmpty() || !dibdc_raster::HasPixels(*this)) return;
  const int64_t height = rect.height;
  // Each end's profile, one point per row from the outer row inwards; a radius too large
  // for a profile was logged by QuarterCirclePoints and leaves the end square.
  struct End {
    int64_t radius = 0;
    CPointList points;
    // Number of pixels left out at both sides of a row. For radius 2 the profile has x = 1, 2, 2
    // from the outer row inwards, so the indents are 1, 0, 0.
    int64_t Indent(int64_t index) const {
      return index < points.GetCount() ? radius - points.GetX(int32_t(index)) : 0;
    }
  };
  End top, bottom;
  // Half the shorter side keeps the two ends from overlapping. The box test above guarantees a
  // positive width and height, so the clamp limits below are in order.
  const int32_t half = std::min(rect.width / 2, rect.height / 2);
  top.radius = std::clamp(topRadius, 0, half);
  bottom.radius = std::clamp(bottomRadius, 0, half);
  for (End* end : {&top, &bottom}) {
    if (end->radius > 0) QuarterCirclePoints(&end->points, int32_t(end->radius), true);
  }
  const bool scaled = (GetFlags() & kFlagScaleAlpha) != 0;
  const int64_t from = std::clamp(alphaFrom, 0, 255), to = std::clamp(alphaTo, 0, 255);
  const int64_t left = rect.x, right = int64_t{rect.x} + rect.width;
  for (int64_t y = box.top; y < box.bottom; ++y) {
    const int64_t t = y - rect.y;
    int64_t indent = 0;
    if (t < top.radius) {
      indent = top.Indent(t);
    } else if (height - 1 - t < bottom.radius) {
      indent = bottom.Indent(height - 1 - t);
    }
    // The indent belongs to the unclipped sides; clipping comes after it, so a shape that is
    // partly off the surface keeps its curve.
    const int64_t x0 = std::max(box.left, left + indent);
    const int64_t x1 = std::min(box.right, right - indent);
    if (x1 <= x0) continue;
    // The same steps as FillVerticalGradient's colours.
    const int64_t f = t * 255 / height;
    int64_t a = from + (to - from) * f / 255;
    // The mix below divides by 256, so an alpha of 255 must become 256 to cover the old pixel
    // completely; without the flag, 1/256 of it remains.
    if (scaled) a = a * 256 / 255;
    uint32_t* row = GetPixelPtr(int32_t(x0), int32_t(y));
    for (int64_t x = 0; x < x1 - x0; ++x) row[x] = MixBytes(color, row[x], a, 256 - a, 8);
  }
}

// Paints the colours on one scratch surface and the rounded shape on another, then blends the face
// onto this surface along the runs found in the shape. The colors array must hold at least stops
// entries.
void CKTDibDC::DrawButtonFace(const CKTRect& rect, const uint32_t* colors, int32_t radius,
                              int32_t percent, int32_t stops) {
  if (colors == nullptr || stops < 1 || percent <= 0 || !Usable(this)) return;
  const dibdc_raster::Box box = BoxIn(*this, rect);
  if (box.IsEmpty()) return;
  // Only the visible part is drawn; the scratch surfaces start at the box's corner, and the
  // rectangle moved with them keeps its own top row for the bands and the shape.
  const int32_t width = int32_t(box.right - box.left), height = int32_t(box.bottom - box.top);
  CKTDibDC face(width, height), shape(width, height);
  if (!face.IsValid() || !shape.IsValid()) {
    LogError("ERROR: no scratch surfaces of %dx%d for a button face", width, height);
    return;
  }
  const CKTRect moved(ClampToInt32(rect.x - box.left), ClampToInt32(rect.y - box.top),
                      rect.width, rect.height);
  if (stops == 1) {
    // Opaque as the bands are, without the gradient's last-bit loss.
    face.FillRect((colors[0] & 0xFFFFFFu) | 0xFF000000u, moved);
  } else {
    const int64_t bands = int64_t{stops} - 1;
    for (int64_t k = 0; k < bands; ++k) {
      // A band ends at the same computed row where the next one starts, so rounding leaves no gap:
      // height 50 with four stops gives edges at 0, 16, 33 and 50.
      const int64_t bandTop = moved.y + int64_t{rect.height} * k / bands;
      const int64_t bandBottom = moved.y + int64_t{rect.height} * (k + 1) / bands;
      // Bands wholly above or below the scratch surface draw nothing.
      if (bandBottom <= 0 || bandTop >= height || bandBottom <= bandTop) continue;
      face.FillVerticalGradient(
          CKTRect(moved.x, int32_t(bandTop), moved.width, int32_t(bandBottom - bandTop)),
          colors[k], colors[k + 1], 0, 0, 255);
    }
  }
  constexpr uint32_t kInside = 0xFFFFFFFFu;
  // The background must be 0, since CollectRuns below takes everything that differs from 0 as
  // inside.
  shape.FillRect(0, 0, 0, width, height);
  shape.FillRoundRectEx(kInside, moved.x, moved.y, moved.width, moved.height, radius, 0, -1);
  CEdgeList runs;
  shape.CollectRuns(CKTRect(0, 0, width, height), 0, &runs);
  for (int32_t i = 0; i < runs.GetCount(); ++i) {
    // Runs are relative to the scratch surfaces, which share their corner with the box, so adding
    // the box corner gives the position here.
    BlendSurface(&face, runs.GetX(i), runs.GetY(i), ClampToInt32(box.left + runs.GetX(i)),
                 ClampToInt32(box.top + runs.GetY(i)), runs.GetLength(i), 1, percent);
  }
}

void CKTDibDC::ReplaceColour(uint32_t oldColor, uint32_t newColor) {
  ReplaceColourInRect(CKTRect(0, 0, width_, rows_), oldColor, newColor);
}

void CKTDibDC::ReplaceColourInRect(const CKTRect& rect, uint32_t oldColor, uint32_t newColor) {
  ForBox(*this, BoxIn(*this, rect), [&](uint32_t& p, int64_t, int64_t) {
    // The comparison covers the alpha byte too, so the same colour with another alpha is left
    // alone.
    if (p == oldColor) p = newColor;
  });
}

void CKTDibDC::MaskShiftRect(const CKTRect& rect, int32_t mode) {
  if (mode < 1 || mode > 3) return;
  // Shifting the whole pixel lets low bits of one byte fall into the byte below, and this mask
  // removes them. In mode 1 it is 0x7F7F7F, and the colour 0xFF8040 becomes 0x7F4020.
  const uint32_t keep = (0xFFu >> mode) * 0x010101u;
  const dibdc_raster::Box box = BoxIn(*this, rect);
  ForBox(*this, box, [&](uint32_t& p, int64_t, int64_t) {
    p = (p & 0xFF000000u) | ((p >> mode) & keep);
  });
  if (!box.IsEmpty()) {
    RecordDirty(this, box.left, box.top, box.right - box.left, box.bottom - box.top);
  }
}

// Collects stretches of pixels that differ from the colour, row by row, and appends them without
// clearing the list. With colour 0, a row of 0, 0, 5, 5, 0, 7 gives a run at 2 of length 2 and one
// at 5 of length 1.
void CKTDibDC::CollectRuns(const CKTRect& rect, uint32_t color, CEdgeList* list) {
  if (list == nullptr) return;
  const dibdc_raster::Box box = BoxIn(*this, rect);
  if (box.IsEmpty() || !dibdc_raster::HasPixels(*this)) return;
  for (int64_t y = box.top; y < box.bottom; ++y) {
    const uint32_t* row = GetPixelPtr(int32_t(box.left), int32_t(y));
    for (int64_t x = box.left; x < box.right;) {
      if (row[x - box.left] == color) {
        ++x;
        continue;
      }
      int64_t end = x;
      while (end < box.right && row[end - box.left] != color) ++end;
      list->Push(int32_t(x), int32_t(y), int32_t(end - x));
      x = end;
    }
  }
}

void CKTDibDC::FillSpansPaired(const CEdgeList& spans, int32_t offset, uint32_t color) {
  // The low 16 bits fill both halves of the pixel, so 0x1234 writes 0x12341234 and the old alpha
  // is overwritten.
  const uint32_t paired = (color & 0xFFFF) * 0x10001u;
  for (int32_t i = 0; i < spans.GetCount(); ++i) {
    const CKTRect span(ClampToInt32(int64_t{spans.GetX(i)} + offset), spans.GetY(i),
                       spans.GetLength(i), 1);
    ForBox(*this, BoxIn(*this, span), [&](uint32_t& p, int64_t, int64_t) { p = paired; });
  }
}

void CKTDibDC::DrawGradientSpan(int32_t x, int32_t y, int32_t length, bool vertical,
                                uint32_t color, int32_t steps) {
  if (!Usable(this) || length <= 0 || x < 0 || y < 0 || x >= width_ || y >= rows_) return;
  // The start colour is read from the surface, so it must be fetched before the loop writes to the
  // span.
  const uint32_t start = *GetPixelPtr(x, y);
  uint32_t end = color;
  if (end == 0) {
    // With colour 0 the span fades to the pixel just past its end; if that lies off the surface,
    // the start colour is used and the span gets one colour.
    const int64_t nx = vertical ? x : int64_t{x} + length, ny = vertical ? int64_t{y} + length : y;
    end = nx < width_ && ny < rows_ ? *GetPixelPtr(int32_t(nx), int32_t(ny)) : start;
  }
  // The length is known to be positive here, which keeps the clamp limits in order and the divisor
  // at least 1.
  const int64_t count = std::clamp(steps, 1, length);
  for (int64_t k = 0; k < length; ++k) {
    const int64_t px = vertical ? x : x + k, py = vertical ? y + k : y;
    if (px >= width_ || py >= rows_) break;
    // Length 8 with 4 steps gives pairs of pixels with t = 0, 63, 127 and 191, so the end colour
    // itself is not reached inside the span.
    const int64_t step = k * count / length;
    const int64_t t = step * 255 / count;
    int64_t c[4];
    for (int ch = 0; ch < 4; ++ch) {
      c[ch] = (Channel(start, ch) * (255 - t) + Channel(end, ch) * t) / 255;
    }
    *GetPixelPtr(int32_t(px), int32_t(py)) = PackBytes(c);
  }
}

void CKTDibDC::DrawGradientSpans(const CEdgeList& runs, uint32_t color) {
  for (int32_t i = 0; i < runs.GetCount(); ++i) {
    // The tag of the list sets the direction for all its runs, and passing the length as the step
    // count gives a step per pixel.
    DrawGradientSpan(runs.GetX(i), runs.GetY(i), runs.GetLength(i), runs.GetTag() != 0, color,
                     runs.GetLength(i));
  }
}

// Cuts the span to low up to, but not including, high: start -5 and length 20 within 0 to 10
// become 0 and 10. If nothing is left, the length is set to 0 and the start stays as it was.
bool CKTDibDC::ClampSpan(int32_t* start, int32_t* length, int32_t low, int32_t high) {
  if (start == nullptr || length == nullptr) return false;
  const int64_t from = std::max<int64_t>(*start, low);
  const int64_t to = std::min<int64_t>(int64_t{*start} + std::max(*length, 0), high);
  if (to <= from) {
    *length = 0;
    return false;
  }
  *start = int32_t(from);
  *length = int32_t(to - from);
  return true;
}

// The row may lie outside the two ends, in which case the line is extended. From (0, 0) to (10,
// 4), row 2 gives 5; a horizontal line gives x1.
int32_t CKTDibDC::LineXAtY(int32_t row, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (y1 == y2) return x1;
  return ClampToInt32(int64_t{x1} + (int64_t{row} - y1) * (int64_t{x2} - x1) / (int64_t{y2} - y1));
}

bool CKTDibDC::RectIntersectsSurface(const CKTRect& rect) const {
  // Rectangles that merely touch an edge do not count, and the sums are 64-bit so that a large
  // position plus size cannot overflow.
  return rect.width > 0 && rect.height > 0 && rect.x < stride_ && rect.y < rows_ &&
         int64_t{rect.x} + rect.width > 0 && int64_t{rect.y} + rect.height > 0;
}

void CKTDibDC::TraceArguments(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  std::printf("%d %d %d %d %d %d at %d,%d\n", a, b, c, d, e, f, positionX_, positionY_);
}

int32_t CKTDibDC::IsRootless() const {
  const CKTDibDC* surface = this;
  while (surface->parent_ != nullptr) surface = surface->parent_;
  return 0;
}
