/*
 * Keeps the state of a drawing context and builds the compound drawing operations on a few virtual
 * ones. Callers pass coordinates relative to the origin; the origin is added on the way to device
 * coordinates, in which the clip stack is kept. Rounded fills, gradients and span blits are
 * composed in a temporary surface, read back from this context where old pixels matter, and then
 * sent through the virtual BitBlt, which moves nothing here. Pending records are applied before a
 * clip is pushed or a source is read.
 */
#include "ktdc.h"

#include <algorithm>
#include <memory>

#include "colormap.h"
#include "dibdc.h"
#include "pixel_limits.h"
#include "ktreport.h"
#include "shadepoly.h"

namespace {

constexpr char kSourceName[] = "ktdc";

struct OriginPair {
  int32_t x;
  int32_t y;
};

// Both edges belong to the rectangle, hence the + 1: edges 2 and 5 give width 4. The arithmetic is
// 64-bit and clamped at the end, so extreme edges cannot wrap.
CKTRect RectFromEdges(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return CKTRect(ClampToInt32(left), ClampToInt32(top), ClampToInt32(right - left + 1),
                 ClampToInt32(bottom - top + 1));
}

}  // namespace

CX12Rect::CX12Rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
    : CKTRect(x1, y1, ClampToInt32(int64_t{x2} - x1 + 1), ClampToInt32(int64_t{y2} - y1 + 1)) {}

CKTDC::~CKTDC() {
  // Must come before the stacks are emptied, because it may select the clip stack's head. Virtual
  // calls from here reach this class's versions, the derived part being gone already.
  FlushPending();
  while (!clipStack_.IsEmpty()) delete static_cast<CKTRect*>(clipStack_.RemoveHead());
  while (!originStack_.IsEmpty()) delete static_cast<OriginPair*>(originStack_.RemoveHead());
  delete boundsRect_;
}

void CKTDC::GetOrigin(int32_t* x, int32_t* y) {
  *x = originX_;
  *y = originY_;
}

void CKTDC::GetScreenOrigin(int32_t* x, int32_t* y) { GetOrigin(x, y); }

void CKTDC::SetScreenOrigin(int32_t x, int32_t y) {
  originX_ = x;
  originY_ = y;
}

CKTDibDC* CKTDC::AsDibDC() { return nullptr; }

void CKTDC::FillRect(uint32_t, int32_t, int32_t, int32_t, int32_t) {}

void CKTDC::FillRect(uint32_t color, const CKTRect& rect) {
  FillRect(color, rect.x, rect.y, rect.width, rect.height);
}

void CKTDC::FillRoundRect(uint32_t color, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t radius, int32_t cornerMask) {
  if (width < 1 || height < 1) return;
  CKTDibDC temporary(width, height);
  if (!temporary.IsValid()) return;
  // On a context that is a surface this fetches the present pixels, so those the rounded fill
  // leaves alone go back unchanged.
  ReadBack(&temporary, x, y);
  temporary.CKTDibDC::FillRoundRectEx(color, 0, 0, width, height, radius, cornerMask, -1);
  DrawDC(&temporary, x, y);
}

void CKTDC::SetTextColor(uint32_t color) {
  if (color != textColor_) textColor_ = color;
}

