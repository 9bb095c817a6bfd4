#pragma once
// JPEG data in memory to an opaque 32-bit surface through libjpeg(-turbo).
#include <cstddef>
#include <cstdint>

class CKTDibDC;

// Sides accepted (the pixel count is capped by the surface limit too).
constexpr int kJPEGMaxSide = 16384;

// A new opaque surface the caller owns; greyscale comes back as grey RGB. Null (with a
// log line) for data libjpeg refuses, sizes beyond the limits and CMYK/YCCK images.
CKTDibDC* LoadJPEGFromMemory(const uint8_t* data, size_t length);
