// Parameter sets: CH264_SPS against FFmpeg's own header reader (`-bsf:v trace_headers`)
// on sets written by x264 and by an independent Python bit writer, the avcC readers, and
// the start-code helpers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "h264_sps.h"
#include "report_capture.h"
#include "test_support.h"
#include "video_tools.h"

namespace {

using videotest::Bytes;

// Has the Python writer build a parameter set from a JSON description and turns the hex it prints
// into bytes. The result begins with a four-byte start code, which other tests strip with begin()
// + 4.
Bytes WrittenSPS(const std::string& json) {
  bool ok = false;
  const std::string hex = kttest::RunPython("tools/fixtures/h264_sps_writer.py", {json}, &ok);
  EXPECT_TRUE(ok) << hex;
  // Keeps the first line only. With no line break, find_first_of returns npos and substr keeps the
  // whole string.
  std::string trimmed = hex.substr(0, hex.find_first_of("\r\n"));
  return kttest::FromHex(trimmed);
}

// Field name -> value of the first parameter set that FFmpeg's trace prints.
std::map<std::string, long> TraceFields(const kttest::TempDir& dir, const Bytes& stream) {
  std::map<std::string, long> fields;
  EXPECT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  videotest::WriteFile(dir.File("trace.h264"), stream);
  std::string output;
  // FFmpeg copies the stream without decoding it while trace_headers prints each header field. The
  // outcome of the run is not checked here; a failed run leaves the map empty, which
  // ExpectSameFields reports.
  videotest::Run({"ffmpeg", "-hide_banner", "-f", "h264", "-i", dir.File("trace.h264"), "-c", "copy",
                  "-bsf:v", "trace_headers", "-frames:v", "1", "-f", "null", "-"},
                 &output);
  std::istringstream lines(output);
  std::string line;
  bool inSPS = false;
  // Matches a trace line made of a closing bracket, the bit position, the field name, its bits,
  // and " = value". Only the name and the decimal value are captured.
  const std::regex field(R"(\]\s+\d+\s+(\S+)\s+[01]+ = (-?\d+))");
  while (std::getline(lines, line)) {
    if (line.find("Sequence Parameter Set") != std::string::npos) {
      // A second sequence parameter set ends the reading, so fields of two sets never mix.
      if (inSPS) break;
      inSPS = true;
      continue;
    }
    if (!inSPS) continue;
    if (line.find("Picture Parameter Set") != std::string::npos) break;
    std::smatch match;
    // emplace keeps the first value when a name comes up again.
    if (std::regex_search(line, match, field)) fields.emplace(match[1], std::stol(match[2]));
  }
  return fields;
}

// Every field both sides know, compared.
void ExpectSameFields(const CH264_SPS& sps, const std::map<std::string, long>& trace,
                      const std::string& label) {
  // A fatal assertion in a helper returns from the helper only; the calling test goes on with its
  // next case.
  ASSERT_FALSE(trace.empty()) << label << ": FFmpeg printed no parameter set";
  const H264SPSFields& f = sps.Fields();
  const std::map<std::string, long> ours = {
      {"profile_idc", f.profileIdc},
      {"level_idc", f.levelIdc},
      {"seq_parameter_set_id", f.spsId},
      {"chroma_format_idc", f.chromaFormatIdc},
      {"separate_colour_plane_flag", f.separateColourPlane},
      {"bit_depth_luma_minus8", f.bitDepthLumaMinus8},
      {"bit_depth_chroma_minus8", f.bitDepthChromaMinus8},
      {"qpprime_y_zero_transform_bypass_flag", f.transformBypass},
      {"seq_scaling_matrix_present_flag", f.scalingMatrixPresent},
      {"log2_max_frame_num_minus4", f.log2MaxFrameNumMinus4},
      {"pic_order_cnt_type", f.pocType},
      {"log2_max_pic_order_cnt_lsb_minus4", f.log2MaxPocLsbMinus4},
      {"delta_pic_order_always_zero_flag", f.deltaPicOrderAlwaysZero},
      {"offset_for_non_ref_pic", f.offsetForNonRefPic},
      {"offset_for_top_to_bottom_field", f.offsetForTopToBottomField},
      {"num_ref_frames_in_pic_order_cnt_cycle", f.refFramesInPocCycle},
      {"max_num_ref_frames", f.maxNumRefFrames},
      {"gaps_in_frame_num_allowed_flag", f.gapsInFrameNumAllowed},
      {"pic_width_in_mbs_minus1", f.widthInMbsMinus1},
      {"pic_height_in_map_units_minus1", f.heightInMapUnitsMinus1},
      {"frame_mbs_only_flag", f.frameMbsOnly},
      {"mb_adaptive_frame_field_flag", f.mbAdaptiveFrameField},
      {"direct_8x8_inference_flag", f.direct8x8Inference},
      {"frame_cropping_flag", f.frameCropping},
      {"frame_crop_left_offset", f.cropOffsets[0]},
      {"frame_crop_right_offset", f.cropOffsets[1]},
      {"frame_crop_top_offset", f.cropOffsets[2]},
      {"frame_crop_bottom_offset", f.cropOffsets[3]},
  };
  int compared = 0;
  for (const auto& [name, value] : ours) {
    const auto found = trace.find(name);
    // Many fields are coded only under certain conditions, such as the chroma fields that Baseline
    // lacks, so a name missing from the trace is skipped. The minimum of 12 compared fields below
    // keeps a trace that was hardly parsed from passing.
    if (found == trace.end()) continue;
    EXPECT_EQ(value, found->second) << label << ": " << name;
    ++compared;
  }
  for (size_t i = 0; i < f.offsetForRefFrame.size(); ++i) {
    const auto found = trace.find("offset_for_ref_frame[" + std::to_string(i) + "]");
    // Unlike the fields above, these offsets must be in the trace: each one the holder read has to
    // be known to FFmpeg too.
    ASSERT_NE(found, trace.end()) << label;
    EXPECT_EQ(f.offsetForRefFrame[i], found->second) << label << ": offset_for_ref_frame " << i;
  }
  // Bit i of the mask stands for list i. Twelve flags are coded only for 4:4:4 and eight
  // otherwise, so the last four may be missing from the trace.
  for (int i = 0; i < 12; ++i) {
    const auto found = trace.find("seq_scaling_list_present_flag[" + std::to_string(i) + "]");
    if (found == trace.end()) continue;
    EXPECT_EQ((f.scalingListPresentMask >> i) & 1, static_cast<uint32_t>(found->second)) << label << ": list " << i;
  }
  EXPECT_GE(compared, 12) << label;
  EXPECT_TRUE(sps.IsValid()) << label;
  // Width and height are the coded size before cropping. A width field of 119 gives 120 * 16 =
  // 1920.
  EXPECT_EQ(sps.GetWidth(), (trace.at("pic_width_in_mbs_minus1") + 1) * 16) << label;
  // Map units cover two macroblock rows when frame_mbs_only_flag is 0. The interlaced case with 33
  // gives (2 - 0) * 34 * 16 = 1088.
  EXPECT_EQ(sps.GetHeight(), (2 - trace.at("frame_mbs_only_flag")) *
                                 (trace.at("pic_height_in_map_units_minus1") + 1) * 16)
      << label;
}

TEST(H264SPS, FieldsOfWrittenSetsMatchFFmpegsReader) {
  kttest::TempDir dir;
  std::string list16 = "[16,16,16,16,17,18,19,20,21,22,23,24,25,26,27,28]";
  std::string list64 = "[";
  // The entries vary between 6 and 95 so that a misread position changes the values: entry 0 is 6,
  // entry 1 is 13, and entry 13 wraps round to 7.
  for (int i = 0; i < 64; ++i) list64 += std::to_string(6 + (i * 7) % 90) + (i < 63 ? "," : "]");
  const std::string cases[] = {
      // the 1080p set with crop bottom 4
      R"({"width_mbs_minus1":119,"height_map_units_minus1":67,"crop":[0,0,0,4]})",
      // scaling lists (4x4 and 8x8, with a zero that ends a list) and POC type 1
      R"({"scaling_lists":[)" + list16 + R"(,null,[8,0],null,null,null,)" + list64 + R"(,null],
          "poc_type":1,"offset_for_non_ref_pic":-5,"offset_for_top_to_bottom_field":3,
          "offset_for_ref_frame":[1,-2,300],"width_mbs_minus1":79,"height_map_units_minus1":44})",
      // 4:4:4 with twelve lists, interlaced with MBAFF
      R"({"profile_idc":244,"chroma_format_idc":3,"bit_depth_luma_minus8":2,
          "scaling_lists":[null,null,null,null,null,null,null,null,null,null,null,)" + list64 + R"(],
          "frame_mbs_only":0,"mbaff":1,"height_map_units_minus1":33,"crop":[1,2,3,2]})",
      // Baseline: no chroma fields, POC type 2, emulation prevention in the payload
      R"({"profile_idc":66,"level_idc":0,"poc_type":2,"width_mbs_minus1":0,
          "height_map_units_minus1":0,"max_num_ref_frames":0})",
  };
  int index = 0;
  for (const std::string& json : cases) {
    const Bytes bytes = WrittenSPS(json);
    ASSERT_FALSE(bytes.empty());
    CH264_SPS sps(bytes.data(), bytes.size(), 4, 2);
    ExpectSameFields(sps, TraceFields(dir, bytes), "case " + std::to_string(index++));
  }
  const Bytes hd = WrittenSPS(cases[0]);
  // Reads the first case again, now asking for a three-byte start code in the stored copy. The
  // writer put four bytes there, so the copy is one byte shorter than the input.
  CH264_SPS sps(hd.data(), hd.size(), 3, 2);
  EXPECT_EQ(sps.GetWidth(), 1920);
  // 68 rows of macroblocks give 1088 lines. The crop offset of 4 counts in units of two lines for
  // progressive 4:2:0, so 8 lines are cropped and 1080 remain.
  EXPECT_EQ(sps.GetHeight(), 1088);
  EXPECT_EQ(sps.GetCropBottom(), 8);
  EXPECT_EQ(sps.GetCropTop(), 0);
  EXPECT_EQ(sps.GetStartCodeLength(), 3);
  ASSERT_EQ(sps.GetLength(), hd.size() - 1);
  EXPECT_EQ(Bytes(sps.GetData(), sps.GetData() + 3), (Bytes{0, 0, 1}));
}

