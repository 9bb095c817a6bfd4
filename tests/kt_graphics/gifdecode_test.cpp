/*
 * Checks the GIF decoder on three kinds of input: fixture files, bare LZW code streams and whole
 * files assembled in memory. Fixtures are decoded a second time by giflib and compared pixel by
 * pixel. PackCodes turns lists of codes into bytes, which go straight to GIFDecodeLZW or, through
 * GIFBuilder, into complete files for DecodeGIF and LoadGIFFromMemory. DecodeGIF yields palette
 * indices in rows padded to a multiple of four, and the surface made from them holds 0x00BBGGRR
 * colours, with 0xFF on top for opaque pixels in alpha output. The last test takes its reference
 * indices from Pillow and repeats the load under two program variants.
 */
#include "gifdecode.h"

#include <dlfcn.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "image_test_util.h"
#include "report_capture.h"
#include "test_support.h"
#include "variant_scope.h"

namespace {

using imagetest::LogCapture;
using imagetest::ReadFixture;

// ---- giflib as the reference decoder (loaded at run time: only the tests use it) ----

struct ReferenceFrame {
  // Stays false when the library, the file or its images cannot be read, so the caller must check
  // it before using the other fields.
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> colours;  // 0x00BBGGRR
  // -1 means no transparent colour, the same value giflib uses for it, so it can be compared
  // directly with the decoder's field.
  int transparentIndex = -1;
};

// Reads the whole file with DGifSlurp and copies out its last image, because that is the frame
// DecodeGIF returns for an animation.
ReferenceFrame DecodeWithGiflib(const std::string& path) {
  ReferenceFrame frame;
  void* library = dlopen("libgif.so.7", RTLD_NOW);
  if (library == nullptr) return frame;
  auto open = reinterpret_cast<GifFileType* (*)(const char*, int*)>(
      dlsym(library, "DGifOpenFileName"));
  auto slurp = reinterpret_cast<int (*)(GifFileType*)>(dlsym(library, "DGifSlurp"));
  auto close = reinterpret_cast<int (*)(GifFileType*, int*)>(dlsym(library, "DGifCloseFile"));
  auto controlOf = reinterpret_cast<int (*)(GifFileType*, int, GraphicsControlBlock*)>(
      dlsym(library, "DGifSavedExtensionToGCB"));
  int error = 0;
  GifFileType* gif = open(path.c_str(), &error);
  if (gif != nullptr && slurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const int last = gif->ImageCount - 1;
    const SavedImage& image = gif->SavedImages[last];
    frame.width = image.ImageDesc.Width;
    frame.height = image.ImageDesc.Height;
    // RasterBits holds one byte per pixel with no row padding, so row y starts at y * width. The
    // copy is needed because closing the file frees the raster.
    frame.indices.assign(image.RasterBits, image.RasterBits + frame.width * frame.height);
    // An image's own colour table takes precedence over the global one, and a file may have
    // neither.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    for (int i = 0; map != nullptr && i < map->ColorCount; ++i) {
      const GifColorType& c = map->Colors[i];
      // Red goes into the lowest byte: red 1, green 2, blue 3 become 0x030201.
      frame.colours.push_back(c.Red | (c.Green << 8) | (c.Blue << 16));
    }
    GraphicsControlBlock control;
    // The call fails when the image has no graphic control block, and the index then keeps its -1.
    if (controlOf(gif, last, &control) == GIF_OK) frame.transparentIndex = control.TransparentColor;
    frame.ok = true;
  }
  // The close function lives in the loaded library, so the file must be closed before dlclose. By
  // then the frame holds copies and no pointers into giflib.
  if (gif != nullptr) close(gif, &error);
  dlclose(library);
  return frame;
}

