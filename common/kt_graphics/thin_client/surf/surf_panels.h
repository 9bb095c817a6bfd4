#pragma once
// The plain container and box surfaces: a group clipped to a rounded rectangle, a
// bevelled frame, a four-colour box, panels that show the part of a full-window picture
// behind them, and a container whose children draw reflections.
#include <cstdint>

#include "surf.h"

class CRoundDIBVBO;
class CDIBDC32;

class CSurfRadiusClip : public CSurf {
 public:
  CSurfRadiusClip(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfRadiusClip() override;
  int OnGLContextLost() override;
  void AddChildFirst(CSurf* child) override;
  void AddChild(CSurf* child) override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  int GetRadius() const { return m_radius; }

 private:
  int m_radius = 0;
  CRoundDIBVBO* m_pShape = nullptr;
};

// Shared by the border box and the colour box: a buffer of coloured vertices rebuilt when
// the size, the pass tint or the layout changes or the content is marked dirty.
class CSurfColorVertices : public CSurf {
 public:
  using CSurf::CSurf;
  ~CSurfColorVertices() override;
  int OnGLContextLost() override;

 protected:
  // True when the buffer must be (re)built.
  bool NeedsBuild(const CRenderPass* pass);
  void Upload(const void* bytes, int size);
  int m_buffer = -1;
  uint32_t m_builtTint = 0;
  int m_builtLayout = -1;
};

class CSurfBorderBox : public CSurfColorVertices {
 public:
  CSurfBorderBox(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode)
      : CSurfColorVertices(parent, id, rect0, rect1, typeCode) {}
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  // The border the geometry uses for a size.
  static int EffectiveBorder(int border, int width, int height);

 private:
  uint32_t m_colors[6] = {0, 0, 0, 0, 0, 0};
  int m_alphas[6] = {255, 255, 255, 255, 255, 255};
  int m_border = 1;
};

class CSurfColorBox : public CSurfColorVertices {
 public:
  CSurfColorBox(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode)
      : CSurfColorVertices(parent, id, rect0, rect1, typeCode) {}
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;

 private:
  uint32_t m_colors[4] = {0, 0, 0, 0};
  int m_alphas[4] = {255, 255, 255, 255};
};

class CSurfPanel : public CSurf {
 public:
  CSurfPanel(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfPanel() override;
  int OnGLContextLost() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  int GetTexture() const { return m_texture; }

 private:
  int m_sourceId = 0x7fff;
  int m_texture = -1;
  CDIBDC32* m_pItem = nullptr;
  int m_buffer = -1;
  int m_builtWidth = 0;
  int m_builtHeight = 0;
  int m_geometryMode = 0;
  int m_fadeLength = 0;
};

class CSurfMirror : public CSurf {
 public:
  CSurfMirror(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode)
      : CSurf(parent, id, rect0, rect1, typeCode) {}
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;

 private:
  int m_strength[2] = {0, 0};
  int m_offset[2] = {0, 0};
  uint32_t m_color = 0;
};

void RegisterPanelSurfClasses();
