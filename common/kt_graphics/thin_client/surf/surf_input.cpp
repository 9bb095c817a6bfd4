// CSurf's input side: touches, the wheel and hit tests routed down the tree, the touch
// reports of touch surfaces (20204), presses held back on pinch surfaces, and the pinch
// gesture with its throttled zoom reports (20223).
//
// Downs, ups, cancels, hit tests and the wheel visit the children from the top-most (last)
// down; moves visit them in list order. Coordinates from outside may lie anywhere in the
// 32-bit range: offsets and products are worked out wider and saturated when stored.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "clip_stack.h"
#include "dibdc_pixelops.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_codes.h"
#include "surf_touch_walk.h"

namespace {

using Wide = __int128;

constexpr int kHeldPressMs = 100;
constexpr int kZoomReportIntervalMs = 250;
constexpr int kPinchMinStartDistance = 10;
// Limits read from the controller that switch pinch zoom off when all of them are this.
constexpr int kNeutralZoomLimit = 1000;
constexpr int kDefaultPinchMin = 1000;
constexpr int kDefaultPinchMax = 20000;

// Indexes of the zoom-limit fields (the maximum of each pair first).
enum ZoomLimit {
  kMaxZoomWidth = 0,
  kMinZoomWidth,
  kMaxZoomHeight,
  kMinZoomHeight,
  kMaxPanX,
  kMinPanX,
  kMaxPanY,
  kMinPanY,
};

int Saturate(Wide value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

// A parent's coordinate in the child's coordinates.
int ToChild(int value, int origin) { return ClampToInt32(int64_t{value} - origin); }

int64_t Distance(int x1, int y1, int x2, int y2) {
  const Wide dx = Wide{x1} - x2;
  const Wide dy = Wide{y1} - y2;
  // The sum of two squared 33-bit differences needs 67 bits.
  return dibdc_pixelops::ISqrt128(dx * dx + dy * dy);
}

void SendReport(CKTMSG* message) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogInfo("surface report %d dropped: no controller session", message->GetCode());
    return;
  }
  server->Send(message);
}

// 20204: parent id, own id, pressed, x, y and, when given, the key flags.
void SendTouch(CSurf* surf, int pressed, int x, int y, bool withFlags, int keyFlags) {
  CSurf* parent = surf->GetParent();
  CKTMSG message(0, kCodeTouchReport, 0, 0);
  message.WriteI32(parent != nullptr ? parent->GetId() : 0);
  message.WriteI32(surf->GetId());
  message.WriteI32(pressed);
  message.WriteI32(x);
  message.WriteI32(y);
  if (withFlags) message.WriteI32(keyFlags);
  SendReport(&message);
}

// The surface's own clip on the stack while it routes: its screen rectangle intersected
// with the current clip, and that clip in the surface's own coordinates. A full stack
// pushes nothing, and then nothing is popped either, so the callers' clips stay intact.
class OwnClip {
 public:
  OwnClip(CSurf* surf, int layout, CClipStack* clip) : m_clip(clip) {
    const CKTRect screen = surf->GetScreenRect(layout, 0);
    CKTRect top;
    if (m_clip == nullptr) {
      top = screen;
    } else if (surf->GetFirstChild() == nullptr) {
      // No child reads the stack: the clip a push would hold, without pushing it (most of a
      // page's surfaces are leaves, and a press passes every one of them).
      top = m_clip->GetClip().Intersect(screen);
    } else {
      const int depth = m_clip->GetClipDepth();
      m_clip->PushClip(screen);
      m_pushed = m_clip->GetClipDepth() > depth;
      top = m_pushed ? m_clip->GetClip() : m_clip->GetClip().Intersect(screen);
    }
    m_local = CKTRect(ClampToInt32(int64_t{top.x} - screen.x),
                      ClampToInt32(int64_t{top.y} - screen.y), top.width, top.height);
  }
  ~OwnClip() { Pop(); }
  OwnClip(const OwnClip&) = delete;
  OwnClip& operator=(const OwnClip&) = delete;

  void Pop() {
    if (m_pushed) m_clip->PopClip();
    m_pushed = false;
  }
  bool Contains(int x, int y) const { return m_local.Contains(x, y); }
  // The surface's clip is on the stack, so every clip below it lies within it.
  bool Pushed() const { return m_pushed; }

 private:
  CClipStack* m_clip;
  bool m_pushed = false;
  CKTRect m_local;
};

