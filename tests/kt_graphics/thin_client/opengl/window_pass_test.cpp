// The whole-viewport passes on real pixels: the Kawase blur between two frame buffers, the
// cross-fade and the copy, each read back and compared with the numpy model of
// tools/oracles/window_pass_oracle.py; the discard of the blur target with and without GL
// offering it.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gl_calls.h"
#include "shader_set.h"
#include "shader_test_util.h"
#include "shader_window_pass.h"
#include "test_support.h"

namespace {

using shadertest::ShaderSetTest;

// Words 0xAABBGGRR in GL row order (bottom row first).
using Picture = std::vector<uint32_t>;

// Sharp edges and strong values at the borders, so clamp-to-edge and every channel matter.
Picture Pattern(int width, int height, uint32_t seed) {
  Picture texels(static_cast<size_t>(width * height));
  uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The unsigned multiply-and-add wraps modulo 2^32, so a seed gives the same picture on every
      // run. Two pictures that must differ, such as the pair for the cross-fade, need different
      // seeds.
      state = state * 1664525u + 1013904223u;
      uint32_t word = state;
      // The border is set before the checker, and the order shows in the result. At (0, 0) red and
      // blue become 255, then patch sum 0 is even and clears blue and green, leaving pure red. At
      // (0, 3) the sum is 1, so red and blue both stay 255.
      if (x == 0 || y == height - 1) word |= 0x00FF00FFu;   // bright red/blue left and top
      // Patches are 4 pixels wide and 3 high; the mask keeps only the alpha and red bytes of the
      // word.
      if ((x / 4 + y / 3) % 2 == 0) word &= 0xFF0000FFu;    // checker of dark patches
      texels[static_cast<size_t>(y * width + x)] = word;
    }
  }
  return texels;
}

// Decimal words in brackets form a JSON array that can be pasted into a case line; an empty
// picture gives "[]".
std::string Words(const Picture& p) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < p.size(); ++i) out << (i ? "," : "") << p[i];
  out << "]";
  return out.str();
}

// One answer line of the oracle per case.
std::vector<std::string> AskOracle(const std::vector<std::string>& cases) {
  std::string input;
  // A newline ends a case, so the JSON of a case must not contain one. All cases go to a single
  // run of the script, and the answers are matched to them by position.
  for (const std::string& c : cases) input += c + "\n";
  bool ok = false;
  const std::string answer =
      kttest::RunPythonWithInput("tools/oracles/window_pass_oracle.py", {}, input, &ok);
  EXPECT_TRUE(ok) << "the window-pass oracle failed: it needs /usr/bin/python3 with numpy "
                     "(Debian package python3-numpy)\n"
                  << answer;
  std::vector<std::string> lines;
  std::istringstream in(answer);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // EXPECT is used because the fatal ASSERT forms cannot be used in a function that returns a
  // value. The resize below then fills up absent answers with empty strings, so callers may index
  // one entry per case even after a failure.
  EXPECT_EQ(lines.size(), cases.size());
  lines.resize(cases.size());
  return lines;
}

// Counts pixels whose channels differ from the hex bytes by more than `tolerance`.
int Mismatches(const Picture& got, const std::string& hex, int tolerance, std::string* first) {
  const std::vector<unsigned char> want = kttest::FromHex(hex);
  if (want.size() != got.size() * 4) {
    *first = "size differs";
    // Counting every pixel as wrong makes the callers' comparison with 0 fail, and no byte of the
    // short answer is indexed.
    return static_cast<int>(got.size());
  }
  int count = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    for (int ch = 0; ch < 4; ++ch) {
      // Channel 0 is the lowest byte, red. The word 0xFF336699 yields 0x99, 0x66, 0x33, 0xFF for
      // channels 0 to 3, the order in which the hex bytes stand.
      const int g = static_cast<int>((got[i] >> (8 * ch)) & 0xFF);
      if (std::abs(g - want[i * 4 + ch]) > tolerance) {
        if (count == 0) {
          std::ostringstream text;
          text << "first at pixel " << i << " channel " << ch << ": got " << g << " want "
               << static_cast<int>(want[i * 4 + ch]);
          *first = text.str();
        }
        ++count;
        // A pixel counts once however many of its channels are off, and `first` keeps describing
        // the earliest one.
        break;
      }
    }
  }
  return count;
}

