// Any bytes as a camera's JPEG frame: the decoder answers 0 or 3, and a picture it
// answers 3 for lies wholly inside the planes it hands out.
#include <cstdint>
#include <cstdlib>

#include "turbojpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CTurboJPEGDecoder decoder(1);
  CVideoFrameInfo frame;
  const int result = decoder.DecodeYUV(data, size, &frame, 1, nullptr, 0);
  if (result == 0) return 0;
  if (result != 3) std::abort();
  if (frame.width < 1 || frame.width > 8192 || frame.height < 1 || frame.height % 16 != 0 ||
      frame.cropBottom < 0 || frame.cropBottom > 15) {
    std::abort();
  }
  // Touch every sample of the visible picture (out-of-bounds reads trip the sanitizer).
  unsigned sum = 0;
  const int rows = frame.height - frame.cropBottom;
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? frame.width : (frame.width + 1) / 2;
    const int h = p == 0 ? rows : (rows + 1) / 2;
    if (frame.strides[p] < w) std::abort();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) sum += frame.planes[p][static_cast<size_t>(y) * frame.strides[p] + x];
    }
  }
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