// Passes what the surface knows of its screen position and touchability down to its
// children for the time of the loop over them; a surface without children sets nothing.
class ChildWalk {
 public:
  ChildWalk(CSurf* surf, int layout) : m_outer(t_surfTouchWalk) {
    if (surf->GetFirstChild() == nullptr) return;
    FillSurfTouchWalk(surf, layout, &m_walk);
    t_surfTouchWalk = &m_walk;
    m_set = true;
  }
  ~ChildWalk() {
    if (m_set) t_surfTouchWalk = m_outer;
  }
  ChildWalk(const ChildWalk&) = delete;
  ChildWalk& operator=(const ChildWalk&) = delete;

 private:
  const SurfTouchWalk* m_outer;
  SurfTouchWalk m_walk;
  bool m_set = false;
};

}  // namespace

// ---------------------------------------------------------------- hover cursor

int CSurf::HitTestHover(int layout, int x, int y, CClipStack* clip) {
  if (IsTouchable(layout) == 0) return HoverCursor::kNone;
  int mappedX = x;
  int mappedY = y;
  UnzoomPoint(&mappedX, &mappedY);
  OwnClip own(this, layout, clip);
  // The point as given, before the zoom: a child scrolled out of view answers nothing.
  if (!own.Contains(x, y)) return HoverCursor::kNone;
  {
    ChildWalk walk(this, layout);
    for (CSurf* child = m_pLastChild; child != nullptr; child = child->m_pPrev) {
      const CKTRect at = child->GetRect(layout);
      const int kind =
          child->HitTestHover(layout, ToChild(mappedX, at.x), ToChild(mappedY, at.y), clip);
      if (kind != HoverCursor::kNone) return kind;
    }
  }
  own.Pop();
  return (m_style & SurfStyle::kTouchSurface) != 0 ? HoverCursor::kArrow : HoverCursor::kNone;
}

// ---------------------------------------------------------------- zoom of the points

void CSurf::UnzoomPoint(int* x, int* y) {
  if ((m_state & SurfState::kZoomed) == 0) return;
  const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
  const CKTRect own = GetRect(layout);
  const int64_t halfW = own.width / 2;
  const int64_t halfH = own.height / 2;
  int64_t px = int64_t{*x} - m_zoomRect.x;
  int64_t py = int64_t{*y} - m_zoomRect.y;
  if (m_zoomRect.width > 0 && m_zoomRect.height > 0) {
    px = halfW + (px - halfW) * 1000 / m_zoomRect.width;
    py = halfH + (py - halfH) * 1000 / m_zoomRect.height;
  }
  *x = ClampToInt32(px);
  *y = ClampToInt32(py);
}

// ---------------------------------------------------------------- one finger

int CSurf::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  // A leaf outside its own rectangle answers 2 and changes nothing whatever its
  // touchability and clip: its clip lies within its screen rectangle, which is never larger
  // than the rectangle. Most of a page's surfaces are such leaves, and a press passes every
  // one of them.
  if (m_pFirstChild == nullptr && !IsInOwnRect(layout, x, y)) return 2;
  if (IsTouchable(layout) == 0) return 2;
  int px = x;
  int py = y;
  UnzoomPoint(&px, &py);
  bool inside = false;
  {
    OwnClip own(this, layout, clip);
    inside = own.Contains(x, y);
    // Below here only the plain rules, every point at the plain offsets: a surface of the
    // subtree takes the press only inside its own clip, which lies within this one. A
    // point outside this clip reaches none of them, and they change nothing then.
    if (!inside && own.Pushed() &&
        (GetTouchMarks() & (SurfTouchMark::kOwnRules | SurfTouchMark::kUneven)) == 0) {
      return 2;
    }
    ChildWalk walk(this, layout);
    for (CSurf* child = m_pLastChild; child != nullptr; child = child->m_pPrev) {
      const CKTRect at = child->GetRect(layout);
      const int result =
          child->OnTouchDown(layout, ToChild(px, at.x), ToChild(py, at.y), keyFlags, clip);
      if (result != 2) return result;
    }
  }
  if (!inside) return 2;
  m_pinchStart[0] = px;
  m_pinchStart[1] = py;
  if ((m_style & SurfStyle::kTouchSurface) == 0) return 2;
  if ((m_style & SurfStyle::kPinchZoom) != 0) {
    // A second finger may still turn this press into a pinch: it is reported later.
    SetTimer(kHeldPressMs, 0, 0);
    m_state |= SurfState::kPressHeld;
  } else {
    SendTouch(this, 1, px, py, true, keyFlags);
    AddStateBits(SurfState::kPressed);
  }
  return (m_style & SurfStyle::kPassTouches) != 0 ? 2 : 1;
}

