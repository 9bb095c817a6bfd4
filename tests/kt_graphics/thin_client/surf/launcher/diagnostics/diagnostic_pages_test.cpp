// The diagnostic pages: the GL test's squares, colours, bounce rule and frame rate on the
// hand-driven clock, the Wi-Fi mock-up, the information bar, and the camera page fed
// frames by the media server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "camera_renderer.h"
#include "gl_test_page.h"
#include "info_bar.h"
#include "launcher_button.h"
#include "launcher_test_util.h"
#include "launcher_text.h"
#include "media_test_pages.h"
#include "rtsp_server.h"
#include "surf_gl_frame.h"
#include "test_support.h"
#include "video_encoder.h"
#include "wifi_adv_page.h"

namespace {

using launchertest::LauncherTest;
using launchertest::RectIs;

// ConvertTochar runs on a copy, so the text held by the control is left as it was; the narrow
// characters are read only after that conversion.
std::string Text(CLauncherText* text) {
  CKTString copy(text->GetText());
  copy.ConvertTochar();
  return copy.GetNarrow();
}

class DiagnosticPagesTest : public LauncherTest {};

// Covers both known modes and two others, 2 and -1, which give a page without squares. The page is
// built and deleted inside each round, so its effect on the window's tasks can be checked from
// both sides.
TEST_F(DiagnosticPagesTest, GLTestMakesTenOrTwentyFiveTranslucentSquaresForItsLife) {
  struct Case {
    int mode;
    int rects;
  } cases[] = {{0, 10}, {1, 25}, {2, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A fixed seed makes the squares repeat from run to run on the same C library; the checks
    // below are ranges, so they do not depend on the values drawn.
    std::srand(7);
    auto* page = new CLauncherGLTest(nullptr, c.mode);
    EXPECT_EQ(page->GetRectCount(), c.rects);
    // The page brings a 1 ms task with it, even in the modes without squares. The check after the
    // delete shows that the task goes away with the page.
    EXPECT_EQ(wnd->GetShortestTaskInterval(), 1);
    for (int i = 0; i < page->GetRectCount(); ++i) {
      CGLTestRect* rect = page->GetTestRect(i);
      const uint32_t color = rect->GetColor(0);
      EXPECT_LT(color & 0xFF, 255u);
      EXPECT_LT((color >> 8) & 0xFF, 255u);
      EXPECT_LT((color >> 16) & 0xFF, 255u);
      EXPECT_GE(rect->GetAlpha(), 128);
      // Sides between 1/20 and 1/2 of the 800-pixel window; radius below half the side.
      EXPECT_GE(rect->GetSide(), 40);
      // For the 800-pixel window the range is 800 / 20 = 40 up to, but not including, 800 / 2 =
      // 400.
      EXPECT_LT(rect->GetSide(), 400);
      EXPECT_LT(rect->GetRadius(), std::max(1, rect->GetSide() / 2));
      // Each square starts with a positive horizontal speed, so its first move is to the right; a
      // bounce gives the same range with the sign turned.
      EXPECT_GE(rect->GetVelocityX(), 10);
      EXPECT_LE(rect->GetVelocityX(), 1009);
    }
    delete page;
    EXPECT_NE(wnd->GetShortestTaskInterval(), 1);
  }
}

TEST_F(DiagnosticPagesTest, GLTestSquareLeavingTheRightEdgeRestartsInsideGoingBack) {
  std::srand(11);
  auto* page = new CLauncherGLTest(nullptr, 0);
  for (int i = 0; i < page->GetRectCount(); ++i) {
    // Even the slowest horizontal speed, 10, gives 10 x 100 = 1000 pixels, more than the width of
    // 800, so the restart is certain whatever was drawn.
    CGLTestRect* rect = page->GetTestRect(i);
    // Long enough for any speed to carry it past the right edge (and the bottom).
    rect->Move(800, 480, 100.0);
    const CKTRect at = rect->GetRect(0);
    // The restart is one pixel short of touching the edge: a square with a side of 40 goes to x =
    // 800 - 40 - 1 = 759 and y = 480 - 40 - 1 = 439, wherever it would have ended up.
    EXPECT_EQ(at.x, 800 - rect->GetSide() - 1);
    EXPECT_EQ(at.y, 480 - rect->GetSide() - 1);
    EXPECT_LE(rect->GetVelocityX(), -10);
    EXPECT_GE(rect->GetVelocityX(), -1009);
    // The next move starts from there, going left.
    rect->Move(800, 480, 100.001);
    // Equality is allowed because a step this short can be less than a whole pixel for a slow
    // square.
    EXPECT_LE(rect->GetRect(0).x, at.x);
  }
  delete page;
}

TEST_F(DiagnosticPagesTest, GLTestRateIsSixtyFramesOverTheTimeSinceTheFrameSixtyBack) {
  std::srand(3);
  // Mode 2 makes no squares, so only the frame rate is at work here.
  auto* page = new CLauncherGLTest(nullptr, 2);
  page->SetRect(0, CKTRect(0, 0, 800, 480), 0);
  // The first frame is drawn at 16 ms and the 61st at 976 ms, so the last one has a frame exactly
  // sixty back, 960 ms earlier. Counting 59 intervals would give about 63.6 instead.
  for (int frame = 0; frame < 61; ++frame) {
    clock.Advance(16);
    RenderPass(page, 0);
  }
  // 60,000 / (60 x 16 ms), not 60,000 / (59 x 16 ms).
  EXPECT_EQ(Text(page->GetRateText()), "62.5 fps");
  delete page;
}

TEST_F(DiagnosticPagesTest, GLTestInANarrowWindowDrawsNoRandomNumberModuloZero) {
  // Under 2 pixels the side range is empty; under 40 a side of 1 has no radius range.
  for (int width : {1, 30}) {
    SCOPED_TRACE(width);
    // The squares take their side range from the window's width, so the fixture's window has to be
    // replaced before the page is constructed.
    delete wnd;
    wnd = new CMainWndCore(CKTRect(0, 0, width, 30), CKTRect(0, 0, width, 30), 0);
    std::srand(5);
    auto* page = new CLauncherGLTest(nullptr, 1);
    for (int i = 0; i < page->GetRectCount(); ++i) {
      const int side = page->GetTestRect(i)->GetSide();
      // Width 1 gives 1 / 20 = 0 and max(0, -1) = 0, so the side must be 0; width 30 gives sides
      // from 1 to 14.
      EXPECT_GE(side, width / 20);
      EXPECT_LE(side, std::max(width / 20, width / 2 - 1));
      if (side < 2) {
        EXPECT_EQ(page->GetTestRect(i)->GetRadius(), 0);
      }
    }
    // Drawing is part of the test: squares with a side of 0 or 1 have to get through a render pass
    // too, although nothing is asserted about the picture.
    page->SetRect(0, CKTRect(0, 0, width, 30), 0);
    clock.Advance(16);
    RenderPass(page, 0);
    delete page;
  }
}

// Renders one frame, hands the geometry and colours that it used to a Python model, and compares
// the pixel at each square's centre. Squares overlap, so a centre may show several blended layers,
// which is why the model gets all of them and not just the one being judged.
TEST_F(DiagnosticPagesTest, GLTestSquaresCompositeAsTheModelSays) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  std::srand(21);
  auto* page = new CLauncherGLTest(nullptr, 0);
  wnd->AddChild(page);
  page->SetRect(0, CKTRect(0, 0, gl.Width(), gl.Height()), 0);
  clock.Advance(700);  // the squares have moved apart from the corner
  // The frame is rendered before any position is read, because the model must be given the squares
  // as drawn, not as they stood before the clock moved.
  const std::vector<uint32_t> frame = surfgltest::RenderFrame(*wnd, 0, 128);
  // The squares where this frame drew them, and the centres outside the rate text.
  std::vector<std::string> args = {"128"};
  std::vector<std::pair<int, int>> centres;
  for (int i = 0; i < page->GetRectCount(); ++i) {
    CGLTestRect* rect = page->GetTestRect(i);
    const CKTRect at = rect->GetRect(0);
    // Each square becomes x,y,side,radius,colour,alpha, in index order. The list starts with the
    // same 128 that RenderFrame was given, and "--" later separates the squares from the points to
    // be judged.
    args.push_back(std::to_string(at.x) + "," + std::to_string(at.y) + "," +
                   std::to_string(rect->GetSide()) + "," + std::to_string(rect->GetRadius()) + "," +
                   std::to_string(rect->GetColor(0)) + "," +
                   std::to_string(rect->GetAlpha()));
    const int cx = at.x + rect->GetSide() / 2;
    const int cy = at.y + rect->GetSide() / 2;
    // The rate text lies in the top left 160 x 20 pixels and the model knows nothing of it, so
    // centres there are left out.
    if (cx < 8 * 20 && cy < 20) continue;
    centres.push_back({cx, cy});
  }
  // At least half of the ten squares must remain, otherwise the comparison could pass with next to
  // nothing compared.
  ASSERT_GE(centres.size(), 5u);
  args.push_back("--");
  for (const auto& c : centres) args.push_back(std::to_string(c.first) + "," + std::to_string(c.second));
  bool ok = false;
  std::istringstream expected(kttest::RunPython("tools/oracles/gl_test_oracle.py", args, &ok));
  ASSERT_TRUE(ok) << "the model (python3-numpy) did not run";
  int judged = 0;
  for (const auto& c : centres) {
    std::string line;
    std::getline(expected, line);
    // The line has been read before the skip, so the model's output stays in step with the
    // centres.
    if (line == "-") continue;  // on an outline: edge smoothing decides
    int r = 0, g = 0, b = 0;
    std::istringstream(line) >> r >> g >> b;
    ++judged;
    const uint32_t got = surfgltest::PixelAt(frame, c.first, c.second);
    EXPECT_NEAR(surfgltest::Channel(got, 0), r, 3) << c.first << "," << c.second;
    EXPECT_NEAR(surfgltest::Channel(got, 1), g, 3) << c.first << "," << c.second;
    EXPECT_NEAR(surfgltest::Channel(got, 2), b, 3) << c.first << "," << c.second;
  }
  // Skipped outlines do not count, so this guards against a run in which the model declined nearly
  // every point.
  EXPECT_GE(judged, 5);
  wnd->RemoveChild(page);
  delete page;
}

TEST_F(DiagnosticPagesTest, WiFiMockUpShowsItsChecksAndKeepsThem) {
  auto* page = new CLauncherWiFiAdv(nullptr, 42);
  wnd->AddChild(page);
  page->SetRect(1, CKTRect(0, 0, 800, 480), 0);
  page->LayoutAll();
  const int checked[4] = {0, 1, 0, 0};
  // The first round also sends each button's action to the page, which answers 1; the second round
  // finds the same checks, so an action changes nothing.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      CLauncherButton* button = page->GetButton(i);
      EXPECT_EQ(button->IsChecked(), checked[i]) << i;
      EXPECT_EQ(button->IsEnabled(), i == 3 ? 0 : 1) << i;
      EXPECT_NE(button->GetCheckIcon(), nullptr);
      EXPECT_TRUE(RectIs(button->GetRect(1), 0, 110 + 50 * i, 800, 50));
      if (round == 0) {
        EXPECT_EQ(page->OnChildAction(button, 0), 1);
      }
    }
  }
  wnd->RemoveChild(page);
  delete page;
}

