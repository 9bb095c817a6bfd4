#pragma once
// CAlphaMAP: an 8-bit coverage mask, one byte a pixel, row after row. Widgets draw into it
// on the CPU and upload it as a GL_ALPHA texture (the text badge, the drawing pad).
#include <cstdint>

class CAlphaMAP {
 public:
  // Sizes are rounded up to multiples of 4; negative sizes count as 0. The block starts
  // cleared.
  CAlphaMAP(int width, int height);
  virtual ~CAlphaMAP();
  CAlphaMAP(const CAlphaMAP&) = delete;
  CAlphaMAP& operator=(const CAlphaMAP&) = delete;

  void Clear();
  // The byte at (x, y); null (after a report) for a point outside the mask.
  uint8_t* PixelAt(int x, int y);
  // A rounded rectangle over the whole mask with anti-aliased corners of `radius`, clamped
  // to half the smaller side.
  void FillRoundRect(int radius);

  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  uint8_t* GetBits() { return m_bits; }
  const uint8_t* GetBits() const { return m_bits; }

 private:
  int m_width = 0;
  int m_height = 0;
  uint8_t* m_bits = nullptr;
};
