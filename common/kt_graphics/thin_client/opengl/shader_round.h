#pragma once
// The round shape programs: CShaderRoundRect (thirteen programs for anti-aliased rounded
// rectangles, rings, circles, arcs and a nine-slice mesh sized by uniforms), CShaderDisc,
// CShaderRoundGradient and CShaderLED (an LED bar whose lit part follows a level). Edges
// come from per-fragment distances; a fade width of 0 or less gives a hard edge.
#include <cstdint>

#include "matrix.h"
#include "shader_common.h"

struct CRenderPass;
class CRoundRectVBO;
class CRenderObject;
class CDIBDC32;

// Outer radius, ring thickness code (1: a quarter pixel, 2: one pixel, else as is), outer
// fade width, inner fade width.
struct CCircleDims {
  int outerRadius = 0;
  int thickness = 0;
  int outerFade = 0;
  int innerFade = 0;
};

class CShaderRoundRect : public CGLProgram {
 public:
  enum Program { kMasked, kRoundedBox, kRing, kSoftCircle, kShadedCircle, kHardCircle, kPlain, kArc, kArcWide,
                 kNineFill, kCircles, kNineImage, kNineMask, kProgramCount };
  static constexpr int kMeshVertices = 54;

  CShaderRoundRect();
  ~CShaderRoundRect() override;

  // PC vertices (position floats, colour bytes); corner flags 15 use the rounded box.
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int cornerFlags, float x0,
            float y0, float x1, float y1, float radius, float fade, int buffer, int count,
            int mode, int blendMode);
  void DrawVBO(const CRenderPass* pass, const Matrix4 matrix, int alpha, const CCircleDims* dims,
               const CRoundRectVBO* vbo, int blendMode);
  void DrawVBOColor(const CRenderPass* pass, const Matrix4 matrix, int alpha,
                    const CCircleDims* dims, const CRoundRectVBO* vbo, int blendMode);
  void DrawShaded(const CRenderPass* pass, const Matrix4 matrix, int alpha, const CCircleDims* dims,
                  int buffer, int count);
  void DrawCircles(const CRenderPass* pass, const Matrix4 matrix, uint32_t color, float radius,
                   int buffer, int count, int blendMode, float scaleX, float scaleY);
  void DrawRadial(const CRenderPass* pass, const Matrix4 matrix, float radius, int buffer,
                  int count);
  // Angles in degrees; sweeps over 180 use the either-half-plane test.
  void DrawArc(const CRenderPass* pass, const Matrix4 matrix, int alpha, int interiorAlpha,
               float radius, float thickness, float fade, float startAngle, float sweepAngle,
               int buffer, int mode, int count, int blendMode);
  void DrawSolid(const CRenderPass* pass, const Matrix4 matrix, uint32_t color, int width,
                 int height, int radius, int blendMode);
  void DrawImage(const CRenderPass* pass, const Matrix4 matrix, uint32_t color,
                 CRenderObject* image, int imageAlpha, int width, int height, int radius,
                 int blendMode);
  void DrawShape(const CRenderPass* pass, const Matrix4 matrix, int width, int height, int radius);

  int GetMesh() const { return m_mesh; }
  const ShaderProgram& GetProgram(Program which) const { return m_programs[which]; }
  // The uniform the ring, circle and shaded programs receive for a CCircleDims.
  static void CircleDimsUniform(const CCircleDims& dims, float (&out)[4]);

 private:
  void DrawMesh(const ShaderProgram& program);

  ShaderProgram m_programs[kProgramCount];
  // The four nine-slice and circle programs beyond the nine handles: same build, same
  // skipping of a failed program, deleted with this object.
  CGLProgram m_more;
  int m_mesh = -1;
};

class CShaderDisc : public CGLProgram {
 public:
  CShaderDisc();
  ~CShaderDisc() override;
  // Blend modes 0 normal, 1 (ONE, ONE) and 2 darken, both with the colour premultiplied.
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color,
            float radius, int blendMode, const float* offset);
  void DrawInRect(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color,
                  float centreX, float centreY, float innerRadius, float outerRadius, int buffer,
                  int blendMode);
  int GetQuad() const { return m_quad; }

 private:
  ShaderProgram m_soft;
  ShaderProgram m_hard;
  int m_quad = -1;
};

class CShaderRoundGradient : public CGLProgram {
 public:
  CShaderRoundGradient();
  void Draw(const CRenderPass* pass, const Matrix4 matrix, uint32_t color1, uint32_t color2,
            int buffer, int ignored);

 private:
  ShaderProgram m_program;
};

class CShaderLED : public CGLProgram {
 public:
  static constexpr int kTextureWidth = 32;

  CShaderLED();
  ~CShaderLED() override;

  // Builds the level texture for `count` steps at `alpha` (again only when either
  // changed) and binds it. A bar needs two steps at least: below that nothing is bound
  // and Draw draws nothing. Answers whether the texture is bound.
  bool BindLevelTexture(int count, int alpha);
  void Draw(const Matrix4 matrix, int alpha, int width, int height, float level, uint32_t color,
            int source, int destination);

  // The texels (0xAABBGGRR words, rows top-down) of the level texture of `count` >= 2
  // steps: 32 x 4 count words.
  static void BuildLevelPixels(int count, int alpha, uint32_t* pixels);
  int GetBuiltCount() const { return m_builtCount; }
  int GetBuiltAlpha() const { return m_builtAlpha; }
  CDIBDC32* GetLevelItem() const { return m_levelItem; }
  int GetQuad() const { return m_quad; }

 private:
  ShaderProgram m_program;
  int m_quad = -1;
  CDIBDC32* m_levelItem = nullptr;
  int m_builtCount = 0;
  int m_builtAlpha = -1;
  bool m_bound = false;
};
