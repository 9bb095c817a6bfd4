#pragma once
// Pixel arithmetic of the resampling operations, shared by CKTDibDC and CAlphaDIB: each
// function fills a destination surface that the caller has made in the size it wants.
#include <cstdint>

#include "dibdc.h"
#include "ktreport.h"

namespace dibdc_resample {

// Sizes below 1 count as 1, so that no operation divides by zero.
inline int32_t AtLeastOne(int32_t size) { return size < 1 ? 1 : size; }

// Shrinking by a factor of two or more in either direction goes to the area average.
inline bool ShrinksByTwo(const CKTDibDC& source, int32_t width, int32_t height) {
  return source.GetWidth() / width > 1 || source.GetHeight() / height > 1;
}

// Logs and deletes a surface whose pixel block could not be had; returns what is left.
template <typename Surface>
Surface* KeepIfValid(Surface* surface) {
  if (surface != nullptr && !surface->IsValid()) {
    LogError("ERROR: no pixels for a derived surface of %d x %d", surface->GetWidth(),
             surface->GetHeight());
    delete surface;
    return nullptr;
  }
  return surface;
}

void Nearest(CKTDibDC& source, CKTDibDC& target);
// Weights in `steps` (100 or 128) per pixel; the alpha byte is interpolated as well when
// `withAlpha`, else 0.
void Bilinear(CKTDibDC& source, CKTDibDC& target, int64_t steps, bool withAlpha);
void AreaAverage(CKTDibDC& source, CKTDibDC& target);
void Reduce(CKTDibDC& source, CKTDibDC& target, int32_t factor);
// `columns` words of every row.
void CopyRows(CKTDibDC& source, CKTDibDC& target, int32_t columns);
void Flip(CKTDibDC& source, CKTDibDC& target, bool horizontal, bool vertical);

}  // namespace dibdc_resample
