// The window procedure's input: mouse and wheel into the surface tree under the tree lock,
// keys and characters to the focused edit field through the key routing, a swipe over
// empty space as message 20220, Ctrl+Q's shutdown handshake and the user's disconnect.
#include <cstdlib>

#include "clip_stack.h"
#include "controller_list_ctrl.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "lumoconnection.h"
#include "mainwnd.h"

#include "launcher_text.h"
#include "mainwnd_keys.h"
#include "named_lock.h"
#include "swipe_gesture.h"
#include "tick_clock.h"
#include "window_events.h"

namespace {

constexpr uint32_t kCtrlQ = 17;
constexpr uint32_t kVkD = 'D';
constexpr char kShutdownLockName[] = "ShutdownVorpaMutex";

bool Has(uint32_t modifiers, uint32_t bits) { return (modifiers & bits) != 0; }

bool ShiftDown(uint32_t m) {
  return Has(m, platform::InputModifier::kLeftShift | platform::InputModifier::kRightShift);
}

KtKeyEvent MakeKey(KtKeyEvent::Kind kind, uint32_t code, uint32_t m, bool textEntryOpen) {
  KtKeyEvent key;
  key.kind = kind;
  key.code = code;
  key.shiftDown = ShiftDown(m);
  key.leftShiftDown = Has(m, platform::InputModifier::kLeftShift);
  key.leftCtrlDown = Has(m, platform::InputModifier::kLeftCtrl);
  key.rightAltDown = Has(m, platform::InputModifier::kRightAlt);
  key.textEntryOpen = textEntryOpen;
  return key;
}

}  // namespace

void CMainWnd::HandleInputEvent(const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  switch (event.kind) {
    case Kind::kMouse:
      switch (event.message) {
        case platform::MouseMessage::kMove:
        case platform::MouseMessage::kLeftDown:
        case platform::MouseMessage::kLeftUp:
        case platform::MouseMessage::kRightDown:
        case platform::MouseMessage::kRightUp:
          HandleMouse(event.message, event.x, event.y, event.keyFlags);
          break;
        default:
          break;  // the middle button has no message of its own here
      }
      break;
    case Kind::kWheel:
      if (event.steps != 0) HandleWheel(event.x, event.y, event.steps);
      break;
    case Kind::kKeyDown:
      // SDL's window has no system menu: its "Disconnect" item is Ctrl+Shift+D.
      if (event.key == kVkD && ShiftDown(event.modifiers) &&
          Has(event.modifiers, platform::InputModifier::kLeftCtrl |
                                   platform::InputModifier::kRightCtrl)) {
        Disconnect();
        break;
      }
      OnKeyDown(event.key, event.modifiers);
      break;
    case Kind::kKeyUp:
      OnKeyUp(event.key, event.modifiers);
      break;
    case Kind::kChar:
      for (int i = 0; i < event.textLength; ++i) {
        const uint32_t c = event.text[i];
        if (c == kCtrlQ) {
          ShutdownHandshake();
        } else {
          OnChar(c, event.modifiers);
        }
      }
      break;
    default:
      break;
  }
}

void CMainWnd::HandleMouse(uint32_t message, int x, int y, uint32_t keyFlags) {
  if (!HasWindow() || m_closed) return;
  const int layout = GetLayoutIndex();
  const CKTRect size = GetRect(layout);
  switch (message) {
    case platform::MouseMessage::kMove: {
      if (x < 0 || x > size.width || y < 0 || y > size.height) return;
      CKTLock lock(GetTreeLock());
      OnTouchMove(layout, x, y, static_cast<int>(keyFlags));
      return;
    }
    case platform::MouseMessage::kLeftDown:
    case platform::MouseMessage::kRightDown: {
      if ((keyFlags & platform::MouseMessage::kFlagCtrl) != 0) keyFlags |= 0x11;
      CaptureMouseForMessage(message);
      CKTLock lock(GetTreeLock());
      CClipStack clip;
      clip.Init(GetLayoutSizeRect(layout));
      OnTouchDown(layout, x, y, static_cast<int>(keyFlags), &clip);
      return;
    }
    case platform::MouseMessage::kLeftUp:
    case platform::MouseMessage::kRightUp: {
      CaptureMouseForMessage(message);
      CKTLock lock(GetTreeLock());
      OnTouchUp(layout, x, y, static_cast<int>(keyFlags));
      return;
    }
    default:
      ReportAssertion(__FILE__, __LINE__, 1);
      return;
  }
}

