// CTurboJPEGDecoder on JPEGs written at test time by cjpeg, ImageMagick and ffmpeg: planes
// against ffmpeg's own decode (chroma brought to 4:2:0 by tools/oracles/jpeg_yuv_oracle.py),
// RGB against djpeg byte for byte, the render-object paths, bad input and the size probe.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "jpeg_test_util.h"
#include "report_capture.h"
#include "rgb_buf.h"
#include "turbojpeg_decoder.h"

namespace {

using jpegtest::Bytes;

struct Size {
  int width;
  int height;
};

class JPEGSizes : public ::testing::TestWithParam<Size> {};

TEST_P(JPEGSizes, PlanesMatchFFmpegsDecodeAtEverySampling) {
  const Size size = GetParam();
  kttest::TempDir dir;
  // One decoder serves all variants, so each decode also has to cope with the sampling left by the
  // one before.
  CTurboJPEGDecoder decoder(1);
  // Every variant is decoded here first; one oracle run then compares them all (one line
  // each, in order), which saves a Python and an ffmpeg start per variant.
  const std::vector<jpegtest::Variant>& variants = jpegtest::Variants();
  std::vector<std::string> oracleArgs;
  for (size_t i = 0; i < variants.size(); ++i) {
    const jpegtest::Variant& variant = variants[i];
    const Bytes jpeg = jpegtest::MakeJPEG(dir, size.width, size.height, variant);
    ASSERT_FALSE(jpeg.empty()) << variant.label;
    CVideoFrameInfo frame;
    // With no owner passed, the planes stay in the decoder's own buffer. They are packed into a
    // file further down, before the same decoder runs again.
    ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), 0, &frame, 1, nullptr, 0), 3) << variant.label;
    // Rounds up to a multiple of 16: 722 becomes 736 with 14 rows cropped, 7 becomes 16 with 9
    // cropped, and 720 stays as it is.
    const int aligned = (size.height + 15) / 16 * 16;
    EXPECT_EQ(frame.width, size.width);
    EXPECT_EQ(frame.height, aligned);
    EXPECT_EQ(frame.cropBottom, aligned - size.height);
    EXPECT_GE(frame.strides[0], size.width);
    EXPECT_EQ(frame.strides[1], frame.strides[0] / 2) << "chroma line size is half of luma";
    // An odd width needs its chroma rounded up: 33 luma columns need 17 chroma bytes, so the luma
    // stride must be at least 34.
    EXPECT_GE(frame.strides[1], (size.width + 1) / 2);
    const std::string ours = dir.File("ours" + std::to_string(i) + ".yuv");
    const std::string in = dir.File("in" + std::to_string(i) + ".jpg");
    // Packing with the picture's height leaves the padding rows out of the comparison.
    videotest::WriteFile(ours, jpegtest::PackPlanes(frame, size.height));
    videotest::WriteFile(in, jpeg);
    // The oracle takes four arguments per picture. Their order here fixes the order of its output
    // lines, which are matched to the variants by position below.
    oracleArgs.insert(oracleArgs.end(), {in, ours, std::to_string(size.width), std::to_string(size.height)});
  }
  bool ok = false;
  const std::string psnr = kttest::RunPython("tools/oracles/jpeg_yuv_oracle.py", oracleArgs, &ok);
  ASSERT_TRUE(ok) << psnr;
  std::istringstream lines(psnr);
  for (const jpegtest::Variant& variant : variants) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "no oracle line for " << variant.label << ":\n" << psnr;
    std::istringstream words(line);
    for (const char* plane : {"Y", "U", "V"}) {
      std::string word;
      words >> word;
      // Identical planes have no error and print as inf; 999 stands in for that so the same
      // threshold applies.
      const double db = word == "inf" ? 999.0 : std::stod(word);
      // 45 dB on 8-bit samples is a root mean square error of about 1.4 levels, which leaves room
      // for rounding differences between decoders but not for a shifted or swapped plane.
      EXPECT_GE(db, 45.0) << variant.label << " plane " << plane << " at " << size.width << "x" << size.height;
    }
  }
}

