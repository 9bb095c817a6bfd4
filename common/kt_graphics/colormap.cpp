/*
 * Computes colours along a length and packs them into words, using integer arithmetic throughout.
 * The colour maps and profiles turn a position into a blend weight and mix the channels with it.
 * The vertical gradient stores its colours and line count, then builds one RGB565 entry per line
 * by passing each profile colour through the quantiser. Its setters must store colours and mode
 * before building, because the build reads them from the object. They also drop the cached strip,
 * which would otherwise show the old colours.
 */
#include "colormap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dibdc.h"
#include "isqrt.h"
#include "ktreport.h"

namespace {

constexpr char kSourceName[] = "colormap";

int32_t Channel(uint32_t color, int index) { return int32_t((color >> (8 * index)) & 0xFF); }

// Masks each channel instead of clamping it: 256 would become 0, not 255. Callers must therefore
// keep their results within 0 to 255.
uint32_t PackChannels(int64_t c0, int64_t c1, int64_t c2) {
  return uint32_t(c0 & 0xFF) | uint32_t(c1 & 0xFF) << 8 | uint32_t(c2 & 0xFF) << 16;
}

}  // namespace

// The base version only logs the position and returns 0, so a usable map has to override it.
uint32_t CColorMap::GetColor(int32_t position) {
  LogInfo("%d", position);
  return 0;
}

uint32_t MixColors(int32_t p, int32_t n, uint32_t from, uint32_t to) {
  // Guards the division below; an empty length yields the start colour without its top byte.
  if (n <= 0) return from & 0xFFFFFF;
  int64_t c[3];
  for (int i = 0; i < 3; ++i) {
    // Computed in 64 bits, since p and n may be large. From 0 to 200 with p = 1 and n = 4 gives
    // (200 + 0 x 3) / 4 = 50. A p outside 0 to n extrapolates, and the packing then wraps the
    // channel.
    c[i] = (int64_t{p} * Channel(to, i) + int64_t{Channel(from, i)} * (int64_t{n} - p)) / n;
  }
  return PackChannels(c[0], c[1], c[2]);
}

C3PosColorMap::C3PosColorMap(int32_t length, int32_t split, uint32_t color0, uint32_t color1,
                             uint32_t color2)
    : length(length), split(split), color0(color0), color1(color1), color2(color2) {}

// Colours 0 and 1 are equal, so the first two thirds stay flat and only the last third brightens
// towards colour 2.
C3PosColorMap::C3PosColorMap(int32_t length, uint32_t color)
    : length(length),
      split(int32_t(int64_t{length} * 2 / 3)),
      color0(color),
      color1(color) {
  int32_t lifted[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t v = Channel(color, i);
    // 195 + 60 is exactly 255, so the threshold at 196 saturates without a jump.
    lifted[i] = v >= 196 ? 255 : v + 60;
  }
  color2 = PackChannels(lifted[0], lifted[1], lifted[2]);
}

uint32_t C3PosColorMap::GetColor(int32_t position) {
  // Has to come first: std::clamp requires its lower bound not to exceed its upper one, and length
  // - 1 would be negative here.
  if (length <= 0) return color0;
  position = std::clamp(position, 0, length - 1);
  // With length 90 and split 60, positions 0 to 59 run from colour 0 to colour 1 and 60 to 89 from
  // colour 1 towards colour 2. The last position is 29/30 of the way, so colour 2 itself is
  // approached but not reached.
  if (position < split) return MixColors(position, split, color0, color1);
  return MixColors(position - split, int32_t(int64_t{length} - split), color1, color2);
}

CNonLinearColorMap::CNonLinearColorMap(int32_t length, int32_t split, uint32_t colorA,
                                       uint32_t colorB)
    : length(length), split(split) {
  for (int i = 0; i < 3; ++i) {
    a[i] = Channel(colorA, i);
    b[i] = Channel(colorB, i);
  }
}

// Runs from colour A at position 0 to colour B at the split and back towards A. In each segment r
// is its length and q the distance from the split.
uint32_t CNonLinearColorMap::GetColor(int32_t position) {
  int64_t r, q;
  if (position < split) {
    r = split;
    q = int64_t{split} - position;
  } else {
    r = int64_t{length} - split;
    q = int64_t{position} - split;
  }
  // The curve is the part of a circle of radius r between half the radius and its centre line. At
  // q = r the root v equals low and t is 0; at q = 0 it equals r and t is 256. Halfway, t is
  // already more than two thirds of 256, so the colour changes slowly near the split and faster
  // away from it.
  const int64_t h = r * 50 / 100;
  const int64_t low = ISqrt64(r * r - h * h);
  const int64_t qHalf = q * 50 / 100;
  const int64_t v = ISqrt64(r * r - qHalf * qHalf);
  // Segments shorter than 2 have no curve (r - low is 0): the stop colour A holds.
  const int64_t t = r - low != 0 ? int16_t(((v - low) * 256) / (r - low)) : 0;
  int64_t c[3];
  for (int i = 0; i < 3; ++i) c[i] = (a[i] * (256 - t) + b[i] * t) >> 8;
  return PackChannels(c[0], c[1], c[2]);
}

