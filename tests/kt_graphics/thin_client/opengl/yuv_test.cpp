// CYUVDIB and CShaderYUV422 on real pixels: frames with known planes are uploaded, drawn
// fitted (mirrors, crops, alpha, the obscured and per-vertex-alpha programs), read back and
// compared with the numpy model of tools/oracles/yuv_oracle.py; uploads and quad rebuilds
// counted; the size limits; snapshots decoded by djpeg and ffmpeg.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "gl_calls.h"
#include "render_object.h"
#include "shader_set.h"
#include "shader_test_util.h"
#include "shader_yuv.h"
#include "test_support.h"
#include "yuv.h"

namespace {

using shadertest::PixelMatrix;
using shadertest::ShaderSetTest;

// A 4:2:0 frame with its own strides (wider than the planes, and different for U and V).
struct TestFrame {
  int width;
  int height;
  std::vector<uint8_t> y, u, v;
  // Holds raw pointers into y, u and v. A copy of a TestFrame would still point at the planes of
  // the frame it was copied from, so frames are passed by reference or built in place.
  CVideoFrameInfo info;

  // `tight`: strides equal to the plane widths, so nothing may be read past a row's end.
  TestFrame(int w, int h, int seed = 0, bool tight = false) : width(w), height(h) {
    // Chroma sizes round up, so an odd last column or row keeps its own sample: 21 x 9 luma has 11
    // x 5 chroma.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    info.width = w;
    info.height = h;
    // Each plane gets a different amount of padding, so using the stride of one plane for another
    // shifts the rows and shows. Width 21 gives strides of 28, 14 and 16.
    info.strides[0] = tight ? w : w + 7;
    info.strides[1] = tight ? cw : cw + 3;
    info.strides[2] = tight ? cw : cw + 5;
    // The filler 0xEE is 238, a value that no picture sample takes: luma ends at 234, U at 219 and
    // V at 200. Padding read as picture therefore differs from the expected samples.
    y.assign(static_cast<size_t>(info.strides[0]) * h, 0xEE);
    u.assign(static_cast<size_t>(info.strides[1]) * ch, 0xEE);
    v.assign(static_cast<size_t>(info.strides[2]) * ch, 0xEE);
    for (int r = 0; r < h; ++r) {
      // The remainder keeps luma within 20 to 234, so the cast never wraps. With seed 0, column 1
      // of row 0 is 20 + 11 = 31.
      for (int c = 0; c < w; ++c) y[r * info.strides[0] + c] = static_cast<uint8_t>(20 + (c * 11 + r * 17 + seed) % 215);
    }
    for (int r = 0; r < ch; ++r) {
      for (int c = 0; c < cw; ++c) {
        // U climbs from 40 while V falls from 200, with different steps per column and row, so
        // exchanged chroma planes give other colours.
        u[r * info.strides[1] + c] = static_cast<uint8_t>(40 + (c * 29 + r * 13 + seed) % 180);
        v[r * info.strides[2] + c] = static_cast<uint8_t>(200 - (c * 23 + r * 31 + seed) % 170);
      }
    }
    // The pointers are taken only after the vectors have their final size, since assign may move
    // their storage.
    info.planes[0] = y.data();
    info.planes[1] = u.data();
    info.planes[2] = v.data();
  }

  // The planes as the textures hold them: `pitch` luma columns, pitch / 2 chroma columns,
  // columns past the picture repeating its last sample.
  std::string PlanesJson(int pitch) const {
    // Produces object members without the surrounding braces: Head supplies the opening one and
    // the caller appends the closing one.
    std::ostringstream out;
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    out << "\"width\":" << width << ",\"height\":" << height << ",\"pitch\":" << pitch << ",\"y\":[";
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < pitch; ++c) {
        // With width 21 and pitch 22, column 21 is clamped to 20 and repeats the last sample. The
        // test on r and c leaves out the comma before the very first number only.
        out << (r || c ? "," : "") << int(y[r * info.strides[0] + std::min(c, width - 1)]);
      }
    }
    for (int p = 1; p < 3; ++p) {
      const std::vector<uint8_t>& plane = p == 1 ? u : v;
      // Closes the array of the plane before and opens the next one; the last array is closed
      // after the loop.
      out << "],\"" << (p == 1 ? "u" : "v") << "\":[";
      for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < pitch / 2; ++c) {
          out << (r || c ? "," : "") << int(plane[r * info.strides[p] + std::min(c, cw - 1)]);
        }
      }
    }
    out << "]";
    return out.str();
  }
};

