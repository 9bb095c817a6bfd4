// Scroll areas on Mesa: children drawn through the content offset, the overhang of type 37
// with culling, sticky headers pinned at the top edge, the edge fade through its frame
// buffer (and the plain path when the content is too tall for one texture), and the edge
// fade's 18 vertices against the Python model.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "offscreen_gl.h"
#include "shader_test_util.h"
#include "clip_stack.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_rect.h"
#include "surf_scroll.h"
#include "test_support.h"

namespace {

constexpr int kSize = 256;

// A rectangle that counts its render calls (culled children are never called).
class CountingRect : public CSurfRect {
 public:
  CountingRect(CSurf* parent, int id, const CKTRect& r, uint32_t color)
      : CSurfRect(parent, id, r, r, color, 1) {}
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override {
    ++renders;
    return CSurfRect::Render(alpha, clip, matrix, pass);
  }
  int renders = 0;
};

uint32_t RowColor(int i) { return 0x0000C800u | static_cast<uint32_t>(20 + i * 30); }

// A type-30 or type-37 configuration: content, empty bars, then the type's block.
std::unique_ptr<CKTMSG> Config(int code, int cw, int ch, int overhangTop, int overhangBottom,
                               int fadeTop, int fadeBottom,
                               std::initializer_list<int> alphas = {255, 255, 255, 255}) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (int v : {cw, ch, cw, ch}) msg->WriteI32(v);
  for (int i = 0; i < 8; ++i) msg->WriteI32(0);
  if (code == 37) {
    msg->WriteU16(static_cast<uint16_t>(overhangTop));
    msg->WriteU16(static_cast<uint16_t>(overhangBottom));
  }
  if (code == 30) {
    for (int layout = 0; layout < 2; ++layout) {
      for (int i = 0; i < 3; ++i) msg->WriteU16(0);
      msg->WriteU8(0);
      msg->WriteU8(0);
      msg->WriteU16(0);
      msg->WriteU16(static_cast<uint16_t>(fadeTop));
      msg->WriteU16(static_cast<uint16_t>(fadeBottom));
      for (int a : alphas) msg->WriteU8(static_cast<uint8_t>(a));
    }
    msg->WriteU8(0);
    for (int i = 0; i < 4; ++i) msg->WriteI32(0);
    msg->WriteU8(0);
  }
  msg->Rewind();
  return msg;
}

class ScrollPixelTest : public shadertest::ShaderSetTest {
 protected:
  void RenderTree(CSurf* root) {
    glDisable(GL_BLEND);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4 projection;
    root->GetProjectionMatrix(projection, kSize, kSize);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kSize, kSize));
    CRenderPass pass;
    pass.stencilOwner = root;
    root->Render(255, &clip, projection, &pass);
    glDisable(GL_STENCIL_TEST);
  }
  uint32_t At(int x, int y) { return gl().PixelAt(x, y) & 0xFFFFFF; }
  static bool Near(uint32_t got, uint32_t want) {
    for (int ch = 0; ch < 3; ++ch) {
      const int g = static_cast<int>((got >> (8 * ch)) & 0xFF);
      const int w = static_cast<int>((want >> (8 * ch)) & 0xFF);
      if (std::abs(g - w) > 3) return false;
    }
    return true;
  }

  // An area at (40, 40), 160 x 160, with rows of 160 x 40 from content y 0.
  CSurfScroll* MakeArea(CSurf* root, int code, std::unique_ptr<CKTMSG> config, int rows,
                        std::vector<CountingRect*>* made) {
    auto* area = new CSurfScroll(root, 20, CKTRect(40, 40, 160, 160), CKTRect(40, 40, 160, 160),
                                 code);
    root->AddChild(area);
    area->ReadConfig(config.get(), 0);
    for (int i = 0; i < rows; ++i) {
      auto* row = new CountingRect(area, 100 + i, CKTRect(0, i * 40, 160, 40), RowColor(i));
      area->AddChild(row);
      if (made != nullptr) made->push_back(row);
    }
    return area;
  }
};

