#pragma once
// CDIBDC32: a graphic-store item, one picture with the controller's id. It owns the
// decoded surface until the picture becomes a texture; references are counted.
#include <cstdint>

#include "ktrect.h"

class CGLDIB;
class CKTDibDC;

class CDIBDC32 {
 public:
  // Takes ownership of `pixels`; the bounds are the whole picture; count 1.
  explicit CDIBDC32(CKTDibDC* pixels);
  CDIBDC32(const CDIBDC32&) = delete;
  CDIBDC32& operator=(const CDIBDC32&) = delete;

  int AddRef() { return ++m_refCount; }
  // Deletes the item when the last reference goes; answers the new count.
  int Release();

  CKTDibDC* GetDIB() const { return m_pixels; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  const CKTRect& GetBounds() const { return m_bounds; }

  // The item's texture, made on first use from the pixels (which then go); null when
  // neither exists. UI thread only.
  CGLDIB* GetGLDIB();
  // After a lost GL context: drop the texture without deleting its GL name.
  void ForgetGLTexture();

 protected:
  // Items are released, never deleted directly.
  virtual ~CDIBDC32();

 private:
  CKTDibDC* m_pixels = nullptr;
  CGLDIB* m_texture = nullptr;
  int m_sizeKey = 0;
  uint32_t m_id = 0;
  uint32_t m_flags = 0;
  int m_sliceX = 0;
  int m_sliceY = 0;
  int m_refCount = 1;
  int m_width = 0;
  int m_height = 0;
  int m_insets[4] = {};
  CKTRect m_bounds;
};
