// CH264Decoder against FFmpeg's command-line decoder: streams written at test time by
// libx264/libx265 through the ffmpeg CLI, every picture compared plane by plane with the
// raw frames that `ffmpeg -f rawvideo` writes for the same stream.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "h264_sps.h"
#include "h264decoder.h"
#include "report_capture.h"
#include "rtsp_profile.h"
#include "test_support.h"
#include "video_tools.h"

namespace {

using videotest::Bytes;
using videotest::Planes;

constexpr int kW = 1920;
constexpr int kH = 1080;

struct Stream {
  Bytes bytes;
  Bytes raw;  // reference frames
};

// `encoder` arguments go after the lavfi source; the reference is decoded as `rawFormat`.
::testing::AssertionResult MakeStream(const kttest::TempDir& dir, const std::string& name,
                                      const std::string& size, int frames,
                                      const std::vector<std::string>& encoder,
                                      const std::string& rawFormat, Stream* out) {
  if (!kttest::ProgramAvailable("ffmpeg", "ffmpeg")) {
    return ::testing::AssertionFailure() << "this test needs ffmpeg: apt-get install ffmpeg";
  }
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=25", "-frames:v",
                                   std::to_string(frames)};
  argv.insert(argv.end(), encoder.begin(), encoder.end());
  argv.push_back(dir.File(name));
  auto made = videotest::RunOk(argv);
  if (!made) return made;
  auto decoded = videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-i", dir.File(name), "-f",
                                   "rawvideo", "-pix_fmt", rawFormat, dir.File(name + ".yuv")});
  if (!decoded) return decoded;
  out->bytes = videotest::ReadFile(dir.File(name));
  out->raw = videotest::ReadFile(dir.File(name + ".yuv"));
  return ::testing::AssertionSuccess();
}

std::vector<std::string> X264(const std::string& bframes) {
  return {"-c:v", "libx264", "-preset", "veryfast", "-bf", bframes, "-g", "5", "-pix_fmt",
          "yuv420p", "-f", "h264"};
}

// The 1080p H.264 stream of two groups with `bframes` B-frames, made once per process (an
// encode and a raw decode by the ffmpeg CLI) for the cases that decode it; only read after.
const Stream& TwoGroups1080(const std::string& bframes, ::testing::AssertionResult* made) {
  struct Made {
    Stream stream;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
  };
  static std::map<std::string, Made> streams;
  auto found = streams.find(bframes);
  if (found == streams.end()) {
    kttest::TempDir dir;
    Made entry;
    entry.result = MakeStream(dir, "s" + bframes + ".h264", "1920x1080", 10, X264(bframes), "yuv420p", &entry.stream);
    found = streams.emplace(bframes, std::move(entry)).first;
  }
  *made = found->second.result;
  return found->second.stream;
}

std::vector<std::string> X265() {
  return {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
          "bframes=0:keyint=5:log-level=error", "-pix_fmt", "yuv420p", "-f", "hevc"};
}

