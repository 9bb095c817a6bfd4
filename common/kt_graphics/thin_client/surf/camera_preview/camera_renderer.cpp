/*
 * Takes camera frames on one side and draws them on the other. PutFrame checks a frame, splits
 * packed pixels into planes the renderer owns or passes planar ones through, then gives them to a
 * CYUVDIB and marks it new. Draw later uploads that picture once and fits it into the surface.
 * Both work under m_frameLock, since frames may arrive on another thread than the one that draws.
 * The preview class ties alpha changes to its attachment to the media server, whose pushes enter
 * through PutFrame.
 */
#include "camera_renderer.h"

#include <cstring>

#include "graphstore.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "render_object.h"
#include "render_pass.h"
#include "rtsp_server.h"
#include "surf_animation.h"
#include "yuv.h"

namespace {

// Both sides must be even because 4:2:0 chroma has half the width and half the height: 640 x 480
// passes, 641 x 480 does not.
bool SizeUsable(int width, int height) {
  return width > 0 && height > 0 && (width & 1) == 0 && (height & 1) == 0 && width <= CCameraRenderer::kMaxWidth &&
         height <= CCameraRenderer::kMaxHeight;
}

// The picture goes with the GL names it holds: through the store when there is one.
void DropPicture(CYUVDIB* dib) {
  if (dib == nullptr) return;
  QueueOrReleaseRenderObject(dib);
}

}  // namespace

CCameraRenderer::CCameraRenderer(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1)
    : CCameraRenderer(parent, -1, rect0, rect1, 0) {}

CCameraRenderer::CCameraRenderer(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {}

CCameraRenderer::~CCameraRenderer() {
  CKTLock lock(&m_frameLock);
  DropPicture(m_dib);
  m_dib = nullptr;
}

bool CCameraRenderer::HasPicture() {
  CKTLock lock(&m_frameLock);
  return m_dib != nullptr;
}

// Runs under m_frameLock, from PutFrame. For 640 x 480 it makes 307200 bytes of Y and 76800 each
// of U and V. m_planar points into these planes, so pointers taken from it end with the next
// change of size.
void CCameraRenderer::Reallocate(int width, int height) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  m_planes[0].reset(new uint8_t[luma]);
  m_planes[1].reset(new uint8_t[luma / 4]);
  m_planes[2].reset(new uint8_t[luma / 4]);
  m_width = width;
  m_height = height;
  m_planar = CameraFrameRecord();
  m_planar.width = width;
  m_planar.height = height;
  m_planar.mode = CameraFrameRecord::kModePlanar;
  m_planar.format = CameraFrameRecord::kFormatPlanar420;
  m_planar.y = m_planes[0].get();
  m_planar.u = m_planes[1].get();
  m_planar.v = m_planes[2].get();
  m_planar.lineSize[0] = width;
  m_planar.lineSize[1] = m_planar.lineSize[2] = width / 2;
  m_planar.planeHeight[0] = height;
  m_planar.planeHeight[1] = m_planar.planeHeight[2] = height / 2;
}

