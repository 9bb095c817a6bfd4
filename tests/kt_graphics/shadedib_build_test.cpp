// Template builders' pixel rules, mask utilities and palette shading of CShadeDIB, each by
// its stated rule.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "colormap.h"
#include "ktdc.h"
#include "shadedib.h"
#include "shadepoly.h"

namespace {

using Sample = CShadeDIB::BevelSample;

// The case tables below list their samples in this order: angle, distance, width, the two normal
// components, sharpness.
Sample MakeSample(int32_t angle, int32_t distance, int32_t width, int32_t nx, int32_t ny,
                  int32_t sharpness) {
  Sample s;
  s.angle = angle;
  s.distance = distance;
  s.width = width;
  s.normalX = nx;
  s.normalY = ny;
  s.sharpness = sharpness;
  return s;
}

// Sets the template's rows from a table (natural height = rows.size()).
std::unique_ptr<CShadeDIB> TemplateOf(const std::vector<std::vector<uint32_t>>& rows,
                                      uint32_t flags = 0) {
  // The width is taken from the first row, so the table must not be empty and no later row may be
  // longer.
  auto tpl = std::make_unique<CShadeDIB>(int32_t(rows[0].size()), int32_t(rows.size()), flags);
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) tpl->GetPixelPtr(int32_t(x), int32_t(y))[0] = rows[y][x];
  }
  return tpl;
}

// Copies only the visible columns, so tables compare equal whatever the stride is.
std::vector<std::vector<uint32_t>> RowsOf(CKTDibDC& surface) {
  std::vector<std::vector<uint32_t>> rows;
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    const uint32_t* line = surface.GetPixelPtr(0, y);
    rows.emplace_back(line, line + surface.GetWidth());
  }
  return rows;
}

bool SameRect(const CKTRect& r, int32_t x, int32_t y, int32_t w, int32_t h) {
  return r.x == x && r.y == y && r.width == w && r.height == h;
}

TEST(ShadeTemplateRules, BevelLightAngle) {
  // The angle grows in uneven steps up to 50 at input 4 and stays there; a negative input gives 0.
  const int32_t expected[][2] = {{0, 0}, {1, 25}, {2, 34}, {3, 39}, {4, 50}, {40, 50}, {-3, 0}};
  for (const auto& e : expected) EXPECT_EQ(e[1], CShadeDIB::BevelLightAngle(e[0])) << e[0];
}

TEST(ShadeTemplateRules, ShiftTableRebuildsOnlyForANewBase) {
  CShadeDIB tpl(4, 4);
  tpl.BuildShiftTable(0x00801020);
  EXPECT_EQ(1, tpl.GetShiftTableBuilds());
  // Entry i holds the base colour with i - 128 added to each channel, limited to 0 to 255, and
  // with full alpha. Entry 128 is thus the base itself, and in entry 255 the channels 0x10 and
  // 0x20 become 0x8F and 0x9F.
  EXPECT_EQ(0xFF801020u, tpl.GetShiftTable()[128]);
  EXPECT_EQ(0xFF000000u, tpl.GetShiftTable()[0]) << "0x20 - 128 etc. clamp at 0";
  EXPECT_EQ(0xFFFF8F9Fu, tpl.GetShiftTable()[255]) << "0x80 + 127 clamps at 255";
  tpl.BuildShiftTable(0x00801020);
  EXPECT_EQ(1, tpl.GetShiftTableBuilds()) << "same base";
  CKTDibDC target(4, 4);
  // DrawSolid has two lasting effects on the template: it rebuilds the shift table for its colour
  // and keeps its flags for the bevel writers. DirectWriters below uses the second one to switch
  // the edge mode.
  tpl.DrawSolid(&target, 0, 0, 0, 0x00102030, CShadeDIB::kBlendEdges, 255, 0);
  EXPECT_EQ(2, tpl.GetShiftTableBuilds()) << "DrawSolid rebuilds for its colour";
  EXPECT_EQ(0xFF102030u, tpl.GetShiftTable()[128]);
  EXPECT_EQ(CShadeDIB::kBlendEdges, tpl.GetWriterFlags());
}

