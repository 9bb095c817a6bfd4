/*
 * Answers the render-object calls without an image: the slots stay at -1, so drawing returns 0,
 * direct buffers are refused and any size is accepted. SetFrame stores the frame under m_lock, and
 * UpdateGL reads its size under the same lock, only to log it.
 */
#include "khr_dib.h"

#include <cstring>

#include "gl_name_queue.h"
#include "ktreport.h"

namespace {
// Adds 63 and clears the low six bits: 64 stays 64, 65 becomes 128 and 1000 becomes 1024.
int RoundUp64(int value) { return (value + 63) & ~63; }
}  // namespace

int KHRImagesAvailable(void* descriptor) {
  if (descriptor != nullptr) std::memset(descriptor, 0, 20);
  return 0;
}

CKHRDIB::CKHRDIB(const CKTRect* size, int mode) : m_imageCount(mode == 1 ? 3 : 1) {
  if (size != nullptr) {
    m_requestedWidth = size->width;
    m_requestedHeight = size->height;
  }
}

CKHRDIB::~CKHRDIB() {
  LogError("CKHRDIM dtor");
  // No image was ever made here; the quad goes to the queue as everywhere.
  QueueGLBufferDelete(m_quadBuffer);
  LogError("CKHRDIM dtor complete");
}

void CKHRDIB::SetFrame(const CVideoFrameInfo* frame) {
  if (frame == nullptr) return;
  CKTLock lock(&m_lock);
  m_frame = *frame;
}

void CKHRDIB::UpdateGL() {
  if (m_images[m_current] != -1) return;
  LogInfo("CKHRDIB::UpdateGL() entered");
  int width;
  int height;
  {
    // Both values are copied under one lock, so they belong to the same frame; the logging runs
    // without it.
    CKTLock lock(&m_lock);
    width = m_frame.width;
    height = m_frame.height;
  }
  if (width == 0 || height == 0) {
    LogError("CKHRDIB: Erro bad image size %d x %d", width, height);
    return;
  }
  LogInfo("Trying to create KHR image %d x %d (%d x %d)", width, height, RoundUp64(width),
          RoundUp64(height));
}

void CKHRDIB::GetSize(int* width, int* height) {
  *width = m_requestedWidth;
  *height = m_requestedHeight;
}

int CKHRDIB::Draw(const CRenderPass*, const Matrix4, int, int, int, int) {
  return m_images[m_current] == -1 ? 0 : 1;
}

int CKHRDIB::DrawFitted(const CFitRecord*) { return m_images[m_current] == -1 ? 0 : 1; }

int CKHRDIB::AcceptsSize(int width, int height) {
  if (m_images[m_current] == -1) return 1;
  return width == m_requestedWidth && height == m_requestedHeight ? 1 : 0;
}

int CKHRDIB::GetDirectBuffer(CVideoFrameInfo* frame, int width, int height) {
  if (m_images[m_current] == -1 || width != m_requestedWidth || height != m_requestedHeight) {
    LogError("KHR Not Avail %d vs %d", width, m_requestedWidth);
    return 0;
  }
  if (frame != nullptr) {
    // A width of 1000 gives strides of 1024, 512 and 512.
    const int stride = RoundUp64(width);
    frame->strides[0] = stride;
    frame->strides[1] = stride / 2;
    frame->strides[2] = stride / 2;
  }
  return 1;
}

void CKHRDIB::NextBuffer() {
  // Three images cycle 0, 1, 2, 0; a single one stays at 0, so the index remains inside m_images.
  if (m_imageCount > 1) m_current = (m_current + 1) % m_imageCount;
}
