/*
 * Moves numbers, rectangles and colours from a start to an end over time. Step receives the
 * current counter, turns the time since the start into a value, stores it and answers whether
 * there is something to apply, while m_finished tells that the animation is over. The derived
 * types either reuse the base's timing or replace it with motion by speed. Once m_changed is set
 * the base refuses a new start time, so a common one has to be given before the first step that
 * moves the value.
 */
#include "surf_animation.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "isqrt.h"
#include "ktdc.h"
#include "ktreport.h"
#include "ktticks.h"
#include "surf.h"
#include "surf_animation_curves.h"
#include "tick_clock.h"

namespace {

// The toolkit's assertion lines, as the controller knows them.
const char kSourceFile[] = "surf_animation.cpp";
constexpr int kLineLinearRising = 287;
constexpr int kLineLinearFalling = 293;

constexpr uint32_t kFlagHalfwayOpaque = 0x400;
constexpr uint32_t kFlagHalfwayClear = 0x800;
constexpr int kFollowMinimumMs = 10;
constexpr int kFollowCatchUpMs = 200;

int32_t Saturate(int64_t value) { return ClampToInt32(value); }

}  // namespace

// ---- CSurfAnimation ----

int64_t CSurfAnimation::CounterNow() { return platform::GetPerfCounter(); }

int64_t CSurfAnimation::CounterFrequency() {
  int64_t frequency = GetTimerFrequencyB();
  return frequency > 0 ? frequency : platform::GetPerfFrequency();
}

// Equal ends or no positive time make the duration 0, and the base Step then finishes at its first
// call. A negative delay counts as none.
CSurfAnimation::CSurfAnimation(int layout, int kind, int from, int to, int durationMs,
                               int delayMs, int curve)
    : m_kind(kind),
      m_current(from),
      m_from(from),
      m_to(to),
      // A negative duration from the controller means no time at all.
      m_duration(durationMs > 0 && from != to ? durationMs : 0),
      m_delay(delayMs > 0 ? delayMs : 0),
      m_curve(curve),
      m_startTime(CounterNow()),
      m_layout(layout) {
  SetCurveFactors();
}

CSurfAnimation::~CSurfAnimation() = default;

// Starts from neutral factors, so ramps of an earlier duration never survive. Only the ease curve
// with a positive duration gets ramps; if they turn out unusable, Step falls back to the linear
// curve.
void CSurfAnimation::SetCurveFactors() {
  m_acceleration = 1.0f;
  m_rate = 1;
  m_rampTime = 0;
  m_rampValue = 0;
  m_rampsUsable = false;
  if (m_curve != surfcurve::kEaseInOut || m_duration <= 0) {
    return;
  }
  surfcurve::EaseFactors f = surfcurve::NumberEaseFactors(m_duration);
  m_rampTime = f.rampTime;
  m_rampsUsable = f.usable;
  if (f.usable) {
    m_acceleration = f.acceleration;
    m_rate = f.rate;
    m_rampValue = f.rampValue;
  }
}

void CSurfAnimation::SetStartTime(int64_t time) {
  if (!m_changed) {
    m_startTime = time;
  }
}

int CSurfAnimation::GetProgress() {
  if (m_from == m_to) {
    return 1000;
  }
  // Both differences keep their sign, so falling values work too: from 200 to 100 at 150 gives -50
  // * 1000 / -100 = 500.
  return Saturate((int64_t{m_current} - m_from) * 1000 / (int64_t{m_to} - m_from));
}

CKTRect CSurfAnimation::GetTargetRect() { return CKTRect(); }

CKTRect CSurfAnimation::GetCurrentRect() { return CKTRect(); }

uint32_t CSurfAnimation::GetColor() { return 0; }

int CSurfAnimation::RetargetRect(const CKTRect&) { return 0; }

int CSurfAnimation::Retarget(int to, int durationMs) {
  // The new leg starts where the value stands, so there is no jump. The delay and the pause are
  // kept and count again from the new start time.
  m_from = m_current;
  m_to = to;
  m_duration = durationMs > 0 && m_from != m_to ? durationMs : 0;
  m_finished = 0;
  m_startTime = CounterNow();
  // The ramps belong to the duration: stale ones would make the value jump at the end.
  SetCurveFactors();
  return 1;
}

int64_t CSurfAnimation::GetElapsedMs(int64_t now) const {
  return surfcurve::ElapsedMs(now, m_startTime, CounterFrequency());
}