TEST(GIFDecode, AgreesWithGiflib) {
  const char* fixtures[] = {"gif_random_256.gif",       "gif_two_colours.gif",
                            "gif_random_interlaced.gif", "gif_interlaced_h3.gif",
                            "gif_solid.gif",             "gif_animated.gif",
                            "gif_3x2_transparent5.gif"};
  for (const char* name : fixtures) {
    SCOPED_TRACE(name);
    const ReferenceFrame reference = DecodeWithGiflib(imagetest::FixturePath(name));
    ASSERT_TRUE(reference.ok);
    const std::vector<uint8_t> data = ReadFixture(name);
    // Decoding without alpha keeps the file's own colour in the transparent entry, so the whole
    // palette can be compared with giflib's. With alpha that entry may be cleared.
    std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data.data(), data.size(), false));
    ASSERT_TRUE(frame);
    // Rounds up to a multiple of four: 3 gives 6 / 4 * 4 = 4, 4 stays 4 and 5 gives 8.
    EXPECT_EQ(frame->width, (reference.width + 3) / 4 * 4);
    EXPECT_EQ(frame->height, reference.height);
    EXPECT_EQ(frame->transparentIndex, reference.transparentIndex);
    for (size_t i = 0; i < reference.colours.size(); ++i) {
      EXPECT_EQ(frame->palette[i], reference.colours[i]) << "entry " << i;
    }
    int mismatches = 0;
    for (int y = 0; y < reference.height; ++y) {
      for (int x = 0; x < frame->width; ++x) {
        // Columns past the real width are padding, and without alpha they must hold index 0.
        const uint8_t expected = x < reference.width ? reference.indices[y * reference.width + x] : 0;
        // Differences are counted rather than checked one at a time, so a broken decoder gives one
        // failure per file instead of thousands.
        mismatches += frame->pixels[y * frame->rowPitch + x] != expected;
      }
    }
    EXPECT_EQ(mismatches, 0);

    std::unique_ptr<CKTDibDC> surface(LoadGIFFromMemory(data.data(), data.size(), true));
    ASSERT_TRUE(surface);
    for (int y = 0; y < reference.height; ++y) {
      for (int x = 0; x < reference.width; ++x) {
        const uint8_t index = reference.indices[y * reference.width + x];
        // A transparent pixel is 0 in full, colour included, and not merely its colour with a zero
        // alpha byte.
        const uint32_t expected =
            index == reference.transparentIndex ? 0 : (reference.colours[index] | 0xFF000000u);
        mismatches += surface->GetPixels()[y * surface->GetStride() + x] != expected;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(GIFDecode, ThreePixelRowsComeBackFourWideWithTransparentPadding) {
  const std::vector<uint8_t> data = ReadFixture("gif_3x2_transparent5.gif");
  std::unique_ptr<CKTDibDC> surface(LoadGIFFromMemory(data.data(), data.size(), true));
  ASSERT_TRUE(surface);
  ASSERT_EQ(surface->GetWidth(), 4);
  ASSERT_EQ(surface->GetHeight(), 2);
  ASSERT_NE(surface->AsAlphaDIB(), nullptr);
  EXPECT_EQ(surface->AsAlphaDIB()->GetAlphaFlags(), 1);
  const uint32_t* row0 = surface->GetPixels();
  const uint32_t* row1 = row0 + surface->GetStride();
  // Indices 0 5 2 / 5 1 7 with 5 transparent; channel c of entry k is 30 (3k + c) mod 256.
  auto entry = [](uint32_t k) {
    // Entry 1 has channels 90, 120, 150. Entry 7 wraps round: 21 * 30 = 630 gives 118, followed by
    // 148 and 178.
    return 0xFF000000u | ((3 * k + 0) * 30 % 256) | ((3 * k + 1) * 30 % 256) << 8 |
           ((3 * k + 2) * 30 % 256) << 16;
  };
  EXPECT_EQ(row0[0], entry(0));
  EXPECT_EQ(row0[1], 0u);
  EXPECT_EQ(row0[2], entry(2));
  // The fourth column is not in the file. In alpha output it is padded with the transparent index,
  // so it shows as 0.
  EXPECT_EQ(row0[3], 0u);
  EXPECT_EQ(row1[0], 0u);
  EXPECT_EQ(row1[1], entry(1));
  EXPECT_EQ(row1[2], entry(7));
  EXPECT_EQ(row1[3], 0u);

  std::unique_ptr<CGIFDecoder> opaque(DecodeGIF(data.data(), data.size(), false));
  ASSERT_TRUE(opaque);
  std::unique_ptr<CKTDibDC> plain(opaque->ToDIB(false));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->AsAlphaDIB(), nullptr);
  EXPECT_EQ(opaque->pixels[3], 0) << "without alpha the padding is index 0";
}

TEST(GIFDecode, AnimationGivesItsLastFrame) {
  const std::vector<uint8_t> data = ReadFixture("gif_animated.gif");
  std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data.data(), data.size(), false));
  ASSERT_TRUE(frame);
  // Rows are stepped by rowPitch, since the 6 pixels of a row are padded to 8. The formula is the
  // pattern of the last frame; pixel (5, 4) has index 19 % 4 = 3.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(frame->pixels[y * frame->rowPitch + x], (x * 3 + y) % 4);
}