// Lighting of bevel samples, worked through steps 1-5.
TEST(ShadeTemplateRules, BevelLighting) {
  struct Case {
    const char* reason;
    Sample sample;
    int32_t profile;
    int32_t light;
    uint32_t side1;
    uint32_t side3;
  };
  // A side value has the strength in its top byte and 0xFF in bits 16 to 23 when it lightens. In
  // the first row m = 227 and the factor is 8, so the strength is (227 - 128) x 8 >> 4 = 49 =
  // 0x31. On side 3 of the soft row the highlight term is gone and m is 106, which is 22 = 0x16
  // below 128; darkening leaves bits 16 to 23 at 0. Distance 0 makes the factor 0 and so the whole
  // value 0.
  const Case cases[] = {
      // Narrow bevel: g = 255; normal (0, 16) gives h = 2 x angle; m = 100 + 127.
      {"narrow, lit from below", MakeSample(50, 8, 16, 0, 16, 0), 255, 227, 0x31FF0000, 0},
      // Normal (16, 0): h = 50 + 16 x 50 / -16 = 0, so m = 127: darkening by 8 x 1 >> 4 = 0.
      {"narrow, sideways", MakeSample(50, 8, 16, 16, 0, 0), 255, 127, 0, 0},
      // l = -16 < ny - nx = 16: h = 50 + 50 x 16 / -16 = 0.
      {"narrow, first branch", MakeSample(50, 8, 16, -16, 0, 0), 255, 127, 0, 0},
      {"equal normal components", MakeSample(50, 8, 16, 5, 5, 0), 255, 127, 0, 0},
      // Wide soft bevel: t = 48, g = ISqrt(1792) = 42, s = 8: g = 255 - (87 x 8 >> 4) = 212;
      // m = 100 x (65536 - 84^2 x 4) >> 16 + 106 = 162; f = 16.
      {"wide, soft", MakeSample(50, 16, 64, 0, 16, 8), 212, 162, 0x22FF0000, 0x16000000},
      // Sharp: g = 42 x 4 = 168; m = 100 x (65536 - 40^2 x 4) >> 16 + 84 = 174.
      {"wide, sharp", MakeSample(50, 16, 64, 0, 16, 16), 168, 174, 0x2EFF0000, 0x2C000000},
      {"distance 0 writes nothing", MakeSample(50, 0, 16, 0, 16, 0), 255, 227, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.profile, CShadeDIB::BevelProfile(c.sample)) << c.reason;
    EXPECT_EQ(c.light, CShadeDIB::BevelLight(c.sample)) << c.reason;
    EXPECT_EQ(c.side1, CShadeDIB::BevelTemplateValue(1, c.sample)) << c.reason;
    EXPECT_EQ(c.side3, CShadeDIB::BevelTemplateValue(3, c.sample)) << c.reason;
  }
}

TEST(ShadeTemplateRules, SelectWriter) {
  CShadeDIB plain(4, 4);
  CShadeDIB parent(8, 8);
  int32_t dx = 0, dy = 0;
  // A surface built on a parent is marked kMadeAsView, and this flag, not its size or content,
  // separates it from `plain` in the table below.
  CShadeDIB view(&parent, 1, 1, 4, 4, &dx, &dy);
  EXPECT_NE(0u, view.GetShadeFlags() & CShadeDIB::kMadeAsView);
  struct Case {
    CShadeDIB* surface;
    int32_t side;
    int32_t mode;
    CShadeDIB::BevelWriter expected;
  };
  // A surface of its own gets a template writer whatever the mode. For a view the mode decides: 4
  // selects sample colours, 0 and 2 the shift table, 1 and 3 the intensity. Sides 1 and 2 share
  // one writer of a pair and sides 3 and 4 the other; a side outside 1 to 4 falls back to
  // kWriteTemplate12, even on a view.
  const Case cases[] = {
      {&plain, 1, 0, CShadeDIB::kWriteTemplate12},
      {&plain, 2, 4, CShadeDIB::kWriteTemplate12},
      {&plain, 3, 4, CShadeDIB::kWriteTemplate34},
      {&plain, 4, 1, CShadeDIB::kWriteTemplate34},
      {&plain, 7, 0, CShadeDIB::kWriteTemplate12},
      {&view, 2, 4, CShadeDIB::kWriteSampleColor12},
      {&view, 4, 4, CShadeDIB::kWriteSampleColor34},
      {&view, 1, 0, CShadeDIB::kWriteShift12},
      {&view, 4, 2, CShadeDIB::kWriteShift34},
      {&view, 1, 1, CShadeDIB::kWriteIntensity12},
      {&view, 3, 3, CShadeDIB::kWriteIntensity34},
      {&view, 0, 4, CShadeDIB::kWriteTemplate12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.surface->SelectWriter(c.side, c.mode))
        << "side " << c.side << " mode " << c.mode;
  }
}

TEST(ShadeTemplateRules, TemplateWriters) {
  CShadeDIB tpl(4, 4);
  struct Case {
    const char* reason;
    Sample sample;
    uint32_t expected;
  };
  // The low byte is the distance code and the upper bytes are the lighting from
  // BevelTemplateValue, so the first row is 0x31FF0000 with 8 added. A distance of 100 is coded as
  // 100 / 16 + 16 = 22. The same formula gives 328 for 5000, which is held at 254.
  const Case cases[] = {
      {"edge distance code with the bevel's light", MakeSample(50, 8, 16, 0, 16, 0), 0x31FF0008},
      {"beyond the bevel: distance code only", MakeSample(50, 100, 16, 0, 16, 0), 100 / 16 + 16},
      {"far inside: 254", MakeSample(50, 5000, 16, 0, 16, 0), 254},
      {"no normal: distance code only", MakeSample(50, 8, 16, 0, 0, 0), 8},
      {"distance 0 writes 0", MakeSample(50, 0, 16, 0, 16, 0), 0},
  };
  for (const Case& c : cases) {
    // The odd start value shows that the template writer stores a result for each sample,
    // including a plain 0 at distance 0. The direct writer in the next test leaves the pixel alone
    // there.
    uint32_t pixel = 0xDEADBEEF;
    tpl.WriteBevelPixel(CShadeDIB::kWriteTemplate12, &pixel, c.sample);
    EXPECT_EQ(c.expected, pixel) << c.reason;
  }
}

