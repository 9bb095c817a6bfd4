// The pixel rules of the template builders: bevel lighting, the colour shift table and
// the pixel writers, and the bevel ramps.
#include <algorithm>
#include <cmath>

#include "ktdc.h"
#include "ktreport.h"
#include "ktutil.h"
#include "shadedib.h"

namespace {

// Shapes are shaded pixel by pixel: a builder works out how far each pixel centre lies inside the
// outline and which way the edge faces, fills a BevelSample with that, and passes it to
// WriteBevelPixel. Lengths in a sample are sixteenths of a pixel, so a distance below 16 also
// serves as edge coverage. The writer chosen by SelectWriter stores either a template value (mask
// in the low byte, light in the top two) or a finished colour. The shift colour writers read the
// table left by BuildShiftTable, so that must be filled first. Rows are addressed at natural
// height, and rows_ is switched to it briefly around clipping.
constexpr char kSourceName[] = "shadedib";

inline int64_t Channel(uint32_t pixel, int index) { return (pixel >> (8 * index)) & 0xFF; }

// Coverage of a bevel sample in sixteenths (step 4 of the lighting).
int64_t SampleCoverage(const CShadeDIB::BevelSample& s) {
  // Coverage climbs with the distance up to 16, holds through the bevel, then falls to 0 one pixel
  // past it. With width 64, distance 8 gives 8, 40 gives 16 and 70 gives 64 - 70 + 16 = 10. Beyond
  // width + 16 it turns negative, which is reported but still returned, so callers clamp the
  // result.
  const int64_t w = s.width, d = s.distance;
  const int64_t f = w < d ? w - d + 16 : std::min<int64_t>(d, 16);
  if (f < 0 || f > 255) ReportAssertion(kSourceName, 1565, 1);
  return f;
}

// Relies on the enum order: writers for sides 1 and 2 have even values and their partners for
// sides 3 and 4 follow directly. SelectWriter's pair offset depends on the same layout.
bool SidesOneAndTwo(CShadeDIB::BevelWriter writer) { return (int32_t(writer) & 1) == 0; }

}  // namespace

void CShadeDIB::RecordSolidColor(uint32_t color, uint32_t flags) {
  BuildShiftTable(color);
  writerFlags_ = flags;
}

void CShadeDIB::BuildShiftTable(uint32_t base) {
  // The build count is tested as well, so that the first call fills the table even when the base
  // happens to equal the initial shiftBase_.
  if (shiftTableBuilds_ > 0 && base == shiftBase_) return;
  for (int64_t i = 0; i < 256; ++i) {
    uint32_t entry = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      // Entry 128 is the base colour itself; lower entries darken and higher ones lighten by the
      // same step in each channel. A channel of 200 becomes 72 at entry 0 and stops at 255 from
      // entry 183 on.
      entry |= uint32_t(std::clamp<int64_t>(Channel(base, c) + i - 128, 0, 255)) << (8 * c);
    }
    shiftTable_[i] = entry;
  }
  shiftBase_ = base;
  ++shiftTableBuilds_;
}

int32_t CShadeDIB::BevelLightAngle(int32_t bevelPixels) {
  static constexpr int32_t kAngles[] = {0, 25, 34, 39};
  if (bevelPixels <= 0) return 0;
  return bevelPixels < 4 ? kAngles[bevelPixels] : 50;
}

// Height of the bevel's cross-section, from 0 at the outline to about 255 on the flat. Bevels of
// one pixel or less, and points at or past the bevel's width, count as flat.
int32_t CShadeDIB::BevelProfile(const BevelSample& s) {
  int64_t g = 255;
  const int64_t w = s.width, d = s.distance;
  if (w > 16 && d < w) {
    // t runs from 64 at the outline to 0 at the inner end, and the root makes a quarter circle of
    // it. For width 64 and distance 32, t is 32 and the root of 3072 is 55.
    const int64_t t = (w - d) * 64 / w;
    g = ISqrt(int(std::clamp<int64_t>(4096 - t * t, INT32_MIN, INT32_MAX)));
    // Sharpness 16 and up takes the full circle, here 220; lower values mix it towards flat, so
    // sharpness 8 gives 255 - (35 * 8 >> 4) = 238. The circle can reach 256, one more than the
    // flat value.
    g = s.sharpness > 15 ? g * 4 : 255 - ((255 - 4 * g) * s.sharpness >> 4);
  }
  return int32_t(g);
}