int CSurf::OnTouchMove(int layout, int x, int y, int keyFlags) {
  int px = x;
  int py = y;
  UnzoomPoint(&px, &py);
  // Under the plain rules a move only reports from a pressed touch surface: a subtree
  // without one, and without a class of its own rules, answers 2 and changes nothing.
  constexpr uint8_t kTakesMoves = SurfTouchMark::kOwnRules | SurfTouchMark::kPressed;
  bool pressBelow = false;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    const uint8_t marks = child->GetTouchMarks();
    if ((marks & kTakesMoves) == 0) continue;
    const CKTRect at = child->GetRect(layout);
    const int result = child->OnTouchMove(layout, ToChild(px, at.x), ToChild(py, at.y), keyFlags);
    if (result != 2) return result;
    pressBelow = pressBelow || (child->GetTouchMarks() & SurfTouchMark::kPressed) != 0;
  }
  // Every child was asked: the press mark stays only while a press is left here or below.
  if (!pressBelow && (m_state & SurfState::kPressed) == 0) {
    m_touchMarks.fetch_and(static_cast<uint8_t>(~SurfTouchMark::kPressed),
                           std::memory_order_relaxed);
  }
  if ((m_style & SurfStyle::kTouchSurface) != 0 && (m_state & SurfState::kPressHeld) == 0 &&
      (m_state & SurfState::kPressed) != 0) {
    SendTouch(this, 1, px, py, true, keyFlags);
  }
  return 2;
}

int CSurf::OnTouchUp(int layout, int x, int y, int keyFlags) {
  int px = x;
  int py = y;
  UnzoomPoint(&px, &py);
  bool wasHeld = false;
  if ((m_state & SurfState::kPressHeld) != 0) {
    KillTimer(0);
    m_state &= ~SurfState::kPressHeld;
    wasHeld = true;
  }
  if ((m_state & SurfState::kPinchActive) != 0) {
    SendZoomState(0);
    m_state &= ~SurfState::kPinchActive;
  }
  // The final report above stands for any report still waiting.
  m_state &= ~SurfState::kZoomReportPending;
  if ((m_style & SurfStyle::kTouchSurface) != 0) {
    if (wasHeld) {
      // A quick tap: the press, where the finger landed, then the release.
      SendTouch(this, 1, m_pinchStart[0], m_pinchStart[1], true, keyFlags);
      AddStateBits(SurfState::kPressed);
    }
    if ((m_state & SurfState::kPressed) != 0) {
      SendTouch(this, 0, px, py, false, 0);
      m_state &= ~SurfState::kPressed;
    }
  }
  for (CSurf* child = m_pLastChild; child != nullptr; child = child->m_pPrev) {
    const CKTRect at = child->GetRect(layout);
    const int result = child->OnTouchUp(layout, ToChild(px, at.x), ToChild(py, at.y), keyFlags);
    if (result != 2) return result;
  }
  return 2;
}

int CSurf::OnTouchCancel(int layout, int x, int y) {
  m_state &= ~SurfState::kPressed;
  // A held press must not surface later as a press that no release follows.
  if ((m_state & SurfState::kPressHeld) != 0) {
    KillTimer(0);
    m_state &= ~SurfState::kPressHeld;
  }
  for (CSurf* child = m_pLastChild; child != nullptr; child = child->m_pPrev) {
    const CKTRect at = child->GetRect(layout);
    const int result = child->OnTouchCancel(layout, ToChild(x, at.x), ToChild(y, at.y));
    if (result != 2) return result;
  }
  return 2;
}

void CSurf::OnTimer() {
  if ((m_state & SurfState::kPressHeld) != 0) {
    // No second finger came: the press counts, without key flags.
    SendTouch(this, 1, m_pinchStart[0], m_pinchStart[1], false, 0);
    AddStateBits(SurfState::kPressed);
    m_state &= ~SurfState::kPressHeld;
  }
  if ((m_state & SurfState::kZoomReportPending) != 0) {
    SendZoomState(1);
    m_state &= ~SurfState::kZoomReportPending;
  }
}