TEST(ShadeTemplateRules, DirectWriters) {
  CShadeDIB parent(8, 8);
  int32_t dx = 0, dy = 0;
  CShadeDIB view(&parent, 0, 0, 8, 8, &dx, &dy);
  const Sample inside = MakeSample(50, 20, 16, 0, 16, 0);  // coverage 12
  const Sample full = MakeSample(50, 16, 16, 0, 16, 0);    // coverage 16, m = 227
  uint32_t pixel = 0;
  view.WriteBevelPixel(CShadeDIB::kWriteIntensity12, &pixel, full);
  // The light value 227 is 0xE3, repeated in the three colour channels.
  EXPECT_EQ(0xFFE3E3E3u, pixel) << "intensity only, opaque";
  view.BuildShiftTable(0x00404040);
  view.WriteBevelPixel(CShadeDIB::kWriteShift12, &pixel, full);
  EXPECT_EQ(view.GetShiftTable()[227], pixel) << "from the shift table";
  pixel = 0x11223344;
  view.WriteBevelPixel(CShadeDIB::kWriteIntensity12, &pixel, inside);
  // Coverage 12 of 16 becomes alpha 12 * 255 / 16 = 191. The old pixel is not mixed in as long as
  // kBlendEdges is not set.
  EXPECT_EQ(uint32_t(12 * 255 / 16) << 24, pixel & 0xFF000000u) << "edge: alpha coverage";
  CKTDibDC target(2, 2);
  // Called only to store kBlendEdges in the view. From here on, the edge is blended over what the
  // pixel already holds instead of being written as alpha.
  view.DrawSolid(&target, 0, 0, 0, 0, CShadeDIB::kBlendEdges, 255, 0);
  pixel = 0xFF000000;
  view.WriteBevelPixel(CShadeDIB::kWriteIntensity12, &pixel, inside);
  EXPECT_EQ(BlendColor(0xFF000000, 0xFFE3E3E3, 12 * 255 / 16), pixel)
      << "edge blended over the present pixel";
  pixel = 7;
  view.WriteBevelPixel(CShadeDIB::kWriteSampleColor12, &pixel, MakeSample(50, 0, 16, 0, 16, 0));
  EXPECT_EQ(7u, pixel) << "distance 0 writes nothing";
}

TEST(ShadeTemplateRules, WriteBevelRamp) {
  struct Case {
    int32_t direction;
    bool onlyRaise;
    std::vector<uint32_t> row0;
    std::vector<uint32_t> row1;
  };
  // Levels carry a tag: 0x8000 when the ramp runs along x and 0x4000 when it runs along y. With
  // light 100 and width 4, direction 3 gives x * 100 / 4, that is 0, 25, 50 and 75, and direction
  // 2 is its mirror image. Over two rows the steps are 0 and 50. The last case raises only: of the
  // four levels just 75 exceeds the present 60, and the comparison ignores the tag, since 0x8000
  // as a whole would already be larger.
  const uint32_t c = 0x8000, r = 0x4000;
  const Case cases[] = {
      {3, false, {c | 0, c | 25, c | 50, c | 75}, {c | 0, c | 25, c | 50, c | 75}},
      {2, false, {c | 75, c | 50, c | 25, c | 0}, {c | 75, c | 50, c | 25, c | 0}},
      {1, false, {r | 0, r | 0, r | 0, r | 0}, {r | 50, r | 50, r | 50, r | 50}},
      {0, false, {r | 50, r | 50, r | 50, r | 50}, {r | 0, r | 0, r | 0, r | 0}},
      {3, true, {60, 60, 60, c | 75}, {60, 60, 60, c | 75}},
  };
  for (const Case& k : cases) {
    auto tpl = TemplateOf({{60, 60, 60, 60}, {60, 60, 60, 60}});
    tpl->WriteBevelRamp(CKTRect(0, 0, 4, 2), k.direction, 100, k.onlyRaise);
    EXPECT_EQ((std::vector<std::vector<uint32_t>>{k.row0, k.row1}), RowsOf(*tpl))
        << "direction " << k.direction;
  }
}

