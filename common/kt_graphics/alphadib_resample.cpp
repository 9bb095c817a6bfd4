// Resampling of the alpha surface: results are again alpha surfaces with the same alpha
// flags, and the alpha byte is resampled with the colour.
#include "alphadib.h"
#include "dibdc_raster.h"
#include "dibdc_resample.h"

// The new surface takes over alphaFlags_, so every result here keeps the alpha behaviour of its
// source. The result can be null, which is why each caller tests it before resampling.
CAlphaDIB* CAlphaDIB::NewSibling(int32_t width, int32_t height) const {
  return dibdc_resample::KeepIfValid(new CAlphaDIB(width, height, 0, 0, 0, alphaFlags_));
}

CAlphaDIB* CAlphaDIB::CreateResizedNearest(int32_t width, int32_t height, uint32_t /*flags*/) {
  width = dibdc_resample::AtLeastOne(width);
  height = dibdc_resample::AtLeastOne(height);
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  // An equal size needs no resampling, so the request becomes a plain copy. The test comes after
  // the clamping, so a request of 0 x 0 on a 1 x 1 surface counts as equal.
  if (width == width_ && height == rows_) return Clone(kSourceFlags);
  CAlphaDIB* result = NewSibling(width, height);
  if (result != nullptr) dibdc_resample::Nearest(*this, *result);
  return result;
}

CAlphaDIB* CAlphaDIB::CreateResized(int32_t width, int32_t height, uint32_t flags) {
  width = dibdc_resample::AtLeastOne(width);
  height = dibdc_resample::AtLeastOne(height);
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  // Bilinear filtering blends only neighbouring samples and would skip source pixels in a strong
  // reduction, so such sizes go to the area average.
  if (dibdc_resample::ShrinksByTwo(*this, width, height)) return CreateShrunk(width, height, flags);
  CAlphaDIB* result = NewSibling(width, height);
  if (result != nullptr) dibdc_resample::Bilinear(*this, *result, 128, true);
  return result;
}

CAlphaDIB* CAlphaDIB::CreateShrunk(int32_t width, int32_t height, uint32_t /*flags*/) {
  width = dibdc_resample::AtLeastOne(width);
  height = dibdc_resample::AtLeastOne(height);
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  CAlphaDIB* result = NewSibling(width, height);
  if (result != nullptr) dibdc_resample::AreaAverage(*this, *result);
  return result;
}

CAlphaDIB* CAlphaDIB::CreateReduced(int32_t factor) {
  // Refused before the divisions below, where a factor of 0 would divide by zero.
  if (factor < 1) {
    LogError("ERROR: reduction by a factor of %d refused", factor);
    return nullptr;
  }
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  // Integer division drops the remainder: 100 columns reduced by 3 give 33.
  CAlphaDIB* result = NewSibling(width_ / factor, rows_ / factor);
  if (result != nullptr) dibdc_resample::Reduce(*this, *result, factor);
  return result;
}

CAlphaDIB* CAlphaDIB::Clone(uint32_t /*flags*/) {
  // Runs before the pixels are tested and copied, so that whatever it completes is part of the
  // clone.
  FlushPending();
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  CAlphaDIB* result = NewSibling(width_, rows_);
  if (result != nullptr) dibdc_resample::CopyRows(*this, *result, stride_);
  return result;
}

CAlphaDIB* CAlphaDIB::CreateFlipped(bool horizontal, bool vertical) {
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  CAlphaDIB* result = NewSibling(width_, rows_);
  if (result != nullptr) dibdc_resample::Flip(*this, *result, horizontal, vertical);
  return result;
}
