#include "dibdc32.h"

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
  // A picture GL refused keeps a texture of -1, which draws nothing.
  m_texture = new CGLDIB(m_pixels, 0);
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
  const int count = --m_refCount;
  if (count == 0) delete this;
  return count;
}