// With 500 ms elapsed, a delay of 200 and a pause of 50 the animation has moved for 250 ms, or for
// its duration if that is shorter.
int64_t CSurfAnimation::GetMovingMs(int64_t now) const {
  int64_t e = GetElapsedMs(now);
  e = e > m_delay ? e - m_delay : 0;
  // Like the delay: a pause added while the animation runs holds it, never runs it back.
  e = e > m_pause ? e - m_pause : 0;
  return e < m_duration ? e : m_duration;
}

int CSurfAnimation::Step(int64_t now) {
  // With no time to divide by, the value jumps to the end. The answer is 1 even if it stood there
  // already, so the caller can still apply it.
  if (m_duration <= 0) {
    m_finished = 1;
    m_current = m_to;
    return 1;
  }
  ++m_steps;
  int64_t e = GetMovingMs(now);
  int32_t value;
  if (m_curve == surfcurve::kEaseInOut && m_rampsUsable) {
    surfcurve::EaseFactors f;
    f.acceleration = m_acceleration;
    f.rate = m_rate;
    f.rampTime = m_rampTime;
    f.rampValue = m_rampValue;
    f.usable = true;
    value = surfcurve::NumberEaseValue(f, m_duration, e, m_from, m_to);
  } else if (m_curve == surfcurve::kDecelerate) {
    value = surfcurve::NumberDecelerateValue(m_duration, e, m_from, m_to);
  } else {
    // Also reached by an ease curve too short for ramps. A value outside the two ends is reported
    // but still used.
    value = surfcurve::NumberLinearValue(m_duration, e, m_from, m_to);
    if (m_to >= m_from && (value < m_from || value > m_to)) {
      ReportAssertion(kSourceFile, kLineLinearRising, 1);
    } else if (m_to < m_from && (value > m_from || value < m_to)) {
      ReportAssertion(kSourceFile, kLineLinearFalling, 1);
    }
  }
  int changed;
  if (e >= m_duration) {
    m_finished = 1;
    changed = value != m_current;
    value = m_to;
  } else {
    changed = value != m_current;
    // Rounding can reach the end value before the time is up; nothing is left to move, so it ends
    // early.
    if (value == m_to) {
      m_finished = 1;
    }
  }
  if (changed) {
    m_changed = 1;
    m_current = value;
  }
  return changed;
}

int CSurfAnimation::GetVelocity() {
  int64_t e = GetMovingMs(CounterNow());
  surfcurve::EaseFactors f;
  f.acceleration = m_acceleration;
  f.rate = m_rate;
  f.rampTime = m_rampTime;
  f.rampValue = m_rampValue;
  f.usable = m_rampsUsable;
  return surfcurve::NumberVelocity(m_curve, f, m_duration, e, m_from, m_to);
}

void CSurfAnimation::SetKey(const int key[2]) {
  m_key[0] = key[0];
  m_key[1] = key[1];
}

void CSurfAnimation::GetKey(int key[2]) const {
  key[0] = m_key[0];
  key[1] = m_key[1];
}

bool CSurfAnimation::KeyEquals(const int key[2]) const {
  return m_key[0] == key[0] && m_key[1] == key[1];
}

bool CSurfAnimation::IsPastHalf() const {
  if ((m_flags & (kFlagHalfwayOpaque | kFlagHalfwayClear)) == 0) {
    return false;
  }
  // From 0 to 255 the middle is 127, so 128 is past it; on the way from 255 to 0 it is 126.
  // Standing exactly on the middle is not past.
  int64_t middle = (int64_t{m_from} + m_to) / 2;
  return m_to >= m_from ? m_current > middle : m_current < middle;
}

// Hands out each halfway alpha once by clearing its flag; -1 means none is due. With both flags
// set, opaque comes first and clear at the next call.
int CSurfAnimation::TakeHalfwayAlpha() {
  if (m_flags & kFlagHalfwayOpaque) {
    m_flags &= ~kFlagHalfwayOpaque;
    return 255;
  }
  if (m_flags & kFlagHalfwayClear) {
    m_flags &= ~kFlagHalfwayClear;
    return 0;
  }
  return -1;
}

// ---- CSurfAnimationPosition ----