void GradientProfile::SetColors(uint32_t colorA, uint32_t colorB) {
  for (int i = 0; i < 3; ++i) {
    a[i] = Channel(colorA, i);
    b[i] = Channel(colorB, i);
  }
  // Setting colours returns the profile to linear, so SetProfile has to be called afterwards.
  profile = 0;
}

uint32_t GradientProfile::ColorAt(int32_t pa, int32_t pb) const {
  int64_t w = 0;
  if (pb > 0) {
    const int64_t A = pa, B = pb;
    // The circle profiles 3 and 4 work at 16 times the scale so that the integer roots lose less
    // precision. They start 30 percent along the radius, at d, which makes their curves less steep
    // than those of 1 and 2.
    const int64_t b16 = 16 * B, a16 = 16 * A, d = b16 * 30 / 100;
    switch (profile) {
      case 1:
        // Rises fast and flattens at the end: halfway along the length the weight is already about
        // 220 of 255.
        w = ISqrt64(B * B - (B - A) * (B - A)) * 255 / B;
        if (w > 255) ReportAssertion(kSourceName, 140, 1);
        break;
      case 2:
        // The mirrored curve, slow at first and steep at the end: about 35 of 255 at the halfway
        // point.
        w = 255 - ISqrt64(B * B - A * A) * 255 / B;
        if (w > 255) ReportAssertion(kSourceName, 150, 1);
        break;
      case 3: {
        // t falls from b16 at position 0 to d at the full length, so the weight runs from 0 to
        // 255. Dividing by the root at d is what makes the end reach 255.
        const int64_t t = (b16 - d) * (b16 - a16) / b16 + d;
        w = ISqrt64(b16 * b16 - t * t) * 255 / ISqrt64(b16 * b16 - d * d);
        break;
      }
      case 4: {
        const int64_t t = (b16 - d) * a16 / b16 + d;
        w = 255 - ISqrt64(b16 * b16 - t * t) * 255 / ISqrt64(b16 * b16 - d * d);
        if (w > 255) ReportAssertion(kSourceName, 188, 1);
        break;
      }
      default:
        w = A * 255 / B;
        break;
    }
  }
  int64_t c[3];
  // The weights add up to 255 while the shift divides by 256, so a channel of 255 in both colours
  // comes out as 254.
  for (int i = 0; i < 3; ++i) c[i] = (a[i] * (255 - w) + b[i] * w) >> 8;
  return PackChannels(c[0], c[1], c[2]);
}

uint32_t GradientProfile::ColorAtOpaque(int32_t pa, int32_t pb) const {
  int64_t w = 0;
  if (pb > 0) {
    const int64_t A = pa, B = pb;
    switch (profile) {
      case 0:
        w = A * 255 / B;
        break;
      case 1:
        w = ISqrt64(B * B - (B - A) * (B - A)) * 255 / B;
        break;
      case 2:
        w = 255 - ISqrt64(B * B - A * A) * 255 / B;
        break;
      case 3: {
        // Runs from about B down to about B / 2, so the weight ends near 220 and the second colour
        // is not fully reached.
        const int64_t aHalf = B / 2 + (B - A) / 2;
        w = ISqrt64(B * B - aHalf * aHalf) * 255 / B;
        break;
      }
      // Unlike in ColorAt, a number without a case gives the first colour, not the linear blend.
      default:
        w = 0;
        break;
    }
  }
  int64_t c[3];
  for (int i = 0; i < 3; ++i) c[i] = (a[i] * (255 - w) + b[i] * w) >> 8;
  return PackChannels(c[0], c[1], c[2]) | 0xFF000000u;
}

// ---- Dither565 ----

void Dither565::Reset() {
  runCount = 0;
  phase = 0;
  alternate = 0;
  // No channel value equals -1, so the first colour set after a reset never counts as a repeat.
  last[0] = last[1] = last[2] = -1;
}

void Dither565::SetColor(uint32_t color) {
  Reset();
  Set(Channel(color, 0), Channel(color, 1), Channel(color, 2));
}

int32_t Dither565::LevelError5(int32_t level, int32_t value) { return level * 255 / 31 - value; }
int32_t Dither565::LevelError6(int32_t level, int32_t value) { return level * 255 / 63 - value; }

