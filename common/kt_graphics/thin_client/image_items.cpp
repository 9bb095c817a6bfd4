/*
 * Turns GIF, PNG or JPEG bytes into graphic-store items: each loader decodes to a surface and
 * hands it to WrapSurface, which passes a decoder's null straight through.
 */
#include "image_items.h"

#include <new>

#include "alphadib.h"
#include "dibdc.h"
#include "dibdc32.h"
#include "gifdecode.h"
#include "jpegload.h"
#include "pngload.h"

namespace {

CDIBDC32* WrapSurface(CKTDibDC* surface) {
  if (surface == nullptr) return nullptr;
  CDIBDC32* item = new (std::nothrow) CDIBDC32(surface);
  // Without an item nobody owns the surface, so it is freed here.
  if (item == nullptr) delete surface;
  return item;
}

}  // namespace

CDIBDC32* LoadGIFToDIBDC32(const uint8_t* data, size_t length) {
  return WrapSurface(LoadGIFFromMemory(data, length, true));
}

CDIBDC32* LoadPNGToDIBDC32(const uint8_t* data, size_t length, uint32_t flags) {
  return WrapSurface(LoadPNGFromMemory(data, length, flags));
}

CDIBDC32* LoadJPEGToDIBDC32(const uint8_t* data, size_t length) {
  return WrapSurface(LoadJPEGFromMemory(data, length));
}
