#include "png_dib.h"

#include "alphadib.h"
#include "dibdc.h"
#include "pngload.h"

CKTDibDC* DecodePNGToDIB(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return nullptr;
  CKTDibDC* image = LoadPNGFromMemoryEx(data, length, 0);
  if (image == nullptr) return nullptr;
  // The loader leaves the alpha of an alpha surface straight.
  if (auto* withAlpha = dynamic_cast<CAlphaDIB*>(image)) withAlpha->PremultiplyAlpha();
  return image;
}
