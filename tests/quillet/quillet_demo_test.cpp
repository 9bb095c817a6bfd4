// `kt.sh quillet`'s launcher, headless, on this build's program: the demo stand-in in login
// mode, QUILLET logged in to it, the settled page's picture against a reviewed golden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

const char* kGolden = "tests/data/golden/quillet_demo_page.png";
// Pixels allowed to differ by more than the fuzz: the rasterisers round edges apart.
constexpr int kAllowedDifferentPixels = 2500;

TEST(QuilletDemo, HeadlessRunTakesThePictureOfTheSettledPage) {
  kttest::TempDir dir;
  const std::string png = dir.File("quillet-demo.png");
  bool ok = false;
  const std::string out = kttest::RunPython("tests/panorix_ts_opengl/run_demo_launcher.py",
                                            {KT_VIEWER_BINARY, png, "--login"}, &ok);
  ASSERT_TRUE(ok) << out;
  std::vector<std::string> args = {png, kttest::SourceDir() + "/" + kGolden};
  if (std::getenv("KT_UPDATE_GOLDEN") != nullptr) args.push_back("--update");
  const std::string compared = kttest::RunPython("tests/support/image_compare.py", args, &ok);
  ASSERT_TRUE(ok) << compared;
  EXPECT_LE(std::atoi(compared.c_str()), kAllowedDifferentPixels)
      << "pixels differ from " << kGolden;
}

}  // namespace