CSurfAnimationPosition::CSurfAnimationPosition(int layout, int kind, uint32_t flags,
                                               const CKTRect& from, const CKTRect& to,
                                               int durationMs, int delayMs, int curve,
                                               int endMode)
    : CSurfAnimation(layout, kind, 0, 1000, durationMs, delayMs, curve),
      m_fromRect(from),
      m_toRect(to),
      m_currentRect(from) {
  // The base runs from 0 to 1000 whatever the rectangles are, so equal rectangles still keep their
  // duration.
  m_flags = flags;
  m_endMode = endMode;
  surfcurve::EaseFactors f = surfcurve::RectEaseFactors(curve, m_duration);
  m_acceleration = f.acceleration;
  m_rate = f.rate;
  m_rampTime = f.rampTime;
  m_rampValue = f.rampValue;
  m_rampsUsable = f.usable;
}

int CSurfAnimationPosition::Step(int64_t now) {
  ++m_steps;
  // Following comes before the duration check because it uses neither duration nor delay; it ends
  // on reaching its target.
  if (m_curve == surfcurve::kFollow) {
    return StepFollow(now);
  }
  if (m_duration <= 0) {
    m_progress = 1000;
    // A nudge returns to where it began, so its end is the start rectangle.
    m_currentRect = m_kind == surfkind::kNudge ? m_fromRect : m_toRect;
    m_finished = 1;
    return 1;
  }
  int64_t e = GetMovingMs(now);
  if (m_kind == surfkind::kNudge) {
    return StepNudge(e);
  }
  return StepPath(e);
}

int CSurfAnimationPosition::StepFollow(int64_t now) {
  int64_t elapsed = GetElapsedMs(now);
  // The start time is left alone here, so short steps add up until one is long enough.
  if (elapsed < kFollowMinimumMs) {
    return 0;
  }
  int64_t dx = int64_t{m_toRect.x} - m_currentRect.x;
  int64_t dy = int64_t{m_toRect.y} - m_currentRect.y;
  int64_t distance = ISqrt64(dx * dx + dy * dy);
  // Only x and y change on the way; the target's width and height are taken on arrival.
  if (distance == 0) {
    m_progress = 1000;
    m_currentRect = m_toRect;
    m_finished = 1;
    return 1;
  }
  // With 60 across and 80 down the distance is 100; 20 ms give a travel of 100 * 20 / 200 = 10, so
  // it moves 6 and 8. From 200 ms on it covers the whole distance.
  int64_t travel = distance * elapsed / kFollowCatchUpMs;
  if (travel > distance) travel = distance;
  if (travel < 1) travel = 1;
  int64_t moveX = dx * travel / distance;
  int64_t moveY = dy * travel / distance;
  // Integer division can lose a small part of the move: dx 1 in a distance of 100 would give 0.
  // One unit keeps that axis moving.
  if (moveX == 0 && dx != 0) moveX = dx > 0 ? 1 : -1;
  if (moveY == 0 && dy != 0) moveY = dy > 0 ? 1 : -1;
  m_currentRect.x = Saturate(m_currentRect.x + moveX);
  m_currentRect.y = Saturate(m_currentRect.y + moveY);
  m_startTime = now;
  return 1;
}

int CSurfAnimationPosition::StepNudge(int64_t e) {
  m_changed = 1;
  if (e < m_duration) {
    // Half a sine wave goes out and comes back: with an offset of 40 and 200 ms, 50 ms give 40 x
    // 0.707, cut to 28.
    double h = std::sin(static_cast<double>(e) * 3.14159 / m_duration);
    CKTRect rect = m_fromRect;
    rect.x = Saturate(rect.x + static_cast<int64_t>((int64_t{m_toRect.x} - m_fromRect.x) * h));
    rect.y = Saturate(rect.y + static_cast<int64_t>((int64_t{m_toRect.y} - m_fromRect.y) * h));
    if (rect == m_currentRect) {
      return 0;
    }
    m_currentRect = rect;
    return 1;
  }
  m_progress = 1000;
  m_currentRect = m_fromRect;
  m_finished = 1;
  return 1;
}

