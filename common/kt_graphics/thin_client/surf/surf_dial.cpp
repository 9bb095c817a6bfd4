/*
 * Turns a finger's path around a surface's centre into a rotation and a stream of controller
 * events. OnTouchDown stores the start point, start rotation and start angle. OnTouchMove works
 * out the total sweep from them, counting full turns in m_turns, then reports it and rotates the
 * surface. OnTouchUp and OnTouchCancel end the grab, and m_grabbed makes all three ignore touches
 * that did not begin with one.
 */
#include "surf_dial.h"

#include <cmath>
#include <cstdint>

#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "surf_codes.h"
#include "surf_factory.h"

namespace {

constexpr int kDialCode = 80;
constexpr double kRadiansPerDegree = 0.017453292519943295;

CSurf* MakeDial(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                int /*typeCode*/) {
  return new CSurfDial(parent, id, rect0, rect1);
}

// The float total truncated towards zero; a total beyond the int range (endless turning)
// stays at its end instead of being undefined.
int TruncateTotal(float total) {
  // The negated comparison also catches NaN, which ends up as INT32_MIN. The upper bound below is
  // 2 to the power 31 because a float cannot hold INT32_MAX exactly.
  if (!(total > -2147483648.0f)) return INT32_MIN;
  if (!(total < 2147483648.0f)) return INT32_MAX;
  return static_cast<int>(total);
}

}  // namespace

CSurfDial::CSurfDial(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, kDialCode) {}

void CSurfDial::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  CKTRect touch0;
  CKTRect touch1;
  msg->ReadRect16(touch0);
  msg->ReadRect16(touch1);
  const int32_t step = msg->ReadI32();
  // Everything is read into locals first, so a short message leaves the old touch rects and step
  // in place.
  if (msg->HasError()) {
    LogError("dial %d: configuration ends early", m_id);
    return;
  }
  m_touchRect[0] = touch0;
  m_touchRect[1] = touch1;
  m_step = step;
}

// Adding 180 moves atan2's range to 0..360. The seam lies left of the centre: a point straight
// right gives 180, one straight left gives 360.
float CSurfDial::AngleAt(int layout, int x, int y) const {
  const CKTRect own = GetRect(layout);
  const int cx = own.width / 2;
  const int cy = own.height / 2;
  const double dx = static_cast<double>(x) - cx;
  const double dy = static_cast<double>(y) - cy;
  return static_cast<float>(std::atan2(dy, dx) / kRadiansPerDegree + 180.0);
}

void CSurfDial::SendEvent(int subCode, int value) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogInfo("dial %d: event %d dropped: no controller session", m_id, subCode);
    return;
  }
  CKTMSG message(0, kCodeSurfaceEvent, 0, 0);
  message.WriteI32(m_id);
  message.WriteI32(subCode);
  message.WriteI32(value);
  server->Send(&message);
}

int CSurfDial::HitTest(int layout, int x, int y, CClipStack* /*clip*/) {
  if (IsTouchable(layout) == 0 || (layout != 0 && layout != 1)) return 0;
  const CKTRect& touch = m_touchRect[layout];
  return !touch.IsEmpty() && touch.Contains(x, y) ? 2 : 0;
}

int CSurfDial::OnTouchDown(int layout, int x, int y, int /*keyFlags*/, CClipStack* /*clip*/) {
  if (layout != 0 && layout != 1) return 2;
  CKTRect area = m_touchRect[layout];
  // Without a touch rect for the layout the whole dial takes presses.
  if (area.width <= 0 || area.height <= 0) area = GetLayoutSizeRect(layout);
  if (!area.Contains(x, y)) return 2;
  SendEvent(surfevent::kDialGrab, 1);
  m_grabbed = true;
  m_startX = x;
  m_startY = y;
  m_startRotation = GetRotation(2);
  m_previousAngle = AngleAt(layout, x, y);
  m_turns = 0;
  m_stepIndex = 0;
  return 1;
}

int CSurfDial::OnTouchMove(int layout, int x, int y, int /*keyFlags*/) {
  if (!m_grabbed) return 2;
  const float startAngle = AngleAt(layout, m_startX, m_startY);
  const float angle = AngleAt(layout, x, y);
  // Crossing between the last and the first quarter counts a turn.
  if (angle >= 0 && angle <= 90 && m_previousAngle > 270 && m_previousAngle <= 360) {
    // From 350 to 10 degrees the plain difference is -340; the counted turn makes the total 20.
    // The bound keeps the counter from overflowing.
    if (m_turns < INT32_MAX) ++m_turns;
  } else if (angle >= 270 && angle <= 360 && m_previousAngle >= 0 && m_previousAngle < 90) {
    if (m_turns > INT32_MIN) --m_turns;
  }
  const float total = (angle - startAngle) + static_cast<float>(m_turns) * 360.0f;
  m_previousAngle = angle;
  const int degrees = TruncateTotal(total);
  SendEvent(surfevent::kDialTurn, degrees);
  if (m_step != 0) {
    // Division truncates towards zero: with a step of 15, 47 degrees is index 3 and -14 to 14 is
    // index 0. 64 bits keep INT32_MIN / -1 from overflowing.
    const int64_t index = int64_t{degrees} / m_step;
    if (index != m_stepIndex) {
      if (g_pMainWnd != nullptr) g_pMainWnd->OnDialStep();
      m_stepIndex = index;
    }
  }
  // The total is added to the rotation at the press, not to the current one, so truncated
  // fractions do not build up.
  SetRotation(2, ClampToInt32(int64_t{degrees} + m_startRotation));
  Invalidate();
  return 1;
}

int CSurfDial::OnTouchUp(int /*layout*/, int /*x*/, int /*y*/, int /*keyFlags*/) {
  if (!m_grabbed) return 2;
  m_grabbed = false;
  SendEvent(surfevent::kDialGrab, 0);
  return 1;
}

int CSurfDial::OnTouchCancel(int /*layout*/, int /*x*/, int /*y*/) {
  if (!m_grabbed) return 2;
  m_grabbed = false;
  SendEvent(surfevent::kDialGrab, 0);
  return 1;
}

void RegisterDialSurfClass() { RegisterSurfClass(kDialCode, &MakeDial); }
