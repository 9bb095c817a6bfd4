#pragma once
// CSurfCursor: the viewer's one highlight frame, a soft additive rounded frame that glides
// to a surface or a rectangle and follows its target while the target moves. The main
// window owns it, outside its child list, and drives it; the frame is a small texture
// drawn in software and stretched as a nine-slice by CROIVBO.
#include <cstdint>

#include "gl_vbo.h"
#include "surf.h"

class CGLDIB;

// A 22-vertex triangle strip through three bands (top, middle, bottom) whose corners keep
// the texture's corner pixels while edges and middle stretch.
class CROIVBO : public CVBO {
 public:
  static constexpr int kVertexCount = 22;
  static constexpr int kBytes = kVertexCount * kVertexBytes;

  CROIVBO() = default;
  // Rebuilds the strip unless a buffer exists and all six values equal the last ones.
  // 1 when rebuilt. `upload` false builds the vertices only (tests without GL).
  // `scaleU` and `scaleV` map the picture's width and height into a texture whose rows
  // are padded (the picture's part of it).
  int Update(int width, int height, int textureWidth, int textureHeight, int cornerWidth,
             int cornerHeight, bool upload = true, float scaleU = 1.0f, float scaleV = 1.0f);
  const float* GetVertices() const { return m_vertices; }

 private:
  bool m_built = false;
  int m_key[6] = {0, 0, 0, 0, 0, 0};
  float m_vertices[kVertexCount * kFloatsPerVertex] = {};
};

class CSurfCursor : public CSurf {
 public:
  static constexpr int kNoTarget = 0x7FFF;
  static constexpr int kKindAlpha = 7;
  static constexpr int kKindExtraSize = 13;
  static constexpr int kKindEdgeWidth = 14;
  static constexpr int kKindFillAlpha = 15;
  static constexpr int kKindFillColor = 16;
  static constexpr int kKindEdgeColor = 17;
  static constexpr int kKindMove = 18;

  CSurfCursor(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1);
  ~CSurfCursor() override;

  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ApplyAnimation(CSurfAnimation* animation) override;

  void SetAppearance(int alpha, int fillAlpha, uint32_t fillColor, uint32_t edgeColor);
  void SetSize(int extraSize, int edgeWidth, int sides);
  void ClearTarget() { m_targetId = kNoTarget; }
  void MoveToRect(const CKTRect& rect, int durationMs);
  void MoveToSurface(int layout, int id, int inset, int durationMs);
  // Operation 35 of an animation list: the alpha glides linearly to `alpha`.
  void FadeTo(int alpha, int durationMs);

  // The frame's texture in software, as Render uploads it (tests compare the strip with
  // it); the caller owns the result.
  class CAlphaDIB* BuildTextureDIB() const;

  int GetTargetId() const { return m_targetId; }
  int GetInset() const { return m_inset; }
  int GetProgress() const { return m_progress; }
  int GetEdgeWidth() const { return m_edgeWidth; }
  int GetExtraSize() const { return m_extraSize; }
  int GetSides() const { return m_sides; }
  int GetFillAlpha() const { return m_fillAlpha; }
  uint32_t GetFillColor() const { return m_fillColor; }
  uint32_t GetEdgeColor() const { return m_edgeColor; }
  const CKTRect& GetFromRect() const { return m_from; }
  const CKTRect& GetToRect() const { return m_to; }
  CGLDIB* GetTexture() const { return m_texture; }
  CROIVBO* GetFrameShape() const { return m_shape; }

 private:
  void DropTexture();

  CGLDIB* m_texture = nullptr;
  CROIVBO* m_shape = nullptr;
  bool m_rebuild = false;
  int m_sides = 0xFFFF;
  int m_edgeWidth = 20;
  int m_extraSize = 20;
  uint32_t m_fillColor = 0x00FF6464;
  int m_fillAlpha = 111;
  uint32_t m_edgeColor = 0x00FF0000;
  int m_targetId = kNoTarget;
  int m_inset = 0;
  int m_progress = 1000;
  CKTRect m_from;
  CKTRect m_to;
};
