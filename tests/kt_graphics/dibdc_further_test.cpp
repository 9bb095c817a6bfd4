// Further operations of CKTDibDC, each by its stated effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dibdc.h"
#include "ktdc.h"
#include "shadepoly.h"

namespace {

// Checks blending, scaling, channel arithmetic, rounded shapes, gradients and span operations of
// CKTDibDC on surfaces of a few pixels. Setup and reading go straight through row pointers, so
// they do not depend on the drawing calls under test. Expected values are either constants worked
// out by hand or a second picture of the same thing: rounded fills and button faces are rebuilt
// from FillRoundRectEx shapes, the vertical gradient function and BlendSurface. Each test makes
// its own surfaces, but inside a test several steps build on the pixels left by the step before.
void Fill(CKTDibDC& surface, uint32_t value) {
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    for (int32_t x = 0; x < surface.GetWidth(); ++x) surface.GetPixelPtr(0, y)[x] = value;
  }
}

// Gives each pixel its own value, base + y * 16 + x, as long as the surface is at most 16 wide;
// wider rows would repeat values of the next row.
void FillIndexed(CKTDibDC& surface, uint32_t base) {
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    for (int32_t x = 0; x < surface.GetWidth(); ++x) {
      surface.GetPixelPtr(0, y)[x] = base + uint32_t(y * 16 + x);
    }
  }
}

// Indexes from the start of the row without a bounds check of its own, so the caller must keep x
// and y inside the surface.
uint32_t DibAt(CKTDibDC& surface, int32_t x, int32_t y) { return surface.GetPixelPtr(0, y)[x]; }

// Turns a missing list and an empty one into the same empty vector, so callers need no null check
// before they count.
std::vector<CKTRect> Dirty(const CKTDibDC& surface) {
  std::vector<CKTRect> rects;
  if (surface.GetDirtyRects() == nullptr) return rects;
  for (int32_t i = 0; i < surface.GetDirtyRects()->GetCount(); ++i) {
    rects.push_back(surface.GetDirtyRects()->GetAt(i));
  }
  return rects;
}

TEST(DibDCFurther, BlendSurface) {
  struct Case {
    int32_t percent;
    uint32_t expected;  // source 0xFF804020 over destination 0x00000000
  };
  // p = percent x 32 / 100; each byte (s x p + d x (32 - p)) >> 5.
  const Case cases[] = {
      {0, 0x00000000},    {50, 0x7F402010},  // p = 16
      {10, 0x170C0603},                     // p = 3: 0xFF x 3 >> 5 = 23, 0x80 x 3 >> 5 = 12
      {99, 0xF77C3E1F},                     // p = 31
      {100, 0xFF804020},  {250, 0xFF804020}, {-20, 0x00000000},
  };
  for (const Case& c : cases) {
    CKTDibDC source(4, 4);
    Fill(source, 0xFF804020);
    CKTDibDC dest(6, 6);
    Fill(dest, 0);
    // The percent is limited before use: 250 draws like 100 and -20 like 0. At 100 p is 32, so the
    // source comes through exactly. The rectangle starts at (1, 1), which leaves (0, 0) as the
    // untouched probe.
    dest.BlendSurface(&source, 0, 0, 1, 1, 4, 4, c.percent);
    EXPECT_EQ(c.expected, DibAt(dest, 2, 2)) << c.percent;
    EXPECT_EQ(0u, DibAt(dest, 0, 0)) << "outside the rectangle";
  }
  // BlendSurfaceAt covers the whole source, clipped to the destination.
  CKTDibDC source(4, 4);
  Fill(source, 0xFF804020);
  CKTDibDC dest(6, 6);
  Fill(dest, 0);
  // Placed at (4, 4), the 4 by 4 source would reach column 7, but the destination ends at 5; only
  // its first 2 by 2 pixels land.
  dest.BlendSurfaceAt(&source, 4, 4, 100);
  EXPECT_EQ(0xFF804020u, DibAt(dest, 5, 5));
  EXPECT_EQ(0u, DibAt(dest, 3, 3));
}