TEST(GIFDecode, InterlacedHeightThreeUsesRowsZeroTwoOne) {
  const std::vector<uint8_t> data = ReadFixture("gif_interlaced_h3.gif");
  std::unique_ptr<CKTDibDC> surface(LoadGIFFromMemory(data.data(), data.size(), false));
  ASSERT_TRUE(surface);
  // Red, green and blue from top to bottom. With three rows the pass starting at row 4 is empty,
  // so the file stores row 2 before row 1, and a decoder that ignored interlacing would swap green
  // and blue. The top byte is 0 because alpha was not asked for.
  const uint32_t rowColours[3] = {0x0000FF, 0x00FF00, 0xFF0000};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(surface->GetPixels()[y * surface->GetStride() + x], rowColours[y]);
}

// ---- LZW streams built code by code ----

// Packs codes least significant bit first with the width a decoder has when it reads
// each one (the table grows by one entry per code after the first following a clear).
std::vector<uint8_t> PackCodes(const std::vector<uint32_t>& codes, int minimumCodeSize) {
  const uint32_t clear = 1u << minimumCodeSize;
  std::vector<uint8_t> out;
  uint64_t bits = 0;
  int pending = 0;
  int width = minimumCodeSize + 1;
  // The two codes after the roots are clear and end, so the first free entry is clear + 2. For a
  // minimum size of 2 that means clear 4, end 5 and first free code 6.
  uint32_t next = clear + 2;
  bool afterClear = true;
  for (uint32_t code : codes) {
    // New codes go in above the bits still waiting. Codes 4, 1, 6, 5 at three bits each make
    // 0xB8C, written as the bytes 8C 0B.
    bits |= uint64_t{code} << pending;
    pending += width;
    while (pending >= 8) {
      out.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      pending -= 8;
    }
    if (code == clear) {
      width = minimumCodeSize + 1;
      next = clear + 2;
      afterClear = true;
      continue;
    }
    if (code == clear + 1) break;
    // The first code after a clear adds no entry because it has no predecessor. With a minimum
    // size of 2 the second code moves next to 7 and the third to 8, so the fourth is written with
    // 4 bits. At 4096 entries the table stops growing and the width stays at 12. Changing this
    // order puts the stream out of step with the decoder.
    if (!afterClear && next < 4096 && ++next == (1u << width) && width < 12) ++width;
    afterClear = false;
  }
  // The last byte is filled up with zero bits.
  if (pending > 0) out.push_back(static_cast<uint8_t>(bits));
  return out;
}

struct LZWCase {
  const char* reason;
  int minimumCodeSize;
  std::vector<uint32_t> codes;
  int width, height;
  bool ok;
  std::vector<uint8_t> pixels;  // expected when ok
};

