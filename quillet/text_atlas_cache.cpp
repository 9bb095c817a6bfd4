/*
 * Shares glyph atlases through a small slot array, searched linearly. Get looks for a matching
 * height before taking a free slot, so equal heights share one atlas, and every successful Get
 * needs a matching Release.
 */
#include "text_atlas_cache.h"

#include <GL/glew.h>

#include "ktreport.h"
#include "windows_fontserver.h"

CTextAtlasCache::~CTextAtlasCache() { Clear(); }

CTextAtlas* CTextAtlasCache::Get(int pixelHeight) {
  for (CTextAtlas* atlas : m_slots) {
    if (atlas != nullptr && atlas->GetFontHeight() == pixelHeight) {
      atlas->AddRef();
      return atlas;
    }
  }
  int free = -1;
  for (int i = 0; i < kSlots && free < 0; ++i) {
    if (m_slots[i] == nullptr) free = i;
  }
  if (free < 0) return nullptr;
  // A height no texture can hold builds nothing: the atlas is 16 cells high.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // With a texture limit of 16384 the tallest cell is 1024; if the query writes nothing, maxSize
  // stays 0 and every height is refused.
  if (pixelHeight <= 0 || pixelHeight > maxSize / 16) return nullptr;
  CWindowsFontServer fonts;
  CTextAtlas* atlas = fonts.BuildGlyphAtlas(pixelHeight);
  if (atlas == nullptr) return nullptr;
  // No AddRef here: the caller takes the new atlas's first reference.
  m_slots[free] = atlas;
  return atlas;
}

void CTextAtlasCache::Release(CTextAtlas* atlas) {
  if (atlas == nullptr) return;
  for (CTextAtlas*& slot : m_slots) {
    if (slot != atlas) continue;
    if (atlas->Release()) {
      slot = nullptr;
      delete atlas;
    }
    return;
  }
  LogError("text atlas released that the cache does not hold");
}

void CTextAtlasCache::Clear() {
  // Reference counts are ignored, so pointers handed out earlier must not be used afterwards.
  for (CTextAtlas*& slot : m_slots) {
    delete slot;
    slot = nullptr;
  }
}

int CTextAtlasCache::Count() const {
  int count = 0;
  for (const CTextAtlas* atlas : m_slots) count += atlas != nullptr ? 1 : 0;
  return count;
}