// Feeds both the clear colour and the "bg" of the oracle's request, so the two sides blend over
// the same background.
const unsigned kBg[4] = {30, 60, 90, 255};

// Couples a request to the oracle with the GL calls that should give the same picture. The draw
// runs later, inside RunCases, so whatever its lambda captures by reference must live until that
// returns.
struct Case {
  std::string label;
  std::string json;
  // The compared area, counted from the top left corner of the frame; pixels outside it are not
  // looked at.
  int w;
  int h;
  int tolerance;
  std::function<void()> draw;
};

// Asks the oracle for all cases at once, then draws, reads back and compares them in order, one
// hex line per case. A failed ASSERT leaves only this function, and the calling test goes on after
// it.
void RunCases(kttest::OffscreenGL& gl, const std::vector<Case>& cases) {
  std::string input;
  for (const Case& c : cases) input += c.json + "\n";
  bool ok = false;
  const std::string answer = kttest::RunPythonWithInput("tools/oracles/yuv_oracle.py", {}, input, &ok);
  ASSERT_TRUE(ok) << "the YUV oracle failed: it needs /usr/bin/python3 with numpy "
                     "(Debian package python3-numpy)\n" << answer;
  std::istringstream lines(answer);
  for (const Case& c : cases) {
    std::string hex;
    ASSERT_TRUE(static_cast<bool>(std::getline(lines, hex))) << c.label;
    const std::vector<unsigned char> expected = kttest::FromHex(hex);
    // Four bytes per pixel. The check is fatal because the loops below index `expected` by w and
    // h.
    ASSERT_EQ(expected.size(), static_cast<size_t>(c.w * c.h * 4)) << c.label;
    // Cases share one frame and a blended one leaves blending on, so each starts from the same
    // state and the plain background.
    glDisable(GL_BLEND);
    glClearColor(kBg[0] / 255.0f, kBg[1] / 255.0f, kBg[2] / 255.0f, kBg[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    c.draw();
    const std::vector<uint32_t> frame = gl.ReadPixels();
    int mismatches = 0;
    std::string first;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        // The oracle counts rows from the top, while the frame read back starts with the bottom
        // row. In a frame 64 rows high, y = 0 is found in row 63.
        const uint32_t got = frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
        const unsigned char* want = &expected[static_cast<size_t>(y * c.w + x) * 4];
        for (int ch = 0; ch < 4; ++ch) {
          if (std::abs(static_cast<int>((got >> (8 * ch)) & 0xFF) - want[ch]) > c.tolerance) {
            if (mismatches++ == 0) {
              char text[128];
              // The expected bytes are printed last to first, so that both numbers read as
              // AABBGGRR.
              std::snprintf(text, sizeof(text), "first at (%d, %d): got %08x want %02x%02x%02x%02x",
                            x, y, got, want[3], want[2], want[1], want[0]);
              first = text;
            }
            break;
          }
        }
      }
    }
    // Not fatal, so the remaining cases are still drawn and compared.
    EXPECT_EQ(mismatches, 0) << c.label << ": " << first;
  }
}