TEST(GIFDecodeLZW, CodeTable) {
  // In the first case code 1 gives one pixel, and code 6 is the entry about to be made: the
  // previous string plus its own first pixel, so 1 1. In the second case entry 6 is 0 1 and entry
  // 7 is 1 0, which gives 0 1 0 1 1 0. A code beyond the next free one, or a non-root code with no
  // string before it, has no meaning and must fail.
  const LZWCase cases[] = {
      {"code equal to the next free code (KwKwK)", 2, {4, 1, 6, 5}, 3, 1, true, {1, 1, 1}},
      {"table entries and an end code", 2, {4, 0, 1, 6, 7, 5}, 6, 1, true, {0, 1, 0, 1, 1, 0}},
      {"no clear code first", 2, {2, 3, 5}, 2, 1, true, {2, 3}},
      {"pixels past the image are dropped", 2, {4, 1, 6, 5}, 2, 1, true, {1, 1}},
      {"rows kept when the codes end early", 2, {4, 1, 2, 3, 1}, 3, 3, true, {1, 2, 3, 1, 0, 0, 0, 0, 0}},
      {"code above the next free code", 2, {4, 1, 7, 5}, 3, 1, false, {}},
      {"first code needs a previous string", 2, {4, 6, 5}, 3, 1, false, {}},
      {"first code after a clear needs one too", 2, {4, 1, 4, 6, 5}, 3, 1, false, {}},
      {"minimum code size 1", 1, {2, 1, 3}, 1, 1, false, {}},
      {"minimum code size 9", 9, {512, 1, 513}, 1, 1, false, {}},
      {"minimum code size 8 roots", 8, {256, 255, 200, 257}, 2, 1, true, {255, 200}},
  };
  for (const LZWCase& c : cases) {
    // Packing uses a size of at least 2, while the decoder gets the size from the case. The size 1
    // case therefore tests the rejection of the size itself.
    const std::vector<uint8_t> codes = PackCodes(c.codes, std::max(c.minimumCodeSize, 2));
    // Zeroed because a stream that ends early leaves the remaining pixels untouched, and the
    // expected data has zeros there.
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height, 0);
    LogCapture log;
    // A return of 0 means failure, and each failing case must also write something to the log.
    const size_t bits = GIFDecodeLZW(codes.data(), codes.size(), pixels.data(),
                                     c.minimumCodeSize, c.width, c.width, c.height, false);
    EXPECT_EQ(bits != 0, c.ok) << c.reason;
    if (c.ok) {
      EXPECT_EQ(pixels, c.pixels) << c.reason;
    } else {
      EXPECT_FALSE(log.LogLines().empty()) << c.reason;
    }
  }
}

TEST(GIFDecodeLZW, FullTableWaitsForTheNextClear) {
  // Far more codes than the 4096 table entries, with no clear code after the first.
  std::vector<uint32_t> codes = {4};
  std::vector<uint8_t> expected;
  for (int i = 0; i < 9000; ++i) {
    // Only root codes are used, so the output equals the codes whatever the table holds. From
    // first free code 6 the 4090 free entries are used up after 4091 codes, leaving 4909 to be
    // read with a full table at 12 bits.
    codes.push_back(i % 3);
    expected.push_back(static_cast<uint8_t>(i % 3));
  }
  codes.push_back(5);
  const std::vector<uint8_t> packed = PackCodes(codes, 2);
  std::vector<uint8_t> pixels(expected.size());
  ASSERT_NE(GIFDecodeLZW(packed.data(), packed.size(), pixels.data(), 2, 100, 100, 90, false), 0u);
  EXPECT_EQ(pixels, expected);
}