void CKTDC::DrawLine(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

void CKTDC::FillGradient(const CGradient2D& gradient, int32_t x, int32_t y, int32_t sourceX,
                         int32_t sourceY, int32_t width, int32_t height,
                         int32_t opacityPercent) {
  if (gradient.IsSolid()) {
    FillRect(gradient.GetColor(0), x, y, width, height);
    return;
  }
  // From here the destination is in device coordinates and 64-bit, so adding the origin and
  // trimming cannot overflow.
  int64_t dx = int64_t{x} + originX_, dy = int64_t{y} + originY_;
  int64_t sx = sourceX, sy = sourceY, w = width, h = height;
  if (std::unique_ptr<CKTRect> clip{GetCurrentClip()}) {
    const int64_t clipX = int64_t{clip->x} + originX_, clipY = int64_t{clip->y} + originY_;
    // What is cut from the left is also skipped in the gradient: dx 10, clipX 15, sx 0 and w 20
    // become dx 15, sx 5 and w 15.
    if (dx < clipX) {
      sx += clipX - dx;
      w -= clipX - dx;
      dx = clipX;
    }
    if (dy < clipY) {
      sy += clipY - dy;
      h -= clipY - dy;
      dy = clipY;
    }
    w = std::min(w, clipX + clip->width - dx);
    h = std::min(h, clipY + clip->height - dy);
  }
  if (w < 1 || h < 1) return;
  // Lines before the gradient's first are dropped by moving the destination down: sy -3 adds 3 to
  // dy and takes 3 from h.
  if (sy < 0) {
    dy -= sy;
    h += sy;
    sy = 0;
  }
  h = std::min(h, int64_t{gradient.GetLineCount()} - sy);
  if (h < 1 || !IsSurfaceSizeAllowed(w, h)) return;

  CKTDibDC temporary{int32_t(w), int32_t(h)};
  if (!temporary.IsValid()) return;
  // Back to caller coordinates, because ReadBack and BitBlt each add the origin again.
  const int32_t backX = ClampToInt32(dx - originX_), backY = ClampToInt32(dy - originY_);
  // Only a translucent fill blends with what is underneath; an opaque one needs no read.
  if (opacityPercent < 100) ReadBack(&temporary, backX, backY);
  temporary.FillGradient(gradient, 0, 0, ClampToInt32(sx), int32_t(sy), int32_t(w), int32_t(h),
                         opacityPercent);
  BitBlt(backX, backY, &temporary, 0, 0, int32_t(w), int32_t(h), 0);
}

void CKTDC::BitBlt(int32_t x, int32_t y, CKTDibDC* source, int32_t sourceX, int32_t sourceY,
                   int32_t width, int32_t height, uint32_t) {
  if (source == nullptr) return;
  // A view is replaced by its parent, with the view's origin added to the source position. This
  // happens before this context's origin is added, so the recursive call adds it just once.
  if (source->IsView()) {
    int32_t viewX = 0, viewY = 0;
    source->GetOrigin(&viewX, &viewY);
    BitBlt(x, y, source->GetParent(), ClampToInt32(int64_t{sourceX} + viewX),
           ClampToInt32(int64_t{sourceY} + viewY), width, height, 0);
    return;
  }
  source->FlushPending();
  if (width < 1 || height < 1) return;
  x = ClampToInt32(int64_t{x} + originX_);
  y = ClampToInt32(int64_t{y} + originY_);
  AdjustBlitRequest(&x, &y, &sourceX, &sourceY, &width, &height);
  // The base context moves no pixels; the clipped size is where a subclass would start.
  width = ClampToInt32(std::min<int64_t>(width, int64_t{source->GetWidth()} - sourceX));
  height = ClampToInt32(std::min<int64_t>(height, int64_t{source->GetHeight()} - sourceY));
}

void CKTDC::AdjustBlitRequest(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*) {}

void CKTDC::BlitSpans(CKTDibDC* source, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                      const CEdgeList& spans) {
  if (source == nullptr) return;
  const int32_t sourceWidth = source->GetWidth(), sourceHeight = source->GetHeight();
  CKTDibDC temporary(sourceWidth, sourceHeight, 0, 0, 0, 0);
  if (!temporary.IsValid()) return;
  // The temporary starts as a copy of the destination, so pixels outside the spans are written
  // back as they were.
  ReadBackEx(&temporary, x, y, 0, 0, sourceWidth, sourceHeight);
  temporary.BlitSpans(source, 0, 0, sourceX, sourceY, spans);
  DrawDC(&temporary, x, y);
}

void CKTDC::DrawDC(CKTDibDC* source, int32_t x, int32_t y) {
  if (source == nullptr) return;
  BitBlt(x, y, source, 0, 0, source->GetWidth(), source->GetHeight(), 0);
}

// Each entry is both the place in the source and the offset at the destination: entry (4, 6) with
// x 10, y 20 goes from (4, 6) to (14, 26). The result is the list's length, whatever was clipped
// away.
int32_t CKTDC::BlitRectList(CKTDibDC* source, int32_t x, int32_t y, const CRectList& list) {
  const int32_t count = list.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const CKTRect entry = list.GetAt(i);
    BitBlt(ClampToInt32(int64_t{x} + entry.x), ClampToInt32(int64_t{y} + entry.y), source,
           entry.x, entry.y, entry.width, entry.height, 0);
  }
  return count;
}

// Tests the bounds rectangle alone and ignores the clip stack, so true does not mean that the
// current clip lets the rectangle through.
bool CKTDC::IsRectVisible(const CKTRect& rect) {
  if (boundsRect_ == nullptr) return true;
  CKTRect moved(rect);
  moved.Offset(originX_, originY_);
  return boundsRect_->Intersects(moved);
}

