// The image button on Mesa: state images with clear, translucent and opaque columns are
// pushed by the scripted controller with 20110 over the loopback session, the button is
// built from its record, and its drawn pixels at rest, pressed, selected during a press
// fade, without a normal image and with additive layers match the numpy compositing of
// tools/oracles/button_oracle.py, and so do its reflection under a mirror; a press on a
// clear pixel misses. Sliced quads and the round and picture buttons' shapes are compared
// with a reviewed golden picture (tools/oracles/golden_compare.py).
#include <GL/glew.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_calls.h"
#include "gl_program.h"
#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "surf_button.h"
#include "surf_button_bar.h"
#include "surf_button_round.h"
#include "surf_factory.h"
#include "surf_gl_frame.h"
#include "surf_rect.h"
#include "test_support.h"
#include "ui_thread.h"

using inputtest::ConfigHex;

namespace {

constexpr int kX = 100;
constexpr int kY = 100;

class ButtonPixelTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterButtonSurfClasses();
    RegisterRoundButtonSurfClasses();
    RegisterButtonBarSurfClasses();
    kttest::OffscreenGL& gl = kttest::SharedGL();
    ASSERT_TRUE(gl.Ready());
    gl.Window().MakeCurrent();
    SetUIThread();
    bool ok = false;
    const std::string frames =
        kttest::RunPythonWithInput("tools/fixtures/button_images.py", {}, "", &ok);
    ASSERT_TRUE(ok) << "the image builder failed (it needs python3-pil)";
    std::istringstream lines(frames);
    std::string line;
    int pushed = 0;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      ASSERT_TRUE(pair.PeerSend(kttest::FromHex(line)));
      ++pushed;
    }
    const int target = sink.handled + pushed;
    for (int i = 0; i < 200 && sink.handled < target; ++i) session.server.Pump(20);
    ASSERT_EQ(sink.handled, target);
    ASSERT_NE(store.GetItem(601, 0), nullptr);
    CreateShaderSet();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    DeleteShaderSet();
    page->RemoveAllChildren();
    store.FlushDeferredDeletes();
    for (int code : {4, 26, 27, 48, 53, 59, 71, 82, 12, 8, 23, 31}) UnregisterSurfClass(code);
  }

  CSurfButton* AddButton(int code, uint32_t style, const std::string& kwargs = "{}") {
    const std::string config =
        ConfigHex(R"({"fn":"button","args":[)" + std::to_string(code) +
                  R"(,[601,602,603]],"kwargs":)" + kwargs + "}");
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":40,"code":)" +
            std::to_string(code) + R"(,"rect0":[100,100,40,40],"rect1":[100,100,40,40],)"
            R"("style":)" + std::to_string(style) + R"(,"config":")" + config + R"("}]]}])");
    return dynamic_cast<CSurfButton*>(wnd.FindSurfById(40));
  }

  // One frame of the whole tree over a black window; the pixels at (x, y) of the page.
  std::vector<uint32_t> Render() {
    return surfgltest::RenderFrame(wnd);
  }
  // A point outside the frame would read another row: it fails, and answers white so that
  // no expectation of black passes on it.
  uint32_t At(const std::vector<uint32_t>& frame, int x, int y) {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    const bool inside = x >= 0 && x < gl.Width() && y >= 0 && y < gl.Height();
    EXPECT_TRUE(inside) << x << "," << y << " lies outside the " << gl.Width() << " x "
                        << gl.Height() << " frame";
    if (!inside) return 0xFFFFFFFFu;
    return frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
  }

  // The oracle's pixels over `bg` for the layers' texels of each column kind (texel alphas
  // 0, 128 and 255), drawn at pass alpha `passAlpha`: one run for the three.
  std::vector<std::vector<int>> Expected(const CSurfButton* button, bool noNormal, int blend,
                                         int passAlpha = 255, int bg = 0) {
    std::ostringstream json;
    for (int alpha : {0, 128, 255}) {
      json << R"({"bg":[)" << bg << "," << bg << "," << bg << R"(],"alpha":)" << passAlpha
           << R"(,"pressed":)" << button->GetPressedStep()
           << R"(,"selected":)" << button->GetSelectedStep()
           << R"(,"no_normal":)" << (noNormal ? "true" : "false") << R"(,"blend":)" << blend
           << R"(,"layers":{"normal":[200,40,40,)" << alpha << R"(],"pressed":[40,200,40,)"
           << alpha << R"(],"selected":[40,40,200,)" << alpha << "]}}\n";
    }
    bool ok = false;
    const std::string out =
        kttest::RunPythonWithInput("tools/oracles/button_oracle.py", {}, json.str(), &ok);
    EXPECT_TRUE(ok) << "the button oracle needs python3-numpy";
    std::istringstream words(out);
    std::vector<std::vector<int>> columns(3, std::vector<int>(3));
    for (std::vector<int>& rgb : columns) words >> rgb[0] >> rgb[1] >> rgb[2];
    return columns;
  }
  // The three column kinds of the state images at row y of a frame against the oracle.
  void ExpectColumnsAt(const std::vector<uint32_t>& frame, int y,
                       const std::vector<std::vector<int>>& want, const char* why) {
    const int xs[] = {kX + 5, kX + 15, kX + 30};
    for (int i = 0; i < 3; ++i) {
      const uint32_t got = At(frame, xs[i], y);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(static_cast<int>((got >> (8 * ch)) & 0xFF), want[i][ch], 3)
            << why << " column " << i << " row " << y << " channel " << ch;
      }
    }
  }
  void ExpectColumns(const CSurfButton* button, bool noNormal, int blend, const char* why) {
    const std::vector<uint32_t> frame = Render();
    const std::vector<std::vector<int>> expected = Expected(button, noNormal, blend);
    struct Column {
      int x;
      int alpha;
    } columns[] = {{kX + 5, 0}, {kX + 15, 128}, {kX + 30, 255}};
    for (int i = 0; i < 3; ++i) {
      const Column& column = columns[i];
      const std::vector<int>& want = expected[static_cast<size_t>(i)];
      const uint32_t got = At(frame, column.x, kY + 20);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(static_cast<int>((got >> (8 * ch)) & 0xFF), want[ch], 3)
            << why << " column alpha " << column.alpha << " channel " << ch;
      }
    }
    // Nothing outside the button.
    EXPECT_EQ(At(frame, kX + 41, kY + 20) & 0xFFFFFF, 0u) << why;
    EXPECT_EQ(At(frame, kX + 20, kY - 2) & 0xFFFFFF, 0u) << why;
  }
  // The steps by the controller's properties, run to their end.
  void Steps(int pressed, int selected, int durationMs) {
    CSurf* button = wnd.FindSurfById(40);
    button->SetProperty(4, pressed, durationMs);
    button->SetProperty(2, selected, durationMs);
  }
  void Frames(int ms) {
    for (int t = 0; t < ms; t += 25) {
      clock.Advance(25);
      wnd.StepAnimations();
    }
  }

  CSurf* AddShaped(int id, int code, const std::string& rect, const std::string& configJson,
                   uint32_t style = 0) {
    const std::string config = ConfigHex(configJson);
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":)" + std::to_string(code) + R"(,"rect0":)" + rect + R"(,"rect1":)" +
            rect + R"(,"style":)" + std::to_string(style) + R"(,"config":")" + config +
            R"("}]]}])");
    return wnd.FindSurfById(id);
  }
  static int Channel(uint32_t pixel, int ch) { return static_cast<int>((pixel >> (8 * ch)) & 0xFF); }

  CSurf* page = nullptr;
};