// Keeps every CYUVDIB a test makes in dibs_ and releases it before the base fixture is torn down.
// Tests that create one directly must add it to the list too.
class YUVDIBTest : public ShaderSetTest {
 protected:
  void SetUp() override {
    ShaderSetTest::SetUp();
    PixelMatrix(matrix_);
  }
  void TearDown() override {
    for (CYUVDIB* dib : dibs_) dib->Release();
    dibs_.clear();
    ShaderSetTest::TearDown();
  }
  // Mode 0 is planar and mode 1 semi-planar. The upload happens before returning, so the pitch and
  // the texture names can be used at once. Setting a frame without a hold copies its planes.
  CYUVDIB* Make(int mode, const TestFrame& frame) {
    CYUVDIB* dib = new CYUVDIB(mode);
    dibs_.push_back(dib);
    dib->SetFrame(&frame.info);
    dib->UpdateGL();
    return dib;
  }
  // The record and the options it points to live only for this call.
  int DrawFitted(CYUVDIB* dib, const CKTRect& target, int mirror, const CFitViewOptions& options) {
    CFitRecord fit;
    fit.target = target;
    fit.mirror = mirror;
    fit.matrix = matrix_;
    fit.options = &options;
    return dib->DrawFitted(&fit);
  }
  // Starts the JSON object and ends with a comma, so PlanesJson has to follow directly. Margins
  // are in frame pixels, in the order left, top, right, bottom.
  static std::string Head(int w, int h, const CKTRect& target, int mirror, const int margins[4],
                          int alpha, int obscure) {
    std::ostringstream out;
    out << "{\"w\":" << w << ",\"h\":" << h << ",\"bg\":[" << kBg[0] << "," << kBg[1] << ","
        << kBg[2] << "," << kBg[3] << "],\"target\":[" << target.x << "," << target.y << ","
        << target.width << "," << target.height << "],\"mirror\":" << mirror << ",\"margins\":["
        << margins[0] << "," << margins[1] << "," << margins[2] << "," << margins[3]
        << "],\"alpha\":" << alpha << ",\"obscure\":" << obscure << ",";
    return out.str();
  }

  Matrix4 matrix_;
  std::vector<CYUVDIB*> dibs_;
};

TEST_F(YUVDIBTest, FittedDrawsMatchTheModel) {
  const TestFrame even(20, 10, 0);
  const TestFrame odd(21, 9, 5);
  const int none[4] = {0, 0, 0, 0};
  std::vector<Case> cases;
  struct Layout {
    const char* label;
    int mode;
    const TestFrame* frame;
    CKTRect target;
    int mirror;
    int alpha;
    int obscure;
    int crop[4];  // view crop window, per mille (left, top, right, bottom)
    int tolerance;
  };
  // Quarter turns, modes 3 and 4, swap the sides of the target: the 20 x 10 frame fills 10 x 20,
  // which keeps the scale at 1:1.
  const Layout layouts[] = {
      {"planar 1:1", 0, &even, {0, 0, 20, 10}, 0, 255, 0, {0, 0, 0, 0}, 3},
      {"semi-planar 1:1", 1, &even, {0, 0, 20, 10}, 0, 255, 0, {0, 0, 0, 0}, 3},
      {"planar odd", 0, &odd, {0, 0, 21, 9}, 0, 255, 0, {0, 0, 0, 0}, 3},
      {"semi-planar odd", 1, &odd, {0, 0, 21, 9}, 0, 255, 0, {0, 0, 0, 0}, 3},
      {"turned 180", 0, &even, {0, 0, 20, 10}, 2, 255, 0, {0, 0, 0, 0}, 3},
      {"turned clockwise", 0, &even, {0, 0, 10, 20}, 3, 255, 0, {0, 0, 0, 0}, 3},
      {"turned counter-clockwise", 1, &even, {0, 0, 10, 20}, 4, 255, 0, {0, 0, 0, 0}, 3},
      {"mirrored", 1, &even, {0, 0, 20, 10}, 5, 255, 0, {0, 0, 0, 0}, 3},
      {"crop window", 0, &even, {0, 0, 10, 10}, 0, 255, 0, {250, 0, 750, 1000}, 3},
      {"blended", 0, &even, {2, 3, 20, 10}, 0, 128, 0, {0, 0, 0, 0}, 3},
      {"semi-planar blended", 1, &odd, {0, 0, 21, 9}, 0, 100, 0, {0, 0, 0, 0}, 3},
      {"obscured", 1, &even, {0, 0, 20, 10}, 0, 255, 255, {0, 0, 0, 0}, 3},
      {"half obscured", 1, &even, {0, 0, 20, 10}, 0, 200, 128, {0, 0, 0, 0}, 3},
      {"scaled up", 0, &even, {0, 0, 48, 24}, 0, 255, 0, {0, 0, 0, 0}, 5},
  };
  for (const Layout& layout : layouts) {
    CYUVDIB* dib = Make(layout.mode, *layout.frame);
    // The oracle takes the crop as pixel margins and the draw takes it per mille through the
    // options, so both come from the same layout. The window from 250 to 750 keeps 10 of 20
    // columns, which matches the 10 pixel wide target.
    int margins[4] = {0, 0, 0, 0};
    CRenderObject::ApplyCrop(&margins[0], &margins[1], &margins[2], &margins[3], layout.frame->width,
                             layout.frame->height, layout.crop);
    // Two more columns and rows past the target are compared as background, so drawing over its
    // edge fails. The "blended" case compares 2 + 20 + 2 = 24 by 3 + 10 + 2 = 15 pixels.
    const int w = layout.target.x + layout.target.width + 2;
    const int h = layout.target.y + layout.target.height + 2;
    CFitViewOptions options;
    options.alpha = layout.alpha;
    options.yuvWord = layout.obscure;
    options.cropLeft = layout.crop[0];
    options.cropTop = layout.crop[1];
    options.cropRight = layout.crop[2];
    options.cropBottom = layout.crop[3];
    // Copied into locals so that the lambda can hold them by value; it runs only after this loop
    // has ended.
    const CKTRect target = layout.target;
    const int mirror = layout.mirror;
    // The pitch comes from the object after its upload, because the texture may be wider than the
    // picture.
    cases.push_back({layout.label,
                     Head(w, h, target, mirror, margins, layout.alpha, layout.obscure) +
                         layout.frame->PlanesJson(dib->GetLumaPitch()) + "}",
                     w, h, layout.tolerance, [this, dib, target, mirror, options] {
                       EXPECT_EQ(DrawFitted(dib, target, mirror, options), 1);
                     }});
  }
  (void)none;
  RunCases(gl(), cases);
}

