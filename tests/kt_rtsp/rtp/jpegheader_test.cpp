/*
 * Checks the quantization tables made for a Q value and the JPEG header built around them, byte by
 * byte. Header tests go through one helper that makes the tables, builds into a guarded buffer and
 * cuts it to the answered length; a segment walker then locates the markers to compare. Sizes go
 * in as units of 8 pixels, so 80 by 60 must come out as 640 by 480.
 */
#include "jpegheader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
const unsigned char kAnnexKLuma[64] = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49,
    35, 37, 29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};

std::vector<unsigned char> Header(int type, int w, int h, int restart, int q = 50) {
  unsigned char luma[64], chroma[64];
  MakeJPEGQuantTables(q, luma, chroma);
  // The 16 spare bytes keep buffer[length] inside the vector even when a header fills all of
  // kMaxJPEGHeaderBytes.
  std::vector<unsigned char> buffer(kMaxJPEGHeaderBytes + 16, 0xAA);
  const int length = BuildJPEGHeader(buffer.data(), type, w, h, luma, chroma, restart);
  EXPECT_EQ(buffer[length], 0xAA);  // nothing written past the answered length
  buffer.resize(length);
  return buffer;
}

// Offset of the first marker segment `marker` (FF xx) in a header, or -1.
int FindSegment(const std::vector<unsigned char>& header, int marker) {
  size_t at = 2;
  while (at + 4 <= header.size() && header[at] == 0xFF) {
    if (header[at + 1] == marker) return static_cast<int>(at);
    // A segment's length counts its own two bytes but not the marker's, hence the extra 2: APP0 at
    // 2 with length 16 leads to 20.
    at += 2 + ((header[at + 2] << 8) | header[at + 3]);
  }
  return -1;
}
}  // namespace

TEST(JPEGQuantTables, FollowTheQScale) {
  unsigned char luma[64], chroma[64];
  MakeJPEGQuantTables(50, luma, chroma);
  EXPECT_EQ(std::vector<unsigned char>(luma, luma + 64),
            std::vector<unsigned char>(kAnnexKLuma, kAnnexKLuma + 64));
  EXPECT_EQ(chroma[0], 17);
  EXPECT_EQ(chroma[63], 99);
  for (int q : {0, 1}) {
    MakeJPEGQuantTables(q, luma, chroma);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(luma[i] == 255 && chroma[i] == 255) << q;
  }
  unsigned char chromaBase[64];
  MakeJPEGQuantTables(50, luma, chromaBase);
  for (int q : {99, 100, 127}) {
    MakeJPEGQuantTables(q, luma, chroma);
    for (int i = 0; i < 64; ++i) {
      // The scale here is 2 percent with rounding: 74 gives 1.48 and so 1, 75 gives 1.5 and so 2.
      // Values that would round to 0 are held at 1.
      ASSERT_EQ(luma[i], kAnnexKLuma[i] < 75 ? 1 : 2) << q << " " << i;
      ASSERT_EQ(chroma[i], chromaBase[i] < 75 ? 1 : 2) << q << " " << i;
    }
  }
}

TEST(JPEGHeader, SegmentsAndLengths) {
  const auto plain = Header(1, 80, 60, 0);
  EXPECT_EQ(plain.size(), 623u);
  const auto restart = Header(1, 80, 60, 0x10005);  // taken as 16 bits: 5
  EXPECT_EQ(restart.size(), 629u);
  const int dri = FindSegment(restart, 0xDD);
  ASSERT_GT(dri, 0);
  EXPECT_EQ(std::vector<unsigned char>(restart.begin() + dri, restart.begin() + dri + 6),
            (std::vector<unsigned char>{0xFF, 0xDD, 0, 4, 0, 5}));
  EXPECT_EQ(FindSegment(plain, 0xDD), -1);
  EXPECT_EQ(std::vector<unsigned char>(plain.begin(), plain.begin() + 20),
            (std::vector<unsigned char>{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1,
                                        1, 1, 0, 96, 0, 96, 0, 0}));
  for (int type : {0, 1}) {
    const auto header = Header(type, 80, 60, 0);
    const int sof = FindSegment(header, 0xC0);
    ASSERT_GT(sof, 0);
    // Height stands before width: 0x01E0 is 480 (60 * 8) and 0x0280 is 640 (80 * 8). Only the luma
    // sampling byte depends on the type.
    EXPECT_EQ(std::vector<unsigned char>(header.begin() + sof, header.begin() + sof + 19),
              (std::vector<unsigned char>{0xFF, 0xC0, 0, 17, 8, 0x01, 0xE0, 0x02, 0x80, 3, 0,
                                          static_cast<unsigned char>(type == 0 ? 0x21 : 0x22), 0,
                                          1, 0x11, 1, 2, 0x11, 1}));
  }
  const int dqt = FindSegment(plain, 0xDB);
  EXPECT_EQ(dqt, 20);
  EXPECT_EQ(plain[dqt + 4], 0);
  // Each table has its own segment of 69 bytes: marker 2, length 2, id 1 and 64 values. The second
  // id therefore lies 69 bytes behind the first.
  EXPECT_EQ(plain[dqt + 69 + 4], 1);
  EXPECT_EQ(std::vector<unsigned char>(plain.end() - 14, plain.end()),
            (std::vector<unsigned char>{0xFF, 0xDA, 0, 12, 3, 0, 0, 1, 0x11, 2, 0x11, 0, 63, 0}));
}
