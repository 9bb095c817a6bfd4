/*
 * Allocates the whole picture block in the constructor and hands out bounds-checked pixel
 * addresses; the size fields are set only once the allocation has succeeded.
 */
#include "rgb_buf.h"

#include <new>

#include "ktreport.h"
#include "pixel_limits.h"

namespace {
constexpr int kSpareRows = 4;
}

CRGBBuf::CRGBBuf(int width, int height, int bytesPerPixel) {
  // The pitch is at most width + 3, so checking that sum covers the rounded rows as well as the
  // spare ones.
  if ((bytesPerPixel != 1 && bytesPerPixel != 3) || width < 1 || height < 1 ||
      !IsSurfaceSizeAllowed(int64_t{width} + 3, int64_t{height} + kSpareRows)) {
    LogError("ERROR: CRGBBuf: refused %dx%d at %d bytes a pixel\n", width, height,
             bytesPerPixel);
    return;
  }
  // Rounds up to a multiple of 4: width 5 gives 8 & ~3 = 8.
  const int pitch = (width + 3) & ~3;
  const int64_t blockSize = (int64_t{height} + kSpareRows) * pitch * bytesPerPixel;
  m_block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(blockSize)]);
  if (!m_block) {
    LogError("ERROR: CRGBBuf: no memory for %dx%d\n", width, height);
    return;
  }
  m_bytesPerPixel = bytesPerPixel;
  m_width = width;
  m_pitch = pitch;
  m_height = height;
  m_blockSize = blockSize;
}

uint8_t* CRGBBuf::GetPixel(int x, int y) {
  if (!m_block || x < 0 || y < 0 || x >= m_width || y >= m_height) return nullptr;
  return m_block.get() + (static_cast<int64_t>(x) + static_cast<int64_t>(y) * m_pitch) *
                             m_bytesPerPixel;
}