// Gives each test textures that are also frame buffers. The frame buffer binding and viewport
// found at the start are put back at the end, and whatever MakeTarget created is recorded in
// targets_ and deleted there, so tests free nothing themselves.
class WindowPassTest : public ShaderSetTest {
 protected:
  // Plain GL names without ownership: copies are free to pass around, and deletion goes through
  // targets_ alone.
  struct Target {
    unsigned texture = 0;
    unsigned frameBuffer = 0;
  };

  void SetUp() override {
    ShaderSetTest::SetUp();
    // This must come before the first MakeTarget, which returns to the saved binding after setting
    // up its own frame buffer.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFrameBuffer_);
    glGetIntegerv(GL_VIEWPORT, savedViewport_);
    // A fatal failure in SetUp keeps the test body from running, so the tests call through these
    // pointers without checking them again.
    ASSERT_NE(ShaderBlit(), nullptr);
    ASSERT_NE(ShaderBlurKawase(), nullptr);
    ASSERT_NE(ShaderOES(), nullptr);
  }

  void TearDown() override {
    // One test turns the discard off and does not turn it on again itself. Resetting it here works
    // even when that test stops at a failed ASSERT.
    ForceGLInvalidateFramebufferMissing(false);
    for (const Target& t : targets_) {
      glDeleteFramebuffers(1, &t.frameBuffer);
      glDeleteTextures(1, &t.texture);
    }
    // Deleting the bound frame buffer makes GL fall back to binding 0, so the saved one is bound
    // only after the deletions.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFrameBuffer_));
    glViewport(savedViewport_[0], savedViewport_[1], savedViewport_[2], savedViewport_[3]);
    glActiveTexture(GL_TEXTURE0);
    ShaderSetTest::TearDown();
  }

  // An RGBA8 texture holding `texels`, clamped at the edges, as the colour of a frame buffer.
  Target MakeTarget(int width, int height, const Picture& texels, bool linear) {
    Target t;
    glGenTextures(1, &t.texture);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    // Setting the minifying filter is required, not just a choice: GL's default expects mipmaps,
    // and a texture with level 0 alone would be incomplete. The blur tests ask for linear
    // filtering, the cross-fade and copy tests for nearest.
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The bytes are read as R, G, B, A, which on a little-endian machine is the word 0xAABBGGRR.
    // Rows are 4 * width bytes long, so the default unpack alignment of 4 inserts no padding.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &t.frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFrameBuffer_));
    targets_.push_back(t);
    return t;
  }

  static Picture Read(const Target& t, int width, int height) {
    // The target stays bound as the frame buffer afterwards, so code that draws after a read must
    // bind the frame buffer it wants.
    Picture pixels(static_cast<size_t>(width * height));
    glBindFramebuffer(GL_FRAMEBUFFER, t.frameBuffer);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }

  GLint savedFrameBuffer_ = 0;
  GLint savedViewport_[4] = {};
  std::vector<Target> targets_;
};

constexpr int kW = 24;
constexpr int kH = 16;

