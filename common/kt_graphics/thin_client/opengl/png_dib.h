#pragma once
// DecodePNGToDIB: a PNG from the controller or a file as a 32-bit surface with its alpha
// premultiplied (c * a >> 8), ready for a picture object's upload; images without alpha
// come back opaque. Null (logged by the loader) when the PNG does not decode or is larger
// than the loader accepts. The caller owns the surface.
#include <cstddef>
#include <cstdint>

class CKTDibDC;

CKTDibDC* DecodePNGToDIB(const uint8_t* data, size_t length);
