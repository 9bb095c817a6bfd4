// The about box: its picture (ground, the logo against ImageMagick's resize of the same
// PNG, the version text below it) and its modal loop on a plain window of SDL's offscreen
// video driver, which ends on the close request of its own window only.
#include "aboutbox.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "dibdc.h"
#include "plain_window.h"
#include "test_support.h"
#include "variant_scope.h"

namespace {

uint32_t At(CKTDibDC& dib, int x, int y) {
  return dib.GetPixels()[static_cast<int64_t>(y) * dib.GetRowPitch() + x];
}

TEST(AboutBox, CaptionAndPlacementOverTheOwner) {
  EXPECT_EQ(AboutBoxCaption(), std::string("About ") + kConfiguratorProductTitle);
  const CKTRect place = AboutBoxPlacement(CKTRect(100, 50, 1024, 576));
  EXPECT_EQ(place.x, 100 + (1024 - kAboutBoxWidth) / 2);
  EXPECT_EQ(place.y, 50 + (576 - kAboutBoxHeight) / 2);
  EXPECT_EQ(place.width, kAboutBoxWidth);
  EXPECT_EQ(place.height, kAboutBoxHeight);
}

TEST(AboutBox, GroundLogoAndVersionText) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CKTDibDC box(kAboutBoxWidth, kAboutBoxHeight);
  PaintAboutBox(&box);
  for (const auto& p : {std::make_pair(0, 0), std::make_pair(kAboutBoxWidth - 1, 0),
                        std::make_pair(5, kAboutBoxHeight - 1), std::make_pair(40, 100)}) {
    EXPECT_EQ(At(box, p.first, p.second) & 0xFFFFFF, 0xC8C8C8u) << p.first << "," << p.second;
  }

  // The logo: 400 x 400 shrunk to 150 x 150 at ((332 - 150) / 2, 30), over the ground.
  const BuiltinResource* logo = FindBuiltinResource(122);
  ASSERT_NE(logo, nullptr);
  kttest::TempDir dir;
  std::ofstream(dir.File("logo.png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(logo->data), static_cast<std::streamsize>(logo->length));
  bool ok = false;
  std::istringstream answer(kttest::RunPython(
      "tools/oracles/image_oracle.py",
      {"magick-flatten", dir.File("logo.png"), "150", "150", "200", "200", "200"}, &ok));
  ASSERT_TRUE(ok) << "image_oracle.py magick-flatten needs imagemagick";
  int w = 0, h = 0;
  std::string hex;
  answer >> w >> h >> hex;
  const std::vector<unsigned char> rgb = kttest::FromHex(hex);
  ASSERT_EQ(rgb.size(), 150u * 150u * 3u);
  const int left = (kAboutBoxWidth - 150) / 2;
  int64_t total = 0;
  int far = 0;
  for (int y = 0; y < 150; ++y) {
    for (int x = 0; x < 150; ++x) {
      const uint32_t p = At(box, left + x, kAboutLogoTop + y);
      for (int c = 0; c < 3; ++c) {
        const int diff = std::abs(static_cast<int>((p >> (8 * c)) & 0xFF) -
                                  rgb[(static_cast<size_t>(y) * 150 + x) * 3 + c]);
        total += diff;
        far += diff > 48 ? 1 : 0;  // the two resamplers differ only along edges
      }
    }
  }
  EXPECT_LT(total / (150 * 150 * 3), 4) << "mean difference per channel";
  EXPECT_LT(far, 150 * 4) << "channels far off";

  // Dark text pixels in the band below the logo, none above it.
  int dark = 0;
  for (int y = kAboutLogoTop + 150; y < kAboutBoxHeight; ++y) {
    for (int x = 0; x < kAboutBoxWidth; ++x) {
      const uint32_t p = At(box, x, y);
      dark += ((p & 0xFF) < 80 && ((p >> 8) & 0xFF) < 80 && ((p >> 16) & 0xFF) < 80) ? 1 : 0;
    }
  }
  EXPECT_GT(dark, 30) << "the version text";
}

// The box's loop ends on its own window's close request; a close of another window (the
// owner's, here one that does not exist) is not its end.
TEST(AboutBox, TheModalLoopEndsOnItsOwnWindowsClose) {
  if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  uint32_t probeId = 0;
  {
    auto probe = platform::PlainWindow::Create("probe", -1, -1, 10, 10, true);
    ASSERT_NE(probe, nullptr);
    probeId = probe->GetId();
    ASSERT_TRUE(probe->Present(std::vector<uint32_t>(100, 0xFF0000FFu).data(), 10, 10, 10));
    // Keep the video system up while the box comes and goes.
    SDL_InitSubSystem(SDL_INIT_VIDEO);
  }
  // Window ids count up: the box gets the next one.
  for (uint32_t id : {probeId + 7, probeId + 1}) {
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = id;
    ASSERT_EQ(SDL_PushEvent(&close), 1);
  }
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  EXPECT_TRUE(ShowAboutBox(CKTRect(0, 0, 800, 600)));
  SDL_Event left;
  int closes = 0;
  while (SDL_PollEvent(&left) == 1) {
    closes += left.type == SDL_WINDOWEVENT && left.window.event == SDL_WINDOWEVENT_CLOSE ? 1 : 0;
  }
  EXPECT_EQ(closes, 0) << "the box took both requests";
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

// Leak checks on for the whole binary, with the suppressions that name only what system
// libraries keep for the process's life, each with its reason.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" KT_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