// Planes lent through a hold are uploaded from where they are (planar mode) and draw what a
// copy of them draws; the hold is kept until a newer frame replaces the frame.
TEST_F(YUVDIBTest, LentPlanesDrawAsCopiesDo) {
  const struct {
    const char* label;
    int mode;
    TestFrame frame;
    CKTRect target;
  } cases[] = {
      {"1 x 1", 0, TestFrame(1, 1, 3), {0, 0, 6, 5}},
      {"odd, wide strides", 0, TestFrame(21, 9, 5), {0, 0, 21, 9}},
      {"odd, tight strides", 0, TestFrame(7, 5, 2, true), {0, 0, 14, 10}},
      {"even, scaled", 0, TestFrame(20, 10, 1), {0, 0, 30, 15}},
      {"semi-planar copies even when lent", 1, TestFrame(21, 9, 5), {0, 0, 21, 9}},
  };
  CFitViewOptions options;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CYUVDIB* copied = Make(c.mode, c.frame);
    CYUVDIB* lent = new CYUVDIB(c.mode);
    dibs_.push_back(lent);
    // The integer is a dummy. Only the use count matters, as it shows whether the object still
    // keeps a reference.
    auto hold = std::make_shared<int>(0);
    lent->SetFrame(&c.frame.info, hold);
    // Two references are the test's own and the object's. Semi-planar mode has to copy the planes
    // anyway, so it keeps no hold and the count stays at 1.
    EXPECT_EQ(hold.use_count(), c.mode == 0 ? 2 : 1) << "the planes are held (planar only)";
    lent->UpdateGL();
    EXPECT_EQ(lent->GetLumaPitch(), copied->GetLumaPitch());
    std::vector<uint32_t> pixels[2];
    int index = 0;
    for (CYUVDIB* dib : {copied, lent}) {
      // Both objects draw onto the same cleared frame with blending off, so the pixels can be
      // compared exactly instead of within a tolerance.
      glDisable(GL_BLEND);
      ClearFrame();
      EXPECT_EQ(DrawFitted(dib, c.target, 0, options), 1);
      pixels[index++] = gl().ReadPixels();
    }
    EXPECT_TRUE(pixels[0] == pixels[1]) << "lent planes draw other pixels than their copy";
    // Kept after the upload (a lost context uploads it again), let go when replaced.
    EXPECT_EQ(hold.use_count(), c.mode == 0 ? 2 : 1);
    // The hold must go as soon as the newer frame is set; no upload is needed for that.
    lent->SetFrame(&c.frame.info);
    EXPECT_EQ(hold.use_count(), 1);
  }
}