// The sizes cover a height that is a multiple of 16, one that needs 14 padding rows, a width that
// is not a multiple of 16, and a picture odd in both directions. The lambda joins the numbers with
// a letter because GoogleTest accepts only letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(Sizes, JPEGSizes,
                         ::testing::Values(Size{1280, 720}, Size{1280, 722}, Size{1366, 768}, Size{33, 7}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(TurboJPEGDecoder, AnswersOfTheInterface) {
  CTurboJPEGDecoder yuv(1);
  CTurboJPEGDecoder rgb(0);
  EXPECT_STREQ(yuv.GetName(), "TJPEG");
  // The constructor argument picks the output: 1 gives planes, 0 gives RGB. Only the plane decoder
  // reports itself ready, though the RGB one does decode in the tests below.
  EXPECT_EQ(yuv.IsReady(), 1);
  EXPECT_EQ(rgb.IsReady(), 0);
  EXPECT_EQ(yuv.IsAsync(), 1);
  EXPECT_EQ(yuv.QuerySecond(), 0);
  CMacJPEGDecoder placeholder;
  EXPECT_STREQ(placeholder.GetName(), "APLJ");
  EXPECT_EQ(placeholder.IsReady(), 0);
  // A real one-byte buffer shows that the placeholder refuses input as such, not just a null
  // pointer.
  const uint8_t byte = 0;
  CVideoFrameInfo frame;
  EXPECT_EQ(placeholder.DecodeToRGB(&byte, 1, 0, 0, 0), nullptr);
  EXPECT_EQ(placeholder.Decode(&byte, 1, 0, &frame, 1, nullptr, 0), 0);
}

TEST(TurboJPEGDecoder, RGBEqualsDjpegAtEachScale) {
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("djpeg", "libjpeg-turbo-progs"));
  CTurboJPEGDecoder decoder(0);
  struct Case {
    Size size;
    int variant;
  };
  // The last number is an index into Variants(): 0 is 2x2, 1 is 2x1, 3 is grey, 4 is progressive
  // and 6 is 4:4:0. Reordering that table silently changes what is tested here.
  const Case cases[] = {{{1366, 768}, 0}, {{1366, 768}, 1}, {{1366, 768}, 3}, {{1366, 768}, 4},
                        {{1366, 768}, 6}, {{33, 7}, 0},     {{33, 7}, 3}};
  for (const Case& c : cases) {
    const jpegtest::Variant& variant = jpegtest::Variants()[c.variant];
    const Bytes jpeg = jpegtest::MakeJPEG(dir, c.size.width, c.size.height, variant);
    videotest::WriteFile(dir.File("in.jpg"), jpeg);
    // Targets that pick scale 1 (none), 2 and 4.
    const int targets[3][2] = {{0, 0}, {c.size.width * 2 / 5, c.size.height}, {c.size.width / 5, c.size.height}};
    // The width is the tighter bound. For 1366, a target of 546 gives a ratio of 2.5 and so scale
    // 2; a target of 273 gives about 5.0 and so scale 4, since 8 would fall below the target.
    const int scales[3] = {1, 2, 4};
    for (int t = 0; t < 3; ++t) {
      const std::string label = variant.label + " scale 1/" + std::to_string(scales[t]) + " " +
                                std::to_string(c.size.width);
      // The caller owns the returned buffer, so it goes straight into a unique_ptr.
      std::unique_ptr<CRGBBuf> rgb(decoder.DecodeToRGB(jpeg.data(), jpeg.size(), 0, targets[t][0], targets[t][1]));
      ASSERT_TRUE(rgb) << label;
      // Byte equality needs the reference to use the same fast DCT and the same scale. The -rgb
      // option makes djpeg write three channels for a grey JPEG too, which the channel check below
      // relies on.
      ASSERT_TRUE(videotest::RunOk({"djpeg", "-rgb", "-dct", "fast", "-scale", "1/" + std::to_string(scales[t]),
                                    "-outfile", dir.File("ref.ppm"), dir.File("in.jpg")}));
      videotest::PNM ref;
      ASSERT_TRUE(videotest::ReadPNM(dir.File("ref.ppm"), &ref));
      ASSERT_EQ(ref.channels, 3);
      ASSERT_EQ(rgb->GetWidth(), ref.width) << label;
      ASSERT_EQ(rgb->GetHeight(), ref.height) << label;
      ASSERT_EQ(rgb->GetBytesPerPixel(), 3) << label << " (grey pictures fill 3 bytes too)";
      int badRows = 0;
      for (int y = 0; y < ref.height; ++y) {
        // The pitch counts pixels, hence the factor 3, while the reference rows have no padding.
        // Comparing row by row skips our padding, and counting bad rows gives one failure instead
        // of hundreds.
        badRows += std::memcmp(rgb->GetBlock() + static_cast<size_t>(y) * rgb->GetPitch() * 3,
                               ref.pixels.data() + static_cast<size_t>(y) * ref.width * 3,
                               static_cast<size_t>(ref.width) * 3) != 0;
      }
      EXPECT_EQ(badRows, 0) << label;
      // What the decoder does not write is white: each row's padding, the spare rows.
      const size_t pitchBytes = static_cast<size_t>(rgb->GetPitch()) * 3;
      const size_t blockSize = static_cast<size_t>(rgb->GetBlockSize());
      size_t notWhite = 0;
      for (size_t at = 0; at < blockSize; ++at) {
        // Splits the offset into row and byte column. For the 33x7 picture at full scale, bytes 0
        // to 98 of rows 0 to 6 count as written; the rest must still be 255.
        const bool written = at / pitchBytes < static_cast<size_t>(ref.height) &&
                             at % pitchBytes < static_cast<size_t>(ref.width) * 3;
        notWhite += !written && rgb->GetBlock()[at] != 255;
      }
      EXPECT_EQ(notWhite, 0u) << label;
    }
  }
}