TEST(GIFDecodeLZW, InterlacePassesSkipRowsOutsideTheImage) {
  // Height 10: passes give rows 0 8 | 4 | 2 6 | 1 3 5 7 9.
  std::vector<uint32_t> codes = {4};
  for (int i = 0; i < 10; ++i) codes.push_back(i % 4);
  codes.push_back(5);
  const std::vector<uint8_t> packed = PackCodes(codes, 2);
  std::vector<uint8_t> pixels(10);
  ASSERT_NE(GIFDecodeLZW(packed.data(), packed.size(), pixels.data(), 2, 1, 1, 10, true), 0u);
  // The passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2. In the second pass row 12
  // would follow row 4 but lies outside the image. Pixel i of the stream lands in row order[i], so
  // row 4 holds index 2.
  const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pixels[order[i]], i % 4) << "row " << order[i];
}

// ---- whole files built part by part ----

struct GIFBuilder {
  // Each call appends here, so the calls must come in file order: the constructor writes the
  // header, Control goes before the image it applies to, and Done comes last.
  std::vector<uint8_t> bytes;

  // Low byte first, as GIF stores its numbers: 4000 is written as A0 0F.
  void U16(int v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  // Writes 2^bits colours that differ from one another, in red, green, blue order. Entry gives the
  // same colour in palette form, so entry 3 is 13, 23, 33, or 0x21170D.
  void Table(int bits) {
    for (int i = 0; i < (1 << bits); ++i) {
      bytes.push_back(static_cast<uint8_t>(10 + i));
      bytes.push_back(static_cast<uint8_t>(20 + i));
      bytes.push_back(static_cast<uint8_t>(30 + i));
    }
  }
  GIFBuilder(int width, int height, int globalBits) {
    for (char c : std::string("GIF89a")) bytes.push_back(static_cast<uint8_t>(c));
    U16(width);
    U16(height);
    // The top bit announces a colour table and the low three bits hold its size less one: 2 bits
    // give 0x81 and a table of four colours.
    bytes.push_back(static_cast<uint8_t>(globalBits ? 0x80 | (globalBits - 1) : 0));
    bytes.push_back(0);
    bytes.push_back(0);
    if (globalBits) Table(globalBits);
  }
  void Control(int transparentIndex) {
    // A graphic control extension with 4 data bytes: the flag that turns transparency on, a delay
    // of zero, and the index. The index is not checked against the table, which lets a test name
    // one outside it.
    const uint8_t block[] = {0x21, 0xF9, 4, 1, 0, 0, static_cast<uint8_t>(transparentIndex), 0};
    bytes.insert(bytes.end(), block, block + sizeof block);
  }
  // One root code per pixel.
  void Image(int width, int height, const std::vector<uint32_t>& indices, int localBits = 0,
             int minimumCodeSize = 2) {
    bytes.push_back(',');
    U16(0);
    U16(0);
    U16(width);
    U16(height);
    bytes.push_back(static_cast<uint8_t>(localBits ? 0x80 | (localBits - 1) : 0));
    if (localBits) Table(localBits);
    // The size goes into the file as given, while the codes are packed with it held between 2 and
    // 8. A test can thus announce a bad size such as 9 over an otherwise well-formed stream.
    bytes.push_back(static_cast<uint8_t>(minimumCodeSize));
    const int codeSize = std::min(std::max(minimumCodeSize, 2), 8);
    std::vector<uint32_t> codes = {1u << codeSize};
    codes.insert(codes.end(), indices.begin(), indices.end());
    codes.push_back((1u << codeSize) + 1);
    const std::vector<uint8_t> packed = PackCodes(codes, codeSize);
    // GIF data comes in sub-blocks of at most 255 bytes, each led by its length: 600 bytes would
    // be split into 255, 255 and 90. The zero length written after the loop ends the image.
    for (size_t i = 0; i < packed.size(); i += 255) {
      const size_t n = std::min<size_t>(255, packed.size() - i);
      bytes.push_back(static_cast<uint8_t>(n));
      bytes.insert(bytes.end(), packed.begin() + i, packed.begin() + i + n);
    }
    bytes.push_back(0);
  }
  std::vector<uint8_t> Done() {
    bytes.push_back(';');
    return bytes;
  }
};

uint32_t Entry(int i) { return (10 + i) | ((20 + i) << 8) | ((30 + i) << 16); }

TEST(GIFDecode, PaletteIndicesBeyondTheTableAndTransparency) {
  // A 2-entry table, roots up to 3 and a transparent index of 200: all inside the
  // 256-entry palette, the entries past the table black.
  GIFBuilder gif(4, 1, 1);
  gif.Control(200);
  gif.Image(4, 1, {0, 1, 3, 2});
  std::vector<uint8_t> data = gif.Done();
  std::unique_ptr<CKTDibDC> surface(LoadGIFFromMemory(data.data(), data.size(), true));
  ASSERT_TRUE(surface);
  const uint32_t* p = surface->GetPixels();
  EXPECT_EQ(p[0], Entry(0) | 0xFF000000u);
  EXPECT_EQ(p[1], Entry(1) | 0xFF000000u);
  EXPECT_EQ(p[2], 0xFF000000u);
  EXPECT_EQ(p[3], 0xFF000000u);
}

TEST(GIFDecode, TransparentIndexOfOneFrameLeavesTheGlobalTableAlone) {
  GIFBuilder gif(2, 1, 2);
  gif.Control(1);
  gif.Image(2, 1, {1, 0});
  gif.Image(2, 1, {1, 0});
  std::vector<uint8_t> data = gif.Done();
  std::unique_ptr<CKTDibDC> surface(LoadGIFFromMemory(data.data(), data.size(), true));
  ASSERT_TRUE(surface);
  // The control belongs to the first image alone. Index 1 in the second image must be opaque
  // again, with its colour intact in the shared table.
  EXPECT_EQ(surface->GetPixels()[0], Entry(1) | 0xFF000000u);
}

TEST(GIFDecode, TransparentIndexZeroPadsWithZero) {
  GIFBuilder gif(2, 1, 2);
  gif.Control(0);
  gif.Image(2, 1, {0, 1});
  std::vector<uint8_t> data = gif.Done();
  std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data.data(), data.size(), true));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 4);
  // Pixel 2 is padding, filled with the transparent index, here 0. The palette entry is cleared as
  // well, since it would otherwise be 0x1E140A.
  EXPECT_EQ(frame->pixels[2], 0);
  EXPECT_EQ(frame->palette[0], 0u);
  std::unique_ptr<CKTDibDC> surface(frame->ToDIB(true));
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->GetPixels()[0], 0u);
  EXPECT_EQ(surface->GetPixels()[1], Entry(1) | 0xFF000000u);
  EXPECT_EQ(surface->GetPixels()[3], 0u);
}