// The copy is moved to device coordinates, so later origin changes do not shift the clip. It is
// not intersected with the entry below but replaces it until popped; a null rect pushes a null
// entry, which lifts the clip for that level.
bool CKTDC::PushClipRect(const CKTRect* rect) {
  FlushPending();
  CKTRect* copy = nullptr;
  if (rect != nullptr) {
    copy = new CKTRect(*rect);
    copy->Offset(originX_, originY_);
  }
  clipStack_.AddHead(copy);
  return SelectClipRect(copy);
}

// The entry that becomes the head is selected again, or null when none is left. An unmatched pop
// is reported and still selects null.
bool CKTDC::PopClipRect() {
  if (clipStack_.IsEmpty()) {
    ReportAssertion(kSourceName, 2335, 1);
  } else {
    delete static_cast<CKTRect*>(clipStack_.RemoveHead());
  }
  return SelectClipRect(clipStack_.IsEmpty() ? nullptr
                                             : static_cast<CKTRect*>(clipStack_.GetHead()));
}

bool CKTDC::SelectClipRect(const CKTRect*) { return false; }

bool CKTDC::PushClipCorners(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const CX12Rect rect(x1, y1, x2, y2);
  return PushClipRect(&rect);
}

bool CKTDC::PushClipXYWH(int32_t x, int32_t y, int32_t width, int32_t height) {
  const CDXYRect rect(x, y, width, height);
  return PushClipRect(&rect);
}

// Null means unclipped, even when a bounds rectangle is set. A clip that misses the bounds comes
// back non-null with a width or height of zero or less, so callers must test the size too. Clip
// edges 10 to 29, bounds edges 20 to 99, origin 5 and no shift give x 15 and width 10.
CKTRect* CKTDC::GetCurrentClip() {
  if (clipStack_.IsEmpty() || clipStack_.GetHead() == nullptr) return nullptr;
  const CKTRect head = *static_cast<CKTRect*>(clipStack_.GetHead());
  int64_t left = head.x, top = head.y, right = head.Right(), bottom = head.Bottom();
  if (boundsRect_ != nullptr) {
    CKTRect bounds(*boundsRect_);
    int64_t shiftX = 0, shiftY = 0;
    // For a surface the bounds are first moved by the difference between screen origin and origin;
    // with this class's GetScreenOrigin that difference is 0.
    if (AsDibDC() != nullptr) {
      int32_t screenX = 0, screenY = 0;
      GetScreenOrigin(&screenX, &screenY);
      shiftX = int64_t{screenX} - originX_;
      shiftY = int64_t{screenY} - originY_;
    }
    left = std::max(left, int64_t{bounds.x} - shiftX);
    top = std::max(top, int64_t{bounds.y} - shiftY);
    right = std::min(right, bounds.Right() - shiftX);
    bottom = std::min(bottom, bounds.Bottom() - shiftY);
  }
  return new CKTRect(RectFromEdges(left - originX_, top - originY_, right - originX_,
                                   bottom - originY_));
}

CKTRect CKTDC::ClipToCurrent(const CKTRect& rect) {
  std::unique_ptr<CKTRect> clip{GetCurrentClip()};
  return clip ? rect.Intersect(*clip) : rect;
}

void CKTDC::SetBoundsRect(const CDXYRect* rect) {
  delete boundsRect_;
  boundsRect_ = rect != nullptr ? new CDXYRect(*rect) : nullptr;
}

// The sticky bit can be neither set nor cleared here: 0x400001 given 2 becomes 0x400002, while 1
// given 0x400002 becomes 2.
void CKTDC::SetFlags(uint32_t flags) {
  flags_ = (flags_ & kStickyFlag) ? (flags | kStickyFlag) : (flags & ~kStickyFlag);
}

// Moves the origin without touching the origin stack, so a PopOrigin that uncovers an older entry
// discards the offset. Only the new y is returned.
int32_t CKTDC::OffsetOrigin(int32_t dx, int32_t dy) {
  originX_ = ClampToInt32(int64_t{originX_} + dx);
  originY_ = ClampToInt32(int64_t{originY_} + dy);
  return originY_;
}

// The origin in force before is not saved unless it was pushed itself. After pushing (5, 5) and
// (9, 9), the first pop returns to (5, 5) and the second leaves it there.
void CKTDC::PushOrigin(int32_t x, int32_t y) {
  originStack_.AddTail(new OriginPair{x, y});
  SetScreenOrigin(x, y);
}

