// The configurator's window: creation at the stored placement, the window procedure, size
// changes and the placement file.
#include "app_data_folder.h"
#include "gl_window.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "mainwnd_codes.h"
#include "quillet_icon.h"
#include "trace_manager.h"
#include "window_events.h"
#include "window_icon.h"

namespace {

constexpr uint16_t kCodeResizeReport = 20200;

ScreenBounds CurrentScreens() {
  ScreenBounds screens;
  if (!platform::GetVirtualScreen(&screens.x, &screens.y, &screens.width, &screens.height)) {
    screens = ScreenBounds{0, 0, 1024, 768};
  }
  return screens;
}

std::string PlacementPath() {
  return WindowPlacementPath(platform::AppDataFolder(), CMainWnd::kPlacementFileName);
}

// The minimised flag of the window as the window procedure last saw it: a minimise event
// without a window manager leaves SDL's own flags untouched.
bool g_minimized = false;

}  // namespace

bool CMainWnd::RegisterWindowClass() {
  const CKTRect layout = GetRect(GetLayoutIndex());
  platform::GLWindowOptions options;
  options.title = kProductTitle;
  options.width = layout.width;
  options.height = layout.height;
  options.x = 0;
  options.y = 0;
  options.allowDebugContext = false;
  options.hidden = true;
  WindowPlacement placement;
  if (LoadWindowPlacement(PlacementPath(), CurrentScreens(), &placement)) {
    m_storedPlacement = placement;
    m_hasStoredPlacement = true;
    if (placement.showCommand == WindowPlacement::kShowNormal) {
      options.x = placement.left;
      options.y = placement.top;
      options.width = placement.right - placement.left;
      options.height = placement.bottom - placement.top;
    } else if (placement.showCommand == WindowPlacement::kShowMaximized) {
      options.x = placement.maxX;
      options.y = placement.maxY;
    }
  }
  m_window = platform::GLWindow::Create(options);
  if (m_window == nullptr) return false;
  SetWindowIconPNG(m_window.get(), kQuilletIconPNG, kQuilletIconPNGLength);
  g_minimized = false;
  return true;
}

void CMainWnd::ShowMainWindow() {
  if (m_window == nullptr) return;
  m_window->Show();
  // Without a usable record the window opens maximised; show command 1 keeps its normal
  // rectangle, every other stored command maximises it.
  if (!m_hasStoredPlacement || m_storedPlacement.showCommand != WindowPlacement::kShowNormal) {
    m_window->Maximize();
  }
}

WindowPlacement CMainWnd::CurrentPlacement() const {
  WindowPlacement placement = m_storedPlacement;
  placement.length = WindowPlacement::kRecordBytes;
  if (m_window == nullptr) return placement;
  if (g_minimized || m_window->IsMinimized()) {
    placement.showCommand = WindowPlacement::kShowMinimized;
    return placement;
  }
  if (m_window->IsMaximized()) {
    placement.showCommand = WindowPlacement::kShowMaximized;
    int x = 0, y = 0;
    m_window->GetPosition(&x, &y);
    placement.maxX = x;
    placement.maxY = y;
    if (placement.right <= placement.left || placement.bottom <= placement.top) {
      const CKTRect layout = GetRect(GetLayoutIndex());
      placement.left = 0;
      placement.top = 0;
      placement.right = layout.width;
      placement.bottom = layout.height;
    }
    return placement;
  }
  placement.showCommand = WindowPlacement::kShowNormal;
  int x = 0, y = 0, width = 0, height = 0;
  m_window->GetPosition(&x, &y);
  m_window->GetSize(&width, &height);
  placement.left = x;
  placement.top = y;
  placement.right = x + width;
  placement.bottom = y + height;
  return placement;
}

void CMainWnd::StoreWindowPlacement() {
  const WindowPlacement current = CurrentPlacement();
  if (current.IsMinimizedState()) return;
  if (m_hasStoredPlacement && current == m_storedPlacement) return;
  m_storedPlacement = current;
  m_hasStoredPlacement = true;
  if (!SaveWindowPlacement(PlacementPath(), current)) {
    LogError("the window placement could not be saved");
  }
}

