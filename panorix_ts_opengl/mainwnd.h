#pragma once
// CMainWnd: the viewer's main window. The root surface (through CMainWndCore, which holds
// the locks, events, animating and timer lists, periodic tasks and the procedure queue),
// the owner of the window and its GL context, and the first receiver of every controller
// message.
//
// Where the members are implemented:
//   mainwnd.cpp            construction, destruction, state flags, run state
//   mainwnd_sink.cpp       the receiver's side (messages, link state)
//   mainwnd_pump.cpp       the controller pump thread
//   mainwnd_window.cpp     window creation, the window procedure, sizes
//   mainwnd_placement.cpp  the saved window placement
//   mainwnd_gl.cpp         GL set-up and tear-down
//   mainwnd_render.cpp     deciding and drawing frames
//   mainwnd_loop.cpp       the main loop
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
#include "wave_audio.h"
#include "window_placement.h"

class CKTServer;
class CKTFile;
class CResourceManager;
class CTURNStreamPool;
class CIntercomAudio;
class CMainWndFonts;
class CVoiceProcessorConfig;
class CSurfCursor;
class CMainWndSound;
class CCameraRenderer;
class CClipStack;
class ICameraHooks;
struct CameraFrameRecord;
struct CaptureFormatRecord;
struct CRenderPass;
namespace platform {
class GLWindow;
struct WindowEvent;
}  // namespace platform

// State bits of the main window beyond those of CSurf.
namespace MainWndState {
constexpr uint32_t kRedraw = 0x1;
constexpr uint32_t kPartialRedraw = 0x2;
constexpr uint32_t kNeverOnMain = 0x10;
constexpr uint32_t kSwipeTracking = 0x1000;
constexpr uint32_t kSettleMark = 0x1000000;
constexpr uint32_t kResizePending = 0x10000000;
constexpr uint32_t kRebuildProjection = 0x20000000;
constexpr uint32_t kRecheckVisibility = 0x40000000;
constexpr uint32_t kResetRenderPass = 0x80000000u;
}  // namespace MainWndState

// Run-state word bits.
namespace MainWndRun {
constexpr uint32_t kPump = 0x1;
constexpr uint32_t kMainLoop = 0x2;
constexpr uint32_t kStartupRequestA = 0x4;
constexpr uint32_t kStartupRequestB = 0x8;
constexpr uint32_t kUserDisconnected = 0x10;
}  // namespace MainWndRun

// Start-up flags (the command line).
namespace StartupFlags {
constexpr uint32_t kFullScreen = 0x1;
constexpr uint32_t kExplicitHeight = 0x4;
constexpr uint32_t kExplicitPosition = 0x8;
// Any of these keeps the saved placement from being restored.
constexpr uint32_t kNoPlacementMask = 0xD;
}  // namespace StartupFlags

class CHeaderBar;
class CSurfDownloadTracker;

class CMainWnd : public CMainWndCore, public CSocketSink {
 public:
  static constexpr int kDisplayDensity = 135;
  static constexpr uint32_t kSettleDelayMs = 500;
  static constexpr uint32_t kFramePeriodMs = 20;
  static constexpr uint32_t kIdleSleepMs = 250;
  // Moves and resizes come as a stream: the placement is saved once they rested this long.
  static constexpr uint32_t kMoveSizeRestMs = 500;
  // The placement record's file in the data folder.
  static constexpr const char* kPlacementFileName = "VIEWER.placement";

  CMainWnd(const CKTRect& rect0, const CKTRect& rect1, int layoutIndex, uint32_t startupFlags);
  ~CMainWnd() override;

  // ---- surface state
  void SetStateFlags(uint32_t bits) override;
  uint32_t GetStateFlags() override;

  // ---- receiver (mainwnd_sink.cpp)
  void OnMessage(CKTMSG* message) override;
  // The messages of one read share the dispatcher's locks (CMessageIntake::BeginBurst).
  void OnBurstBegin() override { CMessageIntake::BeginBurst(); }
  void OnBurstEnd() override { CMessageIntake::EndBurst(); }
  void OnLinkStateChanged(int up) override;

  // ---- run state
  uint32_t GetRunState() const { return m_runState.load(); }
  void StopMainLoop();
  // The whole run-state word becomes 0 (pump and loop end) and the loop is woken.
  void ClearRunState();
  bool IsMainLoopRunning() const { return (m_runState.load() & MainWndRun::kMainLoop) != 0; }

