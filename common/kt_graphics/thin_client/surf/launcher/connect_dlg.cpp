#include "connect_dlg.h"

#include <algorithm>
#include <cstdio>

#include "ktlock.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "mainwnd_core.h"
#include "surf_wait.h"

namespace {

constexpr uint32_t kSeparatorColor = 0x505050;
constexpr int kWaitSide = 44;
constexpr int kLogAreaStyle = 0x2000;  // children clipped to the area
constexpr int kFadeMs = 250;
constexpr uint32_t kThreadStack = 0;
constexpr int kFontSize = 16;

}  // namespace

int ConnectStoredLogin(CKTServer* session, CConnectionListener* listener) {
  if (session == nullptr) return 0;
  const int first = session->Connect(listener);
  if (first == CKTServer::kResultConnected) return first;
  if (session->GetClientKind() != kCommandLineClientKind) return first;
  // A controller that does not know the command line's client kind takes a plain viewer.
  session->SetClientKind(0, CKTString(""), 0);
  const int second = session->Connect(listener);
  return second == CKTServer::kResultConnected ? second : first;
}

// ---- CConnectDlg

CConnectDlg::CConnectDlg(CSurf* parent)
    : CLauncherDialog(parent, CKTString("Connecting to System"), 0), m_commandLine(true) {
  Build();
}

CConnectDlg::CConnectDlg(CSurf* parent, const CKTString& systemName, const CKTString& password,
                         const DiscoveredSystem& system)
    : CLauncherDialog(parent, CKTString("Connecting to System"), 0),
      m_commandLine(false),
      m_systemName(systemName),
      m_password(password),
      m_system(system) {
  Build();
}

void CConnectDlg::Build() {
  const CKTRect side(0, 0, kWaitSide, kWaitSide);
  m_pWait = new CSurfWaitGraphic2(this, 0, side, side, 1);
  AddChild(m_pWait);
  m_pWait->StartFrameTimer();
  if (!m_commandLine) {
    m_pClose = new CLauncherRoundButton(this, CKTString("Close"), kSeparatorColor);
    m_pClose->SetEnabled(0);
    AddChild(m_pClose);
  }
  m_pTopSeparator = new CLauncherRect(this, kSeparatorColor, 1, 2);
  m_pTopSeparator->SetId(1);
  AddChild(m_pTopSeparator);
  m_pBottomSeparator = new CLauncherRect(this, kSeparatorColor, 1, 2);
  m_pBottomSeparator->SetId(1);
  AddChild(m_pBottomSeparator);
  m_pLogArea = new CLauncherSurf(this);
  m_pLogArea->SetStyle(kLogAreaStyle);
  AddChild(m_pLogArea);
  for (CLauncherLabel*& line : m_lines) {
    line = new CLauncherLabel(m_pLogArea, CKTString(""), kFontSize, LauncherColor::kText, 0);
    m_pLogArea->AddChild(line);
  }
  m_thread.Start(&CConnectDlg::ThreadMain, this, kThreadStack, "CreateConnection");
}

CConnectDlg::~CConnectDlg() {
  // The thread is joined before anything it reaches goes: a connect has its time limits,
  // and a progress text from now on is dropped instead of waiting for the tree lock.
  m_closing.store(true);
  m_thread.StopAndJoin();
}

uint32_t CConnectDlg::ThreadMain(void* self) {
  static_cast<CConnectDlg*>(self)->ConnectThread();
  return 0;
}

void CConnectDlg::ConnectThread() {
  CKTServer* session = GetGlobalServer();
  const LauncherHooks& hooks = GetLauncherHooks();
  int result = 0;
  if (m_commandLine) {
    result = session != nullptr && (session->GetLoginFlags() & 1) != 0
                 ? ConnectStoredLogin(session, this)
                 : 0;
    if (result == CKTServer::kResultConnected) {
      m_result.store(result);
      if (hooks.startPumpThread != nullptr) hooks.startPumpThread(CKTString(""));
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "Failed to create connection (%d)", result);
      LogError("%s", text);
      OnProgressText(CKTString(text), 0);
      m_result.store(result);
      // The line stays readable for a moment; then the program ends (no message box).
      Sleep(kFailureRestMs);
      if (!m_closing.load() && hooks.endMainLoop != nullptr) hooks.endMainLoop();
    }
    m_attemptOver.store(true);
    return;
  }
  if (session != nullptr) {
    session->SetClientKind(0, m_password, 0);
    if (m_system.address != 0) {
      KTSockAddr address;
      const uint32_t ip = m_system.address;
      SetSockAddrIPv4(&address, ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24,
                      m_system.port);
      // Bounded as the rows' connects are: a blocking connect could hold the dialog's
      // deletion for minutes.
      result = session->ConnectDirect(address, nullptr, this, kDiscoveredConnectMs);
    } else {
      result = session->ConnectRoute(m_systemName, this, nullptr);
    }
  }
  m_result.store(result);
  if (result == CKTServer::kResultConnected) {
    if (hooks.startPumpThread != nullptr) hooks.startPumpThread(m_systemName);
  } else if (CKTCritical* treeLock = EnterTreeUnlessClosing()) {
    m_pWait->FadeTo(0, kFadeMs);
    if (m_pClose != nullptr) m_pClose->SetEnabled(1);
    if (treeLock != &m_noTreeLock) treeLock->Leave();
  }
  m_attemptOver.store(true);
}

