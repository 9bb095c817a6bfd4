// The controller-sent program slots: sharing and reuse by id and use count, the texts that
// never reach the compiler, failed programs that take no slot, and the draws' inputs read
// back on real pixels against tools/oracles/shader_oracle.py.
#include "shader_glsl.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>

#include "gl_es.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_test_util.h"

namespace {

using shadertest::CaseHead;
using shadertest::MakeBuffer;
using shadertest::PixelCase;
using shadertest::PixelMatrix;
using shadertest::ShaderSetTest;

// Ids differ in their first byte only, and the fixed last byte keeps them apart from the all-zero
// id. Callers pass data() of a temporary that lives just for that call, yet a later call with an
// equal id finds the program, so slots are matched by the id's bytes and not by its address.
std::array<uint8_t, kGLSLProgramIdBytes> Id(int n) {
  std::array<uint8_t, kGLSLProgramIdBytes> id{};
  id[0] = static_cast<uint8_t>(n);
  id[15] = 0xA5;
  return id;
}

// Button and layer programs receive the vertex colour as vColor, effects as InputColor1Out, so the
// two families need separate texts.
const char kColorFragment[] = "varying vec4 vColor;\nvoid main() { gl_FragColor = vColor; }\n";
const char kEffectColorFragment[] =
    "varying vec3 InputColor1Out;\nvoid main() { gl_FragColor = vec4(InputColor1Out, 1.0); }\n";

using GLSLSlotTest = ShaderSetTest;

// Loading a program does not count as using it; only AddRefProgram does. For id 1 the count goes
// 0, 1, 2 and back to 1. A slot may be taken over once its count is 0, so a caller that loads a
// program and forgets to add a reference can lose it to the next load.
TEST_F(GLSLSlotTest, SharedIdsCountUsersAndANinthProgramWaitsForAFreedSlot) {
  CShaderButtonGLSL* button = ShaderButtonGLSL();
  ASSERT_NE(button, nullptr);
  ASSERT_NE(ShaderLayerGLSL(), nullptr);
  ASSERT_NE(ShaderEffects(), nullptr);
  kttest::ReportRecorder reports;
  // A fresh object finds nothing, not even the all-zero id its free slots carry.
  const std::array<uint8_t, kGLSLProgramIdBytes> zero{};
  EXPECT_EQ(button->FindProgram(zero.data()), -1);

  // Two buttons with one id: one load, two references; one released leaves it in use.
  EXPECT_EQ(button->FindProgram(Id(1).data()), -1);
  ASSERT_EQ(button->LoadProgram(Id(1).data(), kColorFragment), 0);
  EXPECT_EQ(button->FindProgram(Id(1).data()), 0);
  button->AddRefProgram(Id(1).data());
  button->AddRefProgram(Id(1).data());
  button->ReleaseProgram(Id(1).data());
  EXPECT_EQ(button->GetSlot(0).useCount, 1);

  // Id 1 holds slot 0, and ids 2 to 8 fill slots 1 to 7 with one user each. With all eight slots
  // in use, the ninth program is refused and no running one is pushed out.
  for (int n = 2; n <= 8; ++n) {
    ASSERT_EQ(button->LoadProgram(Id(n).data(), kColorFragment), n - 1);
    button->AddRefProgram(Id(n).data());
  }
  EXPECT_EQ(button->LoadProgram(Id(9).data(), kColorFragment), -1);

  // Program 5 loses its last user: it stays loaded and found until a ninth id needs its slot.
  button->ReleaseProgram(Id(5).data());
  EXPECT_EQ(button->FindProgram(Id(5).data()), 4);
  // The GL name is read before the slot is reused, because afterwards the slot holds the new
  // program. It is needed to show that the replaced program was really deleted.
  const GLuint old = static_cast<GLuint>(button->GetSlot(4).program);
  EXPECT_EQ(button->LoadProgram(Id(9).data(), kColorFragment), 4);
  EXPECT_EQ(button->FindProgram(Id(5).data()), -1);
  EXPECT_EQ(button->FindProgram(Id(9).data()), 4);
  EXPECT_EQ(glIsProgram(old), GL_FALSE);
  // The new program starts without users, just like one loaded into an empty slot.
  EXPECT_EQ(button->GetSlot(4).useCount, 0);

  // A release at count 0 is reported once and the count stays 0; the effects' is silent.
  button->ReleaseProgram(Id(9).data());
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(button->GetSlot(4).useCount, 0);
  button->ReleaseProgram(Id(42).data());  // unknown id: nothing
  CShaderEffects* effects = ShaderEffects();
  ASSERT_EQ(effects->LoadEffect(Id(1).data(), kEffectColorFragment), 0);
  effects->ReleaseEffect(Id(1).data());
  EXPECT_EQ(effects->GetSlot(0).useCount, 0);
  // The total is still one, which covers both the release of the unknown id and the effect release
  // at count 0.
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLSLSlotTest, RefusedOrFailedTextsTakeNoSlotAndProgramsGoWithTheirObject) {
  const std::string tooLong(kMaxControllerProgramText + 1, ' ');
  // sizeof counts the terminating zero, so adding 1 cancels it and the padding plus the fragment
  // come to exactly the cap. The spaces go in front, where they do not change the program's
  // meaning.
  const std::string atCap = std::string(kMaxControllerProgramText - sizeof(kColorFragment) + 1, ' ') +
                            kColorFragment;
  struct Case {
    const char* label;
    const char* text;
    bool loads;
  } const cases[] = {
      {"compile error", "void main() { gl_FragColor = vec4(1.0) }\n", false},
      {"link error: a varying our vertex program never writes",
       "varying vec3 vNormal;\nvoid main() { gl_FragColor = vec4(vNormal, 1.0); }\n", false},
      {"byte above ASCII", "void main() { gl_FragColor = vec4(1.0); } // \xC3\xA9\n", false},
      {"control character", "void main() {\x01 gl_FragColor = vec4(1.0); }\n", false},
      {"one character over the cap", tooLong.c_str(), false},
      {"no text", nullptr, false},
      {"at the cap", atCap.c_str(), true},
      {"ES text: precision statements blanked, CR LF lines",
       "precision mediump float;\r\nprecision highp int;\r\nvarying vec4 vColor;\r\n"
       "void main() {\tgl_FragColor = vColor; }\r\n",
       true},
  };
  kttest::ReportRecorder reports;
  for (const Case& c : cases) {
    // A new object for each case means that a good program must land in slot 0, and that slot 0
    // can be inspected for leftovers from a refused one.
    CShaderLayerGLSL layer;
    const int slot = layer.LoadProgram(Id(7).data(), c.text);
    EXPECT_EQ(slot, c.loads ? 0 : -1) << c.label;
    EXPECT_EQ(layer.FindProgram(Id(7).data()), c.loads ? 0 : -1) << c.label;
    if (!c.loads) {
      // A free slot shows program -1, so a failed load must not leave a half-built program name
      // behind.
      EXPECT_EQ(layer.GetSlot(0).program, -1) << c.label;
      // The next program still gets the first slot.
      EXPECT_EQ(layer.LoadProgram(Id(8).data(), kColorFragment), 0) << c.label;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.label;
  }
  // A result of -1 alone would not show who refused the text. The overlong one is all spaces and
  // could not have linked anyway, so the log messages are the evidence that the text checks
  // stopped it.
  EXPECT_TRUE(reports.LogContains("not printable ASCII"));
  EXPECT_TRUE(reports.LogContains("longer than 256000"));

  // The names live outside the inner block so that they can still be tested once the effects
  // object has been destroyed at its end. The check inside the block shows that the first program
  // existed, which gives the later GL_FALSE its meaning.
  GLuint programs[2];
  {
    CShaderEffects effects;
    ASSERT_EQ(effects.LoadEffect(Id(1).data(), kEffectColorFragment), 0);
    ASSERT_EQ(effects.LoadEffect(Id(2).data(), kEffectColorFragment), 1);
    programs[0] = static_cast<GLuint>(effects.GetSlot(0).program);
    programs[1] = static_cast<GLuint>(effects.GetSlot(1).program);
    EXPECT_EQ(glIsProgram(programs[0]), GL_TRUE);
  }
  EXPECT_EQ(glIsProgram(programs[0]), GL_FALSE);
  EXPECT_EQ(glIsProgram(programs[1]), GL_FALSE);
}

TEST(GLSLText, PrecisionStatementsAreBlankedToTheirLineEnd) {
  // Each statement is replaced by as many spaces as it had characters, 24 for the first and 19 for
  // the second, so the text keeps its length and its line breaks. The declaration before the
  // second statement survives, and a last "precision" without a semicolon is left as it is.
  std::string text = "precision mediump float;\nint a;precision lowp int;\r\nprecision";
  BlankPrecisionStatements(text);
  EXPECT_EQ(text, std::string(24, ' ') + "\nint a;" + std::string(19, ' ') + "\r\nprecision");
}

// The quad (8, 8, 32, 32) of a 48 x 48 case, as 44-byte vertices: GLSL triangles carry
// aRad = (1 - u, v) and aColor = (u, v, 1 - u, 1), effect strips InputColor1 = (u, v, 1 - u),
// so programs that output them give the oracle's "uv" picture.
std::vector<float> GLSLQuad() {
  // Two separate triangles, six vertices in all, which matches the vertex count of 6 given to the
  // button and layer draws.
  const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<float> v;
  for (const auto& c : corners) {
    const float u = c[0], w = c[1];
    // The order is position (3 floats), aRad (2), aColor (4) and texture coordinates (2), eleven
    // in all. The corner u = 1, v = 0 becomes x 40, y 8, aRad (0, 0), colour (1, 0, 0, 1) and
    // texture (1, 0). A missing value would not stop the build: the rest of the array would
    // silently be zero.
    const float vertex[kGLSLVertexFloats] = {8 + 32 * u, 8 + 32 * w, 0, 1 - u, w, u, w, 1 - u,
                                             1, u, w};
    v.insert(v.end(), vertex, vertex + kGLSLVertexFloats);
  }
  return v;
}

// Effects draw a strip, so four corners are enough, in the order top left, top right, bottom left,
// bottom right. The vertex is as long as the one in GLSLQuad but laid out differently: (u, v)
// follows the position directly, then InputColor1, then three constant values. The two buffers
// cannot be swapped.
std::vector<float> EffectQuad() {
  const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  std::vector<float> v;
  for (const auto& c : corners) {
    const float u = c[0], w = c[1];
    const float vertex[kGLSLVertexFloats] = {8 + 32 * u, 8 + 32 * w, 0, u, w, u, w, 1 - u,
                                             0.5f, 0.5f, 0.5f};
    v.insert(v.end(), vertex, vertex + kGLSLVertexFloats);
  }
  return v;
}

class GLSLPixelTest : public ShaderSetTest {
 protected:
  // The fields are raw JSON appended after the quad, so they have to start with a comma. The
  // background comes from one array for both the oracle's input and the real frame, which keeps
  // the two sides from drifting apart.
  PixelCase Case(const std::string& label, const std::string& fields, std::function<void()> draw) {
    static const unsigned kBg[4] = {40, 80, 120, 255};
    return PixelCase{label,
                     "{" + CaseHead("glsl_draw", 48, 48, kBg) + ",\"quad\":[8,8,32,32]" + fields + "}",
                     48, 48, {kBg[0], kBg[1], kBg[2], kBg[3]}, std::move(draw)};
  }
};

TEST_F(GLSLPixelTest, DrawsHandTheirInputsToTheControllersPrograms) {
  CShaderButtonGLSL* button = ShaderButtonGLSL();
  CShaderLayerGLSL* layer = ShaderLayerGLSL();
  CShaderEffects* effects = ShaderEffects();
  const int quad = MakeBuffer(GLSLQuad());
  const int strip = MakeBuffer(EffectQuad());
  Matrix4 matrix;
  PixelMatrix(matrix);

  // With aRad = (1 - u, v) this output is (u, v, 1 - u), the same picture that the colour program
  // gives. One expected image can therefore check the texture, radius and colour inputs.
  const int texRad = button->LoadProgram(
      Id(1).data(),
      "precision mediump float;\nvarying vec2 vTex;\nvarying vec2 vRad;\n"
      "void main() { gl_FragColor = vec4(vTex.x, vRad.y, vRad.x, 1.0); }\n");
  const int color = button->LoadProgram(Id(2).data(), kColorFragment);
  // The quad is split into four vertical bands of 8 pixels, one for each feature uniform. The
  // lists of four colours in the cases below name them from left to right.
  const int features = button->LoadProgram(
      Id(3).data(),
      "uniform vec4 uFeature1;\nuniform vec4 uFeature2;\nuniform vec4 uFeature3;\n"
      "uniform vec4 uFeature4;\nvarying vec2 vTex;\nvoid main() {\n  float b = floor(vTex.x * 4.0);\n"
      "  gl_FragColor = b < 1.0 ? uFeature1 : b < 2.0 ? uFeature2 : b < 3.0 ? uFeature3 : uFeature4;\n}\n");
  const int flash = button->LoadProgram(
      Id(4).data(), "uniform vec4 uFlash;\nuniform float uRad;\n"
                    "void main() { gl_FragColor = vec4(uFlash.rgb, uFlash.a * uRad); }\n");
  const int layerProgram = layer->LoadProgram(
      Id(1).data(), "uniform float uAlpha;\nuniform float uPixelSize;\n"
                    "void main() { gl_FragColor = vec4(uAlpha, uPixelSize / 8.0, 0.25, 1.0); }\n");
  // The fraction of the time becomes the alpha, so the milliseconds given to a draw choose it:
  // 1500 ms gives 0.5 and 2000 ms gives 0.
  const int effectColor = effects->LoadEffect(
      Id(1).data(), "uniform float time;\nvarying vec3 InputColor1Out;\n"
                    "void main() { gl_FragColor = vec4(InputColor1Out, fract(time)); }\n");
  const int effectTexture = effects->LoadEffect(
      Id(2).data(), "uniform sampler2D tex;\nvarying vec2 TexCoordOut;\n"
                    "void main() { gl_FragColor = texture2D(tex, TexCoordOut); }\n");
  for (int slot : {texRad, color, features, flash, layerProgram, effectColor, effectTexture}) {
    ASSERT_GE(slot, 0);
  }

  // The draws are only stored here and run later, in order, inside RunPixelCases. The lambdas
  // share this one record by reference, so it must live until then, and a value set by one case
  // stays set for the next unless that case overwrites it.
  GLSLDrawParams params;
  const float f[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
  const float g[2][4] = {{0.2f, 0.4f, 0.6f, 1}, {0.8f, 0.6f, 0.4f, 1}};
  std::vector<PixelCase> cases;
  cases.push_back(Case("vTex and vRad pass through", ",\"src\":\"uv\"", [=, &params] {
    button->Draw(nullptr, matrix, texRad, &params, quad, 6, 0);
  }));
  cases.push_back(Case("vColor passes through", ",\"src\":\"uv\"", [=, &params] {
    button->Draw(nullptr, matrix, color, &params, quad, 6, 0);
  }));
  cases.push_back(Case("feature count 4, then 2: features 3 and 4 keep their values",
                       ",\"src\":[[0.2,0.4,0.6,1],[0.8,0.6,0.4,1],[0,0,1,1],[1,1,0,1]]",
                       [=, &params] {
                         std::memcpy(params.features, f, sizeof(f));
                         params.featureCount = 4;
                         button->Draw(nullptr, matrix, features, &params, quad, 6, 0);
                         std::memcpy(params.features, g, sizeof(g));
                         params.featureCount = 2;
                         // Uniform values belong to the program object and last from draw to draw.
                         // Sending two features changes the first two bands, and the other two
                         // still show the blue and yellow of the first draw.
                         button->Draw(nullptr, matrix, features, &params, quad, 6, 0);
                       }));
  cases.push_back(Case("feature count 9 sends the record's four",
                       ",\"src\":[[1,0,0,1],[0,1,0,1],[0,0,1,1],[1,1,0,1]]", [=, &params] {
                         std::memcpy(params.features, f, sizeof(f));
                         params.featureCount = 9;
                         button->Draw(nullptr, matrix, features, &params, quad, 6, 0);
                       }));
  cases.push_back(Case("flash colour all four bytes, radius, blend 1",
                       ",\"src\":[[0.2,0.6,1.0,0.8]],\"blend\":[770,771]", [=, &params] {
                         params.flash = 0x80FF9933u;  // r 0x33, g 0x99, b 0xFF, a 0x80
                         // The flash alpha byte 0x80 is 128 / 255, and the program multiplies it
                         // by the radius. This radius, 1.59375, makes the product exactly the 0.8
                         // that the case expects.
                         params.radius = 0.8f * 255.0f / 128.0f;
                         button->Draw(nullptr, matrix, flash, &params, quad, 6, 1);
                       }));
  cases.push_back(Case("layer alpha and pixel size", ",\"src\":[[0.4,0.25,0.25,1]]",
                       [=, &params] {
                         // The alpha byte 102 is 0.4 of 255 and shows in red; the pixel size 2
                         // divided by 8 gives the 0.25 in green.
                         params.alpha = 102;
                         params.pixelSize = 2.0f;
                         layer->Draw(nullptr, matrix, layerProgram, &params, quad, 6, 0);
                       }));
  cases.push_back(Case("slots -1, 8 and a free one draw nothing", ",\"src\":[[0,0,0,0]],\"blend\":[0,1]", [=, &params] {
                         // Only four button programs were loaded, so slot 7 is in range but empty,
                         // while -1 and 8 lie outside the eight slots. The expected picture is the
                         // untouched background.
                         for (int slot : {-1, 8, 7}) button->Draw(nullptr, matrix, slot, &params, quad, 6, 0);
                         effects->Draw(nullptr, matrix, 8, 255, strip, -1, 0, 3);
                       }));
  // Effects: time from milliseconds, blend 3 at alpha 100 is constant alpha, blend 0 at
  // alpha 100 is full strength (the fragment's own alpha, 0.5 at 1500 ms).
  cases.push_back(Case("effect blend 3 alpha 100", ",\"src\":\"uv\",\"src_alpha\":0.5,\"blend\":[32771,32772],"
                       "\"const_alpha\":0.392156862745", [=] {
                         // The draw's alpha of 100 reaches the blend as 100 / 255, the 0.392 given
                         // to the oracle. The program's own alpha of 0.5 ends up only in the
                         // source alpha.
                         effects->Draw(nullptr, matrix, effectColor, 100, strip, -1, 1500, 3);
                       }));
  cases.push_back(Case("effect blend 3 alpha 255: blending off",
                       ",\"src\":\"uv\",\"src_alpha\":0", [=] {
                         // Blending is switched on first so that the draw has to turn it off
                         // itself. The program's alpha is 0 at 2000 ms, so blending by it would
                         // make the quad vanish.
                         glEnable(GL_BLEND);
                         effects->Draw(nullptr, matrix, effectColor, 255, strip, -1, 2000, 3);
                       }));
  cases.push_back(Case("effect blend 0 alpha 100 at 1500 ms: the program's alpha only",
                       ",\"src\":\"uv\",\"src_alpha\":0.5,\"blend\":[770,771]", [=] {
                         effects->Draw(nullptr, matrix, effectColor, 100, strip, -1, 1500, 0);
                       }));
  cases.push_back(Case("effect blend 1 at 1500 ms: additive",
                       ",\"src\":\"uv\",\"src_alpha\":0.5,\"blend\":[770,1]", [=] {
                         effects->Draw(nullptr, matrix, effectColor, 100, strip, -1, 1500, 1);
                       }));
  // Texture -1 samples whatever the caller bound before.
  CGLDIB* texture = shadertest::MakeTexture(32, 4, std::vector<uint32_t>(128, 0xFF3366CCu));
  const int bound = texture->GetTexture();
  cases.push_back(Case("effect texture -1 keeps the bound texture",
                       ",\"src\":[[0.8,0.4,0.2,1]]", [=] {
                         // Unit 0 is selected before binding because a sampler uniform that was
                         // never set reads from unit 0. The texel 0xFF3366CC has red in its lowest
                         // byte, giving 0.8, 0.4 and 0.2.
                         glActiveTexture(GL_TEXTURE0);
                         glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
                         effects->Draw(nullptr, matrix, effectTexture, 255, strip, -1, 0, 3);
                       }));
  // The stored draws run here, so the texture can be released only after this call.
  shadertest::RunPixelCases(gl(), cases, 3);
  texture->Release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Some of these draws leave blending on, and it must not carry over into later drawing.
  glDisable(GL_BLEND);
}

TEST_F(GLSLPixelTest, AProgramOverItsDrawBudgetIsRefusedAndTheOthersDrawOn) {
  CShaderButtonGLSL* button = ShaderButtonGLSL();
  const int quad = MakeBuffer(GLSLQuad());
  Matrix4 matrix;
  PixelMatrix(matrix);
  // Each pixel sums 64 sines that depend on both the position and a uniform, so the work cannot be
  // reduced to a constant when the program is built.
  const int slow = button->LoadProgram(
      Id(1).data(), "uniform float uRad;\nvarying vec2 vTex;\nvoid main() {\n  float s = 0.0;\n"
                    "  for (int i = 0; i < 64; ++i) { s += sin(vTex.x * float(i) + uRad); }\n"
                    "  gl_FragColor = vec4(fract(s), 0.0, 0.0, 1.0);\n}\n");
  const int fast = button->LoadProgram(Id(2).data(), kColorFragment);
  ASSERT_GE(slow, 0);
  ASSERT_GE(fast, 0);
  // A budget every draw exceeds. The first draw's time (the driver's own build of the
  // program) is not judged; the second is, when the third draw reads it, and one timed draw
  // over the budget is not yet a refusal: two in a row are.
  kttest::ReportRecorder reports;
  // One millionth of a millisecond is a single nanosecond. The setting is not tied to one program,
  // so it has to be raised again before the other program is judged.
  SetControllerDrawBudgetMs(1e-6);
  GLSLDrawParams params;
  for (int warm = 0; warm < 3; ++warm) {
    button->Draw(nullptr, matrix, slow, &params, quad, 6, 0);
    // Waiting for the GPU makes the time of this draw available by the time the next draw looks
    // for it.
    glFinish();
    EXPECT_FALSE(button->IsRefused(slow)) << warm;
  }
  glClearColor(0, 0, 0, 1);
  // The next timed draw (at once with the query, within the clock's period otherwise) is
  // the second over the budget; the draw that reads it is refused and draws nothing.
  for (int draw = 0; draw < 2 * kClockTimedEvery && !button->IsRefused(slow); ++draw) {
    glClear(GL_COLOR_BUFFER_BIT);
    button->Draw(nullptr, matrix, slow, &params, quad, 6, 0);
    glFinish();
  }
  SetControllerDrawBudgetMs(250.0);
  // Where no timing is available nothing can be refused, so the expectations follow this flag. The
  // alpha byte is masked out of the pixel because the clear colour itself has alpha 1.
  const bool timed = ControllerDrawsTimed();
  EXPECT_EQ(button->IsRefused(slow), timed);
  EXPECT_EQ(gl().PixelAt(20, 20) & 0xFFFFFF, timed ? 0u : gl().PixelAt(20, 20) & 0xFFFFFF);
  EXPECT_EQ(reports.LogContains("budget"), timed);
  // The other program, under the normal budget, goes on drawing.
  button->Draw(nullptr, matrix, fast, &params, quad, 6, 0);
  glFinish();
  // The second draw gives the time of the first a chance to be read, so a wrong refusal would show
  // in the next check.
  button->Draw(nullptr, matrix, fast, &params, quad, 6, 0);
  EXPECT_FALSE(button->IsRefused(fast));
  // Pixel (20, 20) is about 0.39 across and down the quad, where all three colour channels are
  // well above zero.
  EXPECT_NE(gl().PixelAt(20, 20) & 0xFFFFFF, 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
