// The main window's answer to the controller link coming up or going down, and the client
// information 20000 it introduces itself with.
#include <cstdint>

#include "client_info.h"
#include "ktfile.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "main_thread_proc.h"
#include "mainwnd.h"
#include "mainwnd_codes.h"
#include "mainwndfonts.h"
#include "message_box.h"
#include "resource_cache.h"
#include "rtsp_server.h"
#include "rtsp_profile.h"
#include "session_codes.h"
#include "fontserver.h"
#include "gl_window.h"
#include "turn_stream.h"
#include "intercom_audio.h"
#include "window_events.h"

namespace {

// The fixed words of this build's client information.
constexpr uint32_t kClientFlags = 0xFF7FE67Fu;
constexpr uint32_t kFeatureFlags = 0x0ACE7BFCu;
constexpr uint32_t kCapabilityFlags = 0x8528B5FEu;
constexpr uint32_t kCapabilityExtraValueBit = 0x4000000u;
constexpr uint32_t kCapabilityExtraBit = 0x80000000u;
constexpr int32_t kCapabilityExtraValue = 13;
constexpr int32_t kCapabilityExtra = 1;

constexpr const char* kConnectionClosedText = "The Connection to the System has been Closed";
constexpr const char* kConnectionClosedCaption = "Karv Viewer";

// The panel's webcam formats, as the stream profiles ask for them.
class CMainWndWebcamFormats : public CWebcamFormatSource {
 public:
  explicit CMainWndWebcamFormats(CMainWnd* wnd) : m_wnd(wnd) {}
  int EnumWebcamFormats() override { return m_wnd->EnumWebcamFormats(); }
  void GetWebcamFormat(int index, int& width, int& height) override {
    m_wnd->GetWebcamFormat(index, width, height);
  }

 private:
  CMainWnd* m_wnd;
};

// A program whose connection was handed over ends with the link: the UI thread shows the
// box and then takes the destroy path.
class CConnectionClosedProc : public CMainThreadProc {
 public:
  void Run() override {
    platform::ShowMessageBox(kConnectionClosedCaption, kConnectionClosedText,
                             platform::MessageBoxIcon::Information);
    platform::PostDestroyEvent();
  }
};

int32_t FontPackSize() {
  CKTFile pack(GetFontPackPath());
  if (!pack.Open(CKTFile::kModeRead)) return 0;
  const uint32_t size = pack.GetSize();
  return size <= INT32_MAX ? static_cast<int32_t>(size) : 0;
}

}  // namespace

uint32_t CMainWnd::GetFeatureFlags() { return kFeatureFlags; }
uint32_t CMainWnd::GetCapabilityFlags() { return kCapabilityFlags; }
int32_t CMainWnd::GetCapabilityExtra() { return kCapabilityExtra; }

void CMainWnd::SetLauncherMaker(LauncherMaker maker) { m_launcherMaker = maker; }

void CMainWnd::OnLinkStateChanged(int up) {
  // 1-2. What belonged to the old link.
  if (CMainWndFonts* fonts = CMainWndCore::GetFonts()) fonts->DropFontPack();
  if (m_intercom) m_intercom->Stop();
  if (g_pRTSPServer != nullptr) g_pRTSPServer->DetachAll();
  StopWebcam();
  if (up != 0) {
    ResumeControllerWaits();
    if (m_pLauncher != nullptr) {
      CSurf* launcher = m_pLauncher;
      m_pLauncher = nullptr;
      {
        CKTLock treeLock(GetTreeLock());
        RemoveChild(launcher);
      }
      QueueDelete(launcher);
      SendClientInfo();
    } else if (GetSessionValue() == 0) {
      SendClientInfo();
    } else {
      // A second link-up of a session the controller already numbered.
      ReportAssertion(__FILE__, __LINE__, 1);
    }
    return;
  }

  // A wait the controller started (20121) has nobody left to finish for.
  CancelControllerWaits();
  if (CTURNStreamPool* pool = CMainWndCore::GetStreamPool()) {
    pool->StopAll();
    pool->ReleaseAll();
  }
  if (m_pLauncher != nullptr) return;
  DropAllChildren();
  CKTServer* session = GetGlobalServer();
  const int kind = session != nullptr ? session->GetClientKind() : kClientViewer;
  if (kind == kClientHosted) {
    m_endedByLinkLoss.store(true);
    m_runState.fetch_and(~MainWndRun::kPump);
    if (!QueueMainThreadProcOrDrop(new CConnectionClosedProc())) {
      LogError("%s; the window could not be told", kConnectionClosedText);
      platform::PostDestroyEvent();
    }
    return;
  }
  int autoConnect = 1;
  if ((m_runState.load() & MainWndRun::kUserDisconnected) != 0) {
    if (kind == kClientConnect) platform::PostCloseEvent();  // the user's own close
    autoConnect = 0;
    m_runState.fetch_and(~MainWndRun::kUserDisconnected);
  }
  m_runState.fetch_and(~MainWndRun::kPump);
  if (m_launcherMaker != nullptr) {
    CSurf* launcher = m_launcherMaker(this, autoConnect);
    if (launcher != nullptr) {
      CKTLock treeLock(GetTreeLock());
      AddChild(launcher);
      m_pLauncher = launcher;
    }
  }
  m_lastAutoConnect = autoConnect;
}

