// The configurator's resource pictures against Pillow's decode of the same PNG, and the
// colour theme's mode and callback.
#include "desktopapp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "builtin_images.h"
#include "dibdc.h"
#include "test_support.h"
#include "variant_scope.h"

namespace {

// Id 122 exists in both programs with different sizes, so an answer from the wrong table shows up
// as a wrong width. A requested size of 0 x 0 yields the picture at its own size.
TEST(ResourcePicture, EachProgramAnswersFromItsOwnTableWithThePNGsColours) {
  struct Case {
    ProgramVariant variant;
    int id;
    int width, height;  // 0: no picture
  } cases[] = {{ProgramVariant::kConfigurator, 122, 400, 400},
               {ProgramVariant::kViewer, 122, 50, 50},
               {ProgramVariant::kConfigurator, 106, 320, 693},
               {ProgramVariant::kConfigurator, 121, 0, 0},
               {ProgramVariant::kViewer, 104, 0, 0},
               {ProgramVariant::kViewer, 999, 0, 0}};
  for (const Case& c : cases) {
    kttest::VariantScope scope(c.variant);
    std::unique_ptr<CKTDibDC> picture(LoadResourcePicture(c.id, 0, 0));
    if (c.width == 0) {
      EXPECT_EQ(picture, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(picture, nullptr) << c.id;
    EXPECT_EQ(picture->GetWidth(), c.width) << c.id;
    EXPECT_EQ(picture->GetHeight(), c.height) << c.id;
  }

  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  const BuiltinResource* logo = FindBuiltinResource(122);
  ASSERT_NE(logo, nullptr);
  kttest::TempDir dir;
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before Python opens it.
  std::ofstream(dir.File("logo.png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(logo->data), static_cast<std::streamsize>(logo->length));
  bool ok = false;
  std::istringstream answer(
      kttest::RunPython("tools/oracles/image_oracle.py", {"pillow-rgba", dir.File("logo.png")}, &ok));
  ASSERT_TRUE(ok) << "image_oracle.py needs python3-pil, pngcheck and libjpeg-turbo-progs";
  int width = 0, height = 0;
  std::string hex;
  answer >> width >> height >> hex;
  const std::vector<unsigned char> rgba = kttest::FromHex(hex);
  std::unique_ptr<CKTDibDC> picture(LoadResourcePicture(122, 0, 0));
  // Checks the oracle's size too, since the loops below index both pictures by it.
  ASSERT_TRUE(picture && width == 400 && height == 400);
  int mismatches = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = picture->GetPixels()[static_cast<int64_t>(y) * picture->GetRowPitch() + x];
      const unsigned char* want = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      // Red lies in the lowest byte and alpha in the highest; alpha is widened to unsigned first
      // because 255 << 24 does not fit an int.
      const uint32_t expect = want[0] | (want[1] << 8) | (want[2] << 16) |
                              (static_cast<uint32_t>(want[3]) << 24);
      // Counted, so a wrong channel order gives one failure and not up to 160,000.
      mismatches += p != expect ? 1 : 0;
    }
  }
  EXPECT_EQ(mismatches, 0) << "red, green, blue and alpha as in the PNG";

  // A size other than 0 asks for a scaled picture; only its dimensions are checked here.
  std::unique_ptr<CKTDibDC> shrunk(LoadResourcePicture(122, 150, 150));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(shrunk->GetWidth(), 150);
  EXPECT_EQ(shrunk->GetHeight(), 150);
}

// At namespace scope because the callback is a lambda without captures.
int g_calls = 0;

TEST(ColourTheme, OnlyANewValidModeChangesAndCallsBack) {
  g_calls = 0;  // a repeated run counts from zero again
  EXPECT_EQ(GetThemeMode(), 0) << "dark at start";
  EXPECT_FALSE(IsLightTheme());
  SetThemeMode(1);  // no callback yet: nothing to call
  EXPECT_TRUE(IsLightTheme());
  SetThemeChangedCallback([] { ++g_calls; });
  // The steps start from mode 1: 2 and -1 are refused, 1 changes nothing, and 0 makes the first
  // call. The last step returns to 0, which a repeated run expects at its start.
  struct Step {
    int mode;
    int expectMode;
    int expectCalls;
  } steps[] = {{2, 1, 0}, {-1, 1, 0}, {1, 1, 0}, {0, 0, 1}, {0, 0, 1}, {1, 1, 2}, {0, 0, 3}};
  for (const Step& s : steps) {
    SetThemeMode(s.mode);
    EXPECT_EQ(GetThemeMode(), s.expectMode) << s.mode;
    EXPECT_EQ(g_calls, s.expectCalls) << s.mode;
  }
  // Later theme changes in this process then no longer count here.
  SetThemeChangedCallback(nullptr);
}

}  // namespace
