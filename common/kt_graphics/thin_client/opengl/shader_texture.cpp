/*
 * Draws textured geometry with small GLSL programs: plain, faded, tinted, masked, rounded,
 * recoloured, or sampled by screen position. Constant tables pair shader text with uniform and
 * attribute names, and the order of those names gives the slots used by the draw methods. A draw
 * typically checks its arguments, makes the program current, binds texture and buffer, sets
 * blending, then sends uniforms and attribute pointers. That order matters, since uniforms go to
 * the current program and pointers capture the bound buffer. CShaderTexture owns a unit quad that
 * the two-colour and saturation draws borrow through ShaderTexture(); add mode borrows its
 * DrawCurrent.
 */
#include "shader_texture.h"

#include <GL/glew.h>

#include "gl_calls.h"
#include "render_pass.h"
#include "shader_set.h"

namespace {

// ---- GLSL (1.10: no #version, attribute/varying, gl_FragColor) --------------------------

const char kT1Fragment[] = R"(
uniform sampler2D texture;
uniform float AlphaValue;
varying vec2 TexCoordOut;
void main() {
  gl_FragColor = texture2D(texture, TexCoordOut) * AlphaValue;
}
)";

// Has no opacity uniform, so a draw that uses it must be at full alpha or get its fade from the
// blend state.
const char kT2Fragment[] = R"(
uniform sampler2D texture;
varying vec2 TexCoordOut;
void main() {
  gl_FragColor = texture2D(texture, TexCoordOut);
}
)";

// BlendLevel is the texture's share: 1 gives the texture alone, 0 the colour alone. A level of 51
// arrives as 0.2, so the result is 20% texture and 80% colour.
const char kT3Fragment[] = R"(
uniform sampler2D texture;
uniform float BlendLevel;
uniform vec4 BlendColor;
varying vec2 TexCoordOut;
void main() {
  gl_FragColor = mix(BlendColor, texture2D(texture, TexCoordOut), BlendLevel);
}
)";

// PanelCoord comes from the projected position, not from the vertex data. The divide by w gives
// -1..1, which is moved to 0..1 with y flipped so that the top edge is 0: a point at (0.5, 0.5)
// samples the panel at (0.75, 0.25).
const char kT4Vertex[] = R"(
attribute vec4 Position;
attribute vec2 TexCoordIn;
uniform mat4 u_MVPMatrix;
varying vec2 TexCoordOut;
varying vec2 PanelCoord;
void main() {
  vec4 p = u_MVPMatrix * Position;
  gl_Position = p;
  TexCoordOut = TexCoordIn;
  PanelCoord = vec2((p.x / p.w + 1.0) / 2.0, (1.0 - p.y / p.w) / 2.0);
}
)";

// Colour comes from the panel and only the alpha from the shape texture. The factor 4 means a
// shape alpha of 0.25 is already fully opaque when AlphaValue is 1.
const char kT4Fragment[] = R"(
uniform sampler2D texture;
uniform sampler2D panel;
uniform float AlphaValue;
varying vec2 TexCoordOut;
varying vec2 PanelCoord;
void main() {
  vec4 shape = texture2D(texture, TexCoordOut);
  gl_FragColor = vec4(texture2D(panel, PanelCoord).rgb, shape.a * AlphaValue * 4.0);
}
)";

// The third coordinate is a per-vertex fade, not a divisor. It scales all four channels, which
// suits premultiplied colour.
const char kT5Fragment[] = R"(
uniform sampler2D texture;
uniform float AlphaValue;
varying vec3 TexCoordOut;
void main() {
  gl_FragColor = texture2D(texture, TexCoordOut.xy) * AlphaValue * TexCoordOut.z;
}
)";

// The override colour is weighted by texel alpha and by the length of the texel's rgb, so dark
// texels stay dark while white gives about 1.73 before the output is clamped. An override alpha of
// 0 leaves the texture as it was, apart from AlphaValue.
const char kT6Fragment[] = R"(
uniform sampler2D texture;
uniform float AlphaValue;
uniform vec4 overrideColor;
varying vec2 TexCoordOut;
void main() {
  vec4 t = texture2D(texture, TexCoordOut);
  vec3 toward = overrideColor.rgb * t.a * length(t.rgb);
  gl_FragColor = vec4(mix(t.rgb, toward, overrideColor.a), t.a) * AlphaValue;
}
)";

const char kT7Vertex[] = R"(
attribute vec4 Position;
attribute vec2 TexCoordIn;
attribute vec2 RadCoordIn;
uniform mat4 u_MVPMatrix;
varying vec2 TexCoordOut;
varying vec2 RadCoordOut;
void main() {
  gl_Position = u_MVPMatrix * Position;
  TexCoordOut = TexCoordIn;
  RadCoordOut = RadCoordIn;
}
)";

