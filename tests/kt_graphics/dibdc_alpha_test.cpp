// Blended rectangles, alpha ramps, per-channel additions, span blends and the vertical
// gradient of CKTDibDC; the blend formulas against tools/oracles/alpha_oracle.py.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "pixel_test_util.h"
#include "shadepoly.h"

namespace {

using pixeltest::At;

// Exercises the blending fills of CKTDibDC: rectangles, ramps, channel additions, round
// rectangles, spans and vertical gradients. FillRectAlpha is compared with a Python oracle over a
// grid of colours and alphas, and the other tests use small surfaces with words worked out by
// hand. Coordinates passed to the drawing calls are mostly shifted by the surface's origin and cut
// to its clip, whereas At reads device positions. Many steps draw over earlier results, so moving
// a call changes the words expected after it. Extreme integers appear throughout to check that
// edge arithmetic does not overflow into a stray write.
TEST(DibDCAlphaFill, FillRectAlphaMatchesModelForBothSurfaceKinds) {
  const int32_t alphas[] = {INT_MIN, -5, 0, 1, 100, 128, 200, 254, 255, 300};
  const uint32_t colors[] = {0x00000000u, 0x80C0FF20u, 0xFFFFFFFFu};
  std::vector<std::string> requests;
  std::vector<std::string> ours;
  for (const char* kind : {"dib", "alpha"}) {
    for (uint32_t color : colors) {
      for (int32_t alpha : alphas) {
        // The coverage surface is compared only for alphas 0 to 255, leaving 7 of the 10 values;
        // the plain one takes them all.
        if (std::string(kind) == "alpha" && (alpha < 0 || alpha > 255)) continue;
        CKTDibDC plain(9, 4);
        CAlphaDIB coverage(9, 4);
        // Both kinds are filled through the base type, so the surface's real kind has to select
        // the formula.
        CKTDibDC& surface = std::string(kind) == "dib" ? plain : coverage;
        pixeltest::FillPattern(surface, 7);
        // The dump goes into the request before the fill, as the oracle needs the pixels the blend
        // starts from.
        requests.push_back(std::string("rectalpha ") + kind + " " + std::to_string(color) + " " +
                           std::to_string(alpha) + " " + pixeltest::Dump(surface));
        surface.FillRectAlpha(CKTRect(0, 0, 9, 4), color, alpha);
        ours.push_back(pixeltest::Dump(surface));
      }
    }
  }
  const std::vector<std::string> expected = pixeltest::AskOracle(requests);
  ASSERT_EQ(expected.size(), ours.size());
  // The request contains the whole surface, so the message keeps only its head: kind, colour and
  // alpha.
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << requests[i].substr(0, 30);
}

TEST(DibDCAlphaFill, FillRectAlphaKnownAnswers) {
  CKTDibDC surface(4, 2);
  surface.FillRect(0x12FF8040u, 0, 0, 4, 2);
  surface.FillRectAlpha(CKTRect(0, 0, 2, 2), 0, 128);  // A = 16, B = 32: halves
  // Blending with black halves 0xFF, 0x80 and 0x40 to 0x7F, 0x40 and 0x20. The top byte is
  // cleared, not blended.
  EXPECT_EQ(At(surface, 0, 0), 0x007F4020u);
  surface.FillRectAlpha(CKTRect(2, 0, 1, 1), 0xAB123456u, 255);  // the whole word
  EXPECT_EQ(At(surface, 2, 0), 0xAB123456u);
  surface.FillRectAlpha(CKTRect(3, 0, 1, 1), 0xFFFFFFu, 0);  // colour kept, alpha cleared
  EXPECT_EQ(At(surface, 3, 0), 0x00FF8040u);
  EXPECT_EQ(At(surface, 3, 1), 0x12FF8040u);

  CAlphaDIB coverage(2, 1);
  coverage.FillRect(0x80402010u, 0, 0, 2, 1);
  coverage.FillRectAlpha(CKTRect(0, 0, 1, 1), 0xFFFFFFFFu, 255);  // m = 256: the colour
  EXPECT_EQ(At(coverage, 0, 0), 0xFFFFFFFFu);
  coverage.FillRectAlpha(CKTRect(1, 0, 1, 1), 0, 128);  // m = 128 on all four bytes
  // Unlike on the plain surface, the top byte is scaled with the colours: 0x80 becomes 0x40.
  EXPECT_EQ(At(coverage, 1, 0), 0x40201008u);
}

TEST(DibDCAlphaFill, ClippedToOriginClipAndSurface) {
  CKTDibDC surface(10, 6);
  surface.FillRect(0xFFFFFF, 0, 0, 10, 6);
  surface.OffsetOrigin(2, 1);
  surface.PushClipXYWH(0, 0, 3, 2);  // device (2, 1) .. (4, 2)
  surface.FillRectAlpha(CKTRect(-5, -5, 100, 100), 0, 255);
  surface.FillAlphaRamp(CKTRect(-5, -5, 100, 100), 0, 255, 0);
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x <= 4 && y >= 1 && y <= 2;
      // Alpha is masked off because both fills rewrite it; the colour alone shows which pixels
      // were reached.
      EXPECT_EQ(At(surface, x, y) & 0xFFFFFF, inside ? 0u : 0xFFFFFFu) << x << "," << y;
    }
  }
  surface.PopClipRect();
  surface.FillRectAlpha(CKTRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0, 100);
  // Left plus width exceeds 32 bits here, and so does INT_MAX plus the origin of 2. Nothing is
  // asserted; the calls only have to return.
  surface.FillRectAlpha(CKTRect(INT_MAX, INT_MAX, INT_MAX, INT_MAX), 0, 100);
  surface.FillAlphaRamp(CKTRect(INT_MIN, 0, INT_MAX, 3), 0, INT_MAX, 2);
}

