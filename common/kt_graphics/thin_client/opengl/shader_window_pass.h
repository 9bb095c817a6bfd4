#pragma once
// The programs that draw whole render targets rather than widgets: CShaderBlit copies or
// cross-fades textures over the whole viewport, CShaderBlurKawase runs the passes of a
// Kawase blur between two frame buffers of the caller, and CShaderOES stands for the
// external-image path this platform does not use. UI thread, context current.
#include <vector>

#include "matrix.h"
#include "shader_common.h"

struct CRenderPass;

class CShaderBlit : public CGLProgram {
 public:
  enum Program { kCopy, kMix, kProgramCount };

  CShaderBlit();

  // The texture over the whole viewport, on unit 0; blend and depth state stay the
  // caller's. The vertices come from client memory, so no array buffer may be bound.
  void Draw(int texture);
  // mix(texture1, texture2, level / 255) over the whole viewport, blending and depth test
  // off; unit 0 is active again afterwards.
  void DrawMix(int texture1, int texture2, int level);

  const ShaderProgram& GetProgram(Program which) const { return m_programs[which]; }

 private:
  void DrawTable(const ShaderProgram& program);

  ShaderProgram m_programs[kProgramCount];
};

class CShaderBlurKawase : public CGLProgram {
 public:
  CShaderBlurKawase();
  ~CShaderBlurKawase() override;

  // Blurs textures[1] (the caller put the source there) with `passes` passes, pass i
  // sampling at +-(i * spread + 0.5) texels, alternating between the two frame buffers
  // whose colour attachments are `textures`. Answers the index of the frame buffer that
  // holds the result; 0, drawing nothing, for a size or pass count below 1.
  int Blur(const unsigned (&frameBuffers)[2], const unsigned (&textures)[2], int width,
           int height, int passes, float spread);

  const ShaderProgram& GetProgram() const { return m_program; }

 private:
  ShaderProgram m_program;
  unsigned m_quad = 0;
};

// External images (GL_OES_EGL_image_external) are not used on this platform: the class
// holds no program and its draw does nothing.
class CShaderOES : public CGLProgram {
 public:
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer, int texture,
            int mode, int count, int source, int destination, int flags);
};

std::vector<const ShaderProgramSource*> WindowPassProgramSpecs();
