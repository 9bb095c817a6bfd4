// The alpha mask, and the text surface without GL: its configuration as the scripted
// controller encodes it, the change rule, caret limits and caret touches, the request it
// hands the font server, the size event and text-fit groups. Reports are read at the far
// end of a loopback session and decoded by the scripted controller's decoder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gl_es.h"
#include "input_test_fixture.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "surf_draw.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "surf_text.h"
#include "test_support.h"

using inputtest::InputTest;
using inputtest::Report;

namespace {

// ---------------------------------------------------------------- alpha mask

TEST(AlphaMaskTest, SizesRoundUpToFourAndNegativeSizesAreEmpty) {
  struct Case {
    int w, h, ew, eh;
  } cases[] = {{101, 50, 104, 52}, {4, 8, 4, 8}, {1, 1, 4, 4}, {-5, 10, 0, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    CAlphaMAP mask(c.w, c.h);
    EXPECT_EQ(mask.GetWidth(), c.ew) << c.w;
    EXPECT_EQ(mask.GetHeight(), c.eh) << c.h;
  }
  // A new block holds no old heap bytes.
  CAlphaMAP mask(64, 64);
  for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(mask.GetBits()[i], 0) << i;
}

TEST(AlphaMaskTest, PixelAtOutsideTheMaskIsNull) {
  kttest::ReportCapture reports;
  CAlphaMAP mask(8, 8);
  EXPECT_EQ(mask.PixelAt(7, 7), mask.GetBits() + 63);
  EXPECT_EQ(mask.PixelAt(8, 0), nullptr);
  EXPECT_EQ(mask.PixelAt(0, -1), nullptr);
  EXPECT_EQ(mask.PixelAt(-1, 3), nullptr);
  CAlphaMAP empty(-3, -3);
  EXPECT_EQ(empty.PixelAt(0, 0), nullptr);
  empty.FillRoundRect(2);  // nothing to fill, no crash
}

std::vector<int> Rows(CAlphaMAP& mask) {
  return std::vector<int>(mask.GetBits(), mask.GetBits() + mask.GetWidth() * mask.GetHeight());
}

TEST(AlphaMaskTest, RoundRectCornersRadiusZeroAndClamping) {
  // Radius 2 on 4 x 4, worked by hand: d = isqrt((16i)^2 + (16(2 - j))^2) gives 0 (d >= 32)
  // and 255 (a full step inside), and (32 - 22) * 255 / 16 = 159 for i = j = 1.
  CAlphaMAP small(4, 4);
  small.FillRoundRect(2);
  EXPECT_EQ(Rows(small), (std::vector<int>{0, 159, 159, 0,  //
                                           0, 255, 255, 0,  //
                                           0, 255, 255, 0,  //
                                           0, 159, 159, 0}));
  // Radius 0: columns 1 .. W - 2 of every row; the outer columns keep their 0.
  CAlphaMAP flat(8, 4);
  flat.FillRoundRect(0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(*flat.PixelAt(x, y), (x == 0 || x == 7) ? 0 : 255) << x << "," << y;
    }
  }
  // A radius above half the mask is clamped: the same as half.
  CAlphaMAP big(12, 12), half(12, 12);
  big.FillRoundRect(100);
  half.FillRoundRect(6);
  EXPECT_EQ(Rows(big), Rows(half));
  // A disc: symmetric in both axes, full in the middle, empty in the corner.
  EXPECT_EQ(*half.PixelAt(6, 6), 255);
  EXPECT_EQ(*half.PixelAt(0, 0), 0);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      ASSERT_EQ(*half.PixelAt(x, y), *half.PixelAt(11 - x, y));
      ASSERT_EQ(*half.PixelAt(x, y), *half.PixelAt(x, 11 - y));
    }
  }
}

// ---------------------------------------------------------------- text surface

