// The picker wheel (type code 46): items of one height stacked vertically, dragged and
// flung vertically, wrapping around unless told not to, and always settling with one item
// centred, whose index goes to the controller as 20185 (id, 11, index).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "clip_stack.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "render_pass.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_scroll_bar.h"

namespace {

constexpr int kCodeSurfaceEvent = 20185;
constexpr int kEventValue = 11;
constexpr int kEventLive = 15;
// The layout, 0 or 1, is added to these bases, so kinds 2 and 3 move x and kinds 4 and 5 move y.
// ApplyAnimation subtracts the base again to find the layout.
constexpr int kKindOffsetX = 2;  // + layout
constexpr int kKindOffsetY = 4;  // + layout
constexpr int kThreshold = 10;
constexpr int kSampleEveryMs = 5;
constexpr int kMaxFlingSpeed = 7500;
constexpr float kFlingDeceleration = 600.0f;
constexpr int kSelectMs = 250;

int Clamp32(int64_t v) { return ClampToInt32(v); }

void CopyMatrix(float* out, const float* in) { std::memcpy(out, in, sizeof(Matrix4)); }

// Counter ticks to whole milliseconds, rounded towards zero. Without a counter frequency the
// answer is 0, which OnTouchMove takes as too short a time to sample, so it never divides by it.
int64_t MsBetween(int64_t from, int64_t to) {
  const int64_t frequency = CSurfAnimation::CounterFrequency();
  if (frequency <= 0) return 0;
  return (to - from) * 1000 / frequency;
}

// Remainders that are never negative: a huge index or offset takes one division, not a
// loop of additions.
int64_t Modulo(int64_t value, int64_t by) {
  // The % operator keeps the sign of the dividend, hence the correction: -30 by 200 leaves -30 and
  // becomes 170. The divisor must be positive, so callers check the total height or item count
  // first.
  const int64_t r = value % by;
  return r < 0 ? r + by : r;
}

void SendEvent(int id, int sub, int value) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogInfo("spinner event dropped: no controller session");
    return;
  }
  CKTMSG message(0, static_cast<uint16_t>(kCodeSurfaceEvent), 0, 0);
  message.WriteI32(id);
  message.WriteI32(sub);
  message.WriteI32(value);
  server->Send(&message);
}

}  // namespace

CSurfScrollSpinner::CSurfScrollSpinner(CSurf* parent, int id, const CKTRect& rect0,
                                       const CKTRect& rect1)
    : CSurfScroll(parent, id, rect0, rect1, 46) {
  for (int l = 0; l < kLayoutCount; ++l) m_content[l] = Point{};
}

CSurfScrollSpinner::~CSurfScrollSpinner() = default;

int CSurfScrollSpinner::GetItemCount() const { return GetChildCount(); }

// A positive height is kept and handed back on later calls. Zero does not count as kept, so a
// wheel asked before it has items or an item height works the sum out again next time.
int CSurfScrollSpinner::GetTotalHeight(int layout) {
  const int l = Li(layout);
  if (m_content[l].y > 0) return m_content[l].y;
  m_content[l].y = Clamp32(int64_t{GetItemCount()} * m_itemHeight);
  return m_content[l].y;
}

// The y offset that puts the given item in the middle of the box. With a box of 200 and items of
// 40, item 0 is centred at offset 80 and item 3 at 80 - 120 = -40. Larger indices therefore mean
// smaller offsets.
int64_t CSurfScrollSpinner::CentrePosition(int l, int64_t index) const {
  return int64_t{m_rect[l].height} / 2 - m_itemHeight / 2 - index * m_itemHeight;
}

// For a wrapping wheel, brings the offset into the turn above 0 and up to it: with a total of 400,
// both 50 and 450 become -350, and -450 becomes -50. Otherwise the offset comes back unchanged.
// The total must not be 0.
int64_t CSurfScrollSpinner::ReducedOffset(int l, int64_t total) const {
  int64_t o = m_offset[l].y;
  if (Wraps()) {
    o %= total;
    if (o > 0) o -= total;
  }
  return o;
}

