// The webcam: the capture formats the controller chooses from, the capture that feeds the
// panel's media server through the self-view renderer, the self-view's place (20161).
#include <algorithm>
#include <cstdint>

#include "camera_renderer.h"
#include "controller_message_table.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "mainwnd.h"
#include "rtsp_server.h"
#include "webcam.h"

namespace {

constexpr uint16_t kCodeSetSelfViewGeometry = 20161;
constexpr int kFormatMinWidth = 640;
constexpr int kFormatMinHeight = 480;
constexpr int kFormatMaxWidth = 1280;
constexpr int kFormatMaxHeight = 960;

int FrameWanted(void* user) { return static_cast<CMainWnd*>(user)->IsWebcamFrameWanted() ? 1 : 0; }

// The window is the user pointer that StartWebcam hands to StartCapture. The frame's last argument
// is ignored, and so is the answer of OnWebcamFrame: a refused frame is simply lost.
void FrameArrived(void* user, const uint8_t* bytes, int width, int height, int) {
  static_cast<CMainWnd*>(user)->OnWebcamFrame(bytes, width, height);
}

// The media server starts and stops the camera through this.
class CMainWndCamera : public ICameraHooks {
 public:
  explicit CMainWndCamera(CMainWnd* wnd) : m_wnd(wnd) {}
  void StartWebcam(int formatIndex) override { m_wnd->StartWebcam(formatIndex); }
  void StopWebcam() override { m_wnd->StopWebcam(); }

 private:
  CMainWnd* m_wnd;
};

void HandleSelfViewGeometry(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t width = 0;
  int32_t margin = 0;
  if (!msg->ReadI32(width) || !msg->ReadI32(margin)) {
    LogError("%s ends inside its two values; dropped", row.name);
    return;
  }
  // Zero passes for both values; only negatives are refused, so the placement arithmetic in
  // GetWebcamFrame never sees one from this message.
  if (width < 0 || margin < 0) {
    LogError("%s with width %d and margin %d dropped", row.name, width, margin);
    return;
  }
  if (auto* wnd = dynamic_cast<CMainWnd*>(mainWnd)) wnd->SetSelfViewGeometry(width, margin);
}

}  // namespace

void CMainWnd::InstallWebcam() {
  // The array's size is also the limit EnumWebcamFormats passes on, so the two must change
  // together.
  m_webcamFormats.reset(new CaptureFormatRecord[kMaxWebcamFormats]);
  const ControllerMessageRow row{kCodeSetSelfViewGeometry, "SetSelfViewGeometry",
                                 ControllerMessageRow::kNoFixedEntry, MessageLocks::kOwnLocks, Relayed::kRefused,
                                 HandleSelfViewGeometry};
  RegisterControllerMessage(row);
  if (g_pRTSPServer != nullptr) {
    m_cameraHooks = std::make_unique<CMainWndCamera>(this);
    g_pRTSPServer->SetCameraHooks(m_cameraHooks.get());
  }
}

void CMainWnd::RemoveWebcam() {
  // The hooks go first: otherwise the media server could start the camera again after the stop
  // below.
  if (g_pRTSPServer != nullptr && m_cameraHooks != nullptr) g_pRTSPServer->SetCameraHooks(nullptr);
  StopWebcam();
  CCameraRenderer* selfView = nullptr;
  {
    CKTLock lock(&m_webcamLock);
    selfView = m_selfView;
    m_selfView = nullptr;
  }
  // The pointer was taken out under the lock, so no frame or draw can still reach the object, and
  // its destructor runs without the lock held.
  delete selfView;
}

int CMainWnd::EnumWebcamFormats() {
  CKTLock lock(&m_webcamLock);
  m_webcamFormatCount = EnumCaptureFormats(m_webcamFormats.get(), kMaxWebcamFormats, kFormatMinWidth,
                                           kFormatMinHeight, kFormatMaxWidth, kFormatMaxHeight);
  return m_webcamFormatCount;
}

// An index outside the last enumeration answers 0 x 0: with three formats found, 3 or -1 gives
// that.
void CMainWnd::GetWebcamFormat(int index, int& width, int& height) {
  CKTLock lock(&m_webcamLock);
  width = 0;
  height = 0;
  if (index < 0 || index >= m_webcamFormatCount) return;
  width = m_webcamFormats[index].width;
  height = m_webcamFormats[index].height;
}