// A server of fixed metrics: every character 10 pixels wide at size 20 (size / 2), lines
// of the size; it records each request and answers a texture named -1 (no GL here).
class RecordingFontServer : public CFontServer {
 public:
  CGLDIB* RenderText(const CKTString& text, TextStyle* style) override {
    requests.push_back(*style);
    CKTString copy(text);
    texts.push_back(copy.GetLength());
    if (text.IsEmpty() || failRender) return nullptr;
    const int width = copy.GetLength() * style->size / 2;
    style->boxWidth = width;
    auto* dib = new CGLDIB(-1, width, style->size, (width + 3) & ~3, style->size);
    dib->SetFlags(CGLDIB::kFlagAlpha);
    dib->SetTextBaseline(style->size / 2 - 1);
    return dib;
  }
  void MeasureString(TextExtent* out, int32_t size, int32_t, const CKTString& text, int32_t,
                     int32_t, float) override {
    CKTString copy(text);
    out->width = copy.GetLength() * size / 2;
    out->height = size;
    out->baseline = size / 2;
  }
  int32_t SizeToIndex(int32_t size) override { return size; }
  int32_t IndexToSize(int32_t index) override { return index; }
  std::vector<TextStyle> requests;
  std::vector<int> texts;
  bool failRender = false;
};

std::string TextConfig(const std::string& args, const std::string& kwargs = "{}") {
  bool ok = false;
  std::string out = kttest::RunPythonScriptServed(
      "tools/peers/controller/surface_config.py", {},
      R"({"fn":"text","args":[)" + args + R"(],"kwargs":)" + kwargs + "}", &ok);
  EXPECT_TRUE(ok) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::unique_ptr<CKTMSG> ConfigMessage(const std::string& hex) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    msg->WriteU8(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  msg->Rewind();
  return msg;
}

class TextSurfTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterTextSurfClasses();
    saved = CurrentFontServer;
    CurrentFontServer = &server;
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override { CurrentFontServer = saved; }

  // A text made by the controller's creation message.
  CSurfText* Create(int id, int code, const std::string& config, uint32_t style = 0,
                    const std::string& rect = "[0,0,100,40]", int parent = 10) {
    Deliver(R"([{"code":20114,"entries":[["add_surface",)" + std::to_string(parent) +
            R"(,{"id":)" + std::to_string(id) +
            R"(,"code":)" + std::to_string(code) + R"(,"style":)" + std::to_string(style) +
            R"(,"rect0":)" + rect + R"(,"rect1":)" + rect + R"(,"config":")" + config +
            R"("}]]}])");
    // A group it applied is measured by the window's thread.
    EXPECT_TRUE(wnd.WaitTextFits(kttest::ScaledMs(10000)));
    auto* text = dynamic_cast<CSurfText*>(wnd.FindSurfById(id));
    EXPECT_NE(text, nullptr);
    return text;
  }
  void Configure(CSurfText* text, const std::string& hex) { text->ReadConfig(ConfigMessage(hex).get(), 0); }
  void DrawOnce(CSurfText* text) {
    CRenderPass pass;
    const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    text->Draw(255, &clip, identity, &pass);
  }

  RecordingFontServer server;
  CFontServer* saved = nullptr;
  CSurf* page = nullptr;
};

