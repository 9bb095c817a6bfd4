#pragma once
// CSurfRect: a filled or outlined rectangle with rounded corners, the base of the main
// window and of the level bars; and the registration of the plain surface classes.
#include <cstdint>

#include "media_hooks.h"
#include "surf.h"

class CRoundRectVBO;
class CRoundDIBVBO;


namespace RectStyle {
constexpr uint32_t kMicLevelBar = 0x10000;
constexpr uint32_t kProgressBar = 0x20000;
constexpr uint32_t kAdditive = 0x40000;
constexpr uint32_t kFrame = 0x80000;
constexpr uint32_t kDarken = 0x200000;
constexpr uint32_t kWideRadius = 0x400000;
constexpr uint32_t kBackdrop = 0x800000;
}  // namespace RectStyle

class CSurfRect : public CSurf {
 public:
  CSurfRect(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, uint32_t color,
            int typeCode);
  ~CSurfRect() override;

  void SetStyle(uint32_t style) override;
  // Not run for the root: the main window calls the base operation on itself.
  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void OnTimer() override;

  uint32_t GetColor(int layout) const { return m_color[layout & 1]; }
  void SetColor(int layout, uint32_t color) { m_color[layout & 1] = color; }
  int GetRadius() const { return m_radius; }
  int GetBorder() const { return m_border; }
  int GetCornerFlags() const { return m_cornerFlags; }
  // The radius the rounded path uses for a size; at most 1 means the square path.
  static int EffectiveRadius(int width, int height, int radius);

 protected:
  uint32_t m_color[2];
  int m_radius = 0;
  int m_border = 0;
  int m_outlineExtra = 0;
  CRoundRectVBO* m_pRoundRect = nullptr;
  int m_cornerFlags = -1;
  int m_topAlpha = 255;
  int m_bottomAlpha = 255;
  CRoundDIBVBO* m_pBackdrop = nullptr;

 private:
  // Style 0x800000 with a pass backdrop: the backdrop texture under the shape, sampled at
  // each vertex's own screen place.
  void DrawBackdrop(const CRenderPass* pass, int width, int height, int radius);
};

// Codes 1, 39, 41, 47, 58, 69 and the other plain surface classes of the toolkit.
void RegisterBasicSurfClasses();