// Offsets a whole turn apart look the same on a wrapping wheel, so this picks the equivalent of
// the target closest to the present offset. With total 400, target 80 and offset -300, d is 380,
// more than half a turn, so it becomes -20 and the wheel goes to -320 instead of travelling 380.
int64_t CSurfScrollSpinner::NearTarget(int64_t target, int64_t offset, int64_t total) const {
  if (!Wraps()) return target;
  int64_t d = Modulo(target - offset, total);
  if (d > total / 2) d -= total;
  return offset + d;
}

// Finds the item nearest the middle from the current offset, without moving anything. With a box
// of 200 and items of 40, offset -30 is 110 away from item 0's centre position of 80, and (110 +
// 20) / 40 gives item 3, whose own position is -40.
int CSurfScrollSpinner::CentredIndex(int l, int64_t total) {
  const int n = GetItemCount();
  if (n < 1 || m_itemHeight <= 0) return 0;
  int64_t o = m_offset[l].y;
  if (Wraps()) o = Modulo(o, total);
  const int64_t c = CentrePosition(l, 0);
  const int64_t diff = c - o;
  // Integer division cuts towards zero, so half an item is added or subtracted by sign to round to
  // the nearest. A wrapped offset can make the difference negative; the modulo below turns, say,
  // -7 of 10 items into 3.
  int64_t index = diff >= 0 ? (diff + m_itemHeight / 2) / m_itemHeight
                            : (diff - m_itemHeight / 2) / m_itemHeight;
  if (Wraps()) {
    index = Modulo(index, n);
  } else {
    index = std::clamp<int64_t>(index, 0, n - 1);
  }
  return static_cast<int>(index);
}

// ---------------------------------------------------------------- configuration, values

void CSurfScrollSpinner::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  int32_t itemHeight = 0;
  int32_t value = 0;
  int32_t ignored = 0;
  // The third number is read but not used. If any of the three is absent the wheel keeps its
  // earlier state, since nothing is stored until the reads have succeeded.
  if (!msg->ReadI32(itemHeight) || !msg->ReadI32(value) || !msg->ReadI32(ignored)) {
    LogError("spinner %d: configuration ends early", m_id);
    return;
  }
  if (itemHeight <= 0) LogError("spinner %d: item height %d, the wheel stays empty", m_id, itemHeight);
  // A height of zero or less is stored too. The methods that divide by it test for that first, and
  // the total height then never becomes positive, which makes Render return early.
  m_itemHeight = itemHeight;
  m_value = value;
  m_reportedValue = value;
  for (int l = 0; l < kLayoutCount; ++l) {
    // Both layouts start at rest on the configured value, each with its own offset because their
    // box heights may differ. The target is set equal, so no movement is pending.
    m_offset[l].y = Clamp32(CentrePosition(l, value));
    m_target[l].y = m_offset[l].y;
  }
}

void CSurfScrollSpinner::SendValue() { SendEvent(m_id, kEventValue, m_value); }

