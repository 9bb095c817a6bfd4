/*
 * Draws whole-window passes (copying a texture, mixing two, a repeated four-tap blur) and quads
 * textured from external images. Constructors build the programs from the source tables below, and
 * each draw makes its program current before it sets uniforms, since GL uniform calls act on the
 * current program. The blur bounces between two framebuffers and returns the index of the one
 * holding the result. The external-image classes share a build step that first asks the context
 * for the extension; until it has succeeded, their draws do nothing. The passes change GL state
 * such as blending, viewport and framebuffer without restoring it, so callers must set what they
 * need next.
 */
#include "shader_window_pass.h"

#include <GL/glew.h>

#include <string>

#include "gl_calls.h"
#include "ktreport.h"

namespace {

// ---- GLSL (1.10 that also compiles as GLSL ES) ------------------------------------------

// Fragment programs start with this so an ES compiler gets the precision it requires.
#define ES_PRECISION \
  "#ifdef GL_ES\n"   \
  "precision mediump float;\n" \
  "#endif\n"

// The texture coordinate is derived from the clip position, so no second attribute is needed: -1 *
// 0.5 + 0.5 gives 0 and 1 * 0.5 + 0.5 gives 1, which puts the texture's origin at the bottom left
// of the viewport.
const char kBlitVertex[] =
    "attribute vec2 position;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_Position = vec4(position, 0.0, 1.0);\n"
    "  v_texCoord = position * 0.5 + 0.5;\n"
    "}\n";

const char kBlitCopyFragment[] = ES_PRECISION
    "uniform sampler2D u_texture;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(u_texture, v_texCoord);\n"
    "}\n";

// A mix level of 0 shows u_texture1 alone and 1 shows u_texture2 alone; alpha is mixed along with
// the colour.
const char kBlitMixFragment[] = ES_PRECISION
    "uniform sampler2D u_texture1;\n"
    "uniform sampler2D u_texture2;\n"
    "uniform float u_mixlevel;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_FragColor = mix(texture2D(u_texture1, v_texCoord), texture2D(u_texture2, v_texCoord),\n"
    "                     u_mixlevel);\n"
    "}\n";

const char kKawaseVertex[] =
    "attribute vec2 a_Position;\n"
    "attribute vec2 a_TexCoords;\n"
    "varying vec2 v_TexCoords;\n"
    "void main() {\n"
    "  v_TexCoords = a_TexCoords;\n"
    "  gl_Position = vec4(a_Position, 0.0, 1.0);\n"
    "}\n";

// Averages four diagonal taps. The extra 0.5 puts them on texel corners for whole values of
// iFrame, so a linearly filtered texture blends four texels per tap. With a width of 100 and
// iFrame 2, o.x is 0.01 * 2.5 = 0.025, or 2.5 texels. The weights sum to 1, so brightness is kept.
const char kKawaseFragment[] = ES_PRECISION
    "uniform sampler2D screenTexture;\n"
    "uniform vec2 texelSize;\n"
    "uniform float iFrame;\n"
    "varying vec2 v_TexCoords;\n"
    "void main() {\n"
    "  vec2 o = texelSize * (iFrame + 0.5);\n"
    "  vec4 sum = texture2D(screenTexture, v_TexCoords + vec2(-o.x, -o.y));\n"
    "  sum += texture2D(screenTexture, v_TexCoords + vec2(o.x, -o.y));\n"
    "  sum += texture2D(screenTexture, v_TexCoords + vec2(-o.x, o.y));\n"
    "  sum += texture2D(screenTexture, v_TexCoords + vec2(o.x, o.y));\n"
    "  gl_FragColor = sum * 0.25;\n"
    "}\n";

// Blit programs bind nothing: `position` is looked up on each draw.
const ShaderProgramSource kBlitSources[CShaderBlit::kProgramCount] = {
    {"Blit copy", kBlitVertex, kBlitCopyFragment, {}, 0, {"u_texture"}, {"position"}},
    {"Blit mix", kBlitVertex, kBlitMixFragment, {}, 0,
     {"u_texture1", "u_texture2", "u_mixlevel"}, {"position"}},
};

// The attribute locations are fixed here because Blur sets up arrays 0 and 1 by number. The order
// of the uniform names gives the indexes Blur uses: 0 the sampler, 1 the texel size, 2 the pass
// offset.
const ShaderProgramSource kKawaseSource = {
    "Kawase blur", kKawaseVertex, kKawaseFragment, {{0, "a_Position"}, {1, "a_TexCoords"}}, 2,
    {"screenTexture", "texelSize", "iFrame"}, {"a_Position", "a_TexCoords"}};

// Two triangles over the whole viewport, in client memory.
const float kBlitTable[12] = {-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1};

// (x, y, u, v) per vertex.
const float kKawaseQuad[24] = {-1, 1,  0, 1, -1, -1, 0, 0, 1, -1, 1, 0,
                               -1, 1,  0, 1, 1,  -1, 1, 0, 1, 1,  1, 1};

// External-image programs: GLSL ES with the extension; TexCoordIn has four components, so
// 2 or 3 given per vertex arrive as (u, v, 0, 1) or (u, v, w, 1).
#define OES_FRAGMENT_HEAD                                 \
  "#extension GL_OES_EGL_image_external : require\n"    \
  "precision mediump float;\n"

// The fourth component of TexCoordIn is 1, which lets a translation in u_TransformMatrix take
// effect. The vertical flip comes after the transform: with an identity matrix, v = 0.25 samples
// at 0.75.
const char kOESAndroidVertex[] =
    "attribute vec4 Position;\n"
    "attribute vec4 TexCoordIn;\n"
    "uniform mat4 u_MVPMatrix;\n"
    "uniform mat4 u_TransformMatrix;\n"
    "varying vec2 TexCoordOut;\n"
    "void main() {\n"
    "  gl_Position = u_MVPMatrix * Position;\n"
    "  vec4 t = u_TransformMatrix * TexCoordIn;\n"
    "  TexCoordOut = vec2(t.x, 1.0 - t.y);\n"
    "}\n";

const char kOESAndroidFragment[] = OES_FRAGMENT_HEAD
    "uniform samplerExternalOES s_texture;\n"
    "varying vec2 TexCoordOut;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(s_texture, TexCoordOut);\n"
    "}\n";

// Scales colour and alpha together, so a premultiplied picture stays premultiplied when faded.
const char kOESAndroidAlphaFragment[] = OES_FRAGMENT_HEAD
    "uniform samplerExternalOES s_texture;\n"
    "uniform float u_Alpha;\n"
    "varying vec2 TexCoordOut;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(s_texture, TexCoordOut) * u_Alpha;\n"
    "}\n";

// Unlike the program above, this one takes the texture coordinates as given, with neither
// transform nor flip.
const char kOESUYVYVertex[] =
    "attribute vec4 Position;\n"
    "attribute vec4 TexCoordIn;\n"
    "uniform mat4 u_MVPMatrix;\n"
    "varying vec2 TexCoordOut;\n"
    "void main() {\n"
    "  gl_Position = u_MVPMatrix * Position;\n"
    "  TexCoordOut = TexCoordIn.xy;\n"
    "}\n";

const char kOESUYVYFragment[] = OES_FRAGMENT_HEAD
    "uniform samplerExternalOES albedo_map;\n"
    "varying vec2 TexCoordOut;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(albedo_map, TexCoordOut);\n"
    "}\n";

// Expands to two initialisers, the location bindings and their count, so it fills two neighbouring
// fields of a source entry.
#define OES_BIND {{0, "Position"}, {1, "TexCoordIn"}}, 2

// Uniform 0 is always the position matrix (FinishDraw sends it).
const ShaderProgramSource kOESAndroidSources[CShaderOES_Android::kProgramCount] = {
    {"OES Android", kOESAndroidVertex, kOESAndroidFragment, OES_BIND,
     {"u_MVPMatrix", "u_TransformMatrix", "s_texture"}, {"Position", "TexCoordIn"}},
    {"OES Android alpha", kOESAndroidVertex, kOESAndroidAlphaFragment, OES_BIND,
     {"u_MVPMatrix", "u_TransformMatrix", "s_texture", "u_Alpha"}, {"Position", "TexCoordIn"}},
};

const ShaderProgramSource kOESUYVYSource = {
    "OES UYVY", kOESUYVYVertex, kOESUYVYFragment, OES_BIND,
    {"u_MVPMatrix", "albedo_map"}, {"Position", "TexCoordIn"}};

// Leaves the given unit active, so a caller that ends on a unit other than 0 has to switch back
// itself.
void BindUnit(int unit, int texture) {
  glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
}

}  // namespace