bool CCameraRenderer::PutFrame(const CameraFrameRecord& frame) {
  const int width = frame.width;
  const int height = frame.height;
  const bool planar = frame.format == CameraFrameRecord::kFormatPlanar420;
  // A refusal comes before anything is touched, so the last good picture stays on show. Packed
  // frames need only the y pointer.
  if (!SizeUsable(width, height) || frame.y == nullptr || (planar && (frame.u == nullptr || frame.v == nullptr))) {
    LogError("WARN: camera frame of %d x %d (format %d) dropped", width, height, frame.format);
    return false;
  }
  CKTLock lock(&m_frameLock);
  CVideoFrameInfo info;
  info.width = width;
  info.height = height;
  if (planar) {
    for (int i = 0; i < 3; ++i) {
      const int fallback = i == 0 ? width : width / 2;
      // A line size below the plane's width, 0 included, is taken as tightly packed: at width 640,
      // 0 becomes 640 for Y and 320 for U and V, while 704 is kept.
      info.strides[i] = frame.lineSize[i] >= fallback ? frame.lineSize[i] : fallback;
    }
    info.planes[0] = const_cast<uint8_t*>(frame.y);
    info.planes[1] = const_cast<uint8_t*>(frame.u);
    info.planes[2] = const_cast<uint8_t*>(frame.v);
  } else {
    // Packed Y0 U Y1 V: both Y samples of every row; the chroma of even rows only.
    if (width != m_width || height != m_height) Reallocate(width, height);
    const uint8_t* in = frame.y;
    uint8_t* y = m_planes[0].get();
    uint8_t* u = m_planes[1].get();
    uint8_t* v = m_planes[2].get();
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
      // Packed rows are read at two bytes per pixel with no padding between them; lineSize is not
      // consulted here.
      const uint8_t* line = in + static_cast<size_t>(row) * static_cast<size_t>(width) * 2;
      uint8_t* yRow = y + static_cast<size_t>(row) * static_cast<size_t>(width);
      for (int p = 0; p < pairs; ++p) {
        yRow[2 * p] = line[4 * p];
        yRow[2 * p + 1] = line[4 * p + 2];
      }
      // Chroma of odd rows is dropped, not averaged: rows 0, 2 and 4 fill chroma rows 0, 1 and 2.
      if ((row & 1) != 0) continue;
      uint8_t* uRow = u + static_cast<size_t>(row / 2) * static_cast<size_t>(pairs);
      uint8_t* vRow = v + static_cast<size_t>(row / 2) * static_cast<size_t>(pairs);
      for (int p = 0; p < pairs; ++p) {
        // For p = 1 the group is bytes 4 to 7: Y from 4 and 6 went to columns 2 and 3, U comes
        // from 5 and V from 7.
        uRow[p] = line[4 * p + 1];
        vRow[p] = line[4 * p + 3];
      }
    }
    // Set for each packed frame, as the record is rebuilt only when the size changes. The pixels
    // themselves are not turned.
    m_planar.rotation = frame.rotation;
    for (int i = 0; i < 3; ++i) info.planes[i] = m_planes[i].get();
    info.strides[0] = width;
    info.strides[1] = info.strides[2] = width / 2;
  }
  if (m_dib == nullptr) m_dib = new CYUVDIB(0);
  m_dib->SetFrame(&info);
  // GL work is left to Draw; several frames between two draws cost one upload.
  m_newFrame = true;
  return true;
}

void CCameraRenderer::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  const CKTRect rect = GetLayoutSizeRect(pass->layout & 1);
  if (rect.width < 1 || rect.height < 1) return;
  ComputeLayoutMatrix(matrix, pass);
  CKTLock lock(&m_frameLock);
  if (m_dib == nullptr) return;
  if (m_newFrame) {
    m_dib->UpdateGL();
    m_newFrame = false;
  }
  CFitViewOptions options;
  options.alpha = alpha;
  CFitRecord fit;
  fit.target = CKTRect{0, 0, rect.width, rect.height};
  fit.pass = pass;
  fit.matrix = GetRenderMatrix();
  fit.options = &options;
  m_dib->DrawFitted(&fit);
}

// ---- preview

CSurfCameraPreview::CSurfCameraPreview(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int width,
                                       int height)
    : CCameraRenderer(parent, id, rect0, rect1, kTypeCode),
      CRTSPClient(g_pRTSPServer, id, nullptr, nullptr, kKindVideo, nullptr, 0, width, height) {}

CSurfCameraPreview::~CSurfCameraPreview() { SetAttached(false); }

// Acts only on a change of state, so the setters below may call it at each alpha step.
void CSurfCameraPreview::SetAttached(bool visible) {
  if (m_server == nullptr) return;
  if (visible && !m_attached) {
    if (!m_server->AttachVideoClient(this)) {
      LogError("WARN: camera preview not attached: the media server is full");
      return;
    }
    m_attached = true;
    if (g_pMainWnd != nullptr) g_pMainWnd->AddPeriodicTask(static_cast<CSurf*>(this), kTaskIntervalMs);
  } else if (!visible && m_attached) {
    m_server->DetachVideoClient(this);
    m_attached = false;
    if (g_pMainWnd != nullptr) g_pMainWnd->RemovePeriodicTask(static_cast<CSurf*>(this));
  }
}

void CSurfCameraPreview::SetAlphaDirect(int alpha) {
  SetAttached(alpha > 0);
  CCameraRenderer::SetAlphaDirect(alpha);
}

int CSurfCameraPreview::SetAlpha(int alpha, int quiet) {
  SetAttached(alpha > 0);
  return CCameraRenderer::SetAlpha(alpha, quiet);
}

void CSurfCameraPreview::SetProperty(int code, int value, int durationMs) {
  if (code == 1) SetAttached(value > 0);
  CCameraRenderer::SetProperty(code, value, durationMs);
}

void CSurfCameraPreview::ApplyAnimation(CSurfAnimation* animation) {
  if (animation != nullptr && animation->GetKind() == 7) SetAttached(animation->GetCurrent() > 0);
  CCameraRenderer::ApplyAnimation(animation);
}

int CSurfCameraPreview::PushVideoFrame(const CameraFrameRecord& frame) {
  PutFrame(frame);
  InvalidateAnyThread();
  return 1;
}
