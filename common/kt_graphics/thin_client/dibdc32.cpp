#include "dibdc32.h"

#include <cstring>
#include <new>

#include "dibdc.h"
#include "dibprimitive.h"
#include "gl_es.h"
#include "graphstore.h"
#include "image_items.h"
#include "ktreport.h"
#include "resource_cache.h"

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

namespace {

// The digest's cache entry decoded as the store decoded it when it arrived (GIF entries as
// GIF, the rest as PNG); null when the entry is gone or does not decode.
CDIBDC32* DecodeCacheEntry(const std::vector<uint8_t>& digest) {
  CResourceManager* cache = g_pGraphicStore != nullptr ? g_pGraphicStore->GetResourceManager()
                                                       : nullptr;
  CResourceData data;
  if (cache == nullptr || !cache->Load(digest.data(), &data)) return nullptr;
  const size_t length = static_cast<size_t>(data.GetLength());
  return data.GetKind() == CResourceManager::kKindGIF ? LoadGIFToDIBDC32(data.GetData(), length)
                                                      : LoadPNGToDIBDC32(data.GetData(), length);
}

// A new item decoded from a source, or null. `all` takes every kind; otherwise only the
// kinds a scaled copy may be made from (PNG, GIF, digest).
CDIBDC32* DecodeSource(const std::vector<uint8_t>& source, int kind, bool all) {
  const uint8_t* bytes = source.data();
  const size_t length = source.size();
  switch (kind) {
    case CDIBDC32::kSourcePNG:
      return LoadPNGToDIBDC32(bytes, length);
    case CDIBDC32::kSourceGIF:
      return LoadGIFToDIBDC32(bytes, length);
    case CDIBDC32::kSourceQCF:
      return all ? LoadQCF1(bytes, length) : nullptr;
    case CDIBDC32::kSourceSkin:
      // Refuses fewer than the 20 bytes of the template id and its parameters.
      return all ? LoadQCF2(g_pGraphicStore, bytes, length) : nullptr;
    case CDIBDC32::kSourceDigest:
      if (length != 16) {
        // Anything else is no digest: reading 16 bytes of it would run past the source.
        ReportAssertion("dibdc32", all ? 476 : 352, 1);
        return nullptr;
      }
      return DecodeCacheEntry(source);
    default:
      return nullptr;
  }
}

}  // namespace

void CDIBDC32::SetSource(const uint8_t* bytes, int length, int kind) {
  m_source.clear();
  m_source.shrink_to_fit();
  m_sourceKind = kind;
  if (bytes == nullptr || length < 1) return;
  m_source.assign(bytes, bytes + length);
}

void CDIBDC32::LoadDeferred() {
  if (m_pixels != nullptr || m_source.empty()) return;
  CDIBDC32* decoded = DecodeSource(m_source, m_sourceKind, true);
  if (decoded == nullptr) return;
  m_pixels = decoded->m_pixels;
  decoded->m_pixels = nullptr;
  decoded->Release();
  if (m_pixels->GetWidth() != m_width || m_pixels->GetHeight() != m_height) {
    // The template behind a skin source may have changed its size since.
    m_width = m_pixels->GetWidth();
    m_height = m_pixels->GetHeight();
    m_bounds = CKTRect(0, 0, m_width, m_height);
    m_rowSpans.clear();
  }
}

CDIBDC32* CDIBDC32::CreateResized(int size) {
  if (size < 1 || (size >= m_width && size >= m_height)) return nullptr;
  // An item whose pixels went to the GPU decodes them again from its source; the decoded
  // pixels stay for its next texture.
  if (m_pixels == nullptr && !m_source.empty()) {
    CDIBDC32* decoded = DecodeSource(m_source, m_sourceKind, false);
    if (decoded != nullptr) {
      if (decoded->m_width == m_width && decoded->m_height == m_height) {
        m_pixels = decoded->m_pixels;
        decoded->m_pixels = nullptr;
      }
      decoded->Release();
    }
  }
  if (m_pixels == nullptr) return nullptr;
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
  item->m_source = m_source;
  item->m_sourceKind = m_sourceKind;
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