TEST_F(DiagnosticPagesTest, InformationBarHasFourRowsOfLabelAndValue) {
  auto* bar = new CLauncherInfoBar(wnd);
  wnd->AddChild(bar);
  EXPECT_EQ(bar->GetRowCount(), 4);
  EXPECT_EQ(bar->GetHeight(0, 0), 64);
  // The four rows of 16 fill the height of 64. In a width of 400 the label spans 8 to 158 and the
  // value takes the remaining 242.
  bar->SetRect(1, CKTRect(0, 0, 400, 64), 0);
  bar->LayoutAll();
  const char* labels[4] = {"", "MAC", "Serial No.", "BSP"};
  const char* values[4] = {"", "00-00-00-00-00-00", "123456789", "Test"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Text(bar->GetLabel(i)), labels[i]);
    EXPECT_EQ(Text(bar->GetValue(i)), values[i]);
    EXPECT_TRUE(RectIs(bar->GetLabel(i)->GetRect(1), 8, 16 * i, 150, 16));
    EXPECT_TRUE(RectIs(bar->GetValue(i)->GetRect(1), 158, 16 * i, 242, 16));
  }
  EXPECT_EQ(bar->GetBackdrop()->GetAlpha(), 75);
  wnd->RemoveChild(bar);
  delete bar;
}