TEST(DibDCFurther, BlendSurfacesAndDirtyRects) {
  CKTDibDC first(4, 4), second(4, 4);
  Fill(first, 0x10101010);
  Fill(second, 0x20202020);
  struct Case {
    int32_t percent;
    uint32_t expected;
  };
  // Sixteenths: p = percent x 16 / 100.
  const Case cases[] = {{100, 0x10101010}, {0, 0x20202020}, {50, 0x18181818}, {25, 0x1C1C1C1C}};
  for (const Case& c : cases) {
    CKTDibDC dest(8, 8, 0, 0, 0, CKTDibDC::kFlagKeepDirtyRects);
    Fill(dest, 0);
    // The 4 by 4 rectangle at (6, 6) loses its last two rows and columns on an 8 by 8 surface. For
    // 25 percent p is 4, and (0x10 x 4 + 0x20 x 12) / 16 = 28 = 0x1C.
    dest.BlendSurfaces(&first, &second, 0, 0, 0, 0, 6, 6, 4, 4, c.percent);
    EXPECT_EQ(c.expected, DibAt(dest, 7, 7)) << c.percent;
    EXPECT_EQ(0u, DibAt(dest, 5, 5)) << c.percent;
    const std::vector<CKTRect> dirty = Dirty(dest);
    ASSERT_EQ(1u, dirty.size()) << c.percent;
    EXPECT_EQ(6, dirty[0].x);
    EXPECT_EQ(2, dirty[0].width) << "the clipped rectangle";
  }
  CKTDibDC quiet(8, 8);
  Fill(quiet, 0);
  quiet.BlendSurfaces(&first, &second, 0, 0, 0, 0, 0, 0, 4, 4, 50);
  EXPECT_TRUE(Dirty(quiet).empty()) << "no record without the flag";
}

TEST(DibDCFurther, StretchAndScaledCopies) {
  CKTDibDC source(4, 4);
  FillIndexed(source, 0x100);
  CKTDibDC equal(6, 6), copied(6, 6);
  Fill(equal, 0);
  Fill(copied, 0);
  // With equal source and destination sizes the stretch must give the same pixels as a plain blit
  // of that rectangle.
  equal.StretchBlit(CKTRect(1, 1, 3, 2), CKTRect(2, 3, 3, 2), &source);
  copied.BitBlt(2, 3, &source, 1, 1, 3, 2, 0);
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 6; ++x)
      EXPECT_EQ(DibAt(copied, x, y), DibAt(equal, x, y)) << x << "," << y;
  }

  CKTDibDC doubled(8, 8);
  Fill(doubled, 0);
  doubled.StretchBlit(CKTRect(0, 0, 4, 4), CKTRect(0, 0, 8, 8), &source);
  // Destination (3, 5) maps to (1.5, 2.5) at half scale, and the fractions are dropped.
  EXPECT_EQ(DibAt(source, 1, 2), DibAt(doubled, 3, 5)) << "nearest pixel";
  CKTDibDC halved(2, 2);
  halved.StretchCopy(&source, CKTRect(0, 0, 4, 4), 0, 0, 2, 2);
  EXPECT_EQ(DibAt(source, 2, 2), DibAt(halved, 1, 1));
  CKTDibDC tinted(4, 4);
  tinted.StretchBlend(CKTRect(0, 0, 4, 4), CKTRect(0, 0, 4, 4), &source, 0, 255);
  // The indexed source values are below 0x01000000, so their top byte is 0 and the whole expected
  // pixel is 0.
  EXPECT_EQ(DibAt(source, 3, 3) & 0xFF000000u, DibAt(tinted, 3, 3)) << "colour 0 darkens";

  CKTDibDC flat(4, 4);
  Fill(flat, 0xFF404040);
  CKTDibDC sampled(2, 2);
  sampled.AreaSampleBlit(&flat, CKTRect(0, 0, 2, 2));
  // The source has one colour, so an average over any area of it is that colour and no weights
  // need to be known.
  EXPECT_EQ(0xFF404040u, DibAt(sampled, 1, 1));
}

TEST(DibDCFurther, ClipScaledBlit) {
  CKTDibDC source(10, 10), dest(20, 20);
  struct Case {
    CKTRect from, to;
    bool visible;
    CKTRect clippedFrom, clippedTo;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 0, 20, 20}, true, {0, 0, 10, 10}, {0, 0, 20, 20}},
      {{-2, 0, 10, 10}, {0, 0, 20, 20}, true, {0, 0, 8, 10}, {4, 0, 16, 20}},
      {{0, 0, 10, 10}, {15, 0, 20, 20}, true, {0, 0, 3, 10}, {15, 0, 5, 20}},
      {{20, 0, 5, 5}, {0, 0, 10, 10}, false, {}, {}},
  };
  for (const Case& c : cases) {
    CKTRect from = c.from, to = c.to;
    // The call is made on the source and takes the destination as argument; both rectangles are
    // changed in place. In the second case 2 of 10 source columns are missing, and at scale 2 the
    // destination moves right by 4 and shrinks to 16. In the third, 5 visible columns need 2.5
    // source columns, which is expected as 3.
    EXPECT_EQ(c.visible, source.ClipScaledBlit(&dest, &from, &to));
    if (!c.visible) continue;
    EXPECT_TRUE(from.x == c.clippedFrom.x && from.width == c.clippedFrom.width &&
                from.height == c.clippedFrom.height)
        << from.x << " " << from.width;
    EXPECT_TRUE(to.x == c.clippedTo.x && to.width == c.clippedTo.width &&
                to.height == c.clippedTo.height)
        << to.x << " " << to.width;
  }
}

