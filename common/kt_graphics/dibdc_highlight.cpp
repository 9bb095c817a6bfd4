// Highlight bands: each row has a brightness, its two end pixels are lit by half of it or
// by an anti-aliased rounded end, and the pixels between them get the full brightness.
// Columns are raw pixel columns; the right end mirrors the left about the width.
#include "dibdc_highlight.h"

#include <algorithm>

#include "dibdc_pixelops.h"

namespace {

// Rounds toward minus infinity where plain division truncates toward zero: -5 / 2 gives -2 with a
// remainder, so the result is -3. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// 16 x sqrt(v) in 128 bits (the 32-bit form keeps only 24 bits of its argument).
int64_t Sqrt16(__int128 v) { return dibdc_pixelops::ISqrt128(v * 256); }

// Widening before the multiplication keeps the product from overflowing 64 bits.
__int128 Square(int64_t v) { return static_cast<__int128>(v) * v; }

// Linear from index 0 (exactly from) towards to, which is reached only at index == count, so the
// last row of a piece stops one step short: 100 to 20 over 8 rows ends at 30. The count must not
// be zero.
int64_t Ramp(int64_t from, int64_t to, int64_t index, int64_t count) {
  return from + (to - from) * index / count;
}

// Lights one pixel (raw coordinates; off-surface pixels are skipped).
class Light {
 public:
  // A row outside the surface leaves line_ null, which turns Pixel into a no-op. The style is held
  // by reference and must outlive this object.
  Light(CKTDibDC& surface, const dibdc_highlight::Style& style, int64_t row)
      : style_(style), width_(surface.GetWidth()) {
    if (row >= 0 && row < surface.GetHeight()) line_ = surface.GetPixelPtr(0, int32_t(row));
  }
  bool Valid() const { return line_ != nullptr; }
  int64_t Width() const { return width_; }

  void Pixel(int64_t column, int64_t amount) {
    if (line_ == nullptr || column < 0 || column >= width_) return;
    uint32_t& p = line_[column];
    // Coverage replaces the whole pixel, so a second write wins, while the additive form
    // accumulates: a pixel visited twice gains its light twice. The callers therefore keep end
    // pixels and runs apart.
    p = style_.coverage ? 0xFFFFFFu | dibdc_pixelops::SaturateByte(amount) << 24
                        : dibdc_pixelops::AddChannels(p, amount, amount, amount);
  }
  // Both bounds are inclusive, and left > right lights nothing. Clamping to the surface first
  // limits the loop to one row's width however far out the bounds lie.
  void Run(int64_t left, int64_t right, int64_t amount) {
    for (int64_t x = std::max<int64_t>(left, 0); x <= std::min(right, width_ - 1); ++x) {
      Pixel(x, amount);
    }
  }

 private:
  const dibdc_highlight::Style& style_;
  int64_t width_;
  uint32_t* line_ = nullptr;
};

// The anti-aliased walk of a rounded end. d(t) is the distance measure after t steps
// (falling as t grows); the walk runs while d > 0 and t < maxSteps, lighting the ends at
// offset t with m = v (16 - d) / 16 whenever 0 < d < 16. Returns the interior brightness
// and the number of steps taken.
struct WalkResult {
  int64_t steps = 0;
  int64_t interior = 0;
};

template <typename Distance, typename LightEnds>
WalkResult WalkRoundEnd(int64_t v, int64_t maxSteps, int64_t visibleSteps, Distance d,
                        LightEnds lightEnds) {
  // Steps with d >= 16 light nothing: jump to the first step below 16 by bisection, so
  // that huge radii cost no more than small ones.
  int64_t low = 0, high = std::max<int64_t>(maxSteps, 0);
  // The search relies on d not rising before maxSteps. If no step falls below 16, low ends at
  // maxSteps and the walk below lights nothing.
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (d(mid) < 16) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  WalkResult result;
  int64_t t = low;
  bool haveM = false;
  int64_t lastM = 0;
  int64_t distance = d(t);
  while (t < maxSteps && distance > 0) {
    if (t > visibleSteps) break;  // both ends have left the surface: nothing more to see
    if (distance < 16) {
      lastM = FloorDiv(v * (16 - distance), 16);
      haveM = true;
      if (lastM > 0) lightEnds(t, lastM);
    }
    ++t;
    distance = d(t);
  }
  // Counts the steps skipped by the bisection too, so the caller's run starts past the unlit
  // pixels outside the curve.
  result.steps = t;
  // Full brightness needs d to have reached 0, or no pixel to have been faded. A walk that stops
  // while still on the edge carries its last value on: v = 100 with a last distance of 8 gives an
  // interior of 50.
  result.interior = distance <= 0 || !haveM ? v : lastM;
  return result;
}

}  // namespace

