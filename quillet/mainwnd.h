#pragma once
// CMainWnd: the configurator's main window. The root surface (through CMainWndCore: locks,
// events, animating list, surface timers, periodic tasks, frame listeners, procedure queue,
// text groups), the owner of the SDL window and its plain GL context, the first receiver of
// every controller message, and the owner of the session thread.
//
// Where the members are implemented:
//   mainwnd.cpp          construction, destruction, state flags, DPI, key lists, services
//   mainwnd_window.cpp   window creation, the window procedure, resize and placement
//   mainwnd_gl.cpp       GL set-up, context rebuild, frames, tear-down
//   mainwnd_loop.cpp     the UI loop
//   mainwnd_input.cpp    mouse, swipe and keys
//   mainwnd_session.cpp  the session thread, client information, version check, link state
//   mainwnd_dispatch.cpp the configurator's rows of the code table, local requests
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ktthread.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "render_pass.h"
#include "socketsink.h"
#include "text_atlas_cache.h"
#include "window_placement.h"

class CKeyEventHandler;
class CKTServer;
class CResourceManager;
class CTURNStreamPool;
class CClipStack;
class CSurfCursor;
class CRTSPAudio;
class CMainWndSound;
class CLocalServices;
struct StringQuintet;
class CTraceManager;
class CIntercomAudio;
namespace platform {
class GLWindow;
struct WindowEvent;
}  // namespace platform

namespace QuilletState {
constexpr uint32_t kRedraw = 0x1;
constexpr uint32_t kNeverOnMain = 0x10;
constexpr uint32_t kSwipeTracking = 0x1000;
constexpr uint32_t kSurfaceBatch = 0x1000000;
constexpr uint32_t kResizePending = 0x10000000;
constexpr uint32_t kProjectionStale = 0x20000000;
constexpr uint32_t kUpdateVisible = 0x40000000;
}  // namespace QuilletState

namespace QuilletRun {
constexpr uint32_t kSession = 0x1;
constexpr uint32_t kUILoop = 0x2;
}  // namespace QuilletRun

// The process-wide DPI factor (ScaleByDPI, SetDPIFactor) is the launcher's.
#include "launcher_surf.h"

class CMainWnd : public CMainWndCore, public CSocketSink {
 public:
  static constexpr int kMaxKeyListeners = 4;
  static constexpr int kMaxTimerClients = 64;
  static constexpr uint32_t kIdleWaitMs = 250;
  static constexpr uint32_t kFileDialogWaitMs = 10;
  static constexpr uint32_t kFramePeriodMs = 20;
  // The longest a frame waits for the dispatchers waiting for the tree.
  static constexpr uint32_t kTreeHandOverMs = 20;
  static constexpr uint32_t kResizeRestMs = 250;
  static constexpr uint32_t kBatchDelayMs = 500;
  static constexpr int kSmallestSide = 10;
  static constexpr const char* kPlacementFileName = "CONFIG.placement";
  static constexpr const char* kProductTitle = "Karv Connect Pro Configurator";

  CMainWnd(const CKTRect& rect0, const CKTRect& rect1, int layoutIndex, int unused);
  ~CMainWnd() override;

  // ---- surface state
  void SetStateFlags(uint32_t bits) override;
  uint32_t GetStateFlags() override;
  void RequestRedraw() { RequestFrame(); }

  // ---- receiver (mainwnd_session.cpp)
  void OnMessage(CKTMSG* message) override;
  // The messages of one read share the dispatcher's locks (CMessageIntake::BeginBurst).
  void OnBurstBegin() override { CMessageIntake::BeginBurst(); }
  void OnBurstEnd() override { CMessageIntake::EndBurst(); }
  void OnLinkStateChanged(int up) override;

  // ---- run flags
  uint32_t GetRunFlags() const { return m_runFlags.load(); }
  bool IsUILoopRunning() const { return (m_runFlags.load() & QuilletRun::kUILoop) != 0; }

  // ---- window (mainwnd_window.cpp)
  // Creates the window at the stored placement (show command 1: its normal rectangle; 3:
  // its maximised position) or at (0, 0) in the layout's size; false without a window.
  bool RegisterWindowClass();
  // Shows it: maximised unless a stored placement says otherwise.
  void ShowMainWindow();
  platform::GLWindow* GetGLWindow() const { return m_window.get(); }
  bool HasWindow() const { return m_window != nullptr; }
  void WindowProc(const platform::WindowEvent& event);
  void OnResize();
  // Each loop round: a size change rested 250 ms is applied and reported (20200).
  void CheckResize();
  // Reads the placement and saves it when it changed (never a minimised state).
  void StoreWindowPlacement();
  WindowPlacement CurrentPlacement() const;
  const WindowPlacement& GetStoredPlacement() const { return m_storedPlacement; }
  // The destroy path: stops the loop and the session thread and releases GL; the entry
  // deletes the object once, after the loop.
  void DestroyWindow();
  int GetCursorKind() const { return m_cursorKind; }

