#pragma once
// PNG data in memory to 32-bit surfaces through libpng. Every result is a new surface
// the caller owns, or null (with a log line) for data libpng or the size limits refuse.
#include <cstddef>
#include <cstdint>

class CAlphaDIB;
class CKTDibDC;

// LoadPNGFromMemory option: keep straight alpha (do not premultiply).
constexpr uint32_t kPNGKeepStraightAlpha = 1;
// LoadPNGFromMemoryEx option: leave an image with alpha unconverted.
constexpr uint32_t kPNGSkipAlphaConversion = 8;

// Sides the main loader accepts.
constexpr int kPNGMaxSide = 8000;
// Sides LoadPNGFromMemoryEx accepts (its pixel count is capped by the surface limit too).
constexpr int kPNGMaxSideEx = 16384;

// Sides 1..8000; alpha is premultiplied unless kPNGKeepStraightAlpha is given; images
// without alpha come back opaque.
CAlphaDIB* LoadPNGFromMemory(const uint8_t* data, size_t length, uint32_t options);

// Larger images: an alpha surface for images with an alpha channel (alpha straight),
// a plain surface otherwise.
CKTDibDC* LoadPNGFromMemoryEx(const uint8_t* data, size_t length, uint32_t options);
