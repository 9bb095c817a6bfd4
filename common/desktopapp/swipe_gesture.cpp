/*
 * Turns a long enough horizontal move into one message to the controller, and ties mouse capture
 * to button presses and releases.
 */
#include "swipe_gesture.h"

#include <cstdlib>

#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "window_events.h"

int SendSwipeBeyondHalf(int startX, int x, int layoutWidth) {
  // For a width of 801 the half is 400: a move of 400 still returns 0, one of 401 sends.
  if (std::abs(x - startX) <= layoutWidth / 2) return 0;
  const int32_t direction = x > startX ? 5 : 4;
  CKTMSG message(0, kCodeSwipeGesture, 0, 0);
  message.WriteI32(direction);
  if (CKTServer* server = GetGlobalServer()) {
    server->Send(&message);
  } else {
    LogInfo("swipe dropped: no controller session");
  }
  // Returned without a session too, so the caller stops tracking either way.
  return direction;
}

void CaptureMouseForMessage(uint32_t message) {
  switch (message) {
    case platform::MouseMessage::kLeftDown:
    case platform::MouseMessage::kRightDown:
      platform::CaptureMouse(true);
      break;
    case platform::MouseMessage::kLeftUp:
    case platform::MouseMessage::kRightUp:
      platform::CaptureMouse(false);
      break;
    default:
      break;
  }
}
