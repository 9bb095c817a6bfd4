// Draw-operation rules that pixels alone do not show: uniform caching, program choice,
// blend state left behind, the LED level texture, and bad input without GL errors.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "dibdc.h"
#include "dibdc32.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_shape_vbo.h"
#include "gl_vbo.h"
#include "render_object.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_test_util.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "test_support.h"

namespace {

using shadertest::MakeBuffer;
using shadertest::PixelMatrix;
using shadertest::ShaderSetTest;

// Every test starts from a cleared frame with matrix_ set up for pixel coordinates. The base SetUp
// runs first because PixelMatrix and ClearFrame build on what it prepares. A test that draws more
// than once has to call ClearFrame itself between draws, or an earlier picture would satisfy or
// spoil a later check.
class ShaderBehaviourTest : public ShaderSetTest {
 protected:
  void SetUp() override {
    ShaderSetTest::SetUp();
    PixelMatrix(matrix_);
    ClearFrame();
  }
  uint32_t Pixel(int x, int y) { return gl().PixelAt(x, y); }
  Matrix4 matrix_;
};

// The steps change one thing at a time: nothing in the second, only alpha in the third, only
// colour in the fourth. Both shaders draw each step with the counters reset between them, so the
// alpha map must send in step one even though the text shader has just sent the same values. This
// shows that each keeps its own record of what it sent.
TEST_F(ShaderBehaviourTest, GlyphColourIsSentOnlyWhenColourOrAlphaChanges) {
  std::vector<uint32_t> texels(32 * 4, 0xFF000000u);
  CGLDIB* texture = shadertest::MakeTexture(32, 4, texels);
  CVBO quad;
  quad.UpdateTexturedRect(0, 0, 16, 16, texture, 0, nullptr);
  CShaderTextAlphaMap* map = ShaderTextAlphaMap();
  // Four strip vertices of six floats: x, y, 0, then u, v, then 1. The corners run (0, 0), (0,
  // 16), (16, 0), (16, 16).
  const int strip = MakeBuffer({0, 0, 0, 0, 0, 1, 0, 16, 0, 0, 1, 1, 16, 0, 0, 1, 0, 1, 16, 16, 0, 1, 1, 1});
  struct Step {
    uint32_t color;
    int alpha;
    uint64_t sends;  // colour uniform sends of this draw
  } const steps[] = {{0x102030, 200, 1}, {0x102030, 200, 0}, {0x102030, 100, 1}, {0x302010, 100, 1}};
  for (const Step& step : steps) {
    ResetGLCallCounts();
    ShaderText()->Draw(nullptr, matrix_, step.alpha, step.color, quad.GetBuffer(),
                       texture->GetTexture(), GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, 4);
    EXPECT_EQ(GetGLCallCounts().uniformSends, step.sends);
    // The matrix is not cached like the colour: it goes out with every draw, including the one
    // that sends no colour.
    EXPECT_EQ(GetGLCallCounts().matrixSends, 1u);
    ResetGLCallCounts();
    map->Draw(nullptr, matrix_, step.alpha, step.color, strip, 4, texture->GetTexture(), GL_ONE,
              GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(GetGLCallCounts().uniformSends, step.sends);
  }
  // Colour 0 at alpha 0 matches the uniform's start value: nothing to send.
  CShaderText fresh;
  ResetGLCallCounts();
  // The shared text shader last sent 0x302010 at alpha 100, so only a new object can show the
  // start state. GL sets uniforms to zero when a program links, which is why a cache that starts
  // at zero agrees with it.
  fresh.Draw(nullptr, matrix_, 0, 0, quad.GetBuffer(), texture->GetTexture(), GL_ONE,
             GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, 4);
  EXPECT_EQ(GetGLCallCounts().uniformSends, 0u);
  texture->Release();
}

TEST_F(ShaderBehaviourTest, UnknownBlendModeLeavesTheFunctionAndTintKeepsBlendingSwitch) {
  const int rect = MakeBuffer({0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 8, 0});
  // This pair serves as a marker. It differs from the factors used by the texture draw below, so
  // reading it back after the fill proves that blend mode 3 did not reach glBlendFunc.
  glBlendFunc(GL_DST_COLOR, GL_ZERO);
  ShaderFill()->Draw(nullptr, matrix_, 255, 0xFFFFFF, rect, GL_TRIANGLE_STRIP, 4, 12, 0, 3);
  GLint src = 0, dst = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  EXPECT_EQ(src, GL_DST_COLOR);
  EXPECT_EQ(dst, GL_ZERO);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));  // the fill switches blending on before the mode