// Two uses in one method. An index of 0 or more goes to that item, taken modulo the item count; a
// negative one picks the item nearest the present offset. In both cases the controller gets the
// value when the movement starts, not when it ends.
void CSurfScrollSpinner::SelectIndex(int index, int force) {
  const int l = CurrentLayout();
  const int n = GetItemCount();
  const int64_t total = GetTotalHeight(l);
  if (total < 1 || n < 1 || m_itemHeight <= 0) return;
  const int kind = kKindOffsetY + l;
  const int64_t offset = m_offset[l].y;
  if (index >= 0) {
    const int a = static_cast<int>(index % n);
    // Choosing the current value again does nothing and sends nothing, unless forced. SetProperty
    // forces it after stopping a movement, because the value may already be right while the wheel
    // stands between two items.
    if (a == m_value && force == 0) return;
    m_value = a;
    const int64_t target = NearTarget(CentrePosition(l, a), offset, total);
    m_reportedValue = m_value;
    m_target[l].y = Clamp32(target);
    StartAnimation(kind, m_offset[l].y, Clamp32(target), kSelectMs, 0, surfcurve::kLinear, 1, 0, 0,
                   nullptr);
    SendValue();
    return;
  }
  const int64_t o = ReducedOffset(l, total);
  const int64_t c = CentrePosition(l, 0);
  // Adding half an item before dividing rounds to the nearest. For a box of 200, items of 40 and a
  // reduced offset of -30 this is (20 + 80 + 30) / 40 = 3.
  int64_t nearest = (m_itemHeight / 2 + c - o) / m_itemHeight;
  nearest = Wraps() ? Modulo(nearest, n) : std::clamp<int64_t>(nearest, 0, n - 1);
  if (nearest == m_value) return;
  m_value = m_reportedValue = static_cast<int>(nearest);
  // When the nearest index has wrapped, this distance is a whole turn out, and NearTarget takes
  // the turn off again. With 10 items of 40 and offset -390, the division gives 12, so item 2;
  // delta is 80 - (80 - 390) = 390, which NearTarget turns into a step of -10.
  const int64_t delta = c - (int64_t{m_value} * m_itemHeight + o);
  if (delta != 0) {
    const int64_t target = NearTarget(offset + delta, offset, total);
    m_target[l].y = Clamp32(target);
    StartAnimation(kind, m_offset[l].y, Clamp32(target), kSelectMs, 0, surfcurve::kLinear, 1, 0, 0,
                   nullptr);
  }
  SendValue();
}

void CSurfScrollSpinner::SetProperty(int code, int value, int durationMs) {
  if (code == 0x20000) {
    if (value != 0) {
      m_style |= kDisabled;
    } else {
      m_style &= ~kDisabled;
    }
    return;
  }
  if (code == 0x1000000) {
    int force = 0;
    // Both layouts' vertical movements are stopped before selecting, so an old fling cannot go on
    // pulling against the new target.
    if (FindAnimation(kKindOffsetY) != nullptr || FindAnimation(kKindOffsetY + 1) != nullptr) {
      StopAnimationKind(kKindOffsetY, kAnyLayout);
      StopAnimationKind(kKindOffsetY + 1, kAnyLayout);
      force = 1;
    }
    SelectIndex(value, force);
    return;
  }
  CSurf::SetProperty(code, value, durationMs);
}

// ---------------------------------------------------------------- animations

void CSurfScrollSpinner::ApplyAnimation(CSurfAnimation* animation) {
  const int kind = animation->GetKind();
  const int value = animation->GetCurrent();
  const bool finished = animation->IsFinished() != 0;
  switch (kind) {
    case 2:
    case 3: {
      const int l = kind - kKindOffsetX;
      m_offset[l].x = value;
      if (finished) m_target[l].x = value;
      break;
    }
    case 4:
    case 5: {
      const int l = kind - kKindOffsetY;
      m_offset[l].y = value;
      if (finished) m_target[l].y = value;
      const int cl = CurrentLayout();
      // Live events follow the layout on display, even when the animation belongs to the other
      // one. An event goes out just when the centred item differs from the last reported one, not
      // on each animation step.
      if ((m_style & kLiveEvents) != 0 && GetTotalHeight(cl) > 1) {
        const int index = CentredIndex(cl, GetTotalHeight(cl));
        if (index != m_reportedValue) {
          m_reportedValue = index;
          SendEvent(m_id, kEventLive, index);
        }
      }
      if ((m_style & ScrollStyle::kCoupleLayouts) != 0) {
        const int o = 1 - l;
        const int64_t rangeL = int64_t{m_content[l].y} - m_rect[l].height;
        const int64_t rangeO = int64_t{m_content[o].y} - m_rect[o].height;
        // In proportional coupling the other layout is moved by the same share of its scroll
        // range: with ranges of 300 and 150, offset -100 here gives -50 there. A range below 1 on
        // either side puts the other layout at 0, which also avoids dividing by zero.
        if ((m_style & ScrollStyle::kCoupleProportional) != 0) {
          m_offset[o].y = rangeL < 1 || rangeO < 1 ? 0 : Clamp32(m_offset[l].y * rangeO / rangeL);
        } else if (m_rect[o].height < m_content[o].y) {
          // Plain coupling copies the offset itself, but not beyond the point where the other
          // layout's last content reaches the bottom of its box.
          m_offset[o].y = Clamp32(std::max<int64_t>(value, -rangeO));
        }
      }
      break;
    }
    case 8:
    // These kinds change no offset here, yet they still reach the redraw below instead of going to
    // the base class.
    case 19:
      break;
    default:
      CSurf::ApplyAnimation(animation);
      return;
  }
  m_state |= SurfState::kRedraw;
  Invalidate();
}