// The pointers refer to static tables and stay valid. External-image sources are not in the list;
// they are built only where the context offers the extension.
std::vector<const ShaderProgramSource*> WindowPassProgramSpecs() {
  return {&kBlitSources[CShaderBlit::kCopy], &kBlitSources[CShaderBlit::kMix], &kKawaseSource};
}

// ---- CShaderBlit ------------------------------------------------------------------------

CShaderBlit::CShaderBlit() {
  // Programs are indexed by the enum, so the entries of kBlitSources must stay in the enum's
  // order.
  for (int i = 0; i < kProgramCount; ++i) m_programs[i] = BuildShaderProgram(*this, kBlitSources[i]);
}

// Expects the program to be in use with its uniforms and textures already set.
void CShaderBlit::DrawTable(const ShaderProgram& program) {
  const GLint position = glGetAttribLocation(static_cast<GLuint>(program.owner->GetProgram(program.handle)),
                                             "position");
  // GL reports -1 for an attribute that is not active in the linked program; converted to
  // unsigned, it would be an invalid index.
  if (position < 0) return;
  // Client-memory vertices are read only with no array buffer bound.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const GLuint index = static_cast<GLuint>(position);
  glEnableVertexAttribArray(index);
  glVertexAttribPointer(index, 2, GL_FLOAT, GL_FALSE, 0, kBlitTable);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  // The array still points at client memory, so it must not stay enabled for later draws that use
  // other arrays.
  glDisableVertexAttribArray(index);
}

