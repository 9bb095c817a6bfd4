/*
 * Two surface classes that compute rectangles instead of keeping fixed ones, plus their
 * registration with the surface factory. The row class positions its children side by side:
 * configuration and child or size changes only raise state bits, and the next render does the
 * layout before the base class draws. The auto-position class works the other way round,
 * recomputing its own rectangle from the parent's each time it is told that the parent's has
 * changed. Both keep a separate rectangle per layout, indexed 0 or 1, and do the sums in 64 bits
 * before clamping to 32.
 */
#include "surf_align.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "ktmsg.h"
#include "ktreport.h"
#include "render_pass.h"
#include "surf_factory.h"

namespace {

CSurf* MakeXAlign(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                  int /*typeCode*/) {
  return new CSurfXAlign(parent, id, rect0, rect1);
}

CSurf* MakeAutoPosition(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                        int /*typeCode*/) {
  return new CSurfAutoPosition(parent, id, rect0, rect1);
}

// The cast restores the sign, so 0xFFFF reads as -1 and offsets can be negative.
int ReadI16(CKTMSG* msg) { return static_cast<int16_t>(msg->ReadU16()); }

int ChildWidth(CSurf* child, int layout) {
  int width = 0;
  child->GetSize(layout, &width, nullptr);
  return width;
}

}  // namespace

// ---------------------------------------------------------------- CSurfXAlign

CSurfXAlign::CSurfXAlign(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, kTypeCode) {
  // Every change of the child list then sets 0x200, which lays the row out again.
  m_state |= SurfState::kWatchChildren;
}

// Both anchors are read before either is stored, so a message that ends early leaves the old pair
// intact. A layout pass is requested only if a value really differs.
void CSurfXAlign::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int anchor0 = ReadI16(msg);
  const int anchor1 = ReadI16(msg);
  if (msg->HasError()) {
    LogError("alignment row %d: configuration ends early", m_id);
    return;
  }
  if (anchor0 != m_anchor[0] || anchor1 != m_anchor[1]) {
    m_state |= SurfState::kWatchedListChanged;
  }
  m_anchor[0] = anchor0;
  m_anchor[1] = anchor1;
}

int CSurfXAlign::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  const int layout = pass->layout;
  // Only the layout being drawn is ever computed, so switching to the other one has to force a
  // pass with its own anchor and widths.
  if (layout != m_drawnLayout) {
    m_state |= SurfState::kWatchedListChanged;
    m_drawnLayout = layout;
  }
  if ((m_state & (SurfState::kWatchedListChanged | SurfState::kSizeChanged)) != 0) {
    LayoutChildren(layout);
    m_state &= ~(SurfState::kWatchedListChanged | SurfState::kSizeChanged);
  }
  return CSurf::Render(alpha, clip, matrix, pass);
}