TEST(H264SPS, SetsOfX264StreamsMatchFFmpegsReader) {
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  // The second argument of each set is the picture size, which also serves as the label in failure
  // messages. 322x182 is off the 16-sample grid, so its coded size is larger than the picture.
  const std::vector<std::vector<std::string>> encoders = {
      {"-s", "1920x1080", "-pix_fmt", "yuv420p"},
      {"-s", "320x240", "-pix_fmt", "yuv444p", "-flags", "+ildct+ilme", "-x264-params", "interlaced=1"},
      {"-s", "322x182", "-pix_fmt", "yuv422p", "-profile:v", "high422"},
  };
  for (const auto& extra : encoders) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2",
                                     "-frames:v", "1", "-c:v", "libx264", "-preset", "veryfast"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-f", "h264", dir.File("s.h264")});
    ASSERT_TRUE(videotest::RunOk(argv));
    const Bytes stream = videotest::ReadFile(dir.File("s.h264"));
    for (const videotest::Unit& unit : videotest::SplitUnits(stream, 2)) {
      // Type 7 is the H.264 sequence parameter set. Only the first is compared, as TraceFields
      // also stops after the first.
      if (unit.type != 7) continue;
      CH264_SPS sps(stream.data() + unit.offset, unit.length, 4, 2);
      ExpectSameFields(sps, TraceFields(dir, stream), extra[1]);
      break;
    }
  }
}