TEST(TurboJPEGDecoder, ScaleFollowsTheFittedTarget) {
  kttest::TempDir dir;
  const Bytes jpeg = jpegtest::MakeJPEG(dir, 1920, 1080, jpegtest::Variants()[0]);
  CTurboJPEGDecoder decoder(0);
  // Each row is target width and height, then expected width and height. 1920x1080 fitted into
  // 400x300 is 400x225, a ratio of 4.8, so scale 4 gives 480x270. 800x600 gives 2.4 and scale 2;
  // 1600x1200 gives 1.2 and full size. A zero on either side turns scaling off.
  const int cases[][4] = {{400, 300, 480, 270}, {800, 600, 960, 540}, {1600, 1200, 1920, 1080},
                          {0, 300, 1920, 1080}, {400, 0, 1920, 1080}};
  for (const auto& c : cases) {
    std::unique_ptr<CRGBBuf> rgb(decoder.DecodeToRGB(jpeg.data(), jpeg.size(), 0, c[0], c[1]));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->GetWidth(), c[2]) << c[0] << "x" << c[1];
    EXPECT_EQ(rgb->GetHeight(), c[3]) << c[0] << "x" << c[1];
  }
}

TEST(TurboJPEGDecoder, RenderObjectPaths) {
  kttest::TempDir dir;
  const Bytes jpeg = jpegtest::MakeJPEG(dir, 1280, 722, jpegtest::Variants()[0]);
  CTurboJPEGDecoder decoder(1);
  CVideoFrameInfo own;
  // Decoding without an owner gives the reference planes that the render-object paths below are
  // compared with.
  ASSERT_EQ(decoder.DecodeYUV(jpeg.data(), jpeg.size(), &own, 1, nullptr, 0), 3);
  const Bytes expected = jpegtest::PackPlanes(own, 722);

  // No render object yet: one is created and gets the frame (722 rows shown of 736).
  jpegtest::FakeOwner owner;
  CVideoFrameInfo frame;
  ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), 0, &frame, 1, &owner, 0), 3);
  EXPECT_EQ(owner.created, 1);
  ASSERT_NE(owner.current, nullptr);
  int w = 0;
  int h = 0;
  owner.current->GetSize(&w, &h);
  EXPECT_EQ(w, 1280);
  // The render object has the padded height; the 14 surplus rows are reported through cropBottom
  // only.
  EXPECT_EQ(h, 736);
  EXPECT_EQ(frame.cropBottom, 14);

  // A render object that lends its planes is decoded into and advanced.
  auto* lending = new jpegtest::LendingObject(1280, 640, 736);
  // The owner takes over the reference and releases the object created above, so the test must not
  // delete lending. Its planes have 736 rows because the padded height is decoded.
  owner.SetRenderObject(lending);
  ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), 0, &frame, 1, &owner, 0), 3);
  EXPECT_EQ(frame.planes[0], lending->planes[0].data());
  // The two counters tell the paths apart: a direct decode calls NextBuffer and no SetFrame, a
  // decode into the own buffer calls SetFrame.
  EXPECT_EQ(lending->nextBuffers, 1);
  EXPECT_EQ(lending->frames, 0);
  EXPECT_EQ(jpegtest::PackPlanes(frame, 722), expected);

  // Lent planes too narrow for the picture are not written; the own buffer goes instead.
  lending->lumaStride = 1000;
  ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), 0, &frame, 1, &owner, 0), 3);
  EXPECT_NE(frame.planes[0], lending->planes[0].data());
  EXPECT_EQ(lending->frames, 1);
  EXPECT_EQ(jpegtest::PackPlanes(frame, 722), expected);

  // A render object that refuses the size is given back and a new one made.
  lending->accepts = 0;
  // During this call the owner releases its reference to lending, so lending must not be used
  // afterwards.
  ASSERT_EQ(decoder.Decode(jpeg.data(), jpeg.size(), 0, &frame, 1, &owner, 0), 3);
  EXPECT_EQ(owner.released, 1);
  EXPECT_EQ(owner.created, 2);
}

