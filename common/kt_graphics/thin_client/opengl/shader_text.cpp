/*
 * Holds the GLSL sources, the program descriptions and the draw methods for glyphs, flat fills,
 * vertex-coloured shapes and lit meshes. Constructors build their programs from the descriptions,
 * and the order of names there fixes the uniform and attribute indices that the draws use, with
 * the matrix at uniform 0. A draw checks its arguments and makes its program current, then sets
 * buffer, blending, uniforms and attributes, and ends in FinishDraw. The order matters because a
 * uniform goes to the program in use. CShaderText also borrows the unit quad of CShaderFill
 * through the shader set.
 */
#include "shader_text.h"

#include <GL/glew.h>

#include "gl_calls.h"
#include "shader_set.h"
#include "shader_texture.h"

namespace {

// Takes just the alpha channel of the texture as glyph coverage. Colour and alpha are scaled
// together, so a premultiplied input colour gives a premultiplied result.
const char kX1Fragment[] = R"(
uniform sampler2D texture;
uniform vec4 input_color;
varying vec2 TexCoordOut;
void main() {
  gl_FragColor = input_color * texture2D(texture, TexCoordOut).a;
}
)";

// Stretches a unit quad to uDXDY and derives the texture coordinates from the same corners, so the
// buffer needs no texture data. Corner 0 maps to uTexXY and corner 1 to uTexXY + uTexDXDY: with
// 0.25 and 0.5, u runs from 0.25 to 0.75.
const char kX2Vertex[] = R"(
attribute vec4 aPosition;
uniform mat4 uMVPMatrix;
uniform vec2 uDXDY;
uniform vec2 uTexXY;
uniform vec2 uTexDXDY;
varying vec2 vTexCoord;
void main() {
  gl_Position = uMVPMatrix * (aPosition * vec4(uDXDY, 1.0, 1.0));
  vTexCoord = aPosition.xy * uTexDXDY + uTexXY;
}
)";

const char kX2Fragment[] = R"(
uniform sampler2D texture;
uniform vec4 input_color;
varying vec2 vTexCoord;
void main() {
  gl_FragColor = input_color * texture2D(texture, vTexCoord).a;
}
)";

// Colour comes with the vertex instead of a uniform, so glyphs of different colours can share one
// draw call.
const char kX3Vertex[] = R"(
attribute vec4 aPosition;
attribute vec2 aTexCoord;
attribute vec4 aColor;
uniform mat4 uMVPMatrix;
varying vec2 vTexCoord;
varying vec4 vColor;
void main() {
  gl_Position = uMVPMatrix * aPosition;
  vTexCoord = aTexCoord;
  vColor = aColor;
}
)";

// Coverage scales the vertex colour as a whole. Under the (ONE, ONE_MINUS_SRC_ALPHA) blending set
// by BeginColoredGlyphs, the vertex colours have to be premultiplied already.
const char kX3Fragment[] = R"(
uniform sampler2D texture;
varying vec2 vTexCoord;
varying vec4 vColor;
void main() {
  gl_FragColor = vColor * texture2D(texture, vTexCoord).a;
}
)";

// The third texture coordinate is a factor interpolated between vertices: 1 at one end and 0 at
// the other fades the text out along the strip.
const char kAlphaMapFragment[] = R"(
uniform sampler2D texture;
uniform vec4 input_color;
varying vec3 TexCoordOut;
void main() {
  gl_FragColor = input_color * texture2D(texture, TexCoordOut.xy).a * TexCoordOut.z;
}
)";

const char kF1Vertex[] = R"(
attribute vec4 a_Position;
uniform mat4 u_MVPMatrix;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
}
)";

const char kF1Fragment[] = R"(
uniform vec4 input_color;
void main() {
  gl_FragColor = input_color;
}
)";

