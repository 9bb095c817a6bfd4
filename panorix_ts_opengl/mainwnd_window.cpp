// The main window's window: creation, the window procedure and size changes.
#include "app_data_folder.h"
#include "clip_stack.h"
#include "gl_window.h"
#include "ktlock.h"
#include "ktreport.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "program_vetter.h"
#include "program_icon.h"
#include "window_events.h"

namespace {

// A client area smaller than this is a minimised window: the layout keeps its size.
constexpr int kSmallestClientSide = 10;

ScreenBounds CurrentScreens() {
  ScreenBounds screens;
  if (!platform::GetVirtualScreen(&screens.x, &screens.y, &screens.width, &screens.height)) {
    screens = ScreenBounds{0, 0, 1024, 768};
  }
  return screens;
}

}  // namespace

bool CMainWnd::RegisterWindowClass() {
  const CKTRect layout = GetRect(GetLayoutIndex());
  platform::GLWindowOptions options;
  options.title = "PANORIX";
  options.width = layout.width;
  options.height = layout.height;
  options.x = 0;
  options.y = 0;
  options.fullScreen = (m_startupFlags & StartupFlags::kFullScreen) != 0;
  WindowPlacement placement;
  if ((m_startupFlags & StartupFlags::kNoPlacementMask) == 0 &&
      LoadWindowPlacement(WindowPlacementPath(platform::AppDataFolder(), kPlacementFileName), CurrentScreens(),
                          &placement)) {
    options.x = placement.left;
    options.y = placement.top;
    options.width = placement.right - placement.left;
    options.height = placement.bottom - placement.top;
    m_storedPlacement = placement;
  }
  m_window = platform::GLWindow::Create(options);
  if (m_window == nullptr) return false;
  SetProgramIcon(m_window.get());
  m_normalX = options.x;
  m_normalY = options.y;
  m_window->GetSize(&m_normalWidth, &m_normalHeight);
  return true;
}

void CMainWnd::ShowMainWindow() {
  if (m_window == nullptr) return;
  m_window->Show();
  if (m_storedPlacement.length == WindowPlacement::kRecordBytes &&
      m_storedPlacement.showCommand == WindowPlacement::kShowMaximized) {
    m_window->Maximize();
    m_maximized = 1;
  }
}

WindowPlacement CMainWnd::CurrentPlacement() const {
  WindowPlacement placement;
  placement.length = WindowPlacement::kRecordBytes;
  if (m_window != nullptr && m_window->IsMinimized()) {
    placement.showCommand = WindowPlacement::kShowMinimized;
  } else if (m_window != nullptr && m_window->IsMaximized()) {
    placement.showCommand = WindowPlacement::kShowMaximized;
  } else {
    placement.showCommand = WindowPlacement::kShowNormal;
  }
  // No minimised or maximised position is kept: the window system places those.
  placement.minX = placement.minY = -1;
  placement.maxX = placement.maxY = -1;
  placement.left = m_normalX;
  placement.top = m_normalY;
  placement.right = m_normalX + m_normalWidth;
  placement.bottom = m_normalY + m_normalHeight;
  return placement;
}

void CMainWnd::NoteNormalGeometry() {
  if (m_window == nullptr || m_window->IsMaximized() || m_window->IsMinimized()) return;
  int x = 0, y = 0, width = 0, height = 0;
  m_window->GetPosition(&x, &y);
  m_window->GetSize(&width, &height);
  if (x == m_normalX && y == m_normalY && width == m_normalWidth && height == m_normalHeight) {
    return;
  }
  m_normalX = x;
  m_normalY = y;
  m_normalWidth = width;
  m_normalHeight = height;
  // A drag sends a stream of these; the placement is saved once they have rested.
  m_moveSizeTick = GetTickCount();
  m_moveSizePending = true;
}

void CMainWnd::CheckMoveSizeRested() {
  if (!m_moveSizePending || ElapsedMs(m_moveSizeTick) < kMoveSizeRestMs) return;
  m_moveSizePending = false;
  StoreWindowPlacement();
}

void CMainWnd::WindowProc(const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  switch (event.kind) {
    case Kind::kClose:
    case Kind::kQuit:
      CloseWindow();
      // As after a close on the desktop, the destroy follows (and finds the work done).
      platform::PostDestroyEvent();
      break;
    case Kind::kDestroy:
      CloseWindow();
      break;
    case Kind::kSizeChanged:
      OnResize();
      NoteNormalGeometry();
      break;
    case Kind::kMaximized:
      OnResize();
      StoreWindowPlacement();
      m_maximized = 1;
      break;
    case Kind::kRestored:
      OnResize();
      if (m_maximized != 0) {
        StoreWindowPlacement();
        m_maximized = 0;
      }
      NoteNormalGeometry();
      break;
    case Kind::kMoved:
      NoteNormalGeometry();
      break;
    case Kind::kExposed: {
      // Paint: one frame from a fresh pass, with the tree held still.
      CKTLock treeLock(GetTreeLock());
      CRenderPass pass;
      pass.layout = GetLayoutIndex();
      pass.stencilOwner = this;
      RenderFrame(&pass);
      break;
    }
    // The background is never erased and the window keeps the arrow cursor, which is
    // what the window system gives a window without a cursor of its own.
    case Kind::kMouse:
    case Kind::kWheel:
    case Kind::kKeyDown:
    case Kind::kKeyUp:
    case Kind::kChar:
      HandleInputEvent(event);
      break;
    case Kind::kMinimized:
    case Kind::kWake:
    case Kind::kOther:
    case Kind::kNone:
      break;
  }
}

void CMainWnd::OnResize() {
  // The stencil buffer was drawn for the old size.
  CSurf::ResetStencilCache();
  SetStateFlags(GetStateFlags() | MainWndState::kResizePending |
                MainWndState::kResetRenderPass);
  m_resizePendingTick.store(GetTickCount());
  // The pump thread applies the size once the resize rested and tells the controller; with
  // a launcher shown, or no pump thread to do it (the window alone, or after a link loss),
  // the size is applied at once, or the page would stay placed for the old one.
  const bool pumpRuns = (m_runState.load() & MainWndRun::kPump) != 0 && IsPumpThreadRunning();
  if (m_pLauncher != nullptr || !pumpRuns) {
    int width = 0;
    int height = 0;
    ApplyClientSize(&width, &height);
  }
}

bool CMainWnd::ApplyClientSize(int* width, int* height) {
  if (m_window == nullptr) return false;
  int clientWidth = 0;
  int clientHeight = 0;
  m_window->GetDrawableSize(&clientWidth, &clientHeight);
  clientWidth += 1;
  clientHeight += 1;
  if (clientWidth < kSmallestClientSide || clientHeight < kSmallestClientSide) {
    CMainWndCore::SetStateFlags(GetStateFlags() & ~MainWndState::kResizePending);
    return false;
  }
  ResizeCurrentLayout(&clientWidth, &clientHeight, m_pLauncher);
  if (m_programVetter) m_programVetter->SetDrawSize(clientWidth - 1, clientHeight - 1);
  // The frame that follows draws with the new projection, whether or not the controller
  // answers with a new page.
  SetStateFlags((GetStateFlags() & ~MainWndState::kResizePending) |
                MainWndState::kRebuildProjection | MainWndState::kRedraw);
  *width = clientWidth;
  *height = clientHeight;
  return true;
}

void CMainWnd::CloseWindow() {
  if (GetMainWnd() != this || m_closed) return;
  m_closed = true;
  StopMainLoop();
  StopPumpThread();
  ShutdownGL();
}