void CMainWnd::WindowProc(const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  if (m_traceManager != nullptr && m_traceManager->TraceDialogProc(event)) return;
  // A close request still queued for a trace window that an earlier one already closed
  // names a window that is gone: it must not close the program.
  if (event.kind == platform::WindowEventKind::kClose && event.window != 0 &&
      (m_window == nullptr || event.window != m_window->GetId())) {
    return;
  }
  switch (event.kind) {
    case Kind::kClose:
    case Kind::kQuit:
      // The close asked for: the node flags drop the file-dialog bit, then the destroy
      // path stops the loop and the session and releases GL.
      CSurf::SetNodeFlags(2);
      DestroyWindow();
      break;
    case Kind::kDestroy:
      DestroyWindow();
      break;
    case Kind::kSizeChanged:
    case Kind::kMaximized:
      g_minimized = false;
      OnResize();
      break;
    case Kind::kRestored:
      g_minimized = false;
      OnResize();
      break;
    case Kind::kMinimized:
      g_minimized = true;
      OnResize();
      break;
    case Kind::kMoved:
      // The end of a move: as WM_EXITSIZEMOVE.
      StoreWindowPlacement();
      break;
    case Kind::kExposed: {
      CKTLock treeLock(GetTreeLock());
      CRenderPass pass;
      pass.layout = GetLayoutIndex();
      pass.stencilOwner = this;
      CSurf::ResetStencilCache();
      RenderFrame(&pass);
      break;
    }
    case Kind::kMouse:
      OnMouse(event.message, event.x, event.y, event.keyFlags);
      break;
    case Kind::kWheel:
      if (event.steps != 0) OnMouseWheel(event.x, event.y, event.steps > 0 ? 120 : -120);
      break;
    case Kind::kKeyDown: {
      const uint32_t m = event.modifiers;
      const bool ctrl = (m & (platform::InputModifier::kLeftCtrl |
                              platform::InputModifier::kRightCtrl)) != 0;
      const bool shift = (m & (platform::InputModifier::kLeftShift |
                               platform::InputModifier::kRightShift)) != 0;
      const bool alt = (m & (platform::InputModifier::kLeftAlt |
                             platform::InputModifier::kRightAlt)) != 0;
      // An SDL window has no system menu: its two items are keys, taken before routing.
      if (ctrl && shift && event.key == 'D') {
        Disconnect();
        break;
      }
      if (ctrl && shift && event.key == 'A') {
        ShowAbout();
        break;
      }
      // Alt alone makes a system key, which only F10 leaves.
      if (alt && !ctrl && event.key != 0x79) break;
      uint32_t lParam = 1;
      lParam |= (event.scanCode & 0xFF) << 16;
      if (event.extendedKey) lParam |= 1u << 24;
      if (event.repeat) lParam |= 1u << 30;
      OnKeyDown(event.key, lParam, m);
      break;
    }
    case Kind::kKeyUp:
      OnKeyUp(event.key);
      break;
    case Kind::kChar:
      for (int i = 0; i < event.textLength; ++i) OnChar(event.text[i], event.modifiers);
      break;
    case Kind::kWake:
    case Kind::kOther:
    case Kind::kNone:
      break;
  }
}

void CMainWnd::OnResize() {
  SetStateFlags(GetStateFlags() | QuilletState::kResizePending);
  m_resizeTick.store(GetTickCount());
}

bool CMainWnd::TakeClientSize(bool enforceMinimum, int* width, int* height) {
  if (m_window == nullptr) return false;
  int clientWidth = 0;
  int clientHeight = 0;
  if (!g_minimized) m_window->GetDrawableSize(&clientWidth, &clientHeight);
  // Client sizes count right - left + 1 (both edges inclusive): one more than the drawable.
  clientWidth += 1;
  clientHeight += 1;
  if (enforceMinimum && (clientWidth < kSmallestSide || clientHeight < kSmallestSide)) {
    return false;
  }
  ResizeCurrentLayout(&clientWidth, &clientHeight, m_pLauncher);
  *width = clientWidth;
  *height = clientHeight;
  return true;
}

void CMainWnd::CheckResize() {
  if ((GetStateFlags() & QuilletState::kResizePending) == 0) return;
  if (ElapsedMs(m_resizeTick.load()) < kResizeRestMs) return;
  StoreWindowPlacement();
  int width = 0;
  int height = 0;
  if (!TakeClientSize(true, &width, &height)) {
    // Minimised: the layout keeps its size and nothing is reported.
    CMainWndCore::SetStateFlags(GetStateFlags() & ~QuilletState::kResizePending);
    return;
  }
  if (CKTServer* session = GetGlobalServer()) {
    CKTMSG report(0, kCodeResizeReport, 0, 0);
    report.WriteI32(GetLayoutIndex());
    report.WriteI32(width);
    report.WriteI32(height);
    session->QueueMessage(&report, false);
  }
  SetStateFlags((GetStateFlags() & ~QuilletState::kResizePending) |
                QuilletState::kProjectionStale | QuilletState::kRedraw);
}

void CMainWnd::SetCursorKind(int kind) {
  if (kind == 0) kind = 1;
  if (kind == m_cursorKind) return;
  if (!platform::SetSystemCursorKind(kind)) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  m_cursorKind = kind;
}

void CMainWnd::DestroyWindow() {
  if (m_destroyed) return;
  m_destroyed = true;
  m_runFlags.fetch_and(~QuilletRun::kUILoop);
  StopSessionThread();
  ShutdownGL();
  WakeMainLoop();
}
