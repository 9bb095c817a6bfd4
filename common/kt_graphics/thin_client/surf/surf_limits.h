#pragma once
// Bounds of what a controller may set in a surface's configuration or properties.

// The largest size in pixels a controller may give a surface's own drawing (a handle, a
// radius, a line): a window's 16-bit coordinates hold no more. Larger ones are bounded
// where they are read, so that drawing arithmetic on them stays within an int.
constexpr int kMaxSurfExtent = 32767;
