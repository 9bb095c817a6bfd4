#pragma once
// The one cap on the size of a pixel block, shared by the surfaces and the image
// decoders: a width and height from a file or a peer are checked against it (in 64 bits)
// before anything is allocated.
#include <cstdint>

// 64 Mpx: 256 MiB of 32-bit pixels.
constexpr int64_t kMaxSurfacePixels = int64_t{1} << 26;

// True when width x height pixels (both at least 1) stay within the cap.
constexpr bool IsSurfaceSizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSurfacePixels &&
         height <= kMaxSurfacePixels && width * height <= kMaxSurfacePixels;
}
