#pragma once
// The glossy highlight bands of skin elements, shared by CKTDibDC (light added to the
// colour) and CAlphaDIB (white light written as coverage).
#include <cstdint>

#include "dibdc.h"

namespace dibdc_highlight {

struct Style {
  // Each lit pixel becomes white with the light as its alpha, instead of gaining it.
  bool coverage = false;
  // The band's circular indentation is applied to every row, not only to the rows the
  // circle reaches.
  bool indentEveryRow = false;
  // Both corner ends fade by the anti-aliased walk, with no half-brightness end pixels.
  bool roundBothEnds = false;
};

void Rows(CKTDibDC& surface, const Style& style, int32_t y, int32_t count, int32_t from,
          int32_t to, int32_t inset);
void Corner(CKTDibDC& surface, const Style& style, int32_t y, int32_t count, int32_t radius,
            int32_t from, int32_t to, int32_t inset, bool bottomUp, bool roundLeft,
            bool roundRight);
void Band(CKTDibDC& surface, const Style& style, int32_t y, int32_t rowOffset, int32_t x0,
          int32_t circleRadius, int32_t count, int32_t from, int32_t to);

}  // namespace dibdc_highlight
