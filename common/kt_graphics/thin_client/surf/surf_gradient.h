#pragma once
// Surfaces drawn from numbers the controller sends: a linear two-colour gradient, a
// radial gradient, a shape of free vertices with an optional soft shadow, and a card that
// flips about its vertical axis.
#include <cstdint>
#include <vector>

#include "surf.h"

class CGradientVBO;

class CSurfGradient : public CSurf {
 public:
  CSurfGradient(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode)
      : CSurf(parent, id, rect0, rect1, typeCode) {}
  ~CSurfGradient() override;
  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  uint32_t GetColor(int index) const { return m_colors[index]; }

 private:
  uint32_t m_colors[6] = {0, 0, 0, 0, 0, 0};
  int m_extra = 1;
  CGradientVBO* m_pGradient = nullptr;
  int m_drawnLayout = -1;
};

class CSurfRoundGradient : public CSurf {
 public:
  CSurfRoundGradient(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                     int typeCode)
      : CSurf(parent, id, rect0, rect1, typeCode) {}
  ~CSurfRoundGradient() override;
  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetCenter(int layout, int x, int y);
  void SetRadius(int layout, int percent);
  void SetColor(uint32_t color) { m_color = color; }
  // The four vertices (x, y, 0, (x - cx) / R, (y - cy) / R) for a size; false when R is 0
  // (the rectangle is then filled with the first colour).
  bool BuildVertices(int layout, int width, int height, float out[20]) const;

 private:
  int m_centerX[2] = {50, 50};
  int m_centerY[2] = {50, 50};
  int m_radius[2] = {50, 50};
  uint32_t m_color = 0;
  int m_buffer = -1;
  bool m_flat = false;
  int m_builtWidth = 0;
  int m_builtHeight = 0;
};

class CSurfVBO : public CSurf {
 public:
  struct Vertex {
    int32_t xMode, yMode, x, y;
    uint32_t color;
  };
  static constexpr int kRecordBytes = 24;

  CSurfVBO(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfVBO() override;
  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void OnCommand(CKTMSG* msg) override;

  const std::vector<Vertex>& GetVertices() const { return m_vertices; }
  // A coordinate by its mode: 0 pixels, 1 from the far edge, 2 per mille of the size.
  static int Place(int mode, int value, int size);

 private:
  void RunPass(int which, int alpha, const CRenderPass* pass, bool rebuild);

  int m_reserved = 0;
  int m_depthMode = 0;
  int m_primitive = 0;
  int m_blendMode = 0;
  int m_radius = 0;
  int m_shadowAlpha = 0;
  int m_shadowSize = 0;
  int m_shadowFade = 0;
  std::vector<Vertex> m_vertices;
  int m_buffers[2] = {-1, -1};
  int m_builtCounts[2] = {0, 0};
  uint32_t m_builtTint = 0;
  int m_builtLayout = -1;
};

class CSurfFlip : public CSurf {
 public:
  // The card's own use of kind 89: the angle of the flip.
  static constexpr int kFlipAnimation = 89;
  static constexpr uint32_t kFront = 0x10000000;
  static constexpr uint32_t kBack = 0x20000000;

  CSurfFlip(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode)
      : CSurf(parent, id, rect0, rect1, typeCode) {}
  void RenderChildren(int alpha, CClipStack* clip, const Matrix4 matrix,
                      CRenderPass* pass) override;
  int BlocksChildInput(CSurf* child) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  int GetSide() const { return m_side; }
  // The angle v of the flip animation applied: rotation and side.
  void ApplyAngle(int v);

 private:
  int m_side = 0;
};

void RegisterGradientSurfClasses();
