// The JPEG size probe walks segments of camera and controller data: it must never read
// past the input and answers only sizes within the limits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "turbojpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read one byte past the end is caught.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  int width = -1;
  int height = -1;
  const int found = JPEGGetSize(exact.get(), size, &width, &height);
  if (found != 0 && found != 1) std::abort();
  if (found == 1 && (width < 1 || width > 8192 || height < 1 || height > 8192)) std::abort();
  return 0;
}