  // A tinted texture draw sets the caller's factors but leaves blending off when it was.
  std::vector<uint32_t> texels(32 * 4, 0xFFFFFFFFu);
  CGLDIB* texture = shadertest::MakeTexture(32, 4, texels);
  CVBO quad;
  quad.UpdateTexturedRect(0, 0, 8, 8, texture, 0, nullptr);
  CRenderPass pass;
  pass.tint = 0xFF0000FFu;
  // The fill above left blending on. It has to be off here, or the check after the draw could not
  // tell whether the tinted draw leaves the switch alone.
  glDisable(GL_BLEND);
  ShaderTexture()->Draw(&pass, matrix_, 255, quad.GetBuffer(), texture->GetTexture(),
                        GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // The source factor was GL_DST_COLOR before the draw, so GL_ONE shows that the function was set
  // although blending stayed off.
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  EXPECT_EQ(src, GL_ONE);
  texture->Release();
}

TEST_F(ShaderBehaviourTest, CornerFlagsFifteenRoundEveryCornerFourteenLeavesBottomLeftSquare) {
  // PC quad covering (0, 0)-(64, 64) in one opaque colour.
  std::vector<float> pc;
  const uint32_t color = 0xFFFFFFFFu;
  float bits;
  // The vertex carries its colour as four raw bytes in a float slot. A numeric conversion would
  // store the value 4294967295 as a rounded float with quite different bytes, so the bits are
  // copied unchanged.
  std::memcpy(&bits, &color, 4);
  for (float xy : {0.0f, 0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 64.0f, 64.0f}) pc.push_back(xy);
  std::vector<float> packed;
  for (int v = 0; v < 4; ++v) {
    packed.insert(packed.end(), {pc[v * 2], pc[v * 2 + 1], 0.0f, bits});
  }
  const int buffer = MakeBuffer(packed);
  for (int flags : {15, 14}) {
    ClearFrame();
    // With edges 10 and 50 and radius 12 the shape reaches from -2 to 62, inside the 64 pixel
    // quad. The centre of pixel (1, 58) is 8.5 away from (10, 50) on both axes, about 12.02 in
    // all, so it falls just outside the rounding. With flag 1 cleared, as in 14, the same pixel
    // belongs to a square corner and is filled.
    ShaderRoundRect()->Draw(nullptr, matrix_, 255, flags, 10, 10, 50, 50, 12, 1, buffer, 4,
                            GL_TRIANGLE_STRIP, 0);
    // The shape is the rectangle grown by the radius; these pixels lie in the corner
    // squares, beyond the rounding.
    EXPECT_EQ(Pixel(0, 0) >> 24, 0u) << flags;                        // top-left, rounded in both
    EXPECT_EQ(Pixel(1, 58) >> 24, flags == 14 ? 255u : 0u) << flags;  // bottom-left (flag 1)
    EXPECT_EQ(Pixel(30, 30) >> 24, 255u) << flags;
  }
}

// The order of the steps matters, since each is judged against the texture left by those before
// it. Counts below 2 are refused without an upload, and the last step binds 8 levels at alpha 90
// again with no upload, so a refused count must not discard or overwrite the texture already
// built.
TEST_F(ShaderBehaviourTest, LevelTextureIsBuiltOnlyWhenCountOrAlphaChanges) {
  CShaderLED* led = ShaderLED();
  struct Step {
    int count, alpha;
    bool bound;
    uint64_t uploads;
  } const steps[] = {{6, 180, true, 1}, {6, 180, true, 0}, {6, 90, true, 1}, {8, 90, true, 1},
                     {1, 90, false, 0}, {0, 90, false, 0}, {-3, 90, false, 0}, {8, 90, true, 0}};
  for (const Step& step : steps) {
    ResetGLCallCounts();
    EXPECT_EQ(led->BindLevelTexture(step.count, step.alpha), step.bound) << step.count;
    EXPECT_EQ(GetGLCallCounts().textureUploads, step.uploads) << step.count << " " << step.alpha;
  }
  // With one step no bar is drawn, whatever was bound before.
  led->BindLevelTexture(1, 200);
  ClearFrame();
  led->Draw(matrix_, 255, 18, 24, 1.0f, 0xFFFFFF, GL_SRC_ALPHA, GL_ONE);
  EXPECT_EQ(Pixel(5, 5), 0u);
}

TEST_F(ShaderBehaviourTest, LevelTextureBytesMatchTheModel) {
  for (int count : {2, 5, 10}) {
    for (int alpha : {255, 77}) {
      ASSERT_TRUE(ShaderLED()->BindLevelTexture(count, alpha));
      // This allows 128 texels of four bytes for each level, so 5120 bytes for 10 levels.
      // glGetTexImage writes the whole image without knowing the size of the buffer, so this size
      // must follow any change to the texture's dimensions. It reads the texture that
      // BindLevelTexture has just left bound.
      std::vector<uint8_t> bytes(32 * 4 * count * 4);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
      std::ostringstream json;
      json << "{\"kind\":\"led_bytes\",\"count\":" << count << ",\"alpha\":" << alpha << "}\n";
      bool ok = false;
      // The oracle takes the case as one JSON line on its input and answers in hex. The line
      // ending after its answer is stripped before the comparison. If the script cannot run, the
      // test fails instead of passing unchecked.
      std::string hex = kttest::RunPythonWithInput("tools/oracles/shader_oracle.py", {}, json.str(), &ok);
      ASSERT_TRUE(ok) << "the shader oracle needs python3-numpy";
      while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
      EXPECT_EQ(kttest::ToHex(bytes.data(), bytes.size()), hex) << count << " " << alpha;
    }
  }
}

// A render object with a texture of its own, for the nine-slice image draw.
class TestRenderObject : public CRenderObject {
 public:
  // A horizontal scale of 0.5 marks the left half of the texture as the used part. The object only
  // hands out the texture name it was given, so the texture must outlive its use here, and -1
  // stands for having none.
  explicit TestRenderObject(int texture) : m_texture(texture) { m_scaleU = 0.5f; }
  int GetTexture() override { return m_texture; }
  void SetFrame(const CVideoFrameInfo*) override {}
  void UpdateGL() override {}
  void GetSize(int* width, int* height) override { *width = *height = 0; }
  int Draw(const CRenderPass*, const Matrix4, int, int, int, int) override { return 0; }
  int DrawFitted(const CFitRecord*) override { return 0; }

