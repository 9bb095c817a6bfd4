/*
 * Draws video pictures from separate luma and chroma textures, converting to RGB in the fragment
 * shader. The GLSL sources are pieced together from shared macros and listed in kSources, which
 * the constructor builds into m_programs. A draw picks its program from the flags, the obscure
 * level and the clamped alpha, then binds the textures, sets the blend state and the vertex
 * layout, and leaves the matrix and the draw call to FinishDraw. The constructor has to run before
 * a draw, with the context current.
 */
#include "shader_yuv.h"

#include <GL/glew.h>

#include <cstdio>

#include "gl_calls.h"

namespace {

// ---- GLSL (1.10: no #version, attribute/varying, gl_FragColor) --------------------------

// The conversion every program shares.
#define YUV_TO_RGB                                  \
  "vec3 ToRGB(float y, float u, float v) {\n"      \
  "  u = u - 0.5;\n"                                \
  "  v = v - 0.5;\n"                                \
  "  return vec3(y + 1.28033 * v, y - 0.21482 * u - 0.38059 * v, y + 2.12798 * u);\n" \
  "}\n"

// The sampler names here must match the strings in PLANAR_UNIFORMS, because the draws reach the
// samplers through those slots.
#define PLANAR_HEAD                                  \
  "uniform sampler2D SamplerY;\n"                   \
  "uniform sampler2D SamplerCb;\n"                  \
  "uniform sampler2D SamplerCr;\n" YUV_TO_RGB

#define SEMI_HEAD                                    \
  "uniform sampler2D SamplerY;\n"                   \
  "uniform sampler2D SamplerUV;\n" YUV_TO_RGB

// tc is a quoted GLSL expression pasted between string literals, such as "TexCoordOut.xy" where
// the varying is a vec3. The macro leaves a local named rgb for the rest of main.
#define PLANAR_SAMPLE(tc)                                                       \
  "  vec3 rgb = ToRGB(texture2D(SamplerY, " tc ").r, texture2D(SamplerCb, " tc \
  ").r, texture2D(SamplerCr, " tc ").r);\n"

// A luminance-alpha texture returns its first byte in r, g and b and its second in a, so U is read
// from r and V from a. The chroma pairs must therefore be stored U first.
#define SEMI_SAMPLE(tc)                                 \
  "  vec4 uv = texture2D(SamplerUV, " tc ");\n"        \
  "  vec3 rgb = ToRGB(texture2D(SamplerY, " tc ").r, uv.r, uv.a);\n"

const char kPlanarFragment[] = PLANAR_HEAD
    "uniform float AlphaValue;\n"
    "varying vec2 TexCoordOut;\n"
    "void main() {\n" PLANAR_SAMPLE("TexCoordOut")
    "  gl_FragColor = vec4(rgb, AlphaValue);\n"
    "}\n";

const char kPlanarOpaqueFragment[] = PLANAR_HEAD
    "varying vec2 TexCoordOut;\n"
    "void main() {\n" PLANAR_SAMPLE("TexCoordOut")
    "  gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

const char kSemiFragment[] = SEMI_HEAD
    "uniform float AlphaValue;\n"
    "varying vec2 TexCoordOut;\n"
    "void main() {\n" SEMI_SAMPLE("TexCoordOut")
    "  gl_FragColor = vec4(rgb, AlphaValue);\n"
    "}\n";

const char kSemiOpaqueFragment[] = SEMI_HEAD
    "varying vec2 TexCoordOut;\n"
    "void main() {\n" SEMI_SAMPLE("TexCoordOut")
    "  gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

// m is the grey mean before AlphaValue is applied. Red and green fade out with ObscureValue while
// blue fades towards m: at ObscureValue 0 and AlphaValue 1, (0.6, 0.3, 0.3) becomes (0, 0, 0.4).
const char kSemiObscuredFragment[] = SEMI_HEAD
    "uniform float AlphaValue;\n"
    "uniform float ObscureValue;\n"
    "varying vec2 TexCoordOut;\n"
    "void main() {\n" SEMI_SAMPLE("TexCoordOut")
    "  float m = (rgb.r + rgb.g + rgb.b) / 3.0;\n"
    "  vec3 c = rgb * AlphaValue;\n"
    "  gl_FragColor = vec4(c.r * ObscureValue, c.g * ObscureValue,\n"
    "                      m * (1.0 - ObscureValue) + c.b * ObscureValue, AlphaValue);\n"
    "}\n";

const char kPlanarVertexAlphaFragment[] = PLANAR_HEAD
    "uniform float AlphaValue;\n"
    "varying vec3 TexCoordOut;\n"
    "void main() {\n" PLANAR_SAMPLE("TexCoordOut.xy")
    "  gl_FragColor = vec4(rgb, TexCoordOut.z * AlphaValue);\n"
    "}\n";

const char kSemiVertexAlphaFragment[] = SEMI_HEAD
    "uniform float AlphaValue;\n"
    "varying vec3 TexCoordOut;\n"
    "void main() {\n" SEMI_SAMPLE("TexCoordOut.xy")
    "  gl_FragColor = vec4(rgb, AlphaValue * TexCoordOut.z);\n"
    "}\n";

#define YUV_BIND {{0, "Position"}, {1, "TexCoordIn"}}, 2
// Uniform slots shared by all seven: matrix, the three samplers (semi-planar programs name
// their chroma sampler twice), alpha, obscure.
#define PLANAR_UNIFORMS {"u_MVPMatrix", "SamplerY", "SamplerCb", "SamplerCr", "AlphaValue", "ObscureValue"}
// Naming SamplerUV twice keeps AlphaValue and ObscureValue in the same slots as in the planar
// list, so both draws can share the kUniform constants.
#define SEMI_UNIFORMS {"u_MVPMatrix", "SamplerY", "SamplerUV", "SamplerUV", "AlphaValue", "ObscureValue"}
#define ATTRIBUTES {"Position", "TexCoordIn"}

// These indexes follow the order of the names in PLANAR_UNIFORMS and SEMI_UNIFORMS; reordering
// either list means changing them too.
constexpr int kUniformMatrix = 0;
constexpr int kUniformY = 1;
constexpr int kUniformChroma1 = 2;
constexpr int kUniformChroma2 = 3;
constexpr int kUniformAlpha = 4;
constexpr int kUniformObscure = 5;

// The order must be that of the Program enum, since m_programs[i] is built from entry i and then
// looked up by enum value. The vertex-alpha entries need kTexturedVertex3, whose varying carries
// the third coordinate.
const ShaderProgramSource kSources[CShaderYUV422::kProgramCount] = {
    {"YUV planar", kTexturedVertex, kPlanarFragment, YUV_BIND, PLANAR_UNIFORMS, ATTRIBUTES},
    {"YUV planar opaque", kTexturedVertex, kPlanarOpaqueFragment, YUV_BIND, PLANAR_UNIFORMS, ATTRIBUTES},
    {"YUV semi-planar", kTexturedVertex, kSemiFragment, YUV_BIND, SEMI_UNIFORMS, ATTRIBUTES},
    {"YUV semi-planar opaque", kTexturedVertex, kSemiOpaqueFragment, YUV_BIND, SEMI_UNIFORMS, ATTRIBUTES},
    {"YUV semi-planar obscured", kTexturedVertex, kSemiObscuredFragment, YUV_BIND, SEMI_UNIFORMS, ATTRIBUTES},
    {"YUV planar vertex alpha", kTexturedVertex3, kPlanarVertexAlphaFragment, YUV_BIND, PLANAR_UNIFORMS, ATTRIBUTES},
    {"YUV semi-planar vertex alpha", kTexturedVertex3, kSemiVertexAlphaFragment, YUV_BIND, SEMI_UNIFORMS, ATTRIBUTES},
};

// Leaves the given unit active, which is why the draws bind unit 0 last.
void BindUnit(int unit, int texture) {
  glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
}

}  // namespace