TEST_F(ButtonPixelTest, LayersBlendByTheirWeights) {
  CSurfButton* button = AddButton(4, ButtonStyle::kReportPress);
  ExpectColumns(button, false, 0, "at rest");
  Steps(1, 0, 0);
  Frames(25);
  ASSERT_EQ(button->GetPressedStep(), 32);
  ExpectColumns(button, false, 0, "pressed");
  // Selected fully, then a press fading out: normal 0, selected 32, pressed its step.
  Steps(1, 1, 0);
  Frames(25);
  Steps(0, 1, 400);
  Frames(200);
  ASSERT_GT(button->GetPressedStep(), 0);
  ASSERT_LT(button->GetPressedStep(), 32);
  ExpectColumns(button, false, 0, "selected during a press fade");
  // Both fading out: normal takes what the larger step leaves.
  Steps(0, 0, 400);
  Frames(100);
  ExpectColumns(button, false, 0, "both fading");
}

TEST_F(ButtonPixelTest, NoNormalImageAndAdditiveLayers) {
  CSurfButton* bare = AddButton(4, ButtonStyle::kNoNormalImage);
  ExpectColumns(bare, true, 0, "no normal image at rest: nothing");
  Steps(1, 0, 0);
  Frames(25);
  ExpectColumns(bare, true, 0, "no normal image, pressed");
  page->RemoveAllChildren();
  CSurfButton* additive = AddButton(27, 0, R"({"blend":3})");
  ASSERT_EQ(additive->GetBlendFlags(), 3);
  Steps(1, 0, 640);
  Frames(325);
  ExpectColumns(additive, false, 3, "additive normal and pressed");
}

