/*
 * Builds the 32-bit alpha surface, cleared to transparent black, and multiplies its colour bytes
 * by alpha in place. A flag bit records the multiplication, so a second call changes nothing;
 * whoever writes unmultiplied pixels afterwards must clear the bit before multiplying again.
 */
#include "alphadib.h"

#include <algorithm>

CAlphaDIB::CAlphaDIB(int32_t width, int32_t height, int32_t x, int32_t y, int32_t /*unused*/,
                     int32_t alphaFlags)
    : CKTDibDC(width, height, x, y, 0, 0), alphaFlags_(alphaFlags) {
  // Cleared whatever the flags say: a loader that leaves part of a picture undecoded
  // must not hand on whatever the allocator returned.
  FillPixels(0);
}

CAlphaDIB::~CAlphaDIB() = default;

void CAlphaDIB::FillPixels(uint32_t value) {
  if (pixels_ == nullptr) return;
  std::fill(pixels_, pixels_ + int64_t{stride_} * rows_, value);
}

// The shift divides by 256, so 200 at alpha 128 becomes 100 and 255 at alpha 255 becomes 254.
// Alpha itself is kept.
void PremultiplyAlphaRow(uint32_t* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t p = row[x];
    const uint32_t a = p >> 24;
    const uint32_t r = (p & 0xFF) * a >> 8;
    const uint32_t g = (p >> 8 & 0xFF) * a >> 8;
    const uint32_t b = (p >> 16 & 0xFF) * a >> 8;
    row[x] = (a << 24) | (b << 16) | (g << 8) | r;
  }
}

int32_t CAlphaDIB::PremultiplyAlpha() {
  if ((alphaFlags_ & kAlphaPremultiplied) != 0) return 1;
  if (pixels_ != nullptr) {
    // Keeps the loop inside the allocated rows whatever height_ says.
    const int32_t height = std::clamp(height_, 0, rows_);
    for (int32_t y = 0; y < height; ++y) {
      PremultiplyAlphaRow(pixels_ + int64_t{y} * stride_, width_);
    }
  }
  alphaFlags_ |= kAlphaPremultiplied;
  return 1;
}

void CAlphaDIB::FillRect(uint32_t color, int32_t x, int32_t y, int32_t width, int32_t height) {
  CKTDibDC::FillRect(color, x, y, width, height);
}

void CAlphaDIB::FillRect(uint32_t color, const CKTRect& rect) {
  CKTDibDC::FillRect(color, rect);
}
