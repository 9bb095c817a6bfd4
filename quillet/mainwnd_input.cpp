// The configurator's input: mouse and wheel into the surface tree under the tree lock, a
// swipe over empty space as 20220, keys to the key listeners, the focused handler or the
// controller (20256), and the system menu's two items.
#include <cstdlib>

#include "aboutbox.h"
#include "clip_stack.h"
#include "gl_window.h"
#include "key_event_handler.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "swipe_gesture.h"
#include "window_events.h"

namespace {

constexpr uint16_t kCodeKeyInput = 20256;
constexpr uint32_t kRightButtonFlag = 2;
constexpr int kWheelStep = 32;

// Nothing is kept for later: without a session the message is logged and lost. The message stays
// the caller's, which is why SendKeyInput can build it on its stack.
void SendToController(CKTMSG* message) {
  if (CKTServer* session = GetGlobalServer()) {
    session->Send(message);
  } else {
    LogInfo("input dropped: no controller session");
  }
}

// The pair means different things by caller: OnKeyDown passes the virtual key and lParam, OnChar
// the character and its modifier word. Both go out under the same code.
void SendKeyInput(int32_t a, int32_t b) {
  CKTMSG message(0, kCodeKeyInput, 0, 0);
  message.WriteI32(a);
  message.WriteI32(b);
  SendToController(&message);
}

// One matching bit is enough, so passing the left and right Ctrl bits together asks for either
// key.
bool Has(uint32_t modifiers, uint32_t bits) { return (modifiers & bits) != 0; }

}  // namespace

void CMainWnd::OnMouse(uint32_t message, int x, int y, uint32_t keyFlags) {
  if (!HasWindow() || m_destroyed) return;
  const int layout = GetLayoutIndex();
  const CKTRect size = GetRect(layout);
  switch (message) {
    case platform::MouseMessage::kMove: {
      // Both far edges count as inside: with a width of 800, x = 800 still passes and 801 is
      // dropped. A dropped move doesn't advance a swipe either.
      if (x < 0 || x > size.width || y < 0 || y > size.height) return;
      int kind = 1;
      {
        // The hit test runs after the move, under the same lock, so it sees the tree as the move
        // left it. The lock is released before the cursor is set.
        CKTLock lock(GetTreeLock());
        OnTouchMove(layout, x, y, static_cast<int>(keyFlags));
        CClipStack clip;
        clip.Init(GetLayoutSizeRect(layout));
        kind = HitTestHover(0, x, y, &clip);
      }
      SetCursorKind(kind == 0 ? 1 : kind);
      return;
    }
    case platform::MouseMessage::kLeftDown:
    case platform::MouseMessage::kRightDown: {
      CaptureMouseForMessage(message);
      // Both buttons share the touch path; this bit is what tells the surfaces that it was the
      // right one.
      if (message == platform::MouseMessage::kRightDown) keyFlags |= kRightButtonFlag;
      CKTLock lock(GetTreeLock());
      CClipStack clip;
      clip.Init(GetLayoutSizeRect(layout));
      OnTouchDown(layout, x, y, static_cast<int>(keyFlags), &clip);
      return;
    }
    case platform::MouseMessage::kLeftUp:
    case platform::MouseMessage::kRightUp: {
      CaptureMouseForMessage(message);
      if (message == platform::MouseMessage::kRightUp) keyFlags |= kRightButtonFlag;
      CKTLock lock(GetTreeLock());
      OnTouchUp(layout, x, y, static_cast<int>(keyFlags));
      return;
    }
    default:
      ReportAssertion(__FILE__, __LINE__, 1);
      return;
  }
}

void CMainWnd::OnMouseWheel(int x, int y, int delta) {
  if (!HasWindow() || m_destroyed) return;
  CKTLock lock(GetTreeLock());
  // Only the sign of delta counts: -120 and -1 both give -32, and 0 gives +32.
  CSurf::OnMouseWheel(GetLayoutIndex(), x, y, delta < 0 ? -kWheelStep : kWheelStep);
}

int CMainWnd::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  // A touch outside the focused handler's surface takes its focus away.
  if (m_keyFocus != nullptr) {
    CSurf* surface = m_keyFocus->GetSurface();
    if (surface == nullptr || !surface->GetScreenRect(layout, 0).Contains(x, y)) {
      CKeyEventHandler* handler = m_keyFocus;
      // Cleared before the call, so code reached from KillFocus no longer finds this handler as
      // the focused one.
      m_keyFocus = nullptr;
      handler->KillFocus();
    }
  }
  const int result = CSurf::OnTouchDown(layout, x, y, keyFlags, clip);
  // Only a result of 2 starts a swipe, and the caller then gets 1; other results pass through
  // unchanged.
  if (result != 2) return result;
  m_swipeStartX = x;
  m_swipeStartY = y;
  CMainWndCore::SetStateFlags(GetStateFlags() | QuilletState::kSwipeTracking);
  return 1;
}

