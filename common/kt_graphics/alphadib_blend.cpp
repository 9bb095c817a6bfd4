// Pixel blends of the alpha surface, where the alpha byte is coverage and takes part.
#include <algorithm>

#include "alphadib.h"
#include "dibdc_highlight.h"
#include "dibdc_pixelops.h"
#include "ktreport.h"
#include "shadepoly.h"

using dibdc_pixelops::Channel;

// A distance of 1500 or more gives k = 255 and no line colour. At 750, k is 127: over a
// transparent pixel the coverage is 128 and the colour bytes are the line's own, since the
// weighted sum is divided by the coverage again.
void CAlphaDIB::BlendPixelAA(uint32_t colorRB, uint32_t colorG, uint32_t* pixel,
                             int32_t distance) {
  const int64_t k = std::clamp<int64_t>(int64_t{distance} * 255 / 1500, 0, 255);
  const uint32_t p = *pixel;
  const int64_t pixelAlpha = Channel(p, 3);
  const int64_t coverage = 255 - k + k * pixelAlpha / 256;
  // Reached with k = 255 over a pixel of alpha 0 or 1; the division below needs a coverage above
  // 0.
  if (coverage == 0) {
    *pixel = 0;
    return;
  }
  const uint32_t color = colorRB | colorG;
  uint32_t out = static_cast<uint32_t>(coverage) << 24;
  for (int c = 0; c < 3; ++c) {
    const int64_t value =
        (Channel(color, c) * (255 - k) + Channel(p, c) * pixelAlpha * k / 256) / coverage;
    // The coverage is rounded down, so the quotient can pass 255: white over white with k = 254
    // and pixel alpha 1 gives 508 / 1. Unclamped it would spill into the next channel.
    out |= dibdc_pixelops::SaturateByte(value) << (8 * c);
  }
  *pixel = out;
}

// Alpha 255 makes m 256, which leaves the old pixel no weight. Alpha 128 makes m 128, so a channel
// of 200 filled with 100 becomes 100 + 50 = 150. The two weights add up to 256, so a sum stays
// within its byte.
void CAlphaDIB::FillRectAlpha(const CKTRect& rect, uint32_t color, int32_t alpha) {
  const uint32_t m = static_cast<uint32_t>(std::clamp(alpha, 0, 255)) * 256 / 255;
  uint32_t colorShare[4];
  for (int c = 0; c < 4; ++c) colorShare[c] = Channel(color, c) * m / 256;
  const dibdc_raster::Box box = dibdc_pixelops::ClippedBox(*this, rect);
  dibdc_pixelops::ForEachPixel(*this, box, [&](uint32_t& p, int64_t, int64_t) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) out |= (Channel(p, c) * (256 - m) / 256 + colorShare[c]) << (8 * c);
    p = out;
  });
}

namespace {

// Shared by the three highlight methods below, so that corners, bands and rows follow the same
// rules.
dibdc_highlight::Style CoverageStyle() {
  dibdc_highlight::Style style;
  style.coverage = true;
  style.indentEveryRow = true;
  style.roundBothEnds = true;
  return style;
}

}  // namespace

void CAlphaDIB::HighlightCorner(int32_t y, int32_t count, int32_t radius, int32_t from,
                                int32_t to, int32_t inset, bool bottomUp, bool roundLeft,
                                bool roundRight) {
  // The flag is read on each call, so it must stay the same while one highlight is drawn from
  // several calls.
  if ((GetFlags() & kFlagHighlightColor) != 0) {
    CKTDibDC::HighlightCorner(y, count, radius, from, to, inset, bottomUp, roundLeft, roundRight);
    return;
  }
  dibdc_highlight::Corner(*this, CoverageStyle(), y, count, radius, from, to, inset, bottomUp,
                          roundLeft, roundRight);
}

void CAlphaDIB::HighlightBand(int32_t y, int32_t rowOffset, int32_t x0, int32_t circleRadius,
                              int32_t count, int32_t from, int32_t to) {
  if ((GetFlags() & kFlagHighlightColor) != 0) {
    CKTDibDC::HighlightBand(y, rowOffset, x0, circleRadius, count, from, to);
    return;
  }
  dibdc_highlight::Band(*this, CoverageStyle(), y, rowOffset, x0, circleRadius, count, from, to);
}

void CAlphaDIB::HighlightRows(int32_t y, int32_t count, int32_t from, int32_t to,
                              int32_t inset) {
  if ((GetFlags() & kFlagHighlightColor) != 0) {
    CKTDibDC::HighlightRows(y, count, from, to, inset);
    return;
  }
  dibdc_highlight::Rows(*this, CoverageStyle(), y, count, from, to, inset);
}

// A null point list is logged as 0 points. The mask drops the alpha byte after the addition, so
// touched pixels end with coverage 0.
void CAlphaDIB::AddRGBToAll(int32_t red, int32_t green, int32_t blue, const CPointList* points) {
  LogInfo("INFO: AddRGBToAll over %d points", points != nullptr ? points->GetCount() : 0);
  const dibdc_raster::Box all{0, 0, width_, rows_};
  dibdc_pixelops::ForEachPixel(*this, all, [&](uint32_t& p, int64_t, int64_t) {
    p = dibdc_pixelops::AddChannels(p, red, green, blue) & 0xFFFFFF;
  });
}