TEST_F(WindowPassTest, KawasePassesMatchTheModelAndEndInTheExpectedFrameBuffer) {
  struct Case {
    int passes;
    float spread;
    int index;  // 1 pass: frame buffer 0, then alternating
  } const cases[] = {{1, 2.0f, 0}, {2, 2.0f, 1}, {3, 1.0f, 0}, {6, 2.0f, 1}};
  const Picture source = Pattern(kW, kH, 7);
  std::vector<std::string> json;
  for (const Case& c : cases) {
    std::ostringstream line;
    line << "{\"kind\":\"kawase\",\"w\":" << kW << ",\"h\":" << kH << ",\"texels\":"
         << Words(source) << ",\"passes\":" << c.passes << ",\"spread\":" << c.spread << "}";
    json.push_back(line.str());
  }
  const std::vector<std::string> expected = AskOracle(json);
  const Picture zero(static_cast<size_t>(kW * kH), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.passes);
    const Target t0 = MakeTarget(kW, kH, zero, true);
    // Both targets are made anew for each case, because from the second pass on the blur also
    // overwrites the one that held the source.
    const Target t1 = MakeTarget(kW, kH, source, true);
    // Leave state the pass must switch off.
    glEnable(GL_BLEND);
    // With a 1 x 1 scissor left on, a pass could change only the pixel at (0, 0), and the
    // comparison below would fail almost everywhere.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    ResetGLCallCounts();
    const int index = ShaderBlurKawase()->Blur({t0.frameBuffer, t1.frameBuffer},
                                               {t0.texture, t1.texture}, kW, kH, c.passes, c.spread);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    // The source lies in t1 and the first pass draws into t0, so the result index is (passes - 1)
    // % 2: 0 for 3 passes, 1 for 6.
    EXPECT_EQ(index, c.index);
    // Every pass after the first discards the target it is about to overwrite.
    EXPECT_EQ(GetGLCallCounts().framebufferInvalidations, static_cast<uint64_t>(c.passes - 1));
    // An answer is the index, a space, then the pixels in hex. The check has to be fatal: on an
    // empty answer substr(2) below would throw.
    ASSERT_EQ(expected[i].substr(0, 2), std::to_string(c.index) + " ");
    std::string first;
    // The targets store 8 bits per channel, so every pass can round once more; the tolerance
    // therefore equals the number of passes.
    EXPECT_EQ(Mismatches(Read(index == 0 ? t0 : t1, kW, kH), expected[i].substr(2), c.passes, &first), 0)
        << first;
    if (c.passes == 1) {
      // One pass draws only into frame buffer 0: the source is untouched.
      EXPECT_EQ(Read(t1, kW, kH), source);
    }
  }
}

TEST_F(WindowPassTest, KawaseWithoutTheDiscardGivesTheSamePicture) {
  EXPECT_TRUE(GLInvalidateFramebufferOffered()) << "Mesa offers glInvalidateFramebuffer";
  ForceGLInvalidateFramebufferMissing(true);
  EXPECT_FALSE(GLInvalidateFramebufferOffered());
  const Picture source = Pattern(kW, kH, 11);
  std::ostringstream line;
  line << "{\"kind\":\"kawase\",\"w\":" << kW << ",\"h\":" << kH << ",\"texels\":"
       << Words(source) << ",\"passes\":3,\"spread\":2}";
  const std::string expected = AskOracle({line.str()})[0];
  ASSERT_EQ(expected.substr(0, 2), "0 ");
  const Target t0 = MakeTarget(kW, kH, Picture(static_cast<size_t>(kW * kH), 0), true);
  const Target t1 = MakeTarget(kW, kH, source, true);
  ResetGLCallCounts();
  const unsigned attachment = GL_COLOR_ATTACHMENT0;
  // The wrapper itself must decline and report false. The counters were reset just before, so the
  // zero checked below covers this call as well as the blur.
  EXPECT_FALSE(GLInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &attachment));
  EXPECT_EQ(ShaderBlurKawase()->Blur({t0.frameBuffer, t1.frameBuffer}, {t0.texture, t1.texture},
                                     kW, kH, 3, 2.0f),
            0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(GetGLCallCounts().framebufferInvalidations, 0u);
  std::string first;
  EXPECT_EQ(Mismatches(Read(t0, kW, kH), expected.substr(2), 3, &first), 0) << first;
}

TEST_F(WindowPassTest, KawaseRefusesEmptySizesAndPassCounts) {
  struct Case {
    int width, height, passes;
  } const cases[] = {{0, kH, 2}, {kW, 0, 2}, {kW, kH, 0}, {-3, kH, 2}, {kW, -1, 2}, {kW, kH, -4}};
  // A refusal returns 0, which is also the index of a successful single pass. The return value
  // cannot tell them apart, so the marker and the source are read back to show that nothing was
  // drawn.
  const Picture marker(static_cast<size_t>(kW * kH), 0xFF336699u);
  const Picture source = Pattern(kW, kH, 3);
  const Target t0 = MakeTarget(kW, kH, marker, true);
  const Target t1 = MakeTarget(kW, kH, source, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " passes " << c.passes);
    EXPECT_EQ(ShaderBlurKawase()->Blur({t0.frameBuffer, t1.frameBuffer},
                                       {t0.texture, t1.texture}, c.width, c.height, c.passes, 2.0f),
              0);
    EXPECT_EQ(Read(t0, kW, kH), marker);
    EXPECT_EQ(Read(t1, kW, kH), source);
  }
}