// The w of the position carries a fade factor, not a coordinate. The matrix gets 1.0 in its place,
// since a w of 0.5 would otherwise alter the projected position.
const char kF2Vertex[] = R"(
attribute vec4 a_Position;
uniform mat4 u_MVPMatrix;
varying float vFactor;
void main() {
  gl_Position = u_MVPMatrix * vec4(a_Position.xyz, 1.0);
  vFactor = a_Position.w;
}
)";

// Scales all four channels, alpha included, by the interpolated factor.
const char kF2Fragment[] = R"(
uniform vec4 input_color;
varying float vFactor;
void main() {
  gl_FragColor = input_color * vFactor;
}
)";

// Scales x and y of a unit quad; the 1.0 pair leaves z and w as they are.
const char kF3Vertex[] = R"(
attribute vec4 aPosition;
uniform mat4 uMVPMatrix;
uniform vec2 uDXDY;
void main() {
  gl_Position = uMVPMatrix * (aPosition * vec4(uDXDY, 1.0, 1.0));
}
)";

// Shared by the rectangle, vector and box programs, which differ in their vertex stage alone.
const char kUColorFragment[] = R"(
uniform vec4 uColor;
void main() {
  gl_FragColor = uColor;
}
)";

// The vertex at 0,0,0 stays at the origin while the one at 1,1,1 lands on u_Vector, which turns a
// fixed line into any vector.
const char kF4Vertex[] = R"(
attribute vec4 a_Position;
uniform mat4 u_MVPMatrix;
uniform vec3 u_Vector;
void main() {
  gl_Position = u_MVPMatrix * (a_Position * vec4(u_Vector, 1.0));
}
)";

const char kF5Vertex[] = R"(
attribute vec4 aPosition;
uniform mat4 uMVPMatrix;
uniform vec3 uBoxDims;
void main() {
  gl_Position = uMVPMatrix * (aPosition * vec4(uBoxDims, 1.0));
}
)";

const char kF6Vertex[] = R"(
attribute vec4 a_Position;
attribute vec3 a_rgb;
uniform mat4 u_MVPMatrix;
varying vec3 v_rgb;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_rgb = a_rgb;
}
)";

// Alpha is fixed at 1.0 because the vertices carry three colour components and no alpha.
const char kF6Fragment[] = R"(
varying vec3 v_rgb;
void main() {
  gl_FragColor = vec4(v_rgb, 1.0);
}
)";

const char kColorVertex[] = R"(
attribute vec4 a_Position;
attribute vec4 a_Color;
uniform mat4 u_MVPMatrix;
varying vec4 v_Color;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_Color = a_Color;
}
)";

// Reads just the alpha of input_color; its red, green and blue have no effect on the result.
const char kK1Fragment[] = R"(
uniform vec4 input_color;
varying vec4 v_Color;
void main() {
  gl_FragColor = vec4(v_Color.rgb, input_color.a * v_Color.a);
}
)";

// Passes the vertex colour through, alpha included, with no uniform to scale it.
const char kK2Fragment[] = R"(
varying vec4 v_Color;
void main() {
  gl_FragColor = v_Color;
}
)";

// Computes the same as the K1 fragment, but takes the alpha as a single float.
const char kRGBAFragment[] = R"(
uniform float AlphaValue;
varying vec4 v_Color;
void main() {
  gl_FragColor = vec4(v_Color.rgb, v_Color.a * AlphaValue);
}
)";

// Shaded per vertex. A range of 0 or less would divide by zero: the distance factor then
// stays at its floor.
const char kLightVertex[] = R"(
attribute vec4 a_Position;
attribute vec3 a_Normal;
uniform mat4 u_MVPMatrix;
uniform vec4 input_color;
uniform vec4 ambient_light_pos;
uniform vec3 u_Factors;
varying vec4 v_Color;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  vec3 toLight = ambient_light_pos.xyz - a_Position.xyz;
  float n = max(dot(a_Normal, normalize(toLight)), 0.0);
  float d = 0.2;
  if (ambient_light_pos.w > 0.0) {
    d = max(0.2, 1.0 - length(toLight) / ambient_light_pos.w);
  }
  float s = n * d * u_Factors.x + u_Factors.y;
  s = mix(s, 1.0, u_Factors.z);
  v_Color = input_color * s;
}
)";