// Blending and depth testing are left as the caller set them, unlike in DrawMix.
void CShaderBlit::Draw(int texture) {
  const ShaderProgram& program = m_programs[kCopy];
  if (!program.Use()) return;
  BindUnit(0, texture);
  GLUniform1i(program.uniform[0], 0);
  DrawTable(program);
}

// Level runs from 0 (texture1) to 255 (texture2); 51 gives 51 / 255 = 0.2, a fifth of texture2.
// Blending and depth testing are turned off even if the program cannot be used.
void CShaderBlit::DrawMix(int texture1, int texture2, int level) {
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  const ShaderProgram& program = m_programs[kMix];
  if (program.Use()) {
    BindUnit(0, texture1);
    BindUnit(1, texture2);
    GLUniform1i(program.uniform[0], 0);
    GLUniform1i(program.uniform[1], 1);
    GLUniform1f(program.uniform[2], ClampAlpha(level) / 255.0f);
    DrawTable(program);
  }
  // Unit 1 was the last one selected; left active, it would receive the next texture bound by code
  // that does not choose a unit.
  glActiveTexture(GL_TEXTURE0);
}

// ---- CShaderBlurKawase ------------------------------------------------------------------

CShaderBlurKawase::CShaderBlurKawase() {
  m_program = BuildShaderProgram(*this, kKawaseSource);
  m_quad = GLGenBuffer();
  if (m_quad != 0) {
    glBindBuffer(GL_ARRAY_BUFFER, m_quad);
    GLBufferData(GL_ARRAY_BUFFER, sizeof(kKawaseQuad), kKawaseQuad, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
}

CShaderBlurKawase::~CShaderBlurKawase() {
  // The set is deleted with the context still current.
  if (m_quad != 0) GLDeleteBuffers(1, &m_quad);
}

// The picture to blur must be in textures[1], and textures[n] must be the colour attachment of
// frameBuffers[n]. From the second pass on the input is overwritten. Three passes write 0, 1, 0
// and return 0; four return 1. The last target stays bound, with the viewport at width by height.
int CShaderBlurKawase::Blur(const unsigned (&frameBuffers)[2], const unsigned (&textures)[2],
                            int width, int height, int passes, float spread) {
  if (width < 1 || height < 1 || passes < 1) return 0;
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  if (!m_program.Use() || m_quad == 0) return 0;
  GLUniform1i(m_program.uniform[0], 0);
  GLUniform2f(m_program.uniform[1], 1.0f / static_cast<float>(width),
              1.0f / static_cast<float>(height));
  glBindBuffer(GL_ARRAY_BUFFER, m_quad);
  glEnableVertexAttribArray(0);
  // Each vertex is four floats, 16 bytes: position at offset 0, texture coordinates at offset 8.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));

  // The first pass stands outside the loop because its source is the caller's picture; its offset
  // of 0 samples half a texel away.
  glBindFramebuffer(GL_FRAMEBUFFER, frameBuffers[0]);
  glViewport(0, 0, width, height);
  BindUnit(0, static_cast<int>(textures[1]));
  GLUniform1f(m_program.uniform[2], 0.0f);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  int current = 0;

  const GLenum colour = GL_COLOR_ATTACHMENT0;
  for (int i = 1; i < passes; ++i) {
    // Reading the target just written while drawing to the other keeps a texture from being
    // sampled and rendered to at once.
    const int previous = current;
    current ^= 1;
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffers[current]);
    glViewport(0, 0, width, height);
    // The quad covers the whole target, so its old contents need not be loaded. This relies on the
    // scissor test and blending being off.
    GLInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &colour);
    BindUnit(0, static_cast<int>(textures[previous]));
    // The offset grows with each pass, widening the blur: with a spread of 1.5, pass 2 sends 3.0
    // and the shader samples 3.5 texels away.
    GLUniform1f(m_program.uniform[2], static_cast<float>(i) * spread);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }

  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  return current;
}

// ---- CShaderOES -------------------------------------------------------------------------

