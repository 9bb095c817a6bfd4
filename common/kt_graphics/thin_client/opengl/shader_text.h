#pragma once
// Glyph and colour programs: CShaderText and CShaderTextAlphaMap colour glyph strips
// whose textures hold coverage in alpha (with a cache of the last colour sent),
// CShaderFill draws shapes in one colour (and owns the rectangle quad, vector line and
// unit box), CShaderColor and CShaderRGBA per-vertex colours, CShaderLight lit meshes.
// Buffers are GL names; 0 or below, or a texture of -1, draws nothing.
#include <cstdint>

#include "matrix.h"
#include "shader_common.h"

struct CRenderPass;
struct CTexSubRect;

class CShaderText : public CGLProgram {
 public:
  CShaderText();
  // Premultiplied colour (sent only when colour or alpha changed), caller's factors.
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color, int buffer,
            int texture, int source, int destination, int mode, int count);
  // One glyph rectangle on the fill's rectangle quad: (width, height) from the record, its
  // first two floats the texture extent, its last two the texture origin.
  void DrawGlyphRect(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color,
                     int texture, const CTexSubRect* glyph);
  void BeginColoredGlyphs(int texture);
  void DrawColoredGlyphs(const Matrix4 matrix, int buffer, int first, int count);

 private:
  ShaderProgram m_glyphs;
  ShaderProgram m_glyphRect;
  ShaderProgram m_colored;
  uint32_t m_cachedColor = 0;
  int m_cachedAlpha = 0;
};

class CShaderTextAlphaMap : public CGLProgram {
 public:
  CShaderTextAlphaMap();
  // P3T3 strip; the third texture coordinate scales the coverage.
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color, int buffer,
            int count, int texture, int source, int destination);

 private:
  ShaderProgram m_program;
  uint32_t m_cachedColor = 0;
  int m_cachedAlpha = 0;
};

class CShaderFill : public CGLProgram {
 public:
  CShaderFill();
  ~CShaderFill() override;

  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color, int buffer,
            int mode, int count, int stride, int first, int blendMode);
  // Four floats a vertex; the fourth scales the colour.
  void DrawFaded(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color,
                 int buffer, int mode, int count, int stride, int first, int blendMode);
  void DrawRect(const CRenderPass* pass, const Matrix4 matrix, int alpha, int width, int height,
                uint32_t color, int source, int destination);
  void DrawBoxOutline(const CRenderPass* pass, const Matrix4 matrix, int alpha, int sizeX,
                      int sizeY, int sizeZ, uint32_t color, int source, int destination);
  void DrawVertexRGB(const CRenderPass* pass, const Matrix4 matrix, int ignored, int buffer,
                     int mode, int count, int first);
  void DrawVector(const Matrix4 matrix, int alpha, uint32_t color, float x, float y, float z,
                  int blendMode);
  void DrawBlended(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color,
                   int buffer, int stride, int source, int destination, int count, int mode);

  int GetRectQuad() const { return m_rectQuad; }
  int GetVectorLine() const { return m_vectorLine; }
  int GetUnitBox() const { return m_unitBox; }

 private:
  ShaderProgram m_solid;
  ShaderProgram m_faded;
  ShaderProgram m_rect;
  ShaderProgram m_vector;
  ShaderProgram m_box;
  ShaderProgram m_vertexRGB;
  int m_rectQuad = -1;
  int m_vectorLine = -1;
  int m_unitBox = -1;
};

class CShaderColor : public CGLProgram {
 public:
  CShaderColor();
  // Position floats and four colour bytes (16 bytes a vertex).
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer, int mode,
            int count);
  void DrawWithAlpha(const Matrix4 matrix, int alpha, int buffer, int count, int mode,
                     int blendMode);

 private:
  ShaderProgram m_withAlpha;
  ShaderProgram m_plain;
};

class CShaderRGBA : public CGLProgram {
 public:
  CShaderRGBA();
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer, int mode,
            int count, int blendMode);

 private:
  ShaderProgram m_program;
};

// Light record: position x, y, z, range, diffuse weight, ambient term.
class CShaderLight : public CGLProgram {
 public:
  CShaderLight();
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color,
            const float* light, int buffer, int mode, int count, int stride, int first, int flag,
            int level);

 private:
  ShaderProgram m_program;
};
