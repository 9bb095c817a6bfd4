#pragma once
// CSurfImageStore: one picture of the graphic store drawn by its id (types 2, 42, 68), per
// layout, fitted, cropped to its opaque part, pre-scaled, tinted by corner colours or
// mapped between two colours, with its own fading image alpha.
#include <cstdint>

#include "surf.h"

class CDIBDC32;
class CGLDIB;
class CTextureColorVBO;

namespace ImageStoreStyle {
constexpr uint32_t kFitAspect = 0x20000;
constexpr uint32_t kPreScaled = 0x100000;
constexpr uint32_t kCornerColors = 0x200000;
constexpr uint32_t kOpaqueBounds = 0x400000;
}  // namespace ImageStoreStyle

namespace ImageStoreState {
// The store item must be looked up again before the next draw.
constexpr uint32_t kLookUp = 0x800000;
}  // namespace ImageStoreState

class CSurfImageStore : public CSurf {
 public:
  CSurfImageStore(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                  int typeCode);
  ~CSurfImageStore() override;

  void SetImageID(uint32_t id);
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void ReloadGraphics() override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void OnCommand(CKTMSG* msg) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int OnGLContextLost() override;

  uint32_t GetImageId(int layout) const { return m_imageId[layout & 1]; }
  CDIBDC32* GetItem() const { return m_pItem; }
  int GetImageAlpha() const { return m_imageAlpha; }
  uint32_t GetCornerColor(int index) const { return m_cornerColors[index & 3]; }
  uint32_t GetTwoColor(int index) const { return m_twoColors[index & 1]; }

  // The pre-scaled size: the largest side of the two layout rectangles, rounded up to 16.
  int PreScaledSize() const;
  // Where the picture goes in the surface's own rectangle (0, 0, width, height), and the
  // texture coordinates of its source rectangle: (u0, v0, u1, v1), edges over the
  // texture's allocated size (right and bottom edges + 1).
  static CKTRect TargetRect(const CKTRect& own, const CKTRect& source, bool fit);
  static void TexCoords(const CKTRect& source, int textureWidth, int textureHeight,
                        float out[4]);

 private:
  void ReleaseItem();
  void DeleteBuffers();
  void DrawPicture(const Matrix4 layoutMatrix, CRenderPass* pass, int a, CGLDIB* texture,
                   const CKTRect& source, const CKTRect& target);

  uint32_t m_imageId[kLayoutCount] = {0, 0};
  CDIBDC32* m_pItem = nullptr;
  CTextureColorVBO* m_pCornerBuffer = nullptr;
  int m_imageAlpha = 255;
  uint32_t m_cornerColors[4] = {0, 0, 0, 0};
  uint32_t m_twoColors[2] = {0, 0};
  int m_drawnLayout = -1;
};

void RegisterImageStoreSurfClasses();
