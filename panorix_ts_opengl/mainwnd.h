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
#include <string>

#include "ktthread.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "render_pass.h"
#include "socketsink.h"
#include "window_placement.h"

class CKTServer;
class CResourceManager;
class CTURNStreamPool;
class CMainWndFonts;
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

class CMainWnd : public CMainWndCore, public CSocketSink {
 public:
  static constexpr int kDisplayDensity = 135;
  static constexpr uint32_t kSettleDelayMs = 500;
  static constexpr uint32_t kFramePeriodMs = 20;
  static constexpr uint32_t kIdleSleepMs = 250;
  // Moves and resizes come as a stream: the placement is saved once they rested this long.
  static constexpr uint32_t kMoveSizeRestMs = 500;

  CMainWnd(const CKTRect& rect0, const CKTRect& rect1, int layoutIndex, uint32_t startupFlags);
  ~CMainWnd() override;

  // ---- surface state
  void SetStateFlags(uint32_t bits) override;
  uint32_t GetStateFlags() override;

  // ---- receiver (mainwnd_sink.cpp)
  void OnMessage(CKTMSG* message) override;
  void OnLinkStateChanged(int up) override;

  // ---- run state
  uint32_t GetRunState() const { return m_runState.load(); }
  void StopMainLoop();
  bool IsMainLoopRunning() const { return (m_runState.load() & MainWndRun::kMainLoop) != 0; }

  // ---- pump thread (mainwnd_pump.cpp)
  void StartPumpThread(const CKTString& text);
  void StopPumpThread();
  bool IsPumpThreadRunning();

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
  int Render(CRenderPass* pass);
  void RenderFrame(CRenderPass* pass);
  void GetViewTransform(Matrix4 out) const;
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
  CMainWndFonts* GetFonts() const { return m_fonts; }
  void SetFonts(CMainWndFonts* fonts) { m_fonts = fonts; }

 protected:
  void WakeMainLoop() override;

 private:
  friend class CMainWndTestAccess;
  static uint32_t PumpThreadMain(void* parameter);
  void BuildProjection(int width, int height, float leftEdge);
  void NoteNormalGeometry();
  void CheckMoveSizeRested();
  void ClearPassStencil(CRenderPass* pass);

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
  bool m_glReady = false;
  Matrix4 m_view = {};
  Matrix4 m_model = {};
  Matrix4 m_projection = {};
  Matrix4 m_combined = {};
  std::function<void()> m_beforeSwap;
  std::function<void()> m_afterSwap;
  bool m_skipShaderSet = false;

  // Owned services.
  std::unique_ptr<CResourceManager> m_resourceCache;
  std::unique_ptr<CTURNStreamPool> m_streamPool;
  CMainWndFonts* m_fonts = nullptr;  // the entry's; started and stopped there

  // Times (tick counts).
  std::atomic<uint32_t> m_resizePendingTick{0};
  uint32_t m_userActivityTick = 0;
  int m_userActivity = 0;
  uint32_t m_settleMarkTick = 0;

  // Key click and volume.
  int m_volume = 50;
  int m_appliedVolume = 0;
  int m_clipLevel = 50;

  // Wake-ups posted to the window system and not yet seen by the loop.
  std::atomic<bool> m_wakePosted{false};
  std::atomic<uint64_t> m_loopPasses{0};
  std::atomic<uint64_t> m_frames{0};
};

// The viewer's main window, or null (g_pMainWnd seen as the viewer's class).
CMainWnd* GetMainWnd();
