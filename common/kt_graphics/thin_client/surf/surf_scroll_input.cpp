// The scroll area's input: a press is held back for a child, handed over, or taken by a
// drag; drags sample their speed, releases fling, page or snap; the bars take presses and
// the wheel moves the content 40 px a step.
#include <algorithm>
#include <cstdlib>

#include "clip_stack.h"
#include "ktreport.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_scroll.h"

namespace {

// Runs a scroll area as a state machine held in m_dragMode. OnTouchDown stops running motion, then
// passes the press to a bar or child, holds it for the timer (1) or takes it (2). OnTimer hands a
// held press to the children, and mode 6 lets a later move reclaim it for a limited time.
// OnTouchMove turns 2 into 3 past a threshold, samples the speed and sets the offset; 4 and 5 drag
// the bar thumbs. OnTouchUp ends the mode and may start a closing animation. Touch methods return
// 2 when the touch was not taken.
constexpr int kKindOffsetX = 2;
constexpr int kKindOffsetY = 4;
constexpr int kSmallThreshold = 10;
constexpr int kLargeThreshold = 100;
constexpr int kSampleEveryMs = 5;
constexpr int kVelocityWindowMs = 100;
constexpr int kMaxFlingSpeed = 7500;
constexpr int kCarouselSnapSpeed = 200;
constexpr float kFlingDeceleration = 600.0f;
constexpr int kSnapMs = 250;
constexpr int kWheelStep = 40;
constexpr int kBarIdleAlpha = 64;
constexpr int kBarShownAlpha = 255;

int Clamp32(int64_t v) { return ClampToInt32(v); }

int64_t MsBetween(int64_t from, int64_t to) {
  const int64_t frequency = CSurfAnimation::CounterFrequency();
  if (frequency <= 0) return 0;
  return (to - from) * 1000 / frequency;
}

}  // namespace

int CSurfScroll::ChildX(CSurf* child, int layout, int x) const {
  const int l = Li(layout);
  return Clamp32(int64_t{x} - child->GetX(l) - m_offset[l].x);
}

// Children keep their place in the content, so the offset is subtracted along with their origin: a
// touch at 30 with offset -380 and a child at 400 gives 30 - 400 + 380 = 10. A pinned child's own
// scroll offset is added on top.
int CSurfScroll::ChildY(CSurf* child, int layout, int y, bool pinned) const {
  const int l = Li(layout);
  int64_t v = int64_t{y} - child->GetY(l) - m_offset[l].y;
  if (pinned) v += child->GetScrollOffsetY();
  return Clamp32(v);
}

CKTRect CSurfScroll::ChildClipRect(int layout, bool withHeaderBand) {
  CKTRect screen = GetScreenRect(layout, 0);
  if (!withHeaderBand) return screen;
  CSurf* header = FindPinnedHeader();
  if (header != nullptr && header->GetY(Li(layout)) > 0) {
    screen.SplitTop(header->GetRect(Li(layout)).height, 0, true);
  }
  return screen;
}