TEST_F(DiagnosticPagesTest, CameraPageShowsTheServersFramesFittedFourByThree) {
  // The server comes first because the page is expected to be attached as soon as it is
  // constructed. Being a local, it also outlives the page, which is deleted before the test
  // returns.
  CRTSPServer server;
  auto* page = new CLauncherFRG2Test(nullptr, 320, 240);
  wnd->AddChild(page);
  EXPECT_TRUE(page->IsAttached());
  EXPECT_FALSE(page->CanDelete());
  page->SetRect(0, CKTRect(0, 0, 800, 480), 0);
  page->SetRect(1, CKTRect(0, 0, 480, 800), 0);
  page->LayoutAll();
  // Layout 0: 800 x 420 below the strip holds 560 x 420; layout 1, turned to 3:4: 480 x 740
  // holds 480 x 640.
  EXPECT_TRUE(RectIs(page->GetPicture()->GetRect(0), 120, 60, 560, 420));
  // In layout 0, 420 x 4 / 3 = 560 wide, centred at (800 - 560) / 2 = 120. In layout 1, 480 x 4 /
  // 3 = 640 high, centred below the strip at 60 + (740 - 640) / 2 = 110.
  EXPECT_TRUE(RectIs(page->GetPicture()->GetRect(1), 0, 110, 480, 640));
  // The colour planes have half the luma plane's width and height. The record only points into
  // these vectors, so they must live at least through the push.
  std::vector<uint8_t> y(64 * 48, 200), u(32 * 24, 90), v(32 * 24, 160);
  CameraFrameRecord frame;
  frame.width = 64;
  frame.height = 48;
  frame.mode = CameraFrameRecord::kModePlanar;
  frame.y = y.data();
  frame.u = u.data();
  frame.v = v.data();
  EXPECT_TRUE(server.PushVideoFrame(frame));
  EXPECT_TRUE(page->GetPicture()->HasPicture());
  // The server's DetachAll leaves the page alone: it is a surface of the tree.
  server.DetachAll();
  // The page is still used and deleted here after DetachAll, which therefore must not have deleted
  // it.
  wnd->RemoveChild(page);
  delete page;
}

}  // namespace