TEST_F(TextSurfTest, EachTypeReadsItsFields) {
  CSurfText* plain = Create(1, 6, TextConfig(R"(6,"Hello",1193046,18)", R"({"align":2,"fit":1,"lines":3})"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(CKTString(plain->GetText()).GetNarrow()), "Hello");
  EXPECT_EQ(plain->GetColor(), 1193046u);
  EXPECT_EQ(plain->GetConfiguredSize(), 18);
  EXPECT_EQ(plain->GetLayoutSize(1), 18);
  EXPECT_EQ(plain->GetAlignment(), 2);
  EXPECT_EQ(plain->GetFitMode(), 1);
  EXPECT_EQ(plain->GetLineLimit(), 3);
  EXPECT_EQ(plain->GetOutlineWidth(), 0);
  EXPECT_EQ(plain->GetCaretIndex(), -1);
  EXPECT_EQ(plain->GetStateFlags() & 0xC00u, 0xC00u);

  CSurfText* outlined = Create(2, 24, TextConfig(R"(24,"O",255,20)",
                                                 R"({"outline_kind":1,"outline_width":3,"outline_color":65280})"));
  EXPECT_EQ(outlined->GetOutlineKind(), 1);
  EXPECT_EQ(outlined->GetOutlineWidth(), 3);
  EXPECT_EQ(outlined->GetOutlineColor(), 65280u);
  // Type 51: the size is an i32, sizes above 255 possible.
  CSurfText* large = Create(3, 51, TextConfig(R"(51,"L",0,300)"));
  EXPECT_EQ(large->GetConfiguredSize(), 300);
  CSurfText* exact = Create(4, 55, TextConfig(R"(55,"E",0,20)", R"({"exact":1300,"outline_width":2})"));
  EXPECT_EQ(exact->GetExactSize(), 1300);
  EXPECT_EQ(exact->GetOutlineWidth(), 2);
  // Narrow strings read as well; a string cut short reads as empty and changes nothing bad.
  CSurfText* narrow = Create(5, 6, TextConfig(R"(6,"abc",0,12)", R"({"wide":false})"));
  EXPECT_EQ(CKTString(narrow->GetText()).GetLength(), 3);
  Configure(narrow, "0a000080");
  EXPECT_TRUE(narrow->GetText().IsEmpty());
}

TEST_F(TextSurfTest, ChangeRuleAndCaretLimits) {
  CSurfText* text = Create(1, 24, TextConfig(R"(24,"abcdef",255,20)", R"({"align":0})"));
  DrawOnce(text);
  ASSERT_EQ(server.requests.size(), 1u);
  // Only the alignment differs: nothing changes, nothing renders.
  Configure(text, TextConfig(R"(24,"abcdef",255,20)", R"({"align":2})"));
  EXPECT_EQ(text->GetAlignment(), 0);
  // A new outline alone is stored but triggers no render.
  Configure(text, TextConfig(R"(24,"abcdef",255,20)", R"({"outline_kind":1,"outline_width":2})"));
  EXPECT_EQ(text->GetOutlineWidth(), 2);
  DrawOnce(text);
  EXPECT_EQ(server.requests.size(), 1u);
  // A real change takes the alignment with it and renders again.
  Configure(text, TextConfig(R"(24,"abcdef",254,20)", R"({"align":2})"));
  EXPECT_EQ(text->GetAlignment(), 2);
  DrawOnce(text);
  EXPECT_EQ(server.requests.size(), 2u);

  CKTMSG command(0, 20136, 0, 0);
  command.WriteI32(1);
  command.WriteI32(5);
  command.Rewind();
  text->OnCommand(&command);
  EXPECT_EQ(text->GetCaretIndex(), 5);
  Configure(text, TextConfig(R"(24,"abcd",254,20)"));
  EXPECT_EQ(text->GetCaretIndex(), 3);
  Configure(text, TextConfig(R"(24,"",254,20)"));
  EXPECT_EQ(text->GetCaretIndex(), -1);
  // The command sends no event.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(TextSurfTest, RequestFieldsPreviousTextureAndSizeEvents) {
  const uint32_t style = 0x40000000u | 0x8000000u | 0x10000000u | 0x200000u;
  CSurfText* text = Create(7, 24, TextConfig(R"(24,"abcd",16711680,20)",
                                             R"({"align":16,"fit":0,"lines":2,"outline_kind":5,"outline_width":3,"outline_color":255})"),
                           style);
  DrawOnce(text);
  ASSERT_EQ(server.requests.size(), 1u);
  const TextStyle& first = server.requests[0];
  EXPECT_EQ(first.size, 20);
  EXPECT_EQ(first.flags, 16 | 0x2000 | 0x4000);
  EXPECT_EQ(first.fillColor, 16711680);
  EXPECT_EQ(first.maxLines, 2);
  EXPECT_EQ(first.boxWidth, 100 + 6);
  EXPECT_EQ(first.boxHeight, 40 + 6);
  EXPECT_EQ(first.outlineWidth, 3);
  EXPECT_EQ(first.outlineColor, 255);
  EXPECT_EQ(first.outlineAlpha, 5);  // the outline kind rides in field 11
  EXPECT_EQ(first.reuseTexture, -1);
  EXPECT_EQ(first.optionsB, 2);  // underline
  EXPECT_EQ(text->GetDrawnWidth(), 40);
  EXPECT_EQ(text->GetNaturalWidth(), 40);
  // The next render hands the old texture's size and flags (not owned) to the server.
  Configure(text, TextConfig(R"(24,"abcdefgh",16711680,20)",
                             R"({"align":16,"lines":2,"outline_kind":5,"outline_width":3,"outline_color":255})"));
  EXPECT_EQ(text->GetNaturalWidth(), 0);
  DrawOnce(text);
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[1].textureWidth, 40);
  EXPECT_EQ(server.requests[1].textureHeight, 20);
  EXPECT_EQ(server.requests[1].previousTextureFlags, CGLDIB::kFlagAlpha | CGLDIB::kFlagNotOwned);
  // An unchanged size sends nothing; an empty text reports (0, 0).
  Configure(text, TextConfig(R"(24,"12345678",16711680,20)",
                             R"({"align":16,"lines":2,"outline_kind":5,"outline_width":3,"outline_color":255})"));
  DrawOnce(text);
  Configure(text, TextConfig(R"(24,"",16711680,20)"));
  DrawOnce(text);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, 7, 2, 0, 40, 20}, {20185, 7, 2, 0, 80, 20},
                                            {20185, 7, 2, 0, 0, 0}}));
  // A text whose first render is empty sends no size event at all.
  CSurfText* empty = Create(8, 6, TextConfig(R"(6,"",0,20)"), 0x40000000u);
  DrawOnce(empty);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(TextSurfTest, ShrinkToTheBoxAndResizesThatRenderAgain) {
  CSurfText* text = Create(1, 6, TextConfig(R"(6,"abcdefghijklmnop",0,20)", R"({"fit":6})"));
  DrawOnce(text);
  // 160 x 20 shrunk into the 100-pixel box keeps its proportions.
  EXPECT_EQ(text->GetDrawnWidth(), 100);
  EXPECT_EQ(text->GetDrawnHeight(), 12);
  const size_t renders = server.requests.size();
  // Narrower than the natural width in the current layout: rendered again.
  text->SetRect(0, CKTRect(0, 0, 90, 40), 1);
  DrawOnce(text);
  EXPECT_EQ(server.requests.size(), renders + 1);
  // Wider, with a texture as wide as the natural width: nothing to do.
  text->SetRect(0, CKTRect(0, 0, 400, 40), 1);
  DrawOnce(text);
  EXPECT_EQ(server.requests.size(), renders + 1);
}