  // ---- pump thread (mainwnd_pump.cpp)
  void StartPumpThread(const CKTString& text);
  void StopPumpThread();
  bool IsPumpThreadRunning();
  // Passes of the pump thread's work so far, of every run (tests wait on it).
  uint64_t GetPumpPassCount() const { return m_pumpPasses.load(); }

  // ---- window (mainwnd_window.cpp)
  // Creates the window; false (logged) without a video system or window.
  bool RegisterWindowClass();
  // Shows the window, maximised when the restored placement says so.
  void ShowMainWindow();
  // The placement record of the window as it is now.
  WindowPlacement CurrentPlacement() const;
  platform::GLWindow* GetGLWindow() const { return m_window.get(); }
  bool HasWindow() const { return m_window != nullptr; }
  // The window procedure: one event of the window system. False when the event ended the
  // main loop (close or destroy).
  void WindowProc(const platform::WindowEvent& event);
  void OnResize();
  // Stops the loop and the pump thread and releases GL (close and destroy); the entry
  // deletes the window object after the loop.
  void CloseWindow();
  uint32_t GetStartupFlags() const { return m_startupFlags; }
  int IsMaximized() const { return m_maximized; }

  // ---- input (mainwnd_input.cpp)
  // One input record of the window procedure: mouse, wheel, keys and characters.
  void HandleInputEvent(const platform::WindowEvent& event);
  // Win32 mouse message (move, left or right press and release) at client (x, y).
  void HandleMouse(uint32_t message, int x, int y, uint32_t keyFlags);
  void HandleWheel(int x, int y, int steps);
  // Virtual keys and characters with the platform's modifier bits (InputModifier).
  void OnKeyDown(uint32_t virtualKey, uint32_t modifiers);
  void OnKeyUp(uint32_t virtualKey, uint32_t modifiers);
  void OnChar(uint32_t character, uint32_t modifiers);
  // Ctrl+Q: lets another program holding the shutdown lock finish, then destroys the window.
  void ShutdownHandshake();
  // The user's "Disconnect": marks the loss as the user's and closes the session.
  void Disconnect();
  // The header bar first (never shown in the viewer), then the tree, then a swipe over
  // empty space (message 20220).
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  // The wait of the shutdown handshake for the other program and the rest after it (ms);
  // tests shorten them.
  void SetShutdownWaits(uint32_t lockMs, uint32_t restMs) {
    m_shutdownLockMs = lockMs;
    m_shutdownRestMs = restMs;
  }

  // ---- services to surfaces (mainwnd_services.cpp)
  int GetVolume(int channel = 0) override;
  // The volume (clamped to 0..100) is stored; the sound device takes it once the audio
  // player exists.
  void SetVolume(int ignored, int volume) override;
  // Plays the key click when 20128 loaded a clip (mainwnd_sound.cpp).
  void PlayClickSound() override;
  void DispatchMessage(CKTMSG* message) { HandleControllerMessage(message); }
  void OnDialTouch() { OnDialStep(); }
  void ClearLauncher(CSurf* launcher);
  int HandleAppLink(const char* folderUrl, const char* filePrefix, const char* label);
  // Opens http and https addresses in the desktop's browser; anything else is logged and
  // dropped.
  bool OpenURL(const CKTString& text);
  // Ends the on-screen text entry; without one (as in this program so far) nothing happens.
  // The file dialogs of messages 20134 (save) and 21205 (open), through
  // platform::RunFileDialog (zenity, or the runner a test installs there).
  void SaveFileDialog(int request, const CKTString& filterName, const CKTString& filterPattern,
                      const CKTString& title, const CKTString& defaultExtension);
  void OpenFileDialog(int request, const CKTString& filterName, const CKTString& filterPattern,
                      const CKTString& title, const CKTString& defaultExtension);
  CKTFile* GetReceivedFile() const { return m_receivedFile; }

  // ---- the viewer's own controller messages (mainwnd_messages.cpp)
  // Runs `work` on the UI thread through the procedure queue and waits at most `waitMs`
  // for its answer; false when it did not run in time or answered false.
  bool RunOnUIThread(std::function<bool()> work, uint32_t waitMs);
  // UI thread: the window's title (kept for a window made later).
  bool SetWindowTitle(const std::string& utf8);
  const std::string& GetWindowTitle() const { return m_windowTitle; }
  // 20156: stored only; the next audio message applies them.
  void StoreClientVolumes(int volume, int clipLevel);
  int GetClipLevel() const;
  // 20135: a piece written at the file's end; the last closes the file (and deletes it
  // when the transfer was empty). Dropped when no file is being received.
  void ReceiveSavedFilePiece(const uint8_t* bytes, int length, bool last, bool empty);
  // 21128: the file being received is deleted.
  void CancelSavedFile();