TEST_F(ScrollPixelTest, RowsDrawThroughTheOffsetIntoTheOverhangAndFarOnesAreCulled) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  std::vector<CountingRect*> rows;
  CSurfScroll* area = MakeArea(&root, 37, Config(37, 160, 400, 20, 20, 0, 0), 10, &rows);
  area->SetProperty(0x3000000, -70, 0);
  RenderTree(&root);
  // Row i lies at screen y 40 + 40 i - 70; the clip reaches 20 px above and below.
  // (The clip stack culls; pixels are cut only by a stencil clip, which type 37 has not.)
  EXPECT_TRUE(Near(At(100, 25), RowColor(1))) << "in the top overhang";
  EXPECT_TRUE(Near(At(100, 100), RowColor(3)));
  EXPECT_TRUE(Near(At(100, 215), RowColor(6))) << "in the bottom overhang";
  EXPECT_EQ(At(30, 100), 0u) << "nothing beside the area";
  // Row 0 lies 30 px above (beyond the 20 px overhang) and row 7 below: neither is drawn.
  EXPECT_EQ(rows[0]->renders, 0);
  EXPECT_EQ(rows[1]->renders, 1);
  EXPECT_EQ(rows[6]->renders, 1);
  EXPECT_EQ(rows[7]->renders, 0);
}

TEST_F(ScrollPixelTest, StickyHeadersStayAtTheTopAndThePreviousOneIsPushedUp) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  CSurfScroll* area = MakeArea(&root, 5, Config(5, 160, 800, 0, 0, 0, 0), 20, nullptr);
  auto* first = new CSurfRect(area, 50, CKTRect(0, 100, 160, 20), CKTRect(0, 100, 160, 20),
                              0x00FFFFFF, 1);
  auto* second = new CSurfRect(area, 51, CKTRect(0, 300, 160, 20), CKTRect(0, 300, 160, 20),
                               0x00FF0000, 1);
  first->SetStyle(ScrollStyle::kSticky);
  second->SetStyle(ScrollStyle::kSticky);
  area->AddChild(first);
  area->AddChild(second);
  // The first header scrolled 50 px above the top: drawn at the top edge.
  area->SetProperty(0x3000000, -150, 0);
  RenderTree(&root);
  EXPECT_EQ(At(100, 45), 0xFFFFFFu);
  EXPECT_EQ(At(100, 58), 0xFFFFFFu);
  EXPECT_EQ(At(100, 65), RowColor(4)) << "content below the pinned header";
  EXPECT_EQ(first->GetScrollOffsetY(), -50);
  EXPECT_EQ(first->GetScreenY(0, 0, 0), 40) << "input finds it where it is drawn";
  // The second header 10 px below the top: the first is pushed up to meet it.
  area->SetProperty(0x3000000, -290, 0);
  RenderTree(&root);
  EXPECT_EQ(At(100, 45), 0xFFFFFFu) << "the first's lower half";
  EXPECT_EQ(At(100, 55), 0xFF0000u) << "the second where it scrolled";
  EXPECT_EQ(first->GetScrollOffsetY(), 100 - 290 + 10);
}

TEST_F(ScrollPixelTest, EdgeFadeDrawsTheContentThroughItsFrameBuffer) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  CSurfScroll* area = MakeArea(&root, 30, Config(30, 160, 400, 0, 0, 10, 10), 10, nullptr);
  area->SetProperty(0x3000000, -40, 0);
  RenderTree(&root);
  EXPECT_NE(area->GetFrameBufferName(), CSurf::kNoGLName);
  ASSERT_NE(area->GetEdgeFadeBuffer(), nullptr);
  // Screen y 100 is view y 60, content y 100: row 2.
  EXPECT_TRUE(Near(At(100, 100), RowColor(2))) << std::hex << At(100, 100);
  EXPECT_TRUE(Near(At(100, 45), RowColor(1))) << "content y 45: row 1 " << std::hex << At(100, 45);
  EXPECT_TRUE(Near(At(100, 195), RowColor(4))) << "content y 195: row 4 " << std::hex << At(100, 195);
  // Content that fits: the plain path, and the frame buffer goes.
  area->AnimateCommand(0xA000000, 160, 160, 0);
  RenderTree(&root);
  EXPECT_EQ(area->GetFrameBufferName(), CSurf::kNoGLName);
  EXPECT_TRUE(Near(At(100, 100), RowColor(2)));
}