void Dither565::Set(int32_t c0, int32_t c1, int32_t c2) {
  const bool same = c0 == last[0] && c1 == last[1] && c2 == last[2];
  // Toggles while the same colour is set again and falls back to 0 on a new one; Fill reads it to
  // start half a run further on.
  alternate = (same && alternate == 0) ? 1 : 0;
  last[0] = c0;
  last[1] = c1;
  last[2] = c2;

  const int32_t values[3] = {c0, c1, c2};
  const int32_t levelsMax[3] = {31, 63, 31};
  int32_t floorLevel[3], errorDown[3], errorUp[3], candidate[3], start[3], accumulator[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t n = levelsMax[i];
    // Errors are measured in 8-bit units. For value 100 in a 5-bit channel the floor level is 12,
    // which stands for 98 (error -2), and level 13 stands for 106 (error 6).
    floorLevel[i] = values[i] * n / 255;
    errorDown[i] = floorLevel[i] * 255 / n - values[i];
    errorUp[i] = (floorLevel[i] + 1) * 255 / n - values[i];
    const bool upNearer = errorUp[i] < -errorDown[i];
    start[i] = upNearer ? errorUp[i] : errorDown[i];
    candidate[i] = upNearer ? floorLevel[i] + 1 : floorLevel[i];
    accumulator[i] = start[i];
  }
  runCount = 0;
  phase = 0;
  do {
    int32_t level[3];
    for (int i = 0; i < 3; ++i) {
      if (accumulator[i] > 0) {
        level[i] = floorLevel[i];
        accumulator[i] += errorDown[i];
      } else if (accumulator[i] < 0) {
        level[i] = floorLevel[i] + 1;
        accumulator[i] += errorUp[i];
      } else {
        level[i] = candidate[i];
        accumulator[i] += start[i];
      }
    }
    runEntries[runCount++] = uint32_t(level[0] << 11 | level[1] << 5 | level[2]) & 0xFFFF;
  } while (runCount < kCapacity &&
           (accumulator[0] != start[0] || accumulator[1] != start[1] ||
            accumulator[2] != start[2]));
}

void Dither565::Fill(uint32_t* destination, int32_t count, int32_t start) {
  if (runCount == 0) return;
  if (alternate) start += runCount / 2;
  phase = start % runCount;
  // The remainder of a negative start is negative in C++, and would index before the run.
  if (phase < 0) phase += runCount;
  for (int32_t i = 0; i < count; ++i) {
    destination[i] = runEntries[phase];
    phase = (phase + 1) % runCount;
  }
}

uint32_t Dither565::Next() {
  if (phase >= runCount) phase = 0;
  return runEntries[phase++];
}

void Dither565::AddTo(uint32_t* pixels, int32_t count, int32_t tag) const {
  LogInfo("%d", tag);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t pixel = pixels[i] & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      const int32_t sum = Channel(pixels[i], c) + last[c];
      // The lower bound matters after a reset, when last holds -1 and a channel of 0 would sum to
      // -1.
      pixel |= uint32_t(sum >= 255 ? 255 : std::max(sum, 0)) << (8 * c);
    }
    pixels[i] = pixel;
  }
}

// ---- CGradient2D ----

CGradient2D::~CGradient2D() {
  FreeTables();
  ReleaseStrip();
  lineCount_ = 0;
}

void CGradient2D::FreeTables() {
  delete[] runLengths_;
  delete[] runs_;
  runLengths_ = runs_ = nullptr;
}

void CGradient2D::SetTwoColors(uint32_t c0, uint32_t c1, int32_t lines) {
  // A failed build leaves lineCount_ at 0, so repeating the same request with a positive count is
  // not skipped here and tries again.
  if (mode_ == 2 && lines == lineCount_ && c0 == color0_ && c1 == color1_) return;
  color0_ = c0;
  color1_ = c1;
  color2_ = 0;
  mode_ = 2;
  ReleaseStrip();
  Build(lines);
}

void CGradient2D::SetThreeColors(uint32_t c0, uint32_t c1, uint32_t c2, int32_t lines) {
  if (mode_ == 3 && lines == lineCount_ && c0 == color0_ && c1 == color1_ && c2 == color2_) {
    return;
  }
  color0_ = c0;
  color1_ = c1;
  color2_ = c2;
  mode_ = 3;
  ReleaseStrip();
  Build(lines);
}

bool CGradient2D::IsSolid() const {
  if (mode_ == 2) return color0_ == color1_;
  if (mode_ == 3) return color0_ == color1_ && color1_ == color2_;
  return true;
}