  // ---- the remote-access error (mainwnd_remote_access.cpp)
  // UI thread: the question (confirm) or the message after the reset, faded in on top.
  void ShowRemoteAccessDialog(bool confirm);
  // UI thread, the dialog's answers: the dialog fades out and is deleted at the end of its
  // fade; Ok starts the reset (14050, 8184) on a worker, which then shows the message.
  void OnRemoteAccessAnswer(bool ok);
  CSurf* GetRemoteAccessDialog() const { return m_remoteAccessDialog; }
  bool IsRemoteAccessConfirm() const { return m_remoteAccessConfirm; }
  // Joins the reset's worker (tests, shut-down).
  void StopRemoteAccessWork();

  // ---- sound clips and audio output (mainwnd_sound.cpp; the rows are the library's)
  bool HasClickClip();
  bool HasSoundSlot(int slot);
  uint32_t SoundSlotLength(int slot);
  // The output format of the last open (20129, 5067, 5511): 5013 cuts its pieces by it.
  bool GetAudioFormat(platform::WaveFormat* format);

  // ---- placement (mainwnd_placement.cpp)
  // Reads the window's current placement and saves it when it changed.
  void StoreWindowPlacement();
  const WindowPlacement& GetStoredPlacement() const { return m_storedPlacement; }
  void SetStoredPlacement(const WindowPlacement& placement) { m_storedPlacement = placement; }
  uint32_t GetResizePendingTick() const { return m_resizePendingTick.load(); }

  // ---- GL (mainwnd_gl.cpp)
  bool InitOpenGL();
  void ShutdownGL();
  bool HasGLContext() const;
  CKTCritical* GetGLLock() { return &m_glLock; }

  // ---- rendering (mainwnd_render.cpp)
  // The window's own frame entry point; the surface's Render stays callable beside it.
  using CMainWndCore::Render;
  int Render(CRenderPass* pass);
  void RenderFrame(CRenderPass* pass);
  void GetViewTransform(Matrix4 out) const override;
  // Tests read the back buffer here, right before the swap (UI thread, context current).
  void SetBeforeSwapHook(std::function<void()> hook) { m_beforeSwap = std::move(hook); }
  // Benchmarks time the first frame here, right after the swap.
  void SetAfterSwapHook(std::function<void()> hook) { m_afterSwap = std::move(hook); }
  // Benchmarks measure the start without compiling the shader programs.
  void SetSkipShaderSet(bool skip) { m_skipShaderSet = skip; }

  // ---- main loop (mainwnd_loop.cpp)
  int MainLoop();
  // Passes of the loop so far (benchmarks and tests).
  uint64_t GetLoopPassCount() const { return m_loopPasses.load(); }
  uint64_t GetFrameCount() const { return m_frames.load(); }

  // ---- owned services
  CResourceManager* GetResourceManager() const { return m_resourceCache.get(); }
  CTURNStreamPool* GetStreamPool() const { return m_streamPool.get(); }
  CIntercomAudio* GetIntercom() const { return m_intercom.get(); }
  CMainWndFonts* GetFonts() const { return m_fonts; }
  // The controller's font codes reach them through the core.
  void SetFonts(CMainWndFonts* fonts) {
    m_fonts = fonts;
    CMainWndCore::SetFonts(fonts);
  }