// Planes of a decoded picture equal the reference picture, every sample.
::testing::AssertionResult SamePicture(const CVideoFrameInfo& frame, const Planes& ref) {
  if (frame.width != ref.width || frame.height != ref.height) {
    return ::testing::AssertionFailure() << "size " << frame.width << "x" << frame.height
                                         << " instead of " << ref.width << "x" << ref.height;
  }
  const uint8_t* refPlanes[3] = {ref.y, ref.u, ref.v};
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? ref.width : ref.chromaWidth;
    const int h = p == 0 ? ref.height : ref.chromaHeight;
    for (int y = 0; y < h; ++y) {
      if (std::memcmp(frame.planes[p] + static_cast<size_t>(y) * frame.strides[p],
                      refPlanes[p] + static_cast<size_t>(y) * w, static_cast<size_t>(w)) != 0) {
        return ::testing::AssertionFailure() << "plane " << p << " row " << y << " differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Feeds access units with the split flag; runs `check` on each picture in output order.
template <typename Check>
int DecodeAll(CH264Decoder& decoder, const std::vector<Bytes>& units, Check check) {
  int pictures = 0;
  for (const Bytes& unit : units) {
    CVideoFrameInfo frame;
    if (decoder.Decode(unit.data(), unit.size(), 0, &frame, 1, nullptr, 0) == CVideoDecoder::kPicture) {
      check(pictures, frame);
      ++pictures;
    }
  }
  return pictures;
}

Planes Ref420(const Stream& stream, int index, int w = kW, int h = kH) {
  Planes planes;
  EXPECT_TRUE(videotest::RawFrame(stream.raw, index, w, h, (w + 1) / 2, (h + 1) / 2, &planes));
  return planes;
}

TEST(H264Decoder, NameAndResultOfTheFirstAccessUnitWithAndWithoutReordering) {
  ::testing::AssertionResult made = ::testing::AssertionSuccess();
  const Stream& plain = TwoGroups1080("0", &made);
  ASSERT_TRUE(made);
  const Stream& reordered = TwoGroups1080("2", &made);
  ASSERT_TRUE(made);
  for (const auto& [stream, expected] : {std::pair<const Stream*, int>{&plain, 2}, {&reordered, 6}}) {
    CH264Decoder decoder(nullptr, 0, 2, 1);
    EXPECT_STREQ(decoder.GetName(), "SFT");
    const std::vector<Bytes> units = videotest::SplitAccessUnits(stream->bytes, 2);
    CVideoFrameInfo frame;
    EXPECT_EQ(decoder.Decode(units[0].data(), units[0].size(), 0, &frame, 1, nullptr, 0), expected);
    if (expected == 6) {
      // Field by field: the struct's padding holds whatever the stack held before.
      const CVideoFrameInfo u;
      const bool untouched =
          frame.cropLeft == u.cropLeft && frame.cropRight == u.cropRight && frame.cropTop == u.cropTop &&
          frame.cropBottom == u.cropBottom && std::equal(frame.planes, frame.planes + 3, u.planes) &&
          std::equal(frame.unused1, frame.unused1 + 3, u.unused1) &&
          std::equal(frame.strides, frame.strides + 3, u.strides) && frame.width == u.width &&
          frame.height == u.height && std::equal(frame.unused2, frame.unused2 + 6, u.unused2);
      EXPECT_TRUE(untouched) << "no picture leaves the info zero";
    } else {
      EXPECT_TRUE(SamePicture(frame, Ref420(*stream, 0)));
      EXPECT_EQ(frame.cropBottom, 0);
    }
  }
}

TEST(H264Decoder, EveryPictureOfTwoGroupsMatchesFFmpeg) {
  for (const char* bframes : {"0", "2"}) {
    ::testing::AssertionResult made = ::testing::AssertionSuccess();
    const Stream& stream = TwoGroups1080(bframes, &made);
    ASSERT_TRUE(made);
    CH264Decoder decoder(nullptr, 0, 2, 1);
    const int pictures = DecodeAll(decoder, videotest::SplitAccessUnits(stream.bytes, 2),
                                   [&](int index, const CVideoFrameInfo& frame) {
                                     EXPECT_TRUE(SamePicture(frame, Ref420(stream, index)))
                                         << "picture " << index << " with -bf " << bframes;
                                   });
    // Pictures held back for reordering stay inside the decoder (there is no drain).
    EXPECT_GE(pictures, bframes[0] == '0' ? 10 : 8) << "-bf " << bframes;
  }
}

TEST(H264Decoder, SingleUnitsWithoutSplitAndPlanesStayValidUntilTheNextCall) {
  kttest::TempDir dir;
  Stream stream;
  ASSERT_TRUE(MakeStream(dir, "u.h264", "640x360", 6, X264("0"), "yuv420p", &stream));
  CH264Decoder decoder(nullptr, 0, 2, 1);
  int pictures = 0;
  CVideoFrameInfo last;
  for (const videotest::Unit& unit : videotest::SplitUnits(stream.bytes, 2)) {
    CVideoFrameInfo frame;
    const int result = decoder.Decode(stream.bytes.data() + unit.offset, unit.length, 0, &frame, 0,
                                      nullptr, 0);
    if (result == CVideoDecoder::kPicture) {
      EXPECT_TRUE(SamePicture(frame, Ref420(stream, pictures, 640, 360))) << pictures;
      last = frame;
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, 6);
  // A call that yields nothing leaves the last picture's planes alive (ASan checks).
  const uint8_t aud[] = {0, 0, 0, 1, 0x09, 0xF0};
  CVideoFrameInfo none;
  decoder.Decode(aud, sizeof(aud), 0, &none, 1, nullptr, 0);
  EXPECT_TRUE(SamePicture(last, Ref420(stream, 5, 640, 360)));
}

// With split, an access unit's parameter sets and SEI reach FFmpeg with its slice, so no
// unit is refused as a packet without a picture (each refusal printed an error line); a
// size off the 16-sample grid comes out cropped and right, pictures in order. Parameter
// sets in a call of their own, and units after the last slice, are still fed, and such a
// call leaves the picture handed out before it alive.
TEST(H264Decoder, ParameterSetsGoWithTheirSliceAndTheirOwnCallKeepsThePicture) {
  kttest::TempDir dir;
  Stream stream;
  ASSERT_TRUE(MakeStream(dir, "g.h264", "350x198", 6,
                         {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "3",
                          "-pix_fmt", "yuv420p", "-f", "h264"},
                         "yuv420p", &stream));
  const auto check = [&](int index, const CVideoFrameInfo& frame) {
    EXPECT_TRUE(SamePicture(frame, Ref420(stream, index, 350, 198))) << "picture " << index;
  };
  {
    CH264Decoder decoder(nullptr, 0, 2, 1);
    testing::internal::CaptureStdout();
    const int pictures = DecodeAll(decoder, videotest::SplitAccessUnits(stream.bytes, 2), check);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pictures, 6);
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
  }
  // Every non-slice unit in a call of its own, then its slice with filler data after it in
  // the same call.
  CH264Decoder decoder(nullptr, 0, 2, 1);
  const uint8_t filler[] = {0, 0, 0, 1, 0x0C, 0xFF, 0xFF, 0x80};
  int pictures = 0;
  CVideoFrameInfo last;
  for (const videotest::Unit& unit : videotest::SplitUnits(stream.bytes, 2)) {
    Bytes call(stream.bytes.begin() + static_cast<long>(unit.offset),
               stream.bytes.begin() + static_cast<long>(unit.offset + unit.length));
    const bool slice = unit.type >= 1 && unit.type <= 5;
    if (slice) call.insert(call.end(), filler, filler + sizeof(filler));
    CVideoFrameInfo frame;
    const int result = decoder.Decode(call.data(), call.size(), 0, &frame, 1, nullptr, 0);
    if (!slice) {
      EXPECT_NE(result, CVideoDecoder::kPicture) << "unit of type " << unit.type;
      if (pictures > 0) check(pictures - 1, last);
      continue;
    }
    ASSERT_EQ(result, CVideoDecoder::kPicture) << "picture " << pictures;
    check(pictures, frame);
    last = frame;
    ++pictures;
  }
  EXPECT_EQ(pictures, 6);
}

TEST(H264Decoder, DecimatedPicturesTakeEveryFthSampleAndLeaveFFmpegsPicturesAlone) {
  ::testing::AssertionResult made = ::testing::AssertionSuccess();
  const Stream& stream = TwoGroups1080("0", &made);
  ASSERT_TRUE(made);
  const std::vector<Bytes> units = videotest::SplitAccessUnits(stream.bytes, 2);
  for (int factor : {2, 4}) {
    CH264Decoder decoder(nullptr, 0, 2, factor);
    EXPECT_EQ(decoder.GetFactor(), factor);
    const int pictures = DecodeAll(decoder, units, [&](int index, const CVideoFrameInfo& frame) {
      const Planes ref = Ref420(stream, index);
      ASSERT_EQ(frame.width, kW / factor);
      ASSERT_EQ(frame.height, kH / factor);
      EXPECT_EQ(frame.strides[1], frame.strides[0] / 2) << "chroma line size is half of luma";
      const uint8_t* refPlanes[3] = {ref.y, ref.u, ref.v};
      int bad = 0;
      for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? frame.width : (frame.width + 1) / 2;
        const int h = p == 0 ? frame.height : (frame.height + 1) / 2;
        const int refW = p == 0 ? kW : kW / 2;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const uint8_t got = frame.planes[p][static_cast<size_t>(y) * frame.strides[p] + x];
            const uint8_t want = refPlanes[p][static_cast<size_t>(y * factor) * refW + x * factor];
            bad += got != want;
          }
        }
      }
      EXPECT_EQ(bad, 0) << "factor " << factor << " picture " << index;
    });
    // Shrinking in place would spoil the reference pictures of the P frames: every picture
    // of the two groups must still match.
    EXPECT_EQ(pictures, 10);
  }
  CH264Decoder h265(nullptr, 0, 9, 2);
  EXPECT_EQ(h265.GetFactor(), 1) << "H.265 pictures are never shrunk";
}

