// GIF data comes from the controller and from image files: the decoder must stop inside
// the data and return frames whose shape holds.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dibdc.h"
#include "gifdecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool alpha : {false, true}) {
    std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data, size, alpha));
    if (!frame) continue;
    if (frame->width < 4 || frame->width % 4 != 0 || frame->width != frame->rowPitch ||
        frame->height < 1 || frame->pixels == nullptr || frame->palette == nullptr) {
      std::abort();
    }
    // A few bytes can announce a frame of the full surface cap; converting one takes
    // seconds under the fuzzer's instrumentation without reaching new code.
    if (int64_t{frame->width} * frame->height > (int64_t{1} << 22)) continue;
    std::unique_ptr<CKTDibDC> surface(frame->ToDIB(alpha));
    if (surface && (surface->GetWidth() != frame->width || surface->GetHeight() != frame->height)) {
      std::abort();
    }
    if (surface && alpha && frame->transparentIndex >= 0) {
      for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
          const bool transparent = frame->pixels[y * frame->rowPitch + x] == frame->transparentIndex;
          if (transparent && surface->GetPixels()[y * surface->GetStride() + x] != 0) std::abort();
        }
      }
    }
  }
  return 0;
}
