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

// Programs for frames a driver hands over as EGL images bound to GL_TEXTURE_EXTERNAL_OES.
// The shader set does not make them (CShaderOES above stands for the path); they need a
// context offering GL_OES_EGL_image_external (a GLES one on Mesa), and without it the
// constructor logs the missing extension and builds nothing. Vertices are a four-vertex
// strip of (x, y, z, u, v) (20 bytes) or, with flag bit 0, (x, y, z, u, v, w) (24 bytes).
class CShaderOESExternal : public CGLProgram {
 public:
  static constexpr const char* kExtension = "GL_OES_EGL_image_external";
  static constexpr int kFlagSecond = 1;

  // True when the context offered the extension and every program linked.
  bool IsReady() const { return m_ready; }
  // Flag bit 0 picks the second program and the 24-byte vertices.
  static int ProgramFor(int flags) { return (flags & kFlagSecond) != 0 ? 1 : 0; }
  static int StrideFor(int flags) { return (flags & kFlagSecond) != 0 ? 24 : 20; }
  // Whether the current context lists the extension.
  static bool ContextOffersExtension();

 protected:
  // Builds the sources when the context offers the extension; logs why not otherwise.
  void Build(const char* className, const ShaderProgramSource* const* sources, int count,
             ShaderProgram* out);
  // The external texture on unit 0, the strip from the buffer with the flags' stride, then
  // the buffer and the external texture unbound.
  static void DrawStrip(const ShaderProgram& program, const float* matrix, int buffer,
                        int texture, int flags);

 private:
  bool m_ready = false;
};

// External images of the Android kind: the texture coordinate (u, v[, w], 1) goes through
// u_TransformMatrix and v is flipped. The second program multiplies by u_Alpha.
class CShaderOES_Android : public CShaderOESExternal {
 public:
  enum Program { kPlain, kAlpha, kProgramCount };

  CShaderOES_Android();
  // A null transform is the identity. alpha (0..255) only counts with the second program,
  // which draws nothing below 1 and blends with the caller's factors (as the texture
  // programs do); the first program leaves the blend state to the caller.
  void Draw(const Matrix4 matrix, const Matrix4 transform, int alpha, int buffer, int texture,
            int source, int destination, int flags);

  const ShaderProgram& GetProgram(Program which) const { return m_programs[which]; }

 private:
  ShaderProgram m_programs[kProgramCount];
};

// External images of the UYVY kind (the driver samples them as colour): the texture
// coordinate is passed through. One program; flag bit 0 picks the 24-byte vertices.
class CShaderOES_UYVY : public CShaderOESExternal {
 public:
  CShaderOES_UYVY();
  void Draw(const Matrix4 matrix, int buffer, int texture, int flags);

  const ShaderProgram& GetProgram() const { return m_program; }

 private:
  ShaderProgram m_program;
};

std::vector<const ShaderProgramSource*> WindowPassProgramSpecs();