TEST(DibDCFurther, ChannelAdditions) {
  CKTDibDC source(2, 1);
  Fill(source, 0x80C08040);
  struct Case {
    int32_t mode;
    int32_t percent;
    uint32_t expected;  // destination 0x11A0A0A0
  };
  const Case cases[] = {
      {0, 100, 0x11FFFFE0},  // saturating
      {0, 50, 0x11FFE0C0},   // source halved first
      {1, 50, 0x11FFFFE0},   // no scaling
      {2, 100, 0x116020E0},  // wrapping per channel
  };
  for (const Case& c : cases) {
    CKTDibDC dest(2, 1, 0, 0, 0, CKTDibDC::kFlagKeepDirtyRects);
    Fill(dest, 0x11A0A0A0);
    // The destination's top byte 0x11 is kept in all modes. For the highest colour byte, 0xC0 +
    // 0xA0 = 0x160 becomes 0xFF in mode 0 and 0x60 in mode 2, with no carry into the neighbouring
    // byte. At 50 percent mode 0 adds 0x60, 0x40 and 0x20 instead.
    dest.AddSurface(&source, 0, 0, CKTRect(0, 0, 2, 1), c.mode, c.percent);
    EXPECT_EQ(c.expected, DibAt(dest, 1, 0)) << c.mode << " " << c.percent;
    EXPECT_EQ(1u, Dirty(dest).size());
  }
  CKTDibDC two(1, 1, 0, 0, 0, 0);
  Fill(two, 0x00101010);
  CKTDibDC a(1, 1), b(1, 1);
  Fill(a, 0x00646464);
  Fill(b, 0);
  two.BlendAddTwo(&a, &b, 0, 0, 0, 0, 0, 0, 1, 1, 50);
  // Half of 0x64 is 0x32, the second surface adds 0, and the destination's own 0x10 stays in the
  // sum: 0x42.
  EXPECT_EQ(0x00424242u, DibAt(two, 0, 0));

  CKTDibDC dest(3, 1);
  Fill(dest, 0x01F00000);
  dest.AddRGBColour(0x00302010, CKTRect(0, 0, 3, 1));
  EXPECT_EQ(0x01FF2010u, DibAt(dest, 0, 0)) << "blue saturates";
  const uint8_t mask[] = {0, 0x20, 0xFF};
  // Each mask byte is added to all three colour bytes of its pixel: 0x20 turns 0x20 and 0x10 into
  // 0x40 and 0x30, while the byte already at 0xFF stays there.
  dest.AddMask(mask, 3, CKTRect(0, 0, 3, 1));
  EXPECT_EQ(0x01FF2010u, DibAt(dest, 0, 0));
  EXPECT_EQ(0x01FF4030u, DibAt(dest, 1, 0));
  EXPECT_EQ(0x01FFFFFFu, DibAt(dest, 2, 0));

  CKTDibDC masked(2, 1);
  Fill(masked, 0xFF000000);
  ASSERT_TRUE(masked.CreateCoverageMask());
  // Only the second pixel gets coverage, so the check on the first one also relies on a new mask
  // being zero.
  masked.GetCoverageMask()[1] = 255;
  masked.BlendMask(0x00FF8000, 255);
  EXPECT_EQ(0xFF000000u, DibAt(masked, 0, 0));
  EXPECT_EQ(0xFFFF8000u, DibAt(masked, 1, 0)) << "full coverage adds the colour";
}

TEST(DibDCFurther, WholeSurfaceColours) {
  CKTDibDC s(2, 1);
  s.GetPixelPtr(0, 0)[0] = 0x80306090;
  s.GetPixelPtr(0, 0)[1] = 0x80102030;
  // Subtracts 0x20 from each colour byte and stops at 0: in the second pixel 0x10 and 0x20 both
  // become 0 and 0x30 becomes 0x10. The top byte stays 0x80. The calls that follow work on these
  // results, so their order matters.
  s.DarkenAll(0x20);
  EXPECT_EQ(0x80104070u, DibAt(s, 0, 0));
  EXPECT_EQ(0x80000010u, DibAt(s, 1, 0));
  s.GreyAll();
  EXPECT_EQ(0x80404040u, DibAt(s, 0, 0));  // (0x70 + 0x40 + 0x10) / 3
  s.TintAll(0x00FF0000);
  EXPECT_EQ(0x80400000u, DibAt(s, 0, 0)) << "colour scaled by brightness 0x40";
  // The old value is given with its top byte 0x80, as the pixel holds it after the tint.
  s.ReplaceColour(0x80400000, 0x12345678);
  EXPECT_EQ(0x12345678u, DibAt(s, 0, 0));
  s.ReplaceColourInRect(CKTRect(1, 0, 1, 1), 0x12345678, 0);
  EXPECT_EQ(0x12345678u, DibAt(s, 0, 0)) << "outside the rectangle";

  CKTDibDC shifted(1, 1, 0, 0, 0, CKTDibDC::kFlagKeepDirtyRects);
  const uint32_t modes[][2] = {{1, 0xFF7F7F7F}, {2, 0xFF3F3F3F}, {3, 0xFF1F1F1F}};
  for (const auto& m : modes) {
    // Refilled for each mode, since a shift of the previous result would give a different value.
    // Mode n shifts the colour bytes right by n: 0xFF becomes 0x7F, 0x3F and 0x1F.
    Fill(shifted, 0xFFFFFFFF);
    shifted.MaskShiftRect(CKTRect(0, 0, 1, 1), int32_t(m[0]));
    EXPECT_EQ(m[1], DibAt(shifted, 0, 0)) << m[0];
  }
  EXPECT_FALSE(Dirty(shifted).empty());
}