// While a swipe is tracked, moves don't reach the surfaces. A nonzero result from the swipe helper
// ends the tracking, so later moves of the same press go to the tree again.
int CMainWnd::OnTouchMove(int layout, int x, int y, int keyFlags) {
  if ((GetStateFlags() & QuilletState::kSwipeTracking) == 0) {
    return CSurf::OnTouchMove(layout, x, y, keyFlags);
  }
  if (SendSwipeBeyondHalf(m_swipeStartX, x, GetRect(layout).width) != 0) {
    CMainWndCore::SetStateFlags(GetStateFlags() & ~QuilletState::kSwipeTracking);
  }
  return 1;
}

int CMainWnd::OnTouchUp(int layout, int x, int y, int keyFlags) {
  // Releasing either button ends the tracking, and the surfaces still get the release.
  CMainWndCore::SetStateFlags(GetStateFlags() & ~QuilletState::kSwipeTracking);
  return CSurf::OnTouchUp(layout, x, y, keyFlags);
}

void CMainWnd::OnKeyDown(uint32_t virtualKey, uint32_t lParam, uint32_t modifiers) {
  for (int i = 0; i < m_keyListenerCount; ++i) {
    if (m_keyListeners[i]->FilterKeyDown(static_cast<int>(virtualKey)) != 0) return;
  }
  CKeyEventHandler* focus = GetKeyFocus();
  if (focus == nullptr) {
    SendKeyInput(static_cast<int32_t>(virtualKey), static_cast<int32_t>(lParam));
    return;
  }
  const bool ctrl = Has(modifiers, platform::InputModifier::kLeftCtrl |
                                       platform::InputModifier::kRightCtrl);
  // AltGr is commonly reported as Ctrl plus right Alt. Without this test, typing a character with
  // AltGr+C would run the copy command.
  const bool altGr = Has(modifiers, platform::InputModifier::kRightAlt);
  if (ctrl && !altGr) {
    static const struct {
      uint32_t key;
      int command;
    } kCommands[] = {{'A', 1}, {'X', 2}, {'C', 3}, {'V', 4}, {'Z', 5}, {'F', 6}};
    // A Ctrl key that isn't in the table falls through to the handler as an ordinary key. Shift
    // isn't looked at here, so Ctrl+Shift+Z also gives command 5.
    for (const auto& row : kCommands) {
      if (row.key == virtualKey) {
        focus->OnClipboardCommand(row.command);
        return;
      }
    }
  }
  int flags = 0;
  if (Has(modifiers, platform::InputModifier::kLeftShift | platform::InputModifier::kRightShift)) {
    flags |= 1;
  }
  // Right Ctrl reaches the command table above but sets no flag: left Ctrl+Shift+K gives 3, right
  // Ctrl+K gives 0.
  if (Has(modifiers, platform::InputModifier::kLeftCtrl) && !altGr) flags |= 2;
  focus->OnKeyDown(static_cast<int>(virtualKey), flags);
}

// Releases go to the key listeners alone, up to the first that returns nonzero; neither the
// focused handler nor the controller gets them.
void CMainWnd::OnKeyUp(uint32_t virtualKey) {
  for (int i = 0; i < m_keyListenerCount; ++i) {
    if (m_keyListeners[i]->FilterKeyUp(static_cast<int>(virtualKey)) != 0) return;
  }
}

void CMainWnd::OnChar(uint32_t character, uint32_t modifiers) {
  // Ctrl+A..D, V and X arrive as characters too; their commands went with the key.
  if ((character >= 1 && character <= 4) || character == 22 || character == 24) return;
  // Only the left-hand keys count here, unlike the Shift test in OnKeyDown: left Shift gives 1,
  // right Shift 0.
  int word = 0;
  if (Has(modifiers, platform::InputModifier::kLeftShift)) word |= 1;
  if (Has(modifiers, platform::InputModifier::kLeftCtrl) &&
      !Has(modifiers, platform::InputModifier::kRightAlt)) {
    word |= 2;
  }
  if (CKeyEventHandler* focus = GetKeyFocus()) {
    focus->OnChar(static_cast<int>(character), word);
    return;
  }
  SendKeyInput(static_cast<int32_t>(character), word);
}

// The session object stays. Once it no longer reports a connection, ServerThreadLoop leaves its
// pump and ends the program through the destroy event.
void CMainWnd::Disconnect() {
  CKTServer* session = GetGlobalServer();
  if (session == nullptr) return;
  if (CLumoConnection* connection = session->GetConnection()) connection->CloseConnection();
}

void CMainWnd::ShowAbout() {
  if (m_window == nullptr) return;
  int x = 0, y = 0, width = 0, height = 0;
  m_window->GetPosition(&x, &y);
  m_window->GetSize(&width, &height);
  if (!ShowAboutBox(CKTRect(x, y, width, height))) LogError("the about box could not be opened");
}