// Keeps fragments whose interpolated RadCoordIn lies inside the unit circle: (0.6, 0.6) has length
// 0.85 and stays, (0.8, 0.8) has length 1.13 and gets alpha 0. The rgb is still written there, so
// the cut shows only with blend factors that use source alpha. The texel's own alpha is ignored.
const char kT7Fragment[] = R"(
uniform sampler2D texture;
uniform float AlphaValue;
varying vec2 TexCoordOut;
varying vec2 RadCoordOut;
void main() {
  vec4 t = texture2D(texture, TexCoordOut);
  gl_FragColor = vec4(t.rgb, length(RadCoordOut) < 1.0 ? AlphaValue : 0.0);
}
)";

// The sub-rectangle vertex program (T8, the two-colour and saturation programs).
const char kSubRectVertex[] = R"(
attribute vec4 aPosition;
attribute vec2 aTexCoordIn;
uniform mat4 u_MVPMatrix;
uniform vec2 uOutSize;
uniform vec4 uTexSize;
varying vec2 vTexCoord;
void main() {
  gl_Position = u_MVPMatrix * (aPosition * vec4(uOutSize, 1.0, 1.0));
  vTexCoord = aTexCoordIn * uTexSize.xy + (1.0 - aTexCoordIn) * uTexSize.zw;
}
)";

// Alpha scales rgb as well as alpha, so the fade works on premultiplied texels with a source
// factor of GL_ONE.
const char kT8Fragment[] = R"(
uniform sampler2D texture;
uniform float uAlphaValue;
varying vec2 vTexCoord;
void main() {
  gl_FragColor = texture2D(texture, vTexCoord) * uAlphaValue;
}
)";

const char kT9Vertex[] = R"(
attribute vec4 a_Position;
attribute vec3 a_TexCoordIn;
uniform mat4 u_MVPMatrix;
varying vec3 v_TexCoord;
void main() {
  gl_Position = u_MVPMatrix * a_Position;
  v_TexCoord = a_TexCoordIn;
}
)";

// Unlike T5, the fade goes into alpha alone and the texture's alpha is dropped, so the blend
// function has to apply it through source alpha.
const char kT9Fragment[] = R"(
uniform sampler2D u_Texture;
uniform float u_Alpha;
varying vec3 v_TexCoord;
void main() {
  gl_FragColor = vec4(texture2D(u_Texture, v_TexCoord.xy).rgb, u_Alpha * v_TexCoord.z);
}
)";

const char kC1Vertex[] = R"(
attribute vec4 aPosition;
attribute vec2 aTexCoordIn;
attribute vec4 aInputColors;
uniform mat4 u_MVPMatrix;
varying vec2 vTexCoord;
varying vec4 vColor;
void main() {
  gl_Position = u_MVPMatrix * aPosition;
  vTexCoord = aTexCoordIn;
  vColor = aInputColors;
}
)";

// Only the texture's alpha is read, as coverage. The visible colour comes wholly from the
// vertices.
const char kC1Fragment[] = R"(
uniform sampler2D texture;
varying vec2 vTexCoord;
varying vec4 vColor;
void main() {
  gl_FragColor = texture2D(texture, vTexCoord).a * vColor;
}
)";

// The red channel chooses between the colours: 0 gives theColor1, 1 gives theColor2, and values
// between mix them. Texel alpha and theColor1.a then scale the result.
const char kC2Fragment[] = R"(
uniform sampler2D texture;
uniform vec4 theColor1;
uniform vec4 theColor2;
varying vec2 vTexCoord;
void main() {
  vec4 t = texture2D(texture, vTexCoord);
  gl_FragColor = t.a * theColor1.a * mix(theColor1, theColor2, t.r);
}
)";

// Mixes each texel with the plain average of its channels and leaves alpha alone. For (0.9, 0.3,
// 0.3) the grey is 0.5, so a saturation of 0.5 gives (0.7, 0.4, 0.4).
const char kSatFragment[] = R"(
uniform sampler2D texture;
uniform float uAlphaValue;
uniform float uSatValue;
varying vec2 vTexCoord;
void main() {
  vec4 t = texture2D(texture, vTexCoord) * uAlphaValue;
  float grey = (t.r + t.g + t.b) / 3.0;
  gl_FragColor = vec4(vec3(grey) * (1.0 - uSatValue) + t.rgb * uSatValue, t.a);
}
)";

// InputColors.a is the strength of the swap, not an opacity. At 0 the texel passes unchanged; at 1
// its hue is replaced by the input colour scaled by the texel's average brightness.
const char kSwapFragment[] = R"(
uniform sampler2D texture;
uniform vec4 InputColors;
varying vec2 TexCoordOut;
void main() {
  vec4 t = texture2D(texture, TexCoordOut);
  float grey = (t.r + t.g + t.b) / 3.0;
  gl_FragColor = mix(t, InputColors * grey, InputColors.a);
}
)";

// Spreads coverage over all four channels, so the subtracting pass in CShaderAddMode::Draw takes
// the same amount from red, green and blue.
const char kAddFragment[] = R"(
uniform sampler2D texture;
uniform float AlphaValue;
varying vec2 TexCoordOut;
void main() {
  float a = texture2D(texture, TexCoordOut).a * AlphaValue;
  gl_FragColor = vec4(a, a, a, a);
}
)";

