// PNG data comes from the controller and the resource cache: both loaders must refuse
// what libpng or the size limits refuse and keep to them when they accept.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "alphadib.h"
#include "dibdc.h"
#include "pixel_limits.h"
#include "pngload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<CAlphaDIB> main(LoadPNGFromMemory(data, size, 0));
  if (main && (main->GetWidth() > kPNGMaxSide || main->GetHeight() > kPNGMaxSide)) std::abort();
  std::unique_ptr<CKTDibDC> ex(LoadPNGFromMemoryEx(data, size, 0));
  if (ex && (ex->GetWidth() > kPNGMaxSideEx || ex->GetHeight() > kPNGMaxSideEx ||
             !IsSurfaceSizeAllowed(ex->GetWidth(), ex->GetHeight()))) {
    std::abort();
  }
  if (main && ex && (main->GetWidth() != ex->GetWidth() || main->GetHeight() != ex->GetHeight())) {
    std::abort();
  }
  return 0;
}