void CMainWnd::HandleWheel(int x, int y, int steps) {
  if (!HasWindow() || m_closed) return;
  CKTLock lock(GetTreeLock());
  OnMouseWheel(GetLayoutIndex(), x, y, steps);
}

void CMainWnd::OnKeyDown(uint32_t virtualKey, uint32_t modifiers) {
  const KtKeyEvent key = MakeKey(KtKeyEvent::kKeyDown, virtualKey, modifiers, IsTextEntryOpen());
  switch (RouteKeyEvent(this, key)) {
    case KeyRoute::kWheelUp:
    case KeyRoute::kWheelDown: {
      int x = 0, y = 0;
      platform::GetMousePosition(&x, &y);
      HandleWheel(x, y, virtualKey == 0x26 ? 1 : -1);
      break;
    }
    case KeyRoute::kToTextEntry:
      DeliverToTextEntry(key);
      break;
    default:
      break;  // the field took it, or nothing
  }
}

void CMainWnd::OnKeyUp(uint32_t virtualKey, uint32_t modifiers) {
  const KtKeyEvent key = MakeKey(KtKeyEvent::kKeyUp, virtualKey, modifiers, IsTextEntryOpen());
  if (RouteKeyEvent(this, key) == KeyRoute::kToTextEntry) DeliverToTextEntry(key);
}

void CMainWnd::OnChar(uint32_t character, uint32_t modifiers) {
  const KtKeyEvent key = MakeKey(KtKeyEvent::kChar, character, modifiers, IsTextEntryOpen());
  if (RouteKeyEvent(this, key) == KeyRoute::kToTextEntry) DeliverToTextEntry(key);
}

void CMainWnd::ShutdownHandshake() {
  // Another program holding the lock is given its time to finish; the descriptor stays
  // open (and the lock held, when taken) until the program ends.
  if (m_shutdownLockFd < 0) {
    platform::WaitNamedLock(kShutdownLockName, m_shutdownLockMs, &m_shutdownLockFd);
    if (m_shutdownLockFd >= 0) platform::SleepMs(m_shutdownRestMs);
  }
  platform::PostDestroyEvent();
}

void CMainWnd::Disconnect() {
  MarkUserDisconnect();
  // After the user's own disconnect no saved system's row starts searching again.
  SetLastConnectedIndex(-1);
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  server->Close();
  if (CLumoConnection* connection = server->GetConnection()) connection->CloseConnection();
}

// ---- Touch routing of the main window

int CMainWnd::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  // The header bar, when shown, is offered the touch first; the tree lies below it.
  m_swipeSent = false;
  const int headerHeight = HeaderBarHeight(layout);
  if (headerHeight > 0) {
    const int answer = m_pHeaderBar->OnTouchDown(layout, x, y, keyFlags, clip);
    if (answer != 2) return answer;
    y -= headerHeight;
  }
  const int result = CSurf::OnTouchDown(layout, x, y, keyFlags, clip);
  if (result != 2) return result;
  m_swipeStartX = x;
  m_swipeStartY = y;
  SetStateFlags(GetStateFlags() | MainWndState::kSwipeTracking);
  return 1;
}

int CMainWnd::OnTouchMove(int layout, int x, int y, int keyFlags) {
  // Moves are routed like presses and releases: a shown header bar sees them first.
  const int headerHeight = HeaderBarHeight(layout);
  if (headerHeight > 0) {
    const int answer = m_pHeaderBar->OnTouchMove(layout, x, y, keyFlags);
    if (answer != 2) return answer;
    y -= headerHeight;
  }
  if ((GetStateFlags() & MainWndState::kSwipeTracking) == 0) {
    // The rest of a drag that made its swipe belongs to nobody until the release.
    if (m_swipeSent) return 1;
    return CSurf::OnTouchMove(layout, x, y, keyFlags);
  }
  if (SendSwipeBeyondHalf(m_swipeStartX, x, GetRect(layout).width) != 0) {
    SetStateFlags(GetStateFlags() & ~MainWndState::kSwipeTracking);
    m_swipeSent = true;
  }
  return 1;
}

int CMainWnd::OnTouchUp(int layout, int x, int y, int keyFlags) {
  m_swipeSent = false;
  SetStateFlags(GetStateFlags() & ~MainWndState::kSwipeTracking);
  const int headerHeight = HeaderBarHeight(layout);
  if (headerHeight > 0) {
    const int answer = m_pHeaderBar->OnTouchUp(layout, x, y, keyFlags);
    if (answer != 2) return answer;
    y -= headerHeight;
  }
  return CSurf::OnTouchUp(layout, x, y, keyFlags);
}
