// Highlight bands of CKTDibDC (light added) and CAlphaDIB (light written as coverage).
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "pixel_test_util.h"

namespace {

using pixeltest::At;

// Table-driven checks of light bands: each case paints one band through a CKTDibDC reference and
// compares the upper rows with a list of light amounts. One table serves three surface set-ups,
// because Expected turns an amount into the pixel that the set-up should hold: light added to each
// channel, or white with the amount as alpha. The colour flag has to be set on the alpha surface
// before drawing, since it selects between the two. Further tests cover saturation, the rows
// around a frame, and extreme arguments, where returning at all is the result.
enum class Kind { kPlain, kCoverage, kAlphaWithColorFlag };

struct Case {
  const char* name;
  Kind kind;
  std::function<void(CKTDibDC&)> draw;
  // Light per pixel of rows 0 .. 2 of a 16-wide surface; 0 = untouched.
  std::vector<std::vector<int>> light;
};

// Light 40 gives 0x00383838 on the plain surface (0x10 + 0x28 in each channel) and 0x28FFFFFF as
// coverage. There is no clamp here, so a table amount must keep base plus light within a byte; the
// largest in use, 64, gives 0x50.
uint32_t Expected(Kind kind, int amount) {
  if (kind == Kind::kCoverage) return amount == 0 ? 0u : 0xFFFFFFu | uint32_t(amount) << 24;
  const uint32_t base = kind == Kind::kPlain ? 0x00101010u : 0u;
  const uint32_t channel = (base & 0xFF) + uint32_t(amount);
  return (base & 0xFF000000u) | channel * 0x010101u;
}

// Sixteen columns: ends at the given columns, `inner` between them.
std::vector<int> Row(int leftEnd, int endLight, int inner) {
  // Row(1, 20, 40) leaves columns 0 and 15 dark, puts 20 in columns 1 and 14 and 40 in 2 .. 13.
  // leftEnd must lie in 0 .. 7 to keep the ends from crossing.
  std::vector<int> row(16, 0);
  const int rightEnd = 15 - leftEnd;
  for (int x = leftEnd + 1; x < rightEnd; ++x) row[x] = inner;
  row[leftEnd] += endLight;
  row[rightEnd] += endLight;
  return row;
}

const std::vector<int> kDark(16, 0);

TEST(DibDCHighlight, KnownAnswers) {
  // Two rows from 40 to 80 get 40 and 60: the light rises by the row's share of the span, so 80
  // itself is not reached.
  const Case cases[] = {
      {"rows: half light at the inset ends", Kind::kPlain,
       [](CKTDibDC& s) { s.HighlightRows(1, 2, 40, 80, 1); },
       {kDark, Row(1, 20, 40), Row(1, 30, 60)}},
      {"rows as coverage", Kind::kCoverage,
       [](CKTDibDC& s) { s.HighlightRows(1, 2, 40, 80, 1); },
       {kDark, Row(1, 20, 40), Row(1, 30, 60)}},
      {"corner with round ends fades them", Kind::kPlain,
       [](CKTDibDC& s) { s.HighlightCorner(0, 2, 2, 64, 64, 0, false, true, true); },
       {Row(1, 20, 20), Row(0, 20, 64), kDark}},
      {"corner with square ends lights them by half", Kind::kPlain,
       [](CKTDibDC& s) { s.HighlightCorner(0, 2, 2, 64, 64, 0, false, false, false); },
       {Row(0, 32, 64), Row(0, 32, 64), kDark}},
      {"corner bottom-up swaps the rows", Kind::kPlain,
       [](CKTDibDC& s) { s.HighlightCorner(0, 2, 2, 64, 64, 0, true, true, true); },
       {Row(0, 20, 64), Row(1, 20, 20), kDark}},
      {"coverage corner rounds both ends whatever the flags", Kind::kCoverage,
       [](CKTDibDC& s) { s.HighlightCorner(0, 2, 2, 64, 64, 0, false, false, false); },
       {Row(1, 20, 20), Row(0, 20, 64), kDark}},
      {"alpha surface with the colour flag adds light", Kind::kAlphaWithColorFlag,
       [](CKTDibDC& s) { s.HighlightCorner(0, 2, 2, 64, 64, 0, false, false, false); },
       {Row(0, 32, 64), Row(0, 32, 64), kDark}},
      {"band: last row at 75 percent", Kind::kPlain,
       [](CKTDibDC& s) { s.HighlightBand(0, 0, 0, 0, 2, 64, 64); },
       {Row(0, 32, 64), Row(0, 15, 48), kDark}},
      {"band indented by its circle", Kind::kPlain,
       [](CKTDibDC& s) { s.HighlightBand(0, 0, 0, 3, 2, 64, 64); },
       {Row(3, 32, 64), Row(1, 21, 48), kDark}},
      {"band below the circle: no indent", Kind::kPlain,
       [](CKTDibDC& s) { s.HighlightBand(0, 1, 0, 1, 2, 64, 64); },
       {kDark, Row(0, 32, 64), Row(0, 15, 48)}},
      {"coverage band indents every row", Kind::kCoverage,
       [](CKTDibDC& s) { s.HighlightBand(0, 1, 0, 1, 2, 64, 64); },
       {kDark, Row(0, 32, 64), Row(1, 15, 48)}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CKTDibDC> surface;
    if (c.kind == Kind::kPlain) {
      surface.reset(new CKTDibDC(16, 4));
      surface->FillRect(0x00101010u, 0, 0, 16, 4);
    } else {
      // Not filled first: the expected value of untouched pixels, 0, relies on how the surface is
      // created.
      surface.reset(new CAlphaDIB(16, 4));
      if (c.kind == Kind::kAlphaWithColorFlag) {
        surface->SetFlags(surface->GetFlags() | CKTDibDC::kFlagHighlightColor);
      }
    }
    c.draw(*surface);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(At(*surface, x, y), Expected(c.kind, c.light[y][x]))
            << c.name << " at " << x << "," << y;
      }
    }
    // The surface has one row more than the table, so light spilling below a band shows up here.
    EXPECT_EQ(At(*surface, 5, 3), Expected(c.kind, 0)) << c.name;
  }
}

