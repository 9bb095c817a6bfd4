#pragma once
// What the shader classes share: the description of one program (its GLSL texts, fixed
// attribute locations and the names its draws look up), the built program with its
// looked-up locations, and the blend conventions. UI thread, context current.
#include <cstdint>
#include <vector>

#include "gl_program.h"

struct CRenderPass;

// The vertex program most textured programs share: position through u_MVPMatrix, the
// texture coordinate (2 or 3 components) passed on as TexCoordOut.
extern const char kTexturedVertex[];
extern const char kTexturedVertex3[];

struct ShaderProgramSource {
  const char* name;  // short label, e.g. "T1 alpha"
  const char* vertex;
  const char* fragment;
  GLAttribBinding bindings[3];
  int bindingCount;
  const char* uniforms[10];    // looked up in this order; unused slots null
  const char* attributes[5];
};

// A built program: its owner and handle, and the locations of the source's names (-1 where
// the program lacks one or did not build).
struct ShaderProgram {
  const CGLProgram* owner = nullptr;
  int handle = 0;
  int uniform[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int attribute[5] = {-1, -1, -1, -1, -1};

  // glUseProgram; false for a program that failed, whose draw is then skipped.
  bool Use() const { return owner != nullptr && owner->UseProgram(handle); }
};

// Builds the source into the next handle of `owner` and looks its names up.
ShaderProgram BuildShaderProgram(CGLProgram& owner, const ShaderProgramSource& source);
// The same with a vertex shader compiled once for two programs.
ShaderProgram LinkShaderProgram(CGLProgram& owner, const ShaderProgramSource& source,
                                unsigned vertexShader);

// Every program text of the set, for the offline GLSL check.
std::vector<const ShaderProgramSource*> AllShaderProgramSources();
std::vector<const ShaderProgramSource*> TextureProgramSpecs();
std::vector<const ShaderProgramSource*> TextProgramSpecs();
std::vector<const ShaderProgramSource*> RoundProgramSpecs();

// Alpha 0..255 from whatever a caller passes.
int ClampAlpha(int alpha);
// True for the GL blend factors glBlendFunc accepts (and -1 never).
bool IsBlendFactor(int factor);
// Convention 1: blending on with the caller's factors. Factors GL would refuse leave the
// function as it was, so no GL error follows.
void ApplyBlendFactors(int source, int destination);
// Convention 2: 0 normal, 1 additive, 2 darken by the colour; other numbers leave the
// function as it was. Blending is switched on in every case.
void ApplyBlendMode(int mode);
// Constant-alpha blending at `alpha` (1..254); 255 and above switch blending off.
void ApplyConstantAlpha(int alpha);

// An array buffer holding `bytes` of `data` for the program's lifetime (GL_STATIC_DRAW),
// -1 when no name could be had; deleting -1 does nothing.
int MakeStaticBuffer(const float* data, int64_t bytes);
void DeleteStaticBuffer(int buffer);

// Vertex attribute from the bound array buffer, enabled for the scope's length; a
// location of -1 is skipped.
void SetAttribute(CGLVertexAttribEnabler& scope, int location, int components, unsigned type,
                  bool normalized, int stride, int offset);

// A glDrawArrays mode GL accepts.
bool IsDrawMode(int mode);
// A buffer name, a texture that is not -1, a known mode and something to draw.
bool Drawable(int buffer, int texture, int mode, int count);
// Texture on unit 0 and the array buffer.
void BindTextureAndBuffer(int texture, int buffer);
// Channel of a colour word as 0..1.
float ColorByte(uint32_t color, int shift);
// The caller's matrix into the program's first uniform, the draw, and the buffer unbound.
void FinishDraw(const ShaderProgram& program, const float* matrix, int mode, int first,
                int count);