// The texture is looked up by where the vertex lands in the viewport, so the picture stays fixed
// to the screen and the shape acts as a window onto it.
const char kPanelVertex[] = R"(
attribute vec4 Position;
uniform mat4 u_MVPMatrix;
varying vec2 ScreenCoord;
void main() {
  vec4 p = u_MVPMatrix * Position;
  gl_Position = p;
  ScreenCoord = vec2((p.x / p.w + 1.0) / 2.0, (1.0 - p.y / p.w) / 2.0);
}
)";

// Swaps the axes for a texture stored a quarter turn round: u runs down the screen and v runs from
// right to left. The top right corner samples (0, 0) and the top left samples (0, 1).
const char kPanelRotatedVertex[] = R"(
attribute vec4 Position;
uniform mat4 u_MVPMatrix;
varying vec2 ScreenCoord;
void main() {
  vec4 p = u_MVPMatrix * Position;
  gl_Position = p;
  ScreenCoord = vec2((1.0 - p.y / p.w) / 2.0, (1.0 - p.x / p.w) / 2.0);
}
)";

const char kPanelFragment[] = R"(
uniform sampler2D texture;
varying vec2 ScreenCoord;
void main() {
  gl_FragColor = texture2D(texture, ScreenCoord);
}
)";

const char kPanelFadeVertex[] = R"(
attribute vec4 Position;
attribute float VertexAlpha;
uniform mat4 u_MVPMatrix;
varying vec2 ScreenCoord;
varying float vAlpha;
void main() {
  vec4 p = u_MVPMatrix * Position;
  gl_Position = p;
  ScreenCoord = vec2((p.x / p.w + 1.0) / 2.0, (1.0 - p.y / p.w) / 2.0);
  vAlpha = VertexAlpha;
}
)";

// Uses the same swapped axes as kPanelRotatedVertex. A change to that mapping has to be made in
// both.
const char kPanelFadeRotatedVertex[] = R"(
attribute vec4 Position;
attribute float VertexAlpha;
uniform mat4 u_MVPMatrix;
varying vec2 ScreenCoord;
varying float vAlpha;
void main() {
  vec4 p = u_MVPMatrix * Position;
  gl_Position = p;
  ScreenCoord = vec2((1.0 - p.y / p.w) / 2.0, (1.0 - p.x / p.w) / 2.0);
  vAlpha = VertexAlpha;
}
)";

// The panel texture's alpha is ignored. Opacity is the interpolated vertex alpha times FixedAlpha,
// and rgb is not premultiplied.
const char kPanelFadeFragment[] = R"(
uniform sampler2D texture;
uniform float FixedAlpha;
varying vec2 ScreenCoord;
varying float vAlpha;
void main() {
  gl_FragColor = vec4(texture2D(texture, ScreenCoord).rgb, vAlpha * FixedAlpha);
}
)";

// Expands to two initialisers, the list of fixed attribute locations and its length, so the two
// must change together.
#define P3T2_BIND {{0, "Position"}, {1, "TexCoordIn"}}, 2

// The uniform and attribute lists are a contract with the draw code, which uses bare indices: here
// uniform[1] is AlphaValue and attribute[1] is TexCoordIn. Reordering names silently sends values
// to the wrong place.
const ShaderProgramSource kT1 = {"T1 alpha", kTexturedVertex, kT1Fragment, P3T2_BIND,
                               {"u_MVPMatrix", "AlphaValue"}, {"Position", "TexCoordIn"}};
const ShaderProgramSource kT2 = {"T2 plain", kTexturedVertex, kT2Fragment, P3T2_BIND,
                               {"u_MVPMatrix"}, {"Position", "TexCoordIn"}};
const ShaderProgramSource kT3 = {"T3 tinted", kTexturedVertex, kT3Fragment, P3T2_BIND,
                               {"u_MVPMatrix", "BlendLevel", "BlendColor"}, {"Position", "TexCoordIn"}};
// The two samplers take slots 1 and 2, which moves AlphaValue to slot 3.
const ShaderProgramSource kT4 = {"T4 masked", kT4Vertex, kT4Fragment, P3T2_BIND,
                               {"u_MVPMatrix", "texture", "panel", "AlphaValue"}, {"Position", "TexCoordIn"}};
const ShaderProgramSource kT5 = {"T5 projected", kTexturedVertex3, kT5Fragment, P3T2_BIND,
                               {"u_MVPMatrix", "AlphaValue"}, {"Position", "TexCoordIn"}};
const ShaderProgramSource kT6 = {"T6 override", kTexturedVertex, kT6Fragment, P3T2_BIND,
                               {"u_MVPMatrix", "AlphaValue", "overrideColor"}, {"Position", "TexCoordIn"}};
// RadCoordIn is not in the fixed bindings, so its location must be read from attribute[2] and not
// assumed.
const ShaderProgramSource kT7 = {"T7 rounded", kT7Vertex, kT7Fragment, P3T2_BIND,
                               {"u_MVPMatrix", "AlphaValue"}, {"Position", "TexCoordIn", "RadCoordIn"}};
