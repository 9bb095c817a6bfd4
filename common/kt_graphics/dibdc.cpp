/*
 * Manages a surface of 32-bit pixels whose storage takes one of three forms: a block it owns, the
 * bits of a memory image, or a region of a parent surface. Views hold no pixels and pass
 * addressing, text and image requests up to the parent, adding their origin on the way. Switching
 * between block and image copies the pixels and replaces the pointer, so addresses obtained
 * earlier become invalid. Changed areas are gathered in a bounded list of rectangles that may grow
 * coarser but must not lose an area.
 */
#include "dibdc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "isqrt.h"
#include "ktreport.h"
#include "memory_image.h"
#include "pixel_limits.h"

namespace {

constexpr char kSourceName[] = "dibdc";

int64_t Area(const CKTRect& rect) {
  return rect.IsEmpty() ? 0 : int64_t{rect.width} * rect.height;
}

// Intersection in 64 bits; an empty result has width or height 0.
CKTRect IntersectRects(const CKTRect& a, const CKTRect& b) {
  const int64_t left = std::max<int64_t>(a.x, b.x), top = std::max<int64_t>(a.y, b.y);
  const int64_t right = std::min(a.Right(), b.Right());
  const int64_t bottom = std::min(a.Bottom(), b.Bottom());
  // Right() and Bottom() name the last pixel inside, hence the + 1. Spans 0 to 9 and 6 to 15 share
  // 6 to 9, which is 9 - 6 + 1 = 4 pixels.
  return CKTRect(ClampToInt32(left), ClampToInt32(top),
                 ClampToInt32(std::max<int64_t>(0, right - left + 1)),
                 ClampToInt32(std::max<int64_t>(0, bottom - top + 1)));
}

// The smallest rectangle around both, including any gap between them, so its area can exceed their
// sum.
CKTRect UnionBounds(const CKTRect& a, const CKTRect& b) {
  const int64_t left = std::min<int64_t>(a.x, b.x), top = std::min<int64_t>(a.y, b.y);
  const int64_t right = std::max(a.Right(), b.Right());
  const int64_t bottom = std::max(a.Bottom(), b.Bottom());
  return CKTRect(ClampToInt32(left), ClampToInt32(top), ClampToInt32(right - left + 1),
                 ClampToInt32(bottom - top + 1));
}

int64_t ListArea(const CRectList& list) {
  int64_t area = 0;
  for (int32_t i = 0; i < list.GetCount(); ++i) area += Area(list.GetAt(i));
  return area;
}

}  // namespace

CKTDibDC::CKTDibDC() = default;

CKTDibDC::CKTDibDC(int32_t width, int32_t height) { AllocatePixels(width, height); }

CKTDibDC::CKTDibDC(int32_t width, int32_t height, int32_t x, int32_t y, int32_t mode,
                   uint32_t flags)
    : positionX_(x), positionY_(y) {
  flags_ = flags;
  if (mode == 1) flags_ |= kFlagMode1;
  if (mode == 2) flags_ &= ~kFlagFlipped;
  AllocatePixels(width, height);
  // Needs width_ and rows_ as AllocatePixels left them; a refused allocation gives empty bounds.
  const CDXYRect bounds(x, y, width_, rows_);
  SetBoundsRect(&bounds);
}