TEST_F(YUVDIBTest, FrameCropAndTheLastMirrorMode) {
  TestFrame frame(20, 12, 3);
  // The margins belong to the frame itself, not to the view options, so they have to be set before
  // Make hands the frame over.
  frame.info.cropBottom = 2;  // as a JPEG of 10 rows aligned to 12
  frame.info.cropLeft = 1;
  CYUVDIB* dib = Make(0, frame);
  const int margins[4] = {1, 0, 0, 2};
  CFitViewOptions options;
  // Without one column on the left and two rows at the bottom, 19 x 10 of the 20 x 12 picture
  // remains; the quarter turn makes that 10 x 19.
  const CKTRect target(0, 0, 10, 19);
  std::vector<Case> cases;
  cases.push_back({"frame margins", Head(12, 21, target, 4, margins, 255, 0) + frame.PlanesJson(20) + "}",
                   12, 21, 3, [&] {
                     // The second draw covers the first with an opaque picture, and only the final
                     // pixels are compared with the model of mode 4. If mode 1 drew anything else,
                     // the case would fail.
                     EXPECT_EQ(DrawFitted(dib, target, 4, options), 1);
                     // Mirror mode 1 keeps drawing turned counter-clockwise.
                     EXPECT_EQ(DrawFitted(dib, target, 1, options), 1);
                   }});
  RunCases(gl(), cases);
}

TEST_F(YUVDIBTest, ShaderProgramChoiceAndBlending) {
  const TestFrame frame(20, 10, 9);
  CYUVDIB* planar = Make(0, frame);
  CYUVDIB* semi = Make(1, frame);
  CShaderYUV422* shader = ShaderYUV422();
  ASSERT_NE(shader, nullptr);
  for (int i = 0; i < CShaderYUV422::kProgramCount; ++i) {
    EXPECT_TRUE(shader->GetProgram(static_cast<CShaderYUV422::Program>(i)).Use()) << "program " << i;
  }
  // Per-vertex alpha: u, v, w texture coordinates (stride 24), w = 0.5, alpha 255.
  const float pu = 20.0f / planar->GetLumaPitch();
  // Four vertices of six floats each: position, u and v, then the weight w.
  const std::vector<float> strip = {0, 0, 0, 0, 0, 0.5f, 0, 10, 0, 0, 1, 0.5f,
                                    20, 0, 0, pu, 0, 0.5f, 20, 10, 0, pu, 1, 0.5f};
  const int buffer = shadertest::MakeBuffer(strip);
  const int none[4] = {0, 0, 0, 0};
  std::vector<Case> cases;
  // The model knows one alpha for the whole picture. A weight of 0.5 on alpha 255 is 127.5, so 128
  // stands for it, and the tolerance takes up the half step.
  cases.push_back({"per-vertex alpha", Head(22, 12, CKTRect(0, 0, 20, 10), 0, none, 128, 0) +
                                           frame.PlanesJson(planar->GetLumaPitch()) + "}",
                   22, 12, 3, [&] {
                     shader->DrawPlanar(nullptr, matrix_, 255, buffer, planar->GetTextureY(),
                                        planar->GetTextureU(), planar->GetTextureV(), GL_TRIANGLE_STRIP,
                                        4, CShaderYUV422::kFlagVertexAlpha);
                     EXPECT_EQ(shader->GetLastProgram(), CShaderYUV422::kPlanarVertexAlpha);
                     EXPECT_TRUE(glIsEnabled(GL_BLEND));
                   }});
  // The render object's own draw with flag 1, as a mesh grid hands it its picture buffer
  // (triangles of x, y, z, u, v, w), in either chroma layout.
  std::vector<int> triangles;
  for (CYUVDIB* dib : {planar, semi}) {
    const float u = 20.0f / dib->GetLumaPitch();
    // Two triangles that share the diagonal from (0, 0) to (20, 10), which makes 6 vertices for
    // the same rectangle as the strip above.
    const std::vector<float> six = {0, 0,  0, 0, 0, 0.5f, 0,  10, 0, 0, 1, 0.5f, 20, 10, 0, u, 1, 0.5f,
                                    0, 0,  0, 0, 0, 0.5f, 20, 10, 0, u, 1, 0.5f, 20, 0,  0, u, 0, 0.5f};
    triangles.push_back(shadertest::MakeBuffer(six));
    const int triangleBuffer = triangles.back();
    const int program = dib == planar ? CShaderYUV422::kPlanarVertexAlpha : CShaderYUV422::kSemiPlanarVertexAlpha;
    cases.push_back({dib == planar ? "planar, flag 1" : "semi-planar, flag 1",
                     Head(22, 12, CKTRect(0, 0, 20, 10), 0, none, 128, 0) + frame.PlanesJson(dib->GetLumaPitch()) + "}",
                     22, 12, 3, [this, dib, shader, triangleBuffer, program] {
                       EXPECT_EQ(dib->Draw(nullptr, matrix_, 255, triangleBuffer, 6, 1), 1);
                       EXPECT_EQ(shader->GetLastProgram(), program);
                       EXPECT_TRUE(glIsEnabled(GL_BLEND));
                     }});
  }
  RunCases(gl(), cases);

  CFitViewOptions options;
  const CKTRect target(0, 0, 20, 10);
  // Only alpha 255 selects an opaque program without blending; 254 already blends. The obscured
  // program is expected only for semi-planar frames.
  const struct {
    CYUVDIB* dib;
    int alpha;
    int obscure;
    int program;
    bool blend;
  } choices[] = {
      {planar, 255, 0, CShaderYUV422::kPlanarOpaque, false},
      {planar, 254, 0, CShaderYUV422::kPlanar, true},
      {semi, 255, 0, CShaderYUV422::kSemiPlanarOpaque, false},
      {semi, 10, 0, CShaderYUV422::kSemiPlanar, true},
      {semi, 255, 255, CShaderYUV422::kSemiPlanarObscured, false},
      {planar, 255, 255, CShaderYUV422::kPlanarOpaque, false},  // planar has no obscured program
  };
  for (const auto& choice : choices) {
    options.alpha = choice.alpha;
    options.yuvWord = choice.obscure;
    // Blending is switched on before each draw, so an opaque draw passes only if it turns blending
    // off itself.
    glEnable(GL_BLEND);
    EXPECT_EQ(DrawFitted(choice.dib, target, 0, options), 1);
    EXPECT_EQ(shader->GetLastProgram(), choice.program);
    EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, choice.blend);
    GLint active = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &active);
    EXPECT_EQ(active, 0) << "the buffer is unbound after a draw";
  }
}

