// Surfaces made from a surface: nearest-pixel and bilinear resizes, the area-average
// shrink, the integer-factor block average, copies and mirrored copies.
#include <algorithm>
#include <vector>

#include "dibdc.h"
#include "dibdc_pixelops.h"
#include "dibdc_resample.h"
#include "ktreport.h"

using dibdc_pixelops::Channel;

namespace {

constexpr char kSourceName[] = "dibdc";

// One axis of an area-average footprint: the source indices first .. last and the weight
// (in 256ths) of each.
struct Footprint {
  int64_t first = 0;
  int64_t last = -1;
  int64_t leading = 0;
  int64_t trailing = 0;

  int64_t Count() const { return last >= first ? last - first + 1 : 0; }
  // With one source pixel in the footprint both edges fall inside it, so leading and trailing
  // overlap and 256 is taken off: enlarging 2 pixels to 4, index 1 runs from 128 to 256, giving
  // 256 + 128 - 256 = 128. Otherwise the inner pixels weigh a full 256.
  int64_t Weight(int64_t index) const {
    if (first == last) return trailing + leading - 256;
    if (index == first) return leading;
    return index == last ? trailing : 256;
  }
};

// Edges are in 256ths of a source pixel, computed in 64 bits: the 24-bit products of the
// drawing model would wrap for pictures a few thousand pixels wide.
Footprint FootprintOf(int64_t index, int64_t sourceSize, int64_t targetSize) {
  // Start and end come from the same formula, so the end of one footprint is the start of the
  // next, with no gap or overlap. Shrinking 5 pixels to 2, index 0 spans 0 to 640: pixels 0 to 2
  // with weights 256, 256 and 128. Index 1 spans 640 to 1280: pixels 2 to 4 with weights 128, 256
  // and 256.
  const int64_t start = index * sourceSize * 256 / targetSize;
  const int64_t end = (index + 1) * sourceSize * 256 / targetSize;
  Footprint footprint;
  footprint.first = start / 256;
  // The end is exclusive, hence the - 1: an end of 512 belongs to pixel 1, and pixel 2 stays out.
  footprint.last = (end - 1) / 256;
  if (footprint.last >= sourceSize) {
    ReportAssertion(kSourceName, 818, 1);
    footprint.last = sourceSize - 1;
  }
  footprint.leading = 256 - start % 256;
  footprint.trailing = end - 256 * footprint.last;
  return footprint;
}

uint32_t* SourceRow(CKTDibDC& source, int64_t row) {
  return source.GetPixelPtr(0, static_cast<int32_t>(row));
}

}  // namespace

namespace dibdc_resample {

// The target needs a width of at least 1, because the step is divided by it before the loops;
// CreateResizedNearest raises its sizes for that reason.
void Nearest(CKTDibDC& source, CKTDibDC& target) {
  const int64_t sourceWidth = source.GetWidth(), sourceRows = source.GetHeight();
  const int64_t width = target.GetWidth(), rows = target.GetHeight();
  const int64_t step = sourceWidth / width, remainder = sourceWidth % width;
  for (int64_t i = 0; i < rows; ++i) {
    const uint32_t* in = SourceRow(source, i * sourceRows / rows);
    uint32_t* out = target.GetPixelPtr(0, static_cast<int32_t>(i));
    if (width == sourceWidth) {
      std::copy(in, in + width, out);
      continue;
    }
    // Column j reads column j * sourceWidth / width without dividing per pixel.
    int64_t column = 0, carried = 0;
    // The remainder gathers in carried and moves the column one further whenever it reaches a
    // whole target width. For 5 source columns and 3 target columns, step is 1 and remainder 2, so
    // columns 0, 1 and 3 are read, the same as j * 5 / 3.
    for (int64_t j = 0; j < width; ++j) {
      out[j] = in[column];
      column += step;
      carried += remainder;
      if (carried >= width) {
        carried -= width;
        ++column;
      }
    }
  }
}

// Blends the four source pixels around a target position, first along the two rows and then
// between them. No more than two rows and two columns are looked at per pixel, so stronger shrinks
// would skip source pixels; CreateResized sends those to the area average.
void Bilinear(CKTDibDC& source, CKTDibDC& target, int64_t steps, bool withAlpha) {
  const int64_t sourceWidth = source.GetWidth(), sourceRows = source.GetHeight();
  const int64_t width = target.GetWidth(), rows = target.GetHeight();
  const int channels = withAlpha ? 4 : 3;
  // Column positions and weights are the same on every row.
  const size_t columns = static_cast<size_t>(width);
  std::vector<int64_t> x0s(columns), x1s(columns), fxs(columns);
  for (int64_t j = 0; j < width; ++j) {
    x0s[size_t(j)] = j * sourceWidth / width;
    // The last column has no right neighbour and is blended with itself, which keeps the read
    // inside the row. The rows below do the same with y1.
    x1s[size_t(j)] = x0s[size_t(j)] + 1 < sourceWidth ? x0s[size_t(j)] + 1 : x0s[size_t(j)];
    // The weight is the position in steps less the whole pixels, so it lies in 0 .. steps - 1.
    // With 2 source columns, 4 target columns and 100 steps, j = 1 sits at 50: x0 is 0 and fx is
    // 50, an even mix of columns 0 and 1.
    fxs[size_t(j)] = j * steps * sourceWidth / width - steps * x0s[size_t(j)];
  }
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t y0 = i * sourceRows / rows;
    const int64_t y1 = y0 + 1 < sourceRows ? y0 + 1 : y0;
    const int64_t fy = i * steps * sourceRows / rows - steps * y0;
    const uint32_t* top = SourceRow(source, y0);
    const uint32_t* bottom = SourceRow(source, y1);
    uint32_t* out = target.GetPixelPtr(0, static_cast<int32_t>(i));
    for (int64_t j = 0; j < width; ++j) {
      const int64_t x0 = x0s[size_t(j)], x1 = x1s[size_t(j)], fx = fxs[size_t(j)];
      uint32_t pixel = 0;
      for (int c = 0; c < channels; ++c) {
        const int64_t upper = (steps - fx) * Channel(top[x0], c) + fx * Channel(top[x1], c);
        const int64_t lower =
            (steps - fx) * Channel(bottom[x0], c) + fx * Channel(bottom[x1], c);
        // Both weightings are still in the sum, each a factor of steps, so a single division by
        // steps * steps ends the blend and rounding down happens once.
        const int64_t value = ((steps - fy) * upper + fy * lower) / (steps * steps);
        pixel |= dibdc_pixelops::SaturateByte(value) << (8 * c);
      }
      out[j] = pixel;
    }
  }
}

