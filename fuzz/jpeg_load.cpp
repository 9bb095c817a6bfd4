// JPEG data comes from cameras and the controller: the loader must refuse cleanly or
// return an opaque surface within the size limits.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dibdc.h"
#include "jpegload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<CKTDibDC> surface(LoadJPEGFromMemory(data, size));
  if (!surface) return 0;
  if (surface->GetWidth() > kJPEGMaxSide || surface->GetHeight() > kJPEGMaxSide) std::abort();
  for (int y = 0; y < surface->GetHeight(); ++y) {
    const uint32_t* row = surface->GetPixels() + static_cast<size_t>(y) * surface->GetStride();
    for (int x = 0; x < surface->GetWidth(); ++x) {
      if ((row[x] >> 24) != 0xFF) std::abort();
    }
  }
  return 0;
}