// Returns a light level in which flat ground comes out at 127 and template values treat 128 as
// neutral. The normal decides how much the angle adds, the profile where across the bevel it is
// added.
int32_t CShadeDIB::BevelLight(const BevelSample& s) {
  const int64_t g = BevelProfile(s);
  const int64_t a0 = s.angle, nx = s.normalX, ny = s.normalY;
  const int64_t l = nx + ny;
  int64_t h = 0;
  // This condition holds when normalX is negative and the sum is not zero. Together with the
  // equality test below it keeps both divisions away from a zero divisor. With angle 50, an upward
  // normal (0, -16) gives 100 and a left one (-16, 0) gives 0.
  if (l < ny - nx && l != 0) {
    h = a0 + a0 * (ny - nx) / l;
  } else if (nx == ny) {
    h = 0;
  } else {
    h = a0 + l * a0 / (ny - nx);
  }
  // On wide bevels the light peaks where the profile is 128 and fades to nothing at 0 and 256.
  // With h = 100 and profile 220 the factor is 31680 / 65536, so 48 is added to 110 for a level of
  // 158.
  const int64_t shaped =
      s.width <= 16 ? h : h * (65536 - (128 - g) * (128 - g) * 4) >> 16;
  return int32_t(std::clamp<int64_t>(shaped + g / 2, 0, 255));
}

// Builds only the upper two bytes, strength in the top one and 0xFF0000 for lightening, leaving
// the low bytes free for the mask that WriteBevelPixel combines with it.
uint32_t CShadeDIB::BevelTemplateValue(int32_t side, const BevelSample& s) {
  if (s.distance <= 0) return 0;
  const int64_t f = SampleCoverage(s);
  if (side == 3 || side == 4) {
    const int64_t e = std::max(BevelProfile(s), 0) / 2;
    if (e <= 128) return uint32_t(std::clamp<int64_t>((128 - e) * f >> 4, 0, 255)) << 24;
    return uint32_t(std::clamp<int64_t>(f * 255 >> 4, 0, 255)) << 24 |
           uint32_t(std::min<int64_t>(e - 128, 255)) << 16;
  }
  const int64_t m = BevelLight(s);
  // The departure from 128 is scaled by coverage. At full coverage a level of 158 gives strength
  // 30 with the lighten mark, and 110 gives strength 18 without it.
  const int64_t o = f * (m - 128);
  if (m <= 128) return uint32_t(std::clamp<int64_t>(-o >> 4, 0, 255)) << 24;
  return uint32_t(std::clamp<int64_t>(o >> 4, 0, 255)) << 24 | 0xFF0000u;
}

// Without kMadeAsView the template writers are used whatever the colour mode. A side outside 1 to
// 4 is reported and handled as sides 1 and 2.
CShadeDIB::BevelWriter CShadeDIB::SelectWriter(int32_t side, int32_t colorMode) const {
  if (side < 1 || side > 4) {
    ReportAssertion(kSourceName, 5590, 1);
    return kWriteTemplate12;
  }
  const int32_t pairOffset = side <= 2 ? 0 : 1;
  if ((shadeFlags_ & kMadeAsView) == 0) return BevelWriter(kWriteTemplate12 + pairOffset);
  if (colorMode == 4) return BevelWriter(kWriteSampleColor12 + pairOffset);
  if (colorMode == 0 || colorMode == 2) return BevelWriter(kWriteShift12 + pairOffset);
  return BevelWriter(kWriteIntensity12 + pairOffset);
}