// ---------------------------------------------------------------- two fingers

int CSurf::OnTwoFingerDown(int layout, int x1, int y1, int x2, int y2, int flags,
                           CClipStack* clip) {
  if ((m_state & SurfState::kPressHeld) != 0) {
    KillTimer(0);
    m_state &= ~SurfState::kPressHeld;
  }
  if (m_alpha < 1) return 2;
  OwnClip own(this, layout, clip);
  if (!own.Contains(x1, y1) || !own.Contains(x2, y2)) return 2;
  for (CSurf* child = m_pLastChild; child != nullptr; child = child->m_pPrev) {
    const CKTRect at = child->GetRect(layout);
    const int result =
        child->OnTwoFingerDown(layout, ToChild(x1, at.x), ToChild(y1, at.y), ToChild(x2, at.x),
                               ToChild(y2, at.y), flags, clip);
    if (result != 2) return result;
  }
  own.Pop();
  m_pinchStart[0] = x1;
  m_pinchStart[1] = y1;
  m_pinchStart[2] = x2;
  m_pinchStart[3] = y2;
  m_pinchStartZoom = m_pinchZoom;
  m_pinchStartPanX = m_pinchPanX;
  m_pinchStartPanY = m_pinchPanY;
  if ((m_style & SurfStyle::kPinchZoom) != 0) m_state |= SurfState::kPinchActive;
  return 2;
}

int CSurf::OnTwoFingerMove(int layout, int x1, int y1, int x2, int y2, int flags) {
  if ((m_state & SurfState::kPressHeld) != 0) {
    KillTimer(0);
    m_state &= ~SurfState::kPressHeld;
  }
  if ((m_style & SurfStyle::kPinchZoom) == 0 || (m_state & SurfState::kPinchActive) == 0) {
    for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
      const CKTRect at = child->GetRect(layout);
      const int result = child->OnTwoFingerMove(layout, ToChild(x1, at.x), ToChild(y1, at.y),
                                                ToChild(x2, at.x), ToChild(y2, at.y), flags);
      if (result != 2) return result;
    }
    return 2;
  }
  // The pinch step: zoom by the ratio of the finger distances, pan by the move of their
  // centre, the pan kept within the zoomed content. Integer arithmetic truncating towards
  // zero, as the controller expects the values.
  const int64_t startDistance =
      Distance(m_pinchStart[0], m_pinchStart[1], m_pinchStart[2], m_pinchStart[3]);
  if (startDistance < kPinchMinStartDistance) return 1;
  const int64_t distance = Distance(x1, y1, x2, y2);
  const CKTRect own = GetRect(layout);
  const Wide w = own.width;
  const Wide h = own.height;
  // Nothing to scale on a surface without area (and the steps below divide by it).
  if (w <= 0 || h <= 0) return 1;
  const Wide z0 = m_pinchStartZoom;
  Wide z = z0 * distance / startDistance;
  z = std::min<Wide>(std::max<Wide>(z, m_pinchMin), m_pinchMax);
  // The controller's minimum may be 0 or below; the steps below divide by the zoom.
  z = std::max<Wide>(z, 1);
  Wide dx = (Wide{x1} + x2) / 2 - (Wide{m_pinchStart[0]} + m_pinchStart[2]) / 2;
  Wide dy = (Wide{y1} + y2) / 2 - (Wide{m_pinchStart[1]} + m_pinchStart[3]) / 2;
  const Wide sumX = Wide{m_pinchStart[0]} + m_pinchStart[2];
  const Wide sumY = Wide{m_pinchStart[1]} + m_pinchStart[3];
  dx = dx - (w - sumX) / 2 * z0 / 1000 + (w - sumX) / 2 * z / 1000;
  dy = dy - (h - sumY) / 2 * z0 / 1000 + (h - sumY) / 2 * z / 1000;
  Wide panX = dx * 1000 / z + m_pinchStartPanX;
  Wide panY = dy * 1000 / z + m_pinchStartPanY;
  const Wide limitX = (w - w * 1000 / z) / 2;
  const Wide limitY = (h - h * 1000 / z) / 2;
  panX = std::max<Wide>(std::min<Wide>(panX, limitX), -limitX);
  panY = std::max<Wide>(std::min<Wide>(panY, limitY), -limitY);
  m_pinchZoom = Saturate(z);
  m_pinchPanX = Saturate(panX);
  m_pinchPanY = Saturate(panY);
  SetZoom(m_pinchZoom, Saturate(500 - panX * 1000 / w), Saturate(500 - panY * 1000 / h),
          Saturate(dx), Saturate(dy), layout);
  return 1;
}

