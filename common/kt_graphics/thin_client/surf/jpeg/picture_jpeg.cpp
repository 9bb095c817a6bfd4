#include "picture_jpeg.h"

#include "turbojpeg_decoder.h"

CRGBBuf* DecodeJPEGPicture(const uint8_t* bytes, size_t length) {
  CTurboJPEGDecoder decoder(0);
  // No target size: the picture keeps its own.
  return decoder.DecodeToRGB(bytes, length, 0, 0, 0);
}