TEST_F(YUVDIBTest, UploadsTexturesAndAlignment) {
  // The width 1918 tells the two modes apart: the semi-planar luma texture is widened to 1920,
  // while the planar one keeps 1918.
  const TestFrame hd(1918, 1080, 1);
  CYUVDIB* semi = new CYUVDIB(1);
  dibs_.push_back(semi);
  EXPECT_EQ(semi->Draw(nullptr, matrix_, 255, 1, 4, 0), 0) << "nothing drawn before an upload";
  // 8 is not GL's default of 4, so a draw or upload that merely reset the alignment to the default
  // would be noticed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  semi->SetFrame(&hd.info);
  ResetGLCallCounts();
  semi->UpdateGL();
  semi->UpdateGL();  // no new frame: nothing uploaded
  GLint alignment = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 8) << "the unpack alignment is restored";
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  EXPECT_EQ(semi->GetUploadCount(), 1);
  // One upload for luma and one for the joint chroma plane; the second UpdateGL adds none.
  EXPECT_EQ(GetGLCallCounts().textureUploads, 2u);
  auto size = [](int texture) {
    GLint w = 0;
    GLint h = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    return std::make_pair(int(w), int(h));
  };
  EXPECT_EQ(size(semi->GetTextureY()), std::make_pair(1920, 1080));
  // U and V share a texel here, so the chroma texture has half the luma columns: 1920 / 2 = 960,
  // by 1080 / 2 = 540.
  EXPECT_EQ(size(semi->GetTextureUV()), std::make_pair(960, 540));
  // The same size again refills the textures; another size makes new ones.
  semi->SetFrame(&hd.info);
  ResetGLCallCounts();
  semi->UpdateGL();
  EXPECT_EQ(GetGLCallCounts().texturesGenerated, 0u);
  EXPECT_EQ(GetGLCallCounts().textureUploads, 2u);
  const TestFrame small(64, 36, 2);
  semi->SetFrame(&small.info);
  ResetGLCallCounts();
  semi->UpdateGL();
  EXPECT_EQ(GetGLCallCounts().texturesGenerated, 2u);
  EXPECT_EQ(size(semi->GetTextureY()), std::make_pair(64, 36));

  CYUVDIB* planar = Make(0, hd);
  EXPECT_EQ(size(planar->GetTextureY()), std::make_pair(1918, 1080));
  EXPECT_EQ(size(planar->GetTextureU()), std::make_pair(959, 540));
}