TEST(GIFDecode, OnlyTheLastImageTakesPixelMemoryButEveryOneIsReported) {
  // Twenty images announcing 4000 x 4000 with a pixel each, then a small one: a few
  // hundred bytes that must not cost 16 MB per image.
  GIFBuilder gif(4000, 4000, 2);
  for (int i = 0; i < 20; ++i) gif.Image(4000, 4000, {1});
  gif.Control(3);
  gif.Image(2, 1, {2, 3});
  std::vector<uint8_t> data = gif.Done();
  ASSERT_LT(data.size(), 1000u);
  auto reports = std::make_unique<kttest::ReportCapture>();
  // The counter keeps running across decodes, so the difference is what counts: a width of 2
  // padded to 4, times one row, is 4 bytes. Taking memory for the other images would add 16
  // million bytes for each.
  const int64_t before = GIFPixelBytesTaken();
  std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data.data(), data.size(), true));
  ASSERT_TRUE(frame);
  EXPECT_EQ(GIFPixelBytesTaken() - before, 4) << "one row of the last image";
  EXPECT_EQ(frame->pixels[0], 2);
  EXPECT_EQ(frame->transparentIndex, 3) << "the control before the last image";
  // The count has to be read before reset destroys the capture. Twenty images with two oversized
  // sides each give 40, and the small last image adds none.
  const int assertions = reports->AssertionCount();
  reports.reset();
  EXPECT_EQ(assertions, 40) << "both sides of every large image";

  // The last image decides, as before: one that cannot be decoded gives nothing.
  GIFBuilder broken(2, 1, 2);
  broken.Image(2, 1, {1, 0});
  // A width of zero makes the last image undecodable, and the decoder must not fall back on the
  // valid one before it.
  broken.Image(0, 1, {});
  data = broken.Done();
  frame.reset(DecodeGIF(data.data(), data.size(), false));
  EXPECT_FALSE(frame);
}