TEST(ShadeTemplateRules, InterpolateAndCornerSpans) {
  EXPECT_EQ(150, CShadeDIB::Interpolate(5, 0, 10, 100, 200));
  // Positions beyond the range are extrapolated and not clamped: 15 on a range of 10 gives 100 -
  // 150 = -50.
  EXPECT_EQ(-50, CShadeDIB::Interpolate(15, 0, 10, 100, 0));
  EXPECT_EQ(100, CShadeDIB::Interpolate(5, 3, 3, 100, 200)) << "no division by zero";
  // Distances run from the corner's centre. In row 0 of radius 4, dy is 3.5; column 2 has dx 1.5
  // and 2.25 + 12.25 = 14.5 lies within 16, while column 1 with 6.25 + 12.25 = 18.5 does not. The
  // span therefore starts at 2. A row outside the corner gives length 0 and the radius as its
  // start.
  struct Case {
    int32_t radius, row, start, length;
  };
  // Pixel centres within the radius: row 0 of radius 4 is 0.5 px in, covering 2 columns.
  const Case cases[] = {{4, 0, 2, 2}, {4, 1, 1, 3}, {4, 3, 0, 4}, {1, 0, 0, 1},
                        {4, 4, 4, 0}, {0, 0, 0, 0}, {4, -1, 4, 0}};
  for (const Case& c : cases) {
    // Starting at -1 shows that both outputs are written even when the span is empty.
    int32_t start = -1, length = -1;
    CShadeDIB::CornerRowSpan(c.radius, c.row, &start, &length);
    EXPECT_EQ(c.start, start) << c.radius << " " << c.row;
    EXPECT_EQ(c.length, length) << c.radius << " " << c.row;
  }
}

TEST(ShadeTemplateRules, RoundRectTemplate) {
  CShadeDIB tpl(16, 12);
  tpl.BuildRoundRectTemplate(4, 2, 0, 0x00102030, 0x00405060, 0, 8);
  EXPECT_EQ(0x00102030u, tpl.GetRampPair()[0] | tpl.GetRampPair()[1]);
  auto at = [&](int32_t x, int32_t y) { return tpl.GetPixelPtr(x, y)[0]; };
  for (const auto& corner : {std::pair<int, int>{0, 0}, {15, 0}, {0, 11}, {15, 11}}) {
    EXPECT_EQ(0u, at(corner.first, corner.second)) << "off the arc";
  }
  EXPECT_EQ(254u, at(8, 6)) << "inside value";
  // Edge pixels: the distance code of a pixel centre half a pixel in.
  for (const auto& edge : {std::pair<int, int>{8, 0}, {0, 6}, {8, 11}, {15, 6}}) {
    // The low byte counts sixteenths of a pixel from the edge, so half a pixel is 8. The upper
    // bytes are masked off because they hold the lighting, which differs from side to side.
    EXPECT_EQ(8u, at(edge.first, edge.second) & 0xFF) << edge.first << "," << edge.second;
  }
  EXPECT_EQ(0xFF0000u, at(8, 0) & 0xFF0000) << "the lit top edge lightens";
  EXPECT_EQ(0u, at(8, 11) & 0xFF0000) << "the bottom edge darkens";
  // Bits 16 to 23 are 0 for a darkened pixel and for an unlit one alike; only the strength in the
  // top byte tells them apart.
  EXPECT_NE(0u, at(8, 11) >> 24);
  EXPECT_NE(0u, at(2, 2) & 0xFF) << "a corner pixel on the arc";
  EXPECT_EQ(at(2, 2) & 0xFF, at(13, 2) & 0xFF) << "mirrored corners, same coverage";

  CShadeDIB regions(16, 12, CShadeDIB::kRegionMode);
  regions.BuildRoundRectTemplate(4, 2, 0, 0, 0, 0, 8);
  ASSERT_EQ(1, regions.PlainRegions().GetCount());
  // With radius 4 the plain part is inset by 4 on each side: 16 - 8 = 8 wide and 12 - 8 = 4 high.
  // The shaded regions must make up the other 192 - 32 = 160 pixels.
  const CKTRect plain = regions.PlainRegions().GetAt(0);
  EXPECT_TRUE(SameRect(plain, 4, 4, 8, 4)) << plain.x << "," << plain.y << " " << plain.width;
  EXPECT_EQ(16 * 12 - 8 * 4, regions.ShadeRegions().GetArea());
}