// Largest difference of the four bytes of two pixels.
int ByteDistance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // The bytes become signed ints before the subtraction; as unsigned values a smaller first byte
    // would wrap to a huge difference.
    most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  }
  return most;
}

// The colour bytes of a mixed over b by alpha / 255, rounded; alpha byte 0xFF.
uint32_t Over(uint32_t a, uint32_t b, int alpha) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = int((a >> shift) & 0xFF), cb = int((b >> shift) & 0xFF);
    // Adding 127 before the division rounds to the nearest value. Bytes 0xF0 over 0x20 at alpha
    // 128 give (30720 + 4064 + 127) / 255 = 136.
    out |= uint32_t((ca * alpha + cb * (255 - alpha) + 127) / 255) << shift;
  }
  return out;
}

// Inside-shape map of a rectangle whose top corners have one radius and bottom corners
// another, as FillRoundRectEx draws the corners (raw coordinates, no clip).
std::vector<bool> RoundShape(int32_t width, int32_t height, const CKTRect& rect, int32_t top,
                             int32_t bottom) {
  CKTDibDC upper(width, height), lower(width, height);
  Fill(upper, 0);
  Fill(lower, 0);
  // The last argument picks the corners the radius applies to, 2 | 4 here for the top pair and 1 |
  // 8 below for the bottom pair. Two drawings are needed because one call takes a single radius.
  upper.FillRoundRectEx(1, rect.x, rect.y, rect.width, rect.height, top, 0, 2 | 4);
  lower.FillRoundRectEx(1, rect.x, rect.y, rect.width, rect.height, bottom, 0, 1 | 8);
  std::vector<bool> inside(size_t(width * height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // A pixel counts as inside only if neither drawing cut it away, which joins the top and
      // bottom corners into one shape.
      inside[size_t(y * width + x)] = DibAt(upper, x, y) == 1 && DibAt(lower, x, y) == 1;
    }
  }
  return inside;
}

// Draws with `draw` on a surface that shows the rectangle whole and on a small surface that
// cuts it off one edge (the rectangle moved by dx, dy); the small surface's pixels must be
// the matching pixels of the whole drawing.
void ExpectClippedMatchesWhole(const std::function<void(CKTDibDC&, const CKTRect&)>& draw,
                               const CKTRect& rect, uint32_t background) {
  CKTDibDC whole(40, 40);
  Fill(whole, background);
  draw(whole, rect);
  struct Shift {
    const char* edge;
    int32_t dx, dy;
  };
  const Shift shifts[] = {{"left", -rect.x - 5, 0},
                          {"top", 0, -rect.y - 6},
                          {"right", 12 - rect.x - rect.width + 5, 0},
                          {"bottom", 0, 10 - rect.y - rect.height + 4}};
  for (const Shift& shift : shifts) {
    CKTDibDC part(12, 10);
    Fill(part, background);
    draw(part, CKTRect(rect.x + shift.dx, rect.y + shift.dy, rect.width, rect.height));
    int wrong = 0;
    for (int32_t y = 0; y < part.GetHeight(); ++y) {
      for (int32_t x = 0; x < part.GetWidth(); ++x) {
        // Undoes the shift, so that the pixel is looked up where the unshifted drawing has it.
        const int32_t wx = x - shift.dx, wy = y - shift.dy;
        // Positions beyond the 40 by 40 surface have no pixel to read, and DibAt would index
        // outside the rows; the background stands in for them.
        const uint32_t want = wx >= 0 && wy >= 0 && wx < 40 && wy < 40 ? DibAt(whole, wx, wy)
                                                                        : background;
        // The counter is raised only when the pixels differ, so each shift reports its first wrong
        // pixel and not a long list.
        if (DibAt(part, x, y) != want && wrong++ == 0) {
          ADD_FAILURE() << "off the " << shift.edge << " edge: pixel " << x << "," << y << " is "
                        << std::hex << DibAt(part, x, y) << ", whole drawing " << want;
        }
      }
    }
  }
}

