#include "mainwnd.h"
#include "sound_rows.h"
#include "program_vetter.h"
#include "rtsp_server.h"
#include "webcam.h"

#include "launcher_text.h"

#include "app_data_folder.h"
#include "gl_window.h"
#include "graphstore.h"
#include "ktfile.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "resource_cache.h"
#include "turn_stream.h"
#include "intercom_audio.h"
#include "window_events.h"

CMainWnd::CMainWnd(const CKTRect& rect0, const CKTRect& rect1, int layoutIndex,
                   uint32_t startupFlags)
    : CMainWndCore(rect0, rect1, layoutIndex), CSocketSink(), m_startupFlags(startupFlags) {
  const uint32_t now = GetTickCount();
  m_resizePendingTick.store(now);
  m_settleMarkTick = now;
  MatrixLoadIdentity(m_view);
  MatrixLoadIdentity(m_model);
  MatrixLoadIdentity(m_projection);
  MatrixLoadIdentity(m_combined);
  // The cache folder holds what the controller pushed: the owner's alone.
  const std::string cacheFolder = platform::CacheFolder();
  if (!cacheFolder.empty()) platform::EnsureFolderTree(cacheFolder, 0700);
  m_resourceCache = std::make_unique<CResourceManager>(cacheFolder);
  if (CKTServer* session = GetGlobalServer()) session->AddSink(this);
  SetMainWindowSink(this);
  m_streamPool = std::make_unique<CTURNStreamPool>(this);
  CMainWndCore::SetStreamPool(m_streamPool.get());
  CreateCursor();
  InstallWebcam();
  InstallServiceMessages();
  InstallSoundMessages();
  InstallRemoteAccessMessages();
  m_pHeaderBar = new CHeaderBar(this);
  m_intercom = std::make_unique<CIntercomAudio>([this](int volume) { SetVolume(0, volume); });
}

CMainWnd::~CMainWnd() {
  BeginTeardown();
  // No dispatch may run into what is taken apart here.
  CancelControllerWaits();
  GetIntake().Stop();
  SetSound(nullptr);
  StopRemoteAccessWork();
  // The receive thread plays through the media server and sets the window's volume.
  m_intercom.reset();
  // The capture thread feeds the self-view and reads the window: it ends first.
  RemoveWebcam();
  // A window that was never closed (made and dropped in its own process) still holds its
  // context and the shader set made on it.
  if (m_glReady) ShutdownGL();
  if (m_programVetter && GetControllerProgramVetter() == m_programVetter.get()) {
    SetControllerProgramVetter(nullptr);
  }
  CMainWndCore::SetStreamPool(nullptr);
  // Children go to the graphic store, which frees them (and their GL names) on the UI
  // thread; the core's destructor then finds the list empty.
  RemoveAllChildren();
  DeleteCursor();
  delete m_pHeaderBar;
  m_pHeaderBar = nullptr;
  if (GetMainWindowSink() == this) SetMainWindowSink(nullptr);
  if (CKTServer* session = GetGlobalServer()) session->RemoveSink(this);
  m_streamPool.reset();
  if (g_pGraphicStore != nullptr && g_pGraphicStore->GetResourceManager() == m_resourceCache.get()) {
    g_pGraphicStore->SetResourceManager(nullptr);
  }
  m_resourceCache.reset();
  delete m_receivedFile;
}

void CMainWnd::SetStateFlags(uint32_t bits) {
  if ((bits & MainWndState::kNeverOnMain) != 0) ReportAssertion(__FILE__, __LINE__, 1);
  CMainWndCore::SetStateFlags(bits);
  if ((bits & (MainWndState::kRedraw | MainWndState::kPartialRedraw)) != 0) RequestFrame();
}

uint32_t CMainWnd::GetStateFlags() { return CMainWndCore::GetStateFlags(); }

void CMainWnd::StopMainLoop() {
  m_runState.fetch_and(~MainWndRun::kMainLoop);
  WakeMainLoop();
}

void CMainWnd::ClearRunState() {
  m_runState.store(0);
  WakeMainLoop();
}

void CMainWnd::WakeMainLoop() { platform::PostWakeEvent(); }

int CMainWnd::HeaderBarHeight(int layout) {
  if (m_pHeaderBar == nullptr || m_pHeaderBar->IsTouchable(layout) == 0) return 0;
  return m_pHeaderBar->GetBarHeight();
}

CMainWnd* GetMainWnd() { return static_cast<CMainWnd*>(g_pMainWnd); }