// Returns 1 when the press belongs to this bar and 0 when OnTouchDown must go on looking. A press
// beside the thumb pages by one view length; a press on it selects drag mode 4 or 5 for
// OnTouchMove. thumbPosition counts from the start of the track, hence the comparison with along.
int CSurfScroll::HitScrollBar(int layout, int x, int y, ScrollBar* bar, int orientation) {
  if ((m_style & (ScrollStyle::kBarsIgnorePresses | ScrollStyle::kIndicators)) != 0) return 0;
  const int overlay = bar == &m_vbar ? m_vOverlay : m_hOverlay;
  if (bar->image == nullptr && overlay == 0) return 0;
  if (overlay == 1 && bar->thumbLength <= 0) return 0;
  const CKTRect& t = bar->track;
  if (x < t.x || y < t.y || int64_t{x} > int64_t{t.x} + t.width ||
      int64_t{y} > int64_t{t.y} + t.height) {
    return 0;
  }
  const int l = Li(layout);
  const int w = m_rect[l].width;
  const int h = m_rect[l].height;
  if (orientation == 0) {
    const int64_t along = int64_t{y} - t.y;
    if (along < bar->thumbPosition) {
      // In a view of 300, a page back from -500 goes to -200, while from -100 it stops at 0. The
      // branch below mirrors this: in content of 1000, a page on from -500 would reach -800 and
      // stops at 300 - 1000 = -700.
      const int to = Clamp32(std::min<int64_t>(0, int64_t{m_offset[l].y} + h));
      StartAnimation(kKindOffsetY + l, m_offset[l].y, to, kSnapMs, 0, surfcurve::kLinear, 1, 0, 0,
                     nullptr);
      m_lookAhead.y = h;
    } else if (along > int64_t{bar->thumbPosition} + bar->thumbLength) {
      const int to = Clamp32(std::max<int64_t>(int64_t{m_offset[l].y} - h,
                                               int64_t{h} - m_content[l].y));
      StartAnimation(kKindOffsetY + l, m_offset[l].y, to, kSnapMs, 0, surfcurve::kLinear, 1, 0, 0,
                     nullptr);
      m_lookAhead.y = -h;
    } else {
      m_dragMode = 4;
    }
    return 1;
  }
  if (orientation == 1) {
    const int64_t along = int64_t{x} - t.x;
    if (along < bar->thumbPosition) {
      const int to = Clamp32(std::min<int64_t>(0, int64_t{m_offset[l].x} + w));
      StartAnimation(kKindOffsetX + l, m_offset[l].x, to, kSnapMs, 0, surfcurve::kLinear, 1, 0, 0,
                     nullptr);
    } else if (along <= int64_t{bar->thumbPosition} + bar->thumbLength) {
      m_dragMode = 5;
    } else {
      const int to = Clamp32(std::max<int64_t>(int64_t{m_offset[l].x} - w,
                                               int64_t{w} - m_content[l].x));
      StartAnimation(kKindOffsetX + l, m_offset[l].x, to, kSnapMs, 0, surfcurve::kLinear, 1, 0, 0,
                     nullptr);
    }
    return 1;
  }
  return 0;
}

int CSurfScroll::HitTest(int layout, int x, int y, CClipStack* clip) {
  auto insideClip = [&]() {
    CClipStack local;
    CClipStack* stack = clip;
    if (stack == nullptr) {
      local.Init(GetScreenRect(layout, 0));
      stack = &local;
    }
    const CKTRect screen = GetScreenRect(layout, 0);
    const int depth = stack->GetClipDepth();
    stack->PushClip(screen);
    // PushClip may leave the depth unchanged. Then there is no level to pop, and the intersection
    // is worked out directly.
    const bool pushed = stack->GetClipDepth() > depth;
    const CKTRect now = pushed ? stack->GetClip() : stack->GetClip().Intersect(screen);
    if (pushed) stack->PopClip();
    const CKTRect localClip(Clamp32(int64_t{now.x} - screen.x), Clamp32(int64_t{now.y} - screen.y),
                            now.width, now.height);
    return localClip.Contains(x, y);
  };
  // While the content is moving the area claims the press with 2 before the base test runs, so the
  // touch reaches OnTouchDown, which stops the motion.
  if (OffsetAnimationRuns(layout) && insideClip()) return 2;
  const int base = CSurf::HitTest(layout, x, y, clip);
  if (base != 0) return base;
  if (ContentScrollable(layout)) return insideClip() ? 1 : 0;
  return 0;
}