void CShadeDIB::WriteBevelPixel(BevelWriter writer, uint32_t* pixel,
                                const BevelSample& s) const {
  if (pixel == nullptr) return;
  const bool front = SidesOneAndTwo(writer);
  if (writer == kWriteTemplate12 || writer == kWriteTemplate34) {
    // Template writers store 0 for a point outside the shape, while the direct colour writers
    // further down leave the pixel as it was.
    if (s.distance <= 0) {
      *pixel = 0;
      return;
    }
    const int64_t d = s.distance;
    // Distances below 16 are stored as they are and mean partial coverage. Deeper ones become
    // whole pixels plus 16, so 16 gives 17 and 32 gives 18, and the value stops at 254, which
    // leaves 255 unused.
    uint32_t value = d < 16 ? uint32_t(d) : d < 3824 ? uint32_t(d / 16 + 16) : 254u;
    // Light is added only for a sample with a normal and within one pixel past the bevel. Beyond
    // that SampleCoverage would go negative and report.
    if ((s.normalX != 0 || s.normalY != 0) && d <= int64_t{s.width} + 16) {
      value |= BevelTemplateValue(front ? 1 : 3, s);
    }
    *pixel = value;
    return;
  }
  if (s.distance <= 0) return;
  // Direct colour: the light level picks the colour, coverage its alpha.
  const int64_t level =
      std::clamp<int64_t>(front ? BevelLight(s) : std::max(BevelProfile(s), 0) / 2, 0, 255);
  uint32_t color = 0;
  if (writer == kWriteSampleColor12 || writer == kWriteSampleColor34) {
    color = BlendColor(s.color, s.color2, int32_t(level)) & 0xFFFFFF;
  } else if (writer == kWriteShift12 || writer == kWriteShift34) {
    color = shiftTable_[level] & 0xFFFFFF;
  } else {
    color = uint32_t(level) * 0x010101u;
  }
  // Sixteen sixteenths replaces the pixel outright. Less is either mixed into what is already
  // there, when kBlendEdges is set, or kept as alpha beside the unscaled colour; 8 gives 127.
  const int64_t f = std::clamp<int64_t>(SampleCoverage(s), 0, 16);
  if (f >= 16) {
    *pixel = color | 0xFF000000u;
  } else if ((writerFlags_ & kBlendEdges) != 0) {
    *pixel = BlendColor(*pixel, color | 0xFF000000u, int32_t(f * 255 / 16));
  } else {
    *pixel = color | uint32_t(f * 255 / 16) << 24;
  }
}

// Directions 0 and 1 ramp along rows, 2 and 3 along columns, and 0 and 2 put the high end first.
// The low 14 bits hold the value, and bit 14 or 15 records the axis.
void CShadeDIB::WriteBevelRamp(const CKTRect& rect, int32_t direction, int32_t maximum,
                               bool onlyRaise) {
  if (direction < 0 || direction > 3 || pixels_ == nullptr) return;
  int32_t x = rect.x, y = rect.y, width = rect.width, height = rect.height, sx = 0, sy = 0;
  const int32_t shown = rows_;
  // The clip has to cover the stored rows, not just the shown ones, so rows_ is swapped for the
  // call and put back before any return.
  rows_ = naturalHeight_;
  const bool visible = ClipBlit(&x, &y, &width, &height, &sx, &sy, nullptr);
  rows_ = shown;
  if (!visible) return;
  const bool alongRows = direction <= 1;
  const int64_t size = alongRows ? rect.height : rect.width;
  if (size <= 0) return;
  const uint32_t mark = alongRows ? 0x4000u : 0x8000u;
  for (int32_t row = 0; row < height; ++row) {
    uint32_t* line = StoredRow(y + row);
    for (int32_t column = 0; column < width; ++column) {
      // Position within the whole rectangle, so that clipping keeps the ramp in place.
      int64_t i = alongRows ? int64_t{y} + row - rect.y : int64_t{x} + column - rect.x;
      if (direction == 0 || direction == 2) i = size - 1 - i;
      // The index ends at size - 1, so a positive maximum is approached but not reached: size 4
      // and maximum 100 give 0, 25, 50, 75. The clamp keeps the value out of the axis bits.
      const uint32_t value = uint32_t(std::clamp<int64_t>(i * maximum / size, 0, 0x3FFF));
      uint32_t& p = line[x + column];
      // The axis bits are left out of the comparison, so a ramp along one axis can replace a lower
      // value from the other. Ties keep the old pixel.
      if (onlyRaise && (p & 0x3FFF) >= value) continue;
      p = value | mark;
    }
  }
}