TEST_F(TextSurfTest, CaretTouchesPickTheNearestPrefixAndReportIt) {
  CSurfText* text = Create(3, 6, TextConfig(R"(6,"abcd",0,20)", R"({"align":2})"), 0x20000000u);
  DrawOnce(text);
  // "abcd" is 40 wide, centred in 100: it starts at 30; prefixes end at 30, 40, ... 70.
  EXPECT_EQ(text->OnTouchDown(0, 10, 5, 0, nullptr), 1);
  EXPECT_EQ(text->GetCaretIndex(), 0);
  EXPECT_EQ(text->OnTouchDown(0, 90, 5, 0, nullptr), 1);
  EXPECT_EQ(text->GetCaretIndex(), -1);
  // 45 lies between "a" (40) and "ab" (50): the longer prefix stays.
  EXPECT_EQ(text->OnTouchDown(0, 45, 5, 0, nullptr), 1);
  EXPECT_EQ(text->GetCaretIndex(), 2);
  EXPECT_EQ(text->OnTouchDown(0, 41, 5, 0, nullptr), 1);
  EXPECT_EQ(text->GetCaretIndex(), 1);
  // The same index again sends nothing; a point outside the text is not handled.
  EXPECT_EQ(text->OnTouchDown(0, 41, 5, 0, nullptr), 1);
  EXPECT_EQ(text->OnTouchDown(0, 150, 5, 0, nullptr), 2);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, 3, 1, 0}, {20185, 3, 1, -1},
                                            {20185, 3, 1, 2}, {20185, 3, 1, 1}}));
  // Caret indexes beyond the text measure the whole text.
  EXPECT_EQ(text->CaretX(0, 99), 40);
}

TEST_F(TextSurfTest, TextFitGroupTakesTheSmallestFittingSize) {
  // Group 1, applied by the last member. Widths: 10 px a character per 20 px of size.
  Create(1, 6, TextConfig(R"(6,"abcd",0,30)"), 0x10000u | 0x1000000u);
  Create(2, 6, TextConfig(R"(6,"abcdefgh",0,30)"), 0x10000u, "[0,0,100,40]");
  CSurfText* last = Create(3, 6, TextConfig(R"(6,"ab",0,30)"), 0x10000u | 0x2000000u);
  // "abcdefgh" fits 100 pixels below size 25 (8 x 24 / 2 = 96).
  for (int id : {1, 2, 3}) {
    auto* t = dynamic_cast<CSurfText*>(wnd.FindSurfById(id));
    EXPECT_EQ(t->GetLayoutSize(0), 24) << id;
    EXPECT_EQ(t->GetLayoutSize(1), 24) << id;
  }
  // A member that fits at no size gives every member 0.
  Create(4, 6, TextConfig(R"(6,"abcd",0,30)"), 0x20000u);
  Create(5, 6, TextConfig(R"(6,"abcd",0,30)"), 0x20000u | 0x2000000u, "[0,0,1,40]");
  EXPECT_EQ(dynamic_cast<CSurfText*>(wnd.FindSurfById(4))->GetLayoutSize(0), 0);
  EXPECT_EQ(last->FitFontSize(0), 30);
}

