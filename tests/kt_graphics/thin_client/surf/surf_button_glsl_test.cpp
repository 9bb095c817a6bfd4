// The GLSL button: its record's colours, features and transition, the mesh's regions and
// corner vectors, and the program's inputs read back on Mesa against
// tools/oracles/shader_oracle.py.
#include "surf_button_glsl.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "clip_stack.h"
#include "glsl_prog.h"
#include "graphstore.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_test_util.h"
#include "surf_animation.h"
#include "test_support.h"

namespace {

using Look = CSurfButtonGLSL::Look;

// The program comes back as a raw owning pointer, so each caller wraps it in a unique_ptr.
// Parameters are added in the order they are listed.
CGLSLProg* Record(std::vector<std::pair<const char*, const char*>> params) {
  auto* prog = new CGLSLProg();
  for (const auto& [n, v] : params) prog->AddParam(n, v);
  return prog;
}

TEST(GLSLButton, RecordColoursFeaturesAndTransition) {
  const uint32_t colors[3] = {0x00808080u, 0x000000FFu, 0x0000FF00u};
  // The feature strings cover both accepted and refused input. 2A ends in a comma and still
  // parses, while 3A holds three numbers, so feature 3 is dropped although its B half is complete.
  std::unique_ptr<CGLSLProg> prog(Record({{"GammaUL", "255"},
                                          {"GammaUR", "-255"},
                                          {"GammaLL", "64"},
                                          {"Feature2A", "1,2,3,4,"},
                                          {"Feature2B", "5,6,7,8"},
                                          {"Feature3A", "1,2,3"},
                                          {"Feature3B", "1,2,3,4"},
                                          {"YTransition", "400"}}));
  Look look = CSurfButtonGLSL::ReadLook(*prog, colors);
  EXPECT_EQ(look.colors[0], 0xFFFEFEFEu);  // white as BlendColor gives it (/ 256)
  EXPECT_EQ(look.colors[1], 0xFF000000u);
  EXPECT_EQ(look.colors[2], CSurfButtonGLSL::GammaColor(0x808080u, 64));
  // With this positive transition the lower pair comes from the second and third input colours
  // with the top byte forced to 0xFF, so 0x000000FF becomes 0xFF0000FF.
  EXPECT_EQ(look.colors[4], 0xFF0000FFu);
  EXPECT_EQ(look.colors[5], 0xFF00FF00u);
  // Only feature 2 parsed: it stays at its own place and the count reaches it.
  EXPECT_EQ(look.featureCount, 2);
  // The indexes are feature number less one, then A or B, then component. Slot 0 stays zero
  // because the record has no feature 1, and [1][1][3] is the last number of Feature2B.
  EXPECT_EQ(look.features[0][0][0], 0.0f);
  EXPECT_EQ(look.features[1][1][3], 8.0f);
  EXPECT_TRUE(look.lowerPart);

  // The ramps meet at 40 % of the height: c2 on the left, c3 on the right (BlendColor at
  // weight 0, which divides by 256).
  EXPECT_EQ(CSurfButtonGLSL::ColorAt(look, 10, 39, 100, 100), BlendColor(look.colors[0], look.colors[2], 39 * 255 / 40));
  // A transition of 400 thousandths puts the boundary of a 100-high button at row 40. Row 39 is
  // still on the upper ramp, with weight 39 * 255 / 40 = 248, and row 40 starts the lower ramp at
  // weight 0.
  EXPECT_EQ(CSurfButtonGLSL::ColorAt(look, 10, 40, 100, 100), BlendColor(look.colors[2], look.colors[4], 0));
  EXPECT_EQ(CSurfButtonGLSL::ColorAt(look, 60, 40, 100, 100), BlendColor(look.colors[3], look.colors[5], 0));
  EXPECT_EQ(CSurfButtonGLSL::ColorAt(look, 10, 0, 100, 100), BlendColor(look.colors[0], look.colors[2], 0));
  // The weight is an integer division: 5100 / 40 gives 127, with the half dropped.
  EXPECT_EQ(CSurfButtonGLSL::ColorAt(look, 10, 20, 100, 100),
            BlendColor(look.colors[0], look.colors[2], 20 * 255 / 40));
  // A y equal to the height is accepted and lands on the full weight of 255.
  EXPECT_EQ(CSurfButtonGLSL::ColorAt(look, 10, 100, 100, 100), BlendColor(look.colors[2], look.colors[4], 255));

  // BuildVertices is given no buffer length, so the array must have room for kMaxVertices.
  float mesh[CSurfButtonGLSL::kMaxVertices * kGLSLVertexFloats];
  // A region is two triangles, or six vertices, so 48 vertices are 8 regions and the 54 expected
  // further down are 9.
  EXPECT_EQ(CSurfButtonGLSL::BuildVertices(look, 100, 60, 10, mesh), 48);
  // Negative: split at half, lower colours from the base, the band opaque.
  std::unique_ptr<CGLSLProg> negative(Record({{"YTransition", "-1"}, {"GammaLL", "-100"}}));
  look = CSurfButtonGLSL::ReadLook(*negative, colors);
  EXPECT_EQ(look.transition, 500);
  EXPECT_EQ(look.colors[4], CSurfButtonGLSL::GammaColor(0x808080u, -100));
  EXPECT_EQ(look.colors[2] >> 24, 0xFFu);
  // This call overwrites the mesh built earlier, and the corner checks that follow read this
  // second one.
  EXPECT_EQ(CSurfButtonGLSL::BuildVertices(look, 100, 60, 10, mesh), 54);

  // The top-left corner region: bottom-left, top-left, top-right, bottom-left, top-right,
  // bottom-right with their corner vectors.
  const float vectors[6][2] = {{-10, 0}, {-10, 10}, {0, 10}, {-10, 0}, {0, 10}, {0, 0}};
  // The corner is 10 pixels wide but its far vertices lie at 9, one less than the radius, while
  // the corner vector still runs the full 10 units, with y pointing up.
  const float places[6][2] = {{0, 9}, {0, 0}, {9, 0}, {0, 9}, {9, 0}, {9, 9}};
  for (int i = 0; i < 6; ++i) {
    const float* v = mesh + i * kGLSLVertexFloats;
    EXPECT_EQ(v[0], places[i][0]) << i;
    EXPECT_EQ(v[1], places[i][1]) << i;
    EXPECT_EQ(v[3], vectors[i][0]) << i;
    EXPECT_EQ(v[4], vectors[i][1]) << i;
    EXPECT_FLOAT_EQ(v[9], places[i][0] / 100.0f) << i;
  }
  // The bottom-right corner (the 8th region without a lower part).
  const float* br = mesh + 7 * 6 * kGLSLVertexFloats;
  // The sixth vertex of a region is its bottom-right one, here the outermost point of the button,
  // so its vector is (10, -10).
  EXPECT_EQ(br[5 * kGLSLVertexFloats + 3], 10.0f);
  EXPECT_EQ(br[5 * kGLSLVertexFloats + 4], -10.0f);

  float f[4];
  // Spaces around the numbers are allowed, but fewer than four numbers or an empty string is
  // refused.
  EXPECT_TRUE(CSurfButtonGLSL::ParseFeature("0.5, -1,2 ,3", f));
  EXPECT_EQ(f[1], -1.0f);
  EXPECT_FALSE(CSurfButtonGLSL::ParseFeature("1,2,3", f));
  EXPECT_FALSE(CSurfButtonGLSL::ParseFeature("", f));
}

TEST(GLSLButton, TableColourAtAndMeshAsTheModelBuildsThem) {
  const uint32_t colors[3] = {0x00806040u, 0x000000FFu, 0x0000FF00u};
  struct Case {
    const char* transition;
    // The order is UL, UR, LL, LR, and both the JSON and the record below rely on it.
    int gamma[4];
  } const cases[] = {{"400", {255, -255, 64, -32}}, {"-1", {30, 90, -100, 200}}, {"0", {0, 128, -128, 10}}};
  const int w = 100, h = 60, r = 10;
  std::string input;
  std::vector<std::pair<int, int>> points;
  // The steps give rows 0 to 56 and columns 0 to 99, so 108 points that fall on both sides of the
  // middle but miss the far edges.
  for (int y = 0; y <= h; y += 7) {
    for (int x = 0; x <= w; x += 9) points.emplace_back(x, y);
  }
  for (const Case& c : cases) {
    std::ostringstream json;
    // The transition text goes in without quotes, so it must be a valid JSON number.
    json << "{\"colors\":[" << colors[0] << "," << colors[1] << "," << colors[2] << "],\"gamma\":["
         << c.gamma[0] << "," << c.gamma[1] << "," << c.gamma[2] << "," << c.gamma[3]
         << "],\"transition\":" << c.transition << ",\"w\":" << w << ",\"h\":" << h << ",\"r\":" << r
         << ",\"points\":[";
    for (size_t i = 0; i < points.size(); ++i) {
      json << (i ? "," : "") << "[" << points[i].first << "," << points[i].second << "]";
    }
    // One object per line lets a single Python run answer every case. The answers are read back
    // line by line in the same order.
    json << "]}\n";
    input += json.str();
  }
  bool ok = false;
  const std::string answer =
      kttest::RunPythonWithInput("tools/oracles/glsl_button_oracle.py", {}, input, &ok);
  ASSERT_TRUE(ok) << "the button oracle failed (it needs /usr/bin/python3)";
  std::istringstream lines(answer);
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(lines, line))) << c.transition;
    // These strings are declared before prog and so outlive it, which keeps the c_str() pointers
    // given to Record valid.
    const std::string g[4] = {std::to_string(c.gamma[0]), std::to_string(c.gamma[1]),
                              std::to_string(c.gamma[2]), std::to_string(c.gamma[3])};
    std::unique_ptr<CGLSLProg> prog(Record({{"GammaUL", g[0].c_str()}, {"GammaUR", g[1].c_str()},
                                            {"GammaLL", g[2].c_str()}, {"GammaLR", g[3].c_str()},
                                            {"YTransition", c.transition}}));
    const Look look = CSurfButtonGLSL::ReadLook(*prog, colors);
    const std::vector<double> table = kttest::NumbersAfter(line, "\"table\":", "]");
    // A fatal check, because the loop below indexes six entries of the parsed list.
    ASSERT_EQ(table.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(look.colors[i], static_cast<uint32_t>(table[i])) << c.transition << " c" << i;
    }
    const std::vector<double> at = kttest::NumbersAfter(line, "\"at\":", "]");
    ASSERT_EQ(at.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(CSurfButtonGLSL::ColorAt(look, points[i].first, points[i].second, w, h),
                static_cast<uint32_t>(at[i]))
          << c.transition << " at " << points[i].first << "," << points[i].second;
    }
    // The mesh is a nested list, so reading stops at the double bracket; a single one would end it
    // after the first inner list.
    const std::vector<double> mesh = kttest::NumbersAfter(line, "\"mesh\":", "]]");
    float built[CSurfButtonGLSL::kMaxVertices * kGLSLVertexFloats];
    const int count = CSurfButtonGLSL::BuildVertices(look, w, h, r, built);
    ASSERT_EQ(mesh.size(), static_cast<size_t>(count) * kGLSLVertexFloats) << c.transition;
    for (size_t i = 0; i < mesh.size(); ++i) {
      // The model's numbers are parsed as doubles and the mesh holds floats, hence a tolerance
      // instead of equality.
      EXPECT_NEAR(built[i], mesh[i], 1e-4)
          << c.transition << " vertex " << i / kGLSLVertexFloats << " float " << i % kGLSLVertexFloats;
    }
  }
}