TEST(DibDCAlphaFill, AlphaRampDirections) {
  struct Case {
    int32_t direction;
    std::vector<uint32_t> alphas;  // along rows (0, 1) or columns (2, 3)
  };
  const Case cases[] = {
      {0, {0, 50, 100, 150}},
      {1, {200, 150, 100, 50}},
      {2, {0, 50, 100, 150}},
      {3, {200, 150, 100, 50}},
  };
  for (const Case& c : cases) {
    CKTDibDC surface(4, 4);
    surface.FillRect(0x11223344u, 0, 0, 4, 4);
    // Rising directions give 200 * i / 4 and falling ones 200 * (4 - i) / 4, so the full 200
    // appears only at the start of a falling ramp.
    surface.FillAlphaRamp(CKTRect(0, 0, 4, 4), 0xAA445566u, 200, c.direction);
    for (int32_t i = 0; i < 4; ++i) {
      const bool byRow = c.direction < 2;
      const uint32_t p = byRow ? At(surface, 3, i) : At(surface, i, 3);
      // The ramp replaces the pixel instead of blending: the old colour is gone, and the 0xAA of
      // the colour argument gives way to the ramp's alpha.
      EXPECT_EQ(p, c.alphas[i] << 24 | 0x445566u) << c.direction << " " << i;
    }
  }
  CKTDibDC surface(4, 4);
  surface.FillRect(0x11223344u, 0, 0, 4, 4);
  surface.FillAlphaRamp(CKTRect(0, 0, 4, 4), 0, 200, 4);  // unknown direction: nothing
  EXPECT_EQ(At(surface, 2, 2), 0x11223344u);
}