CSurfAnimation* CSurfScrollSpinner::OnAnimationEnd(CSurfAnimation* animation) {
  // A fling can stop between two items. This runs when a physics curve ends: it takes the nearest
  // item as the value, reports it and hands back a short eased animation that centres it. Other
  // curves get no follow-up, so the centring movement does not start another.
  const int l = CurrentLayout();
  if (animation->GetCurve() != surfcurve::kPhysics) return nullptr;
  const int64_t total = GetTotalHeight(l);
  if (total <= 0 || m_itemHeight <= 0 || GetItemCount() < 1) return nullptr;
  int64_t o = m_offset[l].y;
  if (Wraps()) o = Modulo(o, total);
  const int64_t c = CentrePosition(l, 0);
  m_value = m_reportedValue = CentredIndex(l, total);
  const int64_t at = int64_t{m_value} * m_itemHeight + o;
  // The wrapped offset can leave an exact hit one turn away from c. With total 400 and offset -40,
  // the offset becomes 360, the item is 3 and at is 480 against 80; NearTarget then yields the
  // present offset, an animation of no distance.
  if (at == c) {
    SendValue();
    return nullptr;
  }
  const int64_t offset = m_offset[l].y;
  const int64_t target = NearTarget(offset + c - at, offset, total);
  m_target[l].y = Clamp32(target);
  SendValue();
  return new CSurfAnimation(l, kKindOffsetY + l, m_offset[l].y, Clamp32(target), kSelectMs, 0,
                            surfcurve::kEaseInOut);
}

int CSurfScrollSpinner::OnAllAnimationsEnd() {
  // While a finger holds the wheel, in mode 2 or 3, it must not settle: drag steps are themselves
  // animations of no duration, and settling after them would pull the wheel away from the finger.
  if (m_dragMode != 2 && m_dragMode != 3) SelectIndex(-1, 0);
  return 0;
}

// ---------------------------------------------------------------- input

int CSurfScrollSpinner::HitTest(int /*layout*/, int /*x*/, int /*y*/, CClipStack* /*clip*/) {
  return 0;
}

int CSurfScrollSpinner::OnTouchDown(int layout, int x, int y, int /*keyFlags*/,
                                    CClipStack* /*clip*/) {
  // The touch methods answer 2 for a touch they do not take and 1 for one they do.
  if (IsTouchable(layout) == 0 || (m_style & kDisabled) != 0) return 2;
  const int l = Li(layout);
  if (x < 0 || x > m_rect[l].width || y < 0 || y > m_rect[l].height) return 2;
  // The drag is worked out from the press point and the offset at that moment, not added up move
  // by move, so rounding and skipped moves do not build up. Old velocity samples are dropped so
  // that an earlier gesture cannot feed this fling.
  m_press = m_lastSample = Point{x, y};
  m_offsetAtPress = m_offset[l];
  m_sampleCount = 0;
  m_sampleHead = 0;
  m_lastSampleTime = CSurfAnimation::CounterNow();
  m_state &= ~ScrollState::kMoved;
  // Must be asked before the animations are stopped below, or a press that catches a turning wheel
  // would look like one on a wheel at rest.
  if (OffsetAnimationRuns(l)) m_state |= ScrollState::kMoved;
  StopAnimationKind(kKindOffsetX + l, kAnyLayout);
  StopAnimationKind(kKindOffsetY + l, kAnyLayout);
  m_target[l] = m_offset[l];
  // Mode 2 is a press that has not left the threshold, mode 3 a drag. OnTouchUp uses the
  // difference to tell a tap on an item from a release after dragging.
  m_dragMode = 2;
  return 1;
}