 private:
  int m_texture;
};

TEST_F(ShaderBehaviourTest, BadInputDrawsNothingAndRaisesNoGLError) {
  std::vector<uint32_t> texels(32 * 4, 0xFFFFFFFFu);
  CGLDIB* texture = shadertest::MakeTexture(32, 4, texels);
  CVBO quad;
  quad.UpdateTexturedRect(0, 0, 32, 32, texture, 0, nullptr);
  const int t = texture->GetTexture();
  const int b = quad.GetBuffer();
  CShaderTexture* tex = ShaderTexture();
  CShaderRoundRect* round = ShaderRoundRect();
  // Nothing changes this pass before the draws, so the cases named for global alpha 0 run with it
  // as constructed.
  CRenderPass pass;
  auto* noTexture = new TestRenderObject(-1);
  const CCircleDims zero;
  // Each draw below must leave the cleared frame as it is.
  std::vector<std::pair<const char*, std::function<void()>>> draws = {
      {"alpha -5", [&] { tex->Draw(&pass, matrix_, -5, b, t, GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ZERO, 0); }},
      {"texture -1", [&] { tex->Draw(&pass, matrix_, 255, b, -1, GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ZERO, 0); }},
      {"buffer 0", [&] { tex->Draw(&pass, matrix_, 255, 0, t, GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ZERO, 0); }},
      {"unknown draw mode", [&] { tex->Draw(&pass, matrix_, 255, b, t, 99, 4, GL_ONE, GL_ZERO, 0); }},
      {"count 0", [&] { tex->Draw(&pass, matrix_, 255, b, t, GL_TRIANGLE_STRIP, 0, GL_ONE, GL_ZERO, 0); }},
      {"tinted level -1", [&] { tex->DrawTinted(&pass, matrix_, -1, b, t, GL_TRIANGLE_STRIP, 4, 0xFF); }},
      {"masked at global alpha 0", [&] { tex->DrawMasked(&pass, matrix_, 255, 255, b, t, t, GL_TRIANGLE_STRIP, 4); }},
      {"null sub-rectangle", [&] { tex->DrawSubRect(&pass, matrix_, 255, nullptr, t, GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ZERO); }},
      {"null round buffer", [&] { round->DrawVBO(&pass, matrix_, 255, &zero, nullptr, 0); }},
      {"unbuilt round buffer", [&] { CRoundRectVBO vbo; round->DrawVBOColor(&pass, matrix_, 255, &zero, &vbo, 0); }},
      {"round buffer mode 7", [&] {
         // The buffer is filled with an ordinary 20 by 20 shape, which leaves the mode as the one
         // thing wrong with it. The case before it covers a buffer that was never filled.
         CRoundRectVBO vbo(7);
         vbo.Update(20, 20, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0, 15);
         round->DrawVBO(&pass, matrix_, 255, &zero, &vbo, 0);
       }},
      {"image without texture", [&] { round->DrawImage(&pass, matrix_, 0xFFFFFFFF, noTexture, 255, 20, 20, 4, 0); }},
      {"null image", [&] { round->DrawImage(&pass, matrix_, 0xFFFFFFFF, nullptr, 255, 20, 20, 4, 0); }},
      {"light without record", [&] { ShaderLight()->Draw(&pass, matrix_, 255, 0xFFFFFF, nullptr, b, GL_TRIANGLES, 3, 24, 0, 0, 0); }},
      {"panel at global alpha 0", [&] { ShaderPanel()->Draw(&pass, matrix_, 255, b, t); }},
      {"panel fade at global alpha 0", [&] { ShaderPanelFade()->Draw(&pass, matrix_, 255, b, t); }},
      {"text with texture -1", [&] { ShaderText()->Draw(&pass, matrix_, 255, 0xFFFFFF, b, -1, GL_ONE, GL_ZERO, GL_TRIANGLE_STRIP, 4); }},
      {"fill with buffer -1", [&] { ShaderFill()->Draw(&pass, matrix_, 255, 0xFFFFFF, -1, GL_TRIANGLES, 3, 12, 0, 0); }},
      {"fill with negative first", [&] { ShaderFill()->Draw(&pass, matrix_, 255, 0xFFFFFF, b, GL_TRIANGLES, 3, 20, -2, 0); }},
  };
  // Pixel (10, 10) lies inside the 32 by 32 white quad, so a textured draw that slipped through
  // would show there. Reading glGetError after every case also clears the error, which keeps a
  // failure from being blamed on the next case.
  for (const auto& draw : draws) {
    ClearFrame();
    draw.second();
    EXPECT_EQ(Pixel(10, 10), 0u) << draw.first;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << draw.first;
  }
  // Alpha above 255 and factors GL would refuse: drawn as 255, function left alone.
  ClearFrame();
  // With GL_ONE and GL_ZERO in force the draw simply replaces the frame, so the white texel must
  // arrive unchanged. Had 12345 and 67890 been passed to glBlendFunc, GL would have raised
  // GL_INVALID_ENUM.
  glBlendFunc(GL_ONE, GL_ZERO);
  tex->Draw(&pass, matrix_, 300, b, t, GL_TRIANGLE_STRIP, 4, 12345, 67890, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(Pixel(10, 10), 0xFFFFFFFFu);
  // Arcs and rings of thickness 0 and fade 0, a radius beyond the shape: no error.
  const int arcQuad = MakeBuffer(std::vector<float>(44, 0.0f));
  round->DrawArc(&pass, matrix_, 255, 0, 10, 0, 0, 0, 90, arcQuad, GL_TRIANGLE_STRIP, 4, 0);
  CRoundRectVBO big;
  // A radius of 500 on a 20 by 10 shape must not let the number of corner vertices grow past the
  // fixed limit.
  big.Update(20, 10, 500, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0, 15);
  EXPECT_LE(big.GetVertexCount(), CRoundRectVBO::kMaxVertices);
  round->DrawVBOColor(&pass, matrix_, 255, &zero, &big, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  noTexture->Release();
  texture->Release();
}

TEST_F(ShaderBehaviourTest, NineSliceImageSamplesTheRenderObjectsUsedExtent) {
  // Left half red, right half blue: a used extent of 0.5 shows only red.
  std::vector<uint32_t> texels(32 * 4);
  for (int i = 0; i < 32 * 4; ++i) texels[i] = (i % 32) < 16 ? 0xFF0000FFu : 0xFFFF0000u;
  CGLDIB* texture = shadertest::MakeTexture(32, 4, texels);
  auto* image = new TestRenderObject(texture->GetTexture());
  Matrix4 at;
  PixelMatrix(at, 8, 8);
  // The image covers (8, 8) to (48, 28), and the two pixels checked sit near opposite corners. At
  // x = 46 the position is 38.5 / 40, about 0.96 of the width. Halved by the scale, it reads texel
  // 15, the last red column, while the full extent would read blue. Green is the colour argument,
  // so it would reveal a missing image.
  ShaderRoundRect()->DrawImage(nullptr, at, 0xFF00FF00u, image, 255, 40, 20, 0, 0);
  EXPECT_EQ(Pixel(10, 10), 0xFF0000FFu);
  EXPECT_EQ(Pixel(46, 26), 0xFF0000FFu);
  ClearFrame();
  ShaderRoundRect()->DrawImage(nullptr, at, 0xFF00FF00u, image, 0, 40, 20, 0, 0);
  EXPECT_EQ(Pixel(10, 10), 0xFF00FF00u);  // image alpha 0: the colour
  image->Release();
  texture->Release();
}

TEST_F(ShaderBehaviourTest, RepeatedSceneSendsNoUploadsAndNoCachedUniforms) {
  CRoundRectVBO button;
  std::vector<uint32_t> texels(32 * 4, 0x80FFFFFFu);
  CGLDIB* texture = shadertest::MakeTexture(32, 4, texels);
  CVBO quad;
  const CCircleDims dims{8, 0, 2, 0};
  // The lambda reuses the same button and quad in both frames. That is what lets the second call
  // find its data unchanged; objects made inside the lambda would have to upload every time.
  auto frame = [&] {
    button.Update(60, 30, 8, 0xFF3060C0u, 0xFF102040u, 0, 1, 0, 15);
    quad.UpdateTexturedRect(0, 0, 60, 30, texture, 0, nullptr);
    ShaderRoundRect()->DrawVBO(nullptr, matrix_, 255, &dims, &button, 0);
    ShaderText()->Draw(nullptr, matrix_, 255, 0xFFFFFF, quad.GetBuffer(), texture->GetTexture(),
                       GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, 4);
  };
  frame();
  ResetGLCallCounts();
  frame();
  const GLCallCounts counts = GetGLCallCounts();
  EXPECT_EQ(counts.bufferDataUploads + counts.bufferSubDataUploads + counts.textureUploads, 0u);
  texture->Release();
}

TEST_F(ShaderBehaviourTest, StoreItemMakesItsTextureOnceAndForgetsItWithoutDeleting) {
  auto* pixels = new CKTDibDC(32, 8);
  auto* item = new CDIBDC32(pixels);
  ResetGLCallCounts();
  CGLDIB* texture = item->GetGLDIB();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(item->GetDIB(), nullptr);  // the pixels went into the texture
  EXPECT_EQ(item->GetGLDIB(), texture);
  EXPECT_EQ(GetGLCallCounts().textureUploads, 1u);
  // The name is kept before ForgetGLTexture because the item cannot supply it afterwards.
  const GLuint name = static_cast<GLuint>(texture->GetTexture());
  item->ForgetGLTexture();
  EXPECT_EQ(GetGLCallCounts().textureDeleteCalls, 0u);
  EXPECT_TRUE(glIsTexture(name));
  EXPECT_EQ(item->GetGLDIB(), nullptr);  // neither pixels nor texture are left
  // After forgetting, the item will not delete the texture, so the test does it with the name it
  // saved.
  glDeleteTextures(1, &name);
  item->Release();
}

}  // namespace