void CMainWnd::StartWebcam(int index) {
  int capability = 0;
  {
    CKTLock lock(&m_webcamLock);
    if (index < 0 || index >= m_webcamFormatCount) return;
    // The caller's index is a position in the enumerated list; StartCapture wants the number
    // stored in that record instead.
    capability = m_webcamFormats[index].index;
    SetNodeFlags(GetNodeFlags() | kNodeWebcamOn);
    // Both marks are set before the capture starts: GetWebcamFrame refuses frames while m_webcamOn
    // is false, and DrawSelfView deletes the self-view while the node flag is clear.
    m_webcamOn = true;
  }
  // A capture already running (another client's start) goes on as it is.
  if (!StartCapture(capability, this, FrameWanted, FrameArrived) && !IsCaptureRunning()) {
    LogError("ERROR: webcam format %d did not start", index);
    CKTLock lock(&m_webcamLock);
    SetNodeFlags(GetNodeFlags() & ~kNodeWebcamOn);
    m_webcamOn = false;
  }
}

// StopCapture is called without m_webcamLock, because the last frame it waits for needs that lock
// in OnWebcamFrame; holding it here could deadlock. The self-view itself is left for DrawSelfView
// to delete.
void CMainWnd::StopWebcam() {
  // The capture ends (after its last frame) before the flag lets the UI thread delete the
  // self-view that the frames feed.
  StopCapture();
  CKTLock lock(&m_webcamLock);
  m_webcamOn = false;
  if ((GetNodeFlags() & kNodeWebcamOn) != 0) SetNodeFlags(GetNodeFlags() & ~kNodeWebcamOn);
}

bool CMainWnd::IsWebcamFrameWanted() { return g_pRTSPServer != nullptr && g_pRTSPServer->AnyClientWantsFrame(); }

int CMainWnd::OnWebcamFrame(const uint8_t* bytes, int width, int height) {
  // Held until the push returns: the record lies inside the self-view, which DrawSelfView or
  // RemoveWebcam could otherwise delete meanwhile.
  CKTLock lock(&m_webcamLock);
  const CameraFrameRecord* record = GetWebcamFrame(bytes, width, height);
  if (record == nullptr) return 0;
  if (g_pRTSPServer != nullptr) g_pRTSPServer->PushVideoFrame(*record);
  return 1;
}

// Call with m_webcamLock held; the result points into m_selfView and is good only while the lock
// is kept. The first accepted frame creates the self-view, and later frames reuse it with its
// rectangles unchanged.
const CameraFrameRecord* CMainWnd::GetWebcamFrame(const uint8_t* bytes, int width, int height) {
  if (!m_webcamOn || bytes == nullptr || width <= 0 || height <= 0) return nullptr;
  if (m_selfView == nullptr) {
    // Bottom left with the margin, at the configured width and the frame's aspect.
    const int64_t h = static_cast<int64_t>(height) * m_selfViewWidth / width;
    // A 1280 x 960 frame at self-view width 320 gives 960 * 320 / 1280 = 240. The product is
    // 64-bit and the cap keeps an extreme width within int.
    const int viewHeight = static_cast<int>(std::min<int64_t>(h, INT32_MAX / 2));
    CKTRect rects[2];
    for (int layout = 0; layout < 2; ++layout) {
      // With layout height 1080, view height 240 and margin 20, the top is 820. It turns negative
      // when the view is taller than the layout.
      const int64_t top = int64_t{GetLayoutSizeRect(layout).height} - viewHeight - m_selfViewMargin;
      rects[layout] = CKTRect(m_selfViewMargin, static_cast<int>(std::max<int64_t>(top, INT32_MIN)), m_selfViewWidth,
                              viewHeight);
    }
    m_selfView = new CCameraRenderer(this, rects[0], rects[1]);
  }
  CameraFrameRecord frame;
  frame.width = width;
  frame.height = height;
  frame.mode = CameraFrameRecord::kModeCapture;
  frame.format = CameraFrameRecord::kFormatPacked422;
  frame.y = bytes;
  if (!m_selfView->PutFrame(frame)) return nullptr;
  Invalidate();
  return &m_selfView->GetPlanarFrame();
}

// The values are read when a self-view is created, so one already showing keeps its place until it
// is deleted and made anew.
void CMainWnd::SetSelfViewGeometry(int width, int margin) {
  CKTLock lock(&m_webcamLock);
  m_selfViewWidth = width;
  m_selfViewMargin = margin;
}

// RenderFrame calls this with the GL context current. Once StopWebcam has cleared the flag, the
// next frame drawn takes the self-view out under the lock and deletes it after releasing the lock.
void CMainWnd::DrawSelfView(CClipStack* clip, CRenderPass* pass) {
  CCameraRenderer* dropped = nullptr;
  {
    CKTLock lock(&m_webcamLock);
    if ((GetNodeFlags() & kNodeWebcamOn) != 0) {
      if (m_selfView != nullptr && g_pRTSPServer != nullptr && g_pRTSPServer->AnyVideoClientIdle()) {
        m_selfView->Render(255, clip, m_combined, pass);
      }
    } else {
      dropped = m_selfView;
      m_selfView = nullptr;
    }
  }
  delete dropped;
}