CKTDibDC::CKTDibDC(CKTDibDC* parent, int32_t x, int32_t y, int32_t width, int32_t height,
                   int32_t* dx, int32_t* dy) {
  // Cleared before the parent is checked, so that the caller reads defined offsets even when the
  // view fails.
  if (dx != nullptr) *dx = 0;
  if (dy != nullptr) *dy = 0;
  if (parent == nullptr) {
    LogError("ERROR: surface view without a parent");
    return;
  }
  // A plain pointer that the view does not own: the parent has to outlive the view.
  parent_ = parent;
  const int64_t parentWidth = parent->stride_, parentRows = parent->rows_;
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t{x} + width, parentWidth);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + height, parentRows);
  // A request outside the parent keeps its corner inside, so the view stays addressable.
  const int64_t clippedX = std::min(left, parentWidth), clippedY = std::min(top, parentRows);
  const int64_t clippedWidth = std::max<int64_t>(0, right - clippedX);
  const int64_t clippedHeight = std::max<int64_t>(0, bottom - clippedY);
  // Tells the caller how far the clipping moved the corner. With x = -5 and width 20 in a parent
  // 100 wide, the view starts at 0, is 15 wide and reports dx = 5.
  if (dx != nullptr) *dx = ClampToInt32(clippedX - x);
  if (dy != nullptr) *dy = ClampToInt32(clippedY - y);
  originX_ = int32_t(clippedX);
  originY_ = int32_t(clippedY);
  // This stride_ only bounds coordinates within the view. The distance between rows in memory is
  // the parent's and comes from GetRowPitch.
  width_ = stride_ = int32_t(clippedWidth);
  height_ = rows_ = int32_t(clippedHeight);
  if (clippedX < 0) ReportAssertion(kSourceName, 293, 1);
  if (clippedY < 0) ReportAssertion(kSourceName, 294, 1);
  if (clippedX + clippedWidth > parentWidth) ReportAssertion(kSourceName, 330, 1);
  if (clippedY + clippedHeight > parentRows) ReportAssertion(kSourceName, 331, 1);
}

CKTDibDC::~CKTDibDC() {
  FlushPending();
  // Once an image exists, pixels_ points into it and must not be deleted as an array. A view's
  // pixels belong to its parent, so only the remaining case frees the block.
  if (image_) {
    deviceContext_ = nullptr;
    image_.reset();
  } else if (parent_ == nullptr) {
    delete[] pixels_;
  }
  pixels_ = nullptr;
  delete[] coverageMask_;
  delete dirtyList_;
}

void CKTDibDC::AllocatePixels(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  // Rows are padded to a multiple of 32 pixels: a width of 33 gives a stride of 64 and 100 gives
  // 128. A width of 0 or less still gets a stride of 1.
  const int64_t stride = std::max<int64_t>(1, (int64_t{width} + 31) / 32 * 32);
  const int64_t rows = std::max<int64_t>(1, height);
  if (!IsSurfaceSizeAllowed(stride, rows)) {
    LogError("ERROR: surface of %d x %d pixels refused (limit %d pixels)", width, height,
             int(kMaxSurfacePixels));
    // All four sizes go to 0 together, so loops over the surface do nothing when there is no block
    // behind it.
    width_ = height_ = stride_ = rows_ = 0;
    return;
  }
  pixels_ = new (std::nothrow) uint32_t[size_t(stride * rows)];
  if (pixels_ == nullptr) {
    ReportAssertion(kSourceName, 8807, 1);
    LogError("ERROR: out of memory for a surface of %d x %d pixels", width, height);
    width_ = height_ = stride_ = rows_ = 0;
    return;
  }
  stride_ = int32_t(stride);
  rows_ = int32_t(rows);
}

bool CKTDibDC::CreateCoverageMask() {
  if (coverageMask_ != nullptr) return true;
  if (parent_ != nullptr || pixels_ == nullptr) return false;
  // One byte per pixel, padding included, so the mask shares the row layout of the pixels; the
  // trailing () starts it at 0.
  const size_t bytes = size_t(int64_t{stride_} * rows_);
  coverageMask_ = new (std::nothrow) uint8_t[bytes]();
  return coverageMask_ != nullptr;
}

uint32_t* CKTDibDC::GetPixelPtr(int32_t x, int32_t y) {
  // Coordinates outside the surface are moved to the nearest edge pixel. The upper bound is
  // applied first, so an empty surface, where it is -1, still ends at 0.
  if (x > stride_ - 1) x = stride_ - 1;
  if (x < 1) x = 0;
  if (y > rows_ - 1) y = rows_ - 1;
  if (y < 1) y = 0;
  if (parent_ != nullptr) {
    // Each level adds its own origin and clamps again: pixel (2, 3) of a view at (10, 5) is (12,
    // 8) in the parent.
    return parent_->GetPixelPtr(ClampToInt32(int64_t{x} + originX_),
                                ClampToInt32(int64_t{y} + originY_));
  }
  if (pixels_ == nullptr) {
    ReportAssertion(kSourceName, 1417, 1);
    return nullptr;
  }
  return pixels_ + int64_t{y} * stride_ + x;
}