void CKTDC::PopOrigin() {
  if (originStack_.IsEmpty()) {
    ReportAssertion(kSourceName, 2276, 1);
    return;
  }
  delete static_cast<OriginPair*>(originStack_.RemoveTail());
  if (!originStack_.IsEmpty()) {
    const OriginPair* top = static_cast<const OriginPair*>(originStack_.GetTail());
    SetScreenOrigin(top->x, top->y);
  }
}

void CKTDC::QueuePending(CPendingAttribute* record) {
  if (record != nullptr) pending_.AddTail(record);
}

void CKTDC::FlushPending() {
  if (pending_.IsEmpty()) return;
  const int32_t savedX = originX_;
  const int32_t savedY = originY_;
  if (deviceContext_ == nullptr && !clipStack_.IsEmpty()) {
    SelectClipRect(static_cast<const CKTRect*>(clipStack_.GetHead()));
  }
  while (!pending_.IsEmpty()) {
    // Each record leaves the queue before it is applied, so a flush started from within
    // SetTextColor would not meet it again.
    std::unique_ptr<CPendingAttribute> record{
        static_cast<CPendingAttribute*>(pending_.RemoveHead())};
    originX_ = record->originX;
    originY_ = record->originY;
    SetTextColor(record->color);
  }
  // The origin is put back, but the last record's colour stays as the text colour.
  originX_ = savedX;
  originY_ = savedY;
}

void CKTDC::ReadBack(CKTDibDC* temporary, int32_t x, int32_t y) {
  if (temporary == nullptr) return;
  ReadBackEx(temporary, x, y, 0, 0, temporary->GetWidth(), temporary->GetHeight());
}

void CKTDC::ReadBackEx(CKTDibDC* temporary, int32_t x, int32_t y, int32_t tx, int32_t ty,
                       int32_t width, int32_t height) {
  CKTDibDC* self = AsDibDC();
  if (self == nullptr || temporary == nullptr) return;
  // BitBlt adds an origin to its destination only, so this context's origin is added to the source
  // position here. Without a surface behind the context, the temporary is left untouched.
  temporary->BitBlt(tx, ty, self, ClampToInt32(int64_t{x} + originX_),
                    ClampToInt32(int64_t{y} + originY_), width, height, 0);
}

namespace {

// The destination rectangle less what falls before the source's start or past its end.
CKTRect ClipToExtent(int32_t x, int32_t y, int32_t sourceX, int32_t sourceY, int32_t width,
                     int32_t height, int64_t sourceWidth, int64_t sourceHeight, bool trimRight) {
  // Only the destination rectangle is returned, so a caller must advance its own source position
  // by the same amount. With x 10, sourceX -3, width 20 and a source 12 wide, left is 13 and the
  // width drops to 17, then to 12.
  int64_t left = x, top = y, w = width, h = height, sx = sourceX, sy = sourceY;
  if (sx < 0) {
    left -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    top -= sy;
    h += sy;
    sy = 0;
  }
  if (trimRight) w = std::min(w, sourceWidth - sx);
  h = std::min(h, sourceHeight - sy);
  // Width and height may be zero or negative when nothing is left.
  return CKTRect(ClampToInt32(left), ClampToInt32(top), ClampToInt32(w), ClampToInt32(h));
}

}  // namespace

CKTRect CKTDC::ClipToGradient(const CGradient2D& gradient, int32_t x, int32_t y,
                              int32_t sourceX, int32_t sourceY, int32_t width, int32_t height) {
  // The gradient limits only the lines; with trimRight false the source width of 0 is not used.
  return ClipToExtent(x, y, sourceX, sourceY, width, height, 0, gradient.GetLineCount(), false);
}

CKTRect CKTDC::ClipToSource(CKTDibDC* source, int32_t x, int32_t y, int32_t sourceX,
                            int32_t sourceY, int32_t width, int32_t height) {
  if (source == nullptr) return CKTRect(x, y, 0, 0);
  return ClipToExtent(x, y, sourceX, sourceY, width, height, source->GetWidth(),
                      source->GetHeight(), true);
}

// Negative sizes count as empty, since the clipping helpers can return them.
bool CKTDC::AnyRectEmpty(const CKTRect& a, const CKTRect& b) {
  return a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0;
}

void KTDCStartup() {}
void KTDCShutdown() {}
