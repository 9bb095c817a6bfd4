// The shader set's output formulas on real pixels: each case is drawn offscreen, read
// back and compared with the numpy model of tools/oracles/shader_oracle.py.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <sstream>

#include "gl_es.h"
#include "ktrect.h"
#include "gl_shape_vbo.h"
#include "gl_vbo.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_test_util.h"
#include "shader_text.h"
#include "shader_texture.h"

namespace {

using shadertest::CaseHead;
using shadertest::MakeBuffer;
using shadertest::PixelCase;
using shadertest::PixelMatrix;
using shadertest::ShaderSetTest;

// Draws small quads through the shader objects and has the pixels compared with expected values. A
// test gathers its cases in a vector, each pairing a JSON description for the expected result with
// a lambda that makes the real draw, and hands them to RunPixelCases together. The same numbers
// appear in both halves, as JSON text and as call arguments, so a change to one must be made in
// the other. The lambdas run only after the list is built, so the textures and buffers they use
// have to live until RunPixelCases returns.
const unsigned kBg[4] = {40, 80, 120, 255};
// The frame is kW pixels wide and high. A 32-pixel quad at (8, 8) ends at 40 and so leaves an
// 8-pixel border of background on all four sides.
constexpr int kW = 48;

// 32 x 4 texels: colours that differ per column, alphas from opaque to clear, with the
// 0.3 alpha (77) that the masked draw turns into 1.2.
std::vector<uint32_t> PatternTexels() {
  // The four alphas change every 8 columns and shift by one band per row, so each row holds all of
  // them. Texel (16, 1) takes alphas[(2 + 1) % 4], which is 0, with red 128, green 175 and blue
  // 100. Red sits in the lowest byte and alpha in the highest.
  std::vector<uint32_t> texels(32 * 4);
  const uint32_t alphas[4] = {255, 160, 77, 0};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint32_t r = (x * 8) & 0xFF, g = 255 - ((x * 5) & 0xFF), b = (60 + 40 * y) & 0xFF;
      const uint32_t a = alphas[(x / 8 + y) % 4];
      texels[y * 32 + x] = r | (g << 8) | (b << 16) | (a << 24);
    }
  }
  return texels;
}

// Returns a piece of JSON with a leading comma, so that it can follow CaseHead or another piece
// directly. Quad(8, 8, 32, 32) gives ,"quad":[8,8,32,32].
std::string Quad(int x, int y, int w, int h) {
  std::ostringstream out;
  out << ",\"quad\":[" << x << "," << y << "," << w << "," << h << "]";
  return out.str();
}

// Holds what the cases share: one pattern texture with its JSON text, a matrix in pixel units and
// a textured quad. Lambdas reach these members through the captured this pointer, so they read
// them when the case is drawn.
class ShaderPixelTest : public ShaderSetTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first here and torn down last below, so the texture is made and
    // released within its lifetime.
    ShaderSetTest::SetUp();
    texels_ = PatternTexels();
    texture_ = shadertest::MakeTexture(32, 4, texels_);
    texJson_ = ",\"tex\":" + shadertest::TexelsJson(32, 4, texels_);
    PixelMatrix(matrix_);
    // The quad is 32 pixels wide like the texture, so one texel column falls on one pixel column,
    // while each of the 4 texel rows is stretched over 8 pixels.
    quad_.UpdateTexturedRect(8, 8, 32, 32, texture_, 0, nullptr);
  }
  void TearDown() override {
    texture_->Release();
    ShaderSetTest::TearDown();
  }

  // Wraps the head and the fields in braces to make one JSON object. The fields must begin with a
  // comma, because they are joined straight to the head. The draw is only stored here, not run.
  PixelCase Case(const std::string& label, const char* kind, const std::string& fields,
                 std::function<void()> draw) {
    PixelCase c{label, "{" + CaseHead(kind, kW, kW, kBg) + fields + "}", kW, kW,
                {kBg[0], kBg[1], kBg[2], kBg[3]}, std::move(draw)};
    return c;
  }

  std::vector<uint32_t> texels_;
  CGLDIB* texture_ = nullptr;
  std::string texJson_;
  Matrix4 matrix_;
  CVBO quad_;
};