// Under a mirror of strength 128 whose line lies at y 150, over a grey backdrop there: the
// button at rows 100..139 is drawn again at rows 161..200, at alpha 255 * 128 / 255 and with
// normal blending although its own layers are additive; nothing falls between the two.
TEST_F(ButtonPixelTest, ReflectionIsDrawnBelowTheMirrorLineAtItsStrength) {
  RegisterBasicSurfClasses();
  const std::string grey = ConfigHex(R"({"fn":"rect","args":[1,4210752,4210752]})");
  const std::string mirror = ConfigHex(R"({"fn":"mirror","args":[128,128,150,150,0]})");
  const std::string button = ConfigHex(R"({"fn":"button","args":[27,[601,602,603]],)"
                                       R"("kwargs":{"blend":7}})");
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":95,"code":1,)"
          R"("rect0":[0,150,256,106],"rect1":[0,150,256,106],"config":")" + grey + R"("}],)"
          R"(["add_surface",10,{"id":96,"code":9,"rect0":[0,0,256,256],"rect1":[0,0,256,256],)"
          R"("config":")" + mirror + R"(","children":[{"id":40,"code":27,)"
          R"("rect0":[100,100,40,40],"rect1":[100,100,40,40],"config":")" + button + R"("}]}]]}])");
  auto* mirrored = dynamic_cast<CSurfButton*>(wnd.FindSurfById(40));
  ASSERT_NE(mirrored, nullptr);
  const std::vector<uint32_t> frame = Render();
  ExpectColumnsAt(frame, kY + 20, Expected(mirrored, false, 7), "the button itself");
  const std::vector<std::vector<int>> reflected = Expected(mirrored, false, 0, 128, 64);
  for (int y : {165, 180, 196}) ExpectColumnsAt(frame, y, reflected, "the reflection");
  for (int y : {145, 155, 205}) {
    const uint32_t backdrop = y < 150 ? 0u : 0x404040u;
    EXPECT_EQ(At(frame, kX + 30, y) & 0xFFFFFF, backdrop) << "row " << y;
  }
}

TEST_F(ButtonPixelTest, PressOnAClearPixelMissesAndTheLayoutSwitchReloads) {
  CSurfButton* button = AddButton(4, ButtonStyle::kReportPress);
  Render();  // the first draw loads the images
  ASSERT_NE(button->GetStateImage(0), nullptr);
  EXPECT_EQ(Down(kX + 5, kY + 20), 2) << "clear column";
  EXPECT_EQ(button->GetPressedStep(), 0);
  EXPECT_EQ(Down(kX + 12, kY + 20), 1) << "translucent column";
  Up(kX + 12, kY + 20);
  EXPECT_EQ(Reports().size(), 1u);
  Frames(300);
  EXPECT_EQ(button->GetPressedStep(), 0);
  // The store's images are referenced by the button and released through the store.
  const int before = button->GetStateImage(0)->GetRefCount();
  EXPECT_GE(before, 2);
  button->SetStateImageId(CSurfButton::kNormal, 0, 603);
  Render();
  EXPECT_EQ(button->GetStateImage(0)->GetId(), 603u);
  const uint32_t drawn = At(Render(), kX + 30, kY + 20);
  EXPECT_NEAR(static_cast<int>((drawn >> 16) & 0xFF), 200, 3) << "blue normal now";
}

