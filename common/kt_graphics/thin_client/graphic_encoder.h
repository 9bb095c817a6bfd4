#pragma once
// A small vector drawing the controller sends instead of a picture: filled rectangles,
// polylines, gradient rectangles and rows of round-capped bars in the coordinates of a
// reference size. Parsed into primitives that own their GL buffers. UI thread.
#include <cstdint>
#include <vector>

#include "matrix.h"

class CKTMSG;
class CClipStack;
struct CRenderPass;

struct GraphicDrawContext {
  uint32_t flags;
  int referenceWidth;
  int referenceHeight;
  int targetWidth;
  int targetHeight;
};

class CGraphicPrimitive {
 public:
  virtual ~CGraphicPrimitive() = default;
  virtual void Draw(int /*alpha*/, const Matrix4 /*matrix*/, const CRenderPass* /*pass*/,
                    CClipStack* /*clip*/, const GraphicDrawContext& /*context*/) {}
  CGraphicPrimitive* m_pNext = nullptr;
  // The type code it was read from (tests and logs).
  int m_type = 0;
};

class CGraphicEncoder {
 public:
  CGraphicEncoder() = default;
  virtual ~CGraphicEncoder();
  CGraphicEncoder(const CGraphicEncoder&) = delete;
  CGraphicEncoder& operator=(const CGraphicEncoder&) = delete;

  // Replaces the list with the one at the message's read position. A list cut short, a
  // count beyond the bytes left or an unknown type ends it there (logged); what was read
  // before stays.
  void Load(CKTMSG* msg);
  virtual void Draw(int alpha, const Matrix4 matrix, const CRenderPass* pass, CClipStack* clip,
                    uint32_t flags, int targetWidth, int targetHeight);
  void Clear();

  CGraphicPrimitive* GetHead() const { return m_pHead; }
  int GetCount() const;
  int GetReferenceWidth() const { return m_referenceWidth; }
  int GetReferenceHeight() const { return m_referenceHeight; }

 private:
  CGraphicPrimitive* m_pHead = nullptr;
  Matrix4 m_work = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int m_referenceWidth = 0;
  int m_referenceHeight = 0;
};

// Scaled rectangles of the fix-dy gradients for a target (exposed for tests).
struct GraphicRect {
  int x, y, w, h;
};
GraphicRect ScaleGraphicRect(const GraphicRect& r, uint32_t flags, int refW, int refH, int W, int H);