TEST(H264SPS, UnusableSetsLeaveTheHolderWithoutASize) {
  kttest::ReportCapture capture;
  // Each set breaks a limit: an Exp-Golomb prefix of 32 or more zeros, a POC cycle count above
  // 255, widths whose size in samples overflows 32 bits, a chroma format above 3, a POC type above
  // 2, and a crop larger than the picture.
  const std::string cases[] = {
      R"({"leading_zeros":32})",
      R"({"leading_zeros":40})",
      R"({"poc_type":1,"poc_cycle_count":256,"offset_for_ref_frame":[1,2]})",
      R"({"width_mbs_minus1":2147483647})",
      R"({"width_mbs_minus1":4294967294})",
      R"({"chroma_format_idc":7})",
      R"({"poc_type":5})",
      R"({"crop":[0,0,0,4000000000]})",
  };
  for (const std::string& json : cases) {
    const Bytes bytes = WrittenSPS(json);
    CH264_SPS sps(bytes.data(), bytes.size(), 4, 2);
    EXPECT_FALSE(sps.IsValid()) << json;
    EXPECT_EQ(sps.GetWidth(), 0) << json;
    EXPECT_EQ(sps.GetHeight(), 0) << json;
  }
  // Cut short anywhere: never valid with fields past the end, never a read past it.
  const Bytes full = WrittenSPS(R"({"crop":[0,0,0,4]})");
  // Starts with no bytes at all and leaves out at least the last two.
  for (size_t cut = 0; cut < full.size() - 1; ++cut) {
    const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
    CH264_SPS sps(part.data(), part.size(), 3, 2);
    // A cut may fall behind the crop fields and still leave a usable set, so validity alone is no
    // failure. What must not happen is a valid set whose crop differs from the full set's 4 * 2 =
    // 8 lines.
    EXPECT_FALSE(sps.IsValid() && sps.GetCropBottom() != 8) << cut;
  }
  // Without a leading start code the holder stays empty.
  const Bytes noStart(full.begin() + 4, full.end());
  CH264_SPS empty(noStart.data(), noStart.size(), 4, 2);
  EXPECT_EQ(empty.GetLength(), 0u);
  EXPECT_EQ(empty.GetData(), nullptr);
  EXPECT_EQ(empty.GetWidth(), 0);
  EXPECT_EQ(empty.GetHeight(), 0);
}

