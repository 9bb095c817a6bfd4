#pragma once
// CCameraRenderer: a surface showing frames of the PC's own camera. Packed 4:2:2 frames
// (capture) are converted to planar 4:2:0, whose record is what the main window hands to the
// media server; planar frames are shown as they are. CSurfCameraPreview is also a video
// client of the media server: while visible it is attached and draws every frame pushed to it.
#include <cstdint>
#include <memory>

#include "ktlock.h"
#include "rtsp_client.h"
#include "surf.h"
#include "video_encoder.h"

class CYUVDIB;

class CCameraRenderer : public CSurf {
 public:
  static constexpr int kMaxWidth = 4096;
  static constexpr int kMaxHeight = 2500;

  CCameraRenderer(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1);
  ~CCameraRenderer() override;

  // Any thread: takes the frame (copied); false when its record is refused.
  bool PutFrame(const CameraFrameRecord& frame);
  // The planar output of the last packed frame (format 4, mode 3).
  const CameraFrameRecord& GetPlanarFrame() const { return m_planar; }
  bool HasPicture();

  // UI thread: uploads a new frame and draws the picture fitted into the surface.
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;

 protected:
  CCameraRenderer(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);

 private:
  void Reallocate(int width, int height);

  CKTCritical m_frameLock;
  CYUVDIB* m_dib = nullptr;
  int m_width = 0;
  int m_height = 0;
  std::unique_ptr<uint8_t[]> m_planes[3];
  CameraFrameRecord m_planar;
  bool m_newFrame = false;
};

class CSurfCameraPreview : public CCameraRenderer, public CRTSPClient {
 public:
  static constexpr int kTypeCode = 39;
  static constexpr int kTaskIntervalMs = 30;

  CSurfCameraPreview(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int width, int height);
  ~CSurfCameraPreview() override;

  // Attached to the media server while visible; a refused attach leaves it detached, so the
  // next show tries again.
  void SetAttached(bool visible);
  bool IsAttached() const { return m_attached; }

  void SetAlphaDirect(int alpha) override;
  int SetAlpha(int alpha, int quiet) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;

  // The media server's pushes: shown, 1. Its other client operations answer 0: it sends
  // nothing, so it is no video client of the encoder and never idle.
  int PushVideoFrame(const CameraFrameRecord& frame) override;
  bool IsActive() override { return false; }
  bool AcceptFormat(int, int, int) override { return false; }
  bool Send(const uint8_t*, int, int) override { return false; }
  bool IsIdle() override { return false; }
  bool IsVideoClient() override { return false; }
  bool CanDelete() override { return false; }
  int ReservedB() override { return 0; }
  // Wants every frame the camera gives (at the client's frame-rate limit): there is no
  // return path to wait for.
  bool TransmitLoop() override { return true; }

 private:
  bool m_attached = false;
};
