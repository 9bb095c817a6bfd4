#pragma once
// CSurfDraw (type code 17): a drawing pad. The finger's strokes are inked into an 8-bit
// alpha mask on the CPU with an anti-aliased line and shown as a tinted texture; each
// finished stroke goes to the controller (20216) as points on a 2000 x 2000 scale. The
// controller clears the pad with property 0x10000.
#include <cstdint>
#include <memory>
#include <vector>

#include "surf.h"

class CAlphaMAP;
class CVBO;

namespace padink {
// One anti-aliased segment into the mask, kept `margin` pixels from its edges; plots that
// fall outside the mask are skipped.
void DrawSegment(CAlphaMAP* mask, int margin, int x0, int y0, int x1, int y1);
}  // namespace padink

class CSurfDraw : public CSurf {
 public:
  static constexpr int kTypeCode = 17;
  static constexpr int kClearProperty = 0x10000;
  static constexpr int kScale = 2000;
  // Sides beyond this make no mask (and no texture): the drivers' largest textures.
  static constexpr int kMaxSide = 16384;

  CSurfDraw(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  ~CSurfDraw() override;

  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  int OnTouchCancel(int layout, int x, int y) override;
  // RGB ink colour, u8 margin.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;

  const CAlphaMAP* GetMask() const { return m_pMask.get(); }
  uint32_t GetInk() const { return m_ink; }
  int GetMargin() const { return m_margin; }
  size_t GetStrokeSize() const { return m_stroke.size() / 2; }
  int GetTextureUploads() const { return m_uploads; }
  int GetTexture() const { return m_texture; }

 private:
  // The point clamped into the pad's rect of the layout, appended to the stroke.
  void AppendPoint(int layout, int x, int y);
  void InkLastSegment();
  void SendStroke(int layout);
  void DropTexture();

  uint32_t m_ink = 0x00FFFFFF;
  int m_margin = 3;
  std::unique_ptr<CAlphaMAP> m_pMask;
  // x, y pairs of the stroke being drawn, in pad pixels.
  std::vector<int> m_stroke;
  int m_texture = -1;
  int m_textureSize[2] = {0, 0};
  CVBO* m_pQuad = nullptr;
  bool m_changed = false;
  bool m_loggedTooLarge = false;
  int m_uploads = 0;
};

void RegisterPadSurfClass();
