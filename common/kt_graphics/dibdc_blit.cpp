// Block copies of the 32-bit surface: rectangles, whole surfaces and span lists, plus
// the blit clipping helpers and the row flip.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "dibdc.h"
#include "dibdc_raster.h"
#include "ktreport.h"
#include "shadepoly.h"

using dibdc_raster::Box;
using dibdc_raster::BoxOf;
using dibdc_raster::ClipBoxOf;

namespace {

// A blit request in 64 bits: destination corner, size and source corner.
struct BlitRequest {
  // Field order matters, as requests are built by position: destination, size, source. Signed
  // 64-bit fields let origins be added and cut-offs subtracted without overflow, and let a length
  // go negative to mean that nothing is left.
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t sourceX = 0;
  int64_t sourceY = 0;
};

// Trims one axis to [0, limit) at `position`, moving `partner` along.
void ClipAxis(int64_t* position, int64_t* length, int64_t* partner, int64_t limit) {
  // With position -3, length 10, partner 5 and limit 4, the start moves to 0, the partner to 8,
  // and the length drops to 7 and then to 4. A position beyond the limit leaves a negative length,
  // which the caller has to test for.
  if (*position < 0) {
    *length += *position;
    *partner -= *position;
    *position = 0;
  }
  *length = std::min(*length, limit - *position);
}

// Cuts against the destination first and then, if there is one, against the source. The second
// pass may push the destination corner further in but shortens the length by the same amount, so
// the far edge does not move out of the surface again. Source x -2 with x 0 and width 5 becomes
// source x 0, x 2, width 3.
bool ClipRequest(BlitRequest* r, int64_t width, int64_t rows, CKTDibDC* other) {
  ClipAxis(&r->x, &r->width, &r->sourceX, width);
  ClipAxis(&r->y, &r->height, &r->sourceY, rows);
  if (other != nullptr) {
    ClipAxis(&r->sourceX, &r->width, &r->x, other->GetWidth());
    ClipAxis(&r->sourceY, &r->height, &r->y, other->GetHeight());
  }
  return r->width > 0 && r->height > 0;
}

// Narrows a request to 32-bit fields without changing which pixels it names: a start
// below INT_MIN is moved up (the part cut off lies left of every surface), and a start
// that does not fit at all names nothing.
bool NarrowRequest(BlitRequest* r, int32_t out[6]) {
  auto trimStart = [](int64_t* start, int64_t* length, int64_t* partner) {
    if (*start < INT32_MIN) {
      const int64_t cut = int64_t{INT32_MIN} - *start;
      *length -= cut;
      *partner += cut;
      *start = INT32_MIN;
    }
  };
  // Destination and source starts move together, so raising one can only raise the other; after
  // the four calls no start is below the 32-bit range.
  trimStart(&r->x, &r->width, &r->sourceX);
  trimStart(&r->y, &r->height, &r->sourceY);
  trimStart(&r->sourceX, &r->width, &r->x);
  trimStart(&r->sourceY, &r->height, &r->y);
  // The order here differs from the struct's: it is BitBlt's argument order with the source
  // pointer left out, so callers can pass the six results straight on.
  const int64_t values[6] = {r->x, r->y, r->sourceX, r->sourceY,
                             std::min<int64_t>(r->width, INT32_MAX),
                             std::min<int64_t>(r->height, INT32_MAX)};
  // A length cut to below the 32-bit range fails here too, which is right because such a request
  // is empty. On false the output array may be only partly filled and must not be used.
  for (int i = 0; i < 6; ++i) {
    if (values[i] > INT32_MAX || values[i] < INT32_MIN) {
      return false;
    }
    out[i] = static_cast<int32_t>(values[i]);
  }
  return r->width > 0 && r->height > 0;
}

void StoreRequest(const BlitRequest& r, int32_t* x, int32_t* y, int32_t* width,
                  int32_t* height, int32_t* sourceX, int32_t* sourceY) {
  *x = ClampToInt32(r.x);
  *y = ClampToInt32(r.y);
  *width = ClampToInt32(r.width);
  *height = ClampToInt32(r.height);
  *sourceX = ClampToInt32(r.sourceX);
  *sourceY = ClampToInt32(r.sourceY);
}

}  // namespace

// The six values are written back even when the result is false, and width or height may then be
// zero or negative. The origin is not added here, and with a null `other` the source position goes
// unchecked.
bool CKTDibDC::ClipBlit(int32_t* x, int32_t* y, int32_t* width, int32_t* height,
                        int32_t* sourceX, int32_t* sourceY, CKTDibDC* other) {
  BlitRequest r{*x, *y, *width, *height, *sourceX, *sourceY};
  const bool visible = ClipRequest(&r, width_, rows_, other);
  StoreRequest(r, x, y, width, height, sourceX, sourceY);
  return visible;
}