TEST(ShadeTemplateRules, TrapezoidTemplates) {
  CShadeDIB tpl(16, 10);
  tpl.BuildTrapezoidTemplate(0, 4, 1, 0, true);
  // Reads only the distance code, so the shape is compared apart from the lighting.
  auto low = [](CShadeDIB& t, int32_t x, int32_t y) { return t.GetPixelPtr(x, y)[0] & 0xFF; };
  EXPECT_EQ(0u, low(tpl, 3, 9)) << "outside the slanted side at the bottom";
  EXPECT_NE(0u, low(tpl, 4, 9)) << "inside it";
  EXPECT_NE(0u, low(tpl, 0, 0)) << "the top row spans the whole width";
  for (int32_t y = 0; y < 10; ++y) {
    // Half the width is enough, as each column x is compared with its partner 15 - x.
    for (int32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(low(tpl, x, y), low(tpl, 15 - x, y)) << "symmetric at " << x << "," << y;
    }
  }
  EXPECT_NE(0u, low(tpl, 8, 5));
  EXPECT_EQ(0u, tpl.GetPixelPtr(8, 5)[0] >> 24) << "the inside is plain";
  // The same shape with filling off. It must agree with the filled one on the slanted edge and
  // differ in the middle, which stays 0.
  CShadeDIB hollow(16, 10);
  hollow.BuildTrapezoidTemplate(0, 4, 1, 0, false);
  EXPECT_EQ(0u, low(hollow, 8, 5)) << "not filled: only the bevel band";
  EXPECT_EQ(low(tpl, 4, 9), low(hollow, 4, 9));

  CShadeDIB moved(16, 10);
  moved.BuildTrapezoidTemplate(0, 4, 1, 2, true);
  // Offset 2 moves the edge pixel from column 4 to column 6 of the same row.
  EXPECT_EQ(low(tpl, 4, 9), low(moved, 6, 9)) << "moved by the offset";

  // Width and height are swapped here, so pixel (x, y) of the horizontal form has to appear at (y,
  // x).
  CShadeDIB turned(10, 16);
  turned.BuildTrapezoidTemplateV(0, 4, 1, 0, true);
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(low(tpl, x, y), low(turned, y, x)) << "turned on its side at " << x << "," << y;
    }
  }
}

TEST(ShadeTemplateRules, BuildersHoldExtremeArguments) {
  CShadeDIB tpl(9, 7);
  // The calls have to return without a crash or a write outside the 9 x 7 surface; no pixel is
  // checked. The values are chosen at the ends of int32, where adding to a position, doubling a
  // radius or negating INT32_MIN no longer fits 32 bits. The calls share one surface, so later
  // ones also meet what earlier ones wrote.
  tpl.BuildRoundRectTemplate(INT32_MAX, INT32_MAX, INT32_MAX, 0, 0, 0, INT32_MAX);
  tpl.BuildRoundRectTemplate(INT32_MIN, INT32_MIN, INT32_MIN, 0, 0, 0, INT32_MIN);
  tpl.ShadeCornerPair(INT32_MAX, 5, -50, -20, 500, 9, 99);
  tpl.ShadeCornerPair(3, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, -1, -1);
  tpl.ShadeRoundRectPart(9, CKTRect(INT32_MIN, 0, INT32_MAX, INT32_MAX), 0, 3, 0, 0, 0);
  tpl.BuildTrapezoidTemplate(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, true);
  tpl.BuildTrapezoidTemplateV(INT32_MAX, INT32_MIN, -5, INT32_MAX, false);
  tpl.WriteBevelRamp(CKTRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 3, INT32_MAX, true);
  SUCCEED();
}