TEST(DibDCHighlight, LightSaturatesAndFrameStaysInItsRows) {
  CKTDibDC surface(16, 12);
  surface.FillRect(0x00F0F0F0u, 0, 0, 16, 12);
  // 0xF0 + 100 is 340, which must stop at 0xFF in each channel and not carry into the next one.
  surface.HighlightRows(0, 1, 100, 100, 0);
  EXPECT_EQ(At(surface, 3, 0), 0x00FFFFFFu);

  const uint32_t flagSets[] = {0, 2 | 4, 1 | 2 | 4 | 8};
  for (uint32_t flags : flagSets) {
    for (int32_t bottomRadius : {0, 2, 9}) {
      CKTDibDC panel(16, 12);
      panel.FillRect(0, 0, 0, 16, 12);
      // Eight rows from row 2 are rows 2 .. 9, so rows 1 and 10 are the nearest that must stay
      // dark. Bottom radius 9 is larger than the frame is high.
      panel.DrawHighlightFrame(2, 8, 3, bottomRadius, 80, 20, 1, flags);
      for (int32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(At(panel, x, 1), 0u);
        EXPECT_EQ(At(panel, x, 10), 0u);
      }
      EXPECT_NE(At(panel, 8, 5), 0u) << flags << " " << bottomRadius;
    }
  }
  CKTDibDC untouched(4, 4);
  untouched.FillRect(0, 0, 0, 4, 4);
  untouched.DrawHighlightFrame(0, 4, 1, 1, 0, 0, 0, 15);  // no light at all
  untouched.DrawHighlightFrame(0, 0, 1, 1, 50, 50, 0, 15);
  EXPECT_EQ(pixeltest::Dump(untouched), std::string(4 * 4 * 8, '0'));
}

TEST(DibDCHighlight, ExtremeArgumentsEndQuickly) {
  const int32_t values[] = {INT_MIN, -3, 0, 5, INT_MAX};
  CKTDibDC plain(16, 8);
  CAlphaDIB coverage(16, 8);
  // The casts give both pointers one type, which the braced list needs.
  for (CKTDibDC* s : {static_cast<CKTDibDC*>(&plain), static_cast<CKTDibDC*>(&coverage)}) {
    for (int32_t a : values) {
      for (int32_t b : values) {
        s->HighlightRows(a, b, a, b, b);
        s->HighlightCorner(a, INT_MAX, b, a, b, a, true, true, false);
        s->HighlightCorner(b, b, INT_MAX, INT_MAX, INT_MIN, b, false, false, true);
        s->HighlightBand(a, b, a, INT_MAX, b, a, b);
        s->HighlightBand(0, 0, b, a, INT_MAX, 10, 10);
        s->DrawHighlightFrame(a, b, INT_MAX, a, b, INT_MAX, a, 15);
      }
    }
  }
}

}  // namespace