TEST(DibDCFurther, FillRoundRectRampAgainstRoundRectAndGradient) {
  constexpr uint32_t kBackground = 0xFF204060, kColor = 0xFFF0C010;
  const CKTRect rect(3, 2, 18, 16);  // half height 8
  struct Case {
    int32_t top, bottom, from, to;
    bool scaled;
  };
  const Case cases[] = {
      {0, 0, 255, 0, false},  {1, 1, 0, 255, false},  {8, 8, 255, 0, true},
      {8, 0, 0, 255, true},   {0, 8, 128, 128, false}, {1, 8, 255, 255, true},
      {8, 1, 0, 0, false},    {3, 30, 128, 255, true}, {-4, 2, 255, 128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "radii " << c.top << "/" << c.bottom << " alpha "
                                      << c.from << ".." << c.to << (c.scaled ? " scaled" : ""));
    CKTDibDC s(24, 20);
    s.SetFlags(c.scaled ? CKTDibDC::kFlagScaleAlpha : 0);
    Fill(s, kBackground);
    s.FillRoundRectRamp(rect, kColor, c.top, c.bottom, c.from, c.to);
    // The colour the gradient function runs between the mixes at the two ends.
    CKTDibDC ramp(24, 20);
    // The reference mixes the colour with the background at both ends first and then runs a
    // gradient between the two mixes, while the call under test is given the two alphas.
    ramp.FillVerticalGradient(rect, Over(kColor, kBackground, c.from),
                              Over(kColor, kBackground, c.to), 0, 0, 255);
    // The shape comes from the same radii, including -4 and 30, which lie outside the range 0 to 8
    // that half the height allows. How such radii are limited is thus taken from FillRoundRectEx
    // and not written down here.
    const std::vector<bool> inside = RoundShape(24, 20, rect, c.top, c.bottom);
    // One alpha at both ends is one mix everywhere: exact, but for the 256ths the unscaled
    // alpha falls short of (255 of 256: at most one step per byte).
    const bool flat = c.from == c.to;
    int wrong = 0;
    for (int32_t y = 0; y < 20; ++y) {
      for (int32_t x = 0; x < 24; ++x) {
        const uint32_t got = DibAt(s, x, y);
        const uint32_t want = inside[size_t(y * 24 + x)]
                                  ? (flat ? Over(kColor, kBackground, c.from) : DibAt(ramp, x, y))
                                  : kBackground;
        // Outside the shape no byte may change. Inside a ramp 3 steps are allowed, because the
        // reference starts from end colours already rounded by Over.
        const int tolerance = !inside[size_t(y * 24 + x)] ? 0 : flat ? 1 : 3;
        if (ByteDistance(got, want) > tolerance && wrong++ == 0) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got << ", want "
                        << want;
        }
      }
    }
  }
  // Full alpha in 256ths is the colour itself: exactly FillRoundRectEx's pixels.
  CKTDibDC filled(24, 20), ramped(24, 20);
  Fill(filled, kBackground);
  Fill(ramped, kBackground);
  filled.FillRoundRectEx(0x80F0C010, rect.x, rect.y, rect.width, rect.height, 5, 0, -1);
  ramped.SetFlags(CKTDibDC::kFlagScaleAlpha);
  // The colour's top byte is 0x80, so the comparison also shows that this byte is written
  // unchanged and not replaced by 0xFF.
  ramped.FillRoundRectRamp(rect, 0x80F0C010, 5, 5, 255, 255);
  // GetStride counts pixels, hence the factor 4 for bytes. The comparison includes the columns
  // between width and stride, so neither call may leave something different there.
  EXPECT_EQ(0, std::memcmp(filled.GetPixels(), ramped.GetPixels(),
                           size_t(filled.GetStride()) * 20 * 4));
  // Without the flag 255 of 256 leaves a trace of the pixel: white over black is 0xFE.
  CKTDibDC unscaled(4, 4);
  Fill(unscaled, 0);
  unscaled.FillRoundRectRamp(CKTRect(0, 0, 4, 4), 0xFFFFFFFF, 0, 0, 255, 255);
  // 255 x 255 / 256 is just above 254, and the top byte is mixed the same way as the colours.
  EXPECT_EQ(0xFEFEFEFEu, DibAt(unscaled, 2, 2));
}