TEST_F(ShaderPixelTest, TexturedDrawsFollowTintSourceAndAlphaRules) {
  CShaderTexture* tex = ShaderTexture();
  // A fatal check, since the lambdas below call through this pointer.
  ASSERT_NE(tex, nullptr);
  const int t = texture_->GetTexture();
  const int b = quad_.GetBuffer();
  std::vector<PixelCase> cases;
  // A tint carries its strength in the top byte and its colour in the lower three, red lowest:
  // 0x8000FF00 is green at strength 128. The row 0x000000FF has a colour but strength 0, which is
  // a different input from the plain tint of 0. A source of -1 stands in place of a GL blend
  // factor, and its dst is then given as 0.
  struct DrawCase {
    const char* label;
    int alpha, src, dst;
    uint32_t tint;
  } const draws[] = {
      {"plain, normal blend", 255, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0},
      {"alpha 128, normal blend", 128, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0},
      {"source -1 at 255: opaque, blending off", 255, -1, 0, 0},
      {"source -1 at 128: constant alpha", 128, -1, 0, 0},
      {"tint strength 0, source -1, alpha 200", 200, -1, 0, 0x000000FFu},
      {"tint red at strength 255", 200, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0xFF0000FFu},
      {"tint half strength, premultiplied", 255, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0x8000FF00u},
  };
  for (const DrawCase& d : draws) {
    std::ostringstream fields;
    // The stream writes the tint in decimal, as JSON has no hexadecimal numbers. The blend factors
    // go in as their GL values: 770 is GL_SRC_ALPHA, 771 is GL_ONE_MINUS_SRC_ALPHA and 1 is
    // GL_ONE.
    fields << texJson_ << Quad(8, 8, 32, 32) << ",\"alpha\":" << d.alpha << ",\"src\":" << d.src
           << ",\"dst\":" << d.dst << ",\"tint\":" << d.tint;
    // Capturing by value copies the DrawCase that d refers to, so each lambda keeps its own row
    // after the loop has moved on.
    cases.push_back(Case(d.label, "tex_draw", fields.str(), [=] {
      CRenderPass pass;
      pass.tint = d.tint;
      // The tinted program keeps whether blending is on: the caller's frame has it on.
      glEnable(GL_BLEND);
      tex->Draw(&pass, matrix_, d.alpha, b, t, GL_TRIANGLE_STRIP, 4, d.src, d.dst, 0);
    }));
  }
  // The two ends of the range, the smallest level above zero and a middle value.
  for (int level : {0, 1, 128, 255}) {
    std::ostringstream fields;
    fields << texJson_ << Quad(8, 8, 32, 32) << ",\"level\":" << level << ",\"color\":" << 0x2040E0;
    cases.push_back(Case("tinted level " + std::to_string(level), "tex_tinted", fields.str(),
                         [=] {
                           // DrawTinted takes no blend factors, so the case sets blending and its
                           // function itself instead of inheriting them from the draw before.
                           glEnable(GL_BLEND);
                           glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                           tex->DrawTinted(nullptr, matrix_, level, b, t, GL_TRIANGLE_STRIP, 4,
                                           0x2040E0);
                         }));
  }
  shadertest::RunPixelCases(gl(), cases);
}