// Size and texture extent sit in slots 2 and 3 here, but in slots 1 and 2 for C2 and saturation.
// That is why SendSubRect takes the slots as arguments.
const ShaderProgramSource kT8 = {"T8 sub-rectangle", kSubRectVertex, kT8Fragment,
                               {{0, "aPosition"}, {1, "aTexCoordIn"}}, 2,
                               {"u_MVPMatrix", "uAlphaValue", "uOutSize", "uTexSize"},
                               {"aPosition", "aTexCoordIn"}};
const ShaderProgramSource kT9 = {"T9 projected opaque", kT9Vertex, kT9Fragment,
                               {{0, "a_Position"}, {1, "a_TexCoordIn"}}, 2,
                               {"u_MVPMatrix", "u_Alpha"}, {"a_Position", "a_TexCoordIn"}};
// With no fixed bindings the linker picks the attribute locations, so draws must go through the
// attribute array.
const ShaderProgramSource kC1 = {"C1 per-vertex colour", kC1Vertex, kC1Fragment, {}, 0,
                               {"u_MVPMatrix"}, {"aPosition", "aTexCoordIn", "aInputColors"}};
const ShaderProgramSource kC2 = {"C2 two colours", kSubRectVertex, kC2Fragment, {}, 0,
                               {"u_MVPMatrix", "uOutSize", "uTexSize", "theColor1", "theColor2"},
                               {"aPosition", "aTexCoordIn"}};
const ShaderProgramSource kSat = {"colour saturation", kSubRectVertex, kSatFragment, {}, 0,
                                {"u_MVPMatrix", "uOutSize", "uTexSize", "uAlphaValue", "uSatValue"},
                                {"aPosition", "aTexCoordIn"}};
const ShaderProgramSource kSwap = {"colour swap", kTexturedVertex, kSwapFragment, P3T2_BIND,
                                 {"u_MVPMatrix", "InputColors"}, {"Position", "TexCoordIn"}};
const ShaderProgramSource kAdd = {"add mode", kTexturedVertex, kAddFragment, P3T2_BIND,
                                {"u_MVPMatrix", "AlphaValue"}, {"Position", "TexCoordIn"}};
const ShaderProgramSource kPanel = {"panel", kPanelVertex, kPanelFragment, {{0, "Position"}}, 1,
                                  {"u_MVPMatrix"}, {"Position"}};
const ShaderProgramSource kPanelRotated = {"panel rotated", kPanelRotatedVertex, kPanelFragment,
                                         {{0, "Position"}}, 1, {"u_MVPMatrix"}, {"Position"}};
const ShaderProgramSource kPanelFade = {"panel fade", kPanelFadeVertex, kPanelFadeFragment,
                                      {{0, "Position"}, {1, "VertexAlpha"}}, 2,
                                      {"u_MVPMatrix", "FixedAlpha"}, {"Position", "VertexAlpha"}};
const ShaderProgramSource kPanelFadeRotated = {"panel fade rotated", kPanelFadeRotatedVertex,
                                             kPanelFadeFragment,
                                             {{0, "Position"}, {1, "VertexAlpha"}}, 2,
                                             {"u_MVPMatrix", "FixedAlpha"}, {"Position", "VertexAlpha"}};

constexpr int kMatrix = 0;  // every program source names its matrix first


// Sub-rectangle draws on the unit quad: uOutSize and uTexSize at the given slots.
void SendSubRect(const ShaderProgram& program, int outSizeSlot, int texSizeSlot,
                 const CTexSubRect& sub) {
  // Scales the unit quad's corners, so the rectangle spans 0..width and 0..height before the
  // matrix is applied.
  GLUniform2f(program.uniform[outSizeSlot], static_cast<float>(sub.width),
              static_cast<float>(sub.height));
  // The far corner goes first because the vertex program uses xy where the quad's coordinate is 1
  // and zw where it is 0. With originU 0.25 and farU 0.75, the left edge samples 0.25 and the
  // right edge 0.75.
  GLUniform4f(program.uniform[texSizeSlot], sub.farU, sub.farV, sub.originU, sub.originV);
}

}  // namespace

// Lists every program source defined here, so a new one has to be added by hand. The pointers
// refer to constants with static storage and stay valid for the whole run.
std::vector<const ShaderProgramSource*> TextureProgramSpecs() {
  return {&kT1, &kT2, &kT3, &kT4, &kT5, &kT6, &kT7, &kT8, &kT9, &kC1, &kC2, &kSat,
          &kSwap, &kAdd, &kPanel, &kPanelRotated, &kPanelFade, &kPanelFadeRotated};
}

// ---- CShaderTexture ----------------------------------------------------------------------