int32_t CShadeDIB::Interpolate(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  if (c == b) return d;
  return ClampToInt32(int64_t{d} + (int64_t{a} - b) * (int64_t{e} - d) / (int64_t{c} - b));
}

// Row 0 is the outermost row of the corner square. Rows outside the square get length 0 and start
// at the radius; either output pointer may be null.
void CShadeDIB::CornerRowSpan(int32_t radius, int32_t row, int32_t* start, int32_t* length) {
  const int64_t r = std::max(radius, 0);
  int64_t k = 0;
  if (row >= 0 && row < r) {
    // Pixel centres within the radius of the centre, the centre sitting at (r, r).
    const int64_t dy = 2 * (r - row) - 1;  // in half pixels
    // With radius 4, row 0 has dy 7 and reach 64 - 49 = 15, which gives two pixels starting at
    // column 2. Row 3 has dy 1 and reach 63, which gives all four.
    const int64_t reach = 4 * r * r - dy * dy;
    k = reach > 0 ? std::min<int64_t>(r, (ISqrt(int(std::min<int64_t>(reach, INT32_MAX))) + 1) / 2)
                  : 0;
  }
  if (start != nullptr) *start = int32_t(r - k);
  if (length != nullptr) *length = int32_t(k);
}

// Shades the top and bottom corner squares that share one column range. topRow is the first row of
// the upper square and bottomRow the last row of the lower one; x is the left column of both.
void CShadeDIB::ShadeCornerPair(int32_t radius, int32_t bevel, int32_t x, int32_t topRow,
                                int32_t bottomRow, int32_t colorMode, int32_t sharpness) {
  if (!HasTemplate() || radius <= 0) return;
  // A corner never reaches past the template.
  const int64_t r = std::min(radius, std::max(width_, naturalHeight_));
  radius = int32_t(r);
  const bool leftSide = int64_t{x} * 2 < width_;
  // Corner centres in sixteenths: the left side's lie right of the squares.
  const int64_t centreX = 16 * (leftSide ? int64_t{x} + r : int64_t{x});
  for (int corner = 0; corner < 2; ++corner) {
    const bool top = corner == 0;
    const int64_t firstRow = top ? topRow : int64_t{bottomRow} - r + 1;
    const int64_t centreY = 16 * (top ? int64_t{topRow} + r : int64_t{bottomRow} - r + 1);
    const BevelWriter writer = SelectWriter(top ? 1 : 3, colorMode);
    for (int64_t i = 0; i < r; ++i) {
      const int64_t row = firstRow + i;
      // Row index counted from the outer edge of this corner.
      const int32_t outer = int32_t(top ? i : r - 1 - i);
      int32_t spanStart = 0, spanLength = 0;
      CornerRowSpan(radius, outer, &spanStart, &spanLength);
      uint32_t* line = StoredRow(int32_t(std::clamp<int64_t>(row, INT32_MIN, INT32_MAX)));
      if (line == nullptr) continue;
      for (int64_t c = 0; c < r; ++c) {
        const int64_t column = int64_t{x} + c;
        if (column < 0 || column >= width_) continue;
        const int64_t fromOuter = leftSide ? c : r - 1 - c;
        if (fromOuter < spanStart) {
          line[column] = 0;
          continue;
        }
        const int64_t dx = 16 * column + 8 - centreX, dy = 16 * row + 8 - centreY;
        // Distance inwards from the arc, measured at the pixel centre (hence the 8). In a radius 4
        // corner at the origin, column 3 of row 0 has dx -8 and dy -56, which leaves about 8, half
        // coverage.
        const int64_t distance =
            16 * r - ISqrt(int(std::min<int64_t>(dx * dx + dy * dy, INT32_MAX)));
        BevelSample sample;
        sample.angle = BevelLightAngle(bevel);
        sample.width = 16 * std::max(bevel, 0);
        sample.sharpness = sharpness;
        if (distance <= 0) {
          line[column] = 0;
          continue;
        }
        sample.distance = int32_t(distance);
        // Deeper than the bevel: the inside value, without light.
        if (distance <= int64_t{sample.width} + 16) {
          // The vector from the corner centre to the pixel points outwards, so it serves as the
          // normal. Its length varies, but BevelLight uses only ratios of the two components.
          sample.normalX = int32_t(dx);
          sample.normalY = int32_t(dy);
        }
        WriteBevelPixel(writer, &line[column], sample);
      }
    }
  }
}