namespace dibdc_highlight {

void Rows(CKTDibDC& surface, const Style& style, int32_t y, int32_t count, int32_t from,
          int32_t to, int32_t inset) {
  if (count <= 0 || !dibdc_raster::HasPixels(surface)) return;
  // Clipping moves the loop's start, not the ramp: with y = -3 the first visible row is i = 3 and
  // keeps the brightness it would have unclipped.
  const int64_t first = std::max<int64_t>(0, -int64_t{y});
  const int64_t last = std::min<int64_t>(count, int64_t{surface.GetHeight()} - y);
  const int64_t left = inset;
  const int64_t right = int64_t{surface.GetWidth()} - inset - 1;
  for (int64_t i = first; i < last; ++i) {
    Light light(surface, style, y + i);
    const int64_t v = Ramp(from, to, i, count);
    if (left > right) continue;
    light.Pixel(left, FloorDiv(v, 2));
    // With a single column left, both ends are the same pixel, which must be lit once.
    if (right != left) light.Pixel(right, FloorDiv(v, 2));
    light.Run(left + 1, right - 1, v);
  }
}

void Corner(CKTDibDC& surface, const Style& style, int32_t y, int32_t count, int32_t radius,
            int32_t from, int32_t to, int32_t inset, bool bottomUp, bool roundLeft,
            bool roundRight) {
  if (count <= 0 || radius <= 0 || !dibdc_raster::HasPixels(surface)) return;
  if (style.roundBothEnds) roundLeft = roundRight = true;
  const int64_t r = radius;
  const int64_t width = surface.GetWidth();
  // Distances are in sixteenths of a pixel, so this is the radius less half a pixel. For r = 8 it
  // is 120: a pixel centre exactly 8 away measures 128 - 120 = 8 and gets half of v.
  const int64_t threshold = 16 * r - 8;
  // Only the rows that land on the surface are visited.
  const int64_t rows = surface.GetHeight();
  const int64_t first = std::max<int64_t>(0, bottomUp ? int64_t{y} + r - rows : -int64_t{y});
  const int64_t last = std::min<int64_t>(count, bottomUp ? int64_t{y} + r : rows - y);
  for (int64_t i = first; i < last; ++i) {
    // Bottom-up, i = 0 is the lowest row, y + r - 1. In both directions i = 0 is thus the
    // outermost row of the curve, farthest from the circle's centre.
    const int64_t row = bottomUp ? int64_t{y} + r - i - 1 : int64_t{y} + i;
    Light light(surface, style, row);
    const int64_t g = r - i;
    // Half the chord at height g, taken on a slightly larger circle so that the walk starts
    // outside the edge, and capped at r. For r = 8 and g = 8: the root of 90 - 64 is 5, so k = 6.
    const int64_t k = std::min(dibdc_pixelops::ISqrt64((r + 1) * (r + 2) - g * g) + 1, r);
    // The ramp runs down the screen in both directions. It is divided by the radius, not the
    // count, so a corner cut short covers only part of it.
    const int64_t index = bottomUp ? r - i - 1 : i;
    const int64_t v = Ramp(from, to, index, r);
    int64_t left = std::clamp<int64_t>(r + inset - k, 0, width - 1);
    int64_t right = width - left - 1;
    // An end that is not rounded gets its half-bright pixel here and is stepped past, so the final
    // run does not light it again.
    if (!roundLeft) {
      light.Pixel(left, FloorDiv(v, 2));
      ++left;
    }
    if (!roundRight) {
      light.Pixel(right, FloorDiv(v, 2));
      --right;
    }
    int64_t interior = v;
    if (roundLeft || roundRight) {
      const int64_t startLeft = left, startRight = right;
      // One walk serves both ends because they mirror each other; k - t is the horizontal distance
      // left to the centre column.
      const WalkResult walk = WalkRoundEnd(
          v, k, width + 1, [&](int64_t t) { return Sqrt16(Square(k - t) + Square(g)) - threshold; },
          [&](int64_t t, int64_t m) {
            if (roundLeft) light.Pixel(startLeft + t, m);
            if (roundRight) light.Pixel(startRight - t, m);
          });
      if (roundLeft) left = startLeft + walk.steps;
      if (roundRight) right = startRight - walk.steps;
      interior = walk.interior;
    }
    light.Run(left, right, interior);
  }
}

void Band(CKTDibDC& surface, const Style& style, int32_t y, int32_t rowOffset, int32_t x0,
          int32_t circleRadius, int32_t count, int32_t from, int32_t to) {
  if (count <= 0 || !dibdc_raster::HasPixels(surface)) return;
  const int64_t n = count, b = rowOffset, c = circleRadius;
  const int64_t width = surface.GetWidth();
  const int64_t threshold = 16 * n - 8;
  const int64_t first = std::max<int64_t>(0, -(int64_t{y} + b));
  const int64_t last = std::min<int64_t>(n, int64_t{surface.GetHeight()} - y - b);
  for (int64_t i = first; i < last; ++i) {
    Light light(surface, style, int64_t{y} + i + b);
    int64_t indent = 0;
    // Indentation, in sixteenths, of a circle of radius c at row b + i below its top. With c = 5
    // and b + i = 2 it is 80 - 16 x 4 = 16, one pixel. The max covers rows beyond the circle,
    // where the difference turns negative.
    if (style.indentEveryRow || c >= b + i) {
      indent = 16 * c - Sqrt16(std::max<__int128>(0, Square(c) - Square(c - b - i)));
    }
    // The last row leaves the ramp and takes three quarters of to: 80 becomes 60.
    const int64_t v = i == n - 1 ? int64_t{to} * 75 / 100 : Ramp(from, to, i, n);
    const int64_t k = std::min(dibdc_pixelops::ISqrt64((n + 1) * (n + 2) - i * i) + 1, n);
    const int64_t startLeft = int64_t{x0} + n - k;
    const int64_t startRight = width - startLeft - 1;
    // Equals 16 k + indent, the distance from the starting column to the centre, so the
    // indentation shifts the curve inwards. The step count rounds up: a reach of 20 takes 2 steps.
    const int64_t reach = 16 * n + indent - 16 * (n - k);
    const int64_t maxSteps = reach > 0 ? (reach + 15) / 16 : 0;
    const int64_t visible = std::max<int64_t>(width - startLeft, startRight + 1);
    const WalkResult walk = WalkRoundEnd(
        v, maxSteps, std::max<int64_t>(visible, 0),
        [&](int64_t t) {
          const int64_t rt = reach - 16 * t;
          // rt is already in sixteenths, so the row offset i is scaled by 16 squared to match.
          return dibdc_pixelops::ISqrt128(Square(rt) + 256 * Square(i)) - threshold;
        },
        [&](int64_t t, int64_t m) {
          light.Pixel(startLeft + t, m);
          light.Pixel(startRight - t, m);
        });
    light.Run(startLeft + walk.steps, startRight - walk.steps, walk.interior);
  }
}

}  // namespace dibdc_highlight