void AreaAverage(CKTDibDC& source, CKTDibDC& target) {
  const int32_t width = target.GetWidth(), rows = target.GetHeight();
  for (int32_t y = 0; y < rows; ++y) {
    uint32_t* out = target.GetPixelPtr(0, y);
    for (int32_t x = 0; x < width; ++x) out[x] = source.AreaSample(x, y, width, rows);
  }
}

// Reads the source rows and columns below target size times factor, so the target must be no
// larger than the source divided by the factor, as CreateReduced makes it.
void Reduce(CKTDibDC& source, CKTDibDC& target, int32_t factor) {
  const int64_t n = factor;
  const int64_t width = target.GetWidth(), rows = target.GetHeight();
  for (int64_t i = 0; i < rows; ++i) {
    uint32_t* out = target.GetPixelPtr(0, static_cast<int32_t>(i));
    for (int64_t j = 0; j < width; ++j) {
      int64_t sums[4] = {0, 0, 0, 0};
      for (int64_t r = 0; r < n; ++r) {
        const uint32_t* in = SourceRow(source, i * n + r) + j * n;
        for (int64_t k = 0; k < n; ++k) {
          for (int c = 0; c < 4; ++c) sums[c] += Channel(in[k], c);
        }
      }
      uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c) pixel |= static_cast<uint32_t>(sums[c] / (n * n)) << (8 * c);
      out[j] = pixel;
    }
  }
}

// The row count is limited to the shorter surface, but columns is taken as given and must fit the
// width of both.
void CopyRows(CKTDibDC& source, CKTDibDC& target, int32_t columns) {
  const int32_t rows = std::min(source.GetHeight(), target.GetHeight());
  for (int32_t y = 0; y < rows; ++y) {
    const uint32_t* in = SourceRow(source, y);
    std::copy(in, in + columns, target.GetPixelPtr(0, y));
  }
}

void Flip(CKTDibDC& source, CKTDibDC& target, bool horizontal, bool vertical) {
  const int32_t width = source.GetWidth(), rows = source.GetHeight();
  for (int32_t y = 0; y < rows; ++y) {
    const uint32_t* in = SourceRow(source, y);
    uint32_t* out = target.GetPixelPtr(0, vertical ? rows - 1 - y : y);
    if (horizontal) {
      std::reverse_copy(in, in + width, out);
    } else {
      std::copy(in, in + width, out);
    }
  }
}

}  // namespace dibdc_resample