TEST(H264SPS, BitReaderCodes) {
  // 1 | 010 | 011 | 00100 | 00101 | 0000 (then past the end)
  const Bytes bits = {0b10100110, 0b01000010, 0b10000000};
  // UE counts n leading zeros and returns 2^n - 1 plus the n bits after the one: 00100 gives 3 + 0
  // = 3. SE maps that number k to a signed value, with even k negative: 011 is k = 2 and gives -1,
  // and 00101 is k = 4 and gives -2.
  CH264BitReader reader(bits.data(), bits.size());
  EXPECT_EQ(reader.UE(), 0u);
  EXPECT_EQ(reader.UE(), 1u);
  EXPECT_EQ(reader.SE(), -1);
  EXPECT_EQ(reader.UE(), 3u);
  EXPECT_EQ(reader.SE(), -2);
  EXPECT_EQ(reader.UE(), 0u) << "the data ends while counting";
  EXPECT_EQ(reader.Bits(8), 0u) << "bits past the end read as 0";
  // Running out of data gives zeros but does not count as overflow; that flag is kept for codes
  // too long for 32 bits.
  EXPECT_FALSE(reader.Overflowed());
  const Bytes zeros(8, 0);
  // 32 zeros come before the first one bit, one more than a 32-bit result allows, so the code
  // reads as 0 and sets the flag.
  const Bytes longCode = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  CH264BitReader overflow(longCode.data(), longCode.size());
  EXPECT_EQ(overflow.UE(), 0u);
  EXPECT_TRUE(overflow.Overflowed());
  const Bytes max = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE};  // 31 zeros, then 31 ones
  CH264BitReader largest(max.data(), max.size());
  // The longest prefix accepted gives (2^31 - 1) + (2^31 - 1) = 0xFFFFFFFE.
  EXPECT_EQ(largest.UE(), 0xFFFFFFFEu);
  EXPECT_FALSE(largest.Overflowed());
}

TEST(H264SPS, StartCodesAndNalClasses) {
  // length is the size of a start code at the very front, or 0. found is the index of the first 0,
  // 0, 1, or the size of the data when there is none. A four-byte code at the front is therefore
  // found at 1, where its last three bytes begin.
  struct Case {
    Bytes bytes;
    int length;
    size_t found;
  };
  const Case cases[] = {
      {{0, 0, 0, 1, 0x67}, 4, 1},
      {{0, 0, 1, 0x67, 0}, 3, 0},
      {{0, 1, 0x67, 0, 0}, 0, 5},
      {{0, 0, 1}, 3, 3},  // too short to search
      {{}, 0, 0},
      {{9, 9, 0, 0, 1, 5}, 0, 2},
      {{9, 9, 9, 0, 0, 1}, 0, 6},  // a code in the last three bytes is not found
      {{9, 9, 9, 0, 0, 1, 7}, 0, 3},  // the last place a code is found
      // 01 bytes without two zeros before them, then a code after a lone zero.
      {{1, 0, 1, 9, 0, 1, 0, 2, 1, 0, 0, 0, 1, 0x65}, 0, 10},
      {{1, 1, 0, 1, 1, 0, 0, 2, 1, 9}, 0, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetStartCodeLength(c.bytes.data(), c.bytes.size()), c.length);
    EXPECT_EQ(FindStartCode(c.bytes.data(), c.bytes.size()), c.found);
  }
  EXPECT_TRUE(IsSPS(7, 2));
  EXPECT_TRUE(IsPPS(8, 2));
  // The second argument selects the codec, 2 for H.264 and 9 for H.265. Type 32 is a video
  // parameter set in H.265 only, and types 19 and 20 are key frames only there.
  EXPECT_FALSE(IsVPS(32, 2));
  EXPECT_TRUE(IsVPS(32, 9));
  EXPECT_TRUE(IsSPS(33, 9));
  EXPECT_TRUE(IsPPS(34, 9));
  EXPECT_TRUE(IsKeyFrame(5, 2));
  EXPECT_FALSE(IsKeyFrame(19, 2));
  EXPECT_TRUE(IsKeyFrame(19, 9));
  EXPECT_TRUE(IsKeyFrame(20, 9));
  // H.264 keeps the type in the low five bits: 0x65 & 0x1F = 5. H.265 keeps it in the six bits
  // above the lowest: (0x26 >> 1) & 0x3F = 19.
  EXPECT_EQ(NalTypeOf(0x65, 2), 5);
  EXPECT_EQ(NalTypeOf(0x26, 9), 19);
  // The holder replaces a start code of another length with the one asked for, here three bytes by
  // four. Given bare data, as in the next case, it adds a start code, where CH264_SPS stays empty.
  CH264_PPS pps((const uint8_t*)"\0\0\1\x68\xEE", 5, 4);
  EXPECT_EQ(Bytes(pps.GetData(), pps.GetData() + pps.GetLength()), (Bytes{0, 0, 0, 1, 0x68, 0xEE}));
  CH264_PPS plain((const uint8_t*)"\x68\xEE", 2, 3);
  EXPECT_EQ(Bytes(plain.GetData(), plain.GetData() + plain.GetLength()), (Bytes{0, 0, 1, 0x68, 0xEE}));
}

