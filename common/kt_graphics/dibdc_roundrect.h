#pragma once
// Limits of the rounded-rectangle operations of CKTDibDC.
#include <cstdint>

// The largest corner radius drawn. A radius is first limited to half the rectangle, so
// only rectangles far larger than any surface reach it; above it the profile would cost
// memory and time without a pixel to show for it, and the call is refused with a log line.
constexpr int32_t kMaxCornerRadius = 1 << 16;