TEST(ShadeMask, BoundsAndSpans) {
  auto tpl = TemplateOf({{0, 0, 0, 0, 0},
                         {0, 5, 16, 0, 0},
                         {7, 0, 255, 9, 0},
                         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
  // Row 0 holds nothing but zeros and drops out of these bounds, while the 255 row counts. The
  // next line is the opposite: zeros count as not 255, and the bottom row drops out.
  EXPECT_TRUE(SameRect(tpl->MaskBounds(), 0, 1, 5, 3));
  EXPECT_TRUE(SameRect(tpl->MaskBoundsNot255(), 0, 0, 5, 3));
  EXPECT_TRUE(SameRect(tpl->MaskBoundsFrom(false), 1, 1, 4, 3));
  // A mask without a set pixel gives an empty rectangle at 0, 0.
  EXPECT_TRUE(SameRect(TemplateOf({{0, 0}})->MaskBounds(), 0, 0, 0, 0));

  struct SpanCase {
    const char* name;
    std::unique_ptr<CEdgeList> spans;
    std::vector<int32_t> expected;  // x, y, length triples
  };
  // An outer span reaches from the first to the last matching pixel of a row and includes the
  // gaps, whereas runs are split at them. Row 2, {7, 0, 255, 9, 0}, gives one outer span of length
  // 4 from x = 0, but two runs: length 1 at 0 and length 2 at 2. A row without a match adds no
  // span.
  SpanCase cases[] = {
      {"outer non-zero", tpl->OuterSpansNonZero(), {1, 1, 2, 0, 2, 4, 0, 3, 5}},
      {"outer not 255", tpl->OuterSpansNot255(), {0, 0, 5, 0, 1, 5, 0, 2, 5}},
      {"runs non-zero", tpl->RunsNonZero(), {1, 1, 2, 0, 2, 1, 2, 2, 2, 0, 3, 5}},
      {"runs low non-zero", tpl->RunsLowNonZero(), {1, 1, 2, 0, 2, 1, 2, 2, 2, 0, 3, 5}},
      {"runs not 255", tpl->RunsNot255(), {0, 0, 5, 0, 1, 5, 0, 2, 2, 3, 2, 2}},
  };
  for (SpanCase& c : cases) {
    std::vector<int32_t> got;
    for (int32_t i = 0; i < c.spans->GetCount(); ++i) {
      got.insert(got.end(), {c.spans->GetX(i), c.spans->GetY(i), c.spans->GetLength(i)});
    }
    EXPECT_EQ(c.expected, got) << c.name;
    EXPECT_EQ(0, c.spans->GetTag()) << c.name;
  }

  CEdgeList diamond;
  diamond.Push(2, 0, 1);
  diamond.Push(0, 1, 5);
  diamond.Push(0, 2, 5);
  diamond.Push(2, 3, 1);
  // Rows 1 and 2 are wider than half of 5; columns 0..4 are covered in 2 of 4 rows except
  // column 2 (4 of 4).
  EXPECT_TRUE(SameRect(tpl->InteriorBounds(diamond), 2, 1, 1, 2));
  // Without spans there is nothing to narrow the result, so it is the whole surface.
  EXPECT_TRUE(SameRect(tpl->InteriorBounds(CEdgeList()), 0, 0, 5, 4));
}

TEST(ShadeMask, MergesCutsAndMirrors) {
  auto source = TemplateOf({{0x0101, 0x0209}, {0x0310, 0x0400}});
  struct Case {
    const char* name;
    void (*apply)(CShadeDIB&, CShadeDIB&);
    std::vector<std::vector<uint32_t>> expected;
  };
  // Merging compares low bytes but copies whole words: 0x0310 wins over 0x0A because 0x10 is
  // larger, while 0x0400 loses with its low byte 0. Mirroring with mode 2 keeps the larger low
  // byte in the same way; modes 0, 1 and 3 overwrite. The cut writes 16 minus the source's low
  // byte, so 1 gives 0x0F and 9 gives 0x07, and it leaves the pixel alone where that byte is 0.
  // InvertEdges differs only there and writes 0x10.
  const Case cases[] = {
      {"merge max at (1, 0)", [](CShadeDIB& t, CShadeDIB& s) { t.MergeMax(&s, 1, 0); },
       {{0x05, 0x05, 0x0209}, {0x0A, 0x0310, 0x0A}}},
      {"merge min at (1, 0)", [](CShadeDIB& t, CShadeDIB& s) { t.MergeMin(&s, 1, 0); },
       {{0x05, 0x0101, 0x05}, {0x0A, 0x0A, 0x0400}}},
      {"copy", [](CShadeDIB& t, CShadeDIB& s) { t.CopyMirrored(&s, 0, 0, 0); },
       {{0x0101, 0x0209, 0x05}, {0x0310, 0x0400, 0x0A}}},
      {"mirror x", [](CShadeDIB& t, CShadeDIB& s) { t.CopyMirrored(&s, 1, 0, 1); },
       {{0x05, 0x0209, 0x0101}, {0x0A, 0x0400, 0x0310}}},
      {"mirror y keeps the larger", [](CShadeDIB& t, CShadeDIB& s) { t.CopyMirrored(&s, 0, 0, 2); },
       {{0x0310, 0x05}, {0x0A, 0x0A}}},
      {"mirror both", [](CShadeDIB& t, CShadeDIB& s) { t.CopyMirrored(&s, 0, 0, 3); },
       {{0x0400, 0x0310, 0x05}, {0x0209, 0x0101, 0x0A}}},
      {"cut", [](CShadeDIB& t, CShadeDIB& s) { t.CutMask(&s, 0, 0); },
       {{0x0F, 0x07, 0x05}, {0x00, 0x0A, 0x0A}}},
      {"invert edges", [](CShadeDIB& t, CShadeDIB& s) { t.InvertEdges(&s, 0, 0); },
       {{0x0F, 0x07, 0x05}, {0x00, 0x10, 0x0A}}},
  };
  for (const Case& c : cases) {
    // The mirror y case expects two columns, so the template's size is chosen to match the
    // expected table.
    const bool narrow = c.expected[0].size() == 2;
    auto tpl = narrow ? TemplateOf({{0x05, 0x05}, {0x0A, 0x0A}})
                      : TemplateOf({{0x05, 0x05, 0x05}, {0x0A, 0x0A, 0x0A}});
    c.apply(*tpl, *source);
    EXPECT_EQ(c.expected, RowsOf(*tpl)) << c.name;
  }
}

TEST(ShadeMask, FlipsHolesAndRows) {
  auto tpl = TemplateOf({{1, 2, 3}, {4, 5, 6}});
  tpl->FlipVertical();
  EXPECT_EQ((std::vector<std::vector<uint32_t>>{{4, 5, 6}, {1, 2, 3}}), RowsOf(*tpl));
  tpl->FlipHorizontal();
  EXPECT_EQ((std::vector<std::vector<uint32_t>>{{6, 5, 4}, {3, 2, 1}}), RowsOf(*tpl));
  // Takes the pixels 6 and 5 at the top left and writes them in reverse order at (1, 1), which
  // turns the second row from 3, 2, 1 into 3, 5, 6.
  tpl->MirrorRect(CKTRect(0, 0, 2, 1), 1, 1);
  EXPECT_EQ((std::vector<std::vector<uint32_t>>{{6, 5, 4}, {3, 5, 6}}), RowsOf(*tpl));

  auto holes = TemplateOf({{0x0102, 0x0304, 0}, {0x0506, 0, 0x0708}, {0, 0, 0}});
  CKTDibDC other(3, 3);
  other.FillRect(0, 0, 0, 3, 3);
  // A pixel is filled only where both the template and the other surface are 0. The neighbour of
  // value 0 is left out of the sum and of the divisor, which is why the averages below divide by
  // 3.
  holes->FillHoles(&other);
  // (1, 1): neighbours 0x0304, 0x0506, 0x0708 and 0; channel 0 (4+6+8)/3, channel 1 (3+5+7)/3.
  EXPECT_EQ(0x0506u, holes->GetPixelPtr(1, 1)[0]);
  other.GetPixelPtr(1, 1)[0] = 1;
  auto blocked = TemplateOf({{0x0102, 0x0304, 0}, {0x0506, 0, 0x0708}, {0, 0, 0}});
  blocked->FillHoles(&other);
  EXPECT_EQ(0u, blocked->GetPixelPtr(1, 1)[0]) << "the other surface is not 0 there";

  CShadeDIB ramp(2, 4);
  ramp.SetRampPair(0x000000FF, 0x00FF0000);
  // The last argument is the row where the ramp begins. With 4 rows and a start of 1, row 1 has
  // the first colour and row 3 the second, both with full alpha although the pair was given
  // without it.
  EXPECT_EQ(0xFF0000FFu, ramp.RampColorAt(1, 4, 1));
  EXPECT_EQ(0xFFFF0000u, ramp.RampColorAt(3, 4, 1));
  ramp.FillRowsRamp(CKTRect(0, 0, 2, 4), 0);
  EXPECT_EQ(0xFF0000FFu, ramp.GetPixelPtr(1, 0)[0]);
  EXPECT_EQ(ramp.RampColorAt(2, 4, 0), ramp.GetPixelPtr(0, 2)[0]);
  // The rectangle covers column 1 in rows 1 and 2, so column 0 keeps the ramp colour.
  ramp.FillRowsColor(0xFF123456, CKTRect(1, 1, 1, 2));
  EXPECT_EQ(0xFF123456u, ramp.GetPixelPtr(1, 2)[0]);
  EXPECT_NE(0xFF123456u, ramp.GetPixelPtr(0, 2)[0]);
}

TEST(ShadeMask, LightenRowAndRoundedGloss) {
  CKTDibDC row(8, 1);
  row.FillRect(0xFF000000, 0, 0, 8, 1);
  // Inset 1 and two ramps of 2 pixels on a row of 8: pixels 0 and 7 stay as they are, 1 and 2 ramp
  // in, 3 and 4 get the full amount, and 5 and 6 ramp out.
  CShadeDIB::LightenRow(&row, 0, 0, 8, 255, 1, 2, 2);
  const uint32_t* p = row.GetPixelPtr(0, 0);
  EXPECT_EQ(0xFF000000u, p[0]) << "inset";
  EXPECT_EQ(0xFF000000u, p[7]) << "inset";
  EXPECT_EQ(0xFFFFFFFFu, p[3]) << "full amount between the ramps";
  // Compares the second byte, because the low byte is 0xFF over the whole lightened part and would
  // show no ramp.
  EXPECT_LT(p[1] & 0xFF00, p[2] & 0xFF00) << "ramping in";
  EXPECT_EQ(p[1], p[6]) << "both ends alike";
  for (int32_t x = 1; x < 7; ++x) EXPECT_EQ(0xFFu, p[x] & 0xFF) << "low byte written 0xFF";

  CShadeDIB tpl(10, 8);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 10; ++x) tpl.GetPixelPtr(x, y)[0] = 0x10;
  }
  CKTDibDC target(10, 8);
  target.FillRect(0xFF000000, 0, 0, 10, 8);
  // The template has 0x10 at each pixel, so the differences checked below come from the gloss
  // itself: its rounded corner and its limit to the upper half. Row 4 is the first row of the
  // lower half of 8.
  tpl.GlossRounded(&target, 0, 0, 200, 40, 3);
  EXPECT_EQ(0xFF000000u, target.GetPixelPtr(0, 0)[0]) << "rounded corner";
  EXPECT_NE(0xFF000000u, target.GetPixelPtr(5, 0)[0]) << "lit top";
  EXPECT_EQ(0xFF000000u, target.GetPixelPtr(5, 4)[0]) << "lower half untouched";
}