// Applies the clip rectangle first and the surface and source limits only if something is left.
// After a false result the values may therefore be only partly clipped.
bool CKTDibDC::ClipBlitToClipRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height,
                                  int32_t* sourceX, int32_t* sourceY, CKTDibDC* other) {
  const Box clip = ClipBoxOf(*this);
  BlitRequest r{*x, *y, *width, *height, *sourceX, *sourceY};
  // With a clip edge at 10, x 4, width 20 and source x 0, this gives x 10, width 14 and source x
  // 6, so each remaining pixel keeps its source pixel.
  if (r.x < clip.left) {
    r.width -= clip.left - r.x;
    r.sourceX += clip.left - r.x;
    r.x = clip.left;
  }
  if (r.y < clip.top) {
    r.height -= clip.top - r.y;
    r.sourceY += clip.top - r.y;
    r.y = clip.top;
  }
  r.width = std::min(r.width, clip.right - r.x);
  r.height = std::min(r.height, clip.bottom - r.y);
  const bool visible =
      r.width > 0 && r.height > 0 && ClipRequest(&r, width_, rows_, other);
  StoreRequest(r, x, y, width, height, sourceX, sourceY);
  return visible;
}

// Works in stages: a view as destination passes the call to its parent, then a view as source is
// replaced by its parent, and the call that finds two stand-alone surfaces clips and copies. Each
// stage changes only the coordinates.
void CKTDibDC::BitBlt(int32_t x, int32_t y, CKTDibDC* source, int32_t sourceX,
                      int32_t sourceY, int32_t width, int32_t height, uint32_t /*flags*/) {
  if (source == nullptr) {
    return;
  }
  source->FlushPending();
  int32_t narrowed[6];
  if (parent_ != nullptr) {
    // The parent adds its own origin when it runs, so that origin is taken off here first. With
    // parent origin 5, view origin 30 and x 2, the parent is given 27 and draws at 32.
    BlitRequest r{int64_t{x} - parent_->originX_ + originX_,
                  int64_t{y} - parent_->originY_ + originY_, width, height, sourceX, sourceY};
    if (NarrowRequest(&r, narrowed)) {
      parent_->BitBlt(narrowed[0], narrowed[1], source, narrowed[2], narrowed[3], narrowed[4],
                      narrowed[5], 0);
    }
    return;
  }
  if (source->parent_ != nullptr) {
    // Only the source corner is shifted. The destination stays as given because the nested call
    // adds this surface's origin itself.
    BlitRequest r{x, y, width, height, int64_t{sourceX} + source->originX_,
                  int64_t{sourceY} + source->originY_};
    if (NarrowRequest(&r, narrowed)) {
      BitBlt(narrowed[0], narrowed[1], source->parent_, narrowed[2], narrowed[3], narrowed[4],
             narrowed[5], 0);
    }
    return;
  }
  if (pixels_ == nullptr || source->pixels_ == nullptr) {
    return;
  }
  BlitRequest r{int64_t{x} + originX_, int64_t{y} + originY_, width, height, sourceX, sourceY};
  if (!ClipRequest(&r, width_, rows_, source)) {
    return;
  }
  // The recorded rectangle is cut to the surface and the source but not yet to the clip rectangle,
  // so it can be larger than the area really written. The casts below cannot lose bits, since the
  // clipping above keeps the values inside the surface.
  if ((flags_ & kFlagKeepDirtyRects) != 0) {
    AddDirtyRect(new CKTRect(static_cast<int32_t>(r.x), static_cast<int32_t>(r.y),
                             static_cast<int32_t>(r.width), static_cast<int32_t>(r.height)));
  }
  const Box target = BoxOf(r.x, r.y, r.width, r.height).Intersect(ClipBoxOf(*this));
  if (target.IsEmpty()) {
    return;
  }
  const int64_t columns = target.right - target.left;
  const int64_t rows = target.bottom - target.top;
  // Where the clip rectangle cuts the left or top side, the source start moves by the same
  // distance: if x 10 is cut to 14, source x 3 becomes 7.
  const int64_t fromX = r.sourceX + (target.left - r.x);
  const int64_t fromY = r.sourceY + (target.top - r.y);
  const int64_t targetPitch = stride_;
  const int64_t sourcePitch = source->GetRowPitch();
  uint32_t* targetRow = pixels_ + target.top * targetPitch + target.left;
  const uint32_t* sourceRow = source->pixels_ + fromY * sourcePitch + fromX;
  // Copying onto itself downwards must start at the bottom so no row is read after it
  // was overwritten; memmove takes care of overlap within a row.
  if (source == this && fromY < target.top) {
    for (int64_t i = rows - 1; i >= 0; --i) {
      std::memmove(targetRow + i * targetPitch, sourceRow + i * sourcePitch,
                   static_cast<size_t>(columns) * sizeof(uint32_t));
    }
  } else {
    for (int64_t i = 0; i < rows; ++i) {
      std::memmove(targetRow + i * targetPitch, sourceRow + i * sourcePitch,
                   static_cast<size_t>(columns) * sizeof(uint32_t));
    }
  }
}

