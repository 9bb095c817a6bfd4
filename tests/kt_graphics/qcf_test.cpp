/*
 * Tests the QCF image format from its nibble reader and writer up to whole images. MakeQCF builds
 * files by hand from a header, a palette and a hex stream, so that the decoder is checked without
 * the encoder. The encoder is then held to exact bytes for small images, and random images go
 * through both. A stream is a row of opcodes with operands of one to three nibbles that produce
 * palette indices in row order.
 */
#include "qcf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image_test_util.h"

namespace {

using imagetest::LogCapture;

// Low byte first; bits above 16 are dropped.
void PutU16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

// Header, palette of `paletteCount` colours (colour i = 1000 + i) and a stream given as
// hex nibbles (spaces ignored, an odd count padded with a 0 nibble).
std::vector<uint8_t> MakeQCF(int width, int height, size_t paletteCount,
                             const std::string& nibbles) {
  // The header is four 16-bit words: width, height, 1 and the palette count. Nothing is validated,
  // so the reject cases can put impossible sizes into it.
  std::vector<uint8_t> out;
  PutU16(&out, width);
  PutU16(&out, height);
  PutU16(&out, 1);
  PutU16(&out, static_cast<uint32_t>(paletteCount));
  for (size_t i = 0; i < paletteCount; ++i) {
    // The colour is a 32-bit word whose upper half is 0. Since colour i is 1000 + i, a decoded
    // pixel minus 1000 gives back its palette index.
    PutU16(&out, static_cast<uint32_t>(1000 + i));
    PutU16(&out, 0);
  }
  std::string digits;
  for (char c : nibbles) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2) digits += '0';
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(QCFNibbles, FieldsCrossByteBoundariesHighNibbleFirst) {
  uint8_t buffer[4] = {};
  QCFNibbleWriter writer(buffer, sizeof buffer, 0);
  writer.Write4(0xA);
  writer.Write12(0xBCD);
  writer.Write8(0xEF);
  writer.Write4(0x1);
  // Seven nibbles were written, so the last one sits alone in the high half of byte 3 and Flush
  // completes it with 0, giving 0x10.
  writer.Flush();
  EXPECT_FALSE(writer.overflow);
  EXPECT_EQ(writer.position, 4u);
  EXPECT_EQ(buffer[0], 0xAB);
  EXPECT_EQ(buffer[1], 0xCD);
  EXPECT_EQ(buffer[2], 0xEF);
  EXPECT_EQ(buffer[3], 0x10);

  QCFNibbleReader reader(buffer, 4, 0);
  EXPECT_EQ(reader.ReadNibble(), 0xAu);
  EXPECT_EQ(reader.Read12(), 0xBCDu);
  EXPECT_EQ(reader.Read8(), 0xEFu);
  // Takes the final 1 together with the padding nibble. The next read has no data left: it gives 0
  // and sets overrun.
  EXPECT_EQ(reader.Read8(), 0x10u);
  EXPECT_FALSE(reader.overrun);
  EXPECT_EQ(reader.ReadNibble(), 0u);
  EXPECT_TRUE(reader.overrun);

  // Three nibbles do not fit in one byte.
  QCFNibbleWriter small(buffer, 1, 0);
  small.Write12(0x123);
  small.Flush();
  EXPECT_TRUE(small.overflow);
}

TEST(QCFDecode, EveryOpcodeAndThePitch) {
  // Runs (ops 0-4), base moves (12-14), literal groups (5-11), a count-0 run, end.
  const std::string stream =
      "0 2 3  1 1 20  2 1 101  3 11 5  4 02 102  D 10  5 1  6 2 3  7 20  8 21 22 "
      "9 3 1 2 3  A 2 30 31  E 100  B 02 01 02  C  5 7  0 0 0  0 3 0  F";
  // Some steps traced: "3 11 5" is 0x11 = 17 pixels of index 5, from pixel 4 to pixel 20 and so
  // across two row ends. "D 10" sets the base to 16, and "6 2 3" then gives 18 and 19. "E 100"
  // replaces the base with 256, so the deltas 1 and 2 after B give 257 and 258. C takes no operand
  // and returns the base to 0, and the run of count 0 draws nothing.
  const std::vector<int> indices = {3,  3,  32, 257, 5,  5,  5,  5,  5,  5,  5, 5,  5, 5,
                                    5,  5,  5,  5,  5,  5,  5,  258, 258, 17, 18, 19, 48,
                                    49, 50, 17, 18, 19, 64, 65, 257, 258, 7,  0,  0,  0};
  ASSERT_EQ(indices.size(), 40u);
  const std::vector<uint8_t> data = MakeQCF(8, 5, 300, stream);
  // Two words more than the width, so each row ends in padding that must keep its 0xDEADBEEF.
  const int pitch = 10;
  std::vector<uint32_t> pixels(pitch * 5, 0xDEADBEEF);
  ASSERT_TRUE(QCFDecode(pixels.data(), pitch, data.data(), data.size()));
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(pixels[(i / 8) * pitch + i % 8], 1000u + indices[i]) << "pixel " << i;
  }
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(pixels[y * pitch + 8], 0xDEADBEEFu);
    EXPECT_EQ(pixels[y * pitch + 9], 0xDEADBEEFu);
  }
}

