/*
 * Checks the two PNG loaders against Pillow's decode of the same files, against damaged and cut
 * input, and against an image written through the memory write callback. Both loaders take bytes,
 * a size and flags and give a surface the caller owns, or null. The cases pin down where the two
 * differ: premultiplied or straight alpha, the type of the surface and the size limits. Pixels are
 * compared as 32-bit words with red in the low byte and alpha in the high byte.
 */
#include "pngload.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "image_test_util.h"
#include "png_memory_io.h"

namespace {

using imagetest::LogCapture;
using imagetest::ReadFixture;

// Rows lie a stride apart, counted in 32-bit words, so the index uses the stride and not the
// width.
uint32_t PixelAt(CKTDibDC* surface, int x, int y) {
  return surface->GetPixels()[static_cast<size_t>(y) * surface->GetStride() + x];
}

// Scales the colour channels by alpha with a shift by 8 instead of a division by 255. Full alpha
// therefore still darkens: 255 * 255 >> 8 = 254. That is why AgreesWithPillow applies it only to
// files with alpha; opaque files are expected unchanged.
uint32_t Premultiplied(uint32_t p) {
  const uint32_t a = p >> 24;
  return (((p & 0xFF) * a) >> 8) | (((((p >> 8) & 0xFF) * a) >> 8) << 8) |
         (((((p >> 16) & 0xFF) * a) >> 8) << 16) | (a << 24);
}

struct PNGFixture {
  const char* name;
  const char* pngcheckSays;  // the stored format the case is about
  // Chooses the expected pixels of LoadPNGFromMemory with flags 0: premultiplied when true, as
  // decoded when false. A palette with a transparency chunk counts as alpha here.
  bool hasAlpha;
};

// Every stored format against Pillow's decode of the same file, through both loaders.
TEST(PNGLoad, AgreesWithPillow) {
  const PNGFixture fixtures[] = {
      {"png_rgb.png", "24-bit RGB", false},
      {"png_palette.png", "8-bit palette,", false},
      {"png_palette_trns.png", "8-bit palette+trns", true},
      {"png_grey4.png", "4-bit grayscale", false},
      {"png_grey_alpha.png", "grayscale+alpha", true},
      {"png_rgba16.png", "64-bit RGB+alpha", true},
      {"png_interlaced.png", "32-bit RGB+alpha, interlaced", true},
  };
  for (const PNGFixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    // Pillow gives RGBA whatever the file stores, so pngcheck has to confirm that the fixture
    // really has the format its case is named after.
    const std::string verdict =
        kttest::RunPython("tools/oracles/image_oracle.py", {"pngcheck", imagetest::FixturePath(f.name)});
    // Searching backwards from position 0 can match only there, so this is a prefix test.
    EXPECT_EQ(verdict.rfind("OK:", 0), 0u) << verdict;
    EXPECT_NE(verdict.find(f.pngcheckSays), std::string::npos) << verdict;
    const imagetest::OracleImage oracle = imagetest::DecodeWithOracle("pillow-rgba", f.name);
    ASSERT_TRUE(oracle.ok);
    const std::vector<uint8_t> data = ReadFixture(f.name);
    std::unique_ptr<CKTDibDC> straight(LoadPNGFromMemory(data.data(), data.size(), kPNGKeepStraightAlpha));
    std::unique_ptr<CKTDibDC> premultiplied(LoadPNGFromMemory(data.data(), data.size(), 0));
    std::unique_ptr<CKTDibDC> ex(LoadPNGFromMemoryEx(data.data(), data.size(), 0));
    ASSERT_TRUE(straight && premultiplied && ex);
    for (CKTDibDC* surface : {straight.get(), premultiplied.get(), ex.get()}) {
      // The sizes must agree before the pixel loop, which indexes the surfaces with the oracle's
      // width and height.
      ASSERT_EQ(surface->GetWidth(), oracle.width);
      ASSERT_EQ(surface->GetHeight(), oracle.height);
    }
    // Mismatches are counted, so a wrong decode gives one failure per file instead of one per
    // pixel.
    int mismatches = 0;
    for (int y = 0; y < oracle.height; ++y) {
      for (int x = 0; x < oracle.width; ++x) {
        const uint8_t* b = &oracle.bytes[(static_cast<size_t>(y) * oracle.width + x) * 4];
        // The fourth byte is widened first, because an alpha of 128 or more shifted by 24 does not
        // fit a signed int.
        const uint32_t expected = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
        mismatches += PixelAt(straight.get(), x, y) != expected;
        // The Ex loader with flags 0 leaves alpha straight, while the main loader needs
        // kPNGKeepStraightAlpha for the same result.
        mismatches += PixelAt(ex.get(), x, y) != expected;
        mismatches += PixelAt(premultiplied.get(), x, y) !=
                      (f.hasAlpha ? Premultiplied(expected) : expected);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(PNGLoad, TransparencyChunkGivesAlpha) {
  const std::vector<uint8_t> data = ReadFixture("png_palette_trns.png");
  const imagetest::OracleImage oracle = imagetest::DecodeWithOracle("pillow-rgba", "png_palette_trns.png");
  ASSERT_TRUE(oracle.ok);
  std::unique_ptr<CKTDibDC> surface(LoadPNGFromMemory(data.data(), data.size(), kPNGKeepStraightAlpha));
  ASSERT_TRUE(surface);
  int transparent = 0;
  for (int y = 0; y < surface->GetHeight(); ++y)
    for (int x = 0; x < surface->GetWidth(); ++x) transparent += (PixelAt(surface.get(), x, y) >> 24) == 0;
  // One fully transparent pixel is enough to show that the chunk reached the alpha byte; a loader
  // that ignored it would give 0xFF throughout, as the file without the chunk must below.
  EXPECT_GT(transparent, 0);

  const std::vector<uint8_t> opaque = ReadFixture("png_palette.png");
  surface.reset(LoadPNGFromMemory(opaque.data(), opaque.size(), 0));
  ASSERT_TRUE(surface);
  for (int y = 0; y < surface->GetHeight(); ++y)
    for (int x = 0; x < surface->GetWidth(); ++x) EXPECT_EQ(PixelAt(surface.get(), x, y) >> 24, 0xFFu);
}

TEST(PNGLoad, SizeLimitsOfTheTwoLoaders) {
  struct Case {
    const char* name;
    bool mainLoads;
    bool exLoads;
  } cases[] = {
      {"png_8001x10.png", false, true},
      {"png_bomb_10000.png", false, false},  // 100 Mpx from 12 KB: beyond the pixel cap
      {"png_wide_20000.png", false, false},  // beyond 16384 a side
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = ReadFixture(c.name);
    // A new capture for each case keeps log lines of an earlier case from satisfying the check. It
    // spans both loads, so for the 8001-wide file the line may come from the main loader's refusal
    // while Ex succeeds.
    LogCapture log;
    std::unique_ptr<CKTDibDC> main(LoadPNGFromMemory(data.data(), data.size(), 0));
    std::unique_ptr<CKTDibDC> ex(LoadPNGFromMemoryEx(data.data(), data.size(), 0));
    EXPECT_EQ(main != nullptr, c.mainLoads) << c.name;
    EXPECT_EQ(ex != nullptr, c.exLoads) << c.name;
    EXPECT_FALSE(log.LogLines().empty()) << c.name;
    if (ex) {
      EXPECT_EQ(ex->GetWidth(), 8001);
      // The last column of the last row, red 10, green 20, blue 30, shows that the wide image was
      // decoded to its end.
      EXPECT_EQ(PixelAt(ex.get(), 8000, 9), 0xFF1E140Au);
    }
  }
}

TEST(PNGLoad, SurfaceKinds) {
  const std::vector<uint8_t> rgba = ReadFixture("png_rgba16.png");
  const std::vector<uint8_t> rgb = ReadFixture("png_rgb.png");
  // The main loader's result is held as a CAlphaDIB even for the RGB file, whereas a result of Ex
  // has to be asked through AsAlphaDIB.
  std::unique_ptr<CAlphaDIB> premultiplied(LoadPNGFromMemory(rgba.data(), rgba.size(), 0));
  std::unique_ptr<CAlphaDIB> straight(LoadPNGFromMemory(rgba.data(), rgba.size(), kPNGKeepStraightAlpha));
  std::unique_ptr<CAlphaDIB> opaque(LoadPNGFromMemory(rgb.data(), rgb.size(), 0));
  ASSERT_TRUE(premultiplied && straight && opaque);
  EXPECT_TRUE(premultiplied->GetAlphaFlags() & CAlphaDIB::kAlphaPremultiplied);
  EXPECT_FALSE(straight->GetAlphaFlags() & CAlphaDIB::kAlphaPremultiplied);

  std::unique_ptr<CKTDibDC> exAlpha(LoadPNGFromMemoryEx(rgba.data(), rgba.size(), 0));
  std::unique_ptr<CKTDibDC> exOpaque(LoadPNGFromMemoryEx(rgb.data(), rgb.size(), 0));
  ASSERT_TRUE(exAlpha && exOpaque);
  EXPECT_NE(exAlpha->AsAlphaDIB(), nullptr);
  EXPECT_EQ(exOpaque->AsAlphaDIB(), nullptr);
}

TEST(PNGLoad, SkipAlphaConversionStillGivesTheSurface) {
  const std::vector<uint8_t> data = ReadFixture("png_rgba16.png");
  std::unique_ptr<CKTDibDC> surface(LoadPNGFromMemoryEx(data.data(), data.size(), kPNGSkipAlphaConversion));
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->GetWidth(), 7);
  EXPECT_EQ(surface->GetHeight(), 3);
  ASSERT_NE(surface->AsAlphaDIB(), nullptr);
  // Not converted: every pixel is the new surface's initial content.
  CAlphaDIB blank(7, 3, 0, 0, 0x400, 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      // Each surface is indexed with its own stride.
      EXPECT_EQ(surface->GetPixels()[y * surface->GetStride() + x], blank.GetPixels()[y * blank.GetStride() + x]);
    }
  }
}

// The palette file with transparency gets a plain surface from Ex, although AgreesWithPillow finds
// its alpha values in the pixels. A null AsAlphaDIB therefore does not mean that the image is
// opaque.
TEST(PNGLoad, ExGivesAnAlphaSurfaceOnlyForAnAlphaChannel) {
  struct Case {
    const char* file;
    bool alpha;
  } cases[] = {
      {"png_rgba16.png", true}, {"png_grey_alpha.png", true},   {"png_palette_trns.png", false},
      {"png_palette.png", false}, {"png_rgb.png", false},       {"png_grey4.png", false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = ReadFixture(c.file);
    std::unique_ptr<CKTDibDC> surface(LoadPNGFromMemoryEx(data.data(), data.size(), 0));
    ASSERT_TRUE(surface) << c.file;
    EXPECT_EQ(surface->AsAlphaDIB() != nullptr, c.alpha) << c.file;
  }
}

TEST(PNGLoad, RefusesBadDataWithALogLine) {
  const std::vector<uint8_t> good = ReadFixture("png_rgb.png");
  std::vector<uint8_t> badCrc = good;
  // Eight signature bytes, four of length, four of type and 13 of header data put the CRC at bytes
  // 29 to 32. Flipping byte 30 spoils only the checksum and leaves the header fields valid.
  badCrc[30] ^= 0xFF;  // inside IHDR
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"shorter than the signature", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
      {"wrong signature", std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
      {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"header CRC broken", badCrc},
      {"image data cut", std::vector<uint8_t>(good.begin(), good.end() - 30)},
      // A text chunk announcing 1.8 GB: refused without allocating it (it once took seconds).
      {"huge chunk length", ReadFixture("huge_text_chunk.png")},
  };
  for (const auto& c : cases) {
    for (bool ex : {false, true}) {
      LogCapture log;
      // data() of an empty vector may be null, so the empty case passes a real pointer with size 0
      // and tests the length alone.
      const uint8_t* bytes = c.second.empty() ? good.data() : c.second.data();
      std::unique_ptr<CKTDibDC> surface(ex ? LoadPNGFromMemoryEx(bytes, c.second.size(), 0)
                                           : LoadPNGFromMemory(bytes, c.second.size(), 0));
      EXPECT_FALSE(surface) << c.first;
      EXPECT_FALSE(log.LogLines().empty()) << c.first;
    }
  }
}

// Every cut of a file must end in a clean refusal: the read callback never hands libpng
// fewer bytes than it asked for.
TEST(PNGLoad, EveryTruncationIsRefused) {
  for (const char* name : {"png_interlaced.png", "png_rgba16.png", "png_palette_trns.png"}) {
    const std::vector<uint8_t> data = ReadFixture(name);
    // Chunks after the image data are not needed: cut only up to the end of the last IDAT.
    const std::string text(data.begin(), data.end());
    const size_t tag = text.rfind("IDAT");
    ASSERT_NE(tag, std::string::npos);
    // The chunk length is the big-endian word before the tag. With the tag at 100 and a length of
    // 50, dataEnd is 154, so the longest cut tried keeps 153 bytes and lacks the last data byte.
    const size_t dataEnd = tag + 4 + (size_t{data[tag - 4]} << 24 | size_t{data[tag - 3]} << 16 |
                                      size_t{data[tag - 2]} << 8 | data[tag - 1]);
    for (size_t length = 0; length < dataEnd; ++length) {
      std::unique_ptr<CKTDibDC> surface(LoadPNGFromMemory(data.data(), length, 0));
      EXPECT_FALSE(surface) << name << " cut at " << length;
    }
  }
}

// The write callback, used by the PNG encoders, against our own reader.
TEST(PNGMemoryIO, WrittenImageReadsBackAndAFullBufferFails) {
  const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7};
  // Returns the number of bytes written, or 0 when libpng reports an error.
  auto encode = [&](std::vector<uint8_t>* buffer) -> size_t {
    // A libpng error handler must not return, so this one jumps back to the setjmp below; warnings
    // are dropped.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                              [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
                                              [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    PNGMemoryTarget target{buffer->data(), buffer->size(), 0};
    size_t written = 0;
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_set_write_fn(png, &target, PNGWriteToMemory, nullptr);
      png_set_IHDR(png, info, 2, 2, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (int y = 0; y < 2; ++y) png_write_row(png, rgb + y * 6);
      png_write_end(png, nullptr);
      // Set only after the last call that can fail, so a jump back finds it still 0. The write
      // struct is destroyed on both paths.
      written = target.position;
    }
    png_destroy_write_struct(&png, &info);
    return written;
  };
  std::vector<uint8_t> buffer(1024);
  const size_t length = encode(&buffer);
  ASSERT_GT(length, 8u);
  std::unique_ptr<CKTDibDC> surface(LoadPNGFromMemory(buffer.data(), length, 0));
  ASSERT_TRUE(surface);
  EXPECT_EQ(PixelAt(surface.get(), 1, 1), 0xFF070809u);

  // The signature and the header chunk take 8 + 25 = 33 bytes. The remaining 7 cannot hold another
  // chunk, so the callback runs out of room in the middle of the file.
  std::vector<uint8_t> small(40);
  EXPECT_EQ(encode(&small), 0u);
}

}  // namespace