// Fill colours are ARGB words; green is the same byte in either channel order.
TEST_F(ButtonPixelTest, RoundButtonFillsItsRectAndStaysInsideIt) {
  struct Case {
    const char* rect;
    int radius;
    const char* why;
  } cases[] = {
      {"[100,100,120,60]", 12, "a plain fill"},
      {"[100,100,120,60]", 1000, "a radius above half the size"},
      {"[100,100,1,1]", 5, "one pixel"},
      {"[100,100,0,0]", 5, "no size"},
      {"[100,100,-5,-5]", 5, "a negative size"},
  };
  int id = 60;
  for (const Case& c : cases) {
    page->RemoveAllChildren();
    AddShaped(++id, 59, c.rect,
              R"({"fn":"round_button","args":[[{"color0":4278255360,"color1":4278255360,)"
              R"("radius":)" + std::to_string(c.radius) + R"(}],[],[]]})");
    const std::vector<uint32_t> frame = Render();
    if (std::string(c.why) == "a plain fill" || c.radius == 1000) {
      const uint32_t centre = At(frame, 160, 130);
      EXPECT_NEAR(Channel(centre, 1), 255, 3) << c.why;
      EXPECT_NEAR(Channel(centre, 0), 0, 3) << c.why;
    }
    for (int x : {98, 222}) EXPECT_EQ(At(frame, x, 130) & 0xFFFFFF, 0u) << c.why << " x " << x;
    EXPECT_EQ(At(frame, 160, 98) & 0xFFFFFF, 0u) << c.why;
  }
}

TEST_F(ButtonPixelTest, StorePictureIsACopyTheItemKeeps) {
  auto* button = dynamic_cast<CSurfButtonExt*>(AddShaped(
      70, 82, "[100,100,40,40]",
      R"({"fn":"button_ext","args":[82,0,4278190080,0,[0,0,40,40],[0,0,40,40]],)"
      R"("kwargs":{"picture_id":601}})"));
  ASSERT_NE(button, nullptr);
  CDIBDC32* item = store.GetItem(601, 0);
  ASSERT_NE(item->GetDIB(), nullptr);
  const std::vector<uint32_t> frame = Render();
  ASSERT_NE(button->GetPicture(), nullptr);
  EXPECT_EQ(button->GetPictureAlpha(), 255);
  EXPECT_NE(item->GetDIB(), nullptr) << "the item keeps its pixels for its other users";
  const uint32_t opaque = At(frame, kX + 30, kY + 20);
  EXPECT_GT(Channel(opaque, 0), 150);
  EXPECT_LT(Channel(opaque, 1), 90);
  // A second button of the same picture still finds the pixels.
  auto* second = dynamic_cast<CSurfButtonExt*>(AddShaped(
      71, 82, "[200,100,40,40]",
      R"({"fn":"button_ext","args":[82,0,4278190080,0,[0,0,40,40],[0,0,40,40]],)"
      R"("kwargs":{"picture_id":601}})"));
  Render();
  EXPECT_NE(second->GetPicture(), nullptr);
}

TEST_F(ButtonPixelTest, PictureButtonDrawsFillHighlightAndOutlineInsideTheirReach) {
  // Fill grey, highlight green while pressed, outline blue-green glow 4 wide when selected.
  auto* button = dynamic_cast<CSurfButtonExt*>(AddShaped(
      72, 71, "[100,100,80,60]",
      R"({"fn":"button_ext","args":[71,6,4286611584,65280,[0,0,80,60],[0,0,80,60]],)"
      R"("kwargs":{"outline":65535,"outline_width":4,"outline_alpha":255}})"));
  ASSERT_NE(button, nullptr);
  uint32_t centre = At(Render(), 140, 130);
  EXPECT_NEAR(Channel(centre, 0), 128, 4);
  EXPECT_NEAR(Channel(centre, 1), 128, 4);
  button->SetProperty(4, 1, 0);
  button->SetProperty(2, 1, 0);
  Frames(25);
  const std::vector<uint32_t> frame = Render();
  centre = At(frame, 140, 130);
  EXPECT_NEAR(Channel(centre, 1), 255, 4) << "the highlight adds green";
  EXPECT_NEAR(Channel(centre, 0), 128, 4);
  EXPECT_EQ(At(frame, 100 + 80 + 6, 130) & 0xFFFFFF, 0u) << "the glow stays within 4 pixels";
  // Negative and huge outline widths: no GL error, nothing far outside.
  for (int width : {-5, 2000000000}) {
    page->RemoveAllChildren();
    CSurf* odd = AddShaped(
        73, 71, "[100,100,80,60]",
        R"({"fn":"button_ext","args":[71,500,4286611584,0,[0,0,80,60],[0,0,80,60]],)"
        R"("kwargs":{"outline":65535,"outline_width":)" + std::to_string(width) +
            R"(,"outline_alpha":255}})");
    odd->SetProperty(2, 1, 0);
    Frames(25);
    Render();
  }
}