  // ---- GL (mainwnd_gl.cpp)
  bool InitOpenGL();
  bool RestoreGLContext();
  void ShutdownGL();
  bool HasGLContext() const { return m_glReady; }
  bool IsContextLost() const { return m_contextLost; }
  // The window's own frame entry point; the surface's Render stays callable beside it.
  using CMainWndCore::Render;
  int Render(CRenderPass* pass);
  void RenderFrame(CRenderPass* pass);
  void GetSurfaceTransform(Matrix4 out) const;
  CKTCritical* GetGLLock() { return &m_glLock; }
  // Tests: read the back buffer before the swap; fail the next make-current; benchmarks:
  // after each swap.
  void SetBeforeSwapHook(std::function<void()> hook) { m_beforeSwap = std::move(hook); }
  void SetAfterSwapHook(std::function<void()> hook) { m_afterSwap = std::move(hook); }
  void FailNextMakeCurrent() { m_failNextMakeCurrent = true; }

  // ---- UI loop (mainwnd_loop.cpp)
  int RunMessageLoop();
  // Step 1 and 3 of a round: how long to wait for events.
  uint32_t ComputeWait(uint32_t msSinceFrameStart);
  // Tests see each round's wait here.
  void SetWaitObserver(std::function<void(uint32_t)> observer) {
    m_waitObserver = std::move(observer);
  }
  uint64_t GetFrameCount() const { return m_frames.load(); }

  // ---- input (mainwnd_input.cpp)
  void OnMouse(uint32_t message, int x, int y, uint32_t keyFlags);
  // The window's wheel message; the surface's OnMouseWheel stays callable beside it.
  using CMainWndCore::OnMouseWheel;
  void OnMouseWheel(int x, int y, int delta);
  // Virtual key with its Win32-style lParam; `modifiers` are InputModifier bits.
  void OnKeyDown(uint32_t virtualKey, uint32_t lParam, uint32_t modifiers);
  void OnKeyUp(uint32_t virtualKey);
  void OnChar(uint32_t character, uint32_t modifiers);
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  // The system menu's items, as Ctrl+Shift+D and Ctrl+Shift+A.
  void Disconnect();
  void ShowAbout();

  // ---- key listeners and focus (mainwnd.cpp)
  void AddKeyListener(CKeyEventHandler* listener) override;
  void RemoveKeyListener(CKeyEventHandler* listener) override;
  int GetKeyListenerCount() const { return m_keyListenerCount; }
  void SetKeyFocus(CKeyEventHandler* handler);
  void ReleaseKeyFocus(CKeyEventHandler* handler);
  // The explicit focus, else the focused edit field's handler.
  CKeyEventHandler* GetKeyFocus();

  // ---- session (mainwnd_session.cpp)
  void StartSessionThread();
  void StopSessionThread();
  bool IsSessionThreadRunning() { return m_sessionThread.IsRunning(); }
  bool BuildClientInfo(CKTMSG* msg);
  void SendClientInfo();
  // The session's version hook: older than 8.8 gets the refusal on the UI thread.
  void CheckControllerSupport(uint32_t version);
  CResourceManager* GetResourceManager() const { return m_resourceCache.get(); }
  CSurf* GetLauncher() const { return m_pLauncher; }
  void ClearLauncherSurf(CSurf* launcher);

  // ---- dispatcher (mainwnd_dispatch.cpp)
  // Straight to the code table, without the intake (relayed SaveFileData of the local
  // image surface).
  void DispatchMessage(CKTMSG* message);
  // 21127 into the worker queue whatever the mode; the worker hands it to the local
  // services. False when dropped (full queue).
  bool QueueLocalRequest(CKTMSG* message);
  // The main window's own 20185: event kinds 0 to 2 are the trace windows'.
  void OnCommand(CKTMSG* msg) override;
  CTraceManager* GetTraceManager() const { return m_traceManager.get(); }
  // Each loop round: the trace windows made, repainted or closed.
  void ServiceTraceWindows();
  // The title the controller gave (20156); set on the window by the UI thread.
  std::string GetControllerTitle();
  void ApplyControllerTitle();
  void StoreSystemSettings(int mainVolume, int secondVolume, const CKTString& title);

  // ---- empty in the configurator (kept for the shared surfaces)
  void StartWebcam(int) {}
  void StopWebcam() {}
  int EnumerateWebcams() { return 0; }
  void OnTextEditorClosed() {}
  void OnDialTouch() {}
  void GetWebcamSize(int* width, int* height) const {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
  }
  const void* GetWebcamFrame() const { return nullptr; }