int CSurfAnimationPosition::StepPath(int64_t e) {
  if (e >= m_duration) {
    m_progress = 1000;
    m_currentRect = m_toRect;
    m_finished = 1;
    return 1;
  }
  surfcurve::EaseFactors f;
  f.acceleration = m_acceleration;
  f.rate = m_rate;
  f.rampTime = m_rampTime;
  f.rampValue = m_rampValue;
  f.usable = m_rampsUsable;
  int64_t p = surfcurve::RectProgress1024(m_curve, f, m_duration, e);
  m_progress = static_cast<int>((p * 1000) >> 10);
  // Blends the four edges, then takes the size from them. The + 1 below counts both edges: a left
  // of 10 and a right of 19 give a width of 10.
  int32_t left = surfcurve::BlendEdge(m_fromRect.x, m_toRect.x, p);
  int32_t top = surfcurve::BlendEdge(m_fromRect.y, m_toRect.y, p);
  int32_t right = surfcurve::BlendEdge(m_fromRect.Right(), m_toRect.Right(), p);
  int32_t bottom = surfcurve::BlendEdge(m_fromRect.Bottom(), m_toRect.Bottom(), p);
  CKTRect rect(left, top, Saturate(int64_t{right} - left + 1), Saturate(int64_t{bottom} - top + 1));
  if (rect == m_currentRect) {
    return 0;
  }
  m_changed = 1;
  m_currentRect = rect;
  return 1;
}

int CSurfAnimationPosition::RetargetRect(const CKTRect& rect) {
  if (m_curve == surfcurve::kEaseInOut) {
    m_curve = surfcurve::kLinear;
    m_rampsUsable = false;
  }
  // The other curves begin a new leg from the present rectangle, with the full duration again.
  // Following needs no start rectangle, as it steps from the current one.
  if (m_curve != surfcurve::kFollow) {
    m_startTime = CounterNow();
    m_fromRect = m_currentRect;
  }
  m_toRect = rect;
  return 1;
}

// ---- CSurfAnimationTransform ----

CSurfAnimationTransform::CSurfAnimationTransform(int layout, CSurf* own, CSurf* other, int mode,
                                                 uint32_t flags, int durationMs, int delayMs,
                                                 int curve, int endMode)
    : CSurfAnimation(layout, surfkind::kTransform, 0, 1000, durationMs, delayMs, curve),
      m_pOwn(own),
      m_pOther(other),
      m_mode(mode) {
  m_flags = flags;
  m_endMode = endMode;
}

// The time is ignored; this call takes the rectangles, so it must come before the first Step. Mode
// 0 goes from the other surface to this one, mode 1 the other way; other modes leave the
// rectangles as they are.
void CSurfAnimationTransform::SetStartTime(int64_t) {
  if (m_pOwn == nullptr || m_pOther == nullptr) {
    return;
  }
  if (m_mode == 0) {
    m_fromRect = m_pOther->GetScreenRect(m_layout, 0);
    m_toRect = m_pOwn->GetAbsoluteRect(m_layout);
  } else if (m_mode == 1) {
    m_fromRect = m_pOwn->GetScreenRect(m_layout, 0);
    m_toRect = m_pOther->GetAbsoluteRect(m_layout);
  }
}

int CSurfAnimationTransform::Step(int64_t now) {
  ++m_steps;
  int64_t e = GetElapsedMs(now);
  int64_t perMille;
  if (m_duration <= 0 || e > m_duration) {
    perMille = 1000;
    m_finished = 1;
  } else {
    perMille = e * 1000 / m_duration;
  }
  // At 250 per mille, 100 and 300 blend to (100 * 750 + 300 * 250) / 1000 = 150.
  auto blend = [perMille](int32_t a, int32_t b) {
    return Saturate((int64_t{a} * (1000 - perMille) + int64_t{b} * perMille) / 1000);
  };
  CKTRect rect(blend(m_fromRect.x, m_toRect.x), blend(m_fromRect.y, m_toRect.y),
               blend(m_fromRect.width, m_toRect.width), blend(m_fromRect.height, m_toRect.height));
  // Stored before the comparison: the progress advances even when the rounded rectangle does not,
  // and the end may then show only in m_finished.
  m_current = static_cast<int>(perMille);
  if (rect == m_currentRect) {
    return 0;
  }
  m_changed = 1;
  m_currentRect = rect;
  return 1;
}

// ---- CSurfAnimationColor ----

CSurfAnimationColor::CSurfAnimationColor(int kind, uint32_t fromColor, uint32_t toColor,
                                         int durationMs, int key)
    : CSurfAnimation(0, kind, 0, 100, durationMs, 0, surfcurve::kLinear),
      m_fromColor(fromColor),
      m_toColor(toColor) {
  m_key[0] = key;
  m_key[1] = 0;
}

uint32_t CSurfAnimationColor::GetColor() {
  // The base steps m_current from 0 to 100, which serves as the percentage.
  return BlendColorPercent(m_fromColor, m_toColor, m_current);
}