TEST(DibDCAlphaFill, AddRGBSaturatesAndKeepsAlpha) {
  CKTDibDC surface(4, 2);
  surface.FillRect(0x7F0A80FAu, 0, 0, 4, 2);  // red 250, green 128, blue 10, alpha 127
  surface.AddRGB(10, 0, 0, CKTRect(0, 0, 1, 1));
  EXPECT_EQ(At(surface, 0, 0), 0x7F0A80FFu);
  surface.AddRGB(0, 1, -20, CKTRect(1, 0, 1, 1));
  EXPECT_EQ(At(surface, 1, 0), 0x7F0081FAu);
  // The rectangle ends before x = 2 and y = 1, so it covers pixels 0 and 1 of the first row. Red
  // falls to 0 and green rises to 255 without wrapping.
  surface.AddRGB(INT_MIN, INT_MAX, 0, CKTRect(-10, -10, 12, 11));  // raw coordinates
  EXPECT_EQ(At(surface, 1, 0), 0x7F00FF00u);
  EXPECT_EQ(At(surface, 2, 0), 0x7F0A80FAu);

  // Null means no span list, not an empty one, so blue rises from 0x0A to 0x0F everywhere it was
  // 0x0A.
  surface.AddRGBSpans(0, 0, 5, nullptr);  // the whole surface
  EXPECT_EQ(At(surface, 3, 1), 0x7F0F80FAu);
  CEdgeList spans;
  // A span is x, row, length. Uncut, these 100 pixels would run on in memory into the next row.
  spans.Push(2, 0, 100);  // cut at the row's end: row 1 stays
  // Covers x = -5 to 0, so only the first pixel of row 1 is on the surface.
  spans.Push(-5, 1, 6);
  surface.AddRGBSpans(0, 0, -15, &spans);
  EXPECT_EQ(At(surface, 3, 0), 0x7F0080FAu);
  EXPECT_EQ(At(surface, 0, 1), 0x7F0080FAu);
  EXPECT_EQ(At(surface, 1, 1), 0x7F0F80FAu);
}

// Which pixels of each row gained light.
std::vector<std::string> LitRows(CKTDibDC& surface, uint32_t background) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    std::string row;
    // One differing byte is enough to count as lit, so the background must be a value that the
    // addition changes.
    for (int32_t x = 0; x < surface.GetWidth(); ++x) row += At(surface, x, y) == background ? '.' : '#';
    rows.push_back(row);
  }
  return rows;
}

TEST(DibDCAlphaFill, RoundRectAdditionFollowsTheCornerProfile) {
  CKTDibDC surface(12, 10);
  surface.FillRect(0x80101010u, 0, 0, 12, 10);
  surface.FillRoundRectAlpha(16, 0, -32, CKTRect(1, 1, 10, 8), 3);
  const std::vector<std::string> rows = LitRows(surface, 0x80101010u);
  EXPECT_EQ(rows[0], "............");
  EXPECT_EQ(rows[1], "...######...");  // radius less the profile's top-row extent
  EXPECT_EQ(rows[4], ".##########.");
  EXPECT_EQ(rows[5], ".##########.");
  for (int32_t t = 0; t < 8; ++t) EXPECT_EQ(rows[1 + t], rows[8 - t]) << t;  // symmetric
  // From 0x10 each, red gains 16 to reach 0x20, green stays, and blue stops at 0 instead of going
  // to -16.
  EXPECT_EQ(At(surface, 5, 5), 0x80001020u);  // saturating, alpha kept

  CKTDibDC clipped(12, 10);
  clipped.FillRect(0, 0, 0, 12, 10);
  clipped.OffsetOrigin(0, -2);
  clipped.PushClipXYWH(0, 0, 12, 6);  // device rows 0 .. 3: the clip cuts the top corners off
  clipped.FillRoundRectAlpha(1, 1, 1, CKTRect(1, 0, 10, 8), 3);  // device top row -2
  const std::vector<std::string> cut = LitRows(clipped, 0);
  // The shape starts at device row -2, so device row 0 shows its third row, which is rows[3] on
  // the unclipped surface. Clipping must not restart the corner profile.
  EXPECT_EQ(cut[0], rows[3]);
  EXPECT_EQ(cut[3], rows[6]);
  EXPECT_EQ(cut[4], "............");
  clipped.FillRoundRectAlpha(1, 1, 1, CKTRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), INT_MAX);
  clipped.FillRoundRectAlpha(1, 1, 1, CKTRect(0, 0, 5, 5), 0);
  // This pixel lies left of the first shape and in the bottom left corner of the last one. A value
  // of exactly 1 shows that radius 0 leaves corners square and that the huge rectangle added
  // nothing here.
  EXPECT_EQ(At(clipped, 0, 2), 0x00010101u);
}

