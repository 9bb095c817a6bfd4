/*
 * Sets up shader tests and checks what they draw against an outside model. A test builds PixelCase
 * values with the helpers here, each holding a JSON line for the oracle and a draw function for
 * GL. RunPixelCases sends all the lines to one Python run, then draws the cases in the same order
 * and compares the pixels. ShaderSetTest makes the shader set before each test and frees it, with
 * the test's buffers, while the context still exists.
 */
#include "shader_test_util.h"

#include <GL/glew.h>

#include <cstdio>
#include <sstream>

#include "dibdc.h"
#include "gl_es.h"
#include "shader_set.h"
#include "test_support.h"

namespace shadertest {

namespace {
// Names made by MakeBuffer and not yet deleted; they mean something only in the context that made
// them.
std::vector<unsigned> g_buffers;
}

// The range is fixed at 256 x 256, OffscreenGL's default size, so pixel (128, 128) lands in the
// middle of clip space.
void PixelMatrix(float* out, float dx, float dy) {
  Matrix4 ortho;
  // This ortho takes bottom and top the other way round from glOrtho: y grows downwards.
  MatrixOrtho(0.0f, 256.0f, 0.0f, 256.0f, -1.0f, 1.0f, ortho);
  MatrixTranslate(dx, dy, 0.0f, ortho, out);
}

// The caller owns the returned object. The vector must hold at least width x height texels, as the
// copy does not check.
CGLDIB* MakeTexture(int width, int height, const std::vector<uint32_t>& texels) {
  CKTDibDC surface(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) *surface.GetPixelPtr(x, y) = texels[y * width + x];
  }
  return new CGLDIB(&surface, CGLDIB::kFlagNearest);
}

// Writes no line break, because the oracle's input has one case per line. Two texels 1 and 2 in a
// row give {"w":2,"h":1,"texels":[1,2]}.
std::string TexelsJson(int width, int height, const std::vector<uint32_t>& texels) {
  std::ostringstream out;
  out << "{\"w\":" << width << ",\"h\":" << height << ",\"texels\":[";
  for (size_t i = 0; i < texels.size(); ++i) out << (i ? "," : "") << texels[i];
  out << "]}";
  return out.str();
}

int MakeBuffer(const std::vector<float>& floats) {
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(GL_ARRAY_BUFFER, name);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats.size() * sizeof(float)),
               floats.data(), GL_STATIC_DRAW);
  // A buffer left bound would make later vertex pointers count as offsets into it.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  g_buffers.push_back(name);
  return static_cast<int>(name);
}

void DeleteBuffers() {
  if (!g_buffers.empty()) glDeleteBuffers(static_cast<GLsizei>(g_buffers.size()), g_buffers.data());
  g_buffers.clear();
}

// Gives no braces: the caller adds them around this and its own fields.
std::string CaseHead(const char* kind, int width, int height, const unsigned (&bg)[4]) {
  char head[160];
  std::snprintf(head, sizeof(head), "\"kind\":\"%s\",\"w\":%d,\"h\":%d,\"bg\":[%u,%u,%u,%u]", kind,
                width, height, bg[0], bg[1], bg[2], bg[3]);
  return head;
}

void RunPixelCases(kttest::OffscreenGL& gl, const std::vector<PixelCase>& cases, int tolerance) {
  std::string input;
  for (const PixelCase& c : cases) input += c.json + "\n";
  bool ok = false;
  const std::string answer =
      kttest::RunPythonWithInput("tools/oracles/shader_oracle.py", {}, input, &ok);
  ASSERT_TRUE(ok) << "the shader oracle failed: it needs /usr/bin/python3 with numpy "
                     "(Debian package python3-numpy)";
  std::istringstream lines(answer);
  // Answers are matched to cases by order alone, one line of hex each; an 8 x 8 case needs 256
  // bytes.
  for (const PixelCase& c : cases) {
    std::string hex;
    ASSERT_TRUE(static_cast<bool>(std::getline(lines, hex))) << c.label;
    const std::vector<unsigned char> expected = kttest::FromHex(hex);
    ASSERT_EQ(expected.size(), static_cast<size_t>(c.width * c.height * 4)) << c.label;

    // The previous case's draw may have left blending on.
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glBlendEquation(GL_FUNC_ADD);
    glClearColor(c.bg[0] / 255.0f, c.bg[1] / 255.0f, c.bg[2] / 255.0f, c.bg[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    c.draw();
    const std::vector<uint32_t> frame = gl.ReadPixels();
    int mismatches = 0;
    std::string first;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // The oracle's rows run from the top and GL's from the bottom: y = 0 in a frame 256 high
        // is row 255.
        const uint32_t got = frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
        const unsigned char* want = &expected[static_cast<size_t>(y * c.width + x) * 4];
        for (int ch = 0; ch < 4; ++ch) {
          const int g = static_cast<int>((got >> (8 * ch)) & 0xFF);
          if (std::abs(g - want[ch]) > tolerance) {
            if (mismatches == 0) {
              char text[160];
              std::snprintf(text, sizeof(text),
                            "first at (%d, %d): got %02x%02x%02x%02x want %02x%02x%02x%02x", x, y,
                            got & 0xFF, (got >> 8) & 0xFF, (got >> 16) & 0xFF, got >> 24,
                            want[0], want[1], want[2], want[3]);
              first = text;
            }
            ++mismatches;
            // One bad channel is enough, so the count is of pixels, not channels.
            break;
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << c.label << ": " << first;
  }
}

void ShaderSetTest::SetUp() {
  kttest::GLTest::SetUp();
  CreateShaderSet();
  SetGlobalAlpha(0);
  kttest::BeginTestGLCalls();  // the set is made again for every test: not the test's own
}

// Counting ends first, so the clean up is not charged to the test.
void ShaderSetTest::TearDown() {
  kttest::EndTestGLCalls();
  DeleteShaderSet();
  DeleteBuffers();
  glUseProgram(0);
  kttest::GLTest::TearDown();
}

}  // namespace shadertest