// The lighting is finished in the vertex stage, so this only outputs the interpolated colour.
// Large triangles therefore show light falloff no finer than their corners.
const char kLightFragment[] = R"(
varying vec4 v_Color;
void main() {
  gl_FragColor = v_Color;
}
)";

// The second uniform name becomes uniform[1] in the draws. Reordering either name list means
// changing the indices used there too.
const ShaderProgramSource kX1 = {"X1 glyphs", kTexturedVertex, kX1Fragment,
                               {{0, "Position"}, {1, "TexCoordIn"}}, 2,
                               {"u_MVPMatrix", "input_color"}, {"Position", "TexCoordIn"}};
// Binds no attribute location beforehand, so the draw has to go through attribute[0] and not
// assume a number.
const ShaderProgramSource kX2 = {"X2 glyph rectangle", kX2Vertex, kX2Fragment, {}, 0,
                               {"uMVPMatrix", "input_color", "uDXDY", "uTexXY", "uTexDXDY"},
                               {"aPosition"}};
const ShaderProgramSource kX3 = {"X3 coloured glyphs", kX3Vertex, kX3Fragment,
                               {{0, "aPosition"}, {1, "aTexCoord"}, {2, "aColor"}}, 3,
                               {"uMVPMatrix"}, {"aPosition", "aTexCoord", "aColor"}};
const ShaderProgramSource kAlphaMap = {"alpha map", kTexturedVertex3, kAlphaMapFragment,
                                     {{0, "Position"}, {1, "TexCoordIn"}}, 2,
                                     {"u_MVPMatrix", "input_color"}, {"Position", "TexCoordIn"}};
const ShaderProgramSource kF1 = {"F1 solid", kF1Vertex, kF1Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "input_color"}, {"a_Position"}};
const ShaderProgramSource kF2 = {"F2 faded", kF2Vertex, kF2Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "input_color"}, {"a_Position"}};
const ShaderProgramSource kF3 = {"F3 rectangle", kF3Vertex, kUColorFragment, {{0, "aPosition"}}, 1,
                               {"uMVPMatrix", "uColor", "uDXDY"}, {"aPosition"}};
const ShaderProgramSource kF4 = {"F4 vector", kF4Vertex, kUColorFragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix", "uColor", "u_Vector"}, {"a_Position"}};
const ShaderProgramSource kF5 = {"F5 box", kF5Vertex, kUColorFragment, {{0, "aPosition"}}, 1,
                               {"uMVPMatrix", "uColor", "uBoxDims"}, {"aPosition"}};
// Fixes the location of a_Position but not that of a_rgb, so the draw takes the latter from
// attribute[1].
const ShaderProgramSource kF6 = {"F6 vertex colour", kF6Vertex, kF6Fragment, {{0, "a_Position"}}, 1,
                               {"u_MVPMatrix"}, {"a_Position", "a_rgb"}};
const ShaderProgramSource kK1 = {"K1 colour with alpha", kColorVertex, kK1Fragment,
                               {{0, "a_Position"}, {1, "a_Color"}}, 2,
                               {"u_MVPMatrix", "input_color"}, {"a_Position", "a_Color"}};
const ShaderProgramSource kK2 = {"K2 colour", kColorVertex, kK2Fragment,
                               {{0, "a_Position"}, {1, "a_Color"}}, 2,
                               {"u_MVPMatrix"}, {"a_Position", "a_Color"}};
const ShaderProgramSource kRGBA = {"RGBA", kColorVertex, kRGBAFragment,
                                 {{0, "a_Position"}, {1, "a_Color"}}, 2,
                                 {"u_MVPMatrix", "AlphaValue"}, {"a_Position", "a_Color"}};
// The draw fills uniforms 1 to 3 in this order: colour, light position with its range in w, then
// the three factors.
const ShaderProgramSource kLight = {"light", kLightVertex, kLightFragment,
                                  {{0, "a_Position"}, {1, "a_Normal"}}, 2,
                                  {"u_MVPMatrix", "input_color", "ambient_light_pos", "u_Factors"},
                                  {"a_Position", "a_Normal"}};

// (r, g, b, alpha/255), the colour premultiplied where asked.
void SendColor(int location, uint32_t color, int alpha, bool premultiply) {
  // Clamps here as well, so callers may pass an unclamped alpha.
  const float a = ClampAlpha(alpha) / 255.0f;
  // With alpha 51, a is 0.2: a premultiplied colour is scaled by 0.2, an unscaled one keeps k at 1
  // and carries 0.2 in its fourth component alone.
  const float k = premultiply ? a : 1.0f;
  // Red sits in the lowest byte of the colour, then green, then blue. The top byte is not read;
  // transparency comes from the alpha argument.
  GLUniform4f(location, ColorByte(color, 0) * k, ColorByte(color, 8) * k,
              ColorByte(color, 16) * k, a);
}

// GL_ONE and GL_ZERO do not multiply the source by its alpha, so the colour must carry it already.
// With GL_SRC_ALPHA the blend does that, and scaling here too would apply alpha twice. At 255 the
// scale would be 1 anyway.
bool PremultipliesFor(int source, int alpha) {
  return (source == GL_ZERO || source == GL_ONE) && alpha < 255;
}

}  // namespace