struct RejectCase {
  const char* reason;
  int width, height, pitch;
  size_t palette;
  std::string stream;
  size_t cut;  // bytes removed from the end
};

TEST(QCFDecode, RejectsBadDataWithALogLine) {
  // Limits are tested one step beyond the last valid value: with 4350 colours the highest index is
  // 4349, so 4350 is refused. Cutting 5 bytes leaves 7 of the 12 that three colours need. The last
  // case shows that even a run of count 0 is refused once the image is full, although it is
  // allowed before that.
  const RejectCase cases[] = {
      {"width 0", 0, 1, 4, 1, "0 1 0 F", 0},
      {"height 0", 1, 0, 4, 1, "0 1 0 F", 0},
      {"width above 4096", 4097, 1, 5000, 1, "0 1 0 F", 0},
      {"width above the pitch", 5, 1, 4, 1, "0 5 0 F", 0},
      {"palette past the data", 2, 1, 4, 3, "", 5},
      {"stream without an end code", 2, 1, 4, 1, "0 2 0", 0},
      {"operand cut by the data end", 2, 1, 4, 1, "4 0", 0},
      {"run index at the palette size", 2, 1, 4, 2, "0 2 2 F", 0},
      {"12-bit run index beyond the palette", 2, 1, 4, 2, "4 02 FFF F", 0},
      {"literal index beyond the palette", 2, 1, 4, 2, "6 0 2 F", 0},
      {"base 4095 + 255 = 4350 with 4350 colours", 1, 1, 4, 4350, "E FFF 7 FF F", 0},
      {"run overruns the image", 2, 2, 4, 1, "0 5 0 F", 0},
      {"literals overrun the image", 1, 1, 4, 1, "6 0 0 F", 0},
      {"run after the last row", 2, 1, 4, 1, "0 2 0 0 0 0 F", 0},
  };
  for (const RejectCase& c : cases) {
    std::vector<uint8_t> data = MakeQCF(c.width, c.height, c.palette, c.stream);
    data.resize(data.size() - c.cut);
    // Takes the larger of pitch and width, because some cases declare a width beyond their pitch.
    std::vector<uint32_t> pixels(static_cast<size_t>(std::max(c.pitch, c.width)) * 4);
    LogCapture log;
    EXPECT_FALSE(QCFDecode(pixels.data(), c.pitch, data.data(), data.size())) << c.reason;
    EXPECT_FALSE(log.LogLines().empty()) << c.reason;
  }
  uint32_t pixel = 0;
  const std::vector<uint8_t> tiny = MakeQCF(1, 1, 0, "");
  // One byte short of the 8-byte header.
  EXPECT_FALSE(QCFDecode(&pixel, 1, tiny.data(), 7));
}

TEST(QCFDecode, AcceptsWideIndexArithmeticAndShortImages) {
  // Base 4095 + delta 255 indexes entry 4350 of a 4351-colour palette.
  std::vector<uint8_t> data = MakeQCF(1, 1, 4351, "E FFF 7 FF F");
  uint32_t pixel = 0;
  ASSERT_TRUE(QCFDecode(&pixel, 1, data.data(), data.size()));
  EXPECT_EQ(pixel, 1000u + 4350);

  // An image that ends early is reported but decodes what it has.
  data = MakeQCF(2, 2, 1, "0 3 0 F");
  // The stream covers three of four pixels; the 7 shows that the last one is left as it was.
  std::vector<uint32_t> pixels(4, 7);
  ASSERT_TRUE(QCFDecode(pixels.data(), 2, data.data(), data.size()));
  EXPECT_EQ(pixels, (std::vector<uint32_t>{1000, 1000, 1000, 7}));
}

TEST(QCFEncode, OneColourImageKnownAnswer) {
  std::vector<uint32_t> pixels(20, 0x80112233);
  std::vector<uint8_t> out;
  ASSERT_TRUE(QCFEncode(pixels.data(), 10, 2, 10, 0, &out));
  // After the header and the colour, low byte first, the stream reads 3, 14, 0, F and a padding 0:
  // one run of 0x14 = 20 pixels of index 0 that crosses the row end, then the end code.
  const std::vector<uint8_t> expected = {10, 0, 2, 0, 1, 0, 1, 0, 0x33, 0x22, 0x11, 0x80,
                                         0x31, 0x40, 0xF0};
  EXPECT_EQ(out, expected);
}

TEST(QCFEncode, TwoSinglePixelsBecomeOneLiteralGroup) {
  const uint32_t pixels[2] = {5, 9};
  std::vector<uint8_t> out;
  ASSERT_TRUE(QCFEncode(pixels, 2, 1, 2, 0, &out));
  ASSERT_EQ(out.size(), 8u + 8 + 2);
  EXPECT_EQ(out[6], 2);
  EXPECT_EQ(out[16], 0x60);  // op 6, deltas 0 and 1
  EXPECT_EQ(out[17], 0x1F);
}