int CSurfScroll::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  if (IsTouchable(layout) == 0) return 2;
  const int l = Li(layout);
  if (m_axisMode != 3 && (x < 0 || x > m_rect[l].width)) return 2;
  if (m_axisMode != 4 && (y < 0 || y > m_rect[l].height)) return 2;
  m_press = m_lastSample = Point{x, y};
  m_pressKeyFlags = keyFlags;
  m_offsetAtPress = m_offset[l];
  m_sampleCount = 0;
  m_sampleHead = 0;
  m_state &= ~ScrollState::kMoved;
  m_lastSampleTime = CSurfAnimation::CounterNow();
  const bool caught = OffsetAnimationRuns(l);
  // Catching moving content counts as a scroll from the start: the press is not offered to
  // children below, and OnTouchUp does not treat the release as an unmoved tap.
  if (caught) m_state |= ScrollState::kMoved;
  m_lookAhead = Point{};
  // The old motion has to stop before the bars are asked, because HitScrollBar may start an
  // animation of the same kind, which a later stop would remove.
  StopAnimationKind(kKindOffsetX + l, kAnyLayout);
  StopAnimationKind(kKindOffsetY + l, kAnyLayout);
  m_target[l] = m_offset[l];
  if (HitScrollBar(l, x, y, &m_vbar, 0) != 0 || HitScrollBar(l, x, y, &m_hbar, 1) != 0) return 1;
  // With nothing to scroll there is no reason to hold the press back, so it goes straight to the
  // children, last one first.
  if (!ContentScrollable(l) || m_axisMode == 2) {
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
      if ((c->GetStateFlags() & ScrollState::kTransformed) != 0) continue;
      const bool sticky = (c->GetStyle() & ScrollStyle::kSticky) != 0;
      const int r = c->OnTouchDown(l, ChildX(c, l, x), ChildY(c, l, y, sticky), keyFlags, clip);
      if (r != 2) return r;
    }
    return 2;
  }
  if (!caught && (m_axisMode == 0 || m_axisMode == 3 || m_axisMode == 4)) {
    CClipStack stack;
    stack.Init(ChildClipRect(l, true));
    int collected = 0;
    for (CSurf* c = m_pLastChild; c != nullptr && collected == 0; c = c->GetPrevSibling()) {
      if ((c->GetStyle() & ScrollStyle::kSticky) == 0 ||
          (c->GetStateFlags() & ScrollState::kTransformed) != 0) {
        continue;
      }
      const int cx = ChildX(c, l, x);
      const int cy = ChildY(c, l, y, true);
      const int r = c->HitTest(l, cx, cy, &stack);
      // The hit test's answer steers delivery. A 2 gets the press outright. A 1 from a sticky
      // child also gets it at once, but the area stays in mode 2 with kPressOffered set, so a
      // scroll can still cancel it. A 3 gets the press while the area goes on to take it as well.
      if (r == 1 || r == 2) {
        if (r == 1) {
          m_dragMode = 2;
          m_state |= ScrollState::kPressOffered;
        }
        return c->OnTouchDown(l, cx, cy, keyFlags, &stack);
      }
      if (r == 3) {
        c->OnTouchDown(l, cx, cy, keyFlags, &stack);
        collected = 3;
      } else if (r == 4) {
        collected = 4;
      }
    }
    if (collected == 0) {
      for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        if ((c->GetStateFlags() & ScrollState::kTransformed) != 0) continue;
        const int cx = ChildX(c, l, x);
        const int cy = ChildY(c, l, y, false);
        const int r = c->HitTest(l, cx, cy, &stack);
        if (r == 2) return c->OnTouchDown(l, cx, cy, keyFlags, &stack);
        if (r == 3) c->OnTouchDown(l, cx, cy, keyFlags, &stack);
        // The walk goes on until a child answers 2. A later answer replaces an earlier one, except
        // that 4 does so only while nothing is collected: 1 followed by 4 stays 1 and the press is
        // held, while 4 followed by 1 becomes 1.
        if (r != 0 && (r != 4 || collected == 0)) collected = r;
      }
    }
    CSurf* header = collected == 0 ? FindPinnedHeader() : nullptr;
    if (header != nullptr) {
      CClipStack full;
      full.Init(GetScreenRect(l, 0));
      const int hx = Clamp32(int64_t{GetScreenX(l, x, 0)} - header->GetScreenX(l, 0, 0));
      const int hy = Clamp32(int64_t{GetScreenY(l, y, 0)} - header->GetScreenY(l, 0, 0));
      const int r = header->HitTest(l, hx, hy, &full);
      if (r == 2) return header->OnTouchDown(l, hx, hy, keyFlags, &full);
      if (r == 3) header->OnTouchDown(l, hx, hy, keyFlags, &full);
    }
    if (collected == 1) {
      if ((m_state & ScrollState::kTimerRunning) != 0) KillTimer(0);
      // Mode 1 must be set before OnTimer runs, since OnTimer delivers the press in that mode
      // alone. A hold time of 0 delivers it within this call; otherwise a move past the threshold
      // can claim it for scrolling until the timer fires.
      m_dragMode = 1;
      if (m_pressHoldTime == 0) {
        OnTimer();
      } else {
        m_state |= ScrollState::kTimerRunning;
        SetTimer(m_pressHoldTime, 0, 0);
      }
      return 1;
    }
  }
  if ((m_style & SurfStyle::kTouchSurface) != 0) SendTouchEvent(x, y, 1);
  m_dragMode = 2;
  return 1;
}

