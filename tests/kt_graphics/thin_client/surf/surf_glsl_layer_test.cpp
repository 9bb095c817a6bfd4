// The GLSL layer: its configuration, the record's gamma corners and features, the aspect
// coordinates and pixel size, and the program's inputs read back on Mesa against
// tools/oracles/shader_oracle.py.
#include "surf_glsl_layer.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clip_stack.h"
#include "glsl_prog.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_glsl.h"
#include "shader_test_util.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A 21143 record into the store.
void PushProgram(CGraphicStore& store, uint8_t idByte, const Pairs& params, const std::string& text) {
  // Builds the record in the order the store reads it: the 16-byte id, the parameter count, that
  // many name and value strings, then the text's length and its bytes without a terminator. The id
  // array is zero after its first byte, so idByte alone tells one program from another. Rewind
  // comes last so that HandleMessage reads from the start.
  CKTMSG msg(0, 21143, 0, 0);
  uint8_t id[16] = {idByte};
  msg.WriteBytesPadded(id, 16);
  msg.WriteI32(static_cast<int32_t>(params.size()));
  for (const auto& [name, value] : params) {
    msg.WriteString(CKTString(name.c_str()));
    msg.WriteString(CKTString(value.c_str()));
  }
  msg.WriteI32(static_cast<int32_t>(text.size()));
  msg.WriteBytesPadded(text.data(), static_cast<int>(text.size()));
  msg.Rewind();
  store.HandleMessage(&msg);
}

// Points the layer at a stored program by handing it a record of the base colour and the 16-byte
// id. The id must be filled the same way as in PushProgram, or the lookup misses.
void Configure(CSurfGLSLLayer* layer, uint32_t base, uint8_t idByte) {
  CKTMSG msg(0, 20117, 0, 0);
  msg.WriteI32(static_cast<int32_t>(base));
  uint8_t id[16] = {idByte};
  msg.WriteBytesPadded(id, 16);
  msg.Rewind();
  layer->ReadConfig(&msg, 0);
}

// Four numbers make a feature string complete; the values 1 to 4 also let a check tell the
// components apart.
const char kFeatures[] = "1,2,3,4";

TEST(GLSLLayer, GammaCornersFeatureCountAndAspectCoordinates) {
  CGLSLProg prog;
  prog.AddParam("GammaUL", "128");
  prog.AddParam("GammaUR", "-128");
  prog.AddParam("GammaLL", "255");
  // Feature 1 complete; feature 2's pt_ B has three numbers; feature 3 complete.
  for (const char* name : {"ls_Feature1A", "ls_Feature1B", "pt_Feature1A", "pt_Feature1B",
                           "ls_Feature2A", "ls_Feature2B", "pt_Feature2A", "ls_Feature3A",
                           "ls_Feature3B", "pt_Feature3B"}) {
    prog.AddParam(name, kFeatures);
  }
  prog.AddParam("pt_Feature2B", "1,2,3");
  prog.AddParam("pt_Feature3A", "5, 6, 7, 8");
  uint32_t corners[4];
  // Corners come out as upper-left, upper-right, lower-left, lower-right. A positive gamma blends
  // the base towards white: on black, 128 gives 255 * 128 / 256 = 127, or 0x7F, and 255 gives 254,
  // or 0xFE.
  CSurfGLSLLayer::ReadCornerColors(prog, 0x00000000u, corners);
  EXPECT_EQ(corners[0], 0xFF7F7F7Fu);  // middle grey
  EXPECT_EQ(corners[1], 0xFF000000u);
  EXPECT_EQ(corners[2], 0xFFFEFEFEu);
  EXPECT_EQ(corners[3], 0xFF000000u);  // 0: the base colour
  // On a white base the negative gamma shows: -128 blends towards black and leaves 255 * 127 / 256
  // = 126, or 0x7E.
  CSurfGLSLLayer::ReadCornerColors(prog, 0x00FFFFFFu, corners);
  EXPECT_EQ(corners[1], 0xFF7E7E7Eu);
  EXPECT_EQ(corners[3], 0xFFFEFEFEu);  // BlendColor divides by 256

  // The first index picks the ls_ or pt_ set, the second the feature number less one, the third
  // the component. The result is the number of the last complete feature, not how many are
  // complete: here 3, though feature 2 is rejected.
  float features[2][4][4];
  EXPECT_EQ(CSurfGLSLLayer::ReadFeatures(prog, features), 3);
  EXPECT_EQ(features[0][0][3], 4.0f);
  EXPECT_EQ(features[0][1][0], 0.0f);  // not counted: zeros at its own place
  EXPECT_EQ(features[1][2][0], 5.0f);

  float v[6 * kGLSLVertexFloats];
  // The coordinates are centred on the layer and scaled by its height: 200 by 100 gives x from -1
  // to 1 and y from -0.5 at the top to 0.5 at the bottom.
  CSurfGLSLLayer::BuildVertices(200, 100, corners, v);
  // Lower-left, upper-left, upper-right, lower-left, upper-right, lower-right.
  const float expected[6][4] = {{0, 100, -1.0f, 0.5f}, {0, 0, -1.0f, -0.5f}, {200, 0, 1.0f, -0.5f},
                                {0, 100, -1.0f, 0.5f}, {200, 0, 1.0f, -0.5f}, {200, 100, 1.0f, 0.5f}};
  for (int i = 0; i < 6; ++i) {
    const float* at = v + i * kGLSLVertexFloats;
    EXPECT_EQ(at[0], expected[i][0]) << i;
    EXPECT_EQ(at[1], expected[i][1]) << i;
    EXPECT_FLOAT_EQ(at[9], expected[i][2]) << i;
    EXPECT_FLOAT_EQ(at[10], expected[i][3]) << i;
  }
}