// Shades one side's band. Distances are taken to the edges of the whole template, not of rect,
// which only limits the pixels visited.
void CShadeDIB::ShadeRoundRectPart(int32_t side, const CKTRect& rect, int32_t colorMode,
                                   int32_t bevel, uint32_t /*color*/, uint32_t /*flags*/,
                                   int32_t sharpness) {
  if (!HasTemplate()) return;
  int32_t x = rect.x, y = rect.y, width = rect.width, height = rect.height, sx = 0, sy = 0;
  const int32_t shown = rows_;
  rows_ = naturalHeight_;
  const bool visible = ClipBlit(&x, &y, &width, &height, &sx, &sy, nullptr);
  rows_ = shown;
  if (!visible) return;
  // The clipped rectangle stops being plain here, before any pixel is written.
  // BuildRoundRectTemplate must therefore have seeded plainRegions_ with the whole area.
  if ((shadeFlags_ & kRegionMode) != 0) plainRegions_.Subtract(CKTRect(x, y, width, height));
  const BevelWriter writer = SelectWriter(side, colorMode);
  const int64_t w = width_, h = naturalHeight_;
  for (int64_t row = y; row < int64_t{y} + height; ++row) {
    uint32_t* line = StoredRow(int32_t(row));
    for (int64_t column = x; column < int64_t{x} + width; ++column) {
      // Distances of the pixel centre from the four edges, in sixteenths.
      const int64_t edges[4] = {16 * row + 8, 16 * column + 8, 16 * (h - row) - 8,
                                16 * (w - column) - 8};
      const int own = std::clamp(side, 1, 4) - 1;
      bool nearerElsewhere = false;
      for (int e = 0; e < 4; ++e) {
        // Bands can overlap near the corners, and this gives each pixel to one side: the nearest,
        // or on a tie the lowest numbered. At row 3, column 3 top and left both measure 56, so
        // side 1 takes it.
        if (edges[e] < edges[own] || (edges[e] == edges[own] && e < own)) nearerElsewhere = true;
      }
      if (nearerElsewhere) continue;
      static constexpr int32_t kNormals[4][2] = {{0, -16}, {-16, 0}, {0, 16}, {16, 0}};
      BevelSample sample;
      sample.angle = BevelLightAngle(bevel);
      sample.width = 16 * std::max(bevel, 0);
      sample.distance = int32_t(std::min<int64_t>(edges[own], INT32_MAX));
      sample.sharpness = sharpness;
      if (sample.distance <= int64_t{sample.width} + 16) {
        sample.normalX = kNormals[own][0];
        sample.normalY = kNormals[own][1];
      }
      WriteBevelPixel(writer, &line[column], sample);
    }
  }
}