void CSurfScroll::OnTimer() {
  if (m_dragMode == 1) {
    const int l = CurrentLayout();
    if ((m_style & SurfStyle::kTouchSurface) != 0) SendTouchEvent(m_press.x, m_press.y, 1);
    // Stands if no child takes the press, which then becomes the area's own drag. A child that
    // takes it changes the mode to 0, or to 6 when m_stealWindow gives the area that many
    // milliseconds to claim the touch back.
    m_dragMode = 2;
    CClipStack stack;
    stack.Init(ChildClipRect(l, true));
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
      if ((c->GetStateFlags() & ScrollState::kTransformed) != 0) continue;
      const int r = c->OnTouchDown(l, ChildX(c, l, m_press.x), ChildY(c, l, m_press.y, false),
                                   m_pressKeyFlags, &stack);
      if (r != 2) {
        if (m_stealWindow != 0) {
          m_dragMode = 6;
          m_handOverTick = GetTickCount();
        } else {
          m_dragMode = 0;
        }
        m_state &= ~ScrollState::kTimerRunning;
        return;
      }
    }
    // The children have seen this press although none took it, so OnTouchMove must send them a
    // cancel once scrolling begins.
    m_state |= ScrollState::kPressOffered;
    CSurf* header = FindPinnedHeader();
    if (header != nullptr) {
      CClipStack full;
      full.Init(GetScreenRect(l, 0));
      header->OnTouchDown(l, Clamp32(int64_t{GetScreenX(l, m_press.x, 0)} - header->GetScreenX(l, 0, 0)),
                          Clamp32(int64_t{GetScreenY(l, m_press.y, 0)} - header->GetScreenY(l, 0, 0)),
                          0, &full);
    }
  }
  if (m_barAlphaTarget != kBarIdleAlpha) FadeScrollBars(kBarIdleAlpha);
  m_state &= ~ScrollState::kTimerRunning;
}