  // ---- link state and client information (mainwnd_link.cpp)
  // The client information 20000, built field by field and sent at once.
  bool BuildClientInfo(CKTMSG* msg);
  void SendClientInfo();
  static uint32_t GetFeatureFlags();
  static uint32_t GetCapabilityFlags();
  static int32_t GetCapabilityExtra();
  // ---- the webcam (mainwnd_webcam.cpp)
  static constexpr uint32_t kNodeWebcamOn = 0x1;
  static constexpr int kMaxWebcamFormats = 32;
  // Fills the format table: at most 32 sizes from 640 x 480 to 1280 x 960.
  int EnumWebcamFormats();
  // (0, 0) for an index outside the table.
  void GetWebcamFormat(int index, int& width, int& height);
  // An index inside the table: capture on (node flag bit 0) with that format.
  void StartWebcam(int index);
  // Stops the capture (returning after its last frame), then clears the flag: the next
  // frame deletes the self-view.
  void StopWebcam();
  // The capture thread's callbacks.
  bool IsWebcamFrameWanted();
  int OnWebcamFrame(const uint8_t* bytes, int width, int height);
  // The self-view's record of the frame for the media server; null while capture is off.
  // The caller holds the webcam lock.
  const CameraFrameRecord* GetWebcamFrame(const uint8_t* bytes, int width, int height);
  // 20161: the self-view's width and margin (both 0 until then).
  void SetSelfViewGeometry(int width, int margin);
  CKTCritical* GetWebcamLock() { return &m_webcamLock; }
  // The self-view (tests; under the webcam lock).
  CCameraRenderer* GetSelfView() const { return m_selfView; }
  // The launcher a link loss shows: made by the hook its module installs; until then a
  // link loss leaves the empty window.
  using LauncherMaker = CSurf* (*)(CMainWnd* wnd, int autoConnect);
  void SetLauncherMaker(LauncherMaker maker);
  CSurf* GetLauncher() const { return m_pLauncher; }
  // The title bar over the tree: made with the window, never linked (drawn and offered
  // touches first on its own); the viewer never shows it.
  CHeaderBar* GetHeaderBar() const { return m_pHeaderBar; }
  // Its height when it is shown for the layout, else 0.
  int HeaderBarHeight(int layout);
  // The auto-connect value of the last link loss that would show the launcher.
  int GetLastAutoConnect() const { return m_lastAutoConnect; }
  // True once a handed-over connection failed or closed and so ends the program.
  bool EndedByLinkLoss() const { return m_endedByLinkLoss.load(); }
  // Run-state bit 4: the user asked to disconnect (the system command's Disconnect).
  void MarkUserDisconnect() { m_runState.fetch_or(MainWndRun::kUserDisconnected); }

  // ---- the pump thread's work (pump_thread.cpp)
  uint32_t RunPumpThread();
  // Model files of a voice-trigger configuration: 1 when all are present or downloaded.
  int DownloadMissingFiles(CVoiceProcessorConfig* config);
  int CheckCachedFileMD5(const char* fileName, const uint8_t digest[16]);
  int DownloadToCache(const char* fileName);
  int DownloadFile(const char* fileName, const char* targetPath, int requestCode);
  // The progress dialog of the running download (tests; null between downloads).
  CSurfDownloadTracker* GetDownloadTracker() {
    std::lock_guard<std::mutex> hold(m_downloadTrackerLock);
    return m_downloadTracker;
  }
  // Where the pump thread hands a taken configuration (the media server's detector, once
  // built); tests watch it.
  using VoiceConfigSink = void (*)(CVoiceProcessorConfig* config);
  void SetVoiceConfigSink(VoiceConfigSink sink) { m_voiceConfigSink = sink; }

 protected:
  void WakeMainLoop() override;

 private:
  // Step 14 of the frame: the self-view drawn while capture runs and a client is idle,
  // deleted once capture is off.
  void DrawSelfView(CClipStack* clip, CRenderPass* pass);
  // Step 15: the download's progress dialog, drawn last.
  void DrawDownloadTracker(CClipStack* clip, CRenderPass* pass);
  // The media server's camera hook and the 20161 row (constructor), removed again.
  void InstallWebcam();
  void InstallServiceMessages();
  void InstallSoundMessages();
  void InstallRemoteAccessMessages();
  static uint32_t RemoteAccessThreadMain(void* self);
  void RemoveWebcam();
  friend class CMainWndTestAccess;
  static uint32_t PumpThreadMain(void* parameter);
  void BuildProjection(int width, int height);
  void NoteNormalGeometry();
  void CheckMoveSizeRested();
  void ClearPassStencil(CRenderPass* pass);
  // Unlinks every child under the tree lock and hands each to deferred deletion.
  void DropAllChildren();
  // One pass of the pump thread after the session's pump (pump_thread.cpp).
  void PumpPassWork(uint32_t startTick);
  void ReportResize();
  // Takes the window's client size (right - left + 1 by bottom - top + 1) as the size of
  // the current layout and asks for a frame with a new projection; false, with nothing
  // changed, for a minimised window (a side below 10).
  bool ApplyClientSize(int* width, int* height);

