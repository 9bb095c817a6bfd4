#pragma once
// The panel's media diagnostics: "Microphone Test" (the captured signal over a grid, as an
// audio client of the media server) and "Face Rec gen2 Test" (the camera picture, as a
// video client). Both are media clients that the server must not delete (CanDelete false):
// they are surfaces of the tree and detach themselves in their destructors.
#include "rtsp_client.h"
#include "user_launch_page.h"

class CCameraRenderer;
class CSurfAudioFX;
class CSurfRect;

class CLauncherMicTest : public CUserLaunchContent, public CRTSPClient {
 public:
  static constexpr int kGridLines = 11;
  static constexpr uint32_t kGridColor = 0x969696;
  static constexpr int kFullScale = 32000;

  CLauncherMicTest(CUserLaunchPage* host, int width, int height);
  ~CLauncherMicTest() override;
  void Layout(const CKTRect& rect, int layout) override;
  int OnChildAction(CSurf* child, int value) override { return 0; }

  bool CanDelete() override { return false; }
  // Nothing goes out: the microphone feeds the signal view through the processor list.
  bool Send(const uint8_t*, int, int) override { return false; }
  bool TransmitLoop() override { return false; }

  CSurfRect* GetBackdrop() const { return m_pBackdrop; }
  CSurfRect* GetGridLine(int i) const { return i >= 0 && i < kGridLines ? m_grid[i] : nullptr; }
  CSurfAudioFX* GetSignalView() const { return m_pSignal; }
  bool IsAttached() const { return m_attached; }

 private:
  CSurfRect* m_pBackdrop = nullptr;
  CSurfRect* m_grid[kGridLines] = {};
  CSurfAudioFX* m_pSignal = nullptr;
  bool m_attached = false;
};

class CLauncherFRG2Test : public CUserLaunchContent, public CRTSPClient {
 public:
  static constexpr int kPreviewWidth = 320;
  static constexpr int kPreviewHeight = 240;

  CLauncherFRG2Test(CUserLaunchPage* host, int width, int height);
  ~CLauncherFRG2Test() override;
  void Layout(const CKTRect& rect, int layout) override;
  int OnChildAction(CSurf* child, int value) override { return 1; }

  int PushVideoFrame(const CameraFrameRecord& frame) override;
  bool IsIdle() override { return false; }
  bool IsVideoClient() override { return false; }
  bool CanDelete() override { return false; }
  bool Send(const uint8_t*, int, int) override { return false; }
  bool TransmitLoop() override { return true; }

  CCameraRenderer* GetPicture() const { return m_pPicture; }
  bool IsAttached() const { return m_attached; }

 private:
  CCameraRenderer* m_pPicture = nullptr;
  bool m_attached = false;
};