// Points at the static descriptions above, so the pointers stay valid while the program runs. A
// new description has to be added here to be listed.
std::vector<const ShaderProgramSource*> TextProgramSpecs() {
  return {&kX1, &kX2, &kX3, &kAlphaMap, &kF1, &kF2, &kF3, &kF4, &kF5, &kF6, &kK1, &kK2,
          &kRGBA, &kLight};
}

// ---- CShaderText -------------------------------------------------------------------------

CShaderText::CShaderText()
    : m_glyphs(BuildShaderProgram(*this, kX1)),
      m_glyphRect(BuildShaderProgram(*this, kX2)),
      m_colored(BuildShaderProgram(*this, kX3)) {}

// Draws glyph vertices of 20 bytes: three position floats, then two texture floats at byte 12. The
// colour is sent premultiplied whatever blend factors the caller picks.
void CShaderText::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                       uint32_t color, int buffer, int texture, int source, int destination,
                       int mode, int count) {
  if (!Drawable(buffer, texture, mode, count) || !m_glyphs.Use()) return;
  BindTextureAndBuffer(texture, buffer);
  // Clamping before the comparison lets 300 and 255 count as the same cached alpha.
  alpha = ClampAlpha(alpha);
  // A uniform keeps its value in the program between draws, so an unchanged colour need not be
  // sent again. This holds as long as nothing else writes uniform 1 of this program; code that
  // does must also update the cached pair.
  if (color != m_cachedColor || alpha != m_cachedAlpha) {
    SendColor(m_glyphs.uniform[1], color, alpha, true);
    m_cachedColor = color;
    m_cachedAlpha = alpha;
  }
  ApplyBlendFactors(source, destination);
  // Lives until the method returns, so it is still in place when FinishDraw runs.
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_glyphs.attribute[0], 3, GL_FLOAT, false, 20, 0);
  SetAttribute(scope, m_glyphs.attribute[1], 2, GL_FLOAT, false, 20, 12);
  FinishDraw(m_glyphs, matrix, mode, 0, count);
}

