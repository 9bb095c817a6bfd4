// Outlines of the drawing context: frames, polylines and bevels, all drawn as one-pixel
// lines through the context's DrawLine.
#include <algorithm>

#include "ktdc.h"

namespace {

// Single-precision constants of the bevel shades, as the drawing code has always used.
constexpr float kLightFactor = 0.207f;
// At strength 1 the dark shade keeps half of each channel, so 200 becomes 100.
constexpr float kDarkFactor = 0.5f;
// Widened from the float, so it carries the single-precision value and not the nearest double to
// 1.207.
constexpr double kFrameLight = double(1.207f);

}  // namespace

// The far edges are inclusive: x 10 with width 5 gives right 14. The sums are made in 64 bits and
// clamped, so extreme positions cannot wrap. The lines run round the frame, each starting at the
// corner where the last one ended.
void CKTDC::FrameRect(uint32_t color, int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t right = ClampToInt32(int64_t{x} + width - 1);
  const int32_t bottom = ClampToInt32(int64_t{y} + height - 1);
  DrawLine(color, x, y, right, y, 1);
  DrawLine(color, right, y, right, bottom, 1);
  DrawLine(color, right, bottom, x, bottom, 1);
  DrawLine(color, x, bottom, x, y, 1);
}

void CKTDC::FrameRect(uint32_t color, const CKTRect& rect) {
  FrameRect(color, rect.x, rect.y, rect.width, rect.height);
}

// Points are stored as x, y, x, y, so the array must hold 2 * count values. The figure is not
// closed, and the result is the number of segments: a single point draws nothing and returns 0.
int32_t CKTDC::Polyline(uint32_t color, const int32_t* xyPairs, int32_t count) {
  if (xyPairs == nullptr || count < 1) return 0;
  for (int32_t i = 0; i + 1 < count; ++i) {
    DrawLine(color, xyPairs[2 * i], xyPairs[2 * i + 1], xyPairs[2 * i + 2], xyPairs[2 * i + 3],
             1);
  }
  return count - 1;
}

int32_t CKTDC::Polyline(uint32_t color, const int32_t* xs, const int32_t* ys, int32_t count) {
  if (xs == nullptr || ys == nullptr || count < 1) return 0;
  for (int32_t i = 0; i + 1 < count; ++i) DrawLine(color, xs[i], ys[i], xs[i + 1], ys[i + 1], 1);
  return count - 1;
}

// Takes inclusive corners, fills the area first and then draws the edges over it, ring by ring
// inwards. Unswapped, the dark shade lies at the top and left, which looks sunken; swap makes it
// look raised. A negative depth counts as 1, while 0 leaves only the fill.
int32_t CKTDC::DrawBevelRect(uint32_t fill, uint32_t base, bool swap, int32_t left, int32_t top,
                             int32_t right, int32_t bottom, int32_t depth, float strength) {
  const int32_t width = ClampToInt32(int64_t{right} - left + 1);
  const int32_t height = ClampToInt32(int64_t{bottom} - top + 1);
  FillRect(fill, left, top, width, height);
  if (depth == 0) return 0;
  depth = std::max(depth, 1);
  // Bounded so that a huge depth can neither spin nor overflow the coordinates.
  depth = int32_t(std::min<int64_t>(depth, std::max<int64_t>(width, height)));

  // At strength 1 a channel of 100 gives 120 here and 50 in the dark shade.
  uint32_t light = ScaleColor(double(1.0f + kLightFactor * strength), base);
  uint32_t dark = ScaleColor(double(1.0f - kDarkFactor * strength), base);
  // Scaling black gives black again, so a fixed grey stands in for the highlight.
  if (base == 0) light = 0x808080;
  if (light == base) light = LerpColor(fill, base, 1.0);
  if (swap) std::swap(light, dark);

  auto at = [](int32_t edge, int64_t step) { return ClampToInt32(int64_t{edge} + step); };
  for (int32_t i = 0; i < depth; ++i) {
    DrawLine(dark, at(left, i), at(top, i), at(left, i), at(bottom, -i), 1);
    DrawLine(dark, at(left, i), at(top, i), at(right, -i), at(top, i), 1);
  }
  // Runs after the dark loop, so light covers the bottom left and top right corners that both
  // shades reach.
  for (int32_t i = 0; i < depth; ++i) {
    DrawLine(light, at(right, -i), at(top, i), at(right, -i), at(bottom, -i), 1);
    DrawLine(light, at(left, i), at(bottom, -i), at(right, -i), at(bottom, -i), 1);
  }
  return depth;
}

int32_t CKTDC::DrawBevelRect(uint32_t fill, uint32_t base, bool swap, int32_t left, int32_t top,
                             int32_t right, int32_t bottom, int32_t depth) {
  return DrawBevelRect(fill, base, swap, left, top, right, bottom, depth, 1.0f);
}

int32_t CKTDC::DrawBevelRect(uint32_t fill, bool swap, int32_t left, int32_t top, int32_t right,
                             int32_t bottom, int32_t depth) {
  return DrawBevelRect(fill, fill, swap, left, top, right, bottom, depth, 1.0f);
}

// Draws only the rings and leaves the inside alone. Unlike DrawBevelRect, a depth of 0 or less
// draws nothing, and black gets no substitute highlight.
void CKTDC::DrawBevelFrame(const CKTRect& rect, int32_t depth, uint32_t color, bool swap) {
  const uint32_t first = ScaleColor(swap ? 0.5 : kFrameLight, color);
  const uint32_t second = ScaleColor(swap ? kFrameLight : 0.5, color);
  int64_t left = rect.x, top = rect.y, right = rect.Right(), bottom = rect.Bottom();
  // Bounded like the bevel so that a huge depth can neither spin nor overflow.
  depth = int32_t(std::min<int64_t>(depth, std::max<int64_t>(rect.width, rect.height)));
  for (int32_t i = 0; i < depth; ++i) {
    // The edges step in 64 bits and are clamped afresh for each ring.
    const int32_t l = ClampToInt32(left), t = ClampToInt32(top), r = ClampToInt32(right),
                  b = ClampToInt32(bottom);
    DrawLine(second, l, t, r, t, 1);
    DrawLine(second, l, t, l, b, 1);
    DrawLine(first, l, b, r, b, 1);
    DrawLine(first, r, b, r, t, 1);
    ++left;
    ++top;
    --right;
    --bottom;
  }
}