int CSurfScrollSpinner::OnTouchMove(int layout, int x, int y, int keyFlags) {
  const int l = Li(layout);
  if (m_dragMode == 0) {
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
      const int r = c->OnTouchMove(l, ChildX(c, l, x), ChildY(c, l, y, false), keyFlags);
      if (r != 2) return r;
    }
    return 2;
  }
  const int64_t dx = int64_t{x} - m_press.x;
  const int64_t dy = int64_t{y} - m_press.y;
  const int64_t sx = int64_t{x} - m_lastSample.x;
  const int64_t sy = int64_t{y} - m_lastSample.y;
  // Movement of 10 in either direction still counts as a press, 11 as a drag. Children that were
  // offered the press are told once that it is cancelled, since the flag is cleared right after.
  if (std::llabs(dx) > kThreshold || std::llabs(dy) > kThreshold) {
    m_state |= ScrollState::kMoved;
    if ((m_state & ScrollState::kPressOffered) != 0) {
      for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        c->OnTouchCancel(l, ChildX(c, l, x), ChildY(c, l, y, false));
      }
      m_state &= ~ScrollState::kPressOffered;
    }
    if (m_dragMode == 2) m_dragMode = 3;
  }
  const int64_t now = CSurfAnimation::CounterNow();
  const int64_t ms = MsBetween(m_lastSampleTime, now);
  // Very short gaps are not sampled, which also keeps the divisor above zero. The last sample
  // point then stays put, so the distance is counted in the next sample: 12 pixels in 8 ms give
  // 1500 pixels per second.
  if (ms > kSampleEveryMs) {
    m_lastSample = Point{x, y};
    m_lastSampleTime = now;
    m_samples[m_sampleHead] = Sample{Clamp32(sx * 1000 / ms), Clamp32(sy * 1000 / ms), now};
    m_sampleHead = (m_sampleHead + 1) % kSampleCount;
    if (m_sampleCount < kSampleCount) ++m_sampleCount;
  }
  int64_t ny = int64_t{m_offsetAtPress.y} + dy;
  const int64_t total = GetTotalHeight(l);
  if (!Wraps() && total >= 1) {
    const int64_t c = CentrePosition(l, 0);
    // Without wrapping the drag stops with the first item centred at one end and the last at the
    // other: for five items of 40 in a box of 200, from 80 down to -80. The inner minimum keeps
    // the lower bound from passing the upper, which std::clamp requires.
    ny = std::clamp<int64_t>(ny, std::min<int64_t>(c + m_itemHeight - total, c), c);
  }
  StartAnimation(kKindOffsetX + l, m_offset[l].x, 0, 0, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
  StartAnimation(kKindOffsetY + l, m_offset[l].y, Clamp32(ny), 0, 0, surfcurve::kLinear, 1, 0, 0,
                 nullptr);
  m_target[l] = Point{0, Clamp32(ny)};
  return 1;
}