CShaderTexture::CShaderTexture() {
  // The position in this table is the index by which draws pick from m_programs, so it must follow
  // the order of the program constants. If kProgramCount grew without a new entry, the last
  // pointer would be null and the loop below would dereference it.
  const ShaderProgramSource* specs[kProgramCount] = {&kT1, &kT2, &kT3, &kT4, &kT5,
                                                   &kT6, &kT7, &kT8, &kT9};
  for (int i = 0; i < kProgramCount; ++i) m_programs[i] = BuildShaderProgram(*this, *specs[i]);
  // Four strip vertices of x, y, z, u, v. The texture coordinates equal the x and y of each
  // corner, which lets the sub-rectangle program scale both independently.
  const float quad[4 * 5] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
  const unsigned name = GLGenBuffer();
  // Zero is never a valid buffer name. On failure m_unitQuad keeps its initial value, and the
  // draws that need the quad pass it through Drawable first.
  if (name != 0) {
    glBindBuffer(GL_ARRAY_BUFFER, name);
    GLBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_unitQuad = static_cast<int>(name);
  }
}

// Deletes the quad only if the constructor made one. The GL context that owns it must still be
// current.
CShaderTexture::~CShaderTexture() {
  if (m_unitQuad != -1) {
    const unsigned name = static_cast<unsigned>(m_unitQuad);
    GLDeleteBuffers(1, &name);
  }
}

// Shared tail for vertices of three position floats and two texture floats: 20 bytes, with the
// texture pair at offset 12. The program must already be in use and the vertex buffer bound,
// because the pointers are taken from whatever buffer is bound now.
void CShaderTexture::DrawP3T2(const ShaderProgram& program, const Matrix4 matrix, int mode,
                              int count) {
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, 20, 0);
  SetAttribute(scope, program.attribute[1], 2, GL_FLOAT, false, 20, 12);
  FinishDraw(program, matrix, mode, 0, count);
}

// Picks the program by priority: the projected flag first, then a pass tint, then constant alpha
// when source is -1, and last the caller's blend factors. A projected draw therefore ignores the
// tint. Vertices are 20 bytes, or 24 with the flag set.
void CShaderTexture::Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
                          int texture, int mode, int count, int source, int destination,
                          int flags) {
  if (alpha < 1 || !Drawable(buffer, texture, mode, count)) return;
  alpha = ClampAlpha(alpha);
  if ((flags & kFlagProjected) != 0) {
    const ShaderProgram& program = m_programs[kProjectedOpaque];
    if (!program.Use()) return;
    BindTextureAndBuffer(texture, buffer);
    // The per-vertex alpha fades through the source alpha: left to the function the last
    // draw set, a hidden point's corner faded or not by what was drawn before.
    ApplyBlendFactors(IsBlendFactor(source) ? source : GL_SRC_ALPHA,
                      IsBlendFactor(destination) ? destination : GL_ONE_MINUS_SRC_ALPHA);
    GLUniform1f(program.uniform[1], alpha / 255.0f);
    CGLVertexAttribEnabler scope;
    SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, 24, 0);
    SetAttribute(scope, program.attribute[1], 3, GL_FLOAT, false, 24, 12);
    FinishDraw(program, matrix, mode, 0, count);
    return;
  }
  const uint32_t tint = pass != nullptr ? pass->tint : 0;
  // The top byte of the tint is its strength, and 0 turns the override off whatever the other
  // bytes hold. A tint of 0x80000000 has strength 128, sent as about 0.5.
  const int strength = static_cast<int>(tint >> 24);
  const ShaderProgram* program = nullptr;
  if (strength != 0) {
    program = &m_programs[kOverride];
    if (!program->Use()) return;
    BindTextureAndBuffer(texture, buffer);
    // The caller's factors, whether blending is on or not.
    if (IsBlendFactor(source) && IsBlendFactor(destination)) {
      glBlendFunc(static_cast<GLenum>(source), static_cast<GLenum>(destination));
    }
    GLUniform1f(program->uniform[1], alpha / 255.0f);
    GLUniform4f(program->uniform[2], ColorByte(tint, 0), ColorByte(tint, 8), ColorByte(tint, 16),
                strength / 255.0f);
  } else if (source == -1) {
    // A source of -1 is a marker, not a blend factor, and destination is not read on this path.
    // The plain program has no alpha uniform, so the opacity is handed to ApplyConstantAlpha
    // instead.
    program = &m_programs[kPlain];
    if (!program->Use()) return;
    BindTextureAndBuffer(texture, buffer);
    ApplyConstantAlpha(alpha);
  } else {
    // At full alpha the multiply is skipped. The plain program has no uniform in slot 1, which is
    // why the send below repeats the test.
    program = &m_programs[alpha >= 255 ? kPlain : kAlpha];
    if (!program->Use()) return;
    BindTextureAndBuffer(texture, buffer);
    ApplyBlendFactors(source, destination);
    if (alpha < 255) GLUniform1f(program->uniform[1], alpha / 255.0f);
  }
  DrawP3T2(*program, matrix, mode, count);
}