TEST(H264Decoder, H265KeyFrameGivesAPictureOnlyWithTheDelimiterOfMode1) {
  kttest::TempDir dir;
  Stream stream;
  // 640x360 like 1920x1080 sits on x265's 8-sample grid: the modes and the parser's picture
  // boundaries are what is checked, not the size.
  ASSERT_TRUE(MakeStream(dir, "x.hevc", "640x360", 10, X265(), "yuv420p", &stream));
  const std::vector<Bytes> units = videotest::SplitAccessUnits(stream.bytes, 9);
  ASSERT_GE(units.size(), 10u);
  for (int mode : {1, 0}) {
    CH264Decoder decoder(nullptr, 0, 9, 1);
    decoder.SetMode(mode);
    CVideoFrameInfo frame;
    const int first = decoder.Decode(units[0].data(), units[0].size(), 0, &frame, 1, nullptr, 0);
    EXPECT_EQ(first, mode == 1 ? 2 : 6) << "mode " << mode;
    int pictures = first == 2 ? 1 : 0;
    if (first == 2) {
      EXPECT_TRUE(SamePicture(frame, Ref420(stream, 0, 640, 360)));
    }
    for (size_t i = 1; i < units.size(); ++i) {
      CVideoFrameInfo next;
      if (decoder.Decode(units[i].data(), units[i].size(), 0, &next, 1, nullptr, 0) == 2) {
        EXPECT_TRUE(SamePicture(next, Ref420(stream, pictures, 640, 360))) << "mode " << mode << " picture " << pictures;
        ++pictures;
      }
    }
    // The parser holds back the last access unit until the next begins.
    EXPECT_GE(pictures, 9) << "mode " << mode;
  }
}