TEST(DibDCFurther, FillRoundRectRampClipped) {
  for (const int32_t radius : {0, 1, 7}) {
    SCOPED_TRACE(radius);
    ExpectClippedMatchesWhole(
        [&](CKTDibDC& s, const CKTRect& r) {
          s.FillRoundRectRamp(r, 0xFF10E0F0, radius, 7 - radius, 30, 250);
        },
        CKTRect(14, 15, 16, 14), 0xFF302010);
  }
  CKTDibDC s(8, 8);
  Fill(s, 5);
  // Edges that only touch do not overlap: this rectangle starts at column 8 of an 8 wide surface,
  // the next ends at row 0, and the third has a negative width.
  s.FillRoundRectRamp(CKTRect(8, 0, 4, 4), 0xFFFFFFFF, 1, 1, 255, 255);
  s.FillRoundRectRamp(CKTRect(0, -4, 8, 4), 0xFFFFFFFF, 1, 1, 255, 255);
  s.FillRoundRectRamp(CKTRect(2, 2, -3, 4), 0xFFFFFFFF, 1, 1, 255, 255);
  EXPECT_EQ(5u, DibAt(s, 7, 7)) << "rectangles beside the surface or empty draw nothing";
  // INT32_MIN + INT32_MAX is -1, so right and bottom still fit in 32 bits and lie before column
  // and row 0.
  s.FillRoundRectRamp(CKTRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 0xFFFFFFFF,
                      INT32_MAX, INT32_MAX, 255, 255);
  EXPECT_EQ(5u, DibAt(s, 0, 0)) << "a huge rectangle that ends before the surface";
  // Half of it is beyond any corner profile (logged); its middle rows are square.
  s.FillRoundRectRamp(CKTRect(-INT32_MAX / 2, -INT32_MAX / 2, INT32_MAX, INT32_MAX), 0xFFFFFFFF,
                      INT32_MAX, INT32_MAX, 255, 255);
  // The rectangle runs from -1073741823 to 1073741824 both ways. Without the scale flag the old
  // value 5 keeps 1 part of 256: (255 x 255 + 5) / 256 gives 254.
  EXPECT_EQ(0xFEFEFEFEu, DibAt(s, 0, 0)) << "a huge rectangle covers the surface";
}

TEST(DibDCFurther, DrawButtonFaceAgainstRoundRectAndGradientBands) {
  constexpr uint32_t kBackground = 0xFF102030;
  const uint32_t colors[3] = {0xFFFFFFFF, 0xFF2080C0, 0xFF000000};
  const CKTRect rect(2, 3, 20, 16);  // bands of 8 rows; half height 8
  struct Case {
    int32_t radius, percent, stops;
  };
  const Case cases[] = {{0, 100, 3}, {1, 100, 3}, {8, 100, 3}, {8, 50, 3}, {1, 10, 3},
                        {3, 180, 3}, {4, 100, 1}, {8, 0, 3},   {8, -5, 3}, {2, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "radius " << c.radius << " percent " << c.percent
                                      << " stops " << c.stops);
    CKTDibDC s(24, 22);
    Fill(s, kBackground);
    s.DrawButtonFace(rect, colors, c.radius, c.percent, c.stops);
    // The face (the gradient function's bands over the rectangle) blended into the
    // background by the same percent, then cut to the shape.
    CKTDibDC face(24, 22);
    Fill(face, kBackground);
    // One colour has no band to run through, so the face is a plain fill. With 0 stops the other
    // branch still paints a face, but it is ignored because drawn is false.
    if (c.stops == 1) {
      face.FillRect(colors[0], rect);
    } else {
      // Three colours make two bands that share the middle one: rows 3..10 run from the first to
      // the second, rows 11..18 from the second to the third.
      face.FillVerticalGradient(CKTRect(2, 3, 20, 8), colors[0], colors[1], 0, 0, 255);
      face.FillVerticalGradient(CKTRect(2, 11, 20, 8), colors[1], colors[2], 0, 0, 255);
    }
    CKTDibDC blended(24, 22);
    Fill(blended, kBackground);
    // Blends the whole surface, which is harmless outside the face because both pictures hold the
    // same background there. It also limits 180 percent to 100.
    blended.BlendSurface(&face, 0, 0, 0, 0, 24, 22, c.percent);
    const std::vector<bool> inside = RoundShape(24, 22, rect, c.radius, c.radius);
    // A percent of 0 or less, or no colours, must leave the background as it was, even inside the
    // shape.
    const bool drawn = c.percent > 0 && c.stops > 0;
    int wrong = 0;
    for (int32_t y = 0; y < 22; ++y) {
      for (int32_t x = 0; x < 24; ++x) {
        const uint32_t want = drawn && inside[size_t(y * 24 + x)] ? DibAt(blended, x, y)
                                                                   : kBackground;
        // Compared exactly, without the tolerance of the ramp test, since the reference uses the
        // same bands and the same percent.
        if (DibAt(s, x, y) != want && wrong++ == 0) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << DibAt(s, x, y)
                        << ", want " << want;
        }
      }
    }
  }
  CKTDibDC untouched(4, 4);
  Fill(untouched, 9);
  untouched.DrawButtonFace(CKTRect(0, 0, 4, 4), nullptr, 1, 100, 3);
  untouched.DrawButtonFace(CKTRect(4, 0, 4, 4), colors, 1, 100, 3);
  EXPECT_EQ(9u, DibAt(untouched, 3, 3)) << "no colours, or a rectangle beside the surface";
}