// Level is the texture's share against the colour, not an opacity: below 1 nothing is drawn at
// all, rather than a solid colour. The pass matters only at 255 and above, where Draw may apply
// its tint.
void CShaderTexture::DrawTinted(const CRenderPass* pass, const Matrix4 matrix, int level,
                                int buffer, int texture, int mode, int count, uint32_t color) {
  if (level < 1) return;
  if (level >= 255) {
    // The texture alone is wanted here, so this takes the constant alpha route at 255. The
    // destination of 0 goes unused on that route.
    Draw(pass, matrix, 255, buffer, texture, mode, count, -1, 0, 0);
    return;
  }
  if (!Drawable(buffer, texture, mode, count)) return;
  const ShaderProgram& program = m_programs[kTinted];
  if (!program.Use()) return;
  BindTextureAndBuffer(texture, buffer);
  // The mix with the colour is done in the shader, so the result replaces what is on screen.
  glDisable(GL_BLEND);
  GLUniform1f(program.uniform[1], level / 255.0f);
  GLUniform4f(program.uniform[2], ColorByte(color, 0), ColorByte(color, 8), ColorByte(color, 16), 1.0f);
  DrawP3T2(program, matrix, mode, count);
}

// Uses the same 24-byte vertices as the projected path of Draw, but the third texture coordinate
// scales colour as well as alpha, and the caller's factors go straight to ApplyBlendFactors
// without defaults.
void CShaderTexture::DrawProjected(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                   int buffer, int texture, int mode, int count, int source,
                                   int destination) {
  if (alpha < 1 || !Drawable(buffer, texture, mode, count)) return;
  const ShaderProgram& program = m_programs[kProjected];
  if (!program.Use()) return;
  BindTextureAndBuffer(texture, buffer);
  ApplyBlendFactors(source, destination);
  GLUniform1f(program.uniform[1], ClampAlpha(alpha) / 255.0f);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, 24, 0);
  SetAttribute(scope, program.attribute[1], 3, GL_FLOAT, false, 24, 12);
  FinishDraw(program, matrix, mode, 0, count);
}

void CShaderTexture::DrawRounded(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                 int buffer, int texture, int mode, int count, int source,
                                 int destination) {
  if (alpha < 1 || !Drawable(buffer, texture, mode, count)) return;
  const ShaderProgram& program = m_programs[kRounded];
  if (!program.Use()) return;
  BindTextureAndBuffer(texture, buffer);
  ApplyBlendFactors(source, destination);
  GLUniform1f(program.uniform[1], ClampAlpha(alpha) / 255.0f);
  CGLVertexAttribEnabler scope;
  // A vertex is 28 bytes: position at 0, texture pair at 12 and, at 20, the pair whose length
  // decides the rounding.
  SetAttribute(scope, program.attribute[0], 3, GL_FLOAT, false, 28, 0);
  SetAttribute(scope, program.attribute[1], 2, GL_FLOAT, false, 28, 12);
  SetAttribute(scope, program.attribute[2], 2, GL_FLOAT, false, 28, 20);
  FinishDraw(program, matrix, mode, 0, count);
}

void CShaderTexture::DrawMasked(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                int level, int buffer, int texture, int panelTexture, int mode,
                                int count) {
  // Integer maths rounds down: 128 with a global alpha of 128 gives 64, and a product under 255
  // gives 0, so nothing is drawn.
  const int a = ClampAlpha(alpha) * GetGlobalAlpha() / 255;
  if (a < 1 || panelTexture == -1 || !Drawable(buffer, texture, mode, count)) return;
  const ShaderProgram& program = m_programs[kMasked];
  if (!program.Use()) return;
  // The panel goes on unit 1 before the shape is bound, because the shape's sampler reads unit 0
  // and the panel's reads unit 1, as set below.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(panelTexture));
  BindTextureAndBuffer(texture, buffer);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GLUniform1i(program.uniform[1], 0);
  GLUniform1i(program.uniform[2], 1);
  // The shader multiplies by 4, so with a at 255 a level of 64 sends 0.251 and an opaque shape
  // texel already comes out at about full opacity.
  GLUniform1f(program.uniform[3], a / 255.0f * (ClampAlpha(level) / 255.0f));
  DrawP3T2(program, matrix, mode, count);
}

void CShaderTexture::DrawSubRect(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                 const CTexSubRect* sub, int texture, int mode, int count,
                                 int source, int destination) {
  // The quad takes the place of a caller's buffer and gets the same check, so a quad that was
  // never created is tested here too.
  if (alpha < 1 || sub == nullptr || !Drawable(m_unitQuad, texture, mode, count)) return;
  const ShaderProgram& program = m_programs[kSubRect];
  if (!program.Use()) return;
  BindTextureAndBuffer(texture, m_unitQuad);
  ApplyBlendFactors(source, destination);
  GLUniform1f(program.uniform[1], ClampAlpha(alpha) / 255.0f);
  SendSubRect(program, 2, 3, *sub);
  // The unit quad has four vertices; more would read past it.
  DrawP3T2(program, matrix, mode, count > 4 ? 4 : count);
}