CKTCritical* CConnectDlg::EnterTreeUnlessClosing() {
  CMainWndCore* wnd = g_pMainWnd;
  if (wnd == nullptr) return m_closing.load() ? nullptr : &m_noTreeLock;
  // The UI thread may be deleting the dialog under the tree lock while it joins this
  // thread, or taking the dialog's ancestors apart: never wait for the lock then.
  if (!wnd->EnterTreeUnlessTearingDown([this] { return m_closing.load(); })) return nullptr;
  CKTCritical* treeLock = wnd->GetTreeLock();
  if (m_closing.load()) {
    treeLock->Leave();
    return nullptr;
  }
  return treeLock;
}

void CConnectDlg::OnProgressText(const CKTString& text, int replaceLast) {
  CKTCritical* treeLock = EnterTreeUnlessClosing();
  if (treeLock == nullptr) return;
  AddLogLine(text, replaceLast);
  if (treeLock != &m_noTreeLock) treeLock->Leave();
}

void CConnectDlg::AddLogLine(const CKTString& text, int replaceLast) {
  if ((replaceLast & 1) != 0) {
    // The newest line is the slot after the write position.
    m_lines[(m_writePosition + 1) % kLogLines]->ReplaceText(text);
    return;
  }
  m_lines[m_writePosition]->ReplaceText(text);
  m_writePosition = (m_writePosition + kLogLines - 1) % kLogLines;
  LayoutAll();
}

int CConnectDlg::OnChildAction(CSurf* child, int /*value*/) {
  // The close button is consumed here; nothing else is passed on.
  return child != nullptr && child == m_pClose ? 1 : 0;
}

void CConnectDlg::Layout(const CKTRect& rect, int layout) {
  CLauncherDialog::Layout(rect, layout);
  const CKTRect title = GetTitle()->GetRect(layout);
  const int side = title.height;
  const CKTRect square(title.x + title.width - side, title.y, side, side);
  m_pWait->SetRect(layout, InsetRect(square, 5, 5, 5, 5), 0);
}

void CConnectDlg::LayoutContent(const CKTRect& rect, int layout) {
  CKTRect r = rect;
  auto cutBottom = [&r](int height) {
    const int h = std::min(height, r.height);
    const CKTRect strip(r.x, r.y + r.height - h, r.width, h);
    r.height -= h;
    return strip;
  };
  cutBottom(8);
  if (m_pClose != nullptr) {
    CKTRect strip = cutBottom(50);
    const int width = std::min(strip.width, 200);
    strip.x += (strip.width - width) / 2;
    strip.width = width;
    m_pClose->SetRect(layout, strip, 0);
    cutBottom(8);
  }
  const int top = std::min(5, r.height);
  m_pTopSeparator->SetRect(layout, CKTRect(r.x, r.y, r.width, top), 0);
  r.y += top;
  r.height -= top;
  m_pBottomSeparator->SetRect(layout, cutBottom(5), 0);
  m_pLogArea->SetRect(layout, r, 0);
  // In the area's own coordinates: the slot at the write position at the bottom, the
  // newest line above it, older lines upward (clipped above the area).
  CKTRect line = InsetRect(CKTRect(0, r.height - kLineHeight, r.width, kLineHeight), 8, 0, 8, 0);
  for (int i = 0; i < kLogLines; ++i) {
    m_lines[(m_writePosition + i) % kLogLines]->SetRect(layout, line, 0);
    line.y -= kLineHeight;
  }
}

// ---- CUserLaunchContentCommandLine

CUserLaunchContentCommandLine::CUserLaunchContentCommandLine(CUserLaunchPage* host,
                                                             const CKTRect& rect0,
                                                             const CKTRect& rect1)
    : CUserLaunchContent(host, rect0, rect1) {
  SetTimer(0, 0, 0);
}

void CUserLaunchContentCommandLine::OnTimerExpired(int index) {
  CUserLaunchContent::OnTimerExpired(index);
  if (index != 0 || m_pDialog != nullptr) return;
  m_pDialog = new CConnectDlg(this);
  m_pDialog->CSurf::SetAlpha(0, 1);
  AddChild(m_pDialog);
  LayoutAll();
  m_pDialog->FadeTo(255, kFadeMs);
}

void CUserLaunchContentCommandLine::Layout(const CKTRect& rect, int layout) {
  CUserLaunchContent::Layout(rect, layout);
  if (m_pDialog != nullptr) m_pDialog->Resize(rect, layout);
}

namespace {

CUserLaunchContent* MakeCommandLinePage(const LauncherPageRequest& request) {
  CKTServer* session = GetGlobalServer();
  if (session == nullptr || (session->GetLoginFlags() & 1) == 0) return nullptr;
  return new CUserLaunchContentCommandLine(request.host, request.rect0, request.rect1);
}

}  // namespace

void RegisterCommandLinePage() {
  RegisterLauncherPageMaker(LauncherFirstPage::kCommandLine, &MakeCommandLinePage);
}