// Draws one glyph by stretching the unit quad of CShaderFill, so no vertex buffer is filled per
// glyph. Without a fill object, or with a null glyph, it draws nothing.
void CShaderText::DrawGlyphRect(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                uint32_t color, int texture, const CTexSubRect* glyph) {
  CShaderFill* fill = ShaderFill();
  if (fill == nullptr || glyph == nullptr) return;
  // Asks for the quad at each draw instead of keeping the handle, which CShaderFill owns and
  // deletes.
  const int quad = fill->GetRectQuad();
  if (!Drawable(quad, texture, GL_TRIANGLE_STRIP, 4) || !m_glyphRect.Use()) return;
  BindTextureAndBuffer(texture, quad);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  SendColor(m_glyphRect.uniform[1], color, alpha, false);
  GLUniform2f(m_glyphRect.uniform[2], static_cast<float>(glyph->width),
              static_cast<float>(glyph->height));
  GLUniform2f(m_glyphRect.uniform[3], glyph->originU, glyph->originV);
  GLUniform2f(m_glyphRect.uniform[4], glyph->farU, glyph->farV);
  // Three floats per vertex are enough, as the vertex stage works out the texture coordinates.
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_glyphRect.attribute[0], 3, GL_FLOAT, false, 12, 0);
  FinishDraw(m_glyphRect, matrix, GL_TRIANGLE_STRIP, 0, 4);
}

// Sets the texture and blending for the DrawColoredGlyphs calls that follow, which set neither
// themselves. A texture of -1 leaves the state untouched, and the caller is not told.
void CShaderText::BeginColoredGlyphs(int texture) {
  if (texture == -1 || !m_colored.Use()) return;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Draws a run of triangles from the buffer; first and count are in vertices, so a glyph made of
// two triangles takes six. BeginColoredGlyphs must come before, and its texture and blending must
// still be in force.
void CShaderText::DrawColoredGlyphs(const Matrix4 matrix, int buffer, int first, int count) {
  // Makes the program current again, since another draw may have run since BeginColoredGlyphs.
  if (buffer <= 0 || count <= 0 || first < 0 || !m_colored.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  CGLVertexAttribEnabler scope;
  // A vertex is 36 bytes: position at 0, texture coordinates at 12 and four colour floats at 20.
  SetAttribute(scope, m_colored.attribute[0], 3, GL_FLOAT, false, 36, 0);
  SetAttribute(scope, m_colored.attribute[1], 2, GL_FLOAT, false, 36, 12);
  SetAttribute(scope, m_colored.attribute[2], 4, GL_FLOAT, false, 36, 20);
  FinishDraw(m_colored, matrix, GL_TRIANGLES, first, count);
}

// ---- CShaderTextAlphaMap -----------------------------------------------------------------

CShaderTextAlphaMap::CShaderTextAlphaMap() : m_program(BuildShaderProgram(*this, kAlphaMap)) {}

// Works like CShaderText::Draw, with a fixed triangle strip and a colour cache of its own that
// matches this program's uniform.
void CShaderTextAlphaMap::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                               uint32_t color, int buffer, int count, int texture, int source,
                               int destination) {
  if (!Drawable(buffer, texture, GL_TRIANGLE_STRIP, count) || !m_program.Use()) return;
  BindTextureAndBuffer(texture, buffer);
  alpha = ClampAlpha(alpha);
  if (color != m_cachedColor || alpha != m_cachedAlpha) {
    SendColor(m_program.uniform[1], color, alpha, true);
    m_cachedColor = color;
    m_cachedAlpha = alpha;
  }
  ApplyBlendFactors(source, destination);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_program.attribute[0], 3, GL_FLOAT, false, 24, 0);
  // Three components, not two: the third is the fade factor, which makes the vertex 24 bytes.
  SetAttribute(scope, m_program.attribute[1], 3, GL_FLOAT, false, 24, 12);
  FinishDraw(m_program, matrix, GL_TRIANGLE_STRIP, 0, count);
}

// ---- CShaderFill -------------------------------------------------------------------------