// The target position is clamped into the target size, so a point outside gives the nearest edge
// pixel. All four bytes are averaged, alpha included.
uint32_t CKTDibDC::AreaSample(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width_ < 1 || rows_ < 1 || !dibdc_raster::HasPixels(*this)) {
    return 0;
  }
  const Footprint columns = FootprintOf(std::clamp(x, 0, width - 1), width_, width);
  const Footprint rows = FootprintOf(std::clamp(y, 0, height - 1), rows_, height);
  int64_t sums[4] = {0, 0, 0, 0};
  int64_t total = 0;
  for (int64_t r = 0; r < rows.Count(); ++r) {
    const uint32_t* in = SourceRow(*this, rows.first + r) + columns.first;
    const int64_t rowWeight = rows.Weight(rows.first + r);
    for (int64_t k = 0; k < columns.Count(); ++k) {
      // Row and column weights multiply to 65536ths and are brought back to 256ths. Reducing 3 x 3
      // to 2 x 2, the first pixel has weights 256 and 128 on both axes, so its four source pixels
      // count 256, 128, 128 and 64, 576 in all.
      const int64_t weight = columns.Weight(columns.first + k) * rowWeight / 256;
      total += weight;
      for (int c = 0; c < 4; ++c) sums[c] += weight * Channel(in[k], c);
    }
  }
  if (total <= 0) {
    // A footprint thinner than a 256th of a pixel (a surface enlarged over 256 times):
    // the pixel it starts in stands for it.
    const int64_t column = std::min<int64_t>(columns.first, width_ - 1);
    return *GetPixelPtr(static_cast<int32_t>(column),
                        static_cast<int32_t>(std::min<int64_t>(rows.first, rows_ - 1)));
  }
  uint32_t pixel = 0;
  // Dividing by the weights really added, not by the ideal area, makes up for the rounding above
  // and keeps each channel within 0 .. 255 without clamping.
  for (int c = 0; c < 4; ++c) pixel |= static_cast<uint32_t>(sums[c] / total) << (8 * c);
  return pixel;
}

// Returns null, with the surface already deleted and logged, when there are no pixels; the callers
// test for that before they write. A surface that is returned belongs to the caller.
CKTDibDC* CKTDibDC::NewDerived(int32_t width, int32_t height, uint32_t flags) {
  auto* surface = new CKTDibDC(width, height);
  surface->flags_ = flags;
  return dibdc_resample::KeepIfValid(surface);
}

CKTDibDC* CKTDibDC::CreateResizedNearest(int32_t width, int32_t height, uint32_t flags) {
  width = dibdc_resample::AtLeastOne(width);
  height = dibdc_resample::AtLeastOne(height);
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  // An unchanged size needs no resampling. The copy takes this surface's flags, and the flags
  // argument plays no part.
  if (width == width_ && height == rows_) return Clone(kSourceFlags);
  CKTDibDC* result = NewDerived(width, height, flags);
  if (result != nullptr) dibdc_resample::Nearest(*this, *result);
  return result;
}

CKTDibDC* CKTDibDC::CreateResized(int32_t width, int32_t height, uint32_t flags) {
  width = dibdc_resample::AtLeastOne(width);
  height = dibdc_resample::AtLeastOne(height);
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  // The sizes must be raised to 1 before this test, which divides by them. The division is whole:
  // 100 to 51 gives 1 and stays bilinear, 100 to 50 gives 2 and is averaged. The averaged result
  // carries alpha, the bilinear one has an alpha byte of 0.
  if (dibdc_resample::ShrinksByTwo(*this, width, height)) return CreateShrunk(width, height, flags);
  CKTDibDC* result = NewDerived(width, height, flags);
  if (result != nullptr) dibdc_resample::Bilinear(*this, *result, 100, false);
  return result;
}

CKTDibDC* CKTDibDC::CreateShrunk(int32_t width, int32_t height, uint32_t flags) {
  width = dibdc_resample::AtLeastOne(width);
  height = dibdc_resample::AtLeastOne(height);
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  CKTDibDC* result = NewDerived(width, height, flags);
  if (result != nullptr) dibdc_resample::AreaAverage(*this, *result);
  return result;
}

CKTDibDC* CKTDibDC::CreateReduced(int32_t factor) {
  if (factor < 1) {
    LogError("ERROR: reduction by a factor of %d refused", factor);
    return nullptr;
  }
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  // Whole blocks only: 10 columns reduced by 3 give 3, and source column 9 is left out.
  CKTDibDC* result = NewDerived(width_ / factor, rows_ / factor, 0);
  if (result != nullptr) dibdc_resample::Reduce(*this, *result, factor);
  return result;
}

CKTDibDC* CKTDibDC::Clone(uint32_t flags) {
  FlushPending();
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  CKTDibDC* result = NewDerived(width_, rows_, flags == kSourceFlags ? flags_ : flags);
  if (result != nullptr) dibdc_resample::CopyRows(*this, *result, width_);
  return result;
}

CKTDibDC* CKTDibDC::CreateFlipped(bool horizontal, bool vertical) {
  if (!dibdc_raster::HasPixels(*this)) return nullptr;
  CKTDibDC* result = NewDerived(width_, rows_, flags_ | kFlagFlipped);
  // With neither direction the result is a plain copy rather than unwritten memory.
  if (result != nullptr) dibdc_resample::Flip(*this, *result, horizontal, vertical);
  return result;
}
