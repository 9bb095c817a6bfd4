#include "jpegload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dibdc.h"
#include "image_test_util.h"

namespace {

using imagetest::LogCapture;
using imagetest::ReadFixture;

// Colour, greyscale and progressive 4:2:0 files against djpeg's decode (RGB; grey
// replicated), and every pixel opaque.
TEST(JPEGLoad, AgreesWithDjpeg) {
  for (const char* name : {"jpeg_33x7.jpg", "jpeg_grey.jpg", "jpeg_progressive.jpg"}) {
    SCOPED_TRACE(name);
    const imagetest::OracleImage oracle = imagetest::DecodeWithOracle("djpeg", name);
    ASSERT_TRUE(oracle.ok);
    const std::vector<uint8_t> data = ReadFixture(name);
    std::unique_ptr<CKTDibDC> surface(LoadJPEGFromMemory(data.data(), data.size()));
    ASSERT_TRUE(surface);
    ASSERT_EQ(surface->GetWidth(), oracle.width);
    ASSERT_EQ(surface->GetHeight(), oracle.height);
    ASSERT_EQ(oracle.width, 33);
    int mismatches = 0;
    for (int y = 0; y < oracle.height; ++y) {
      for (int x = 0; x < oracle.width; ++x) {
        const uint8_t* b = &oracle.bytes[(static_cast<size_t>(y) * oracle.width + x) * 3];
        const uint32_t expected = b[0] | (b[1] << 8) | (b[2] << 16) | 0xFF000000u;
        mismatches += surface->GetPixels()[y * surface->GetStride() + x] != expected;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// The frame header's height and width (big-endian) rewritten in a real file.
std::vector<uint8_t> WithSize(std::vector<uint8_t> data, int width, int height) {
  for (size_t i = 0; i + 9 < data.size(); ++i) {
    if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC2)) {
      data[i + 5] = static_cast<uint8_t>(height >> 8);
      data[i + 6] = static_cast<uint8_t>(height);
      data[i + 7] = static_cast<uint8_t>(width >> 8);
      data[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return data;
}

// The file up to the end of its first scan header: no entropy-coded data at all.
std::vector<uint8_t> CutAfterScanHeader(const std::vector<uint8_t>& data, size_t extra) {
  for (size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xDA) {
      const size_t end = i + 2 + ((data[i + 2] << 8) | data[i + 3]) + extra;
      return std::vector<uint8_t>(data.begin(), data.begin() + std::min(end, data.size()));
    }
  }
  return {};
}

TEST(JPEGLoad, RefusesWhatItCannotShowWithALogLine) {
  const std::vector<uint8_t> good = ReadFixture("jpeg_33x7.jpg");
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"CMYK", ReadFixture("jpeg_cmyk.jpg")},
      {"65535 x 65535", WithSize(good, 65535, 65535)},
      {"wider than 16384", WithSize(good, 16385, 1)},
      {"16384 x 4097 is beyond the pixel cap", WithSize(good, 16384, 4097)},
      {"not JPEG", std::vector<uint8_t>(good.size(), 0x42)},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
      {"one byte", std::vector<uint8_t>{0xFF}},
      {"the scan ends before the first row", CutAfterScanHeader(good, 0)},
      {"a few bytes of scan announcing 4608 x 2816",
       WithSize(CutAfterScanHeader(good, 10), 4608, 2816)},
      {"the progressive file's first scan cut", CutAfterScanHeader(ReadFixture("jpeg_progressive.jpg"), 4)},
  };
  for (const auto& c : cases) {
    LogCapture log;
    std::unique_ptr<CKTDibDC> surface(LoadJPEGFromMemory(c.second.data(), c.second.size()));
    EXPECT_FALSE(surface) << c.first;
    EXPECT_TRUE(log.Contains("ERROR in JPEG Decoder: rtsp_jpeg")) << c.first;
  }
  EXPECT_EQ(LoadJPEGFromMemory(good.data(), 0), nullptr);
}

// Data that covers the first row of blocks and then ends still gives the whole announced
// image, the rest filled as libjpeg fills it.
TEST(JPEGLoad, AScanEndingAfterItsFirstRowsStillDecodes) {
  const std::vector<uint8_t> good = ReadFixture("jpeg_33x7.jpg");
  std::unique_ptr<CKTDibDC> surface(
      LoadJPEGFromMemory(WithSize(good, 33, 64).data(), WithSize(good, 33, 64).size()));
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->GetHeight(), 64);
  std::unique_ptr<CKTDibDC> whole(LoadJPEGFromMemory(good.data(), good.size()));
  ASSERT_TRUE(whole);
  EXPECT_EQ(surface->GetPixels()[0], whole->GetPixels()[0]);
}

// Cut or damaged files either decode (libjpeg fills what is missing) or are refused;
// nothing is read past the data (the build runs under ASan).
TEST(JPEGLoad, SurvivesTruncationAndDamage) {
  std::mt19937 random(11);
  for (const char* name : {"jpeg_33x7.jpg", "jpeg_progressive.jpg", "jpeg_grey.jpg"}) {
    const std::vector<uint8_t> data = ReadFixture(name);
    for (size_t length = 1; length < data.size(); length += 7) {
      std::vector<uint8_t> cut(data.begin(), data.begin() + length);
      delete LoadJPEGFromMemory(cut.data(), cut.size());
    }
    for (int round = 0; round < 100; ++round) {
      std::vector<uint8_t> damaged = data;
      for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      delete LoadJPEGFromMemory(damaged.data(), damaged.size());
    }
  }
}

}  // namespace