uint32_t* CKTDibDC::GetPixels() {
  if (parent_ != nullptr) return parent_->GetPixelPtr(originX_, originY_);
  return pixels_;
}

int32_t CKTDibDC::GetRowPitch() const {
  return parent_ != nullptr ? parent_->GetRowPitch() : stride_;
}

void CKTDibDC::GetScreenOrigin(int32_t* x, int32_t* y) {
  *x = ClampToInt32(int64_t{positionX_} + originX_);
  *y = ClampToInt32(int64_t{positionY_} + originY_);
}

void CKTDibDC::SetScreenOrigin(int32_t x, int32_t y) {
  // The inverse of GetScreenOrigin: with positionX_ 100, a screen x of 130 stores an origin of 30.
  // In a view the same fields locate its pixels in the parent, so this also changes which pixels
  // it addresses.
  originX_ = ClampToInt32(int64_t{x} - positionX_);
  originY_ = ClampToInt32(int64_t{y} - positionY_);
}

bool CKTDibDC::IsRectVisible(const CKTRect& rect) {
  // Without bounds nothing can be ruled out, so everything counts as visible.
  if (boundsRect_ == nullptr) return true;
  const CKTRect moved(ClampToInt32(int64_t{rect.x} + originX_ + positionX_),
                      ClampToInt32(int64_t{rect.y} + originY_ + positionY_), rect.width,
                      rect.height);
  return boundsRect_->Intersects(moved);
}

void CKTDibDC::GetClipRect(CKTRect* out) {
  if (out == nullptr) return;
  const CKTRect surface(0, 0, width_, rows_);
  if (CKTRect* clip = GetCurrentClip()) {
    const CKTRect moved(ClampToInt32(int64_t{clip->x} + originX_),
                        ClampToInt32(int64_t{clip->y} + originY_), clip->width, clip->height);
    // The clip is handed over to this method, so its values are copied into moved before it is
    // deleted.
    delete clip;
    *out = IntersectRects(surface, moved);
  } else if (boundsRect_ != nullptr) {
    const CKTRect moved(ClampToInt32(int64_t{boundsRect_->x} - positionX_),
                        ClampToInt32(int64_t{boundsRect_->y} - positionY_), boundsRect_->width,
                        boundsRect_->height);
    *out = IntersectRects(surface, moved);
  } else {
    *out = surface;
  }
}

bool CKTDibDC::SelectClipRect(const CKTRect* rect) {
  // There is nothing to apply a clip to until GetHDC creates the image, which then selects the
  // head of the clip stack itself.
  if (image_ == nullptr) return false;
  if (rect == nullptr) {
    image_->SelectClip(nullptr);
  } else {
    const platform::ImageClip clip{rect->x, rect->y, rect->width, rect->height};
    image_->SelectClip(&clip);
  }
  return true;
}

platform::MemoryImage* CKTDibDC::GetHDC() {
  if (parent_ != nullptr) return parent_->GetHDC();
  if (image_) return image_.get();
  if (stride_ < 1 || rows_ < 1 || pixels_ == nullptr) return nullptr;
  // Created stride_ wide, not width_ wide, so that the padded rows line up and one copy moves the
  // whole surface.
  std::unique_ptr<platform::MemoryImage> image = platform::MemoryImage::Create(stride_, rows_);
  if (!image) {
    ReportAssertion(kSourceName, 1529, 1);
    LogError("ERROR: no memory image for a surface of %d x %d pixels", stride_, rows_);
    return nullptr;
  }
  std::memcpy(image->Bits(), pixels_, size_t(image->SizeBytes()));
  // Freed only after the copy; from here on the image owns the pixels.
  delete[] pixels_;
  pixels_ = image->Bits();
  image_ = std::move(image);
  deviceContext_ = image_.get();
  if (!clipStack_.IsEmpty()) SelectClipRect(static_cast<const CKTRect*>(clipStack_.GetHead()));
  return image_.get();
}