// A JPEG whose start of frame says width x height, with nothing decodable behind it.
Bytes WithSize(const Bytes& jpeg, int width, int height) {
  Bytes out = jpeg;
  // The bound keeps the write to i + 8 inside the buffer. Only the first match is changed, and
  // without one the copy comes back unaltered with the same length.
  for (size_t i = 0; i + 8 < out.size(); ++i) {
    if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC1 || out[i + 1] == 0xC2)) {
      // After the two marker bytes come two of length and one of precision, so the height starts
      // at offset 5 and the width at 7, high byte first: 9000 is stored as 0x23, 0x28.
      out[i + 5] = static_cast<uint8_t>(height >> 8);
      out[i + 6] = static_cast<uint8_t>(height);
      out[i + 7] = static_cast<uint8_t>(width >> 8);
      out[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return out;
}

TEST(TurboJPEGDecoder, BadPicturesAreRefusedAndTheNextGoodOneDecodes) {
  kttest::TempDir dir;
  const Bytes good = jpegtest::MakeJPEG(dir, 320, 240, jpegtest::Variants()[0]);
  ASSERT_TRUE(kttest::ProgramAvailable("convert", "imagemagick"));
  // CMYK is a well-formed JPEG with four components, so it tests a refusal by colour space rather
  // than by damage.
  ASSERT_TRUE(videotest::RunOk({"convert", jpegtest::SourcePPM(dir, 320, 240), "-colorspace", "CMYK",
                                dir.File("cmyk.jpg")}));
  const Bytes cmyk = videotest::ReadFile(dir.File("cmyk.jpg"));
  // Needs a good file longer than 100 bytes, or the end iterator would lie past the data.
  const Bytes truncatedHeader(good.begin(), good.begin() + 100);
  const Bytes truncatedScan(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const Bytes garbage(3000, 0xA5);
  // The last two keep good data and change only the stated size. 8193 is one above the largest
  // side that the size probe accepts.
  const Bytes cases[] = {truncatedHeader, truncatedScan, cmyk, garbage,
                         WithSize(good, 9000, 240), WithSize(good, 320, 8193)};
  // Must exist before the first bad decode, since the log check after the loop reads what it
  // collected.
  kttest::ReportCapture capture;
  CTurboJPEGDecoder yuv(1);
  CTurboJPEGDecoder rgb(0);
  int index = 0;
  for (const Bytes& bad : cases) {
    CVideoFrameInfo frame;
    EXPECT_EQ(yuv.Decode(bad.data(), bad.size(), 0, &frame, 1, nullptr, 0), 0) << "case " << index;
    std::unique_ptr<CRGBBuf> picture(rgb.DecodeToRGB(bad.data(), bad.size(), 0, 0, 0));
    EXPECT_EQ(picture, nullptr) << "case " << index;
    // The same two decoder objects go on after each failure, so an error that left them in a
    // broken state would show here.
    EXPECT_EQ(yuv.Decode(good.data(), good.size(), 0, &frame, 1, nullptr, 0), 3) << "after case " << index;
    std::unique_ptr<CRGBBuf> after(rgb.DecodeToRGB(good.data(), good.size(), 0, 0, 0));
    EXPECT_NE(after, nullptr) << "after case " << index;
    ++index;
  }
  EXPECT_TRUE(capture.LogContains("ERROR in JPEG Decoder: turbojpeg.cpp DecodePacket"));
  CVideoFrameInfo frame;
  // A null pointer with a length and a valid pointer without one are each refused on their own.
  EXPECT_EQ(yuv.Decode(nullptr, 10, 0, &frame, 1, nullptr, 0), 0);
  EXPECT_EQ(yuv.Decode(good.data(), 0, 0, &frame, 1, nullptr, 0), 0);
}

TEST(JPEGGetSizeTest, StartOfFrameSegments) {
  kttest::TempDir dir;
  const Bytes baseline = jpegtest::MakeJPEG(dir, 1366, 768, jpegtest::Variants()[0]);
  const Bytes progressive = jpegtest::MakeJPEG(dir, 1366, 768, jpegtest::Variants()[4]);
  int w = 0;
  int h = 0;
  EXPECT_EQ(JPEGGetSize(baseline.data(), baseline.size(), &w, &h), 1);
  EXPECT_EQ(w, 1366);
  EXPECT_EQ(h, 768);
  EXPECT_EQ(JPEGGetSize(progressive.data(), progressive.size(), &w, &h), 0) << "0xC2 is not looked for";
  // The altered copy has the same length as baseline, so that size fits it, and the temporary
  // lives until the call has returned.
  EXPECT_EQ(JPEGGetSize(WithSize(baseline, 9000, 768).data(), baseline.size(), &w, &h), 0);
  // 8192 is still accepted on both sides, while a zero width is refused below.
  EXPECT_EQ(JPEGGetSize(WithSize(baseline, 8192, 8192).data(), baseline.size(), &w, &h), 1);
  EXPECT_EQ(JPEGGetSize(WithSize(baseline, 0, 8).data(), baseline.size(), &w, &h), 0);

  struct Case {
    Bytes bytes;
    int answer;
  };
  // In the first row the marker is followed by length 17, precision 8, height 0, 7 and width 0,
  // 33. In the fourth, the skipped segment's length of 4 includes its own two bytes, and the input
  // ends right on the low byte of the width, which is enough. The fifth stops before the width and
  // is refused.
  const Case cases[] = {
      {{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 7, 0, 33, 3}, 1},
      {{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xC0, 0, 17, 8, 0, 7, 0, 33, 3}, 1},  // fill bytes
      {{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0}, 0},                          // length past the end
      {{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC1, 0, 17, 8, 0, 7, 0, 33}, 1},
      {{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 7, 0}, 0},  // start of frame in the last bytes
      {{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0}, 0},
      {{0xFF, 0xD8, 0xFF}, 0},
      {{0xFF}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    // An exact-size heap copy so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!c.bytes.empty()) std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    // Resetting to -1 keeps a size found by an earlier case from satisfying the checks of this
    // one.
    w = h = -1;
    EXPECT_EQ(JPEGGetSize(exact.get(), c.bytes.size(), &w, &h), c.answer) << c.bytes.size();
    if (c.answer == 1) {
      EXPECT_EQ(w, 33);
      EXPECT_EQ(h, 7);
    }
  }
}

}  // namespace