CShaderFill::CShaderFill()
    : m_solid(BuildShaderProgram(*this, kF1)),
      m_faded(BuildShaderProgram(*this, kF2)),
      m_rect(BuildShaderProgram(*this, kF3)),
      m_vector(BuildShaderProgram(*this, kF4)),
      m_box(BuildShaderProgram(*this, kF5)),
      m_vertexRGB(BuildShaderProgram(*this, kF6)) {
  // Corners in strip order (0,0), (0,1), (1,0), (1,1), so the two triangles share the middle pair.
  // Walking around the outline instead would leave part of the square uncovered.
  const float quad[] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
  const float line[] = {0, 0, 0, 1, 1, 1};
  // Twelve edges as pairs of end points, four edges to a row. Coordinates are 0 or 1, so
  // multiplying by the box size gives the real corners.
  const float box[] = {
      0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0,  // z = 0
      0, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 1,  // z = 1
      0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1,  // verticals
  };
  // The draws below test these handles against -1 before using them.
  m_rectQuad = MakeStaticBuffer(quad, sizeof(quad));
  m_vectorLine = MakeStaticBuffer(line, sizeof(line));
  m_unitBox = MakeStaticBuffer(box, sizeof(box));
}

// Deletes GL buffers, so the context must still be current. CShaderText reads the rectangle quad
// through the shader set, where the slot turns null after deletion.
CShaderFill::~CShaderFill() {
  DeleteStaticBuffer(m_rectQuad);
  DeleteStaticBuffer(m_vectorLine);
  DeleteStaticBuffer(m_unitBox);
}

// The caller chooses the vertex layout: the position must be the first 12 bytes, and stride is in
// bytes while first is in vertices. A stride of 0 means tightly packed to GL, here 12 bytes.
void CShaderFill::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                       uint32_t color, int buffer, int mode, int count, int stride, int first,
                       int blendMode) {
  if (!Drawable(buffer, 0, mode, count) || first < 0 || stride < 0 || !m_solid.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  ApplyBlendMode(blendMode);
  // The colour goes out unscaled, with the alpha in its fourth component alone.
  SendColor(m_solid.uniform[1], color, alpha, false);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_solid.attribute[0], 3, GL_FLOAT, false, stride, 0);
  FinishDraw(m_solid, matrix, mode, first, count);
}

// Like Draw, but a vertex starts with four floats, the fourth being the fade factor; a stride of 0
// then means 16 bytes.
void CShaderFill::DrawFaded(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                            uint32_t color, int buffer, int mode, int count, int stride,
                            int first, int blendMode) {
  if (!Drawable(buffer, 0, mode, count) || first < 0 || stride < 0 || !m_faded.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  ApplyBlendMode(blendMode);
  SendColor(m_faded.uniform[1], color, alpha, false);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_faded.attribute[0], 4, GL_FLOAT, false, stride, 0);
  FinishDraw(m_faded, matrix, mode, first, count);
}

// One stored quad serves any size, because width and height go in as a uniform. The rectangle
// spans 0,0 to width,height before the matrix, so its placement has to come from there.
void CShaderFill::DrawRect(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                           int width, int height, uint32_t color, int source, int destination) {
  if (m_rectQuad == -1 || !m_rect.Use()) return;
  alpha = ClampAlpha(alpha);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_rectQuad));
  ApplyBlendFactors(source, destination);
  GLUniform2f(m_rect.uniform[2], static_cast<float>(width), static_cast<float>(height));
  // With source GL_ONE and alpha 128 the colour is scaled by about 0.5; with GL_SRC_ALPHA it is
  // sent unscaled and the blend does the scaling.
  SendColor(m_rect.uniform[1], color, alpha, PremultipliesFor(source, alpha));
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_rect.attribute[0], 3, GL_FLOAT, false, 12, 0);
  FinishDraw(m_rect, matrix, GL_TRIANGLE_STRIP, 0, 4);
}