// The pointers lead into the static table, so they stay valid after the vector is gone.
std::vector<const ShaderProgramSource*> YUVProgramSpecs() {
  std::vector<const ShaderProgramSource*> all;
  for (const ShaderProgramSource& source : kSources) all.push_back(&source);
  return all;
}

CShaderYUV422::CShaderYUV422() {
  for (int i = 0; i < kProgramCount; ++i) {
    std::printf("Compiling YUV Shader Program %d\n", i);
    m_programs[i] = BuildShaderProgram(*this, kSources[i]);
  }
  std::fflush(stdout);
}

void CShaderYUV422::DrawSemiPlanar(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                   int buffer, int textureY, int textureUV, int obscure, int mode,
                                   int count, int flags) {
  // Drawable is given the luma texture alone, so the chroma texture is tested here; -1 stands for
  // no texture.
  if (!Drawable(buffer, textureY, mode, count) || textureUV == -1) return;
  alpha = ClampAlpha(alpha);
  // A mesh grid hands its picture buffer with a third texture coordinate (a hidden point's
  // visibility) whichever chroma layout the camera decodes to: read at 20 bytes a vertex,
  // that buffer would draw torn.
  const bool vertexAlpha = (flags & kFlagVertexAlpha) != 0;
  // The order sets the priority: per-vertex alpha wins over obscure, and obscure wins over opaque.
  // With flag bit 0 set, an obscure level of 40 therefore has no effect.
  const Program which = vertexAlpha ? kSemiPlanarVertexAlpha
                        : obscure > 0 ? kSemiPlanarObscured
                        : alpha > 254 ? kSemiPlanarOpaque
                                      : kSemiPlanar;
  const ShaderProgram& program = m_programs[which];
  if (!program.Use()) return;
  // Recorded after Use succeeds, so a skipped draw keeps the earlier value.
  m_lastProgram = which;
  BindUnit(1, textureUV);
  GLUniform1i(program.uniform[kUniformChroma1], 1);
  BindUnit(0, textureY);
  GLUniform1i(program.uniform[kUniformY], 0);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  // Per-vertex alpha needs blending even at alpha 255, because the third coordinate can still make
  // a fragment translucent.
  if (alpha < 255 || vertexAlpha) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  // Six floats a vertex with the extra coordinate, five without; the texture coordinates start
  // after the three position floats, at byte 12.
  const int stride = vertexAlpha ? 24 : 20;
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, stride, 0);
  SetAttribute(scope, program.attribute[1], vertexAlpha ? 3 : 2, GL_FLOAT, false, stride, 12);
  // The opaque shader writes 1.0 itself and declares no AlphaValue.
  if (which != kSemiPlanarOpaque) GLUniform1f(program.uniform[kUniformAlpha], alpha / 255.0f);
  if (which == kSemiPlanarObscured) {
    // The shader wants the share of colour that is kept, so the level is inverted: 51 gives 0.8
    // and 255 gives 0, the fully obscured look.
    GLUniform1f(program.uniform[kUniformObscure], 1.0f - ClampAlpha(obscure) / 255.0f);
  }
  FinishDraw(program, matrix, mode, 0, count);
  (void)kUniformMatrix;
}