// Draws with the texture, buffer and blend state already bound, and so can check only mode and
// count. The bound buffer must hold 20-byte vertices. CShaderAddMode::Draw relies on this for its
// second pass.
void CShaderTexture::DrawCurrent(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                                 int mode, int count) {
  if (!IsDrawMode(mode) || count <= 0) return;
  alpha = ClampAlpha(alpha);
  const ShaderProgram& program = m_programs[alpha > 254 ? kPlain : kAlpha];
  if (!program.Use()) return;
  if (alpha <= 254) GLUniform1f(program.uniform[1], alpha / 255.0f);
  DrawP3T2(program, matrix, mode, count);
}

// ---- CShaderTextureColors ----------------------------------------------------------------

CShaderTextureColors::CShaderTextureColors()
    : m_perVertex(BuildShaderProgram(*this, kC1)), m_twoColor(BuildShaderProgram(*this, kC2)) {}

// Takes no alpha, since opacity comes from the vertices. Each is 36 bytes: position at 0, texture
// pair at 12 and four colour floats at 20.
void CShaderTextureColors::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int buffer,
                                int texture, int source, int destination, int mode, int count) {
  if (!Drawable(buffer, texture, mode, count) || !m_perVertex.Use()) return;
  BindTextureAndBuffer(texture, buffer);
  ApplyBlendFactors(source, destination);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_perVertex.attribute[0], 3, GL_FLOAT, false, 36, 0);
  SetAttribute(scope, m_perVertex.attribute[1], 2, GL_FLOAT, false, 36, 12);
  SetAttribute(scope, m_perVertex.attribute[2], 4, GL_FLOAT, false, 36, 20);
  FinishDraw(m_perVertex, matrix, mode, 0, count);
}

void CShaderTextureColors::DrawTwoColor(const CRenderPass* /*pass*/, const Matrix4 matrix,
                                        int alpha, uint32_t color1, uint32_t color2,
                                        const CTexSubRect* sub, int texture, int source,
                                        int destination, int mode, int count) {
  // The quad belongs to the CShaderTexture object, which must exist before this can draw. It is
  // only borrowed here and must not be deleted.
  CShaderTexture* owner = ShaderTexture();
  if (owner == nullptr || sub == nullptr) return;
  const int quad = owner->GetUnitQuad();
  if (!Drawable(quad, texture, mode, count) || !m_twoColor.Use()) return;
  const float a = ClampAlpha(alpha) / 255.0f;
  BindTextureAndBuffer(texture, quad);
  ApplyBlendFactors(source, destination);
  SendSubRect(m_twoColor, 1, 2, *sub);
  // Both colours get the alpha argument in place of their own top byte, which is ignored.
  GLUniform4f(m_twoColor.uniform[3], ColorByte(color1, 0), ColorByte(color1, 8), ColorByte(color1, 16), a);
  GLUniform4f(m_twoColor.uniform[4], ColorByte(color2, 0), ColorByte(color2, 8), ColorByte(color2, 16), a);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_twoColor.attribute[0], 3, GL_FLOAT, false, 20, 0);
  SetAttribute(scope, m_twoColor.attribute[1], 2, GL_FLOAT, false, 20, 12);
  // The borrowed quad has four vertices, so a larger count is cut to stay inside it.
  FinishDraw(m_twoColor, matrix, mode, 0, count > 4 ? 4 : count);
}

// ---- CShaderTextureColorSwap -------------------------------------------------------------

CShaderTextureColorSwap::CShaderTextureColorSwap() : m_program(BuildShaderProgram(*this, kSwap)) {}

// Expects a strip of four 20-byte vertices. Blending is off and level sets the strength of the
// swap, so a level of 0 still draws the unchanged texture.
void CShaderTextureColorSwap::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int buffer,
                                   int texture, uint32_t color, int level) {
  if (!Drawable(buffer, texture, GL_TRIANGLE_STRIP, 4) || !m_program.Use()) return;
  BindTextureAndBuffer(texture, buffer);
  glDisable(GL_BLEND);
  GLUniform4f(m_program.uniform[1], ColorByte(color, 0), ColorByte(color, 8), ColorByte(color, 16),
              ClampAlpha(level) / 255.0f);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_program.attribute[0], 3, GL_FLOAT, false, 20, 0);
  SetAttribute(scope, m_program.attribute[1], 2, GL_FLOAT, false, 20, 12);
  FinishDraw(m_program, matrix, GL_TRIANGLE_STRIP, 0, 4);
}

// ---- CShaderAddMode ----------------------------------------------------------------------

CShaderAddMode::CShaderAddMode() : m_program(BuildShaderProgram(*this, kAdd)) {}

