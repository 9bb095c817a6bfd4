// CSurf's side of the controller's surface messages: the properties of 20120, the
// kinetic move of 20153 and the position and zoom reports with their acknowledgement.
#include <algorithm>
#include <cstdint>

#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "surf.h"
#include "surf_codes.h"

namespace {

// Only 0 and 1 are valid indexes into m_rect, so the functions here that are handed a layout check
// it with this first.
bool IsLayout(int layout) { return layout == 0 || layout == 1; }

// Without a session the report is logged and lost, not queued. The logged name is picked from two
// codes, so a code other than kCodeScrollPosition appears as ZoomState.
void SendToController(CKTMSG* message) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    const char* name = message->GetCode() == kCodeScrollPosition ? "ScrollPosition" : "ZoomState";
    LogInfo("surface report %s (%d) dropped: no controller session", name, message->GetCode());
    return;
  }
  server->Send(message);
}

}  // namespace

// Alpha, tint strength and dim level animate from the member's present value, style properties
// switch their bit at once, and an unknown code is ignored without a log entry.
void CSurf::SetProperty(int code, int value, int durationMs) {
  switch (code) {
    case 1:
      if (value < 0 || value > 255) {
        LogError("surface %d: alpha %d out of 0..255, bounded", m_id, value);
        value = std::clamp(value, 0, 255);
      }
      StartAnimation(surfkind::kAlpha, m_alpha, value, durationMs, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
      return;
    case 8:
    case 16:
    case 1024:
    case 2048:
    case 8192:
    case 0x80000: {
      bool on = value != 0;
      // A surface that is never cached may not become a cached group by a property.
      if ((code == 8 || code == 16) && (m_style & SurfStyle::kNeverCached) != 0) on = false;
      // The property code doubles as the style bit: code 8192 with a nonzero value sets bit
      // 0x2000, and value 0 clears it.
      const uint32_t bit = static_cast<uint32_t>(code);
      SetStyle(on ? (m_style | bit) : (m_style & ~bit));
      return;
    }
    case 128:
      // No redraw request: the controller follows a reset with its own content.
      m_zoomRect = CKTRect(0, 0, 1000, 1000);
      m_pinchZoom = 1000;
      m_pinchStartZoom = 1000;
      m_pinchPanX = m_pinchPanY = 0;
      m_pinchStartPanX = m_pinchStartPanY = 0;
      m_state &= ~SurfState::kZoomed;
      return;
    case 0x300000:
      m_tintColor = static_cast<uint32_t>(value);
      return;
    case 0x400000:
      StartAnimation(surfkind::kTintStrength, m_tintStrength, value, durationMs, 0, surfcurve::kLinear, 1, 0,
                     0, nullptr);
      return;
    case 0x800000: {
      // Each row is animation kind, start value, end value: property value 0 runs from 180 to 0,
      // value 1 from 0 to -180. The start is fixed, not taken from the surface.
      static const int kFlips[4][3] = {{surfkind::kFlipIn, 180, 0},
                                          {surfkind::kFlipOut, 0, -180},
                                          {surfkind::kFlipBackIn, -180, 0},
                                          {surfkind::kFlipBackOut, 0, 180}};
      // Refused rather than bounded: the value selects a row, and another number would read past
      // the table.
      if (value < 0 || value > 3) return;
      const int* flip = kFlips[value];
      StartAnimation(flip[0], flip[1], flip[2], durationMs, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
      return;
    }
    case 0x20000000:
      // The level scales the children's alpha by (255 - level) / 255: outside 0..255 it
      // would turn it negative or overflow the product.
      if (value < 0 || value > 255) {
        LogError("surface %d: dim level %d out of 0..255, bounded", m_id, value);
        value = std::clamp(value, 0, 255);
      }
      StartAnimation(surfkind::kDim, m_dimLevel, value, durationMs, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
      return;
    default:
      return;
  }
}

void CSurf::Fling(const FlingRecord& fling) {
  if (!IsLayout(fling.layout)) {
    LogError("fling with layout %d refused", fling.layout);
    return;
  }
  const CKTRect& rect = m_rect[fling.layout];
  // The present position becomes the reported one before the axis is looked at, so this also
  // happens for a stop.
  m_reportedX = rect.x;
  m_reportedY = rect.y;
  m_reportThreshold = fling.threshold;
  switch (fling.axis) {
    case -1:
      StopAnimationKind(surfkind::kJogRight, kAnyLayout);
      StopAnimationKind(surfkind::kJogLeft, kAnyLayout);
      // The acknowledgement has to run before the bits are cleared: it sends the last movement
      // only while kReportDue is set. Clearing first would leave the controller with the position
      // from before the stop.
      AckScrollPosition(fling.layout);
      m_state &= ~(SurfState::kReportOutstanding | SurfState::kReportDue);
      return;
    case 2:
      StartJogAnimation(fling.layout, surfkind::kJogLeft, rect.x, fling.leftLimit, fling.speed,
                        fling.threshold);
      return;
    case 3:
      StartJogAnimation(fling.layout, surfkind::kJogRight, rect.x, fling.rightLimit, fling.speed,
                        fling.threshold);
      return;
    default:
      return;
  }
}

// Two bits pace the reports. With nothing due, the acknowledgement ends the wait; with movement
// due, it sends the newest position at once and the wait goes on for that report's own
// acknowledgement.
void CSurf::AckScrollPosition(int layout) {
  if (!IsLayout(layout)) return;
  if ((m_state & SurfState::kReportDue) == 0) {
    m_state &= ~SurfState::kReportOutstanding;
    return;
  }
  // Movement during the wait is summed into one report; it stays outstanding.
  m_state &= ~SurfState::kReportDue;
  SendScrollPosition(layout, 1);
  m_reportedX = m_rect[layout].x;
  m_reportedY = m_rect[layout].y;
}

// A surface without a parent sends nothing, because the message begins with the parent's id. The
// order of the writes is the wire format.
void CSurf::SendScrollPosition(int layout, int flag) {
  if (m_pParent == nullptr || !IsLayout(layout)) return;
  CKTMSG message(0, kCodeScrollPosition, 0, 0);
  message.WriteI32(m_pParent->GetId());
  message.WriteI32(m_id);
  message.WriteI32(m_rect[layout].x);
  message.WriteI32(m_rect[layout].y);
  message.WriteU8(static_cast<uint8_t>(flag));
  SendToController(&message);
}

// Scale x and y are written before pan x and y, the reverse of their order in the rect. The
// progress flag is reduced to 0 or 1.
void CSurf::SendZoomState(int inProgress) {
  if (m_pParent == nullptr) return;
  // The zoom rect holds pan x, pan y, scale x, scale y.
  CKTMSG message(0, kCodeZoomState, 0, 0);
  message.WriteI32(m_pParent->GetId());
  message.WriteI32(m_id);
  message.WriteI32(inProgress != 0 ? 1 : 0);
  message.WriteI32(m_zoomRect.width);
  message.WriteI32(m_zoomRect.height);
  message.WriteI32(m_zoomRect.x);
  message.WriteI32(m_zoomRect.y);
  SendToController(&message);
}