uint32_t CGradient2D::ColorAt(int32_t line) const {
  if (lineCount_ <= 1) return color0_;
  line = std::clamp(line, 0, lineCount_);
  const uint32_t t = uint32_t(int64_t{line} * 256 / lineCount_);
  const uint32_t pair =
      (((color0_ & 0xFF00FF) * (256 - t) + (color1_ & 0xFF00FF) * t) >> 8) & 0xFF00FF;
  const uint32_t middle = (((color0_ & 0xFF00) * (256 - t) + (color1_ & 0xFF00) * t) >> 8) & 0xFF00;
  return pair | middle;
}

void CGradient2D::FillLines(uint32_t* pixels, int32_t tag, int32_t firstLine, int32_t width,
                            int32_t rows, int32_t stridePixels, int32_t opacityPercent) const {
  LogInfo("%d", tag);
  if (firstLine < 0) firstLine = 0;
  // Rows past the last gradient line are left untouched, not filled with the last colour.
  rows = int32_t(std::min<int64_t>(rows, int64_t{lineCount_} - firstLine));
  if (rows <= 0 || width <= 0 || pixels == nullptr) return;
  const uint32_t e = uint32_t(std::clamp(opacityPercent, 0, 100) * 256 / 100);
  uint32_t* row = pixels;
  for (int32_t i = 0; i < rows; ++i, row += stridePixels) {
    const uint32_t color = ColorAt(firstLine + i);
    if (opacityPercent >= 100) {
      std::fill(row, row + width, color | 0xFF000000u);
      continue;
    }
    const uint32_t pairColor = (color & 0xFF00FF) * e, middleColor = (color & 0xFF00) * e;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      const uint32_t pair = ((pairColor + (p & 0xFF00FF) * (256 - e)) >> 8) & 0xFF00FF;
      const uint32_t middle = ((middleColor + (p & 0xFF00) * (256 - e)) >> 8) & 0xFF00;
      row[x] = pair | middle | 0xFF000000u;
    }
  }
}

CKTDibDC* CGradient2D::GetStrip() {
  // Built on first use and kept. Callers must not delete it or hold it across a colour change,
  // which frees it.
  if (strip_ == nullptr && lineCount_ > 0) {
    strip_ = new CKTDibDC(256, lineCount_, 0, 0, 0, 0);
    strip_->FillGradient(*this, 0, 0, 0, 0, 256, lineCount_, 100);
    strip_->Flush();
  }
  return strip_;
}

void CGradient2D::ReleaseStrip() {
  delete strip_;
  strip_ = nullptr;
}

void CGradient2D::Build(int32_t lines) {
  // Tables are reused only for an equal line count, so they always hold exactly one entry per
  // line.
  if (lines != lineCount_) FreeTables();
  if (lines <= 0) {
    lineCount_ = 0;
    return;
  }
  if (runLengths_ == nullptr) runLengths_ = new (std::nothrow) int32_t[size_t(lines)];
  if (runs_ == nullptr) runs_ = new (std::nothrow) int32_t[size_t(lines)];
  if (runLengths_ == nullptr || runs_ == nullptr) {
    LogError("ERROR: out of memory for a gradient of %d lines", lines);
    FreeTables();
    lineCount_ = 0;
    return;
  }
  lineCount_ = lines;

  GradientProfile first(color0_, color1_);
  GradientProfile second(color1_, color2_);
  const int32_t half = lines / 2;
  if (mode_ == 3) {
    // The first half flattens at its end and the second starts slowly, so the colour changes
    // gently around the middle. Gradients under 200 lines take the less steep pair.
    first.SetProfile(lines >= 200 ? 1 : 3);
    second.SetProfile(lines >= 200 ? 2 : 4);
  }
  Dither565 quantiser;
  quantiser.SetColor(color0_);
  int64_t previousColor = -1;
  int32_t repeatCount = 0;
  for (int32_t i = 0; i < lines; ++i) {
    uint32_t color;
    if (mode_ == 2) {
      color = first.ColorAt(i, lines);
    } else if (i < half) {
      color = first.ColorAt(i, half);
    } else {
      color = second.ColorAt(i - half, lines - half);
    }
    if (int64_t{color} == previousColor) {
      // Runs hold one entry, so the rotation by half a run leaves them as they are.
      runs_[i] = runs_[i - 1];
      runLengths_[i] = runLengths_[i - 1];
      ++repeatCount;
    } else {
      repeatCount = 0;
      quantiser.Set(Channel(color, 0), Channel(color, 1), Channel(color, 2));
      runs_[i] = int32_t(quantiser.runEntries[0]);
      runLengths_[i] = quantiser.runCount;
    }
    previousColor = color;
  }
}
