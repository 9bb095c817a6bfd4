#include "dibdc32.h"

#include <cstring>
#include <new>

#include "dibdc.h"
#include "gl_es.h"

CDIBDC32::CDIBDC32(CKTDibDC* pixels)
    : m_pixels(pixels),
      m_width(pixels != nullptr ? pixels->GetWidth() : 0),
      m_height(pixels != nullptr ? pixels->GetHeight() : 0),
      m_bounds(0, 0, m_width, m_height) {}

CDIBDC32::~CDIBDC32() {
  if (m_texture != nullptr) m_texture->Release();
  delete m_pixels;
}

CGLDIB* CDIBDC32::GetGLDIB() {
  if (m_texture != nullptr) return m_texture;
  if (m_pixels == nullptr) return nullptr;
  // A picture GL refused keeps a texture of -1, which draws nothing. Pictures of the store
  // come and go in a few sizes: their storage is reused through the texture pool.
  m_texture = new CGLDIB(m_pixels, CGLDIB::kFlagPooled);
  delete m_pixels;
  m_pixels = nullptr;
  return m_texture;
}

void CDIBDC32::ForgetGLTexture() {
  if (m_texture == nullptr) return;
  m_texture->DetachTexture();
  m_texture->Release();
  m_texture = nullptr;
}

int CDIBDC32::Release() {
  const int count = m_refCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

void CDIBDC32::SetHash(const uint8_t hash[16]) { std::memcpy(m_hash, hash, sizeof(m_hash)); }

bool CDIBDC32::HasHash(const uint8_t hash[16]) const {
  return std::memcmp(m_hash, hash, sizeof(m_hash)) == 0;
}

CDIBDC32* CDIBDC32::CreateResized(int size) const {
  if (m_pixels == nullptr || size < 1 || (size >= m_width && size >= m_height)) return nullptr;
  int width;
  int height;
  if (m_width > m_height) {
    width = size;
    height = static_cast<int>(int64_t{size} * m_height / m_width);
  } else {
    height = size;
    width = static_cast<int>(int64_t{size} * m_width / m_height);
  }
  CKTDibDC* shrunk = m_pixels->CreateShrunk(width, height, CKTDibDC::kSourceFlags);
  if (shrunk == nullptr) return nullptr;
  CDIBDC32* item = new (std::nothrow) CDIBDC32(shrunk);
  if (item == nullptr) {
    delete shrunk;
    return nullptr;
  }
  item->m_id = m_id;
  item->m_sizeKey = size;
  return item;
}

void CDIBDC32::ComputeOpaqueBounds() {
  if (m_pixels == nullptr || m_width < 1 || m_height < 1) return;
  const uint32_t* pixels = m_pixels->GetPixels();
  if (pixels == nullptr) return;
  const int pitch = m_pixels->GetRowPitch();
  int left = m_width;
  int right = -1;
  int top = m_height;
  int bottom = -1;
  for (int y = 0; y < m_height; ++y) {
    const uint32_t* row = pixels + static_cast<int64_t>(y) * pitch;
    for (int x = 0; x < m_width; ++x) {
      if ((row[x] >> 24) < kBoundsAlphaMin) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      bottom = y;
    }
  }
  if (right < 0) return;  // nothing visible: the whole picture stays
  m_bounds = CKTRect(left, top, right - left + 1, bottom - top + 1);
}

void CDIBDC32::BuildRowSpans() {
  m_rowSpans.clear();
  if (m_pixels == nullptr || m_width < 1 || m_height < 1) return;
  const uint32_t* pixels = m_pixels->GetPixels();
  if (pixels == nullptr) return;
  const int pitch = m_pixels->GetRowPitch();
  m_rowSpans.resize(static_cast<size_t>(m_height));
  for (int y = 0; y < m_height; ++y) {
    const uint32_t* row = pixels + static_cast<int64_t>(y) * pitch;
    RowSpan span{m_width, m_width};
    for (int x = 0; x < m_width; ++x) {
      if ((row[x] >> 24) == 0) continue;
      if (span.first == m_width) span.first = x;
      span.last = x;
    }
    m_rowSpans[static_cast<size_t>(y)] = span;
  }
}

bool CDIBDC32::HitTest(int x, int y) const {
  if (m_rowSpans.empty()) return true;
  if (y < 0 || y >= static_cast<int>(m_rowSpans.size())) return false;
  const RowSpan& span = m_rowSpans[static_cast<size_t>(y)];
  return span.first <= x && x <= span.last;
}