TEST_F(ScrollPixelTest, EdgeFadeBandsRampAsTheNumpyModelSays) {
  // Rows of one colour, bands of 20 px above and below the view fading from 0 outside to
  // 255 at the view's edges.
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  auto* area = new CSurfScroll(&root, 20, CKTRect(40, 40, 160, 160), CKTRect(40, 40, 160, 160), 30);
  root.AddChild(area);
  area->ReadConfig(Config(30, 160, 400, 0, 0, 20, 20, {0, 255, 255, 0}).get(), 0);
  for (int i = 0; i < 10; ++i) {
    area->AddChild(new CSurfRect(area, 100 + i, CKTRect(0, i * 40, 160, 40),
                                 CKTRect(0, i * 40, 160, 40), 0x003264C8u, 1));
  }
  area->SetProperty(0x3000000, -100, 0);
  RenderTree(&root);
  ASSERT_NE(area->GetFrameBufferName(), CSurf::kNoGLName);
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput(
      "tools/oracles/scroll_oracle.py", {},
      R"({"edgeramp":{"fade":[20,20,0,255,255,0],"colour":[200,100,50]}})" "\n", &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream words(out);
  std::string word;
  std::vector<int> top, bottom;
  std::vector<int>* into = nullptr;
  while (words >> word) {
    if (word == "top") into = &top;
    else if (word == "bottom") into = &bottom;
    else if (word != "|" && into != nullptr) into->push_back(std::stoi(word));
  }
  ASSERT_EQ(top.size(), 60u);
  ASSERT_EQ(bottom.size(), 60u);
  auto check = [&](const std::vector<int>& want, int firstY, const char* band) {
    for (int row = 0; row < 20; ++row) {
      const uint32_t got = At(120, firstY + row);
      for (int ch = 0; ch < 3; ++ch) {
        const int g = static_cast<int>((got >> (8 * ch)) & 0xFF);
        // Half a ramp step (200 / 20 / 2) and rounding: the projection may place the band
        // half a pixel off the model's row centres.
        EXPECT_NEAR(g, want[static_cast<size_t>(row) * 3 + ch], 7)
            << band << " row " << row << " channel " << ch;
      }
    }
  };
  check(top, 20, "top");
  check(bottom, 200, "bottom");
  EXPECT_TRUE(Near(At(120, 120), 0x003264C8u)) << "the view itself at full alpha";
}

TEST_F(ScrollPixelTest, ContentTooTallForATextureDrawsWithoutTheFade) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  ASSERT_GT(maxSize, 0);
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  CSurfScroll* area =
      MakeArea(&root, 30, Config(30, 160, maxSize + 1000, 0, 0, 10, 10), 10, nullptr);
  kttest::ReportCapture log;
  RenderTree(&root);
  EXPECT_TRUE(area->EdgeFadeFailed(0));
  EXPECT_EQ(area->GetFrameBufferName(), CSurf::kNoGLName);
  EXPECT_TRUE(Near(At(100, 60), RowColor(0))) << "the plain path drew the rows";
  const size_t lines = log.LogLines().size();
  RenderTree(&root);
  EXPECT_TRUE(Near(At(100, 60), RowColor(0)));
  EXPECT_EQ(log.LogLines().size(), lines) << "the failure is remembered, not retried";
}