// A bar of 240 with a 300-pixel picture of three bands and three buttons of 80: each
// button shows its own band at rest, and a bar button with style 0x40000 has no normal id.
TEST_F(ButtonPixelTest, BarButtonsShowTheirShareOfTheBarImage) {
  bool ok = false;
  const std::string frames =
      kttest::RunPythonWithInput("tools/fixtures/button_images.py", {"--bar"}, "", &ok);
  ASSERT_TRUE(ok);
  std::istringstream lines(frames);
  std::string line;
  int pushed = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && pair.PeerSend(kttest::FromHex(line))) ++pushed;
  }
  const int target = sink.handled + pushed;
  for (int i = 0; i < 200 && sink.handled < target; ++i) session.server.Pump(20);
  ASSERT_EQ(sink.handled, target);
  for (int imageId : {610, 611}) {
    page->RemoveAllChildren();
    const std::string config = ConfigHex(R"({"fn":"button","args":[12,[)" +
                                         std::to_string(imageId) + R"(,0,0]]})");
    std::string children;
    for (int i = 0; i < 3; ++i) {
      children += std::string(i ? "," : "") + R"({"id":)" + std::to_string(81 + i) +
                  R"(,"code":13,"rect0":[)" + std::to_string(80 * i) +
                  R"(,0,80,20],"rect1":[0,0,80,20],"style":)" +
                  std::to_string(i == 2 ? ButtonStyle::kNoNormalImage : 0) + "}";
    }
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":80,"code":12,)"
            R"("rect0":[0,100,240,20],"rect1":[0,100,240,20],"config":")" +
            config + R"(","children":[)" + children + "]}]]}]");
    auto* third = dynamic_cast<CSurfButtonBarButton*>(wnd.FindSurfById(83));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetImageId(CSurfButton::kNormal, 0), 0) << "style 0x40000";
    EXPECT_EQ(third->GetImageId(CSurfButton::kNormal, 1), 0);
    const std::vector<uint32_t> frame = Render();
    const uint32_t first = At(frame, 40, 110);
    const uint32_t second = At(frame, 120, 110);
    EXPECT_GT(Channel(first, 0), 200) << imageId;
    EXPECT_LT(Channel(first, 1), 60) << imageId;
    EXPECT_GT(Channel(second, 1), 200) << imageId;
    EXPECT_LT(Channel(second, 0), 60) << imageId;
    EXPECT_EQ(At(frame, 200, 110) & 0xFFFFFF, 0u) << "no normal layer on the third";
  }
  // Bars without area or with caps wider than themselves, buttons reaching past them: the
  // layer is left out, with no GL error.
  for (const char* rect : {"[100,100,0,20]", "[100,100,300,0]", "[100,100,30,20]"}) {
    page->RemoveAllChildren();
    const std::string config = ConfigHex(R"({"fn":"button","args":[12,[611,0,0]]})");
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":80,"code":12,"rect0":)" +
            std::string(rect) + R"(,"rect1":[0,0,1,1],"config":")" + config +
            R"(","children":[{"id":81,"code":13,"rect0":[-50,-5,400,40],"rect1":[0,0,1,1]}]}]]}])");
    const std::vector<uint32_t> frame = Render();
    EXPECT_EQ(At(frame, 120, 130) & 0xFFFFFF, 0u) << rect;
  }
}