int CSurfScroll::OnTouchMove(int layout, int x, int y, int keyFlags) {
  const int l = Li(layout);
  // Once the window has passed the child keeps the touch: mode 0 sends this move and the following
  // ones to the children.
  if (m_dragMode == 6 && ElapsedMs(m_handOverTick) > static_cast<uint32_t>(m_stealWindow)) {
    m_dragMode = 0;
  }
  if (m_dragMode == 0) {
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
      const int r = c->OnTouchMove(l, ChildX(c, l, x), ChildY(c, l, y, false), 0);
      if (r != 2) return r;
    }
    return 2;
  }
  int64_t dx = int64_t{x} - m_press.x;
  int64_t dy = int64_t{y} - m_press.y;
  const int64_t sx = int64_t{x} - m_lastSample.x;
  const int64_t sy = int64_t{y} - m_lastSample.y;
  const int w = m_rect[l].width;
  const int h = m_rect[l].height;
  // An axis with something to scroll reacts after 10 px, the other after 100, so in content that
  // is merely too tall a sideways drift of 60 px does not count as a scroll. Axis modes 3 and 4
  // also use 10 px across their direction, to notice early that a move is meant for a child.
  const int tx = m_content[l].x > w || m_axisMode == 4 ? kSmallThreshold : kLargeThreshold;
  const int ty = m_content[l].y > h || m_axisMode == 3 ? kSmallThreshold : kLargeThreshold;
  const bool moved = std::llabs(dx) > tx || std::llabs(dy) > ty;
  if (moved) {
    m_state |= ScrollState::kMoved;
    if (m_dragMode == 1) {
      // A move mainly across the scrolling direction ends the wait: OnTimer gives the held press
      // to the children now, and the timer is killed afterwards so that it does not fire for the
      // same press.
      if (m_axisMode == 3 && std::llabs(dx) < std::llabs(dy)) {
        OnTimer();
        KillTimer(0);
        CSurf::OnTouchMove(l, x, y, keyFlags);
        return 1;
      }
      if (m_axisMode == 4 && std::llabs(dy) < std::llabs(dx)) {
        OnTimer();
        KillTimer(0);
        return 1;
      }
      if (m_axisMode != 3 && m_axisMode != 4) KillTimer(0);
    }
    if ((m_state & ScrollState::kPressOffered) != 0) {
      for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        c->OnTouchCancel(l, ChildX(c, l, x), ChildY(c, l, y, false));
      }
      m_state &= ~ScrollState::kPressOffered;
    }
  }
  if (m_dragMode == 6) {
    if (!moved) return 1;
    // The child received this touch in OnTimer. Because the flag is set after the block above, its
    // cancel goes out with the next move that is past the threshold.
    m_state |= ScrollState::kPressOffered;
    KillTimer(0);
    m_state &= ~ScrollState::kTimerRunning;
    m_dragMode = 2;
  } else if (m_dragMode == 1) {
    if (!moved) return 1;
    KillTimer(0);
    m_state &= ~ScrollState::kTimerRunning;
    m_dragMode = 2;
  } else if (m_dragMode == 2 && moved) {
    // In mode 2 the content already follows the finger below the threshold. What mode 3 changes is
    // the release: ReleaseChildrenAfterDrag then cancels the children instead of completing a tap.
    m_dragMode = 3;
  }
  if (m_dragMode == 2 || m_dragMode == 3) {
    const int64_t now = CSurfAnimation::CounterNow();
    const int64_t ms = MsBetween(m_lastSampleTime, now);
    // Shorter steps add up, because m_lastSample stays where it was, and ms cannot be 0 as a
    // divisor. A step of 12 px in 8 ms is stored as 1500 px per second.
    if (ms > kSampleEveryMs) {
      m_lastSample = Point{x, y};
      m_lastSampleTime = now;
      m_samples[m_sampleHead] = Sample{Clamp32(sx * 1000 / ms), Clamp32(sy * 1000 / ms), now};
      m_sampleHead = (m_sampleHead + 1) % kSampleCount;
      if (m_sampleCount < kSampleCount) ++m_sampleCount;
    }
  }
  if (m_dragMode == 4) {
    const int track = m_vbar.track.height;
    // A thumb that fills its track cannot be dragged.
    if (track - m_vbar.thumbLength <= 0 || track <= 0) return 1;
    const int64_t ch = m_content[l].y;
    if (ch > kLargeContent) {
      dy = track / 100 > 0 ? -dy * (ch / 100) / (track / 100) : 0;
    } else {
      // The content runs against the thumb, hence the sign: 20 px on a track of 200 with content
      // of 1000 changes the offset by -100.
      dy = -dy * ch / track;
    }
    dx = 0;
  } else if (m_dragMode == 5) {
    const int track = m_hbar.track.width;
    if (track - m_hbar.thumbLength <= 0 || track <= 0) return 1;
    dx = -dx * m_content[l].x / track;
    dy = 0;
  }
  // The lower bound is never above 0: content narrower than the view stays at its origin
  // instead of being pushed right by the difference.
  int64_t nx = std::min<int64_t>(int64_t{m_offsetAtPress.x} + dx, 0);
  nx = std::max<int64_t>(nx, std::min<int64_t>(0, int64_t{w} - m_content[l].x));
  // Counts from the offset at the press, not the current one, so clamped moves do not add up and
  // the content meets the finger again on its way back. From -100 a drag of 150 would give 50 and
  // is held at 0.
  int64_t ny = std::min<int64_t>(int64_t{m_offsetAtPress.y} + dy, 0);
  ny = std::max<int64_t>(ny, std::min<int64_t>(0, int64_t{h} - m_content[l].y));
  StartAnimation(kKindOffsetX + l, m_offset[l].x, Clamp32(nx), 0, 0, surfcurve::kLinear, 1, 0, 0,
                 nullptr);
  StartAnimation(kKindOffsetY + l, m_offset[l].y, Clamp32(ny), 0, 0, surfcurve::kLinear, 1, 0, 0,
                 nullptr);
  m_lookAhead = Point{};
  FadeScrollBars(kBarShownAlpha);
  m_target[l] = Point{Clamp32(nx), Clamp32(ny)};
  return 1;
}

// Averages the samples of the last 100 ms, walking the ring back from the slot before
// m_sampleHead. If the finger rested longer before lifting, even the newest sample is too old and
// the speed is zero. Samples are used up as they are read, so a second call does not repeat the
// result.
CSurfScroll::Point CSurfScroll::EstimateVelocity() {
  const int64_t now = CSurfAnimation::CounterNow();
  int64_t sumX = 0;
  int64_t sumY = 0;
  int taken = 0;
  int index = m_sampleHead;
  while (m_sampleCount > 0) {
    index = index == 0 ? kSampleCount - 1 : index - 1;
    const Sample& s = m_samples[index];
    if (MsBetween(s.time, now) > kVelocityWindowMs) break;
    sumX += s.vx;
    sumY += s.vy;
    ++taken;
    --m_sampleCount;
  }
  if (taken == 0) return Point{};
  return Point{Clamp32(sumX / taken), Clamp32(sumY / taken)};
}