TEST(H264Decoder, ParameterSetsFromTheProfileExtradata) {
  kttest::TempDir dir;
  Stream stream;
  ASSERT_TRUE(MakeStream(dir, "p.h264", "640x360", 6, X264("0"), "yuv420p", &stream));
  ASSERT_TRUE(videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-i", dir.File("p.h264"), "-c", "copy",
                                "-bsf:v", "filter_units=remove_types=7|8", "-f", "h264",
                                dir.File("bare.h264")}));
  const Bytes bare = videotest::ReadFile(dir.File("bare.h264"));
  Bytes extradata;
  for (const videotest::Unit& unit : videotest::SplitUnits(stream.bytes, 2)) {
    if (unit.type == 7 || unit.type == 8) {
      extradata.insert(extradata.end(), stream.bytes.begin() + unit.offset,
                       stream.bytes.begin() + unit.offset + unit.length);
    }
    if (unit.type == 8) break;
  }
  for (const videotest::Unit& unit : videotest::SplitUnits(bare, 2)) {
    ASSERT_NE(unit.type, 7);
    ASSERT_NE(unit.type, 8);
  }
  const std::vector<Bytes> units = videotest::SplitAccessUnits(bare, 2);
  CRTSPProfile profile;
  profile.m_codecKind = 2;
  profile.SetBlob(extradata.data(), static_cast<int>(extradata.size()));
  CH264Decoder withSets(&profile, 2, 1);
  const int pictures = DecodeAll(withSets, units, [&](int index, const CVideoFrameInfo& frame) {
    EXPECT_TRUE(SamePicture(frame, Ref420(stream, index, 640, 360))) << index;
  });
  EXPECT_EQ(pictures, 6);
  // Without them nothing decodes, and nothing breaks.
  kttest::ReportCapture capture;
  CRTSPProfile empty;
  CH264Decoder without(&empty, 2, 1);
  EXPECT_EQ(DecodeAll(without, units, [](int, const CVideoFrameInfo&) {}), 0);
  CH264Decoder noProfile(static_cast<const CRTSPProfile*>(nullptr), 2, 1);
  EXPECT_TRUE(noProfile.HasContext());
}