void CKTDibDC::HighlightCorner(int32_t y, int32_t count, int32_t radius, int32_t from, int32_t to,
                               int32_t inset, bool bottomUp, bool roundLeft, bool roundRight) {
  dibdc_highlight::Corner(*this, dibdc_highlight::Style{}, y, count, radius, from, to, inset,
                          bottomUp, roundLeft, roundRight);
}

void CKTDibDC::HighlightBand(int32_t y, int32_t rowOffset, int32_t x0, int32_t circleRadius,
                             int32_t count, int32_t from, int32_t to) {
  dibdc_highlight::Band(*this, dibdc_highlight::Style{}, y, rowOffset, x0, circleRadius, count,
                        from, to);
}

void CKTDibDC::HighlightRows(int32_t y, int32_t count, int32_t from, int32_t to, int32_t inset) {
  dibdc_highlight::Rows(*this, dibdc_highlight::Style{}, y, count, from, to, inset);
}

void CKTDibDC::DrawHighlightFrame(int32_t y, int32_t height, int32_t topRadius,
                                  int32_t bottomRadius, int32_t from, int32_t to, int32_t inset,
                                  uint32_t flags) {
  // One positive end of the ramp is enough to draw.
  if ((from < 1 && to < 1) || height < 1) return;
  // Corner bits as in a corner mask: 1 bottom-left, 2 top-left, 4 top-right, 8 bottom-right.
  const int64_t h = height;
  // Leaves at least one row below the top corner.
  const int64_t r = std::min<int64_t>(topRadius, h - 1);
  const auto ramp = [&](int64_t rows) { return ClampToInt32(Ramp(from, to, rows, h)); };
  // The corners would overlap: the top one is cut to l rows and a band fills the rest, continuing
  // the top circle's indentation from row l. For h = 20 and radii 15 and 12, both parts get 10
  // rows. The band takes no corner bits and rounds both ends.
  if (int64_t{bottomRadius} + r > h) {
    const int64_t l = std::min(h - std::min<int64_t>(bottomRadius, h / 2), r);
    const int32_t middle = ramp(l);
    HighlightCorner(y, int32_t(l), int32_t(r), from, middle, inset, false, (flags & 2) != 0,
                    (flags & 4) != 0);
    HighlightBand(y, int32_t(l), inset, int32_t(r), int32_t(h - l), middle, to);
    return;
  }
  // Keeps at least one straight row between the corners.
  const int64_t l = std::min<int64_t>(bottomRadius, h - r - 1);
  // Taking the joints from one ramp over the full height makes the pieces meet without a jump: 100
  // to 20 over 20 rows with both radii 5 gives 80 and 40.
  const int32_t afterTop = ramp(r);
  const int32_t beforeBottom = ramp(h - l);
  HighlightCorner(y, int32_t(r), int32_t(r), from, afterTop, inset, false, (flags & 2) != 0,
                  (flags & 4) != 0);
  HighlightCorner(ClampToInt32(int64_t{y} + h - l), int32_t(l), int32_t(l), beforeBottom, to,
                  inset, true, (flags & 1) != 0, (flags & 8) != 0);
  HighlightRows(ClampToInt32(int64_t{y} + r), int32_t(h - r - l), afterTop, beforeBottom, inset);
}
