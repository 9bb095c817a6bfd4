// Launcher pixels on Mesa, one small frame each: every button kind at rest, pressed and
// highlighted over a grey window against the palette blended by hand; the dialog button's
// accent fill with only its mask's corner rounded; the check box's indicator; the page
// host's background under a dialog's dimming backdrop; the connecting page's wait ring.
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "builtin_images.h"
#include "download_tracker.h"
#include "gl_test_env.h"
#include "graphstore.h"
#include "launcher_button.h"
#include "launcher_check_box.h"
#include "launcher_icon.h"
#include "launcher_test_util.h"
#include "message_dialog.h"
#include "surf_gl_frame.h"
#include "test_support.h"
#include "user_launch_page.h"

namespace {

using launchertest::LauncherTest;

constexpr int kGrey = 128;

struct RGB {
  int r, g, b;
};

class LauncherPixelTest : public LauncherTest {
 protected:
  std::vector<uint32_t> Frame() { return surfgltest::RenderFrame(*wnd, 0, kGrey); }
  RGB At(const std::vector<uint32_t>& frame, int x, int y) {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    const uint32_t p = frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
    return {static_cast<int>(p & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>((p >> 16) & 0xFF)};
  }
  static ::testing::AssertionResult Near(const RGB& got, const RGB& want, const char* what) {
    const int tolerance = 3;
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << what << ": (" << got.r << ", " << got.g << ", "
                                         << got.b << ") instead of (" << want.r << ", "
                                         << want.g << ", " << want.b << ")";
  }
  // A colour word 0x00BBGGRR over grey at `alpha`.
  static RGB Over(uint32_t color, int alpha) {
    auto mix = [alpha](int c) { return (c * alpha + kGrey * (255 - alpha) + 127) / 255; };
    return {mix(color & 0xFF), mix((color >> 8) & 0xFF), mix((color >> 16) & 0xFF)};
  }
};

TEST_F(LauncherPixelTest, ButtonKindsAtRestPressedAndHighlighted) {
  const RGB grey{kGrey, kGrey, kGrey};
  const RGB restDark = Over(0x000000, 0x40);
  const RGB pressed = Over(0xFF3232, 255);
  const RGB highlight = Over(0xC86464, 255);
  const RGB black{0, 0, 0};
  const struct {
    int kind;
    RGB rest, press, high;
  } cases[] = {
      {0, restDark, pressed, highlight}, {1, restDark, pressed, highlight},
      {2, grey, grey, highlight},        {3, restDark, pressed, black},
      {4, grey, pressed, black},         {5, restDark, pressed, highlight},
      {6, grey, pressed, highlight},     {7, grey, pressed, grey},
  };
  std::vector<CLauncherButton*> buttons;
  for (int i = 0; i < 8; ++i) {
    auto* button = new CLauncherButton(wnd, CKTString(""), cases[i].kind);
    wnd->AddChild(button);
    button->Resize(CKTRect(8 + (i % 4) * 60, 8 + (i / 4) * 60, 50, 40), 0);
    buttons.push_back(button);
  }
  std::vector<uint32_t> frame = Frame();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(cases[i].kind);
    EXPECT_TRUE(Near(At(frame, 33 + (i % 4) * 60, 28 + (i / 4) * 60), cases[i].rest, "rest"));
  }
  for (CLauncherButton* b : buttons) b->SetProperty(4, 1, 0);
  Step(1);
  frame = Frame();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(cases[i].kind);
    EXPECT_TRUE(Near(At(frame, 33 + (i % 4) * 60, 28 + (i / 4) * 60), cases[i].press, "pressed"));
  }
  for (CLauncherButton* b : buttons) {
    b->SetProperty(4, 0, 0);
    b->SetSelected(1);
  }
  Step(1);
  frame = Frame();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(cases[i].kind);
    EXPECT_TRUE(Near(At(frame, 33 + (i % 4) * 60, 28 + (i / 4) * 60), cases[i].high, "highlighted"));
  }
}