  // Window and placement.
  std::unique_ptr<platform::GLWindow> m_window;
  WindowPlacement m_storedPlacement;
  int m_maximized = 0;
  bool m_closed = false;
  // The window's last geometry while neither maximised nor minimised.
  int m_normalX = 0, m_normalY = 0, m_normalWidth = 0, m_normalHeight = 0;
  uint32_t m_moveSizeTick = 0;
  bool m_moveSizePending = false;
  uint32_t m_startupFlags;
  std::atomic<uint32_t> m_runState{MainWndRun::kPump | MainWndRun::kMainLoop};
  int m_sessionValue = 0;

  // Threads.
  CKTThread m_pumpThread;
  CKTThread m_workerThread;

  // GL.
  CKTCritical m_glLock;
  // The webcam: its format table, the self-view (made and fed on the capture thread under
  // the webcam lock, drawn and deleted by the UI thread under it), the server's camera hook.
  std::unique_ptr<CaptureFormatRecord[]> m_webcamFormats;
  int m_webcamFormatCount = 0;
  CKTCritical m_webcamLock;
  CCameraRenderer* m_selfView = nullptr;
  // Node flag bit 0 as the capture thread reads it.
  std::atomic<bool> m_webcamOn{false};
  int m_selfViewWidth = 0;
  int m_selfViewMargin = 0;
  std::unique_ptr<ICameraHooks> m_cameraHooks;
  bool m_glReady = false;
  Matrix4 m_view = {};
  Matrix4 m_model = {};
  Matrix4 m_projection = {};
  Matrix4 m_combined = {};
  std::function<void()> m_beforeSwap;
  std::function<void()> m_afterSwap;
  bool m_skipShaderSet = false;
  // Vets controller GLSL in a child process before the shader set compiles it.
  std::unique_ptr<class CProgramVetter> m_programVetter;

  // Owned services.
  std::unique_ptr<CResourceManager> m_resourceCache;
  std::unique_ptr<CTURNStreamPool> m_streamPool;
  // Intercom audio and the back-channel; created with the window, stopped at link changes.
  std::unique_ptr<CIntercomAudio> m_intercom;
  CMainWndFonts* m_fonts = nullptr;  // the entry's; started and stopped there

  // Link state.
  CSurf* m_pLauncher = nullptr;
  CHeaderBar* m_pHeaderBar = nullptr;
  LauncherMaker m_launcherMaker = nullptr;
  int m_lastAutoConnect = 0;
  std::atomic<bool> m_endedByLinkLoss{false};
  VoiceConfigSink m_voiceConfigSink = nullptr;
  // The pump thread's download sets it, the UI thread draws it, both under the lock.
  std::mutex m_downloadTrackerLock;
  CSurfDownloadTracker* m_downloadTracker = nullptr;

  // Times (tick counts).
  std::atomic<uint32_t> m_resizePendingTick{0};
  uint32_t m_settleMarkTick = 0;

  // Input.
  int m_swipeStartX = 0;
  int m_swipeStartY = 0;
  bool m_swipeSent = false;
  uint32_t m_shutdownLockMs = 2000;
  uint32_t m_shutdownRestMs = 1000;
  int m_shutdownLockFd = -1;

  // Services.
  // The file dialog (dispatcher, without the dispatch lock) and the pieces (any dispatcher).
  std::mutex m_receivedFileMutex;
  CKTFile* m_receivedFile = nullptr;
  std::string m_windowTitle;
  // The remote-access dialog shown (tree lock), its answers and the reset's worker.
  CSurf* m_remoteAccessDialog = nullptr;
  bool m_remoteAccessConfirm = false;
  // Shared: its class is known only where it is made.
  std::shared_ptr<class CDialogHandler> m_remoteAccessHandler;
  CKTThread m_remoteAccessThread;

  // The clips, the output format and the volumes the sound rows change.
  std::unique_ptr<CMainWndSound> m_sound;

  // Wake-ups posted to the window system and not yet seen by the loop.
  std::atomic<bool> m_wakePosted{false};
  std::atomic<uint64_t> m_loopPasses{0};
  std::atomic<uint64_t> m_pumpPasses{0};
  std::atomic<uint64_t> m_frames{0};
};

// The viewer's main window, or null (g_pMainWnd seen as the viewer's class).
CMainWnd* GetMainWnd();
