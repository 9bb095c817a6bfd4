// DecodePNGToDIB against Pillow's decode of the same PNG fixtures, premultiplied by the
// rule of the picture buttons (c * a >> 8): every pixel of images with alpha (grey with
// alpha, a palette with transparency, 16-bit RGBA), and the colours of an opaque one;
// nothing from input that is not a whole PNG.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "image_test_util.h"
#include "png_dib.h"

namespace {

TEST(DecodePNGToDIB, MatchesPillowPremultiplied) {
  for (const char* name : {"png_grey_alpha.png", "png_palette_trns.png", "png_rgba16.png",
                           "png_rgb.png"}) {
    const std::vector<uint8_t> bytes = imagetest::ReadFixture(name);
    ASSERT_FALSE(bytes.empty()) << name;
    const imagetest::OracleImage want = imagetest::DecodeWithOracle("pillow-rgba", name);
    ASSERT_TRUE(want.ok) << name << ": the oracle needs python3-pil and pngcheck";
    std::unique_ptr<CKTDibDC> image(DecodePNGToDIB(bytes.data(), bytes.size()));
    ASSERT_NE(image, nullptr) << name;
    ASSERT_EQ(image->GetWidth(), want.width) << name;
    ASSERT_EQ(image->GetHeight(), want.height) << name;
    const bool withAlpha = dynamic_cast<CAlphaDIB*>(image.get()) != nullptr;
    int wrong = 0;
    for (int y = 0; y < want.height; ++y) {
      for (int x = 0; x < want.width; ++x) {
        const uint8_t* rgba = &want.bytes[(static_cast<size_t>(y) * want.width + x) * 4];
        const uint32_t a = withAlpha ? rgba[3] : 255;
        // Red in the low byte, as GL takes RGBA bytes.
        const uint32_t expected = (withAlpha ? a << 24 : 0) | ((rgba[2] * a >> 8) << 16) |
                                  ((rgba[1] * a >> 8) << 8) | (rgba[0] * a >> 8);
        if (!withAlpha && a != 255) ADD_FAILURE() << name << ": alpha in a picture without it";
        const uint32_t mask = withAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
        const uint32_t got = *image->GetPixelPtr(x, y) & mask;
        const uint32_t expect = withAlpha ? expected : ((rgba[2] << 16) | (rgba[1] << 8) | rgba[0]);
        if (got != expect && ++wrong <= 3) {
          ADD_FAILURE() << name << " at " << x << "," << y << ": " << std::hex << got << " != "
                        << expect;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << name;
  }
}

TEST(DecodePNGToDIB, RefusesWhatIsNotAWholePNG) {
  const std::vector<uint8_t> png = imagetest::ReadFixture("png_grey_alpha.png");
  ASSERT_GT(png.size(), 16u);
  struct Case {
    std::vector<uint8_t> bytes;
    const char* why;
  } cases[] = {
      {{}, "nothing"},
      {std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2)), "cut"},
      {std::vector<uint8_t>(png.begin(), png.begin() + 8), "the signature alone"},
      {std::vector<uint8_t>(64, 0x42), "not a PNG"},
  };
  imagetest::LogCapture quiet;
  for (const Case& c : cases) {
    std::unique_ptr<CKTDibDC> image(DecodePNGToDIB(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(image, nullptr) << c.why;
  }
}

}  // namespace