int CSurfScrollSpinner::OnTouchUp(int layout, int x, int y, int keyFlags) {
  const int l = Li(layout);
  if (m_dragMode == 1) {
    // The press had been held back, so the child under the finger receives the press and the
    // release together. The search runs from the last child to the first and ends at the first
    // hit.
    KillTimer(0);
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
      if ((c->GetStateFlags() & ScrollState::kTransformed) != 0) continue;
      const int cx = ChildX(c, l, x);
      const int cy = ChildY(c, l, y, false);
      if (c->HitTest(l, cx, cy, nullptr) != 0) {
        c->OnTouchDown(l, cx, cy, keyFlags, nullptr);
        c->OnTouchUp(l, cx, cy, keyFlags);
        break;
      }
    }
    m_dragMode = 0;
    return 1;
  }
  if (m_dragMode == 2 || m_dragMode == 3) {
    const bool dragged = m_dragMode == 3;
    ReleaseChildrenAfterDrag(l, x, y);
    Point v = EstimateVelocity();
    const int n = GetItemCount();
    const int64_t total = GetTotalHeight(l);
    if (total < 1 || n < 1 || m_itemHeight <= 0) return 1;
    // Without flings the release is a release at rest: the wheel still settles on an item
    // rather than staying between two.
    if ((m_style & kNoFling) != 0) v = Point{};
    v.y = std::clamp(v.y, -kMaxFlingSpeed, kMaxFlingSpeed);
    if (v.y != 0) {
      // A wrapping wheel has no ends, so a fling is limited to four full turns either way: with a
      // total of 400, 1600 from where it starts. Otherwise the bounds are the same as for a drag.
      int64_t lo = int64_t{m_offset[l].y} - 4 * total;
      int64_t hi = int64_t{m_offset[l].y} + 4 * total;
      if (!Wraps()) {
        const int64_t c = CentrePosition(l, 0);
        lo = std::min<int64_t>(c + m_itemHeight - total, c);
        hi = c;
      }
      StartDecelAnimation(kKindOffsetY + l, m_offset[l].y, static_cast<float>(v.y),
                          kFlingDeceleration, Clamp32(lo), Clamp32(hi));
      return 1;
    }
    if (dragged) {
      SelectIndex(-1, 0);
      return 1;
    }
    // A tap selects the item under the finger by its distance from the middle. In a box of 200
    // with items of 40, y 150 is 50 below the middle and (20 + 50) / 40 moves on by one item; y
    // 110 gives 0 and keeps the value.
    const int64_t d = int64_t{y} - m_rect[l].height / 2;
    const int64_t k = d > 0 ? (m_itemHeight / 2 + d) / m_itemHeight
                            : (d - m_itemHeight / 2) / m_itemHeight;
    int64_t index = int64_t{m_value} + k;
    index = Wraps() ? Modulo(index, n) : std::clamp<int64_t>(index, 0, n - 1);
    SelectIndex(static_cast<int>(index), 0);
    return 1;
  }
  if (m_dragMode != 0) {
    m_dragMode = 0;
    return 1;
  }
  // No press is held by the wheel itself, so the release is passed to the children without
  // stopping at the first, and the result stays 2.
  for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
    const bool sticky = (c->GetStyle() & ScrollStyle::kSticky) != 0;
    if (!sticky && (c->GetStateFlags() & ScrollState::kTransformed) != 0) continue;
    c->OnTouchUp(l, ChildX(c, l, x), ChildY(c, l, y, false), keyFlags);
  }
  return 2;
}

void CSurfScrollSpinner::OnTimer() {
  if (m_dragMode == 1) {
    const int l = CurrentLayout();
    // The press has been held long enough to offer it to the children at the point where it began.
    // If one takes it, mode 0 lets later moves and the release go on to the children; if none
    // does, the wheel keeps it and remembers the offer, so that a drag can cancel it.
    m_dragMode = 2;
    CClipStack stack;
    stack.Init(GetScreenRect(l, 0));
    bool taken = false;
    for (CSurf* c = m_pLastChild; c != nullptr && !taken; c = c->GetPrevSibling()) {
      if ((c->GetStateFlags() & ScrollState::kTransformed) != 0) continue;
      if (c->OnTouchDown(l, ChildX(c, l, m_press.x), ChildY(c, l, m_press.y, false), 0, &stack) !=
          2) {
        taken = true;
        m_dragMode = 0;
      }
    }
    if (!taken) m_state |= ScrollState::kPressOffered;
  }
  m_state &= ~ScrollState::kTimerRunning;
}