void CSurfScroll::SnapToPage(int kind, int offset, int page, int velocity, int minimum,
                             int /*unused*/) {
  // A page of 0 or less has no pages to snap to.
  if (page <= 0) return;
  const int64_t hi = -int64_t{minimum};
  // Adding half a page rounds to the nearest one: page 300 and offset -500 give (150 + 500) / 300
  // = 2, a target of -600.
  int64_t index = (page / 2 + -int64_t{offset}) / page;
  // At a speed of 50 or more the page is counted from the press and changed by one, so a flick
  // turns a single page however far the finger went. From -300 the index is 1, and a speed of -400
  // makes it 2. Kinds 2 and 3 are the horizontal offsets of layouts 0 and 1.
  if (std::llabs(int64_t{velocity}) >= 50) {
    const int start = kind == 2 || kind == 3 ? m_offsetAtPress.x : m_offsetAtPress.y;
    index = (page / 2 + -int64_t{start}) / page;
    index += -int64_t{velocity} > 0 ? 1 : -1;
  }
  int64_t target = index * page;
  target = std::max<int64_t>(target, 0);
  // The last page lines up with the end of the content: page 300 and content 1000 give hi = 700,
  // so index 3 stops at 700 instead of 900.
  target = std::min<int64_t>(target, hi);
  StartAnimation(kind, offset, Clamp32(-target), kSnapMs, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
}

CSurf* CSurfScroll::ClosestToCentre(int layout) {
  const int l = Li(layout);
  const int64_t centre = m_rect[l].width / 2;
  CSurf* best = nullptr;
  int64_t bestDistance = INT64_MAX;
  for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
    const CKTRect r = c->GetRect(l);
    // In a view 400 wide, a child at 300 with width 100 and an offset of -140 has its centre at
    // 210, which is 10 from the middle. On a tie the earlier child wins; without children the
    // result is null.
    const int64_t d = std::llabs(int64_t{r.x} + r.width / 2 + m_offset[l].x - centre);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

// The end of a drag (mode 2) or a scroll (mode 3): children pressed under the area get
// their touch back, released after a tap and cancelled after a scroll, pinned ones first.
void CSurfScroll::ReleaseChildrenAfterDrag(int l, int x, int y) {
  const bool dragged = m_dragMode == 3;
  for (int pass = 0; pass < 2; ++pass) {
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
      if ((c->GetStateFlags() & ScrollState::kTransformed) != 0) continue;
      const bool sticky = (c->GetStyle() & ScrollStyle::kSticky) != 0;
      if (pass == 0 && !sticky) continue;
      const int cx = ChildX(c, l, x);
      const int cy = ChildY(c, l, y, pass == 0);
      if (dragged) {
        c->OnTouchCancel(l, cx, cy);
      } else {
        c->OnTouchUp(l, cx, cy, 0);
      }
    }
  }
  m_dragMode = 0;
}

int CSurfScroll::OnTouchUp(int layout, int x, int y, int keyFlags) {
  const int l = Li(layout);
  const int w = m_rect[l].width;
  const int h = m_rect[l].height;
  if ((m_dragMode == 2 || m_dragMode == 3) && (m_style & SurfStyle::kTouchSurface) != 0) {
    SendTouchEvent(x, y, 0);
  }
  // In mode 1 the finger has lifted before the timer handed the press over, so the tap is replayed
  // as a press and release on the first child that the hit test finds, with the pinned header as
  // fallback.
  if (m_dragMode == 1 || m_dragMode == 6) {
    KillTimer(0);
    m_state &= ~ScrollState::kTimerRunning;
    CClipStack stack;
    stack.Init(ChildClipRect(l, true));
    bool delivered = false;
    for (CSurf* c = m_pLastChild; c != nullptr && !delivered; c = c->GetPrevSibling()) {
      if ((c->GetStateFlags() & ScrollState::kTransformed) != 0) continue;
      const int cx = ChildX(c, l, x);
      const int cy = ChildY(c, l, y, false);
      if (c->HitTest(l, cx, cy, &stack) != 0) {
        c->OnTouchDown(l, cx, cy, m_pressKeyFlags, &stack);
        c->OnTouchUp(l, cx, cy, keyFlags);
        delivered = true;
      }
    }
    CSurf* header = delivered ? nullptr : FindPinnedHeader();
    if (header != nullptr) {
      CClipStack full;
      full.Init(GetScreenRect(l, 0));
      const int hx = Clamp32(int64_t{GetScreenX(l, m_press.x, 0)} - header->GetScreenX(l, 0, 0));
      const int hy = Clamp32(int64_t{GetScreenY(l, m_press.y, 0)} - header->GetScreenY(l, 0, 0));
      if (header->HitTest(l, hx, hy, &full) != 0) {
        header->OnTouchDown(l, hx, hy, keyFlags, &full);
        header->OnTouchUp(l, hx, hy, keyFlags);
      }
    }
    m_dragMode = 0;
    return 1;
  }
  if (m_dragMode == 2 || m_dragMode == 3) {
    ReleaseChildrenAfterDrag(l, x, y);
    Point v = EstimateVelocity();
    if ((m_axisMode == 1 || m_axisMode == 3 || m_axisMode == 4) &&
        (m_state & ScrollState::kMoved) == 0) {
      SendScrollEvent(l);
      SendTouchEvent(x, y, 0);
    }
    // From here the first matching ending wins: stop and report, snap to a page, centre a child
    // after a slow carousel release, or fling.
    if ((m_style & ScrollStyle::kNoKinetic) != 0) {
      SendScrollEvent(l);
      return 1;
    }
    if ((m_style & ScrollStyle::kPaging) != 0) {
      SnapToPage(kKindOffsetX + l, m_offset[l].x, w, v.x, Clamp32(int64_t{w} - m_content[l].x), 0);
      SnapToPage(kKindOffsetY + l, m_offset[l].y, h, v.y, Clamp32(int64_t{h} - m_content[l].y), 0);
      FadeScrollBars(kBarShownAlpha);
      return 1;
    }
    v.x = std::clamp(v.x, -kMaxFlingSpeed, kMaxFlingSpeed);
    v.y = std::clamp(v.y, -kMaxFlingSpeed, kMaxFlingSpeed);
    if (m_carousel[l].focus != 0 && std::abs(v.x) < kCarouselSnapSpeed) {
      CSurf* closest = ClosestToCentre(l);
      if (closest != nullptr) {
        for (int k = 0; k < kLayoutCount; ++k) {
          const CKTRect r = closest->GetRect(k);
          // Each layout gets its own target because the child's rectangle can differ between them.
          // A view 400 wide and a child at 300 with width 100 give 200 - 350 = -150.
          const int to = Clamp32(int64_t{m_rect[k].width / 2} - (int64_t{r.x} + r.width / 2));
          StartAnimation(kKindOffsetX + k, m_offset[k].x, to, kSnapMs, 0, surfcurve::kEaseInOut, 1,
                         0, 0, nullptr);
        }
        return 1;
      }
    }
    // An axis whose content fits gets no fling; otherwise the motion is given the range from w -
    // content up to 0.
    if (w < m_content[l].x) {
      StartDecelAnimation(kKindOffsetX + l, m_offset[l].x, static_cast<float>(v.x),
                          kFlingDeceleration, Clamp32(int64_t{w} - m_content[l].x), 0);
    }
    if (h < m_content[l].y) {
      StartDecelAnimation(kKindOffsetY + l, m_offset[l].y, static_cast<float>(v.y),
                          kFlingDeceleration, Clamp32(int64_t{h} - m_content[l].y), 0);
    }
    FadeScrollBars(kBarShownAlpha);
    m_lookAhead.y = v.y > 0 ? h / 2 : -(h / 2);
    return 1;
  }
  if (m_dragMode == 4 || m_dragMode == 5) {
    if (m_vOverlay == 1 || m_hOverlay == 1) FadeScrollBars(kBarIdleAlpha);
    m_dragMode = 0;
    return 1;
  }
  // The children have the touch here. Sticky ones are told of the release first, then the walk
  // below stops at the first child that answers 1.
  for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
    if ((c->GetStyle() & ScrollStyle::kSticky) != 0) {
      c->OnTouchUp(l, ChildX(c, l, x), ChildY(c, l, y, false), keyFlags);
    }
  }
  for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
    if ((c->GetStateFlags() & ScrollState::kTransformed) != 0) continue;
    if (c->OnTouchUp(l, ChildX(c, l, x), ChildY(c, l, y, false), keyFlags) == 1) return 1;
  }
  return 2;
}