// The shapes against a reviewed golden picture: an image button over a sliced picture
// (caps of 10) as a three-slice at the picture's height and as a nine-slice when taller,
// a round button's fill and rings, and a picture button's rounded body, pressed.
TEST_F(ButtonPixelTest, SlicedQuadsAndRoundedShapesMatchTheGolden) {
  bool ok = false;
  const std::string frame620 =
      kttest::RunPythonWithInput("tools/fixtures/button_images.py", {"--slices"}, "", &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(pair.PeerSend(kttest::FromHex(frame620.substr(0, frame620.find('\n')))));
  const int target = sink.handled + 1;
  for (int i = 0; i < 200 && sink.handled < target; ++i) session.server.Pump(20);
  ASSERT_EQ(sink.handled, target);
  const std::string sliced = R"({"fn":"button","args":[4,[620,0,0]]})";
  AddShaped(41, 4, "[10,10,120,40]", sliced);
  AddShaped(42, 4, "[10,60,120,80]", sliced);
  // Fill blue to dark blue, first ring light blue 3 pixels each way (ARGB words).
  AddShaped(43, 59, "[150,10,90,60]",
            R"({"fn":"round_button","args":[[{"color0":4287257130,"color1":4282920984,)"
            R"("radius":20},{"color0":3237986432,"color1":3237986432,"radius":20,)"
            R"("inner_fade":3,"outer_fade":3}],[],[]]})");
  CSurf* picture = AddShaped(
      44, 71, "[150,90,90,60]",
      R"({"fn":"button_ext","args":[71,14,4286611584,2105376,[0,0,90,60],[0,0,90,60]]})");
  picture->SetProperty(4, 1, 0);
  Frames(25);
  const std::vector<uint32_t> pixels = Render();
  kttest::TempDir work;
  const std::string ppm = work.File("buttons.ppm");
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(kttest::WritePixelsAsPPM(ppm, gl.Width(), gl.Height(), pixels));
  const std::string answer = kttest::RunPython(
      "tools/oracles/golden_compare.py",
      {ppm, kttest::SourceDir() + "/tests/data/golden/button_shapes.png", "4"}, &ok);
  ASSERT_TRUE(ok) << answer << " (ImageMagick's compare: Debian package imagemagick)";
  // Edge pixels may round differently between the rasterisers.
  EXPECT_LE(std::stoi(answer), 300) << "pixels off the golden picture";
}

TEST_F(ButtonPixelTest, BarMapAgreesWithTheModel) {
  struct Args {
    float p, W, L, R, I, U;
  } cases[] = {{0, 300, 20, 20, 300, 1}, {10, 300, 20, 20, 300, 1},  {20, 300, 20, 20, 300, 1},
               {150, 300, 20, 20, 300, 1}, {285, 300, 20, 20, 300, 1}, {300, 300, 20, 20, 300, 1},
               {-40, 500, 30, 10, 64, 0.5f}, {900, 500, 30, 10, 64, 0.5f}, {250, 500, 30, 10, 64, 0.5f}};
  std::ostringstream json;
  json << R"({"bar_map":[)";
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Args& a = cases[i];
    json << (i ? "," : "") << "[" << a.p << "," << a.W << "," << a.L << "," << a.R << ","
         << a.I << "," << a.U << "]";
  }
  json << "]}\n";
  bool ok = false;
  const std::string out =
      kttest::RunPythonWithInput("tools/oracles/button_oracle.py", {}, json.str(), &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream words(out);
  for (const Args& a : cases) {
    double want = 0;
    ASSERT_TRUE(words >> want);
    EXPECT_NEAR(CSurfButtonBarButton::MapBarToTexture(a.p, a.W, a.L, a.R, a.I, a.U), want, 1e-5)
        << a.p << " of " << a.W;
  }
}

// Type 8 with opaque colours draws opaque; type 23 with a body alpha of 128 is blended;
// 1 x 1 buttons stay inside themselves; 0x100000 answers hit tests with 3.
TEST_F(ButtonPixelTest, ToolBarButtonsDrawTheirStateColours) {
  // Body green (top and bottom), border red, for every state.
  const char* colours = R"([[65280,65280,255,255],[65280,65280,255,255],[65280,65280,255,255]])";
  CSurf* opaque = AddShaped(90, 8, "[100,100,60,30]",
                            std::string(R"({"fn":"toolbar_button","args":[8,)") + colours + "]}");
  auto* tool = dynamic_cast<CSurfToolBarButton*>(opaque);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->GetOwnTypeCode(), 8);
  EXPECT_EQ(tool->GetTypeCode(), 4);
  CSurf* half = AddShaped(91, 23, "[200,100,60,30]",
                          std::string(R"({"fn":"toolbar_button","args":[23,)") + colours +
                              R"(,[[128,255],[128,255],[128,255]]]})");
  AddShaped(92, 8, "[230,200,1,1]",
            std::string(R"({"fn":"toolbar_button","args":[8,)") + colours + "]}");
  const std::vector<uint32_t> frame = Render();
  EXPECT_NEAR(Channel(At(frame, 130, 115), 1), 255, 3);
  EXPECT_NEAR(Channel(At(frame, 130, 100), 0), 255, 3) << "the top border";
  EXPECT_NEAR(Channel(At(frame, 230, 115), 1), 128, 4) << "body alpha 128 blended";
  // 1 x 1: at most its one pixel (where the projection rounds it), nothing beyond.
  int lit = 0;
  for (int y = 198; y <= 202; ++y) {
    for (int x = 228; x <= 232; ++x) {
      if ((At(frame, x, y) & 0xFFFFFF) == 0) continue;
      ++lit;
      EXPECT_LE(std::abs(x - 230), 1) << x << "," << y;
      EXPECT_LE(std::abs(y - 200), 1) << x << "," << y;
    }
  }
  EXPECT_LE(lit, 1);
  EXPECT_EQ(wnd.HitTest(0, 110, 110, &clip), 1);
  half->SetStyle(ButtonStyle::kHitTwoB);
  EXPECT_EQ(wnd.HitTest(0, 210, 110, &clip), 3);
  // A size change rebuilds the images at the new size.
  ASSERT_NE(tool->GetImage(0), nullptr);
  opaque->SetRect(0, CKTRect(100, 100, 80, 30), 0);
  EXPECT_TRUE(tool->GetImage(0)->NeedsRebuild());
  EXPECT_NEAR(Channel(At(Render(), 175, 115), 1), 255, 3);
}