TEST(ShadePalette, StepsRunsAndRegions) {
  const uint32_t a = 0x00000000, b = 0x00FFFFFF;
  std::vector<uint32_t> entry;
  for (int32_t i = 0; i <= 4; ++i) {
    // A new dither object for each step makes Next give its first value, free of any state left by
    // the step before.
    Dither565 d;
    d.SetColor(BlendColorPercent(a, b, i * 100 / 4));
    entry.push_back(d.Next());
  }
  // The low byte is the colour step, and 0 leaves the target alone. In this table 0x4000 marks
  // runs along a row and 0x8000 runs down a column. 0x4103 starts a new run after 0x0003 but has
  // the same step 3, and 0x8002 ends the vertical run of step 1 above it.
  auto tpl = TemplateOf({{0x02, 0x09, 0x4003, 0x4003, 0x4003, 0x8001},
                         {0x00, 0x00, 0x0004, 0x0003, 0x4103, 0x8001},
                         {0x00, 0x00, 0x0000, 0x0000, 0x0000, 0x8002}});
  CKTDibDC target(6, 3);
  target.FillRect(7, 0, 0, 6, 3);
  tpl->ShadePalette(&target, 0, 0, a, b, 4);
  EXPECT_EQ((std::vector<std::vector<uint32_t>>{
                {entry[2], 7, entry[3], entry[3], entry[3], entry[1]},
                {7, 7, entry[4], entry[3], entry[3], entry[1]},
                {7, 7, 7, 7, 7, entry[2]}}),
            RowsOf(target))
      << "step 9 is above the count and skipped; runs end where bits 0-11 change";
  // Shading uses up this part of the template: with column 5 now 0, a second call would leave that
  // column of the target unpainted.
  EXPECT_EQ(0u, tpl->GetPixelPtr(5, 0)[0]) << "vertical run clears its template pixels";
  EXPECT_EQ(0u, tpl->GetPixelPtr(5, 1)[0]);
  EXPECT_EQ(0u, tpl->GetPixelPtr(5, 2)[0]);

  auto regions = TemplateOf({{1, 1, 1}, {1, 1, 1}}, CShadeDIB::kRegionMode);
  CKTRect plain(1, 0, 1, 2);
  regions->PlainRegions().Add(plain);
  CKTDibDC out(3, 2);
  out.FillRect(7, 0, 0, 3, 2);
  // The plain region is column 1, which was added by hand. The call must shade only the rest and
  // leave those two pixels at 7, although the template holds step 1 there too.
  regions->ShadePaletteRegions(&out, 0, 0, a, b, 4);
  EXPECT_NE(0u, regions->GetShadeFlags() & CShadeDIB::kRegionsPrepared);
  EXPECT_EQ((std::vector<std::vector<uint32_t>>{{entry[1], 7, entry[1]}, {entry[1], 7, entry[1]}}),
            RowsOf(out));
}