TEST(DibDCFurther, DrawButtonFaceClipped) {
  const uint32_t colors[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  for (const int32_t radius : {0, 1, 7}) {
    // 100 percent puts down the face alone, 40 percent mixes it with the background.
    for (const int32_t percent : {100, 40}) {
      SCOPED_TRACE(::testing::Message() << "radius " << radius << " percent " << percent);
      ExpectClippedMatchesWhole(
          [&](CKTDibDC& s, const CKTRect& r) { s.DrawButtonFace(r, colors, radius, percent, 4); },
          CKTRect(14, 15, 16, 14), 0xFF404040);
    }
  }
  CKTDibDC s(8, 8);
  Fill(s, 5);
  s.DrawButtonFace(CKTRect(-INT32_MAX / 2, -INT32_MAX / 2, INT32_MAX, INT32_MAX), colors, 3, 100,
                   4);
  // Row 4 lies half-way down the second of three bands: half green, half blue.
  EXPECT_LE(ByteDistance(0xFF7F7F00u, DibAt(s, 4, 4)), 2) << std::hex << DibAt(s, 4, 4);
}

TEST(DibDCFurther, RampsAndSpans) {
  CKTDibDC s(4, 4);
  Fill(s, 0xFF000000);
  CKTDibDC white(4, 4);
  Fill(white, 0xFFFFFFFF);
  s.BlendRamp(&white, CKTRect(0, 0, 4, 4), 0, 0, 0, 100);
  EXPECT_EQ(0xFF000000u, DibAt(s, 0, 0)) << "0 percent at the top";
  // Row y gets 100 x y / 4 percent, so the end value would be reached one row past the last.
  EXPECT_EQ(0xFFBFBFBFu, DibAt(s, 0, 3)) << "75 percent on the last row";

  CKTDibDC cols(4, 1);
  Fill(cols, 0xFF000000);
  cols.FillColumnsRamp(CKTRect(0, 0, 4, 1), 0x00FFFFFF, 0, 255);
  EXPECT_EQ(0xFF000000u, DibAt(cols, 0, 0));
  // The columns follow the same rule as the rows above: column 3 of 4 has alpha 255 x 3 / 4 = 191,
  // which is 0xBF for white over black.
  EXPECT_EQ(0xFFBFBFBFu, DibAt(cols, 3, 0));

  CKTDibDC spans(4, 2);
  Fill(spans, 0xFF808080);
  CEdgeList list;
  list.Push(1, 1, 2);
  spans.ShadeSpans(list, 0, 0, 255);
  // The span starts at x 1, so the pixel to its left keeps its colour.
  EXPECT_EQ(0xFF808080u, DibAt(spans, 0, 1));
  EXPECT_EQ(0xFF404040u, DibAt(spans, 1, 1)) << "colour 0 darkens by 127 at row 1 of 2";

  CKTDibDC grad(1, 4);
  grad.FillGradientDirection(CKTRect(0, 0, 1, 4), 0x00FFFFFF, 0, 0);
  EXPECT_EQ(0xFF000000u, DibAt(grad, 0, 0)) << "direction 0 exchanges the colours";
  grad.FillGradientDirection(CKTRect(0, 0, 1, 4), 0x00FFFFFF, 0, 1);
  // In this direction the first colour is on top, expected one step below its 0xFF. The top byte
  // comes out as 0xFF although both given colours have 0 there.
  EXPECT_EQ(0xFFFEFEFEu, DibAt(grad, 0, 0));

  CKTDibDC runs(5, 2);
  Fill(runs, 7);
  runs.GetPixelPtr(0, 0)[1] = 1;
  runs.GetPixelPtr(0, 0)[2] = 2;
  runs.GetPixelPtr(0, 1)[4] = 3;
  CEdgeList found;
  // Collects stretches of pixels that differ from 7. The neighbours 1 and 2 form one run despite
  // their different values, and the run at column 4 has to be closed by the end of the row.
  runs.CollectRuns(CKTRect(0, 0, 5, 2), 7, &found);
  ASSERT_EQ(2, found.GetCount());
  EXPECT_EQ(1, found.GetX(0));
  EXPECT_EQ(2, found.GetLength(0));
  EXPECT_EQ(4, found.GetX(1));
  EXPECT_EQ(1, found.GetY(1));

  CKTDibDC paired(4, 1);
  Fill(paired, 0);
  CEdgeList one;
  one.Push(0, 0, 2);
  // The offset 1 moves the span to columns 1 and 2. The low half of the value, 0x1234, is written
  // twice into each pixel and the upper half is not used.
  paired.FillSpansPaired(one, 1, 0xABCD1234);
  EXPECT_EQ(0u, DibAt(paired, 0, 0));
  EXPECT_EQ(0x12341234u, DibAt(paired, 1, 0));
  EXPECT_EQ(0x12341234u, DibAt(paired, 2, 0));

  CKTDibDC gradient(5, 1);
  Fill(gradient, 0xFF000000);
  // This pixel lies just past the span of columns 0..3 and serves as the colour the gradient runs
  // towards, so it must be set before the call.
  gradient.GetPixelPtr(0, 0)[4] = 0xFFFFFFFF;
  gradient.DrawGradientSpan(0, 0, 4, false, 0, 4);
  EXPECT_EQ(0xFF000000u, DibAt(gradient, 0, 0)) << "starts at the start pixel";
  EXPECT_LT(DibAt(gradient, 1, 0) & 0xFF, DibAt(gradient, 3, 0) & 0xFF) << "towards the next pixel";

  CKTDibDC source(4, 1), channel(4, 1);
  Fill(source, 0x00C80000);
  Fill(channel, 0x11000000);
  CEdgeList span;
  span.Push(0, 0, 4);
  // The byte in bits 16 to 23 is 0xC8 = 200 in the source and 0 in the target, so 50 percent gives
  // 100 = 0x64. The target's top byte 0x11 stays.
  channel.BlendSpanChannel(&source, 0, 0, span, 50, false);
  EXPECT_EQ(0x11646464u, DibAt(channel, 2, 0)) << "blue bytes mixed, written to all three";
}

TEST(DibDCFurther, SmallHelpers) {
  struct SpanCase {
    int32_t start, length, low, high;
    bool kept;
    int32_t outStart, outLength;
  };
  const SpanCase spans[] = {
      {2, 5, 0, 10, true, 2, 5},   {-3, 5, 0, 10, true, 0, 2},  {8, 5, 0, 10, true, 8, 2},
      {12, 5, 0, 10, false, 12, 0}, {-9, 5, 0, 10, false, -9, 0}, {INT32_MAX, INT32_MAX, 0, 10, false, INT32_MAX, 0},
      {3, -4, 0, 10, false, 3, 0},
  };
  for (const SpanCase& c : spans) {
    int32_t start = c.start, length = c.length;
    EXPECT_EQ(c.kept, CKTDibDC::ClampSpan(&start, &length, c.low, c.high)) << c.start;
    // A rejected span must come back with length 0, so the length is checked in all cases and the
    // start only for kept ones. Twice INT32_MAX does not fit in 32 bits, so start + length needs a
    // wider type or a check beforehand.
    EXPECT_EQ(c.outLength, length) << c.start;
    if (c.kept) {
      EXPECT_EQ(c.outStart, start) << c.start;
    }
  }
  EXPECT_EQ(5, CKTDibDC::LineXAtY(5, 0, 0, 10, 10));
  EXPECT_EQ(3, CKTDibDC::LineXAtY(7, 3, 2, 3, 9)) << "vertical line";
  // Both ends are on row 9, so the slope would divide by 0; the first end's x is expected instead.
  EXPECT_EQ(4, CKTDibDC::LineXAtY(9, 4, 9, 8, 9)) << "horizontal line";

  CKTDibDC s(10, 5);  // stride 32
  struct RectCase {
    CKTRect rect;
    bool expected;
  };
  // The horizontal limit is the stride 32 and not the width 10: column 31 counts as inside, 32
  // does not. A rectangle from -5 with size 5 ends at 0 and misses, with size 6 it reaches pixel
  // (0, 0).
  const RectCase rects[] = {
      {{0, 0, 1, 1}, true},   {{31, 4, 5, 5}, true},  {{32, 0, 5, 5}, false},
      {{-5, -5, 5, 5}, false}, {{-5, -5, 6, 6}, true}, {{2, 2, 0, 3}, false},
      {{INT32_MAX, 0, INT32_MAX, 1}, false},
  };
  for (const RectCase& c : rects) {
    EXPECT_EQ(c.expected, s.RectIntersectsSurface(c.rect)) << c.rect.x << "," << c.rect.y;
  }
  int32_t dx = 0, dy = 0;
  CKTDibDC view(&s, 1, 1, 4, 4, &dx, &dy);
  // Expected to be 0 both for a surface made with its own size and for a view into another one.
  EXPECT_EQ(0, s.IsRootless());
  EXPECT_EQ(0, view.IsRootless());
  s.NoOp();
}

}  // namespace