void CShaderYUV422::DrawPlanar(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                               int buffer, int textureY, int textureCb, int textureCr, int mode,
                               int count, int flags) {
  // A planar frame needs its three textures; if one is missing, nothing is bound or drawn.
  if (!Drawable(buffer, textureY, mode, count) || textureCb == -1 || textureCr == -1) return;
  alpha = ClampAlpha(alpha);
  const bool vertexAlpha = (flags & kFlagVertexAlpha) != 0;
  // There is no obscured variant here, so the choice rests on the flag and on alpha: 255 is opaque
  // and 254 already blends.
  const Program which = vertexAlpha ? kPlanarVertexAlpha : alpha > 254 ? kPlanarOpaque : kPlanar;
  const ShaderProgram& program = m_programs[which];
  if (!program.Use()) return;
  m_lastProgram = which;
  // Units are filled from 2 down to 0, so unit 0 is the active one when the draw is issued.
  BindUnit(2, textureCr);
  GLUniform1i(program.uniform[kUniformChroma2], 2);
  BindUnit(1, textureCb);
  GLUniform1i(program.uniform[kUniformChroma1], 1);
  BindUnit(0, textureY);
  GLUniform1i(program.uniform[kUniformY], 0);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  if (alpha < 255 || vertexAlpha) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  const int stride = vertexAlpha ? 24 : 20;
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, stride, 0);
  SetAttribute(scope, program.attribute[1], vertexAlpha ? 3 : 2, GL_FLOAT, false, stride, 12);
  if (which != kPlanarOpaque) GLUniform1f(program.uniform[kUniformAlpha], alpha / 255.0f);
  FinishDraw(program, matrix, mode, 0, count);
}