TEST(QCFEncode, AlphaMaskMergesTransparentPixels) {
  const uint32_t pixels[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456};
  std::vector<uint8_t> out;
  ASSERT_TRUE(QCFEncode(pixels, 4, 1, 4, kQCFAlphaMask, &out));
  // With the mask, the four colours of alpha 0 share one palette entry of value 0. The stream is a
  // run of 4 with index 0 and the end code.
  const std::vector<uint8_t> expected = {4, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0x04, 0x0F};
  EXPECT_EQ(out, expected);
}

TEST(QCFEncode, RefusesWhatTheFormatCannotHold) {
  std::vector<uint32_t> pixels(4097);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i);
  std::vector<uint8_t> out;
  // 4096 is the largest accepted value for both the width and the number of colours, and this
  // image reaches both.
  EXPECT_TRUE(QCFEncode(pixels.data(), 4096, 1, 4096, 0, &out));
  out.clear();
  EXPECT_FALSE(QCFEncode(pixels.data(), 4097, 1, 4097, 0, &out));
  // 241 x 17 = 4097 distinct colours at an allowed width, so only the palette limit can refuse it.
  EXPECT_FALSE(QCFEncode(pixels.data(), 241, 17, 241, 0, &out)) << "4097 colours";
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(QCFEncode(pixels.data(), 0, 1, 1, 0, &out));
  // The width exceeds the source pitch.
  EXPECT_FALSE(QCFEncode(pixels.data(), 4, 1, 3, 0, &out));
}

std::vector<uint32_t> Decoded(const std::vector<uint8_t>& data, int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  // ASSERT macros need a void function, so a failed decode is recorded here and the pixels are
  // still returned.
  EXPECT_TRUE(QCFDecode(pixels.data(), width, data.data(), data.size()));
  return pixels;
}

// Random art in the format's spirit: runs of random length and stretches of nearby
// colours, over palettes from a handful up to the 4096 the encoder can address.
TEST(QCFRoundTrip, RandomImages) {
  struct Shape {
    int width, height, colours;
  };
  const Shape shapes[] = {{1, 1, 1},     {7, 3, 2},      {33, 17, 16},  {64, 64, 200},
                          {100, 90, 300}, {256, 200, 2000}, {512, 300, 4096}};
  // A fixed seed gives the same images on each run.
  std::mt19937 random(1234);
  for (const Shape& s : shapes) {
    for (int variant = 0; variant < 3; ++variant) {
      std::vector<uint32_t> pixels(static_cast<size_t>(s.width) * s.height);
      size_t i = 0;
      int colour = 0;
      while (i < pixels.size()) {
        const int mode = random() % 3;
        // Mode 0 is a run of one colour up to 300 pixels long. The other two modes change the
        // colour at each pixel by -20 to 19, for at most 20 pixels.
        size_t length = mode == 0 ? 1 + random() % 300 : 1 + random() % 20;
        for (size_t k = 0; k < length && i < pixels.size(); ++k, ++i) {
          if (mode != 0) colour = (colour + static_cast<int>(random() % 40) - 20 + s.colours) % s.colours;
          pixels[i] = 0xFF000000u + static_cast<uint32_t>(colour) * 2654435761u % 0xFFFFFF;
        }
        colour = random() % s.colours;
      }
      // Make sure every palette entry is present so the largest palette is exercised.
      for (int c = 0; c < s.colours && c < static_cast<int>(pixels.size()); ++c) {
        pixels[random() % pixels.size()] = 0xFF000000u + static_cast<uint32_t>(c) * 2654435761u % 0xFFFFFF;
      }
      std::vector<uint8_t> out;
      ASSERT_TRUE(QCFEncode(pixels.data(), s.width, s.height, s.width, 0, &out));
      EXPECT_EQ(Decoded(out, s.width, s.height), pixels)
          << s.width << "x" << s.height << " palette " << (out[6] | out[7] << 8);
    }
  }
}

TEST(QCFRoundTrip, LargestImageAndPitchedSource) {
  // An 8-bit run count reaches 255, so as runs this image takes at least 65794 of them: 255 x
  // 65793 is 16777215, one pixel short.
  std::vector<uint32_t> pixels(4096u * 4096u, 0xFF00FF00);
  std::vector<uint8_t> out;
  ASSERT_TRUE(QCFEncode(pixels.data(), 4096, 4096, 4096, 0, &out));
  EXPECT_EQ(Decoded(out, 4096, 4096), pixels);

  // A source pitch wider than the width: the padding never reaches the output.
  std::vector<uint32_t> pitched(20 * 3, 0xAAAAAAAA);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 15; ++x) pitched[y * 20 + x] = static_cast<uint32_t>((x / 4 + y) % 5);
  // The vector still holds the large image, so the encoder has to replace its content for the
  // decoder to find a 15 x 3 header.
  ASSERT_TRUE(QCFEncode(pitched.data(), 15, 3, 20, 0, &out));
  const std::vector<uint32_t> decoded = Decoded(out, 15, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 15; ++x) EXPECT_EQ(decoded[y * 15 + x], pitched[y * 20 + x]);
}

}  // namespace