TEST(DibDCAlphaFill, BlendSpansFollowsOriginAndClip) {
  CKTDibDC surface(8, 3);
  surface.FillRect(0xFF000000u, 0, 0, 8, 3);
  surface.OffsetOrigin(1, 0);
  CEdgeList spans;
  spans.Push(0, 1, 3);
  spans.Push(5, 1, 10);   // cut at the right edge
  spans.Push(0, 9, 3);    // row outside: ignored
  // The offset of 1 adds to the origin of 1, so the first span lands on x = 2 to 4 and only x = 7
  // remains of the second.
  surface.BlendSpans(1, 0, 0xFFFFFFu, 50, spans);  // w5 = 16, w6 = 32
  EXPECT_EQ(At(surface, 0, 1), 0xFF000000u);
  EXPECT_EQ(At(surface, 1, 1), 0xFF000000u);
  EXPECT_EQ(At(surface, 2, 1), 0x007F7F7Fu);
  EXPECT_EQ(At(surface, 4, 1), 0x007F7F7Fu);
  EXPECT_EQ(At(surface, 5, 1), 0xFF000000u);
  EXPECT_EQ(At(surface, 7, 1), 0x007F7F7Fu);
  // With offset 0 the first span now covers x = 1 to 3, so the pixel at 2 is blended a second
  // time.
  surface.BlendSpans(0, 0, 0xFFFFFFu, 1000, spans);  // beyond 100 counts as 100
  EXPECT_EQ(At(surface, 2, 1), 0x00FFFFFFu);
}

TEST(DibDCAlphaFill, VerticalGradientRows) {
  CKTDibDC surface(3, 256);
  surface.FillVerticalGradient(CKTRect(0, 0, 3, 256), 0, 0xFFFFFF, 0, 0, 255);
  EXPECT_EQ(At(surface, 0, 0), 0xFF000000u);
  // Row 255 has f = 255 * 255 / 256 = 254, and 255 * 254 >> 8 = 253, so the end colour is not
  // quite reached.
  EXPECT_EQ(At(surface, 2, 255), 0xFFFDFDFDu);
  EXPECT_EQ(At(surface, 1, 128), 0xFF7E7E7Eu);  // f = 127: 255 * 127 >> 8

  CKTDibDC small(4, 4);
  small.FillRect(0x01010101u, 0, 0, 4, 4);
  // Partly off the surface: the visible rows keep the rectangle's own ramp.
  small.FillVerticalGradient(CKTRect(-2, -2, 100, 4), 0x0000FF, 0x00FF00, 0, 0, 7);
  // The two colours are weighted by 255 - f and f: red is 255 * 128 >> 8 = 127 and green 255 * 127
  // >> 8 = 126.
  EXPECT_EQ(At(small, 0, 0), 0x07007E7Fu);  // row 2 of 4: f = 127
  EXPECT_EQ(At(small, 3, 1), 0x0700BE3Fu);  // row 3: f = 191
  EXPECT_EQ(At(small, 0, 2), 0x01010101u);
  small.FillVerticalGradient(CKTRect(INT_MIN, INT_MAX, INT_MAX, INT_MAX), 0, 1, 0, 0, 1);

  int32_t dx = 0, dy = 0;
  // The view draws straight into its parent's pixels at (1, 10), so the parent must outlive it.
  CKTDibDC view(&surface, 1, 10, 2, 2, &dx, &dy);
  view.FillVerticalGradient(CKTRect(0, 0, 1, 2), 0xFF, 0xFF, 0, 0, 9);  // alpha 255 via parent
  // The weights add up to 255 but the shift divides by 256, so even two equal colours of 0xFF come
  // out as 0xFE.
  EXPECT_EQ(At(surface, 1, 10), 0xFF0000FEu);
}

}  // namespace