void CShaderOES::Draw(const CRenderPass* /*pass*/, const Matrix4 /*matrix*/, int /*alpha*/,
                      int /*buffer*/, int /*texture*/, int /*mode*/, int /*count*/,
                      int /*source*/, int /*destination*/, int /*flags*/) {}

// ---- External images ---------------------------------------------------------------------

bool CShaderOESExternal::ContextOffersExtension() {
  const std::string wanted = kExtension;
  // A core context has no single extension string (the query fails); the others list
  // them there, separated by spaces.
  if (const auto* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS))) {
    // The added spaces force a whole-name match, also at both ends of the list; otherwise
    // GL_OES_EGL_image_external would be found inside GL_OES_EGL_image_external_essl3.
    return (" " + std::string(all) + " ").find(" " + wanted + " ") != std::string::npos;
  }
  // Clears the error raised by the failed query so that a later check does not blame another call.
  glGetError();
  GLint count = 0;
  // GLEW leaves this pointer null when the context does not provide the function.
  if (glGetStringi == nullptr) return false;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* name =
        reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (name != nullptr && wanted == name) return true;
  }
  return false;
}

// Both sources and out must hold count entries. One failed program leaves the whole class not
// ready, though the remaining ones are still built. Without the extension, out is not touched.
void CShaderOESExternal::Build(const char* className, const ShaderProgramSource* const* sources,
                               int count, ShaderProgram* out) {
  if (!ContextOffersExtension()) {
    LogError("ERROR: %s: the GL context does not offer %s; its programs are not built",
             className, kExtension);
    return;
  }
  bool ready = true;
  for (int i = 0; i < count; ++i) {
    out[i] = BuildShaderProgram(*this, *sources[i]);
    ready = ready && out[i].owner != nullptr && IsUsable(out[i].handle);
  }
  if (!ready) LogError("ERROR: %s: an external-image program did not build", className);
  m_ready = ready;
}

// Expects the program in use and its sampler set to unit 0, the unit the texture is bound to here.
// The buffer must hold four vertices in strip order.
void CShaderOESExternal::DrawStrip(const ShaderProgram& program, const float* matrix, int buffer,
                                   int texture, int flags) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, static_cast<GLuint>(texture));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  const int stride = StrideFor(flags);
  {
    CGLVertexAttribEnabler scope;
    SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, stride, 0);
    // Position takes the first 12 bytes. A stride of 24 leaves 12 more, three texture floats; any
    // other stride is read as two.
    SetAttribute(scope, program.attribute[1], stride == 24 ? 3 : 2, GL_FLOAT, false, stride, 12);
    FinishDraw(program, matrix, GL_TRIANGLE_STRIP, 0, 4);
  }
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
}

CShaderOES_Android::CShaderOES_Android() {
  // Build fills m_programs in the order of this list, so it must match the enum values by which
  // Draw selects a program.
  const ShaderProgramSource* sources[kProgramCount] = {&kOESAndroidSources[kPlain],
                                                       &kOESAndroidSources[kAlpha]};
  Build("CShaderOES_Android", sources, kProgramCount, m_programs);
}

// The plain program ignores alpha, source and destination and leaves the blend state alone; the
// alpha program applies the factors and draws nothing for an alpha below 1.
void CShaderOES_Android::Draw(const Matrix4 matrix, const Matrix4 transform, int alpha,
                              int buffer, int texture, int source, int destination, int flags) {
  if (!IsReady() || buffer <= 0 || texture == -1) return;
  const Program which = ProgramFor(flags) == 0 ? kPlain : kAlpha;
  if (which == kAlpha && alpha < 1) return;
  const ShaderProgram& program = m_programs[which];
  if (!program.Use()) return;
  if (which == kAlpha) {
    ApplyBlendFactors(source, destination);
    GLUniform1f(program.uniform[3], ClampAlpha(alpha) / 255.0f);
  }
  static const Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // A null transform becomes the identity, which leaves just the shader's vertical flip.
  GLUniformMatrix4(program.uniform[1], transform != nullptr ? transform : kIdentity);
  GLUniform1i(program.uniform[2], 0);
  DrawStrip(program, matrix, buffer, texture, flags);
}

CShaderOES_UYVY::CShaderOES_UYVY() {
  const ShaderProgramSource* sources[1] = {&kOESUYVYSource};
  Build("CShaderOES_UYVY", sources, 1, &m_program);
}

// Takes no alpha or blend factors, so whatever blend state is current applies.
void CShaderOES_UYVY::Draw(const Matrix4 matrix, int buffer, int texture, int flags) {
  if (!IsReady() || buffer <= 0 || texture == -1 || !m_program.Use()) return;
  GLUniform1i(m_program.uniform[1], 0);
  DrawStrip(m_program, matrix, buffer, texture, flags);
}