CSurfAnimation* CSurfScroll::OnAnimationEnd(CSurfAnimation* animation) {
  const int l = CurrentLayout();
  const int kind = animation->GetKind();
  // After a fling in a carousel, a second animation centres the nearest child. The kPhysics test
  // ends the chain: the animation returned below uses kEaseInOut, so its own end yields null here.
  if (animation->GetLayout() != l || m_carousel[l].focus == 0 ||
      animation->GetCurve() != surfcurve::kPhysics ||
      (kind != kKindOffsetX + l && kind != kKindOffsetY + l)) {
    return nullptr;
  }
  CSurf* closest = ClosestToCentre(l);
  if (closest == nullptr) return nullptr;
  for (int k = 0; k < kLayoutCount; ++k) {
    const CKTRect r = closest->GetRect(k);
    m_target[k].x = Clamp32(int64_t{m_rect[k].width / 2} - (int64_t{r.x} + r.width / 2));
  }
  const int o = 1 - l;
  // The other layout moves to its centred place without animation, so both layouts have the same
  // child in the middle.
  m_offset[o].x = m_target[o].x;
  if (m_offset[l].x == m_target[l].x) return nullptr;
  return new CSurfAnimation(l, kKindOffsetX + l, m_offset[l].x, m_target[l].x, kSnapMs, 0,
                            surfcurve::kEaseInOut);
}

