/*
 * Shows live microphone and camera input on two launcher pages, each of which is a surface and a
 * media client at once. The constructors build the child surfaces first and attach to the server
 * last, because data may arrive as soon as the client is attached. The destructors undo this in
 * reverse, detaching while the children still exist. Without a server a page still opens and lays
 * out, but it stays unattached.
 */
#include "media_test_pages.h"

#include "camera_renderer.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "rtsp_server.h"
#include "surf_audio.h"
#include "surf_rect.h"

namespace {

constexpr int kMenubarStrip = 60;

void UseHostRects(CUserLaunchContent* page, CUserLaunchPage* host) {
  // Without a host the page keeps the rects it was constructed with.
  if (host == nullptr) return;
  page->SetRect(0, host->GetLayoutSizeRect(0), 0);
  page->SetRect(1, host->GetLayoutSizeRect(1), 0);
}

}  // namespace

// ---- CLauncherMicTest

CLauncherMicTest::CLauncherMicTest(CUserLaunchPage* host, int width, int height)
    : CUserLaunchContent(host, CKTString("Microphone Test"), kStdMenubar | kBackButton),
      CRTSPClient(g_pRTSPServer, 0, nullptr, nullptr, kKindAudio, nullptr, 0, width, height) {
  UseHostRects(this, host);
  const CKTRect none;
  m_pBackdrop = new CSurfRect(this, -1, none, none, 0x000000, 1);
  AddChild(m_pBackdrop);
  for (CSurfRect*& line : m_grid) {
    line = new CSurfRect(this, -1, none, none, kGridColor, 1);
    AddChild(line);
  }
  m_pSignal = new CSurfAudioFX(this, -1, none, none, CSurfAudioFX::kTypeCode);
  m_pSignal->SetFullScale(kFullScale);
  AddChild(m_pSignal);
  // The children are complete by now, so returning early leaves a page that can be laid out; the
  // destructor tests the same pointer.
  if (m_server == nullptr) {
    LogError("WARN: microphone test without a media server");
    return;
  }
  // The attach starts the microphone; the view then gets every captured block.
  m_attached = m_server->AttachAudioClient(this);
  m_server->AddCaptureProcessor(m_pSignal);
}

CLauncherMicTest::~CLauncherMicTest() {
  if (m_server != nullptr) {
    // The view goes with the children below: out of the capture list first.
    m_server->RemoveCaptureProcessor(m_pSignal);
    if (m_attached) m_server->DetachAudioClient(this);
  }
  m_attached = false;
}

void CLauncherMicTest::Layout(const CKTRect& rect, int layout) {
  MoveSurfTo(m_pBackdrop, rect, layout);
  for (int i = 0; i < kGridLines; ++i) {
    // Dividing after the multiplication spreads the rounding: a height of 605 puts lines at 0, 60,
    // 121, 181, not at multiples of 60.
    MoveSurfTo(m_grid[i], CKTRect(0, i * rect.height / 10, rect.width, 1), layout);
  }
  MoveSurfTo(m_pSignal, rect, layout);
}

// ---- CLauncherFRG2Test

CLauncherFRG2Test::CLauncherFRG2Test(CUserLaunchPage* host, int width, int height)
    : CUserLaunchContent(host, CKTString("Face Rec gen2 Test"), kStdMenubar | kBackButton),
      CRTSPClient(g_pRTSPServer, 0, nullptr, nullptr, kKindVideo, nullptr, 0, width, height) {
  UseHostRects(this, host);
  m_pPicture = new CCameraRenderer(this, CKTRect(), CKTRect());
  AddChild(m_pPicture);
  if (m_server == nullptr) {
    LogError("WARN: camera test without a media server");
    return;
  }
  m_attached = m_server->AttachVideoClient(this);
}

CLauncherFRG2Test::~CLauncherFRG2Test() {
  // Detached before the picture and the client go: the server pushes on its own thread.
  if (m_server != nullptr && m_attached) m_server->DetachVideoClient(this);
  m_attached = false;
}

int CLauncherFRG2Test::PushVideoFrame(const CameraFrameRecord& frame) {
  m_pPicture->PutFrame(frame);
  // The new picture is stored before the redraw is requested, so the redraw finds it.
  if (g_pMainWnd != nullptr) g_pMainWnd->Invalidate();
  return 1;
}

void CLauncherFRG2Test::Layout(const CKTRect& rect, int layout) {
  CKTRect r = InsetRect(rect, 0, kMenubarStrip, 0, 0);
  // The preview's 4:3, turned in the upright layout.
  const int64_t aw = layout == 0 ? kPreviewWidth : kPreviewHeight;
  const int64_t ah = layout == 0 ? kPreviewHeight : kPreviewWidth;
  // Each side is limited by what the other allows. In layout 0 an area of 800 x 420 gives at most
  // 420 * 320 / 240 = 560 wide and 800 * 240 / 320 = 600 high, so the picture becomes 560 x 420.
  // The products are formed in 64 bits.
  r.LimitSizeCentered(static_cast<int32_t>(r.height * aw / ah), static_cast<int32_t>(r.width * ah / aw));
  MoveSurfTo(m_pPicture, r, layout);
}