// The four straight bands come first, then the corner squares, then the flat inside. Radius is
// held to half the shorter side so that opposite corners cannot overlap.
void CShadeDIB::BuildRoundRectTemplate(int32_t radius, int32_t bevel, int32_t border,
                                       uint32_t colorA, uint32_t colorB, uint32_t flags,
                                       int32_t sharpness) {
  if (!HasTemplate()) return;
  SetRampPair(colorA, colorB);
  const int32_t w = width_, h = naturalHeight_;
  const int32_t r = std::clamp(radius, 0, std::min(w, h) / 2);
  bevel = std::clamp(bevel, 0, 4096);
  // Rows and columns from the outline that are shaded pixel by pixel.
  const int32_t band = std::min(std::max(r, bevel + std::clamp(border, 0, 4096) + 1),
                                std::min(w, h) / 2 + 1);
  for (int32_t y = 0; y < h; ++y) std::fill(StoredRow(y), StoredRow(y) + w, 0u);
  const bool regions = (shadeFlags_ & kRegionMode) != 0;
  if (regions) {
    shadeRegions_.Clear();
    plainRegions_.Clear();
    CKTRect whole(0, 0, w, h);
    plainRegions_.Add(whole);
  }
  ShadeRoundRectPart(1, CKTRect(r, 0, w - 2 * r, band), 0, bevel, colorA, flags, sharpness);
  ShadeRoundRectPart(2, CKTRect(0, r, band, h - 2 * r), 0, bevel, colorA, flags, sharpness);
  ShadeRoundRectPart(3, CKTRect(r, h - band, w - 2 * r, band), 0, bevel, colorA, flags,
                     sharpness);
  ShadeRoundRectPart(4, CKTRect(w - band, r, band, h - 2 * r), 0, bevel, colorA, flags,
                     sharpness);
  if (r > 0) {
    ShadeCornerPair(r, bevel, 0, 0, h - 1, 0, sharpness);
    ShadeCornerPair(r, bevel, w - r, 0, h - 1, 0, sharpness);
    if (regions) {
      plainRegions_.Subtract(CKTRect(0, 0, r, r));
      plainRegions_.Subtract(CKTRect(w - r, 0, r, r));
      plainRegions_.Subtract(CKTRect(0, h - r, r, r));
      plainRegions_.Subtract(CKTRect(w - r, h - r, r, r));
    }
  }
  // The inside needs no per-pixel shading: the plain inside value, coverage 254.
  for (int32_t y = band; y < h - band; ++y) {
    uint32_t* line = StoredRow(y);
    for (int32_t x = band; x < w - band; ++x) line[x] = 254;
  }
  if (regions) {
    CKTRect whole(0, 0, w, h);
    shadeRegions_.Add(whole);
    // By now plainRegions_ holds what neither bands nor corners touched. Taking that from the
    // whole leaves the shaded area.
    for (int32_t i = 0; i < plainRegions_.GetCount(); ++i) {
      shadeRegions_.Subtract(plainRegions_.GetAt(i));
    }
  }
}

void CShadeDIB::BuildTrapezoidTemplate(int32_t topInset, int32_t bottomInset, int32_t bevel,
                                       int32_t offset, bool filled) {
  BuildTrapezoid(topInset, bottomInset, bevel, offset, filled, false);
}

void CShadeDIB::BuildTrapezoidTemplateV(int32_t leftInset, int32_t rightInset, int32_t bevel,
                                        int32_t offset, bool filled) {
  BuildTrapezoid(leftInset, rightInset, bevel, offset, filled, true);
}

