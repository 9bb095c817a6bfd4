// The store's tables: items, skin templates, GLSL program records and the built-in images,
// and the lookups surfaces make while drawing.
#include <cstring>
#include <new>

#include "builtin_images.h"
#include "dibdc.h"
#include "dibdc32.h"
#include "dibprimitive.h"
#include "glsl_prog.h"
#include "graphstore.h"
#include "image_items.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "pngload.h"
#include "alphadib.h"
#include "resource_cache.h"

// Takes over the caller's reference in both cases: the table keeps it, or it is released when 512
// items are already there. After false the caller must not use the item through that reference.
bool CGraphicStore::AppendItem(CDIBDC32* item) {
  CKTLock lock(&m_storeLock);
  if (m_items.size() >= static_cast<size_t>(kMaxItems)) {
    LogError("GraphicStore is FULL!");
    item->Release();
    return false;
  }
  m_items.push_back(item);
  return true;
}

// Tries the exact size first, then takes the first item with the id and makes the size from it.
// Size 0 asks for the picture as received. The lock is held from search to append, so two threads
// cannot both add the same variant.
CDIBDC32* CGraphicStore::GetItem(uint32_t id, int size) {
  CKTLock lock(&m_storeLock);
  if (size != 0) {
    for (CDIBDC32* item : m_items) {
      if (item->GetId() == id && item->HasSizeKey(size)) return item;
    }
  }
  // A variant is appended behind the item it was made from, so the first match in table order is
  // that item and not its variant.
  CDIBDC32* found = nullptr;
  for (CDIBDC32* item : m_items) {
    if (item->GetId() == id) {
      found = item;
      break;
    }
  }
  if (found == nullptr) {
    // Id 0 is searched like others, but a miss is not logged.
    if (id != 0) LogError("Error no item ID (0x%08X)", id);
    return nullptr;
  }
  if (size == 0) return found;
  // A full table keeps its size: the picture as received serves the request.
  if (m_items.size() >= static_cast<size_t>(kMaxItems)) return found;
  CDIBDC32* variant = found->CreateResized(size);
  // A failed resize still answers with the picture as received; null from this method means that
  // no item has the id.
  if (variant == nullptr) return found;
  variant->ComputeOpaqueBounds();
  m_items.push_back(variant);
  return variant;
}

// Searches the table, then the resource cache. A cache hit is decoded with the store lock held and
// appended, so the next lookup ends in the table. With a full table the cache is not asked, as the
// result could not be kept.
CDIBDC32* CGraphicStore::FindItemByHash(const uint8_t hash[16]) {
  CKTLock lock(&m_storeLock);
  for (CDIBDC32* item : m_items) {
    if (item->HasHash(hash)) return item;
  }
  if (m_items.size() >= static_cast<size_t>(kMaxItems) || m_resourceManager == nullptr) {
    return nullptr;
  }
  CResourceData data;
  if (!m_resourceManager->Load(hash, &data)) return nullptr;
  CDIBDC32* item = nullptr;
  if (data.GetKind() == CResourceManager::kKindPNG) {
    item = LoadPNGToDIBDC32(data.GetData(), static_cast<size_t>(data.GetLength()));
  } else if (data.GetKind() == CResourceManager::kKindJPEG) {
    item = LoadJPEGToDIBDC32(data.GetData(), static_cast<size_t>(data.GetLength()));
  }
  // Null after a failed decode and for a kind other than PNG or JPEG. Nothing is stored then, so
  // the next lookup asks the cache again.
  if (item == nullptr) return nullptr;
  // A lookup by hash brings no id, so items loaded this way share this one and are told apart by
  // their hash.
  item->SetId(0xFFFFFFFFu);
  item->SetHash(hash);
  m_items.push_back(item);
  return item;
}

// An empty slot also gives null, but only an index out of range is reported.
CDIBDC32* CGraphicStore::GetBuiltinImage(int index) {
  if (index < 0 || index >= kBuiltinSlots) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return nullptr;
  }
  CKTLock lock(&m_storeLock);
  return m_builtins[index];
}