// Draws the twelve edges of a box with one corner at the origin, scaling the stored unit box by
// the three sizes.
void CShaderFill::DrawBoxOutline(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                 int sizeX, int sizeY, int sizeZ, uint32_t color, int source,
                                 int destination) {
  if (m_unitBox == -1 || !m_box.Use()) return;
  alpha = ClampAlpha(alpha);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_unitBox));
  ApplyBlendFactors(source, destination);
  GLUniform3f(m_box.uniform[2], static_cast<float>(sizeX), static_cast<float>(sizeY),
              static_cast<float>(sizeZ));
  SendColor(m_box.uniform[1], color, alpha, PremultipliesFor(source, alpha));
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_box.attribute[0], 3, GL_FLOAT, false, 12, 0);
  // GL_LINES takes the 24 vertices in pairs, so edges need not connect.
  FinishDraw(m_box, matrix, GL_LINES, 0, 24);
}

// Vertices are 24 bytes: three position floats and three colour floats. The unnamed integer has no
// effect.
void CShaderFill::DrawVertexRGB(const CRenderPass* /*pass*/, const Matrix4 matrix, int /*ignored*/,
                                int buffer, int mode, int count, int first) {
  if (!Drawable(buffer, 0, mode, count) || first < 0 || !m_vertexRGB.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  glEnable(GL_BLEND);
  // The fragment alpha is 1, so these factors work out as source times 1 plus destination times 0,
  // and the shape covers what lies beneath.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_vertexRGB.attribute[0], 3, GL_FLOAT, false, 24, 0);
  SetAttribute(scope, m_vertexRGB.attribute[1], 3, GL_FLOAT, false, 24, 12);
  FinishDraw(m_vertexRGB, matrix, mode, first, count);
}

// Draws a line from the origin of the matrix to (x, y, z). Negative components simply point the
// other way, as the end point is a product with 1.
void CShaderFill::DrawVector(const Matrix4 matrix, int alpha, uint32_t color, float x, float y,
                             float z, int blendMode) {
  if (m_vectorLine == -1 || !m_vector.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_vectorLine));
  ApplyBlendMode(blendMode);
  SendColor(m_vector.uniform[1], color, alpha, false);
  GLUniform3f(m_vector.uniform[2], x, y, z);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_vector.attribute[0], 3, GL_FLOAT, false, 12, 0);
  FinishDraw(m_vector, matrix, GL_LINE_STRIP, 0, 2);
}

// Like Draw, but with explicit blend factors, a start fixed at vertex 0 and blending switched off
// for an opaque draw.
void CShaderFill::DrawBlended(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                              uint32_t color, int buffer, int stride, int source,
                              int destination, int count, int mode) {
  if (!Drawable(buffer, 0, mode, count) || stride < 0 || !m_solid.Use()) return;
  alpha = ClampAlpha(alpha);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  // After the clamp this means exactly 255. The factors passed in are then ignored, even an
  // additive pair.
  if (alpha > 254) {
    glDisable(GL_BLEND);
  } else {
    ApplyBlendFactors(source, destination);
  }
  SendColor(m_solid.uniform[1], color, alpha, alpha <= 254 && PremultipliesFor(source, alpha));
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_solid.attribute[0], 3, GL_FLOAT, false, stride, 0);
  FinishDraw(m_solid, matrix, mode, 0, count);
}

// ---- CShaderColor, CShaderRGBA -----------------------------------------------------------

namespace {
// Describes the 16-byte vertex shared by CShaderColor and CShaderRGBA: three position floats, then
// four colour bytes. The bytes are normalised, so 255 reaches the shader as 1.0. It relies on
// these programs listing position first and colour second.
void SetColorVertex(CGLVertexAttribEnabler& scope, const ShaderProgram& program) {
  SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, 16, 0);
  SetAttribute(scope, program.attribute[1], 4, GL_UNSIGNED_BYTE, true, 16, 12);
}
}  // namespace

CShaderColor::CShaderColor()
    : m_withAlpha(BuildShaderProgram(*this, kK1)), m_plain(BuildShaderProgram(*this, kK2)) {}

