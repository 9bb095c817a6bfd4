// The image button on Mesa: state images with clear, translucent and opaque columns are
// pushed by the scripted controller with 20110 over the loopback session, the button is
// built from its record, and its drawn pixels at rest, pressed, selected during a press
// fade, without a normal image and with additive layers match the numpy compositing of
// tools/oracles/button_oracle.py; a press on a clear pixel misses.
#include <GL/glew.h>

#include <sstream>
#include <string>
#include <vector>

#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_button.h"
#include "surf_factory.h"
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
    for (int code : {4, 26, 27, 48, 53}) UnregisterSurfClass(code);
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
    kttest::OffscreenGL& gl = kttest::SharedGL();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    Matrix4 projection;
    wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
    CClipStack paint;
    paint.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
    CRenderPass pass;
    pass.stencilOwner = &wnd;
    wnd.SetColor(0, 0);
    wnd.SetStateFlags(wnd.GetStateFlags() | SurfState::kContentDirty);
    {
      CKTLock lock(wnd.GetTreeLock());
      wnd.Render(255, &paint, projection, &pass);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return gl.ReadPixels();
  }
  uint32_t At(const std::vector<uint32_t>& frame, int x, int y) {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    return frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
  }

  // The oracle's pixel over black for the layers' texels at one column kind.
  std::vector<int> Expected(const CSurfButton* button, int alpha, bool noNormal, int blend) {
    std::ostringstream json;
    json << R"({"bg":[0,0,0],"alpha":255,"pressed":)" << button->GetPressedStep()
         << R"(,"selected":)" << button->GetSelectedStep()
         << R"(,"no_normal":)" << (noNormal ? "true" : "false") << R"(,"blend":)" << blend
         << R"(,"layers":{"normal":[200,40,40,)" << alpha << R"(],"pressed":[40,200,40,)"
         << alpha << R"(],"selected":[40,40,200,)" << alpha << "]}}\n";
    bool ok = false;
    const std::string out =
        kttest::RunPythonWithInput("tools/oracles/button_oracle.py", {}, json.str(), &ok);
    EXPECT_TRUE(ok) << "the button oracle needs python3-numpy";
    std::istringstream words(out);
    std::vector<int> rgb(3);
    words >> rgb[0] >> rgb[1] >> rgb[2];
    return rgb;
  }
  void ExpectColumns(const CSurfButton* button, bool noNormal, int blend, const char* why) {
    const std::vector<uint32_t> frame = Render();
    struct Column {
      int x;
      int alpha;
    } columns[] = {{kX + 5, 0}, {kX + 15, 128}, {kX + 30, 255}};
    for (const Column& column : columns) {
      const std::vector<int> want = Expected(button, column.alpha, noNormal, blend);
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

}  // namespace