class GLSLButtonPixelTest : public shadertest::ShaderSetTest {
 protected:
  CGraphicStore store;
};

TEST_F(GLSLButtonPixelTest, MeshColoursAndTheBlendedFeatures) {
  // The record: features 1 A and B, uniform colours.
  CKTMSG record(0, 21143, 0, 0);
  // The same id goes into the button's config below, which ties the button to this program.
  const uint8_t id[16] = {5};
  record.WriteBytesPadded(id, 16);
  const std::pair<const char*, const char*> params[] = {{"Feature1A", "0,0,0,0"}, {"Feature1B", "1,0.5,0,1"}};
  // The count must match the number of name and value pairs that follow.
  record.WriteI32(2);
  for (const auto& [n, v] : params) {
    record.WriteString(CKTString(n));
    record.WriteString(CKTString(v));
  }
  const std::string text =
      "uniform vec4 uFeature1;\nvarying vec4 vColor;\n"
      "void main() { gl_FragColor = vec4(vColor.rgb + uFeature1.rgb * 0.5, 1.0); }\n";
  record.WriteI32(static_cast<int32_t>(text.size()));
  record.WriteBytesPadded(text.data(), static_cast<int>(text.size()));
  // Writing leaves the message at its end, so it is rewound before the store reads it.
  record.Rewind();
  store.HandleMessage(&record);

  CSurf root(nullptr, 1, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 0);
  const CKTRect r(8, 8, 33, 21);
  auto* button = new CSurfButtonGLSL(&root, 2, r, r, 83);
  root.AddChild(button);
  CKTMSG config(0, 20117, 0, 0);
  // Three equal colours make the mesh uniform, so one expected colour is enough for the whole
  // quad.
  for (uint32_t c : {0x00402010u, 0x00402010u, 0x00402010u, 0u}) config.WriteI32(static_cast<int32_t>(c));
  config.WriteI32(6);
  config.WriteBytesPadded(id, 16);
  config.Rewind();
  button->ReadConfig(&config, 0);
  // 500 is halfway in thousandths, so A (0,0,0,0) and B (1,0.5,0,1) blend to (0.5,0.25,0,0.5).
  CSurfAnimation half(0, CSurfButtonGLSL::kFeatureBlendKind, 500, 500, 0, 0, 0);
  button->ApplyAnimation(&half);
  EXPECT_EQ(button->GetFeatureBlend(), 500);

  static const unsigned kBg[4] = {40, 80, 120, 255};
  // Base (0x10, 0x20, 0x40) plus the midpoint feature (0.5, 0.25, 0) halved, opaque, over
  // the mesh's extent: its right and bottom edges lie one pixel inside the rectangle.
  const double rr = 16 / 255.0 + 0.25, gg = 32 / 255.0 + 0.125, bb = 64 / 255.0;
  std::ostringstream src;
  src << ",\"quad\":[8,8,32,20],\"src\":[[" << rr << "," << gg << "," << bb << ",1]],\"blend\":[770,771]";
  std::vector<shadertest::PixelCase> cases = {
      {"uniform mesh with the blended feature",
       "{" + shadertest::CaseHead("glsl_draw", 48, 40, kBg) + src.str() + "}", 48, 40,
       {40, 80, 120, 255}, [&] {
         Matrix4 matrix;
         shadertest::PixelMatrix(matrix);
         CClipStack clip;
         clip.Init(CKTRect(0, 0, 256, 256));
         CRenderPass pass;
         // The offset equals the top-left corner of the button's rectangle.
         pass.offsetX = 8;
         pass.offsetY = 8;
         button->Draw(255, &clip, matrix, &pass);
       }}};
  shadertest::RunPixelCases(gl(), cases, 3);
  // These getters report what the last draw left behind, so they have to come after the pixel
  // cases have run.
  EXPECT_EQ(button->GetVertexCount(), 54);
  EXPECT_EQ(button->GetLastParams().featureCount, 1u);
  EXPECT_FLOAT_EQ(button->GetLastParams().radius, 6.0f);
  EXPECT_EQ(button->GetLastParams().flash >> 24, 0u);  // not pressed
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Blending is context state and would otherwise carry over to later drawing in the same context.
  glDisable(GL_BLEND);
}

}  // namespace