// Picks between two programs by alpha, so the program has to be chosen before Use and the
// attribute lookup.
void CShaderColor::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha, int buffer,
                        int mode, int count) {
  if (!Drawable(buffer, 0, mode, count)) return;
  alpha = ClampAlpha(alpha);
  // At 255 the plain program runs with blending off, so a vertex alpha below 255 does not let the
  // background through. At 254 the other program blends, and vertex alpha counts.
  const ShaderProgram& program = alpha < 255 ? m_withAlpha : m_plain;
  if (!program.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  if (alpha < 255) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The three ones are filler; the K1 fragment reads the fourth component alone.
    GLUniform4f(program.uniform[1], 1.0f, 1.0f, 1.0f, alpha / 255.0f);
  } else {
    glDisable(GL_BLEND);
  }
  CGLVertexAttribEnabler scope;
  SetColorVertex(scope, program);
  FinishDraw(program, matrix, mode, 0, count);
}

// Keeps to the blending program even at alpha 255, unlike Draw, so the vertex alpha and the
// requested blend mode still take effect.
void CShaderColor::DrawWithAlpha(const Matrix4 matrix, int alpha, int buffer, int count, int mode,
                                 int blendMode) {
  if (!Drawable(buffer, 0, mode, count) || !m_withAlpha.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  ApplyBlendMode(blendMode);
  GLUniform4f(m_withAlpha.uniform[1], 1.0f, 1.0f, 1.0f, ClampAlpha(alpha) / 255.0f);
  CGLVertexAttribEnabler scope;
  SetColorVertex(scope, m_withAlpha);
  FinishDraw(m_withAlpha, matrix, mode, 0, count);
}

CShaderRGBA::CShaderRGBA() : m_program(BuildShaderProgram(*this, kRGBA)) {}

void CShaderRGBA::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha, int buffer,
                       int mode, int count, int blendMode) {
  if (!Drawable(buffer, 0, mode, count) || !m_program.Use()) return;
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  ApplyBlendMode(blendMode);
  // Multiplies the vertex alpha: 128 here and 128 in the vertex give roughly 0.25.
  GLUniform1f(m_program.uniform[1], ClampAlpha(alpha) / 255.0f);
  CGLVertexAttribEnabler scope;
  SetColorVertex(scope, m_program);
  FinishDraw(m_program, matrix, mode, 0, count);
}

// ---- CShaderLight ------------------------------------------------------------------------

CShaderLight::CShaderLight() : m_program(BuildShaderProgram(*this, kLight)) {}

// Reads six floats from light: position, range, then the diffuse scale and the base brightness.
// The position is compared with raw vertex positions, so it must be in the mesh's own space,
// before the matrix.
void CShaderLight::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                        uint32_t color, const float* light, int buffer, int mode, int count,
                        int stride, int first, int /*flag*/, int level) {
  if (light == nullptr || !Drawable(buffer, 0, mode, count) || first < 0 || stride < 0 ||
      !m_program.Use()) {
    return;
  }
  alpha = ClampAlpha(alpha);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  ApplyConstantAlpha(alpha > 254 ? 255 : alpha);
  SendColor(m_program.uniform[1], color, alpha, false);
  GLUniform4f(m_program.uniform[2], light[0], light[1], light[2], light[3]);
  // Level blends from lit at 0 to the flat colour at 255. Take a light straight above a vertex at
  // distance 50 with range 100: the distance factor is 0.5, and with scale 0.8 and base 0.2 the
  // brightness is 0.6. Level 255 lifts it to 1.
  GLUniform3f(m_program.uniform[3], light[4], light[5], ClampAlpha(level) / 255.0f);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_program.attribute[0], 3, GL_FLOAT, false, stride, 0);
  // The normal follows the position directly, so an interleaved vertex needs a stride of at least
  // 24 bytes.
  SetAttribute(scope, m_program.attribute[1], 3, GL_FLOAT, false, stride, 12);
  FinishDraw(m_program, matrix, mode, first, count);
}
