/*
 * Checks the loaders that turn GIF, PNG and JPEG bytes into a reference-counted CDIBDC32 item.
 * Fixture pictures go through each loader, and the item is asked for its size, its bounds and the
 * kind of surface it holds; bytes that are no picture must give null.
 */
#include "image_items.h"

#include <gtest/gtest.h>

#include <vector>

#include "image_test_util.h"
#include "alphadib.h"
#include "dibdc.h"
#include "dibdc32.h"

namespace {

using imagetest::ReadFixture;

TEST(ImageItems, WrapTheDecodedSurfaceWithWholePictureBounds) {
  const std::vector<uint8_t> gif = ReadFixture("gif_3x2_transparent5.gif");
  const std::vector<uint8_t> png = ReadFixture("png_rgba16.png");
  const std::vector<uint8_t> jpeg = ReadFixture("jpeg_33x7.jpg");
  struct Case {
    const char* name;
    CDIBDC32* item;
    int width, height;
    bool alphaSurface;
  } cases[] = {
      {"GIF", LoadGIFToDIBDC32(gif.data(), gif.size()), 4, 2, true},
      {"PNG", LoadPNGToDIBDC32(png.data(), png.size()), 7, 3, true},
      {"JPEG", LoadJPEGToDIBDC32(jpeg.data(), jpeg.size()), 33, 7, false},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.item, nullptr) << c.name;
    EXPECT_EQ(c.item->GetWidth(), c.width) << c.name;
    EXPECT_EQ(c.item->GetHeight(), c.height) << c.name;
    const CKTRect& bounds = c.item->GetBounds();
    EXPECT_EQ(bounds.x, 0);
    EXPECT_EQ(bounds.y, 0);
    EXPECT_EQ(bounds.width, c.width);
    EXPECT_EQ(bounds.height, c.height);
    ASSERT_NE(c.item->GetDIB(), nullptr);
    // AsAlphaDIB() doubles as the type test: it gives null for the JPEG's surface, which has no
    // alpha.
    EXPECT_EQ(c.item->GetDIB()->AsAlphaDIB() != nullptr, c.alphaSurface) << c.name;
    // An item arrives with one reference, owned by the caller, so the second Release brings it to
    // 0.
    EXPECT_EQ(c.item->AddRef(), 2);
    EXPECT_EQ(c.item->Release(), 1);
    EXPECT_EQ(c.item->Release(), 0);
  }
}

TEST(ImageItems, PNGFlagsAreTheLoaderOptions) {
  const std::vector<uint8_t> png = ReadFixture("png_rgba16.png");
  CDIBDC32* premultiplied = LoadPNGToDIBDC32(png.data(), png.size());
  // With flag 1 the colours stay unmultiplied; by default they are premultiplied by alpha.
  CDIBDC32* straight = LoadPNGToDIBDC32(png.data(), png.size(), 1);
  ASSERT_TRUE(premultiplied && straight);
  EXPECT_TRUE(premultiplied->GetDIB()->AsAlphaDIB()->GetAlphaFlags() & CAlphaDIB::kAlphaPremultiplied);
  EXPECT_FALSE(straight->GetDIB()->AsAlphaDIB()->GetAlphaFlags() & CAlphaDIB::kAlphaPremultiplied);
  premultiplied->Release();
  straight->Release();
}

// A run of 0x5A bytes matches none of the three formats' signatures.
TEST(ImageItems, NullWhenTheDecoderRefuses) {
  const std::vector<uint8_t> junk(64, 0x5A);
  EXPECT_EQ(LoadGIFToDIBDC32(junk.data(), junk.size()), nullptr);
  EXPECT_EQ(LoadPNGToDIBDC32(junk.data(), junk.size()), nullptr);
  EXPECT_EQ(LoadJPEGToDIBDC32(junk.data(), junk.size()), nullptr);
}

}  // namespace
