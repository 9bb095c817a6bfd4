/*
 * Builds and tears down the main window and keeps its key listeners and key focus. The constructor
 * creates the services the window owns and hands raw pointers to them, and to itself, to the core,
 * the session and the message intake. The destructor first stops the intake and the session
 * thread, then withdraws those pointers before freeing what they point to. Key focus is a single
 * explicit handler, with the focused edit field as fallback.
 */
#include "mainwnd.h"
#include "sound_rows.h"

#include "app_data_folder.h"
#include "folder_ops.h"
#include "gl_window.h"
#include "graphstore.h"
#include "key_event_handler.h"
#include "intercom_audio.h"
#include "media_services.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "resource_cache.h"
#include "shell_services.h"
#include "trace_manager.h"
#include "turn_stream.h"
#include "user_launch_page.h"
#include "window_events.h"

CMainWnd::CMainWnd(const CKTRect& rect0, const CKTRect& rect1, int layoutIndex, int unused)
    : CMainWndCore(rect0, rect1, layoutIndex), CSocketSink() {
  (void)unused;
  // When the display query fails, 0 goes to DPIFactorOf, whatever the call left in dpi.
  float dpi = 0.0f;
  SetDPIFactor(DPIFactorOf(platform::GetDisplayDPI(&dpi) ? dpi : 0.0f));
  MatrixLoadIdentity(m_view);
  MatrixLoadIdentity(m_model);
  MatrixLoadIdentity(m_projection);
  MatrixLoadIdentity(m_combined);
  m_resizeTick.store(GetTickCount());
  m_batchTick = GetTickCount();
  // The cache folder holds what the controller pushed: the owner's alone.
  const std::string cacheFolder = platform::CacheFolder();
  if (!cacheFolder.empty()) platform::EnsureFolderTree(cacheFolder, 0700);
  // Made even when the folder path is empty, and ahead of InstallSoundRows, which passes this
  // pointer to the sound state.
  m_resourceCache = std::make_unique<CResourceManager>(cacheFolder);
  CKTServer* session = GetGlobalServer();
  if (session != nullptr) session->AddSink(this);
  SetMainWindowSink(this);
  m_streamPool = std::make_unique<CTURNStreamPool>(this);
  CMainWndCore::SetStreamPool(m_streamPool.get());
  m_intercom = std::make_unique<CIntercomAudio>([this](int volume) { SetVolume(0, volume); });
  m_cursorKind = 1;
  CreateCursor();
  InstallSoundRows();
  InstallDispatchRows();
  // Without a session the launcher page stands until the stored login connected.
  if (session == nullptr || !session->IsConnected()) {
    // m_pLauncher is a plain pointer to a surface in the child list; the destructor clears it
    // after removing the children and does not delete through it.
    m_pLauncher = new CUserLaunchPage(this, GetLayoutSizeRect(0), GetLayoutSizeRect(1), 1,
                                      nullptr);
    AddChild(m_pLauncher);
  }
}

CMainWnd::~CMainWnd() {
  BeginTeardown();
  CancelControllerWaits();
  GetIntake().Stop();
  GetIntake().SetLocalRequestHandler(nullptr, nullptr);
  StopSessionThread();
  // A window that was never destroyed (made and dropped in its own process) still holds its
  // context and the shader set made on it.
  if (m_glReady || m_contextLost) ShutdownGL();
  CMainWndCore::SetStreamPool(nullptr);
  RemoveAllChildren();
  m_pLauncher = nullptr;
  DrainGarbage();
  DeleteCursor();
  // The intercom's callback calls SetVolume on this window, so it is destroyed while the sound
  // state still exists.
  m_intercom.reset();
  SetSound(nullptr);
  m_sound.reset();
  if (GetMainWindowSink() == this) SetMainWindowSink(nullptr);
  if (CKTServer* session = GetGlobalServer()) session->RemoveSink(this);
  m_streamPool.reset();
  // The graphic store may hold another resource manager by now; only this window's own is
  // withdrawn, before it is freed.
  if (g_pGraphicStore != nullptr &&
      g_pGraphicStore->GetResourceManager() == m_resourceCache.get()) {
    g_pGraphicStore->SetResourceManager(nullptr);
  }
  m_resourceCache.reset();
}

void CMainWnd::SetStateFlags(uint32_t bits) {
  CMainWndCore::SetStateFlags(bits);
  if ((bits & QuilletState::kRedraw) != 0) RequestFrame();
}

uint32_t CMainWnd::GetStateFlags() { return CMainWndCore::GetStateFlags(); }

void CMainWnd::WakeMainLoop() { platform::PostWakeEvent(); }

void CMainWnd::AddKeyListener(CKeyEventHandler* listener) {
  if (listener == nullptr) return;
  for (int i = 0; i < m_keyListenerCount; ++i) {
    if (m_keyListeners[i] == listener) return;
  }
  // A fifth listener is ignored.
  if (m_keyListenerCount >= kMaxKeyListeners) return;
  m_keyListeners[m_keyListenerCount++] = listener;
}

void CMainWnd::RemoveKeyListener(CKeyEventHandler* listener) {
  // Compacts in place, keeping the order: removing B from A, B, C leaves A, C with a count of 2,
  // and the third slot is nulled.
  int kept = 0;
  for (int i = 0; i < m_keyListenerCount; ++i) {
    if (m_keyListeners[i] != listener) m_keyListeners[kept++] = m_keyListeners[i];
  }
  for (int i = kept; i < m_keyListenerCount; ++i) m_keyListeners[i] = nullptr;
  m_keyListenerCount = kept;
}

void CMainWnd::SetKeyFocus(CKeyEventHandler* handler) {
  if (handler == m_keyFocus) return;
  // The old handler is told while it is still the focus; the new one gets no call from here.
  if (m_keyFocus != nullptr) m_keyFocus->KillFocus();
  m_keyFocus = handler;
}

// Gives up the focus without calling KillFocus; a handler that is not the current focus changes
// nothing.
void CMainWnd::ReleaseKeyFocus(CKeyEventHandler* handler) {
  if (m_keyFocus == handler) m_keyFocus = nullptr;
}

CKeyEventHandler* CMainWnd::GetKeyFocus() {
  if (m_keyFocus != nullptr) return m_keyFocus;
  CSurfEditText* edit = GetFocusEditText();
  return edit != nullptr ? KeyHandlerOf(edit) : nullptr;
}

void CMainWnd::ClearLauncherSurf(CSurf* launcher) {
  if (m_pLauncher == launcher) m_pLauncher = nullptr;
}

CMainWnd* GetMainWnd() { return static_cast<CMainWnd*>(g_pMainWnd); }
