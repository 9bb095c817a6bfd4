#pragma once
// CAlphaDIB: the 32-bit surface for pictures with transparency. Its alpha byte is
// coverage (0 transparent, 255 opaque) and the alpha flags say whether the colour bytes
// are already multiplied by it. Decoded pictures are built here, premultiplied and then
// uploaded as textures.
#include <cstdint>

#include "dibdc.h"

class CAlphaDIB : public CKTDibDC {
 public:
  // Alpha flag: the colour bytes are premultiplied by alpha.
  static constexpr int32_t kAlphaPremultiplied = 2;

  // The fifth argument is kept for the callers that pass it (0x400); it has no effect.
  // The pixels always start as 0 (transparent black), the columns past the width too.
  CAlphaDIB(int32_t width, int32_t height, int32_t x = 0, int32_t y = 0, int32_t unused = 0,
            int32_t alphaFlags = 0);
  ~CAlphaDIB() override;

  int32_t GetAlphaFlags() const { return alphaFlags_; }
  void SetAlphaFlags(int32_t flags) { alphaFlags_ = flags; }

  // Every word of stride x rows becomes `value`.
  void FillPixels(uint32_t value);
  // Multiplies the colour bytes by alpha (c * a / 256) once; a premultiplied surface is
  // left alone. Returns 1.
  int32_t PremultiplyAlpha();

  // The colour word is written unchanged, premultiplied or not.
  void FillRect(uint32_t color, int32_t x, int32_t y, int32_t width, int32_t height) override;
  void FillRect(uint32_t color, const CKTRect& rect) override;
  void Flush() override {}
  void Sync() override {}
  CAlphaDIB* AsAlphaDIB() override { return this; }

  // Derived surfaces are CAlphaDIBs with this surface's alpha flags; the flags argument
  // has no effect. Bilinear weights are in 128ths and interpolate alpha too.
  CAlphaDIB* CreateResizedNearest(int32_t width, int32_t height, uint32_t flags) override;
  CAlphaDIB* CreateResized(int32_t width, int32_t height, uint32_t flags) override;
  CAlphaDIB* Clone(uint32_t flags) override;
  CAlphaDIB* CreateFlipped(bool horizontal, bool vertical) override;
  CAlphaDIB* CreateReduced(int32_t factor) override;
  CAlphaDIB* CreateShrunk(int32_t width, int32_t height, uint32_t flags);

  // Composes the line colour over the pixel with coverage 255 - k (k the distance in
  // 255ths of 1.5 pixels); the alpha byte takes the combined coverage.
  void BlendPixelAA(uint32_t colorRB, uint32_t colorG, uint32_t* pixel,
                    int32_t distance) override;
  // All four channels move towards the colour by m = alpha * 256 / 255 (clipped to
  // GetClipRect); alpha 255 gives the colour word.
  void FillRectAlpha(const CKTRect& rect, uint32_t color, int32_t alpha) override;
  // Without kFlagHighlightColor the light is written as white coverage (alpha = the
  // light), replacing the pixels; the band is indented on every row and corners fade
  // both ends. With the flag they add light like any surface.
  void HighlightCorner(int32_t y, int32_t count, int32_t radius, int32_t from, int32_t to,
                       int32_t inset, bool bottomUp, bool roundLeft, bool roundRight) override;
  void HighlightBand(int32_t y, int32_t rowOffset, int32_t x0, int32_t circleRadius,
                     int32_t count, int32_t from, int32_t to) override;
  void HighlightRows(int32_t y, int32_t count, int32_t from, int32_t to, int32_t inset) override;
  // Adds (red, green, blue) to every visible pixel, saturating, and clears alpha; the
  // point list is only reported in a trace line.
  virtual void AddRGBToAll(int32_t red, int32_t green, int32_t blue, const CPointList* points);

  // A soft frame of `bands` nested one-pixel bands along the edges, alpha going from
  // alphaFrom (outermost) towards alphaTo and colour stepping from `color` by
  // (color - colorTo) x band / bands per byte, modulo 256, with
  // rounded fading corners of radius bands + extra for the corners set in cornerMask
  // (1 bottom-left, 2 top-left, 4 top-right, 8 bottom-right). With fillFirst the whole
  // surface is first filled with `color` at alpha 255.
  void DrawEdgeGradient(int32_t bands, int32_t extra, uint32_t colorTo, uint32_t color,
                        int32_t cornerMask, int32_t alphaTo, int32_t alphaFrom,
                        bool fillFirst);
  // Makes the corners outside a circle of radius + 1/2 transparent.
  void ClearCornerAlpha(int32_t radius);
  // Scales every alpha byte by percent.
  void ScaleAlpha(int32_t percent);

 private:
  // Band i of DrawEdgeGradient as a pixel word.
  static uint32_t EdgeBandValue(int32_t band, int32_t bands, uint32_t colorTo, uint32_t color,
                                int32_t alphaTo, int32_t alphaFrom);
  CAlphaDIB* NewSibling(int32_t width, int32_t height) const;

  int32_t alphaFlags_ = 0;
};

// One row of `width` 0xAABBGGRR words with the colour bytes multiplied by alpha (c * a / 256),
// as CAlphaDIB::PremultiplyAlpha does; the PNG decoder applies it row by row.
void PremultiplyAlphaRow(uint32_t* row, int32_t width);
