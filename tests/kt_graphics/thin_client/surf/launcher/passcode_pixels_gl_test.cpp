// The pass code pages on Mesa with FreeType and DejaVu Sans, a page 256 wide and 480 high
// whose top 256 rows (menubar, prompt or rings, the first keys) are compared with reviewed
// golden pictures: the lock page with two digits typed, the settings page without a code.
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "builtin_images.h"
#include "font_files.h"
#include "ft_fontserver.h"
#include "gl_test_env.h"
#include "graphstore.h"
#include "launcher_test_util.h"
#include "passcode_page.h"
#include "surf_gl_frame.h"
#include "test_support.h"
#include "user_launch_page.h"

namespace {

// Fixture that draws a host holding a pass code page into a frame and counts the pixels that
// differ from a stored picture. Each test stores its code, if it needs one, before Host().
class PasscodePixelTest : public launchertest::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    const std::string path = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(ft.LoadFont(path.c_str()));
    CurrentFontServer = &ft;
    // The data folder is moved into a temporary one before it is created, so the tests neither
    // read nor overwrite the passcode.dat of the user running them.
    dataHome.emplace("XDG_DATA_HOME", home.Path().c_str());
    ASSERT_TRUE(platform::EnsureFolderTree(platform::AppDataFolder(), 0700));
    ResetPasscodeUnlockForTests();
    RegisterPasscodePages();
    for (const BuiltinSlot& slot : kBuiltinSlotResources) store.LoadBuiltinImage(slot.slot, slot.resource, 0, 0);
  }
  void TearDown() override {
    // Takes the lock page's maker out again, so that tests running later in this process do not
    // get a lock page from it.
    RegisterLauncherPageMaker(LauncherFirstPage::kPasscode, nullptr);
    ResetPasscodeUnlockForTests();
    LauncherTest::TearDown();
    dataHome.reset();
  }
  CUserLaunchPage* Host() {
    auto* host = new CUserLaunchPage(wnd, CKTRect(0, 0, 256, 480), CKTRect(0, 0, 256, 480), 0, nullptr);
    wnd->AddChild(host);
    return host;
  }
  // Returns the number of differing pixels, or -1 when the comparison did not run. As -1 would
  // pass the callers' upper limit, it is EXPECT_TRUE(ok) that makes such a run fail.
  int OffGolden(const std::string& golden) {
    const std::vector<uint32_t> pixels = surfgltest::RenderFrame(*wnd, 0, 0);
    kttest::TempDir work;
    const std::string ppm = work.File("frame.ppm");
    kttest::OffscreenGL& gl = kttest::SharedGL();
    EXPECT_TRUE(kttest::WritePixelsAsPPM(ppm, gl.Width(), gl.Height(), pixels));
    bool ok = false;
    const std::string answer = kttest::RunPython(
        "tools/oracles/golden_compare.py", {ppm, kttest::SourceDir() + "/tests/data/golden/" + golden, "4"}, &ok);
    EXPECT_TRUE(ok) << answer << " (ImageMagick's compare: Debian package imagemagick)";
    return ok ? std::stoi(answer) : -1;
  }

  CFT_FontServer ft;
  CGraphicStore store;
  kttest::TempDir home;
  // Optional, so that SetUp can start the override once the folder's path is known and TearDown
  // can end it after the base class is done.
  std::optional<kttest::ScopedEnv> dataHome;
};

TEST_F(PasscodePixelTest, TheLockPageWithTwoDigitsMatchesTheGolden) {
  // Stored before Host(), which would otherwise not open on the lock page.
  ASSERT_TRUE(WritePasscode(CKTString("1234")));
  CUserLaunchPage* host = Host();
  auto* page = dynamic_cast<CPasscodePage*>(host->GetPage(0));
  ASSERT_NE(page, nullptr);
  // Two of four digits leave the entry incomplete, so the page stays and shows two dots.
  page->OnDigit(1);
  page->OnDigit(2);
  Step(1000);
  // Edge pixels may round differently between the rasterisers.
  EXPECT_LE(OffGolden("passcode_lock.png"), 300) << "pixels off the golden picture";
}

TEST_F(PasscodePixelTest, TheSettingsPageWithoutACodeMatchesTheGolden) {
  CUserLaunchPage* host = Host();
  // No code is stored, so the settings page goes on top of the host's ordinary first page. It is
  // built with 1 x 1 rects, so the size seen in the picture has to come from the host.
  host->PushPage(new CPasscodePage(host, CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1), CPasscodePage::kSettings));
  Step(1000);
  Step(1000);
  // 300 of the 256 x 256 pixels is less than half a percent.
  EXPECT_LE(OffGolden("passcode_settings.png"), 300) << "pixels off the golden picture";
}

}  // namespace