TEST(H264SPS, AvcCRecordsGiveTheParameterSets) {
  const Bytes sps = WrittenSPS(R"({"width_mbs_minus1":79,"height_map_units_minus1":44})");
  // avcC stores units behind a length instead of a start code, so the four start-code bytes are
  // dropped.
  const Bytes spsUnit(sps.begin() + 4, sps.end());
  const Bytes ppsUnit = {0x68, 0xEE, 0x3C, 0x80};
  // The record header: version 1, profile 100, compatibility 0, level 40, a byte for the length
  // size, and 0xE1, whose low five bits count one SPS. A two-byte big-endian length follows; its
  // high byte is written as 0, so the unit must stay under 256 bytes.
  Bytes avcc = {1, 100, 0, 40, 0xFF, 0xE1, 0, static_cast<uint8_t>(spsUnit.size())};
  avcc.insert(avcc.end(), spsUnit.begin(), spsUnit.end());
  avcc.insert(avcc.end(), {1, 0, static_cast<uint8_t>(ppsUnit.size())});
  avcc.insert(avcc.end(), ppsUnit.begin(), ppsUnit.end());
  h264::CByteReader reader(avcc.data(), avcc.size());
  // Both functions share one reader, and the PPS is read from where the SPS ended, so the order of
  // the calls matters. The returned objects belong to the caller, hence the unique_ptr.
  std::unique_ptr<CH264_SPS> readSps(ReadSPSFromAvcC(reader));
  std::unique_ptr<CH264_PPS> readPps(ReadPPSFromAvcC(reader));
  ASSERT_TRUE(readSps && readPps);
  // (79 + 1) * 16 = 1280 and (44 + 1) * 16 = 720.
  EXPECT_EQ(readSps->GetWidth(), 1280);
  EXPECT_EQ(readSps->GetHeight(), 720);
  Bytes wantPps = {0, 0, 1};
  wantPps.insert(wantPps.end(), ppsUnit.begin(), ppsUnit.end());
  EXPECT_EQ(Bytes(readPps->GetData(), readPps->GetData() + readPps->GetLength()), wantPps);

  // Lengths past the end: every cut of the record reads only what is there.
  for (size_t cut = 0; cut < avcc.size(); ++cut) {
    const Bytes part(avcc.begin(), avcc.begin() + static_cast<long>(cut));
    h264::CByteReader partReader(part.data(), part.size());
    std::unique_ptr<CH264_SPS> s(ReadSPSFromAvcC(partReader));
    std::unique_ptr<CH264_PPS> p(ReadPPSFromAvcC(partReader));
    // Even an empty record gives objects rather than null. Their data is at most the three-byte
    // start code and 256 bytes of payload.
    ASSERT_TRUE(s && p);
    EXPECT_LE(s->GetLength(), 3u + 256u);
  }
  // A length above 256 takes 256 bytes.
  Bytes big = {1, 100, 0, 40, 0xFF, 0xE1, 0x12, 0x34};
  big.insert(big.end(), spsUnit.begin(), spsUnit.end());
  big.resize(big.size() + 400, 0x55);
  h264::CByteReader bigReader(big.data(), big.size());
  std::unique_ptr<CH264_SPS> bigSps(ReadSPSFromAvcC(bigReader));
  EXPECT_EQ(bigSps->GetLength(), 3u + 256u);
}

}  // namespace