TEST(H264Decoder, Interlaced444PicturesAreAveragedTo420) {
  kttest::TempDir dir;
  Stream stream;
  ASSERT_TRUE(MakeStream(dir, "i444.h264", "320x240", 4,
                         {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-pix_fmt", "yuv444p",
                          "-flags", "+ildct+ilme", "-x264-params", "interlaced=1", "-f", "h264"},
                         "yuv444p", &stream));
  CH264Decoder decoder(nullptr, 0, 2, 1);
  const int pictures = DecodeAll(decoder, videotest::SplitAccessUnits(stream.bytes, 2),
                                 [&](int index, const CVideoFrameInfo& frame) {
    Planes ref;
    ASSERT_TRUE(videotest::RawFrame(stream.raw, index, 320, 240, 320, 240, &ref));
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 240);
    const uint8_t* refChroma[2] = {ref.u, ref.v};
    int bad = 0;
    for (int y = 0; y < 240; ++y) {
      bad += std::memcmp(frame.planes[0] + y * frame.strides[0], ref.y + y * 320, 320) != 0;
    }
    for (int p = 0; p < 2; ++p) {
      for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
          const uint8_t* c = refChroma[p];
          const int sum = c[(2 * y) * 320 + 2 * x] + c[(2 * y) * 320 + 2 * x + 1] +
                          c[(2 * y + 1) * 320 + 2 * x] + c[(2 * y + 1) * 320 + 2 * x + 1];
          bad += frame.planes[p + 1][y * frame.strides[p + 1] + x] != (sum + 2) / 4;
        }
      }
    }
    EXPECT_EQ(bad, 0) << "picture " << index;
  });
  EXPECT_GE(pictures, 3);
}

TEST(H264Decoder, BadInputYieldsNoPictureAndTheDecoderGoesOn) {
  kttest::TempDir dir;
  Stream stream;
  ASSERT_TRUE(MakeStream(dir, "b.h264", "320x240", 4, X264("0"), "yuv420p", &stream));
  kttest::ReportCapture capture;
  for (int kind : {2, 9}) {
    CH264Decoder decoder(nullptr, 0, kind, 1);
    ASSERT_TRUE(decoder.HasContext());
    std::mt19937 random(7);
    Bytes garbage(5000);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
    CVideoFrameInfo frame;
    EXPECT_EQ(decoder.Decode(garbage.data(), garbage.size(), 0, &frame, 1, nullptr, 0), 0);
    // Units under four bytes (no type byte), a lone start code, the one-byte unit before a
    // four-byte start code.
    const Bytes shorts[] = {{0}, {0, 0}, {0, 0, 1}, {0, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {0, 0, 0, 1, 0x65}};
    for (const Bytes& unit : shorts) {
      for (int split : {0, 1}) {
        EXPECT_EQ(decoder.Decode(unit.data(), unit.size(), 0, &frame, split, nullptr, 0) == 2, false);
      }
    }
    // Every unit cut in half, then zero-length and null input.
    for (const videotest::Unit& unit : videotest::SplitUnits(stream.bytes, 2)) {
      decoder.Decode(stream.bytes.data() + unit.offset, unit.length / 2, 0, &frame, 1, nullptr, 0);
    }
    EXPECT_EQ(decoder.Decode(nullptr, 10, 0, &frame, 1, nullptr, 0), 0);
    EXPECT_EQ(decoder.Decode(garbage.data(), 0, 0, &frame, 1, nullptr, 0), 0);
  }
  // After all that, a good H.264 stream still decodes on a decoder that saw garbage first.
  CH264Decoder decoder(nullptr, 0, 2, 1);
  Bytes garbage(3000, 0x41);
  CVideoFrameInfo frame;
  decoder.Decode(garbage.data(), garbage.size(), 0, &frame, 1, nullptr, 0);
  const int pictures = DecodeAll(decoder, videotest::SplitAccessUnits(stream.bytes, 2),
                                 [&](int index, const CVideoFrameInfo& f) {
                                   EXPECT_TRUE(SamePicture(f, Ref420(stream, index, 320, 240)));
                                 });
  EXPECT_EQ(pictures, 4);
}

TEST(H264Decoder, UnsupportedSampleFormatsAreDroppedAndLoggedOnce) {
  kttest::TempDir dir;
  Stream stream;
  ASSERT_TRUE(MakeStream(dir, "hi10.h264", "320x240", 3,
                         {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-pix_fmt",
                          "yuv420p10le", "-f", "h264"},
                         "yuv420p10le", &stream));
  kttest::ReportCapture capture;
  CH264Decoder decoder(nullptr, 0, 2, 1);
  EXPECT_EQ(DecodeAll(decoder, videotest::SplitAccessUnits(stream.bytes, 2),
                      [](int, const CVideoFrameInfo&) {}),
            0);
  int logged = 0;
  for (const std::string& line : capture.LogLines()) logged += line.find("yuv420p10le") != std::string::npos;
  EXPECT_EQ(logged, 1);
}

}  // namespace