int CSurfScroll::OnMouseWheel(int layout, int x, int y, int delta) {
  if (IsTouchable(layout) == 0) return 0;
  const int l = Li(layout);
  // Here x and y are screen coordinates, unlike in the touch methods, which take positions
  // relative to the area.
  if (!GetScreenRect(l, 0).Contains(x, y)) return 0;
  const int h = m_rect[l].height;
  if (m_content[l].y <= h) return CSurf::OnMouseWheel(layout, x, y, delta);
  // Just the sign of delta's low 16 bits matters: 120 and 240 both become one step of 40. From -30
  // a positive step gives 10, which is held at 0.
  const int steps = std::clamp(static_cast<int>(static_cast<int16_t>(delta)), -1, 1);
  int64_t v = int64_t{m_offset[l].y} + steps * kWheelStep;
  v = std::max<int64_t>(std::min<int64_t>(v, 0), int64_t{h} - m_content[l].y);
  SetOffsetY(l, Clamp32(v));
  m_target[l].y = m_offset[l].y;
  if (g_pMainWnd != nullptr) g_pMainWnd->Invalidate();
  // Sends a report once the content is more than reportStep away from the last reported place,
  // then disarms, so further steps stay silent until m_reportArmed is set again.
  if (m_vbar.reportStep != 0 && std::llabs(int64_t{m_offset[l].y} - m_reported.y) > m_vbar.reportStep &&
      m_reportArmed != 0) {
    m_reportArmed = 0;
    SendScrollEvent(l);
  }
  return 1;
}

int CSurfScroll::OnTwoFingerDown(int layout, int x1, int y1, int x2, int y2, int flags,
                                 CClipStack* /*clip*/) {
  const int l = Li(layout);
  CClipStack stack;
  stack.Init(GetScreenRect(l, 0));
  for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
    const int r = c->OnTwoFingerDown(l, ChildX(c, l, x1), ChildY(c, l, y1, false), ChildX(c, l, x2),
                                     ChildY(c, l, y2, false), flags, &stack);
    if (r != 2) return r;
  }
  return 2;
}

int CSurfScroll::OnTwoFingerMove(int layout, int x1, int y1, int x2, int y2, int flags) {
  // A second finger ends a held press; its timer would otherwise fire in the middle of the
  // gesture.
  if ((m_state & SurfState::kPressHeld) != 0) {
    m_state &= ~SurfState::kPressHeld;
    KillTimer(0);
  }
  if ((m_style & SurfStyle::kPinchZoom) != 0) {
    return CSurf::OnTwoFingerMove(layout, x1, y1, x2, y2, flags);
  }
  const int l = Li(layout);
  for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
    const int r = c->OnTwoFingerMove(l, ChildX(c, l, x1), ChildY(c, l, y1, false), ChildX(c, l, x2),
                                     ChildY(c, l, y2, false), flags);
    if (r != 2) return r;
  }
  return 2;
}
