// QCF images come from the controller: decode them, and re-encode what decodes to check
// that the codec agrees with itself.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qcf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width = 0;
  int height = 0;
  if (!QCFGetSize(data, size, &width, &height)) return 0;
  // Large frames only slow the fuzzer down; the decoder checks sizes before the pitch.
  const int pitch = width + 3;
  if (int64_t{pitch} * (height + 1) > (1 << 20)) return 0;
  std::vector<uint32_t> pixels(static_cast<size_t>(pitch) * (height + 1), 0);
  if (!QCFDecode(pixels.data(), pitch, data, size)) return 0;
  if (width < 1 || height < 1 || width > kQCFMaxSide || height > kQCFMaxSide) std::abort();
  for (int y = 0; y < height; ++y) {
    for (int x = width; x < pitch; ++x) {
      if (pixels[static_cast<size_t>(y) * pitch + x] != 0) std::abort();
    }
  }
  std::vector<uint8_t> encoded;
  if (!QCFEncode(pixels.data(), width, height, pitch, 0, &encoded)) return 0;
  std::vector<uint32_t> again(static_cast<size_t>(width) * height, 1);
  if (!QCFDecode(again.data(), width, encoded.data(), encoded.size())) std::abort();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (again[static_cast<size_t>(y) * width + x] != pixels[static_cast<size_t>(y) * pitch + x]) {
        std::abort();
      }
    }
  }
  return 0;
}
