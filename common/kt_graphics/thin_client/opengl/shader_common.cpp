/*
 * Common plumbing for the shader classes: it turns a program description into a linked program
 * with its locations, and holds the blend, buffer and attribute steps their draws repeat. Building
 * comes first and yields a ShaderProgram whose location arrays follow the order of the names in
 * the description. A draw then selects the program, sets blending, binds texture and buffer,
 * points the attributes into that buffer and ends in FinishDraw. Blend function, blend colour and
 * bindings are context state, so what one draw sets stays for the next.
 */
#include "shader_common.h"

#include <GL/glew.h>

#include <algorithm>

#include "gl_calls.h"
#include "shader_glsl.h"
#include "shader_window_pass.h"
#include "shader_yuv.h"

const char kTexturedVertex[] = R"(
attribute vec4 Position;
attribute vec2 TexCoordIn;
uniform mat4 u_MVPMatrix;
varying vec2 TexCoordOut;
void main() {
  gl_Position = u_MVPMatrix * Position;
  TexCoordOut = TexCoordIn;
}
)";

const char kTexturedVertex3[] = R"(
attribute vec4 Position;
attribute vec3 TexCoordIn;
uniform mat4 u_MVPMatrix;
varying vec3 TexCoordOut;
void main() {
  gl_Position = u_MVPMatrix * Position;
  TexCoordOut = TexCoordIn;
}
)";

namespace {

// Slot i of each location array belongs to name i of the source. The scan stops at the first null,
// so a name placed after a gap would keep the location -1.
ShaderProgram LookUp(CGLProgram& owner, const ShaderProgramSource& source, int handle) {
  ShaderProgram program;
  // Only the address is kept, so the owner must outlive the program and stay where it is.
  program.owner = &owner;
  program.handle = handle;
  for (int i = 0; i < 10 && source.uniforms[i] != nullptr; ++i) {
    program.uniform[i] = owner.GetUniformLocation(handle, source.uniforms[i]);
  }
  for (int i = 0; i < 5 && source.attributes[i] != nullptr; ++i) {
    program.attribute[i] = owner.GetAttribLocation(handle, source.attributes[i]);
  }
  return program;
}

}  // namespace

ShaderProgram BuildShaderProgram(CGLProgram& owner, const ShaderProgramSource& source) {
  const int handle =
      owner.BuildProgram(source.vertex, source.fragment, source.bindings, source.bindingCount);
  return LookUp(owner, source, handle);
}

ShaderProgram LinkShaderProgram(CGLProgram& owner, const ShaderProgramSource& source,
                                unsigned vertexShader) {
  const unsigned fragmentShader = CompileShaderSource(GL_FRAGMENT_SHADER, source.fragment);
  const int handle =
      owner.LinkProgram(vertexShader, fragmentShader, source.bindings, source.bindingCount);
  // The fragment shader belongs to this call alone; the vertex shader stays with the caller, who
  // may link it again.
  if (fragmentShader != 0) glDeleteShader(fragmentShader);
  return LookUp(owner, source, handle);
}

std::vector<const ShaderProgramSource*> AllShaderProgramSources() {
  std::vector<const ShaderProgramSource*> all = TextureProgramSpecs();
  for (const auto& part : {TextProgramSpecs(), RoundProgramSpecs(), YUVProgramSpecs(),
                           WindowPassProgramSpecs(), GLSLProgramSpecs()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

int ClampAlpha(int alpha) { return std::clamp(alpha, 0, 255); }

bool IsBlendFactor(int factor) {
  switch (factor) {
    case GL_ZERO:
    case GL_ONE:
    case GL_SRC_COLOR:
    case GL_ONE_MINUS_SRC_COLOR:
    case GL_DST_COLOR:
    case GL_ONE_MINUS_DST_COLOR:
    case GL_SRC_ALPHA:
    case GL_ONE_MINUS_SRC_ALPHA:
    case GL_DST_ALPHA:
    case GL_ONE_MINUS_DST_ALPHA:
    case GL_CONSTANT_COLOR:
    case GL_ONE_MINUS_CONSTANT_COLOR:
    case GL_CONSTANT_ALPHA:
    case GL_ONE_MINUS_CONSTANT_ALPHA:
    case GL_SRC_ALPHA_SATURATE:
      return true;
    default:
      return false;
  }
}

void ApplyBlendFactors(int source, int destination) {
  glEnable(GL_BLEND);
  if (IsBlendFactor(source) && IsBlendFactor(destination)) {
    glBlendFunc(static_cast<GLenum>(source), static_cast<GLenum>(destination));
  }
}

void ApplyBlendMode(int mode) {
  glEnable(GL_BLEND);
  switch (mode) {
    case 0:
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case 1:
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      break;
    // The source adds nothing and the target is scaled by one minus its colour: a source channel
    // of 0.25 leaves 75% of what was there.
    case 2:
      glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
      break;
    default:
      break;
  }
}

void ApplyConstantAlpha(int alpha) {
  if (alpha >= 255) {
    glDisable(GL_BLEND);
    return;
  }
  // Alpha 128 gives about 0.502, so the picture counts for 50.2% and the target for 49.8%,
  // whatever alpha the texels carry.
  const float a = static_cast<float>(alpha) / 255.0f;
  glEnable(GL_BLEND);
  glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
  glBlendColor(a, a, a, a);
}

int MakeStaticBuffer(const float* data, int64_t bytes) {
  const unsigned name = GLGenBuffer();
  if (name == 0) return -1;
  glBindBuffer(GL_ARRAY_BUFFER, name);
  GLBufferData(GL_ARRAY_BUFFER, bytes, data, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return static_cast<int>(name);
}

void DeleteStaticBuffer(int buffer) {
  if (buffer == -1) return;
  const unsigned name = static_cast<unsigned>(buffer);
  GLDeleteBuffers(1, &name);
}

void SetAttribute(CGLVertexAttribEnabler& scope, int location, int components, unsigned type,
                  bool normalized, int stride, int offset) {
  if (location < 0) return;
  // With an array buffer bound, GL reads the pointer argument as a byte offset into it and
  // remembers that buffer for the attribute, so the buffer must be bound before this call.
  glVertexAttribPointer(static_cast<GLuint>(location), components, type,
                        normalized ? GL_TRUE : GL_FALSE, stride,
                        reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
  scope.Enable(location);
}

// The modes from GL_POINTS (0) to GL_TRIANGLE_FAN (6) are consecutive, so a range test is enough.
bool IsDrawMode(int mode) { return mode >= GL_POINTS && mode <= GL_TRIANGLE_FAN; }

bool Drawable(int buffer, int texture, int mode, int count) {
  return buffer > 0 && texture != -1 && IsDrawMode(mode) && count > 0;
}

void BindTextureAndBuffer(int texture, int buffer) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
}

float ColorByte(uint32_t color, int shift) {
  return static_cast<float>((color >> shift) & 0xFF) / 255.0f;
}

void FinishDraw(const ShaderProgram& program, const float* matrix, int mode, int first,
                int count) {
  // The source must list its matrix first among the uniforms, and the program must already be in
  // use, since uniforms go to the current program.
  GLUniformMatrix4(program.uniform[0], matrix);
  GLDrawArrays(static_cast<unsigned>(mode), first, count);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}