class GLSLLayerPixelTest : public shadertest::ShaderSetTest {
 protected:
  CGraphicStore store;
};

TEST_F(GLSLLayerPixelTest, TheProgramSeesAspectCoordinatesCornersPixelSizeAndFeatures) {
  PushProgram(store, 1, {},
              "precision mediump float;\nvarying vec2 vTex;\n"
              "void main() { gl_FragColor = vec4(vTex.x * 0.5 + 0.5, vTex.y + 0.5, 0.5 - vTex.x * 0.5, 1.0); }\n");
  Pairs gamma = {{"GammaUL", "128"}, {"GammaUR", "128"}, {"GammaLL", "128"}, {"GammaLR", "128"}};
  PushProgram(store, 2, gamma, "varying vec4 vColor;\nvoid main() { gl_FragColor = vColor; }\n");
  // Red carries the pixel size: the layer is 32 high, so 1/32 * 16 = 0.5. Alpha 102 arrives as 102
  // / 255 = 0.4.
  PushProgram(store, 3,
              {{"ls_Feature2A", "0.25,0.5,0.75,1"}, {"ls_Feature2B", "0,0,0,0"},
               {"pt_Feature2A", "1,1,1,1"}, {"pt_Feature2B", "0,0,0,0"}},
              "uniform float uPixelSize;\nuniform float uAlpha;\nuniform vec4 uFeature2;\n"
              "void main() { gl_FragColor = vec4(uPixelSize * 16.0, uFeature2.y, uFeature2.z, uAlpha); }\n");

  CSurf root(nullptr, 1, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 0);
  const CKTRect r(8, 8, 64, 32);
  auto* layer = new CSurfGLSLLayer(&root, 2, r, r, 84);
  root.AddChild(layer);
  // Draw is called directly instead of through the root, so the pass offset has to repeat the
  // rectangle's origin, 8, 8.
  auto draw = [layer](int alpha) {
    Matrix4 matrix;
    shadertest::PixelMatrix(matrix);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, 256, 256));
    CRenderPass pass;
    pass.offsetX = 8;
    pass.offsetY = 8;
    layer->Draw(alpha, &clip, matrix, &pass);
  };
  static const unsigned kBg[4] = {40, 80, 120, 255};
  // The quad repeats the layer's rectangle for the oracle and must change with it. It ends at 72,
  // 40 inside the 80 by 48 area, which leaves a border of 8 background pixels on each side.
  auto head = [](const std::string& src) {
    return "{" + shadertest::CaseHead("glsl_draw", 80, 48, kBg) + ",\"quad\":[8,8,64,32]" + src + "}";
  };
  std::vector<shadertest::PixelCase> cases = {
      {"aspect coordinates", head(",\"src\":\"uv\""), 80, 48, {40, 80, 120, 255},
       [&] {
         Configure(layer, 0, 1);
         draw(255);
       }},
      {"gamma 128 on black: grey", head(",\"src\":[[0.498,0.498,0.498,1]]"), 80, 48,
       {40, 80, 120, 255},
       [&] {
         Configure(layer, 0, 2);
         draw(255);
       }},
      {"pixel size 1/32, feature 2 of layout 0, alpha 102 (blending off)",
       head(",\"src\":[[0.5,0.5,0.75,0.4]]"), 80, 48, {40, 80, 120, 255},
       [&] {
         Configure(layer, 0, 3);
         draw(102);
       }},
      {"an id of zeros draws nothing", head(",\"src\":[[0,0,0,0]],\"blend\":[0,1]"), 80, 48,
       {40, 80, 120, 255},
       [&] {
         Configure(layer, 0, 0);
         draw(255);
       }},
  };
  shadertest::RunPixelCases(gl(), cases, 3);
  // The last case draws nothing, so these are still the parameters of program 3, whose only
  // feature is number 2.
  EXPECT_EQ(layer->GetLastParams().featureCount, 2u);
  EXPECT_FALSE(layer->IsEnabled());
  // Reconfiguring released each program: every slot back at count 0.
  for (int s = 0; s < 3; ++s) EXPECT_EQ(ShaderLayerGLSL()->GetSlot(s).useCount, 0) << s;
  // A record the store does not hold: no slot, nothing drawn, tried again later.
  Configure(layer, 0, 9);
  draw(255);
  EXPECT_EQ(layer->GetSlot(), -1);
  // The layer is not configured again: the record arrives between two draws, so the second Draw
  // has to look it up and take the slot itself.
  PushProgram(store, 9, {}, "void main() { gl_FragColor = vec4(1.0); }\n");
  draw(255);
  EXPECT_GE(layer->GetSlot(), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