// The bevels: the body's gradient from its top colour to its bottom colour, the border rows
// and columns in theirs, against a numpy rasteriser of the five quads; opaque (type 8) and
// with a body alpha of 128 over black (type 23). The perspective projection puts rows a
// fraction of a pixel off their place, so a gradient row may be up to half a row's step
// (255 / 28 / 2) away from the model's pixel centre; the border rows must match closely.
TEST_F(ButtonPixelTest, ToolBarBevelsMatchTheGradientModel) {
  // Body red to blue, border white to dark grey (0x00BBGGRR).
  const char* colours = R"([[255,16711680,16777215,4210752],[0,0,0,0],[0,0,0,0]])";
  AddShaped(90, 8, "[20,20,60,30]",
            std::string(R"({"fn":"toolbar_button","args":[8,)") + colours + "]}");
  AddShaped(91, 23, "[20,80,60,30]",
            std::string(R"({"fn":"toolbar_button","args":[23,)") + colours +
                R"(,[[128,255],[255,255],[255,255]]]})");
  const int points[][2] = {{30, 0}, {30, 1}, {30, 8}, {30, 15}, {30, 22}, {30, 28}, {30, 29},
                           {0, 1},  {0, 15}, {0, 28}, {59, 8}, {59, 22}, {1, 15}, {58, 15}};
  std::ostringstream json;
  for (int bodyAlpha : {255, 128}) {
    json << R"({"toolbar":{"w":60,"h":30,"colors":[255,16711680,16777215,4210752],)"
         << R"("body_alpha":)" << bodyAlpha << R"(,"border_alpha":255,"points":[)";
    for (size_t i = 0; i < sizeof(points) / sizeof(points[0]); ++i) {
      json << (i ? "," : "") << "[" << points[i][0] << "," << points[i][1] << "]";
    }
    json << "]}}\n";
  }
  bool ok = false;
  const std::string out =
      kttest::RunPythonWithInput("tools/oracles/button_oracle.py", {}, json.str(), &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream words(out);
  const std::vector<uint32_t> frame = Render();
  for (int top : {20, 80}) {
    for (const auto& p : points) {
      const uint32_t got = At(frame, 20 + p[0], top + p[1]);
      for (int ch = 0; ch < 3; ++ch) {
        int want = 0;
        ASSERT_TRUE(words >> want);
        const int tolerance = p[1] > 0 && p[1] < 29 ? 8 : 3;
        EXPECT_NEAR(Channel(got, ch), want, tolerance)
            << "button at " << top << ", point " << p[0] << "," << p[1] << " channel " << ch;
      }
    }
  }
}

// Which program and blend state each layer draws with, from the counting layer's record:
// a tool-bar button of opaque colours draws with the colour program and blending off; a
// translucent one, or an additive one, with the RGBA program; image layers with the texture
// program, additive by the blend flags, and their reflection with normal blending always.
TEST_F(ButtonPixelTest, LayersDrawWithTheirProgramAndBlendState) {
  RegisterBasicSurfClasses();
  auto owner = [](int program) -> std::string {
    const std::pair<const char*, const CGLProgram*> owners[] = {
        {"texture", ShaderTexture()}, {"rgba", ShaderRGBA()}, {"color", ShaderColor()}};
    for (const auto& [name, shader] : owners) {
      for (int handle = 1; shader != nullptr && handle <= CGLProgram::kHandleCount; ++handle) {
        if (shader->GetProgram(handle) == program) return name;
      }
    }
    return "other";
  };
  const char* colours = R"([[65280,65280,255,255],[65280,65280,255,255],[65280,65280,255,255]])";
  const std::string toolBar = std::string(R"({"fn":"toolbar_button","args":[)");
  const std::string mirror = ConfigHex(R"({"fn":"mirror","args":[128,128,150,150,0]})");
  // The RGBA program blends straight vertex colours (source alpha), the texture program
  // premultiplied texels (source one).
  struct Draw {
    const char* program;
    bool blend;
    int source;
    int destination;
  };
  struct Case {
    const char* why;
    std::function<void()> build;
    std::vector<Draw> draws;
  } cases[] = {
      {"tool-bar, opaque", [&] { AddShaped(90, 8, "[100,100,60,30]", toolBar + "8," + colours + "]}"); },
       {{"color", false, 0, 0}}},
      {"tool-bar, body alpha 128",
       [&] { AddShaped(90, 23, "[100,100,60,30]", toolBar + "23," + colours + R"(,[[128,255],[128,255],[128,255]]]})"); },
       {{"rgba", true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}}},
      {"tool-bar, rest layer additive",
       [&] { AddShaped(90, 31, "[100,100,60,30]", toolBar + "31," + colours + R"(],"kwargs":{"blend":1}})"); },
       {{"rgba", true, GL_SRC_ALPHA, GL_ONE}}},
      {"image button", [&] { AddButton(4, 0); }, {{"texture", true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}}},
      {"image button, additive", [&] { AddButton(27, 0, R"({"blend":7})"); },
       {{"texture", true, GL_ONE, GL_ONE}}},
      {"additive image button under a mirror",
       [&] {
         const std::string button = ConfigHex(R"({"fn":"button","args":[27,[601,602,603]],)"
                                              R"("kwargs":{"blend":7}})");
         Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":96,"code":9,)"
                 R"("rect0":[0,0,256,256],"rect1":[0,0,256,256],"config":")" + mirror +
                 R"(","children":[{"id":40,"code":27,"rect0":[100,100,40,40],)"
                 R"("rect1":[100,100,40,40],"config":")" + button + R"("}]}]]}])");
       },
       {{"texture", true, GL_ONE, GL_ONE}, {"texture", true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}}},
  };
  for (Case& c : cases) {
    page->RemoveAllChildren();
    c.build();
    Render();  // loads the images
    RecordGLDraws(true);
    Render();
    const std::vector<GLDrawRecord> records = GetGLDrawRecords();
    RecordGLDraws(false);
    ASSERT_EQ(records.size(), c.draws.size()) << c.why;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(owner(records[i].program), c.draws[i].program) << c.why << " draw " << i;
      EXPECT_EQ(records[i].blend, c.draws[i].blend) << c.why << " draw " << i;
      if (c.draws[i].blend) {
        EXPECT_EQ(records[i].sourceRGB, c.draws[i].source) << c.why << " draw " << i;
        EXPECT_EQ(records[i].destinationRGB, c.draws[i].destination) << c.why << " draw " << i;
        EXPECT_EQ(records[i].equation, GL_FUNC_ADD) << c.why << " draw " << i;
      }
    }
  }
}

}  // namespace