// Each failure returns before the slot is touched, so the image that was there stays in use.
void CGraphicStore::LoadBuiltinImage(int index, int resourceId, int maxWidth, int maxHeight) {
  if (index < 0 || index >= kBuiltinSlots) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  const BuiltinResource* resource = FindBuiltinResource(resourceId);
  if (resource == nullptr) return;
  CKTDibDC* pixels = LoadPNGFromMemory(resource->data, resource->length, 0);
  if (pixels == nullptr) return;
  if (maxWidth > 0 && maxHeight > 0) {
    const int width = pixels->GetWidth();
    const int height = pixels->GetHeight();
    // Each side as a percentage of its limit, in 64 bits so the product cannot overflow. Up to 125
    // the image stays as it is. For 300 x 200 with limits of 200 x 200, rx is 150 and ry 100, so
    // the width becomes 200 and the height 200 * 200 / 300 = 133.
    const int64_t rx = int64_t{width} * 100 / maxWidth;
    const int64_t ry = int64_t{height} * 100 / maxHeight;
    if ((rx > ry ? rx : ry) > 125) {
      int newWidth;
      int newHeight;
      if (rx > ry) {
        newWidth = maxWidth;
        newHeight = static_cast<int>(int64_t{height} * maxWidth / width);
      } else {
        newHeight = maxHeight;
        newWidth = static_cast<int>(int64_t{width} * maxHeight / height);
      }
      CKTDibDC* shrunk = pixels->CreateShrunk(newWidth, newHeight, CKTDibDC::kSourceFlags);
      // If shrinking fails, the image is used at its full size.
      if (shrunk != nullptr) {
        delete pixels;
        pixels = shrunk;
      }
    }
  }
  // The item takes over the pixels; they are deleted here only when it could not be made.
  CDIBDC32* item = new (std::nothrow) CDIBDC32(pixels);
  if (item == nullptr) {
    delete pixels;
    return;
  }
  item->SetId(static_cast<uint32_t>(index));
  CDIBDC32* old;
  {
    CKTLock lock(&m_storeLock);
    old = m_builtins[index];
    m_builtins[index] = item;
  }
  // Queued after the store lock is dropped, so the two locks are not nested, and the old image's
  // texture can go on the UI thread.
  if (old != nullptr) QueueReleaseItem(old);
}

std::shared_ptr<const CGLSLProg> CGraphicStore::FindGLSLProgram(const uint8_t id[16]) {
  CKTLock lock(&m_storeLock);
  for (const std::shared_ptr<const CGLSLProg>& prog : m_programs) {
    if (std::memcmp(prog->GetId(), id, 16) == 0) return prog;
  }
  return nullptr;
}

CDIBPrimitive* CGraphicStore::FindPrimitive(uint32_t id) {
  CKTLock lock(&m_storeLock);
  for (CDIBPrimitive* primitive : m_templates) {
    if (primitive->GetId() == id) return primitive;
  }
  if (id != 0) LogError("Error can't find primitive (0x%08X)", id);
  return nullptr;
}

int CGraphicStore::GetItemCount() {
  CKTLock lock(&m_storeLock);
  return static_cast<int>(m_items.size());
}

int CGraphicStore::GetTemplateCount() {
  CKTLock lock(&m_storeLock);
  return static_cast<int>(m_templates.size());
}

int CGraphicStore::GetProgramCount() {
  CKTLock lock(&m_storeLock);
  return static_cast<int>(m_programs.size());
}

// Positions shift when items are removed, and the lock is not held between calls, so a loop up to
// GetItemCount has to expect null.
CDIBDC32* CGraphicStore::GetItemAt(int index) {
  CKTLock lock(&m_storeLock);
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[static_cast<size_t>(index)];
}

std::shared_ptr<const CGLSLProg> CGraphicStore::GetProgramAt(int index) {
  CKTLock lock(&m_storeLock);
  if (index < 0 || index >= static_cast<int>(m_programs.size())) return nullptr;
  return m_programs[static_cast<size_t>(index)];
}

// Removes each entry with the id, as the table can hold one id in several sizes. The items are
// only collected under the store lock and let go after it, so no destructor runs while it is held.
void CGraphicStore::DeleteItem(uint32_t id) {
  std::vector<CDIBDC32*> removed;
  {
    CKTLock lock(&m_storeLock);
    for (size_t i = 0; i < m_items.size();) {
      if (m_items[i]->GetId() == id) {
        removed.push_back(m_items[i]);
        // The next item moves to position i, so i advances only past items that stay.
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  for (CDIBDC32* item : removed) {
    if (g_pMainWnd != nullptr) {
      QueueReleaseItem(item);
    } else {
      item->Release();
    }
  }
}

// Templates are deleted at once and not queued, so a pointer from FindPrimitive must not be used
// after this call.
void CGraphicStore::DeletePrimitive(uint32_t id) {
  CKTLock lock(&m_storeLock);
  for (size_t i = 0; i < m_templates.size();) {
    if (m_templates[i]->GetId() == id) {
      delete m_templates[i];
      m_templates.erase(m_templates.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void CGraphicStore::RemoveGLSLProgram(const uint8_t id[16]) {
  CKTLock lock(&m_storeLock);
  for (size_t i = 0; i < m_programs.size();) {
    if (std::memcmp(m_programs[i]->GetId(), id, 16) == 0) {
      // Drops only the table's reference; a reader that still holds the record keeps it alive.
      m_programs.erase(m_programs.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void CGraphicStore::DeleteProgramsLocked() { m_programs.clear(); }

// The swap empties the table in one step, so a lookup sees all the items or none. Templates,
// programs and built-in images stay.
void CGraphicStore::ReleaseAll() {
  LogInfo("Release All");
  std::vector<CDIBDC32*> items;
  {
    CKTLock lock(&m_storeLock);
    items.swap(m_items);
  }
  for (CDIBDC32* item : items) {
    if (g_pMainWnd != nullptr) {
      QueueReleaseItem(item);
    } else {
      item->Release();
    }
  }
}