// ---------------------------------------------------------------- zoom state

void CSurf::SetZoom(int zoom, int /*centreXPerMille*/, int /*centreYPerMille*/, int panX,
                    int panY, int /*layout*/) {
  const int* limits = m_zoomLimits;
  const int scaleX = std::min(std::max(zoom, limits[kMinZoomWidth]), limits[kMaxZoomWidth]);
  const int scaleY = std::min(std::max(zoom, limits[kMinZoomHeight]), limits[kMaxZoomHeight]);
  const int x = std::min(std::max(panX, limits[kMinPanX]), limits[kMaxPanX]);
  const int y = std::min(std::max(panY, limits[kMinPanY]), limits[kMaxPanY]);
  SetZoomRect(CKTRect(x, y, scaleX, scaleY));
  if ((m_state & SurfState::kZoomReportPending) == 0) {
    // Reports during a gesture come at most every 250 ms; the last of a quick series is
    // sent by timer 0.
    if (ElapsedMs(m_reportTick) >= static_cast<uint32_t>(kZoomReportIntervalMs)) {
      SendZoomState(1);
      m_reportTick = GetTickCount();
    } else {
      SetTimer(kZoomReportIntervalMs, 0, 0);
      m_state |= SurfState::kZoomReportPending;
    }
  }
  Invalidate();
}

void CSurf::ReadZoomLimits(CKTMSG* msg) {
  // The message gives each minimum before its maximum.
  int32_t values[8] = {};
  for (int32_t& value : values) value = msg->ReadI32();
  if (msg->HasError()) {
    LogError("zoom limits of surface %d: message ends inside the eight values", m_id);
    return;
  }
  m_zoomLimits[kMinZoomWidth] = values[0];
  m_zoomLimits[kMaxZoomWidth] = values[1];
  m_zoomLimits[kMinZoomHeight] = values[2];
  m_zoomLimits[kMaxZoomHeight] = values[3];
  m_zoomLimits[kMinPanX] = values[4];
  m_zoomLimits[kMaxPanX] = values[5];
  m_zoomLimits[kMinPanY] = values[6];
  m_zoomLimits[kMaxPanY] = values[7];
  const bool enabled = std::any_of(std::begin(values), std::end(values),
                                   [](int32_t v) { return v != kNeutralZoomLimit; });
  if (enabled) {
    m_style |= SurfStyle::kPinchZoom;
    m_pinchMin = std::min(values[0], values[2]);
    m_pinchMax = std::max(values[1], values[3]);
  } else {
    m_style &= ~SurfStyle::kPinchZoom;
    m_pinchMin = kDefaultPinchMin;
    m_pinchMax = kDefaultPinchMax;
  }
}

// ---------------------------------------------------------------- wheel and hit test

int CSurf::OnMouseWheel(int layout, int x, int y, int delta) {
  if (IsTouchable(layout) == 0) return 0;
  if (!GetScreenRect(layout, 0).Contains(x, y)) return 0;
  for (CSurf* child = m_pLastChild; child != nullptr; child = child->m_pPrev) {
    if (child->OnMouseWheel(layout, x, y, delta) != 0) return 1;
  }
  return 0;
}

int CSurf::HitTest(int layout, int x, int y, CClipStack* clip) {
  if (m_alpha < 1) return 0;
  int best = 0;
  bool inside = false;
  {
    OwnClip own(this, layout, clip);
    inside = own.Contains(x, y);
    for (CSurf* child = m_pLastChild; child != nullptr; child = child->m_pPrev) {
      const CKTRect at = child->GetRect(layout);
      const int result = child->HitTest(layout, ToChild(x, at.x), ToChild(y, at.y), clip);
      // A capture counts only when nothing above it answered.
      if (result == 4) {
        if (best == 0) return 4;
        continue;
      }
      best = std::max(best, result);
    }
  }
  if (best != 0) return best;
  if (!inside) return 0;
  if (IsTouchable(layout) == 0 || (m_style & SurfStyle::kTouchSurface) == 0) return 0;
  if ((m_style & SurfStyle::kCapture) != 0) return 4;
  if ((m_style & SurfStyle::kHitTestTwo) != 0) return 2;
  return 1;
}