TEST(GIFDecode, LocalTableAndGreyRampWithoutGlobalTable) {
  GIFBuilder local(2, 1, 0);
  local.Image(2, 1, {3, 1}, 2);
  std::vector<uint8_t> data = local.Done();
  std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data.data(), data.size(), false));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->palette[3], Entry(3));

  GIFBuilder grey(2, 1, 0);
  // With no table at all the palette is a grey ramp in which entry i is i in all three channels.
  // The size bits in the header are 0, which stands for one bit and two entries, so entry 2 stays
  // black although the pixels use index 3.
  grey.Image(2, 1, {3, 1});
  data = grey.Done();
  frame.reset(DecodeGIF(data.data(), data.size(), false));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->palette[1], 0x010101u);
  EXPECT_EQ(frame->palette[2], 0u) << "only the first 2^bits grey entries are copied";
}

TEST(GIFDecode, SizesFromTheFile) {
  struct Case {
    const char* reason;
    int width, height;
    bool ok;
  } cases[] = {
      {"width 0", 0, 3, false},
      {"height 0", 3, 0, false},
      {"2100 wide is reported but decoded", 2100, 1, true},
      {"beyond the surface cap", 65535, 65535, false},
      {"more pixels than 4000 codes can give", 6000, 6000, false},
  };
  for (const Case& c : cases) {
    GIFBuilder gif(c.width, c.height, 1);
    // One root code per pixel, up to 4000. The product is taken in 64 bits because 65535 * 65535
    // does not fit in an int. After a clear, the k-th code can give at most k pixels, so 4000
    // codes reach about 8 million, far short of the 36 million that 6000 x 6000 needs.
    gif.Image(c.width, c.height, std::vector<uint32_t>(std::min<int64_t>(int64_t{c.width} * c.height, 4000), 1));
    std::vector<uint8_t> data = gif.Done();
    LogCapture log;
    std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data.data(), data.size(), false));
    EXPECT_EQ(frame != nullptr, c.ok) << c.reason;
    if (!c.ok) {
      EXPECT_FALSE(log.LogLines().empty()) << c.reason;
    } else if (frame) {
      // The last pixel of the 2100-wide image, the one case that is expected to decode.
      EXPECT_EQ(frame->pixels[2099], 1) << c.reason;
    }
  }
}

TEST(GIFDecode, RejectsBadData) {
  GIFBuilder badCodeSize(2, 1, 1);
  badCodeSize.Image(2, 1, {1, 0}, 0, 9);
  GIFBuilder tooSmallCodeSize(2, 1, 1);
  tooSmallCodeSize.Image(2, 1, {1, 0}, 0, 1);
  GIFBuilder noImage(2, 1, 1);
  // The two code size files differ from valid ones in a single byte, and the no-image file goes
  // straight from its colour table to the trailer. Each must give null and leave a line in the
  // log.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"wrong signature", {'P', 'N', 'G', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}},
      {"header only", {'G', 'I', 'F', '8', '9', 'a'}},
      {"minimum code size 9", badCodeSize.Done()},
      {"minimum code size 1", tooSmallCodeSize.Done()},
      {"no image", noImage.Done()},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(DecodeGIF(c.second.data(), c.second.size(), true), nullptr) << c.first;
    EXPECT_FALSE(log.LogLines().empty()) << c.first;
  }
}

