// The configurator's session thread: the connection with the stored login, the client
// information 20000, the pump, and the end of the program with its session; the link state
// and the controller version check.
#include <cstdint>

#include "caplayer.h"
#include "client_info.h"
#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "main_thread_proc.h"
#include "mainwnd.h"
#include "mainwnd_codes.h"
#include "intercom_audio.h"
#include "media_services.h"
#include "message_box.h"
#include "quillet_connect.h"
#include "resource_cache.h"
#include "rtsp_profile.h"
#include "rtsp_server.h"
#include "session_codes.h"
#include "trace_manager.h"
#include "turn_stream.h"
#include "window_events.h"

namespace {

constexpr uint32_t kSessionThreadStack = 0x40000;
constexpr int kPumpWaitMs = 50;
constexpr uint32_t kClientFlags = 0xFF7FE27Fu;
constexpr uint32_t kFeatureFlags = 0x0ACE7BFCu;
constexpr uint32_t kCapabilityFlags = 0x0538B5FEu;
constexpr uint32_t kCapabilityExtraValueBit = 0x4000000u;
constexpr int32_t kCapabilityExtraValue = 13;
constexpr char kRefusalText[] = "ERROR: Configurator v2 is not supported by controller software";
constexpr char kRefusalCaption[] = "Error";

// The configurator has no webcam: its stream profiles list none.
class CNoWebcamFormats : public CWebcamFormatSource {
 public:
  int EnumWebcamFormats() override { return 0; }
  void GetWebcamFormat(int, int& width, int& height) override {
    width = 0;
    height = 0;
  }
};

// The refusal of an old controller, on the UI thread (the session thread found it): the
// box, the session closed, and the destroy path.
class CVersionRefusalProc : public CMainThreadProc {
 public:
  void Run() override {
    platform::ShowMessageBox(kRefusalCaption, kRefusalText, platform::MessageBoxIcon::Error);
    if (CKTServer* session = GetGlobalServer()) session->Close();
    platform::PostDestroyEvent();
  }
};

std::atomic<bool> g_versionRefused{false};

}  // namespace

void CMainWnd::OnMessage(CKTMSG* message) { OnControllerMessage(message); }

void CMainWnd::OnLinkStateChanged(int up) {
  // What the media side held belonged to the old link.
  if (m_intercom) m_intercom->Stop();
  if (g_pRTSPServer != nullptr) g_pRTSPServer->DetachAll();
  if (up != 0) {
    ResumeControllerWaits();
    // The launcher page made way for the controller's pages.
    if (m_pLauncher != nullptr) {
      CSurf* launcher = m_pLauncher;
      m_pLauncher = nullptr;
      {
        CKTLock treeLock(GetTreeLock());
        RemoveChild(launcher);
      }
      QueueDelete(launcher);
    }
    return;
  }
  CancelControllerWaits();
  if (CTURNStreamPool* pool = CMainWndCore::GetStreamPool()) {
    pool->StopAll();
    pool->ReleaseAll();
  }
}

void CMainWnd::CheckControllerSupport(uint32_t version) {
  (void)version;
  CKTServer* session = GetGlobalServer();
  if (session == nullptr || session->CompareControllerVersion(8, 8) >= 0) return;
  g_versionRefused.store(true);
  m_runFlags.fetch_and(~QuilletRun::kSession);
  if (!QueueMainThreadProcOrDrop(new CVersionRefusalProc())) {
    LogError("%s; the window could not be told", kRefusalText);
    platform::PostDestroyEvent();
  }
}

uint32_t CMainWnd::SessionThreadMain(void* parameter) {
  return static_cast<CMainWnd*>(parameter)->ServerThreadLoop();
}

void CMainWnd::StartSessionThread() {
  if (m_sessionThread.IsRunning()) return;
  m_sessionThread.Start(&CMainWnd::SessionThreadMain, this, kSessionThreadStack, nullptr);
}

void CMainWnd::StopSessionThread() {
  m_runFlags.fetch_and(~QuilletRun::kSession);
  while (m_sessionThread.IsRunning()) Sleep(kPumpWaitMs);
}

uint32_t CMainWnd::ServerThreadLoop() {
  CKTServer* session = GetGlobalServer();
  if (session == nullptr) return 0;
  // The launcher's part until it has its pages: the stored login, once.
  if (!session->IsConnected() && !ConnectWithStoredLogin(session)) return 0;
  // A stop seen before the first pass still ends the local services: the dispatcher may have
  // opened the port already.
  if ((m_runFlags.load() & QuilletRun::kSession) != 0) {
    SendClientInfo();
    while ((m_runFlags.load() & QuilletRun::kSession) != 0 && session->IsConnected()) {
      session->Pump(kPumpWaitMs);
      if (CClientAudioPlayer* player = GetClientAudioPlayer()) player->Service();
      ServiceUpload();
    }
  }
  StopLocalServices();
  if (m_traceManager != nullptr) m_traceManager->RequestCloseAll();
  // The session went down (or the window goes): the configurator ends with it. A refused
  // controller ends through the refusal's box instead.
  if ((m_runFlags.load() & QuilletRun::kSession) != 0 || !g_versionRefused.load()) {
    if (!m_destroyed) platform::PostDestroyEvent();
  }
  return 0;
}

bool CMainWnd::BuildClientInfo(CKTMSG* msg) {
  const int layout = GetLayoutIndex();
  if ((GetStateFlags() & QuilletState::kResizePending) != 0) {
    // The size pending now, without the resize's wait, lower bound and report.
    int width = 0;
    int height = 0;
    TakeClientSize(false, &width, &height);
    CMainWndCore::SetStateFlags((GetStateFlags() & ~QuilletState::kResizePending) |
                                QuilletState::kProjectionStale);
  }
  const CKTRect rect0 = GetRect(0);
  const CKTRect rect1 = GetRect(1);
  bool ok = msg->WriteI32(GetSessionValue());
  ok = msg->WriteI32(static_cast<int32_t>(kClientFlags)) && ok;
  ok = msg->WriteI32(rect0.width) && ok;
  ok = msg->WriteI32(rect0.height) && ok;
  ok = msg->WriteI32(rect1.width) && ok;
  ok = msg->WriteI32(rect1.height) && ok;
  ok = msg->WriteI32(layout) && ok;
  // The configurator keeps no bitmap font pack.
  ok = msg->WriteI32(0) && ok;
  ok = msg->WriteI32(GetDPIFactor()) && ok;
  ok = msg->WriteI32(GetDPIFactor()) && ok;
  ok = msg->WriteI32(0) && ok;
  ok = msg->WriteI32(0) && ok;
  ok = msg->WriteI32(static_cast<int32_t>(kFeatureFlags)) && ok;
  CNoWebcamFormats formats;
  ok = WriteLocalStreamProfiles(*msg, formats) && ok;
  ok = WriteCachedHashesAndAdapter(msg, m_resourceCache.get()) && ok;
  ok = msg->WriteI32(static_cast<int32_t>(kCapabilityFlags)) && ok;
  if ((kCapabilityFlags & kCapabilityExtraValueBit) != 0) {
    ok = msg->WriteI32(kCapabilityExtraValue) && ok;
  }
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