TEST_F(TextSurfTest, DeletedTextsLeaveTheirGroupBeforeTheNextApply) {
  // Pages rebuilt while their texts share a group: a member deleted by 20115 (itself, or
  // with its page) and freed by the UI thread must not be measured by the next apply.
  Create(1, 6, TextConfig(R"(6,"abcd",0,30)"), 0x10000u | 0x1000000u);
  Create(2, 6, TextConfig(R"(6,"abcdefgh",0,30)"), 0x10000u);
  Add(page, 11, CKTRect(0, 0, 400, 300));
  Create(4, 6, TextConfig(R"(6,"abcdefgh",0,30)"), 0x10000u, "[0,0,100,40]", 11);
  Deliver(R"([{"code":20115,"entries":[["delete_child",10,2],["delete_child",10,11]]}])");
  store.FlushDeferredDeletes();
  ASSERT_EQ(wnd.FindSurfById(2), nullptr);
  ASSERT_EQ(wnd.FindSurfById(4), nullptr);
  CSurfText* last = Create(3, 6, TextConfig(R"(6,"ab",0,30)"), 0x10000u | 0x2000000u);
  // Only the two live members count: neither of the deleted 8-character texts limits them.
  EXPECT_EQ(dynamic_cast<CSurfText*>(wnd.FindSurfById(1))->GetLayoutSize(0), 30);
  EXPECT_EQ(last->GetLayoutSize(0), 30);
}

TEST_F(TextSurfTest, MeasuringAndHeights) {
  CSurfText* text = Create(1, 6, TextConfig(R"(6,"abcdef",0,20)", R"({"align":66})"));
  int w = 0, h = 0;
  text->GetSize(0, &w, &h);
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 20);
  CSurfText::MeasureBounds bounds;
  text->MeasureInto(0, 5, 5, &bounds);
  ASSERT_TRUE(bounds.valid);
  EXPECT_EQ(bounds.left, 5 + 50 - 30);
  EXPECT_EQ(bounds.right, 5 + 50 + 30);
  // Without a font server: (0, 0).
  CurrentFontServer = nullptr;
  text->GetSize(0, &w, &h);
  EXPECT_EQ(w, 0);
  CurrentFontServer = &server;
}

// ---------------------------------------------------------------- marquee strip

TEST(MarqueeStripTest, VerticesWithFadesAtBothEnds) {
  CMarqueeVBO strip;
  // Window 100 x 40, texture 300 x 20 (scales 1), fades 20, scrolled by 50.
  strip.ComputeVertices(100, 40, 300, 20, 1.0f, 1.0f, 20, 20, 50);
  ASSERT_EQ(strip.GetVertexCount(), 8);
  const float expected[8][6] = {
      {0, 10, 0, 50.0f / 300, 0, 0},   {0, 30, 0, 50.0f / 300, 1, 0},
      {20, 10, 0, 70.0f / 300, 0, 1},  {20, 30, 0, 70.0f / 300, 1, 1},
      {80, 10, 0, 130.0f / 300, 0, 1}, {80, 30, 0, 130.0f / 300, 1, 1},
      {100, 10, 0, 150.0f / 300, 0, 0}, {100, 30, 0, 150.0f / 300, 1, 0}};
  for (int i = 0; i < 8; ++i) {
    for (int f = 0; f < 6; ++f) EXPECT_FLOAT_EQ(strip.GetVertex(i)[f], expected[i][f]) << i << "," << f;
  }
  // At offset 0 with no left fade the left edge pair is left out.
  strip.ComputeVertices(100, 40, 300, 20, 1.0f, 1.0f, 0, 20, 0);
  EXPECT_EQ(strip.GetVertexCount(), 6);
  EXPECT_FLOAT_EQ(strip.GetVertex(0)[0], 0.0f);
  EXPECT_FLOAT_EQ(strip.GetVertex(0)[5], 1.0f);
}

}  // namespace
