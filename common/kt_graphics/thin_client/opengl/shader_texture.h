#pragma once
// The texture programs: CShaderTexture (nine programs behind one family of textured
// draws, and the unit quad others share), CShaderTextureColors and CShaderColorSat, which
// recolour textures, the panel backdrop programs, and CShaderTextureColorSwap and
// CShaderAddMode. Buffers and textures are GL names; a buffer of 0 or below or a texture
// of -1 draws nothing. Blend factors follow convention 1 of the set (-1 as the source of
// CShaderTexture::Draw: constant alpha).
#include <cstdint>

#include "matrix.h"
#include "shader_common.h"

struct CRenderPass;

// A sub-rectangle of a texture drawn on the unit quad scaled to the output size: texture
// coordinates at the quad's far corner (farU, farV) and at its origin (originU, originV).
struct CTexSubRect {
  int width = 0;
  int height = 0;
  float farU = 1.0f;
  float farV = 1.0f;
  float originU = 0.0f;
  float originV = 0.0f;
};

class CShaderTexture : public CGLProgram {
 public:
  enum Program { kAlpha, kPlain, kTinted, kMasked, kProjected, kOverride, kRounded, kSubRect, kProjectedOpaque, kProgramCount };
  // Flags bit 0 of Draw: P3T3 vertices drawn with the projected opaque-colour program.
  static constexpr int kFlagProjected = 1;

  CShaderTexture();
  ~CShaderTexture() override;

  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer, int texture,
            int mode, int count, int source, int destination, int flags);
  // level 255 and above: the plain picture, opaque; below: mixed toward the colour, blending off.
  void DrawTinted(const CRenderPass* pass, const Matrix4 matrix, int level, int buffer,
                  int texture, int mode, int count, uint32_t color);
  void DrawProjected(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
                     int texture, int mode, int count, int source, int destination);
  void DrawRounded(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
                   int texture, int mode, int count, int source, int destination);
  void DrawMasked(const CRenderPass* pass, const Matrix4 matrix, int alpha, int level,
                  int buffer, int texture, int panelTexture, int mode, int count);
  void DrawSubRect(const CRenderPass* pass, const Matrix4 matrix, int alpha,
                   const CTexSubRect* sub, int texture, int mode, int count, int source,
                   int destination);
  // With the buffer and texture already bound; blend state unchanged.
  void DrawCurrent(const CRenderPass* pass, const Matrix4 matrix, int alpha, int mode, int count);

  int GetUnitQuad() const { return m_unitQuad; }
  const ShaderProgram& GetProgram(Program which) const { return m_programs[which]; }

 private:
  void DrawP3T2(const ShaderProgram& program, const Matrix4 matrix, int mode, int count);

  ShaderProgram m_programs[kProgramCount];
  int m_unitQuad = -1;
};

class CShaderTextureColors : public CGLProgram {
 public:
  CShaderTextureColors();
  // Per-vertex colours (P3T2C4) times the texel alpha.
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int buffer, int texture, int source,
            int destination, int mode, int count);
  // Two colours mixed by the texel's red, on the set's unit quad.
  void DrawTwoColor(const CRenderPass* pass, const Matrix4 matrix, int alpha, uint32_t color1,
                    uint32_t color2, const CTexSubRect* sub, int texture, int source,
                    int destination, int mode, int count);

 private:
  ShaderProgram m_perVertex;
  ShaderProgram m_twoColor;
};

class CShaderTextureColorSwap : public CGLProgram {
 public:
  CShaderTextureColorSwap();
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int buffer, int texture,
            uint32_t color, int level);

 private:
  ShaderProgram m_program;
};

class CShaderAddMode : public CGLProgram {
 public:
  CShaderAddMode();
  // A darkening halo (reverse-subtract pass) and the picture over it.
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer, int texture,
            int mode, int count);

 private:
  ShaderProgram m_program;
};

class CShaderColorSat : public CGLProgram {
 public:
  CShaderColorSat();
  // saturation 0 (grey) .. 255 (as is), on the set's unit quad.
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int saturation,
            const CTexSubRect* sub, int texture, int mode, int count, int source,
            int destination);

 private:
  ShaderProgram m_program;
};

class CShaderPanel : public CGLProgram {
 public:
  // rotated != 0 maps the screen turned by a quarter.
  explicit CShaderPanel(int rotated);
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer, int texture);

 private:
  ShaderProgram m_program;
};

class CShaderPanelFade : public CGLProgram {
 public:
  explicit CShaderPanelFade(int rotated);
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer, int texture);

 private:
  ShaderProgram m_program;
};
