#pragma once
// CClipStack: the paint context of one render pass: clip rectangles, scale factors,
// shifted clips and the surfaces whose painting waits for the end of the frame. One
// fixed block on the UI thread's stack; pushing and popping never allocate.
#include <cstdint>

#include "ktrect.h"

class CSurf;

class CClipStack {
 public:
  static constexpr int kMaxClips = 256;
  static constexpr int kMaxScales = 256;
  static constexpr int kMaxShifted = 256;
  static constexpr int kMaxDeferred = 16;

  void Init(const CKTRect& rect);
  // Inline: a press asks it once for every surface it passes.
  CKTRect GetClip() const {
    if (m_clipDepth < 1) return CKTRect();
    const ClipRect& top = m_clips[m_clipDepth - 1];
    return CKTRect(top.x, top.y, top.width, top.height);
  }
  int GetClipDepth() const { return m_clipDepth; }

  // Full stacks report and push nothing.
  void PushClip(const CKTRect& rect);
  void PushClipUnclipped(const CKTRect& rect);
  // The base rectangle is never popped.
  void PopClip();

  // False (nothing pushed) for (1.0, 1.0) or a full stack.
  bool PushScale(float sx, float sy);
  void PopScale();
  float GetScaleX() const;
  float GetScaleY() const;
  int GetScaleDepth() const { return static_cast<int>(m_scaleDepth); }

  // Bounded like PushClip: a full stack reports and pushes nothing; popping an empty stack
  // reports and answers 0.
  void PushShiftedClip(int ignored, int dx, int dy);
  int PopShiftedClip();
  int GetShiftedDepth() const { return m_shiftedDepth; }
  CKTRect GetShiftedClip() const;

  void SetTag(int value, void* pointer);
  int GetTagValue() const { return m_tagValue; }
  void* GetTagPointer() const { return m_tagPointer; }

  // From the 17th on, surfaces are ignored.
  void AddDeferredSurface(CSurf* surf);
  int GetDeferredCount() const { return static_cast<int>(m_deferredCount); }
  // Renders the deferred surfaces after the tree in the order they were added.
  void PaintDeferred();

 private:
  struct ClipRect {
    int32_t x, y, width, height;
  };

  ClipRect m_clips[kMaxClips];
  int32_t m_clipDepth = 0;
  int32_t m_tagValue = 0;
  void* m_tagPointer = nullptr;
  float m_scaleX[kMaxScales];
  float m_scaleY[kMaxScales];
  uint32_t m_scaleDepth = 0;
  ClipRect m_shifted[kMaxShifted];
  int32_t m_shiftedDepth = 0;
  CSurf* m_deferred[kMaxDeferred];
  uint32_t m_deferredCount = 0;
};