  // ---- garbage, text entry, volumes, addresses (mainwnd_services.cpp); the cursor is the
  // core's
  // Detaches the surface and queues it for deletion on the UI thread (the graphic store's
  // queue of 256; a full queue is reported and still takes it, never deleting off the UI
  // thread).
  void AddToGarbage(CSurf* surf);
  // UI thread: deletes the queued surfaces under the tree lock.
  void DrainGarbage();
  // The key-focus handler's surface goes, the focus is cleared and 20208 is sent.
  void CommitTextEntry(int id, int result, const CKTString& text);
  // The volumes the sound rows keep (sound_rows.h): the main one set and applied here.
  int GetVolume(int channel = 0) override;
  void SetVolume(int channel, int volume) override;
  int GetSecondVolume() const;
  int GetAppliedVolume() const;
  CMainWndSound* GetSoundState() const { return m_sound.get(); }
  // The RTSP audio receiver of the controller's intercom streams.
  CIntercomAudio* GetIntercom() const { return m_intercom.get(); }
  // http and https addresses only, through the desktop's opener (never a shell).
  bool OpenURL(const CKTString& text);

  // ---- local services (local_services.cpp)
  // LocalDeviceRequest 21127 on the worker thread; answers 20259 and 20185.
  void HandleLocalDeviceRequest(CKTMSG* message);
  void SendComPortList(int requesterId);
  void SendSerialResult(int requesterId, int subCommand, int result);
  // Take the record; one dialog at a time on the thread "FileOpen" or "FileSave".
  void StartFileOpen(StringQuintet* record);
  void StartFileSave(StringQuintet* record);
  bool IsFileDialogRunning();
  // On the file-dialog thread.
  void OpenFileDialog(StringQuintet* record);
  void SaveFileDialog(StringQuintet* record);
  // SaveFileData 20135, on the dispatcher's thread.
  void SaveFileData(CKTMSG* message);
  // The session thread: one upload chunk per round; at its end, the port and files go.
  void ServiceUpload();
  void StopLocalServices();
  std::shared_ptr<CLocalServices> GetLocalServices();

  // ---- text atlases (mainwnd_atlas.cpp), UI thread
  CTextAtlas* GetTextAtlas(int pixelHeight);
  // Each atlas GetTextAtlas gave is given back here once.
  void ReleaseTextAtlas(CTextAtlas* atlas);
  int GetTextAtlasCount() const { return m_textAtlases.Count(); }

 protected:
  void WakeMainLoop() override;

 private:
  friend class CMainWndTestAccess;
  static uint32_t SessionThreadMain(void* parameter);
  uint32_t ServerThreadLoop();
  void BuildProjection(int width, int height);
  void SetCursorKind(int kind);
  // Client size + 1 into the current layout (and the launcher); false below 10 pixels
  // when `enforceMinimum`.
  bool TakeClientSize(bool enforceMinimum, int* width, int* height);
  void DropAllChildren();
  // The configurator's rows of the code table, the local-request handler, the traces.
  void InstallDispatchRows();

  std::unique_ptr<platform::GLWindow> m_window;
  bool m_glReady = false;
  bool m_contextLost = false;
  bool m_failNextMakeCurrent = false;
  bool m_destroyed = false;
  std::atomic<uint32_t> m_runFlags{QuilletRun::kSession | QuilletRun::kUILoop};
  CKTThread m_sessionThread;
  CKTCritical m_glLock;
  bool m_inFrame = false;

  WindowPlacement m_storedPlacement;
  bool m_hasStoredPlacement = false;
  std::atomic<uint32_t> m_resizeTick{0};

  Matrix4 m_view = {};
  Matrix4 m_model = {};
  Matrix4 m_projection = {};
  Matrix4 m_combined = {};
  std::function<void()> m_beforeSwap;
  std::function<void()> m_afterSwap;
  std::function<void(uint32_t)> m_waitObserver;

  CKeyEventHandler* m_keyListeners[kMaxKeyListeners] = {};
  int m_keyListenerCount = 0;
  CKeyEventHandler* m_keyFocus = nullptr;
  int m_cursorKind = 1;

  int m_swipeStartX = 0;
  int m_swipeStartY = 0;

  std::unique_ptr<CResourceManager> m_resourceCache;
  std::unique_ptr<CTURNStreamPool> m_streamPool;
  CSurf* m_pLauncher = nullptr;
  uint32_t m_batchTick = 0;
  std::atomic<uint64_t> m_frames{0};

  // The configurator's numbers for the library's sound and audio rows (mainwnd_dispatch.cpp).
  void InstallSoundRows();
  std::unique_ptr<CMainWndSound> m_sound;
  void StartFileDialog(StringQuintet* record, bool save);
  std::once_flag m_localServicesOnce;
  std::shared_ptr<CLocalServices> m_localServices;
  CTextAtlasCache m_textAtlases;
  std::unique_ptr<CTraceManager> m_traceManager;
  std::unique_ptr<CIntercomAudio> m_intercom;
  std::mutex m_titleMutex;
  std::string m_controllerTitle;  // under m_titleMutex
};

// The launcher page's links and connect reach the configurator's window through these.
void InstallConfiguratorLauncherHooks();

// The configurator's main window, or null.
CMainWnd* GetMainWnd();