TEST_F(YUVDIBTest, QuadRebuiltOnceWhenTheCropChanges) {
  const TestFrame frame(40, 20, 4);
  CYUVDIB* dib = Make(0, frame);
  kttest::ReportRecorder recorder;
  CFitViewOptions options;
  const CKTRect target(0, 0, 40, 20);
  // Reset after the upload in Make, so the buffer count covers only the quads made by the draws
  // below.
  ResetGLCallCounts();
  EXPECT_EQ(DrawFitted(dib, target, 0, options), 1);
  EXPECT_EQ(DrawFitted(dib, target, 0, options), 1);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 1u) << "the same view uploads its quad once";
  // The window drops the top 100 per mille, 2 of the 20 rows. The first draw with it makes a new
  // quad and the second reuses it, which brings the total to 2.
  options.cropLeft = 0;
  options.cropTop = 100;
  options.cropRight = 1000;
  options.cropBottom = 1000;
  EXPECT_EQ(DrawFitted(dib, target, 0, options), 1);
  EXPECT_EQ(DrawFitted(dib, target, 0, options), 1);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 2u);
  int crops = 0;
  // A match adds 1, so the sum is the number of log lines about a changed crop, and it must be one
  // although two draws used the new crop.
  for (const std::string& line : recorder.LogLines()) crops += line.find("Crop Changed") != std::string::npos;
  EXPECT_EQ(crops, 1);
  EXPECT_TRUE(recorder.LogContains("Vtx Buf Created"));
  // A frame of another size brings a new texture extent: the quad is made again.
  const TestFrame other(36, 20, 4);
  dib->SetFrame(&other.info);
  dib->UpdateGL();
  EXPECT_EQ(DrawFitted(dib, target, 0, options), 1);
  EXPECT_EQ(GetGLCallCounts().bufferDataUploads, 3u);
}

TEST_F(YUVDIBTest, OversizedAndEmptyFramesAreRefused) {
  kttest::ReportRecorder recorder;
  CYUVDIB* dib = Make(0, TestFrame(32, 16));
  // One column over the largest width of 4096, and below it one row over the largest height of
  // 2500.
  const TestFrame wide(4097, 2);
  const TestFrame high(2, 2501);
  TestFrame empty(2, 2);
  // Only the description is emptied; the planes behind it are still those of a 2 x 2 frame.
  empty.info.width = 0;
  TestFrame narrowStride(32, 4);
  // A frame 32 wide has 16 chroma columns, so a U stride of 8 cannot hold a row.
  narrowStride.info.strides[1] = 8;
  // The cast gives all list entries one type, because `empty` is not const and the element type
  // could not be deduced otherwise.
  for (const TestFrame* frame : {&wide, &high, static_cast<const TestFrame*>(&empty)}) dib->SetFrame(&frame->info);
  EXPECT_EQ(recorder.AssertionCount(), 3);
  dib->SetFrame(&narrowStride.info);
  dib->SetFrame(nullptr);
  int w = 0;
  int h = 0;
  dib->GetSize(&w, &h);
  EXPECT_EQ(w, 32) << "the previous frame stays";
  EXPECT_EQ(h, 16);
  // The limits are inclusive. The new size is reported as soon as the frame is set, without an
  // upload.
  const TestFrame largest(4096, 2500);
  dib->SetFrame(&largest.info);
  dib->GetSize(&w, &h);
  EXPECT_EQ(w, 4096);
  EXPECT_EQ(h, 2500);
  // Still three: the short stride and the null frame were refused without raising an assertion.
  EXPECT_EQ(recorder.AssertionCount(), 3);
}