void CKTDibDC::DrawDC(CKTDibDC* source, int32_t x, int32_t y) {
  if (source == nullptr) {
    return;
  }
  source->FlushPending();
  BitBlt(x, y, source, 0, 0, source->GetWidth(), source->GetHeight(), 0);
}

// Span coordinates are offsets from both corners: a span at (3, 2) is read at the source corner
// plus (3, 2) and written at the target corner plus (3, 2). A row outside either surface is
// skipped whole, while columns are trimmed.
void CKTDibDC::BlitSpans(CKTDibDC* source, int32_t x, int32_t y, int32_t sourceX,
                         int32_t sourceY, const CEdgeList& spans) {
  if (source == nullptr || !dibdc_raster::HasPixels(*this) ||
      !dibdc_raster::HasPixels(*source)) {
    return;
  }
  const Box clip = ClipBoxOf(*this);
  const int64_t sourceWidth = source->GetWidth();
  const int64_t sourceRows = source->GetHeight();
  for (int32_t i = 0; i < spans.GetCount(); ++i) {
    const int64_t sourceRow = int64_t{sourceY} + spans.GetY(i);
    const int64_t targetRow = int64_t{y} + originY_ + spans.GetY(i);
    if (sourceRow < 0 || sourceRow >= sourceRows || targetRow < clip.top ||
        targetRow >= clip.bottom) {
      continue;
    }
    int64_t column = int64_t{x} + originX_ + spans.GetX(i);
    int64_t sourceColumn = int64_t{sourceX} + spans.GetX(i);
    int64_t length = spans.GetLength(i);
    // Target and source columns move together. With the clip edge at 10, column 6, source column 0
    // and length 12, the copy starts at column 10 from source column 4 with length 8.
    if (column < clip.left) {
      length -= clip.left - column;
      sourceColumn += clip.left - column;
      column = clip.left;
    }
    // The source column is negative here, so adding it shortens the run and subtracting it moves
    // the target to the right.
    if (sourceColumn < 0) {
      length += sourceColumn;
      column -= sourceColumn;
      sourceColumn = 0;
    }
    length = std::min({length, clip.right - column, sourceWidth - sourceColumn});
    if (length <= 0) {
      continue;
    }
    // GetPixelPtr clamps its arguments, so a column still out of range would silently name a
    // different pixel; the trimming above has to come first.
    const uint32_t* from = source->GetPixelPtr(static_cast<int32_t>(sourceColumn),
                                               static_cast<int32_t>(sourceRow));
    uint32_t* to = GetPixelPtr(static_cast<int32_t>(column), static_cast<int32_t>(targetRow));
    std::memmove(to, from, static_cast<size_t>(length) * sizeof(uint32_t));
  }
  // The bounds cover the whole list as moved to the target and are not cut to the clip rectangle,
  // so they are recorded even when the loop skipped each span.
  if ((flags_ & kFlagKeepDirtyRects) != 0 && spans.GetCount() > 0) {
    CKTRect bounds = spans.GetBounds();
    bounds.Offset(ClampToInt32(int64_t{x} + originX_), ClampToInt32(int64_t{y} + originY_));
    AddDirtyRect(new CKTRect(bounds));
  }
}

// Swaps the outermost pair of rows and moves inwards, touching only the rectangle's columns. For
// rows 2 to 6 it swaps 2 with 6 and 3 with 5, and row 4 stays. Coordinates are raw, and pixels
// within a row keep their order.
void CKTDibDC::FlipRowsInRect(const CKTRect& rect) {
  if (!dibdc_raster::HasPixels(*this)) {
    return;
  }
  const Box area = BoxOf(rect.x, rect.y, rect.width, rect.height)
                       .Intersect(BoxOf(0, 0, width_, rows_));
  if (area.IsEmpty()) {
    return;
  }
  const size_t bytes = static_cast<size_t>(area.right - area.left) * sizeof(uint32_t);
  std::vector<uint32_t> buffer(static_cast<size_t>(area.right - area.left));
  for (int64_t top = area.top, bottom = area.bottom - 1; top < bottom; ++top, --bottom) {
    uint32_t* upper = GetPixelPtr(static_cast<int32_t>(area.left), static_cast<int32_t>(top));
    uint32_t* lower =
        GetPixelPtr(static_cast<int32_t>(area.left), static_cast<int32_t>(bottom));
    std::memcpy(buffer.data(), upper, bytes);
    std::memcpy(upper, lower, bytes);
    std::memcpy(lower, buffer.data(), bytes);
  }
}