TEST_F(LauncherPixelTest, DialogButtonFillsWithTheAccentOnlyWhilePressed) {
  auto* button = new CLauncherDialogButton(wnd, CKTString(""), 20, 8);
  wnd->AddChild(button);
  button->Resize(CKTRect(20, 20, 120, 60), 0);
  std::vector<uint32_t> frame = Frame();
  EXPECT_TRUE(Near(At(frame, 80, 50), {kGrey, kGrey, kGrey}, "at rest: no background"));
  button->SetProperty(4, 1, 0);
  Step(1);
  frame = Frame();
  const RGB accent{0, 174, 239};
  EXPECT_TRUE(Near(At(frame, 80, 50), accent, "pressed: accent"));
  // One corner of the mask is rounded (the inside of its arc is grey), the other three
  // corners are square and filled.
  const RGB corners[4] = {At(frame, 21, 21), At(frame, 138, 21), At(frame, 21, 78),
                          At(frame, 138, 78)};
  int rounded = 0;
  for (const RGB& c : corners) {
    if (Near(c, {kGrey, kGrey, kGrey}, "corner")) {
      ++rounded;
    } else {
      EXPECT_TRUE(Near(c, accent, "square corner"));
    }
  }
  EXPECT_EQ(rounded, 1);
}

TEST_F(LauncherPixelTest, HostBackgroundUnderADialogBackdrop) {
  auto* host = new CUserLaunchPage(wnd, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 1,
                                   nullptr);
  wnd->AddChild(host);
  std::vector<uint32_t> frame = Frame();
  const RGB top = At(frame, 128, 2);
  const RGB bottom = At(frame, 128, 250);
  // The launcher's blue (0x743A00: no red, blue twice the green) as a radial gradient
  // about a centre above the top edge: the top and the bottom rows differ.
  for (const RGB& c : {top, bottom}) {
    EXPECT_LE(c.r, 2);
    EXPECT_NEAR(c.b, 2 * c.g, 3);
    EXPECT_LE(c.b, 116);
  }
  EXPECT_GT(std::abs(top.b - bottom.b), 10) << "a gradient, not a flat fill";
  auto* dialog = new CMessageDialog(host, CKTString(""), nullptr);
  host->ShowDialog(dialog);
  Step(300);
  frame = Frame();
  const RGB dimmed = At(frame, 10, 250);
  EXPECT_LT(dimmed.b, bottom.b) << "the backdrop darkens the page";
}

TEST_F(LauncherPixelTest, ConnectingPageDrawsItsWaitRing) {
  auto* page = new CConnectingPage(wnd, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256),
                                   CKTString("Home"));
  wnd->AddChild(page);
  page->LayoutAll();
  // The ring's square is (4, 108, 40, 40); at its first frame the bright arcs stand left and
  // right at 0.9 of its half side.
  const std::vector<uint32_t> frame = Frame();
  int bright = 0;
  for (int dx = -1; dx <= 1; ++dx) bright = std::max(bright, At(frame, 24 + 18 + dx, 128).g);
  EXPECT_GT(bright, 240);
  EXPECT_TRUE(Near(At(frame, 24, 128), {kGrey, kGrey, kGrey}, "the ring's centre"));
}