void CKTDibDC::ReleaseHDC() {
  if (!image_) return;
  // Allocated before anything is given up: on failure the surface simply keeps working on its
  // image.
  auto* block = new (std::nothrow) uint32_t[size_t(image_->SizeBytes() / 4)];
  if (block == nullptr) {
    LogError("ERROR: out of memory releasing the memory image of a surface");
    return;
  }
  // Must precede the reset below, which frees the bits being read.
  std::memcpy(block, image_->Bits(), size_t(image_->SizeBytes()));
  deviceContext_ = nullptr;
  image_.reset();
  pixels_ = block;
}

void CKTDibDC::SetTextColor(uint32_t color) {
  if (parent_ != nullptr) {
    parent_->SetTextColor(color);
    return;
  }
  CKTDC::SetTextColor(color);
}

void CKTDibDC::SetTextFlags(uint32_t flags) {
  if (parent_ != nullptr) {
    parent_->SetTextFlags(flags);
    return;
  }
  if (deviceContext_ == nullptr) textFlags_ = flags;
}

void CKTDibDC::DrawText(const CKTString& text, const CKTRect& rect, uint32_t format) {
  if (parent_ == nullptr) return;
  CKTRect moved(rect);
  // Works on a copy moved into the parent's coordinates; nested views each add their own origin as
  // the call climbs.
  moved.Offset(originX_, originY_);
  parent_->DrawText(text, moved, format);
}

void CKTDibDC::AddDirtyRect(CKTRect* rect) {
  if (rect == nullptr) return;
  // Takes ownership before the next return, so an empty rectangle is freed as well.
  std::unique_ptr<CKTRect> owned(rect);
  if (dirtyList_ == nullptr) dirtyList_ = new CRectList();
  if (owned->IsEmpty()) return;

  // The list is bounded: when an area would be dropped, the whole dirty region becomes
  // one rectangle that covers it, so that nothing changed is left undrawn.
  const CKTRect added(*owned);
  int64_t overlap = 0;
  CKTRect bounds = added;
  for (int32_t i = 0; i < dirtyList_->GetCount(); ++i) {
    const CKTRect entry = dirtyList_->GetAt(i);
    overlap += Area(IntersectRects(entry, added));
    bounds = UnionBounds(bounds, entry);
  }
  // The area the list should cover after the addition. With 10 x 10 at (0, 0) listed and 10 x 10
  // added at (5, 0), that is 100 + 100 - 50 = 150. Any other sum after Add makes the list collapse
  // into its bounds, here 15 x 10.
  const int64_t expected = ListArea(*dirtyList_) + Area(added) - overlap;
  const bool full = dirtyList_->GetCount() >= CRectList::kMaxEntries;
  if (!full) dirtyList_->Add(*owned);
  if (full || ListArea(*dirtyList_) != expected) {
    dirtyList_->Clear();
    dirtyList_->AppendValues(bounds.x, bounds.y, bounds.width, bounds.height);
  }
}

void CKTDibDC::ClearDirtyRects() {
  if (dirtyList_ != nullptr) dirtyList_->Clear();
}

// Returns 16 times the root, which keeps four fractional bits: 9 gives the root of 2304, which is
// 48. Only the low 24 bits of v count.
int32_t ISqrt16(int32_t v) { return int32_t(ISqrt64(int64_t(uint32_t(v) & 0xFFFFFF) * 256)); }

// Rounds towards positive infinity: 3 becomes 4 and -3 becomes -2. The largest int32_t is odd but
// stays as it is, because the sum is clamped.
int32_t RoundUpToEven(int32_t v) { return (v & 1) ? ClampToInt32(int64_t{v} + 1) : v; }