TEST(ShadePalette, Bordered) {
  auto tpl = TemplateOf({{0, 8, 20, 40}});
  CKTDibDC target(4, 1);
  target.FillRect(0x11111111, 0, 0, 4, 1);
  const uint32_t a = 0x00204060, border = 0x00FFFFFF;
  // The threshold is 10, so the border band ends at 10 + 16 = 26: value 20 lies inside it and 40
  // beyond it. Value 8 is an edge of coverage 8 / 16, which halves the border opacity from 128 to
  // 64. Alpha 200 appears as 0xC8 in each painted pixel.
  tpl->ShadeBordered(&target, 0, 0, 10, a, a, border, 200, 128);
  // Both ends of the gradient are the same colour, so the ramp has one value wherever it is
  // sampled.
  const uint32_t ramp = GradientProfile(a, a).ColorAtOpaque(0, 1);
  const uint32_t* p = target.GetPixelPtr(0, 0);
  EXPECT_EQ(0x11111111u, p[0]) << "outside";
  EXPECT_EQ((BlendColor(ramp, border, 128 * 8 / 16) & 0xFFFFFF) | 0xC8000000u, p[1]) << "edge";
  EXPECT_EQ((BlendColor(ramp, border, 128) & 0xFFFFFF) | 0xC8000000u, p[2]) << "border band";
  EXPECT_EQ((ramp & 0xFFFFFF) | 0xC8000000u, p[3]) << "above threshold + 16";
}

TEST(ShadeTemplateRules, SmallRecords) {
  CShadePoint point{3, 4};
  // The point itself moves, from (3, 4) to (5, 9), and the result is its new y.
  EXPECT_EQ(9, point.OffsetPoint(2, 5));
  EXPECT_EQ(5, point.x);
  CShadeFlagRecord record;
  record.ToggleFlag();
  // Toggling inverts all 32 bits of the word, so 0 becomes 0xFFFFFFFF and not 1; SetFlag then
  // stores a plain 1 over it.
  EXPECT_EQ(0xFFFFFFFFu, record.words[4]);
  record.SetFlag();
  EXPECT_EQ(1u, record.words[4]);
}

}  // namespace