TEST_F(ShaderPixelTest, RoundedMaskedAndSubRectangleDraws) {
  CShaderTexture* tex = ShaderTexture();
  ASSERT_NE(tex, nullptr);
  const int t = texture_->GetTexture();
  // P3T2R2 quad whose radius coordinate runs from (-1, -1) to (1, 1).
  const int rounded = MakeBuffer({8, 8, 0, 0, 0, -1, -1, 8, 40, 0, 0, 1, -1, 1,
                                  40, 8, 0, 1, 0, 1, -1, 40, 40, 0, 1, 1, 1, 1});
  // An opaque second texture with other colours than the pattern. Red and green step by 37 and 11
  // and wrap at 256: texel 7 has red 259 & 255 = 3 and green 77. Blue is the same throughout.
  std::vector<uint32_t> panelTexels(32 * 4);
  for (size_t i = 0; i < panelTexels.size(); ++i) {
    panelTexels[i] = 0xFF000000u | static_cast<uint32_t>((i * 37) & 0xFF) |
                     (static_cast<uint32_t>((i * 11) & 0xFF) << 8) | (0x90u << 16);
  }
  CGLDIB* panel = shadertest::MakeTexture(32, 4, panelTexels);
  const std::string panelJson = ",\"panel\":" + shadertest::TexelsJson(32, 4, panelTexels) +
                                ",\"frame\":[256,256]";
  std::vector<PixelCase> cases;
  // The radius coordinates are only in the vertex buffer. The fields describe the same square as a
  // quad and give the blend factors as numbers, 770 and 771 for the two GL names in the call.
  cases.push_back(Case("rounded drops the texel alpha", "tex_rounded",
                       texJson_ + Quad(8, 8, 32, 32) + ",\"alpha\":200,\"src\":770,\"dst\":771",
                       [=] {
                         tex->DrawRounded(nullptr, matrix_, 200, rounded, t, GL_TRIANGLE_STRIP, 4,
                                          GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                       }));
  for (int global : {0, 255}) {
    cases.push_back(Case("masked, global alpha " + std::to_string(global), "tex_masked",
                         texJson_ + panelJson + Quad(8, 8, 32, 32) +
                             ",\"alpha\":255,\"level\":255,\"global_alpha\":" + std::to_string(global),
                         [=] {
                           // Global alpha is state outside the draw call, so it is set inside the
                           // lambda. Set in the loop body, it would hold the last value, 255, by
                           // the time either case was drawn.
                           SetGlobalAlpha(global);
                           tex->DrawMasked(nullptr, matrix_, 255, 255, quad_.GetBuffer(), t,
                                           panel->GetTexture(), GL_TRIANGLE_STRIP, 4);
                           // The masked draw works with two textures. Selecting unit 0 again makes
                           // later texture binds go there, whichever unit the draw left active.
                           glActiveTexture(GL_TEXTURE0);
                         }));
  }
  Matrix4 moved;
  // The draws that use this matrix are given a size but no position. Moving the origin to (8, 8)
  // puts them on the quad that their JSON names.
  PixelMatrix(moved, 8, 8);
  // The last four numbers are the texture coordinates, repeated in "sub". The upright whole
  // picture is 1, 1, 0, 0, as in the saturation case, so 0, 0, 1, 1 swaps the ends of both axes.
  const CTexSubRect mirrored{32, 32, 0.0f, 0.0f, 1.0f, 1.0f};
  cases.push_back(Case("sub-rectangle mirrored in both axes", "tex_subrect",
                       texJson_ + Quad(8, 8, 32, 32) +
                           ",\"sub\":[0,0,1,1],\"alpha\":230,\"src\":770,\"dst\":771",
                       [=] {
                         tex->DrawSubRect(nullptr, moved, 230, &mirrored, t, GL_TRIANGLE_STRIP, 4,
                                          GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                       }));
  // Only the left half of the texture is used, so 16 texel columns spread over 32 pixels. Their
  // red values run from 0 to 120, and it is the red that chooses between the two colours.
  const CTexSubRect half{32, 32, 0.5f, 1.0f, 0.0f, 0.0f};
  cases.push_back(Case("two colours by the texel's red", "two_color",
                       texJson_ + Quad(8, 8, 32, 32) +
                           ",\"sub\":[0.5,1,0,0],\"alpha\":200,\"color1\":255,\"color2\":16711680,"
                           "\"src\":1,\"dst\":771",
                       [=] {
                         // The JSON has the same colours in decimal: 255 is 0x0000FF and 16711680
                         // is 0xFF0000. Taking the address of half gives the copy inside the
                         // lambda, which lives as long as the lambda does.
                         ShaderTextureColors()->DrawTwoColor(nullptr, moved, 200, 0x0000FF,
                                                             0xFF0000, &half, t, GL_ONE,
                                                             GL_ONE_MINUS_SRC_ALPHA,
                                                             GL_TRIANGLE_STRIP, 4);
                       }));
  cases.push_back(Case("saturation 64", "color_sat",
                       texJson_ + Quad(8, 8, 32, 32) +
                           ",\"sub\":[1,1,0,0],\"alpha\":255,\"saturation\":64,\"src\":770,\"dst\":771",
                       [=] {
                         const CTexSubRect whole{32, 32, 1.0f, 1.0f, 0.0f, 0.0f};
                         ShaderColorSat()->Draw(nullptr, moved, 255, 64, &whole, t,
                                                GL_TRIANGLE_STRIP, 4, GL_SRC_ALPHA,
                                                GL_ONE_MINUS_SRC_ALPHA);
                       }));
  // Allocated outside the lambda, which copies just the pointer. The object is filled during the
  // draw and so may be deleted only after the cases have run.
  auto* colors = new CTextureColorVBO();
  cases.push_back(Case("tinted picture buffer at alpha 128", "tex_colors",
                       texJson_ + Quad(8, 8, 33, 33) +
                           ",\"alpha\":128,\"color\":16777215,\"src\":1,\"dst\":771",
                       [=] {
                         // One colour for each corner, with the top byte left at 0. The opacity
                         // comes from the separate alpha argument, 128.
                         const uint32_t white[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
                         colors->Update(CKTRect(8, 8, 33, 33), white, 128, texture_, nullptr);
                         ShaderTextureColors()->Draw(nullptr, matrix_, colors->GetBuffer(), t,
                                                     GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
                                                     GL_TRIANGLE_STRIP, 4);
                       }));
  // Runs before the two releases below, because the lambdas still use the colour buffer and ask
  // the panel for its texture.
  shadertest::RunPixelCases(gl(), cases);
  delete colors;
  panel->Release();
}

TEST_F(ShaderPixelTest, FlatColourGlyphLightAndPanelDraws) {
  CShaderFill* fill = ShaderFill();
  ASSERT_NE(fill, nullptr);
  const int rect = MakeBuffer({8, 8, 0, 8, 40, 0, 40, 8, 0, 40, 40, 0});
  std::vector<PixelCase> cases;
  // Modes 0 to 3 choose how the fill blends. Mode 2 is drawn with white and with black, the two
  // ends of its darkening: white takes the frame to black and black leaves it unchanged.
  struct FillCase {
    const char* label;
    uint32_t color;
    int alpha, mode;
  } const fills[] = {
      {"mode 0 normal", 0x3366CC, 160, 0},
      {"mode 1 additive", 0x3366CC, 160, 1},
      {"mode 2 white darkens to black", 0xFFFFFF, 255, 2},
      {"mode 2 black leaves the frame", 0x000000, 255, 2},
      {"mode 3 keeps the previous function", 0x3366CC, 160, 3},
  };
  for (const FillCase& f : fills) {
    std::ostringstream fields;
    fields << Quad(8, 8, 32, 32) << ",\"color\":" << f.color << ",\"alpha\":" << f.alpha
           << ",\"mode\":" << f.mode << ",\"prev_blend\":[1,1]";
    cases.push_back(Case(f.label, "fill", fields.str(), [=] {
      // Mode 3 keeps this function, so the JSON names it in "prev_blend" as [1,1]. It is set ahead
      // of the other modes too, which shows whether they replace what they find.
      glBlendFunc(GL_ONE, GL_ONE);  // what an earlier draw left
      // The 12 is the size of one vertex in rect: three position floats of 4 bytes each.
      fill->Draw(nullptr, matrix_, f.alpha, f.color, rect, GL_TRIANGLE_STRIP, 4, 12, 0, f.mode);
    }));
  }
  Matrix4 moved;
  PixelMatrix(moved, 8, 8);
  // With source ONE the colour has to be multiplied by alpha beforehand, while with SRC_ALPHA the
  // blending does it. Either way red 240 at alpha 128 adds about 120, and the background's 40
  // keeps about 20, so red ends near 140. The 30 by 20 size would show a swapped width and height.
  for (int src : {GL_SRC_ALPHA, GL_ONE}) {
    std::ostringstream fields;
    fields << Quad(8, 8, 30, 20) << ",\"color\":" << 0x20C0F0 << ",\"alpha\":128,\"src\":" << src
           << ",\"dst\":771";
    cases.push_back(Case(src == GL_ONE ? "rectangle premultiplied for source ONE"
                                       : "rectangle as given for source SRC_ALPHA",
                         "fill_rect", fields.str(), [=] {
                           fill->DrawRect(nullptr, moved, 128, 30, 20, 0x20C0F0, src,
                                          GL_ONE_MINUS_SRC_ALPHA);
                         }));
  }
  // P3C4b: position floats then four colour bytes, one colour on every vertex.
  const uint32_t vertexColor = 0xB0408020;
  std::vector<float> pc;
  for (float xy : {8.0f, 8.0f, 8.0f, 40.0f, 40.0f, 8.0f, 40.0f, 40.0f}) pc.push_back(xy);
  std::vector<float> packed;
  for (int v = 0; v < 4; ++v) {
    packed.push_back(pc[v * 2]);
    packed.push_back(pc[v * 2 + 1]);
    packed.push_back(0.0f);
    float colorBits;
    // Copies the bits, as converting the number to float would change the colour bytes. 0xB0408020
    // lies in little-endian memory as 32, 128, 64, 176 for red, green, blue and alpha. A colour
    // whose bits form a NaN would be a poor choice, since copying such a float need not keep its
    // bits.
    std::memcpy(&colorBits, &vertexColor, 4);
    packed.push_back(colorBits);
  }
  const int colored = MakeBuffer(packed);
  for (int alpha : {255, 128}) {
    std::ostringstream fields;
    fields << Quad(8, 8, 32, 32) << ",\"color\":" << vertexColor << ",\"alpha\":" << alpha
           << ",\"program\":\"color\"";
    cases.push_back(Case("vertex colours at alpha " + std::to_string(alpha), "vertex_color",
                         fields.str(), [=] {
                           ShaderColor()->Draw(nullptr, matrix_, alpha, colored,
                                               GL_TRIANGLE_STRIP, 4);
                         }));
  }
  // The same vertex buffer goes through another shader object, and "program" tells the expected
  // side which of the two formulas applies.
  cases.push_back(Case("RGBA at alpha 100, mode 0", "vertex_color",
                       Quad(8, 8, 32, 32) + ",\"color\":" + std::to_string(vertexColor) +
                           ",\"alpha\":100,\"program\":\"rgba\",\"mode\":0",
                       [=] {
                         ShaderRGBA()->Draw(nullptr, matrix_, 100, colored, GL_TRIANGLE_STRIP, 4, 0);
                       }));
  cases.push_back(Case("glyphs in a premultiplied colour", "text",
                       texJson_ + Quad(8, 8, 32, 32) + ",\"color\":" + std::to_string(0x30A0F0) +
                           ",\"alpha\":180",
                       [=] {
                         ShaderText()->Draw(nullptr, matrix_, 180, 0x30A0F0, quad_.GetBuffer(),
                                            texture_->GetTexture(), GL_ONE,
                                            GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, 4);
                       }));
  // A flat quad facing +z at z 0: every vertex shades alike.
  const int lit = MakeBuffer({8, 8, 0, 0, 0, 1, 8, 40, 0, 0, 0, 1,
                              40, 8, 0, 0, 0, 1, 40, 40, 0, 0, 0, 1});
  struct LightCase {
    const char* label;
    float light[6];
    int level, alpha;
  } const lights[] = {
      {"light near: diffuse and ambient", {24, 24, 30, 100, 0.8f, 0.1f}, 0, 255},
      {"light far: distance floor 0.2", {24, 24, 90, 100, 0.8f, 0.1f}, 0, 255},
      {"level 255: the plain colour", {24, 24, 30, 100, 0.8f, 0.1f}, 255, 255},
      {"constant alpha 140", {24, 24, 30, 100, 0.8f, 0.1f}, 0, 140},
  };
  for (const LightCase& l : lights) {
    std::ostringstream fields;
    // The light stands over the quad's centre (24, 24), so the four corners are equally far from
    // it and the one vertex [8,8,0] can speak for all. That distance is sqrt(16*16 + 16*16 +
    // 30*30), about 38, for the near light and about 93 for the far one.
    fields << Quad(8, 8, 32, 32) << ",\"light\":[" << l.light[0] << "," << l.light[1] << ","
           << l.light[2] << "," << l.light[3] << "," << l.light[4] << "," << l.light[5]
           << "],\"vertex\":[8,8,0],\"level\":" << l.level << ",\"alpha\":" << l.alpha
           << ",\"color\":" << 0x80F0C0;
    cases.push_back(Case(l.label, "light", fields.str(), [=] {
      // One vertex of lit is 24 bytes, three position floats and three normal floats. The light
      // array is read from the lambda's own copy of the row.
      ShaderLight()->Draw(nullptr, matrix_, l.alpha, 0x80F0C0, l.light, lit, GL_TRIANGLE_STRIP, 4,
                          24, 0, 0, l.level);
    }));
  }
  for (int global : {0, 255}) {
    cases.push_back(Case("panel at global alpha " + std::to_string(global), "panel",
                         texJson_ + Quad(8, 8, 32, 32) + ",\"frame\":[256,256],\"alpha\":128," +
                             "\"global_alpha\":" + std::to_string(global),
                         [=] {
                           SetGlobalAlpha(global);
                           ShaderPanel()->Draw(nullptr, matrix_, 128, rect, texture_->GetTexture());
                         }));
  }
  shadertest::RunPixelCases(gl(), cases);
}

// PVC-free arc buffer: a quad over the frame's corner whose radius and angle vectors are
// both the offset from the centre (PAVC, colour floats last).
int ArcQuad(float cx, float cy, uint32_t color) {
  // A vertex has 11 floats: position, the offset from the centre twice, then four colour parts.
  // For centre (24, 24) the first corner gets (-24, -24), and interpolation gives each pixel its
  // own offset. The colour is split from the lowest byte up, so 0xE0F0A040 starts with 64 / 255,
  // about 0.25.
  std::vector<float> v;
  const float corners[4][2] = {{0, 0}, {0, kW}, {kW, 0}, {kW, kW}};
  for (const auto& c : corners) {
    const float px = c[0] - cx, py = c[1] - cy;
    for (float f : {c[0], c[1], 0.0f, px, py, px, py}) v.push_back(f);
    for (int s = 0; s < 32; s += 8) v.push_back(static_cast<float>((color >> s) & 0xFF) / 255.0f);
  }
  return MakeBuffer(v);
}

TEST_F(ShaderPixelTest, RoundShapesRingsArcsDiscsAndLED) {
  CShaderRoundRect* round = ShaderRoundRect();
  ASSERT_NE(round, nullptr);
  std::vector<PixelCase> cases;
  Matrix4 moved;
  PixelMatrix(moved, 8, 8);
  // The six ring cases share this box, so it is deleted only after they have run. Its size, radius
  // and two colours are repeated in boxFields, and its place comes from the moved matrix.
  auto* box = new CRoundRectVBO(0);
  box->Update(32, 28, 8, 0xFF2060E0u, 0xC0E06020u, 0, 1, 0, kCornersAll);
  const std::string boxFields = ",\"origin\":[8,8],\"size\":[32,28],\"radius\":8,\"top\":" +
                                std::to_string(0xFF2060E0u) + ",\"bottom\":" +
                                std::to_string(0xC0E06020u) + ",\"mode\":0,\"alpha\":230";
  struct RingCase {
    const char* label;
    const char* program;
    CCircleDims dims;
  } const rings[] = {
      {"soft edges and plain centre", "soft", {8, 0, 2, 0}},
      {"soft with fade 0: hard edge", "soft", {8, 0, 0, 0}},
      {"ring thickness code 1", "ring", {8, 1, 1, 2}},
      {"ring thickness code 2", "ring", {8, 2, 1, 2}},
      {"ring thickness code 3", "ring", {8, 3, 1, 2}},
      {"ring with fades 0", "ring", {8, 3, 0, 0}},
  };
  for (const RingCase& r : rings) {
    std::ostringstream fields;
    fields << boxFields << ",\"program\":\"" << r.program << "\",\"dims\":{\"outer_radius\":"
           << r.dims.outerRadius << ",\"thickness\":" << r.dims.thickness
           << ",\"outer_fade\":" << r.dims.outerFade << ",\"inner_fade\":" << r.dims.innerFade << "}";
    // Compared as a std::string, because == on two char pointers would compare addresses. The
    // result picks DrawVBOColor for "ring" and DrawVBO for "soft".
    const bool ring = std::string(r.program) == "ring";
    const CCircleDims dims = r.dims;
    cases.push_back(Case(r.label, "round_rect", fields.str(), [=] {
      if (ring) {
        round->DrawVBOColor(nullptr, moved, 230, &dims, box, 0);
      } else {
        round->DrawVBO(nullptr, moved, 230, &dims, box, 0);
      }
    }));
  }
  // A wedge of up to 180 degrees is the overlap of two half-planes, and a wider one is their
  // union. Sweeps of 180 and 181 sit on the two sides of that change. The last row repeats the
  // first with fade 0.
  struct ArcCase {
    float start, sweep, fade;
    int interior;
  } const arcs[] = {{30, 90, 1.5f, 0}, {0, 180, 1.5f, 0}, {0, 181, 1.5f, 0},
                    {45, 270, 1.5f, 60}, {30, 90, 0.0f, 0}};
  const int arcQuad = ArcQuad(24, 24, 0xE0F0A040u);
  for (const ArcCase& a : arcs) {
    std::ostringstream fields, label;
    label << "arc from " << a.start << " over " << a.sweep << " fade " << a.fade;
    fields << Quad(0, 0, kW, kW) << ",\"centre\":[24,24],\"radius\":14,\"thickness\":4,\"fade\":"
           << a.fade << ",\"start\":" << a.start << ",\"sweep\":" << a.sweep
           << ",\"interior\":" << a.interior << ",\"color\":" << 0xE0F0A040u
           << ",\"alpha\":220,\"mode\":0";
    cases.push_back(Case(label.str(), "arc", fields.str(), [=] {
      round->DrawArc(nullptr, matrix_, 220, a.interior, 14, 4, a.fade, a.start, a.sweep, arcQuad,
                     GL_TRIANGLE_STRIP, 4, 0);
    }));
  }
  // Radius 0 leaves no corner pieces at all. Radius 6 takes 12 from each side of the 24 by 18 box,
  // so the middle piece is 12 by 6.
  for (int radius : {0, 6}) {
    cases.push_back(Case("nine-slice solid radius " + std::to_string(radius), "solid",
                         ",\"origin\":[12,12],\"size\":[24,18],\"radius\":" + std::to_string(radius) +
                             ",\"color\":" + std::to_string(0xC08040F0u) + ",\"mode\":0",
                         [=] {
                           Matrix4 at;
                           PixelMatrix(at, 12, 12);
                           round->DrawSolid(nullptr, at, 0xC08040F0u, 24, 18, radius, 0);
                         }));
  }
  // PV quad of circles: vector = offset from the centre.
  std::vector<float> pv;
  for (const auto& c : std::vector<std::array<float, 2>>{{0, 0}, {0, kW}, {kW, 0}, {kW, kW}}) {
    for (float f : {c[0], c[1], 0.0f, c[0] - 24, c[1] - 24}) pv.push_back(f);
  }
  const int pvQuad = MakeBuffer(pv);
  // Two triangles of the same quad for the triangle-list circle draw.
  std::vector<float> pvTriangles;
  // Spells out the strip 0, 1, 2, 3 as two triangles. The second is written 2, 1, 3 and not 1, 2,
  // 3, which keeps the winding of the first. Each index copies 5 floats, position and vector, so
  // the draw has 6 vertices.
  for (int idx : {0, 1, 2, 2, 1, 3}) {
    pvTriangles.insert(pvTriangles.end(), pv.begin() + idx * 5, pv.begin() + idx * 5 + 5);
  }
  const int pvList = MakeBuffer(pvTriangles);
  cases.push_back(Case("circles scaled by (1, 1.5)", "circles",
                       Quad(0, 0, kW, kW) + ",\"centre\":[24,24],\"scale\":[1,1.5],\"radius\":12," +
                           "\"color\":" + std::to_string(0xA0FF8020u) + ",\"mode\":0",
                       [=] {
                         round->DrawCircles(nullptr, matrix_, 0xA0FF8020u, 12, pvList, 6, 0, 1.0f,
                                            1.5f);
                       }));
  // No vertex buffer is passed here; the disc is placed by its offset. Radius 13 round (24, 22)
  // reaches from 11 to 37 across and from 9 to 35 down, inside the frame.
  for (int mode : {0, 1, 2}) {
    cases.push_back(Case("hard disc mode " + std::to_string(mode), "disc",
                         ",\"radius\":13,\"offset\":[24,22],\"color\":" + std::to_string(0x40C0FF) +
                             ",\"alpha\":150,\"mode\":" + std::to_string(mode),
                         [=] {
                           const float offset[3] = {24, 22, 0};
                           ShaderDisc()->Draw(nullptr, matrix_, 150, 0x40C0FF, 13, mode, offset);
                         }));
  }
  const int p3Quad = MakeBuffer({0, 0, 0, 0, kW, 0, kW, 0, 0, kW, kW, 0});
  // The outer radius is 16 in both cases. An inner radius of 16 leaves a fade band of zero width,
  // where dividing by outer minus inner would divide by zero.
  for (float inner : {6.0f, 16.0f}) {
    std::ostringstream fields;
    fields << Quad(0, 0, kW, kW) << ",\"dims\":[24,24," << inner << ",16],\"color\":" << 0xFF8040
           << ",\"alpha\":200,\"mode\":0";
    cases.push_back(Case(inner == 16.0f ? "soft disc, outer = inner: hard edge" : "soft disc",
                         "soft_disc", fields.str(), [=] {
                           ShaderDisc()->DrawInRect(nullptr, matrix_, 200, 0xFF8040, 24, 24, inner,
                                                    16, p3Quad, 0);
                         }));
  }
  // The last two floats of each vertex run from (-1, -1) to (1, 1). Their length is 0 at the
  // centre, 1 at the middle of a side and about 1.41 at a corner.
  const int gradQuad = MakeBuffer({8, 8, 0, -1, -1, 8, 40, 0, -1, 1, 40, 8, 0, 1, -1, 40, 40, 0, 1, 1});
  cases.push_back(Case("radial gradient", "round_gradient",
                       Quad(8, 8, 32, 32) + ",\"color1\":" + std::to_string(0x2010F0) +
                           ",\"color2\":" + std::to_string(0x10F020),
                       [=] {
                         // With blending off the gradient's output replaces the background, so an
                         // earlier case's blend function has no effect on it.
                         glDisable(GL_BLEND);
                         ShaderRoundGradient()->Draw(nullptr, matrix_, 0x2010F0, 0x10F020, gradQuad, 0);
                       }));
  // Level 0.4 of 6 steps is 2.4, which falls inside the third step and not on the border between
  // two.
  cases.push_back(Case("LED bar of 6 steps at level 0.4", "led",
                       Quad(4, 4, 18, 24) + ",\"count\":6,\"tex_alpha\":180,\"level\":0.4,"
                           "\"color\":" + std::to_string(0x30E0FF) + ",\"alpha\":230,\"src\":770,\"dst\":1",
                       [=] {
                         Matrix4 at;
                         PixelMatrix(at, 4, 4);
                         // The texture is bound first because Draw is not given one. ASSERT_TRUE
                         // returns from the lambda alone, so a failure skips this draw but does
                         // not end the test body.
                         ASSERT_TRUE(ShaderLED()->BindLevelTexture(6, 180));
                         ShaderLED()->Draw(at, 230, 18, 24, 0.4f, 0x30E0FF, GL_SRC_ALPHA, GL_ONE);
                       }));
  shadertest::RunPixelCases(gl(), cases);
  delete box;
  (void)pvQuad;
}

}  // namespace