// ---- CSurfJogAnimation ----

CSurfJogAnimation::CSurfJogAnimation(int layout, int kind, int from, int limit, int speed,
                                     int /*threshold*/)
    : CSurfAnimation(layout, kind, from, limit, 0, 0, surfcurve::kLinear), m_speed(speed) {
  m_endMode = 1;
}

int CSurfJogAnimation::Step(int64_t now) {
  ++m_steps;
  // The speed is the controller's number and the elapsed time unbounded: the distance is
  // clamped far beyond the int range (the value is saturated to it below), so neither the
  // product nor the sums overflow.
  constexpr int64_t kFar = int64_t{1} << 40;
  const __int128 distance = static_cast<__int128>(GetElapsedMs(now)) * m_speed / 1000;
  const int64_t travelled =
      distance > kFar ? kFar : distance < -kFar ? -kFar : static_cast<int64_t>(distance);
  int64_t value = m_current;
  if (m_kind == surfkind::kJogLeft) {
    // Measured from m_from each time, so rounding does not add up: 300 units per second for 50 ms
    // give 15.
    value = int64_t{m_from} - travelled;
    if (value <= m_to) {
      value = m_to;
      m_finished = 1;
    }
  } else if (m_kind == surfkind::kJogRight) {
    value = int64_t{m_from} + travelled;
    if (value >= m_to) {
      value = m_to;
      m_finished = 1;
    }
  } else if (m_kind >= 52 && m_kind <= 54) {
    // These kinds fall without a limit, and this step never finishes them.
    value = int64_t{m_from} - travelled;
  } else if (m_kind >= 86 && m_kind <= 88) {
    if (m_from > m_to) {
      value = int64_t{m_from} - travelled;
      if (value <= m_to) value = m_to;
    } else {
      value = int64_t{m_from} + travelled;
      if (value >= m_to) value = m_to;
    }
    if (value == m_to) {
      m_finished = 1;
    }
  }
  int32_t next = Saturate(value);
  // The finishing step answers 1 even if the value stood at the limit already.
  if (next == m_current && !m_finished) {
    return 0;
  }
  m_current = next;
  return 1;
}

// ---- CSurfDecelAnimation ----

CSurfDecelAnimation::CSurfDecelAnimation(int layout, int kind, int from, float velocity,
                                         float deceleration, int minimum, int maximum)
    : CSurfAnimation(layout, kind, from, from, 0, 0, surfcurve::kPhysics),
      m_velocity(velocity),
      m_deceleration(deceleration),
      m_minimum(minimum),
      m_maximum(maximum) {
  // The base was given equal ends and so set the duration to 0; the real one follows from the
  // velocity and the deceleration.
  m_duration = surfcurve::DecelDuration(velocity, deceleration);
}

int CSurfDecelAnimation::GetVelocity() {
  if (m_finished || m_duration <= 0) return 0;
  int64_t e = GetElapsedMs(CounterNow());
  e = e > m_pause ? e - m_pause : 0;
  if (e >= m_duration) return 0;
  // The sign turns the deceleration against the motion. At 1000 units per second slowed by 500,
  // 1000 ms leave 500.
  const double sign = m_velocity > 0 ? 1.0 : -1.0;
  const double v = static_cast<double>(m_velocity) -
                   sign * static_cast<double>(m_deceleration) * static_cast<double>(e) / 1000.0;
  return static_cast<int>(v);
}

int CSurfDecelAnimation::Step(int64_t now) {
  if (m_duration <= 0) {
    m_finished = 1;
    return 1;
  }
  ++m_steps;
  int64_t e = GetElapsedMs(now);
  e = e > m_pause ? e - m_pause : 0;
  if (e >= m_duration) {
    e = m_duration;
    m_finished = 1;
  }
  int32_t value = surfcurve::DecelValue(m_from, m_velocity, m_deceleration, e);
  if (value == m_current) {
    return 0;
  }
  if (value > m_maximum) {
    // Crossing a bound from inside ends the fling there: with maximum 100, going from 90 to 130
    // gives 100, finished. One that starts outside is first put on the bound and does not end by
    // this check.
    if (m_current <= m_maximum) m_finished = 1;
    value = m_maximum;
  } else if (value < m_minimum) {
    if (m_current >= m_minimum) m_finished = 1;
    value = m_minimum;
  }
  m_changed = 1;
  m_current = value;
  return 1;
}