// Along the template's length (rows, or columns when turned) the slanted sides move from
// the first inset to the last; across it the shape is symmetric. Positions are kept in
// 1/256 pixel; distances are written in sixteenths.
void CShadeDIB::BuildTrapezoid(int32_t firstInset, int32_t lastInset, int32_t bevel,
                               int32_t offset, bool filled, bool turned) {
  if (!HasTemplate()) return;
  const int32_t length = turned ? width_ : naturalHeight_;
  const int32_t across = turned ? naturalHeight_ : width_;
  if (length < 1 || across < 1) return;
  firstInset = std::clamp(firstInset, 0, across / 2);
  lastInset = std::clamp(lastInset, 0, across / 2);
  bevel = std::clamp(bevel, 0, 4096);
  offset = std::clamp(offset, -across, across);
  // The slant of the sides: the distance across a slanted side is the horizontal distance
  // times the cosine of its angle from the vertical.
  const double slant =
      std::atan2(double(lastInset - firstInset), double(std::max(length - 1, 1)));
  // Turns a horizontal distance into one square to the slant. At 45 degrees it is 181, so 5 pixels
  // in (1280) becomes 1280 * 181 / 256 / 16 = 56 sixteenths, about 3.5 pixels.
  const int64_t cosine256 = std::lround(std::cos(slant) * 256);
  const double normalAngle = slant;
  // Outward normal of the near side, 16 long. The far side negates the across part and keeps the
  // part along the length.
  const int32_t normalAcross = int32_t(std::lround(-std::cos(normalAngle) * 16));
  const int32_t normalAlong = int32_t(std::lround(std::sin(normalAngle) * 16));
  BevelSample sample;
  sample.angle = BevelLightAngle(bevel);
  sample.width = 16 * bevel;
  for (int32_t along = 0; along < length; ++along) {
    // The near side's position at this row's centre, in 1/256 pixel.
    const int64_t side256 = Interpolate(along * 256 + 128, 128, (length - 1) * 256 + 128,
                                        (firstInset + offset) * 256, (lastInset + offset) * 256);
    for (int32_t a = 0; a < across; ++a) {
      const int64_t centre256 = int64_t{a} * 256 + 128;
      // Distance inwards from the nearer slanted side (mirror for the far half).
      const bool farHalf = centre256 * 2 >= (int64_t{across} + 2 * int64_t{offset}) * 256;
      // side256 already includes the offset. Measured from the far edge the offset counts the
      // other way, so it is taken off twice and both sides shift together.
      const int64_t from256 = farHalf ? (int64_t{across} * 256 - centre256) - (side256 - 2 * int64_t{offset} * 256)
                                      : centre256 - side256;
      const int64_t slantDistance = from256 * cosine256 / 256 / 16;
      const int64_t endDistance = std::min<int64_t>(16 * int64_t{along} + 8, 16 * int64_t{length - along} - 8);
      const int64_t d = std::min(slantDistance, endDistance);
      uint32_t* pixel = turned ? StoredRow(a) + along : StoredRow(along) + a;
      if (d <= 0) {
        *pixel = 0;
        continue;
      }
      const bool inBevel = d <= int64_t{sample.width} + 16;
      // An unfilled shape keeps just the bevel and its one-pixel fade; everything deeper is
      // cleared.
      if (!inBevel && !filled) {
        *pixel = 0;
        continue;
      }
      sample.distance = int32_t(std::min<int64_t>(d, INT32_MAX));
      sample.normalX = sample.normalY = 0;
      int32_t side = 1;
      if (inBevel) {
        if (slantDistance <= endDistance) {
          // Slanted sides: side 2 for the near one, 4 for the far one.
          side = farHalf ? 4 : 2;
          const int32_t acrossNormal = farHalf ? -normalAcross : normalAcross;
          // A turned shape swaps the axes of the normal, but side numbers stay tied to length and
          // across. Near and first sides thus use the writers for 1 and 2 in both orientations.
          sample.normalX = turned ? normalAlong : acrossNormal;
          sample.normalY = turned ? acrossNormal : normalAlong;
        } else {
          const bool first = 16 * int64_t{along} + 8 <= 16 * int64_t{length - along} - 8;
          side = first ? 1 : 3;
          const int32_t n = first ? -16 : 16;
          sample.normalX = turned ? n : 0;
          sample.normalY = turned ? 0 : n;
        }
      }
      WriteBevelPixel(SelectWriter(side, 0), pixel, sample);
    }
  }
}