// Draws the shape twice: first it darkens the target by the texture's coverage, then it adds the
// texture on top. With alpha 255, a target of 0.8 under an opaque texel drops to about 0.3, and a
// texel value of 0.4 then brings it to about 0.7.
void CShaderAddMode::Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer,
                          int texture, int mode, int count) {
  if (alpha < 1 || !Drawable(buffer, texture, mode, count) || !m_program.Use()) return;
  alpha = ClampAlpha(alpha);
  // Reverse subtract computes target minus source; with both factors at GL_ONE neither side is
  // scaled. The same factors serve the adding pass.
  glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
  glBlendFunc(GL_ONE, GL_ONE);
  BindTextureAndBuffer(texture, buffer);
  glEnable(GL_BLEND);
  // Dividing by 512 instead of 255 keeps the darkening to just under half at full alpha.
  GLUniform1f(m_program.uniform[1], alpha / 512.0f);
  {
    // The inner block ends the enabler's life before DrawCurrent sets up attributes of its own.
    CGLVertexAttribEnabler scope;
    SetAttribute(scope, m_program.attribute[0], 3, GL_FLOAT, false, 20, 0);
    SetAttribute(scope, m_program.attribute[1], 2, GL_FLOAT, false, 20, 12);
    // Matrix and draw call are issued directly here. The vertex buffer must remain bound, because
    // DrawCurrent takes its attribute pointers from it.
    GLUniformMatrix4(m_program.uniform[kMatrix], matrix);
    glDrawArrays(static_cast<GLenum>(mode), 0, count);
  }
  // Must be restored before the second pass and on leaving. The other draws here never set the
  // equation, so they would subtract as well.
  glBlendEquation(GL_FUNC_ADD);
  if (CShaderTexture* textures = ShaderTexture()) {
    textures->DrawCurrent(pass, matrix, alpha, mode, count);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---- CShaderColorSat ---------------------------------------------------------------------

CShaderColorSat::CShaderColorSat() : m_program(BuildShaderProgram(*this, kSat)) {}

// Saturation 255 keeps the colours and 0 gives grey, separately from alpha. Like DrawTwoColor, it
// needs the CShaderTexture object for its quad and cuts count to four.
void CShaderColorSat::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                           int saturation, const CTexSubRect* sub, int texture, int mode,
                           int count, int source, int destination) {
  CShaderTexture* owner = ShaderTexture();
  if (owner == nullptr || sub == nullptr) return;
  const int quad = owner->GetUnitQuad();
  if (!Drawable(quad, texture, mode, count) || !m_program.Use()) return;
  BindTextureAndBuffer(texture, quad);
  ApplyBlendFactors(source, destination);
  SendSubRect(m_program, 1, 2, *sub);
  GLUniform1f(m_program.uniform[3], ClampAlpha(alpha) / 255.0f);
  GLUniform1f(m_program.uniform[4], ClampAlpha(saturation) / 255.0f);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_program.attribute[0], 3, GL_FLOAT, false, 20, 0);
  SetAttribute(scope, m_program.attribute[1], 2, GL_FLOAT, false, 20, 12);
  FinishDraw(m_program, matrix, mode, 0, count > 4 ? 4 : count);
}

// ---- CShaderPanel, CShaderPanelFade ------------------------------------------------------

CShaderPanel::CShaderPanel(int rotated)
    : m_program(BuildShaderProgram(*this, rotated != 0 ? kPanelRotated : kPanel)) {}

// Vertices hold only a position, 12 bytes each, because the shader works out the texture
// coordinates from the screen position. The buffer must hold a strip of four.
void CShaderPanel::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha, int buffer,
                        int texture) {
  if (alpha < 1) return;
  const int a = ClampAlpha(alpha) * GetGlobalAlpha() / 255;
  if (a < 1 || !Drawable(buffer, texture, GL_TRIANGLE_STRIP, 4) || !m_program.Use()) return;
  BindTextureAndBuffer(texture, buffer);
  // The panel shader has no opacity uniform, so the combined alpha is applied through the blend
  // state.
  ApplyConstantAlpha(a);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_program.attribute[0], 3, GL_FLOAT, false, 12, 0);
  FinishDraw(m_program, matrix, GL_TRIANGLE_STRIP, 0, 4);
}

CShaderPanelFade::CShaderPanelFade(int rotated)
    : m_program(BuildShaderProgram(*this, rotated != 0 ? kPanelFadeRotated : kPanelFade)) {}

// Like CShaderPanel::Draw, but with an opacity per vertex, so edges can fade out. The strip has
// six vertices, forming four triangles, at 16 bytes each: position, then one alpha float at offset
// 12.
void CShaderPanelFade::Draw(const CRenderPass* /*pass*/, const Matrix4 matrix, int alpha,
                            int buffer, int texture) {
  if (alpha < 1) return;
  const int a = ClampAlpha(alpha) * GetGlobalAlpha() / 255;
  if (a < 1 || !Drawable(buffer, texture, GL_TRIANGLE_STRIP, 6) || !m_program.Use()) return;
  BindTextureAndBuffer(texture, buffer);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Multiplied by the vertex alpha in the shader: with a at 128, a vertex alpha of 0.5 ends up at
  // about 0.25.
  GLUniform1f(m_program.uniform[1], a / 255.0f);
  CGLVertexAttribEnabler scope;
  SetAttribute(scope, m_program.attribute[0], 3, GL_FLOAT, false, 16, 0);
  SetAttribute(scope, m_program.attribute[1], 1, GL_FLOAT, false, 16, 12);
  FinishDraw(m_program, matrix, GL_TRIANGLE_STRIP, 0, 6);
}