TEST_F(WindowPassTest, DrawMixCrossFadesWithBlendingAndDepthOffAndEndsOnUnitZero) {
  constexpr int kMW = 16, kMH = 8;
  const Picture a = Pattern(kMW, kMH, 21), b = Pattern(kMW, kMH, 99);
  const Target ta = MakeTarget(kMW, kMH, a, false);
  const Target tb = MakeTarget(kMW, kMH, b, false);
  const Target out = MakeTarget(kMW, kMH, Picture(static_cast<size_t>(kMW * kMH), 0), false);
  struct Case {
    int level;
    // At the two end levels the result must be exact; in the middle, rounding may move a channel
    // by one.
    int tolerance;
  } const cases[] = {{0, 0}, {128, 1}, {255, 0}};
  std::vector<std::string> json;
  for (const Case& c : cases) {
    // The sizes are spelled out in the JSON and must be changed together with kMW and kMH.
    json.push_back("{\"kind\":\"mix\",\"w\":16,\"h\":8,\"t1\":" + Words(a) + ",\"t2\":" +
                   Words(b) + ",\"level\":" + std::to_string(c.level) + "}");
  }
  const std::vector<std::string> expected = AskOracle(json);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].level);
    glBindFramebuffer(GL_FRAMEBUFFER, out.frameBuffer);
    glViewport(0, 0, kMW, kMH);
    glEnable(GL_BLEND);
    // `out` is not cleared between levels, so additive blending left on would add the previous
    // result to the next one and show in the pixels.
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_DEPTH_TEST);
    glActiveTexture(GL_TEXTURE3);
    ShaderBlit()->DrawMix(static_cast<int>(ta.texture), static_cast<int>(tb.texture), cases[i].level);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE0);
    std::string first;
    EXPECT_EQ(Mismatches(Read(out, kMW, kMH), expected[i], cases[i].tolerance, &first), 0) << first;
  }
}

TEST_F(WindowPassTest, DrawCopiesUnderTheCallersBlendStateWithABufferLeftBound) {
  constexpr int kMW = 16, kMH = 8;
  const Picture texels = Pattern(kMW, kMH, 5);
  const Target src = MakeTarget(kMW, kMH, texels, false);
  const Target out = MakeTarget(kMW, kMH, Picture(static_cast<size_t>(kMW * kMH), 0), false);
  const std::string expected = AskOracle({"{\"kind\":\"blit\",\"w\":16,\"h\":8,\"texels\":" +
                                          Words(texels) + ",\"bg\":[40,80,120,255]}"})[0];
  glBindFramebuffer(GL_FRAMEBUFFER, out.frameBuffer);
  glViewport(0, 0, kMW, kMH);
  // The same colour as "bg" in the oracle's case. With a source red of 255 and alpha 128, the
  // blend gives 255 * 0.502 + 40 * 0.498, about 148.
  glClearColor(40 / 255.0f, 80 / 255.0f, 120 / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // A stray array buffer would turn the client-memory table into offsets into it.
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(shadertest::MakeBuffer({9, 9, 9, 9})));
  ShaderBlit()->Draw(static_cast<int>(src.texture));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Unlike DrawMix, the copy must leave blending as the caller set it.
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  glDisable(GL_BLEND);
  std::string first;
  EXPECT_EQ(Mismatches(Read(out, kMW, kMH), expected, 1, &first), 0) << first;
}

TEST_F(WindowPassTest, OESDrawLeavesTheFrameAlone) {
  const Picture marker(64, 0xFF204060u);
  const Target out = MakeTarget(8, 8, marker, false);
  glBindFramebuffer(GL_FRAMEBUFFER, out.frameBuffer);
  glViewport(0, 0, 8, 8);
  Matrix4 matrix;
  shadertest::PixelMatrix(matrix);
  // Three vertices of x, y, z, u, v: a triangle over half of the 8 x 8 frame, so a draw that did
  // reach the frame would have pixels to change.
  const int buffer = shadertest::MakeBuffer({0, 0, 0, 0, 0, 8, 0, 0, 1, 0, 0, 8, 0, 0, 1});
  ShaderOES()->Draw(nullptr, matrix, 255, buffer, static_cast<int>(out.texture), GL_TRIANGLES, 3,
                    GL_ONE, GL_ZERO, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(Read(out, 8, 8), marker);
}

}  // namespace