// A carousel of five cards (the centre one in focus, the others shifted, turned, scaled
// and faded by their distance) and a desk-top list with its track and round thumb part way
// down, against the reviewed golden picture.
TEST_F(ScrollPixelTest, CarouselAndBarsMatchTheGolden) {
  CSurf root(nullptr, 1, CKTRect(0, 0, kSize, kSize), CKTRect(0, 0, kSize, kSize), 0);
  auto* carousel = new CSurfScroll(&root, 20, CKTRect(0, 20, 256, 110), CKTRect(0, 20, 256, 110), 30);
  root.AddChild(carousel);
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (int v : {5 * 80, 110, 5 * 80, 110}) msg->WriteI32(v);
  for (int i = 0; i < 8; ++i) msg->WriteI32(0);
  for (int layout = 0; layout < 2; ++layout) {
    // F 20, H 90, M 30, A 96, R 50 degrees, S 600 per mille; no fades.
    for (int v : {20, 90, 30}) msg->WriteU16(static_cast<uint16_t>(v));
    msg->WriteU8(96);
    msg->WriteU8(50);
    msg->WriteU16(600);
    for (int i = 0; i < 2; ++i) msg->WriteU16(0);
    for (int i = 0; i < 4; ++i) msg->WriteU8(0);
  }
  msg->WriteU8(0);
  for (int i = 0; i < 4; ++i) msg->WriteI32(0);
  msg->WriteU8(0);
  msg->Rewind();
  carousel->ReadConfig(msg.get(), 0);
  const uint32_t colors[5] = {0x00C83232, 0x0032C832, 0x003232C8, 0x00C8C832, 0x0032C8C8};
  for (int i = 0; i < 5; ++i) {
    carousel->AddChild(new CSurfRect(carousel, 100 + i, CKTRect(i * 80 + 10, 15, 60, 80),
                                     CKTRect(i * 80 + 10, 15, 60, 80), colors[i], 1));
  }
  // Card 2 (centre x 200) in the middle of the 256 px view.
  carousel->SetProperty(0x2000000, 128 - 200, 0);

  auto* list = new CSurfScrollDeskTop(&root, 30, CKTRect(60, 140, 140, 100), CKTRect(60, 140, 140, 100));
  list->SetStyle(ScrollStyle::kVerticalBar);
  root.AddChild(list);
  auto desk = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (int v : {140, 400, 140, 400}) desk->WriteI32(v);
  desk->WriteI32(12 << 24);  // vertical bar 12 px wide
  for (int i = 0; i < 7; ++i) desk->WriteI32(0);
  desk->WriteI32(0);
  desk->WriteI32(5);
  desk->WriteI32(static_cast<int32_t>(0xFFF0F0F0u));
  desk->WriteI32(static_cast<int32_t>(0x80404040u));
  desk->Rewind();
  list->ReadConfig(desk.get(), 0);
  for (int i = 0; i < 10; ++i) {
    list->AddChild(new CSurfRect(list, 200 + i, CKTRect(0, i * 40, 140, 40),
                                 CKTRect(0, i * 40, 140, 40), RowColor(i), 1));
  }
  list->SetProperty(0x3000000, -150, 0);
  RenderTree(&root);

  kttest::TempDir work;
  const std::string ppm = work.File("frame.ppm");
  ASSERT_TRUE(kttest::WritePixelsAsPPM(ppm, kSize, kSize, gl().ReadPixels()));
  bool ok = false;
  const std::string answer = kttest::RunPython(
      "tools/oracles/golden_compare.py",
      {ppm, kttest::SourceDir() + "/tests/data/golden/scroll_carousel_bars.png", "4"}, &ok);
  ASSERT_TRUE(ok) << answer << " (ImageMagick's compare: Debian package imagemagick)";
  // Edge pixels of the turned cards may round differently between the rasterisers.
  EXPECT_LE(std::stoi(answer), 400) << "pixels off the golden picture";
}

TEST(EdgeFadeVBOTest, VerticesMatchTheModelAndAreRebuiltOnlyOnAKeyChange) {
  struct Case {
    int w, h, cw, ch, fade[6], y;
  };
  for (const Case& c : {Case{160, 160, 160, 400, {10, 20, 0, 255, 128, 0}, -40},
                        Case{300, 100, 300, 1000, {0, 30, 0, 0, 255, 10}, -900},
                        Case{50, 200, 50, 201, {5, 5, 1, 2, 3, 4}, 0}}) {
    std::ostringstream json;
    json << R"({"edgefade":{"view":[)" << c.w << "," << c.h << R"(],"content":[)" << c.cw << ","
         << c.ch << R"(],"fade":[)";
    for (int i = 0; i < 6; ++i) json << (i ? "," : "") << c.fade[i];
    json << R"(],"offset":[0,)" << c.y << "]}}\n";
    bool ok = false;
    const std::string out =
        kttest::RunPythonWithInput("tools/oracles/scroll_oracle.py", {}, json.str(), &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream words(out);
    std::string word;
    words >> word;
    std::vector<float> want;
    float v = 0;
    while (words >> v) want.push_back(v);
    ASSERT_EQ(want.size(), 108u);
    CEdgeFadeVBO vbo;
    uint8_t record[12];
    std::memcpy(record, &c.fade[0], 4);
    std::memcpy(record + 4, &c.fade[1], 4);
    for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<uint8_t>(c.fade[2 + i]);
    EXPECT_EQ(vbo.Update(c.w, c.h, c.cw, c.ch, record, 0, c.y, false), 1);
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_FLOAT_EQ(vbo.GetVertices()[i], want[i]) << "float " << i << " of case " << c.ch;
    }
    EXPECT_EQ(vbo.Update(c.w, c.h, c.cw, c.ch, record, 0, c.y, false), 0) << "same key";
    EXPECT_EQ(vbo.Update(c.w, c.h, c.cw, c.ch, record, 0, c.y - 1, false), 1) << "moved";
  }
  EXPECT_EQ(CEdgeFadeVBO::kBytes, 432);
}

}  // namespace