// Cut and damaged files must never be read past (the build runs under ASan).
TEST(GIFDecode, SurvivesTruncationAndDamage) {
  // A fixed seed makes the damage the same on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const char* name : {"gif_animated.gif", "gif_random_interlaced.gif", "gif_3x2_transparent5.gif"}) {
    const std::vector<uint8_t> data = ReadFixture(name);
    // Tries each length up to 64, then steps of 2 up to 128, and wider steps after that, which
    // keeps the headers densely covered without decoding long files at every length.
    for (size_t length = 0; length < data.size(); length += 1 + length / 64) {
      // The cut data gets a vector of its own. Passing a shorter length over the full buffer would
      // leave a read past the cut inside valid memory, where ASan cannot see it.
      std::vector<uint8_t> cut(data.begin(), data.begin() + length);
      // Null and a partly filled surface are both acceptable results, and delete handles either.
      delete LoadGIFFromMemory(cut.data(), cut.size(), true);
    }
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> damaged = data;
      for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      delete LoadGIFFromMemory(damaged.data(), damaged.size(), true);
    }
  }
}

}  // namespace

namespace {

// A GIF without transparency: the configurator takes the top-left pixel's index as the
// transparent one in the alpha output; the viewer keeps every pixel opaque, and the plain
// output never uses the index. Pillow's palette indices are the oracle of the mask.
TEST(GIFDecode, TheConfiguratorTakesTheTopLeftIndexAsTransparentInAlphaOutputOnly) {
  kttest::TempDir dir;
  const std::string path = dir.File("untransparent.gif");
  bool ok = false;
  // The script writes the GIF to path and prints its width, height and indices in hex. The checks
  // below confirm a 13 x 7 image whose top-left index is 5.
  std::istringstream answer(kttest::RunPython("tools/oracles/image_oracle.py",
                                              {"pillow-gif", path, "13", "7", "5"}, &ok));
  ASSERT_TRUE(ok) << "image_oracle.py pillow-gif failed (needs python3-pil)";
  int width = 0, height = 0;
  std::string hex;
  answer >> width >> height >> hex;
  const std::vector<unsigned char> indices = kttest::FromHex(hex);
  ASSERT_EQ(indices.size(), 13u * 7u);
  ASSERT_EQ(indices[0], 5);
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  // Decoded once outside the variant loop to supply the palette for the expected colours, and to
  // show that the file itself names no transparent index.
  std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data.data(), data.size(), true));
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->transparentIndex, -1) << "no graphic control extension";

  for (ProgramVariant variant : {ProgramVariant::kConfigurator, ProgramVariant::kViewer}) {
    // The scope lasts for one turn of the loop, so both loads below run under the same variant.
    kttest::VariantScope scope(variant);
    const bool configurator = variant == ProgramVariant::kConfigurator;
    std::unique_ptr<CKTDibDC> alpha(LoadGIFFromMemory(data.data(), data.size(), true));
    std::unique_ptr<CKTDibDC> plain(LoadGIFFromMemory(data.data(), data.size(), false));
    ASSERT_TRUE(alpha && plain);
    int transparent = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t index = indices[static_cast<size_t>(y) * width + x];
        const uint32_t colour = frame->palette[index];
        const uint32_t a = alpha->GetPixels()[y * alpha->GetStride() + x];
        // Index 5 becomes clear in one combination, the configurator's alpha surface. The plain
        // surface must show the palette colour under both variants, with a zero top byte.
        const bool clear = configurator && index == 5;
        transparent += clear ? 1 : 0;
        EXPECT_EQ(a, clear ? 0u : (colour | 0xFF000000u)) << x << "," << y << " " << configurator;
        EXPECT_EQ(plain->GetPixels()[y * plain->GetStride() + x], colour) << x << "," << y;
      }
    }
    // A count above one shows that the index is matched across the image. In the viewer the count
    // stays 0, so both sides of the comparison are false.
    EXPECT_EQ(transparent > 1, configurator) << "every pixel of index 5, not just the first";
  }
}

}  // namespace
