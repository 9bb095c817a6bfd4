#include "dibdc32.h"

#include "dibdc.h"

CDIBDC32::CDIBDC32(CKTDibDC* pixels)
    : m_pixels(pixels),
      m_width(pixels != nullptr ? pixels->GetWidth() : 0),
      m_height(pixels != nullptr ? pixels->GetHeight() : 0),
      m_bounds(0, 0, m_width, m_height) {}

CDIBDC32::~CDIBDC32() { delete m_pixels; }

int CDIBDC32::Release() {
  const int count = --m_refCount;
  if (count == 0) delete this;
  return count;
}
