#pragma once
// CKHRDIB: the render object over shared hardware images. This platform offers none
// (KHRImagesAvailable answers 0), so callers make a CYUVDIB instead; the class exists as
// far as its callers rely on it and never creates an image.
#include "ktlock.h"
#include "render_object.h"
#include "video_decoder.h"

// Clears the 20-byte descriptor and answers 0: no shared hardware images here.
int KHRImagesAvailable(void* descriptor);

class CKHRDIB : public CRenderObject {
 public:
  // `size` may be null; mode 1 keeps three images, any other mode one.
  CKHRDIB(const CKTRect* size, int mode);

  void SetFrame(const CVideoFrameInfo* frame) override;
  void UpdateGL() override;
  void GetSize(int* width, int* height) override;
  int Draw(const CRenderPass*, const Matrix4, int, int, int, int) override;
  int DrawFitted(const CFitRecord*) override;
  void ForgetGL() override {}
  int AcceptsSize(int width, int height) override;
  int GetDirectBuffer(CVideoFrameInfo* frame, int width, int height) override;
  void NextBuffer() override;

  int GetImageCount() const { return m_imageCount; }
  int GetCurrentImage() const { return m_current; }

 protected:
  ~CKHRDIB() override;

 private:
  int m_images[3] = {-1, -1, -1};
  int m_quadBuffer = -1;
  int m_imageCount = 1;
  int m_current = 0;
  int m_requestedWidth = 0;
  int m_requestedHeight = 0;
  CVideoFrameInfo m_frame;
  CKTCritical m_lock;
};