namespace {

// Access units of pictures cut in several slices: one begins at the first slice of a
// picture (H.264 first_mb_in_slice 0, H.265 first_slice_segment_in_pic_flag) or at a
// parameter set or delimiter following a slice.
std::vector<std::vector<Bytes>> SlicedAccessUnits(const Bytes& stream, int kind) {
  std::vector<std::vector<Bytes>> units;
  bool afterSlice = false;
  for (const videotest::Unit& unit : videotest::SplitUnits(stream, kind)) {
    const uint8_t* p = stream.data() + unit.offset;
    size_t header = 0;
    while (header + 2 < unit.length && !(p[header] == 0 && p[header + 1] == 0 && p[header + 2] == 1)) {
      ++header;
    }
    header += 3;
    const bool slice = kind == 9 ? unit.type < 32 : unit.type >= 1 && unit.type <= 5;
    const size_t firstByte = header + (kind == 9 ? 2 : 1);
    const bool first = slice && firstByte < unit.length && (p[firstByte] & 0x80) != 0;
    if (units.empty() || (afterSlice && (first || !slice))) units.emplace_back();
    units.back().emplace_back(p, p + unit.length);
    afterSlice = slice;
  }
  return units;
}

Bytes Joined(const std::vector<Bytes>& parts, size_t count) {
  Bytes out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) out.insert(out.end(), parts[i].begin(), parts[i].end());
  return out;
}

}  // namespace

// A whole access unit of four slices in one call without split gives its picture at once,
// for both kinds (H.265 no longer waits for the next picture in the parser); a picture
// whose last slice was lost still comes out, concealed, in its own call.
TEST(H264Decoder, WholeSlicedAccessUnitsGiveTheirPictureInTheSameCall) {
  kttest::TempDir dir;
  struct Case {
    const char* name;
    int kind;
    std::vector<std::string> encoder;
  } cases[] = {
      {"sliced.h264", 2,
       {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-x264-params",
        "slices=4", "-g", "5", "-pix_fmt", "yuv420p", "-f", "h264"}},
      {"sliced.hevc", 9,
       {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
        "bframes=0:keyint=5:slices=4:log-level=error", "-pix_fmt", "yuv420p", "-f", "hevc"}},
  };
  for (const Case& c : cases) {
    Stream stream;
    ASSERT_TRUE(MakeStream(dir, c.name, "640x360", 6, c.encoder, "yuv420p", &stream));
    const auto units = SlicedAccessUnits(stream.bytes, c.kind);
    ASSERT_EQ(units.size(), 6u) << c.name;
    CH264Decoder decoder(nullptr, 0, c.kind, 1);
    for (size_t i = 0; i < units.size(); ++i) {
      size_t slices = 0;
      for (const Bytes& u : units[i]) slices += u.size() > 0 ? 1 : 0;
      const Bytes whole = Joined(units[i], units[i].size());
      CVideoFrameInfo frame;
      ASSERT_EQ(decoder.Decode(whole.data(), whole.size(), 0, &frame, 0, nullptr, 0),
                CVideoDecoder::kPicture)
          << c.name << " access unit " << i << " of " << slices << " units";
      EXPECT_TRUE(SamePicture(frame, Ref420(stream, static_cast<int>(i), 640, 360)))
          << c.name << " picture " << i;
    }
    // The same stream with the last slice of picture 2 lost.
    CH264Decoder lossy(nullptr, 0, c.kind, 1);
    for (size_t i = 0; i < units.size(); ++i) {
      const Bytes part = Joined(units[i], i == 2 ? units[i].size() - 1 : units[i].size());
      CVideoFrameInfo frame;
      EXPECT_EQ(lossy.Decode(part.data(), part.size(), 0, &frame, 0, nullptr, 0),
                CVideoDecoder::kPicture)
          << c.name << " access unit " << i << (i == 2 ? " (last slice lost)" : "");
    }
  }
}
