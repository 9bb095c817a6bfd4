#pragma once
// CRGBDIB: the render object for RGB pictures (decoded stills, RGB frames). A producer on
// any thread leaves one pending picture (a CRGBBuf of 1 or 3 bytes a pixel, or a 32-bit
// surface); the UI thread uploads it in UpdateGL and draws it.
#include "ktlock.h"
#include "render_object.h"

class CRGBDIB : public CRenderObject {
 public:
  static constexpr int kFlagAlpha = 0x1;

  CRGBDIB();
  CRGBDIB(const CRGBDIB&) = delete;
  CRGBDIB& operator=(const CRGBDIB&) = delete;

  int GetTexture() override { return m_texture; }
  void SetImage(CKTDibDC* image) override;
  void SetRGBBuf(CRGBBuf* buffer) override;
  void SetFrame(const CVideoFrameInfo*) override {}
  void UpdateGL() override;
  void GetSize(int* width, int* height) override;
  int Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
           int vertexCount, int flags) override;
  int DrawFitted(const CFitRecord* fit) override;
  void ForgetGL() override;

  // UI thread: a new texture from the surface (which the caller keeps).
  void CreateTextureNow(CKTDibDC* image);

  // The fitted quad's strip vertices (x, y, z, u, v) for a target, mirror mode, crop window
  // (left, top, right, bottom per mille, all 0 for none), the texture extent and the view.
  static void BuildFittedQuad(const CKTRect& target, int mirror, const int crop[4], float scaleU,
                              float scaleV, int zoom, int panX, int panY, int rotation,
                              float vertices[4][5]);

  int GetQuadBuffer() const { return m_quadBuffer; }
  const float (*GetQuad() const)[5] { return m_quad; }
  int GetFlags() const { return m_flags; }

 protected:
  ~CRGBDIB() override;

 private:
  // Lock held.
  void UploadRGBBuf(CRGBBuf* buffer);
  void DropQuad();

  int m_texture = -1;
  int m_quadBuffer = -1;
  CRGBBuf* m_pendingBuf = nullptr;
  CKTDibDC* m_pendingImage = nullptr;
  CKTCritical m_lock;
  CKTRect m_lastTarget;
  int m_lastCrop[4] = {};
  int m_lastMirror = 0;
  float m_quad[4][5] = {};
  int m_flags = 0;
};