void CMainWnd::DropAllChildren() {
  // Unlinked and detached (out of the id index) under the tree lock: the frame never walks
  // a half-cleared list, and a dispatcher (the queue-mode worker) never finds a dropped
  // surface by id. The dispatch lock (taken after the session lock, as the pump thread
  // dispatches) keeps a stream-data call, which runs outside the tree lock, off them too.
  CDispatchHold dispatch(GetDispatchLock());
  CKTLock treeLock(GetTreeLock());
  CSurf* child = m_pFirstChild;
  m_pFirstChild = nullptr;
  m_pLastChild = nullptr;
  // The open text entry and the remote-access question go with the children: a later
  // question would otherwise take the deleted one away again.
  ForgetTextEntry(nullptr);
  m_remoteAccessDialog = nullptr;
  while (child != nullptr) {
    CSurf* next = child->GetNextSibling();
    QueueDelete(child);
    child = next;
  }
}

bool CMainWnd::BuildClientInfo(CKTMSG* msg) {
  const int layout = GetLayoutIndex();
  // A shown header bar takes its height off both layouts' heights.
  const int headerHeight = HeaderBarHeight(layout);
  if ((GetStateFlags() & MainWndState::kResizePending) != 0 && m_window != nullptr) {
    int width = 0;
    int height = 0;
    m_window->GetDrawableSize(&width, &height);
    CKTRect rect = GetRect(layout);
    rect.width = width + 1;
    rect.height = height + 1;
    SetRect(layout, rect, 1);
    CMainWndCore::SetStateFlags((GetStateFlags() & ~MainWndState::kResizePending) |
                                MainWndState::kRebuildProjection);
    if (m_pLauncher != nullptr) m_pLauncher->SetRect(0, CKTRect(0, 0, width + 1, height + 1), 0);
  }
  const CKTRect rect0 = GetRect(0);
  const CKTRect rect1 = GetRect(1);
  bool ok = msg->WriteI32(GetSessionValue());
  ok = msg->WriteI32(static_cast<int32_t>(kClientFlags)) && ok;
  ok = msg->WriteI32(rect0.width) && ok;
  ok = msg->WriteI32(rect0.height - headerHeight) && ok;
  ok = msg->WriteI32(rect1.width) && ok;
  ok = msg->WriteI32(rect1.height - headerHeight) && ok;
  ok = msg->WriteI32(layout) && ok;
  ok = msg->WriteI32(FontPackSize()) && ok;
  ok = msg->WriteI32(kDisplayDensity) && ok;
  ok = msg->WriteI32(kDisplayDensity) && ok;
  ok = msg->WriteI32(0) && ok;
  ok = msg->WriteI32(0) && ok;
  ok = msg->WriteI32(static_cast<int32_t>(GetFeatureFlags())) && ok;
  CMainWndWebcamFormats formats(this);
  ok = WriteLocalStreamProfiles(*msg, formats) && ok;
  ok = WriteCachedHashesAndAdapter(msg, m_resourceCache.get()) && ok;
  const uint32_t capabilities = GetCapabilityFlags();
  ok = msg->WriteI32(static_cast<int32_t>(capabilities)) && ok;
  if ((capabilities & kCapabilityExtraValueBit) != 0) {
    ok = msg->WriteI32(kCapabilityExtraValue) && ok;
  }
  if ((capabilities & kCapabilityExtraBit) != 0) ok = msg->WriteI32(GetCapabilityExtra()) && ok;
  return ok;
}

void CMainWnd::SendClientInfo() {
  CKTServer* session = GetGlobalServer();
  if (session == nullptr) return;
  CKTMSG info(GetSinkId(), kCodeClientInfo, 0, 0);
  if (!BuildClientInfo(&info)) {
    LogError("client information could not be built; not sent");
    return;
  }
  session->Send(&info);
}
