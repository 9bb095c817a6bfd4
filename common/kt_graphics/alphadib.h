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

 private:
  int32_t alphaFlags_ = 0;
};
