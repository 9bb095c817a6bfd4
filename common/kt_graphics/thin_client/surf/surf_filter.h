#pragma once
// CSurfFilter: frosted glass over everything the frame drew before it. As a frame listener
// of the main window it takes the frame's render target before the tree is drawn; when the
// walk reaches it, it blurs a half-size copy of that picture in two small frame buffers
// (CBlurFBO) and puts the picture back on the real target, mixed with the blur by its
// effective alpha (mode 3: sharp, with the blur handed to later draws as the backdrop).
// Its children and everything after it draw straight to the real target. UI thread only.
#include <cstdint>

#include "render_pass.h"
#include "surf.h"

// A colour texture of its own size behind a frame buffer, for the blur's ping-pong.
class CBlurFBO {
 public:
  CBlurFBO(int width, int height) : m_width(width), m_height(height) {}
  virtual ~CBlurFBO();
  CBlurFBO(const CBlurFBO&) = delete;
  CBlurFBO& operator=(const CBlurFBO&) = delete;

  // First call: makes the frame buffer and its texture (false when GL refuses it); later
  // calls bind it. Either way the viewport covers it and its colour is discarded.
  bool Create();
  uint32_t GetFrameBuffer() const { return m_frameBuffer; }
  uint32_t GetTexture() const { return m_texture; }
  // After a context loss: the names are dropped undeleted (they belong to the lost context).
  void ResetIds() { m_frameBuffer = m_texture = CSurf::kNoGLName; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }

 private:
  uint32_t m_frameBuffer = CSurf::kNoGLName;
  uint32_t m_texture = CSurf::kNoGLName;
  int m_width;
  int m_height;
};

class CSurfFilter : public CSurf {
 public:
  static constexpr int kTypeCode = 56;
  // Own state bit and main-window bit: redraw only the overlay.
  static constexpr uint32_t kOverlayRedraw = 0x2;
  static constexpr int kBlurPasses = 6;
  static constexpr float kBlurSpread = 2.0f;

  CSurfFilter(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfFilter() override;

  void SetStyle(uint32_t style) override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void Invalidate() override;
  void ReleaseGLObjects() override;
  int OnGLContextLost() override;
  int RenderOverlay(int alpha, CClipStack* clip, const Matrix4 matrix,
                    CRenderPass* pass) override;
  int PrepareFrame(const CFrameInfo& frame, CRenderPass* pass) override;
  void FinishFrame(CRenderPass* pass) override;

  int GetMode() const { return m_mode; }
  int GetEffectiveAlpha() const { return m_effectiveAlpha; }
  int GetResultIndex() const { return m_resultIndex; }
  int GetCaptureWidth() const { return m_captureWidth; }
  int GetCaptureHeight() const { return m_captureHeight; }
  const CBlurFBO* GetBlurBuffer(int index) const { return m_blur[index]; }
  // The blurred picture's texture, or 0 when there is none.
  uint32_t GetBlurredTexture() const;

 private:
  int AncestorAlpha(int alpha) const;
  // False when the walk will not show the filter this frame: hidden in the pass's layout
  // (itself or an ancestor) or wholly outside the window. Such a filter takes no passes.
  bool ShowsInFrame(const CFrameInfo& frame, const CRenderPass* pass);
  bool MakeCapture(int width, int height);
  void BindTarget(CRenderPass* pass);
  void RestoreTargetViewport();

  int m_mode = 1;
  int m_captureWidth = 0;
  int m_captureHeight = 0;
  CFrameInfo m_frame;
  int m_targetViewport[4] = {0, 0, 0, 0};  // the real target's, given back with it
  CBlurFBO* m_blur[2] = {nullptr, nullptr};
  int m_effectiveAlpha = 0;
  int m_resultIndex = 0;
  // PrepareFrame took the target and the walk has not given it back yet.
  bool m_holdsTarget = false;
  // An incomplete frame buffer is logged once, not every frame.
  bool m_failureLogged = false;
};

void RegisterFilterSurfClass();