// The scroll area's forms of these belong to its content model, not the wheel's.
int CSurfScrollSpinner::SetRect(int layout, const CKTRect& rect, int quiet) {
  return CSurf::SetRect(layout, rect, quiet);
}
int CSurfScrollSpinner::OnMouseWheel(int layout, int x, int y, int delta) {
  return CSurf::OnMouseWheel(layout, x, y, delta);
}
void CSurfScrollSpinner::AnimateCommand(int code, int a, int b, int durationMs) {
  CSurf::AnimateCommand(code, a, b, durationMs);
}
int CSurfScrollSpinner::ScrollIntoView(CSurf* descendant) { return CSurf::ScrollIntoView(descendant); }
void CSurfScrollSpinner::ScrollByPage(int layout, int direction) {
  CSurf::ScrollByPage(layout, direction);
}
void CSurfScrollSpinner::MoveToEdge(int layout, int edge, int rowHeight, const CKTRect& rect) {
  CSurf::MoveToEdge(layout, edge, rowHeight, rect);
}

// ---------------------------------------------------------------- drawing

int CSurfScrollSpinner::Render(int alpha, CClipStack* clip, const Matrix4 matrix,
                               CRenderPass* pass) {
  const int layout = pass->layout;
  const int l = Li(layout);
  const int64_t total = GetTotalHeight(l);
  if (total < 1) return 0;
  int a = LayoutAlpha(alpha, pass);
  if (a < 0) return 0;
  // Dimming lowers the opacity in proportion: 200 at a dim level of 51 becomes 200 * 204 / 255 =
  // 160.
  if (pass->dimLevel != 0 && (m_style & SurfStyle::kDimmable) != 0) {
    a = Clamp32(int64_t{a} * (255 - pass->dimLevel) / 255);
  }
  const CKTRect renderRect = GetRenderRect(pass);
  if ((m_style & 0x2300) == 0x2100) {
    clip->PushClipUnclipped(renderRect);
  } else {
    // From here on each early return has to pop this clip, or the surfaces drawn afterwards would
    // be cut by it.
    clip->PushClip(renderRect);
  }
  const CKTRect now = clip->GetClip();
  if (now.width < 1 || now.height < 1) {
    clip->PopClip();
    return 0;
  }
  // The redraw request is cleared before the tests for suspension and opacity, so a wheel that
  // draws nothing for those reasons still counts as rendered.
  m_state = (m_state & ~SurfState::kRedraw) | SurfState::kRendered;
  if ((m_state & SurfState::kSuspended) != 0) {
    clip->PopClip();
    return 0;
  }
  a = Clamp32(int64_t{a} * m_alpha / 255);
  if (a <= 0) {
    clip->PopClip();
    return 0;
  }
  if ((m_state & SurfState::kZoomRectChanged) != 0) {
    std::memset(pass->stencilRect, 0, sizeof(pass->stencilRect));
    m_state &= ~SurfState::kZoomRectChanged;
  }
  if (renderRect.width < 1 || renderRect.height < 1) {
    clip->PopClip();
    return 0;
  }
  const int savedX = pass->offsetX;
  const int savedY = pass->offsetY;
  const CKTRect r = GetBlendedRect(pass);
  Matrix4 own;
  const float* passOn = matrix;
  const bool zoomed = (m_state & SurfState::kZoomed) != 0;
  if (zoomed || m_rotationX[l] != 0 || m_rotationY[l] != 0 || m_rotationZ[l] != 0) {
    // In 64 bits: the pass's offset and the pan may each be near the ends of the range.
    const float cx = static_cast<float>(int64_t{r.x} + r.width / 2 + pass->offsetX + (zoomed ? m_zoomRect.x : 0));
    const float cy = static_cast<float>(int64_t{r.y} + r.height / 2 + pass->offsetY + (zoomed ? m_zoomRect.y : 0));
    Matrix4 tmp;
    // The origin is moved to the centre of the box, then scaled and rotated, then moved back by
    // half the size, so the wheel turns and zooms about its middle. Another order would swing it
    // around a corner.
    MatrixTranslate(cx, cy, 0.0f, matrix, own);
    if (zoomed && (m_zoomRect.width != 1000 || m_zoomRect.height != 1000)) {
      MatrixScale(static_cast<float>(m_zoomRect.width) / 1000.0f,
                  static_cast<float>(m_zoomRect.height) / 1000.0f, 1.0f, own, tmp);
      CopyMatrix(own, tmp);
    }
    if (m_rotationX[l] != 0) {
      MatrixRotateX(static_cast<float>(m_rotationX[l]), own, tmp);
      CopyMatrix(own, tmp);
    }
    if (m_rotationY[l] != 0) {
      MatrixRotateY(static_cast<float>(m_rotationY[l]), own, tmp);
      CopyMatrix(own, tmp);
    }
    if (m_rotationZ[l] != 0) {
      MatrixRotateZ(static_cast<float>(m_rotationZ[l]), own, tmp);
      CopyMatrix(own, tmp);
    }
    MatrixTranslate(static_cast<float>(-r.width / 2), static_cast<float>(-r.height / 2), 0.0f, own,
                    tmp);
    CopyMatrix(own, tmp);
    CopyMatrix(m_renderMatrix, own);
    // The matrix now holds the position, so the offset starts from zero; keeping it would shift
    // the content twice.
    pass->offsetX = 0;
    pass->offsetY = 0;
    passOn = own;
  } else {
    pass->offsetX = Clamp32(int64_t{pass->offsetX} + r.x);
    pass->offsetY = Clamp32(int64_t{pass->offsetY} + r.y);
  }
  bool stencilPushed = false;
  if ((m_style & 0x2300) == 0x2000 && m_pFirstChild != nullptr) {
    stencilPushed = PushStencilClip(passOn, pass, 3, 0) != 0;
  }
  Draw(a, clip, passOn, pass);
  const int savedDim = pass->dimLevel;
  ++pass->depth;
  ++pass->stencilDepth;
  ++pass->noClip;
  pass->dimLevel = std::max(pass->dimLevel, m_dimLevel);
  const int64_t o = Wraps() ? m_offset[l].y % total : m_offset[l].y;
  const int innerX = pass->offsetX;
  const int innerY = pass->offsetY;
  const int w = renderRect.width;
  const int h = renderRect.height;
  // A wrapping wheel draws its items at the offset, one turn above and one turn below. With total
  // 400, offset -350 and a box of 200, the first copy ends at 50 and the one shifted by 400 fills
  // the rest. The copies cover a box no taller than the total.
  const int64_t shifts[3] = {0, -total, total};
  for (int turn = 0; turn < (Wraps() ? 3 : 1); ++turn) {
    const int64_t shift = o + shifts[turn];
    pass->offsetX = innerX;
    pass->offsetY = Clamp32(int64_t{innerY} + shift);
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
      const CKTRect cr = c->GetRect(l);
      const int64_t top = int64_t{cr.y} + shift;
      const int64_t bottom = top + cr.height;
      // Items wholly outside the box are skipped; one that just touches an edge is still drawn.
      if (w < cr.x || int64_t{cr.x} + cr.width < 0 || h < top || bottom < 0) continue;
      c->Render(a, clip, passOn, pass);
    }
  }
  // The pass is shared with the surfaces drawn next, so its depths, dim level and offsets go back
  // to what they were.
  --pass->depth;
  --pass->stencilDepth;
  --pass->noClip;
  pass->dimLevel = savedDim;
  pass->offsetX = savedX;
  pass->offsetY = savedY;
  clip->PopClip();
  if (stencilPushed) PopStencilClip(pass);
  return 1;
}
