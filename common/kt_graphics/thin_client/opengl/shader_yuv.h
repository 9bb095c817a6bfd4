#pragma once
// CShaderYUV422: the video programs that turn decoded planes into colour while drawing.
// Planar frames bind Y, Cb and Cr as three luminance textures; semi-planar frames bind Y
// and one luminance-alpha texture holding U and V. Every program converts with the same
// matrix (R = Y + 1.28033 V, G = Y - 0.21482 U - 0.38059 V, B = Y + 2.12798 U, chroma
// centred on 0.5). UI thread, context current.
#include <vector>

#include "matrix.h"
#include "shader_common.h"

struct CRenderPass;

class CShaderYUV422 : public CGLProgram {
 public:
  enum Program {
    kPlanar,
    kPlanarOpaque,
    kSemiPlanar,
    kSemiPlanarOpaque,
    kSemiPlanarObscured,
    kPlanarVertexAlpha,
    kSemiPlanarVertexAlpha,
    kProgramCount
  };
  static constexpr int kFlagVertexAlpha = 1;

  CShaderYUV422();

  // Obscure above 0 draws the obscured program (colour fading to grey in blue); alpha 255
  // opaque; below that blended by alpha. Flags bit 0: per-vertex alpha, as DrawPlanar.
  void DrawSemiPlanar(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
                      int textureY, int textureUV, int obscure, int mode, int count, int flags);
  // Flags bit 0: per-vertex alpha (texture coordinates u, v, w; stride 24).
  void DrawPlanar(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
                  int textureY, int textureCb, int textureCr, int mode, int count, int flags);

  const ShaderProgram& GetProgram(Program which) const { return m_programs[which]; }
  // The program the last draw used, -1 before any.
  int GetLastProgram() const { return m_lastProgram; }

 private:
  ShaderProgram m_programs[kProgramCount];
  int m_lastProgram = -1;
};

std::vector<const ShaderProgramSource*> YUVProgramSpecs();