void CSurfXAlign::LayoutChildren(int layout) {
  // The index check must come first, because the layout number subscripts two-element data below.
  if ((layout != 0 && layout != 1) || m_pFirstChild == nullptr) return;
  const CKTRect own = m_rect[layout];
  const int64_t width = own.width;
  int64_t anchor = m_anchor[layout];
  int64_t total = 0;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    total += ChildWidth(child, layout);
  }
  std::optional<int64_t> maximum;
  // The limit is in sixteenths of the row width: a row 160 wide with a limit value of 4 caps each
  // child at 40.
  if ((m_style & kLimitWidth) != 0) maximum = width * (m_style >> kLimitShift) / 16;
  auto place = [&](CSurf* child, int64_t x, int64_t childWidth) {
    const CKTRect at = child->GetRect(layout);
    const CKTRect rect = (m_style & kFullHeight) != 0
                             ? CKTRect(ClampToInt32(x), 0, ClampToInt32(childWidth), own.height)
                             : CKTRect(ClampToInt32(x), at.y, ClampToInt32(childWidth), at.height);
    child->SetRect(layout, rect, 1);
  };

  // Half the row must fit on each side of the anchor. With width 100, total 60 and anchor 20, 20
  // is less than 30, so the anchor moves to 50 and the row starts at 20.
  if ((m_style & kAlignLeft) == 0 && (anchor < total / 2 || width - anchor < total / 2)) {
    // The row does not fit around the anchor: it is centred, and narrowed when it is
    // wider than the surface.
    anchor = width / 2;
    if (total > width) {
      int64_t fixed = 0;
      int64_t shrinkable = 0;
      for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
        const bool narrows = (child->GetStateFlags() & SurfState::kShrinkable) != 0;
        (narrows ? shrinkable : fixed) += ChildWidth(child, layout);
      }
      // Fixed children keep their widths and the rest share what remains in proportion. With width
      // 100, fixed 40 and shrinkable widths 80 and 40, room is 60 and they become 40 and 20.
      const int64_t room = width - fixed;
      int64_t x = 0;
      for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
        int64_t childWidth = ChildWidth(child, layout);
        if ((child->GetStateFlags() & SurfState::kShrinkable) != 0 && shrinkable > 0) {
          // Widths and their sums come from outside: the product may pass 64 bits.
          const __int128 scaled = static_cast<__int128>(childWidth) * room / shrinkable;
          childWidth = scaled > INT32_MAX ? INT32_MAX : scaled < INT32_MIN ? INT32_MIN
                                                                         : static_cast<int64_t>(scaled);
        }
        // Room is negative when the fixed children alone exceed the row, which would give the
        // shrinkable ones negative widths; they collapse to zero instead.
        childWidth = std::max<int64_t>(childWidth, 0);
        if (maximum) childWidth = std::min(childWidth, *maximum);
        place(child, x, childWidth);
        x += childWidth;
      }
      return;
    }
  }
  int64_t x = anchor - total / 2;
  if ((m_style & kAlignLeft) != 0) x = 0;
  // Tested after left alignment, so right wins if both styles are set.
  if ((m_style & kAlignRight) != 0) x = width - total;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    int64_t childWidth = ChildWidth(child, layout);
    if (maximum) childWidth = std::min(childWidth, *maximum);
    // Applied after the limit, so the last child may exceed the maximum in order to reach the
    // row's right edge.
    if ((m_style & kStretchLast) != 0 && child->GetNextSibling() == nullptr) {
      childWidth = width - x;
    }
    place(child, x, childWidth);
    x += childWidth;
  }
}

// ---------------------------------------------------------------- CSurfAutoPosition

CSurfAutoPosition::CSurfAutoPosition(CSurf* parent, int id, const CKTRect& rect0,
                                     const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 0) {}

// All five values are read before the error check, so a truncated message changes nothing. New
// values take effect at the next parent rectangle change, as no position is computed here.
void CSurfAutoPosition::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int32_t mode = msg->ReadI32();
  const int dx = ReadI16(msg);
  const int dy = ReadI16(msg);
  const int width = ReadI16(msg);
  const int height = ReadI16(msg);
  if (msg->HasError()) {
    LogError("auto-positioned surface %d: configuration ends early", m_id);
    return;
  }
  m_mode = mode;
  m_dx = dx;
  m_dy = dy;
  m_width = width;
  m_height = height;
}

void CSurfAutoPosition::OnParentRectChanged(int layout, const CKTRect& parentRect) {
  if (layout != 0 && layout != 1) return;
  // This becomes the left edge, not the middle, of the surface. For a parent at x 10 with width
  // 100, an offset of -20 gives 40, which centres a surface 40 wide.
  const int64_t centreX = int64_t{parentRect.width} / 2 + parentRect.x + m_dx;
  CKTRect rect = m_rect[layout];
  switch (m_mode) {
    case kFill:
      rect = CKTRect(0, 0, parentRect.width, parentRect.height);
      break;
    case kBelow:
      // The top edge is the parent's bottom less one, plus the offset: y 10, height 20 and offset
      // 0 give 29.
      rect = CKTRect(ClampToInt32(centreX),
                     ClampToInt32(int64_t{parentRect.y} + parentRect.height + m_dy - 1), m_width,
                     m_height);
      break;
    case kInside:
      rect = CKTRect(ClampToInt32(centreX), ClampToInt32(int64_t{parentRect.y} + m_dy), m_width,
                     m_height);
      break;
    // An unknown mode keeps the current rectangle, which is still passed to SetRect.
    default:
      break;
  }
  SetRect(rect, layout);
}

void RegisterAlignSurfClasses() {
  RegisterSurfClass(CSurfXAlign::kTypeCode, &MakeXAlign);
  RegisterSurfClass(CSurfAutoPosition::kTypeCode, &MakeAutoPosition);
}
