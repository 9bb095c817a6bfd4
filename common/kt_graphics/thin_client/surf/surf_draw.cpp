/*
 * Allocates and fills a byte mask on the CPU. The constructor settles both sides and owns one heap
 * block that the destructor frees. When the area is zero or the allocation fails, both sides are 0
 * and the pointer is null: Clear and FillRoundRect then return at once, and PixelAt rejects every
 * point. Rows follow each other without padding, so a pixel's byte is at y * width + x.
 */
#include "surf_draw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dibdc_pixelops.h"
#include "ktreport.h"

namespace {

int RoundUp4(int value) {
  if (value <= 0) return 0;
  // Sizes near INT_MAX cannot be allocated anyway; keep the arithmetic in range.
  if (value > (1 << 28)) return 0;
  // Adding 3 and clearing the two low bits rounds up: 5 becomes 8, while 8 stays 8.
  return (value + 3) & ~3;
}

}  // namespace

CAlphaMAP::CAlphaMAP(int width, int height) {
  m_width = RoundUp4(width);
  m_height = RoundUp4(height);
  const size_t bytes = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
  if (bytes == 0) {
    m_width = m_height = 0;
    return;
  }
  // Zeroed: a mask that is drawn into before Clear must not show old heap bytes.
  m_bits = new (std::nothrow) uint8_t[bytes]();
  if (m_bits == nullptr) {
    LogError("alpha mask of %dx%d not allocated", m_width, m_height);
    m_width = m_height = 0;
  }
}

CAlphaMAP::~CAlphaMAP() { delete[] m_bits; }

void CAlphaMAP::Clear() {
  if (m_bits != nullptr) std::memset(m_bits, 0, static_cast<size_t>(m_width) * m_height);
}

uint8_t* CAlphaMAP::PixelAt(int x, int y) {
  if (x < 0 || x >= m_width) {
    ReportAssertion("common/kt_graphics/thin_client/surf/surf_draw", 57, 1);
    return nullptr;
  }
  if (y < 0 || y >= m_height) {
    ReportAssertion("common/kt_graphics/thin_client/surf/surf_draw", 58, 1);
    return nullptr;
  }
  return m_bits + static_cast<size_t>(y) * m_width + x;
}

void CAlphaMAP::FillRoundRect(int radius) {
  if (m_bits == nullptr) return;
  const int W = m_width;
  const int H = m_height;
  // At most half the smaller side, so the four corner squares cannot overlap: 8x4 with radius 10
  // uses 2.
  const int r = std::clamp(radius, 0, std::min(W, H) / 2);
  auto put = [&](int x, int y, uint8_t v) { m_bits[static_cast<size_t>(y) * W + x] = v; };
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < r; ++j) {
      // Distances are in sixteenths of a pixel. Coverage fades over the last 16 units inside the
      // arc, so a gap of 8 gives 8 * 255 / 16 = 127.
      const int64_t a = 16 * int64_t(i);
      const int64_t b = 16 * int64_t(r - j);
      const int d = static_cast<int>(dibdc_pixelops::ISqrt64(a * a + b * b));
      const int edge = 16 * r;
      uint8_t v = 255;
      if (d >= edge) {
        v = 0;
      } else if (edge - d < 16) {
        v = static_cast<uint8_t>((edge - d) * 255 / 16);
      }
      put(j, r - 1 - i, v);
      put(W - 1 - j, r - 1 - i, v);
      put(j, H - r + i, v);
      put(W - 1 - j, H - r + i, v);
    }
  }
  for (int y = r; y < H - r; ++y) {
    if (W > 2) std::memset(m_bits + static_cast<size_t>(y) * W + 1, 255, static_cast<size_t>(W - 2));
  }
  for (int y = 0; y < r; ++y) {
    if (W - 2 * r > 0) {
      std::memset(m_bits + static_cast<size_t>(y) * W + r, 255, static_cast<size_t>(W - 2 * r));
      std::memset(m_bits + static_cast<size_t>(H - 1 - y) * W + r, 255,
                  static_cast<size_t>(W - 2 * r));
    }
  }
}