// The check box's two forms off and on, an icon from the built-in pictures and a dialog's
// frame, over the grey window, against a reviewed golden picture.
TEST_F(LauncherPixelTest, CheckBoxesAnIconAndADialogFrameMatchTheGolden) {
  CGraphicStore store;
  // The built-in pictures, as the viewer loads them before its context.
  for (const BuiltinSlot& slot : kBuiltinSlotResources) store.LoadBuiltinImage(slot.slot, slot.resource, 0, 0);
  auto* page = new launchertest::CountingSurf(wnd, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256));
  wnd->AddChild(page);
  const struct {
    bool radio;
    int checked;
    CKTRect rect;
  } boxes[] = {{false, 0, CKTRect(4, 4, 40, 40)},
               {false, 1, CKTRect(48, 4, 40, 40)},
               {true, 0, CKTRect(92, 4, 40, 40)},
               {true, 1, CKTRect(136, 4, 40, 40)}};
  for (const auto& b : boxes) {
    CLauncherCheckBox* box = b.radio ? page->AddRadioBox(CKTString(""), b.checked)
                                     : page->AddCheckBox(CKTString(""), b.checked);
    box->Resize(b.rect, 0);
  }
  CLauncherIcon* icon = page->AddIcon(13);
  icon->SetRect(0, CKTRect(190, 4, 48, 48), 1);
  auto* dialog = new CLauncherDialog(page, CKTString(""), 0);
  page->AddChild(dialog);
  dialog->Resize(CKTRect(16, 64, 224, 176), 0);
  Step(1000);
  const std::vector<uint32_t> pixels = Frame();
  kttest::TempDir work;
  const std::string ppm = work.File("widgets.ppm");
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(kttest::WritePixelsAsPPM(ppm, gl.Width(), gl.Height(), pixels));
  bool ok = false;
  const std::string answer = kttest::RunPython(
      "tools/oracles/golden_compare.py",
      {ppm, kttest::SourceDir() + "/tests/data/golden/launcher_widgets.png", "4"}, &ok);
  ASSERT_TRUE(ok) << answer << " (ImageMagick's compare: Debian package imagemagick)";
  // Edge pixels may round differently between the rasterisers.
  EXPECT_LE(std::stoi(answer), 200) << "pixels off the golden picture";
}

}  // namespace

namespace {

// The download dialog's bar at 0, 50 and 100 %: the blue bar (drawn additively) and the
// white line light the track up to the percent and leave the rest as at 0 %.
TEST_F(LauncherPixelTest, DownloadBarLightsTheTrackUpToThePercent) {
  auto* tracker = new CSurfDownloadTracker(wnd, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), "model.bin");
  wnd->AddChild(tracker);
  CDownloadDialog* dialog = tracker->GetDialog();
  std::vector<uint32_t> frame = Frame();
  // The track's rect is the dialog's own; the tracker sits at the window's origin.
  CKTRect track = dialog->GetTrack()->GetRect(0);
  track.x += dialog->GetRect(0).x;
  track.y += dialog->GetRect(0).y;
  ASSERT_GT(track.width, 100);
  const int left = track.x + track.width / 4;
  const int right = track.x + track.width * 3 / 4;
  const int barRow = track.y - 5;  // inside the bar, off the line
  const RGB restLeft = At(frame, left, barRow);
  const RGB restRight = At(frame, right, barRow);
  const RGB restLine = At(frame, left, track.y);
  const RGB restLineRight = At(frame, right, track.y);
  EXPECT_TRUE(Near(restLeft, restRight, "the empty track is even"));

  tracker->OnProgress(500, 1000);
  frame = Frame();
  const RGB halfLeft = At(frame, left, barRow);
  EXPECT_GT(halfLeft.b, restLeft.b + 40) << "the bar lights the first half";
  EXPECT_GT(halfLeft.b, halfLeft.r + 40) << "in blue";
  EXPECT_GT(At(frame, left, track.y).g, restLine.g + 20) << "and the line";
  EXPECT_TRUE(Near(At(frame, right, barRow), restRight, "the second half stays"));
  EXPECT_TRUE(Near(At(frame, right, track.y), restLineRight, "the line ends at the half"));

  tracker->OnProgress(1000, 1000);
  frame = Frame();
  EXPECT_TRUE(Near(At(frame, left, barRow), halfLeft, "the first half as at 50 %"));
  EXPECT_TRUE(Near(At(frame, right, barRow), halfLeft, "the second half lit alike"));
  // Beyond the dialog's sides nothing of the bar shows.
  EXPECT_TRUE(Near(At(frame, 1, barRow), {kGrey, kGrey, kGrey}, "outside the dialog"));
}

}  // namespace