TEST_F(YUVDIBTest, SnapshotsDecodeToTheFrame) {
  ASSERT_TRUE(kttest::ProgramAvailable("djpeg", "libjpeg-turbo-progs"));
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  kttest::TempDir dir;
  // Variant 0 is planar and copied, 1 is semi-planar, and 2 is planar with lent planes.
  for (int variant : {0, 1, 2}) {
    const int mode = variant == 1 ? 1 : 0;
    const bool lent = variant == 2;
    // A smooth picture, so quality 95 keeps it close.
    TestFrame frame(70, 38);
    for (int r = 0; r < 38; ++r) {
      // Values end at 30 + 138 + 37 = 205, so nothing wraps and there are no sharp edges for the
      // JPEG to blur.
      for (int c = 0; c < 70; ++c) frame.y[r * frame.info.strides[0] + c] = static_cast<uint8_t>(30 + c * 2 + r);
    }
    for (int r = 0; r < 19; ++r) {
      for (int c = 0; c < 35; ++c) {
        // U changes only along the columns and V only along the rows, so swapped or shifted chroma
        // shows up as a large difference.
        frame.u[r * frame.info.strides[1] + c] = static_cast<uint8_t>(60 + c * 3);
        frame.v[r * frame.info.strides[2] + c] = static_cast<uint8_t>(200 - r * 4);
      }
    }
    CYUVDIB* dib = new CYUVDIB(mode);
    dibs_.push_back(dib);
    EXPECT_EQ(dib->EncodeSnapshot(2), nullptr) << "no frame yet";
    if (lent) {
      dib->SetFrame(&frame.info, std::make_shared<int>(0));
    } else {
      dib->SetFrame(&frame.info);
    }
    // An argument of 1 gives no snapshot even when a frame is set.
    EXPECT_EQ(dib->EncodeSnapshot(1), nullptr);
    // The caller owns the buffer. No UpdateGL has run, so the snapshot comes from the planes in
    // memory and not from textures.
    std::unique_ptr<CDataBuffer> jpeg(dib->EncodeSnapshot(2));
    ASSERT_TRUE(jpeg);
    const std::string path = dir.File("snap.jpg");
    {
      FILE* file = std::fopen(path.c_str(), "wb");
      std::fwrite(jpeg->GetData(), 1, static_cast<size_t>(jpeg->GetLength()), file);
      // Closing flushes the data, so it must happen before the two decoders open the file.
      std::fclose(file);
    }
    std::string output;
    // Here only the exit status counts, as a second opinion that the file decodes; the sample
    // values are taken from ffmpeg's output.
    ASSERT_EQ(std::system(("djpeg -outfile " + dir.File("snap.ppm") + " " + path).c_str()), 0);
    const int pitch = dib->GetLumaPitch();
    // The full-range 4:2:0 format matches what a JPEG stores, so samples need no range conversion.
    // The -y lets later variants replace the file of the one before.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + path + " -f rawvideo -pix_fmt yuvj420p " +
                           dir.File("snap.yuv")).c_str()),
              0);
    FILE* raw = std::fopen(dir.File("snap.yuv").c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    // The snapshot is as wide as the luma pitch. For a pitch of 70 that is 70 * 38 + 2 * 35 * 19 =
    // 3990 bytes, and a shorter file fails the read below.
    std::vector<uint8_t> planes(static_cast<size_t>(pitch) * 38 + 2 * (pitch / 2) * 19);
    ASSERT_EQ(std::fread(planes.data(), 1, planes.size(), raw), planes.size()) << "snapshot size";
    std::fclose(raw);
    double worst = 0;
    for (int r = 0; r < 38; ++r) {
      for (int c = 0; c < 70; ++c) {
        // Only the 70 picture columns are compared; columns added by the pitch are skipped.
        worst = std::max(worst, std::fabs(double(planes[r * pitch + c]) - frame.y[r * frame.info.strides[0] + c]));
      }
    }
    // The raw file stores the planes one after another without padding: luma, then U, then V.
    const uint8_t* u = planes.data() + pitch * 38;
    const uint8_t* v = u + (pitch / 2) * 19;
    for (int r = 0; r < 19; ++r) {
      for (int c = 0; c < 35; ++c) {
        // True 4:2:0: chroma row r of the snapshot is chroma row r of the frame.
        worst = std::max(worst, std::fabs(double(u[r * (pitch / 2) + c]) - frame.u[r * frame.info.strides[1] + c]));
        worst = std::max(worst, std::fabs(double(v[r * (pitch / 2) + c]) - frame.v[r * frame.info.strides[2] + c]));
      }
    }
    // One limit for the largest error in all three planes; JPEG is lossy, so up to 6 levels are
    // accepted.
    EXPECT_LE(worst, 6.0) << "mode " << mode << (lent ? ", lent planes" : "");
  }
}

}  // namespace
