// CFFmpegDecoder on files that ffmpeg writes at test time: stream choice, packets and audio
// frames against ffprobe's counts, pictures against ffmpeg's own decode, conversions of
// formats other than 8-bit 4:2:0, and files that are broken or only partly playable.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg_decoder.h"
#include "media_files.h"
#include "test_support.h"
#include "video_tools.h"

namespace {

using videotest::Bytes;
using namespace mediatest;

constexpr int kW = 320;
constexpr int kH = 240;

// What ffprobe says of a file's first video and first audio stream, in one run (a start of
// ffprobe costs more than its count): "video.nb_read_packets", "audio.sample_rate".
std::map<std::string, std::string> Probe(const std::string& path) {
  std::string out;
  videotest::Run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                  "stream=codec_type,sample_rate,nb_read_packets", "-of", "default=nw=1", path},
                 &out);
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  std::string line, type;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "codec_type") {
      type = value;
    } else {
      fields.emplace(type + "." + key, value);  // the first stream of a type keeps its values
    }
  }
  return fields;
}

// Keeps copies of the video packets and the sample count of the audio frames.
class Collector : public CAVReceiver {
 public:
  ~Collector() override {
    for (AVPacket* packet : packets) av_packet_free(&packet);
  }
  void OnVideoPacket(AVPacket* packet) override { packets.push_back(av_packet_clone(packet)); }
  void OnAudioFrame(AVFrame* frame) override {
    ++audioFrames;
    audioSamples += frame->nb_samples;
    if (firstAudioPts == INT64_MIN) firstAudioPts = frame->pts;
  }
  std::vector<AVPacket*> packets;
  int audioFrames = 0;
  int64_t audioSamples = 0;
  int64_t firstAudioPts = INT64_MIN;
};

int ReadAll(CFFmpegDecoder& decoder, Collector& collector) {
  int reads = 0;
  while (decoder.ReadPacket(&collector) == 1) ++reads;
  return reads;
}

struct FileCase {
  const char* name;
  std::vector<std::string> args;
  bool video;
  bool audio;
};

std::vector<FileCase> FileCases() {
  return {
      {"bframes_aac.mp4", Join({Video(2), Audio(2), kX264, {"-c:a", "aac"}}), true, true},
      {"bframes_mp3.mp4", Join({Video(2), Audio(2), kX264, {"-c:a", "libmp3lame"}}), true, true},
      {"opus.mkv", Join({Video(2), Audio(2), kX264, {"-c:a", "libopus"}}), true, true},
      {"opus.mp4", Join({Video(2), Audio(2), kX264, {"-c:a", "libopus"}}), true, true},
      {"aac.mkv", Join({Video(2), Audio(2), kX264, {"-c:a", "aac"}}), true, true},
      {"audio_only.m4a", Join({Audio(2), {"-c:a", "aac"}}), false, true},
      {"video_only.mp4", Join({Video(2), kX264}), true, false},
  };
}

// Streams, duration and packet counts of every kind of file, as ffprobe sees them.
TEST(FFmpegDecoderTest, OpensEveryKindOfFileAsFFprobeSeesIt) {
  for (const FileCase& file : FileCases()) {
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(MediaFiles::Get().Make(file.name, file.args));
    const std::string path = MediaFiles::Get().Path(file.name);
    CFFmpegDecoder decoder;
    ASSERT_TRUE(decoder.Open(path.c_str(), CFFmpegDecoder::kLocalProtocols));
    EXPECT_EQ(decoder.HasVideo(), file.video);
    EXPECT_EQ(decoder.HasAudio(), file.audio);
    EXPECT_EQ(decoder.GetDuration(), 2);
    Collector collector;
    const int reads = ReadAll(decoder, collector);
    if (!file.video) {
      // Without video nothing is read, also when there is audio.
      EXPECT_EQ(reads, 0);
      EXPECT_EQ(collector.audioFrames, 0);
      continue;
    }
    EXPECT_EQ(decoder.GetVideoWidth(), kW);
    EXPECT_EQ(decoder.GetVideoHeight(), kH);
    EXPECT_NEAR(decoder.GetFrameRate(), 25.0, 1e-9);
    std::map<std::string, std::string> probed = Probe(path);
    EXPECT_EQ(std::to_string(collector.packets.size()), probed["video.nb_read_packets"]);
    if (file.audio) {
      // The codec keeps its last frames until it is flushed: all but a few come out.
      const std::string rate = probed["audio.sample_rate"];
      const double seconds = static_cast<double>(collector.audioSamples) / std::atof(rate.c_str());
      EXPECT_GT(seconds, 1.8);
      EXPECT_LT(seconds, 2.2);
      EXPECT_NE(collector.firstAudioPts, INT64_MIN);
    }
  }
}

// Decoded pictures equal ffmpeg's decode of the same file, in presentation order,
// one picture per packet at most and the rest left in the codec.
TEST(FFmpegDecoderTest, PicturesMatchFFmpegInPresentationOrder) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("bframes_aac.mp4", FileCases()[0].args));
  const std::string path = files.Path("bframes_aac.mp4");
  ASSERT_TRUE(videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "rawvideo",
                                "-pix_fmt", "yuv420p", files.Path("bframes.yuv")}));
  const Bytes raw = videotest::ReadFile(files.Path("bframes.yuv"));
  CFFmpegDecoder decoder;
  ASSERT_TRUE(decoder.Open(path.c_str()));
  Collector collector;
  ReadAll(decoder, collector);
  ASSERT_EQ(collector.packets.size(), 50u);
  int pictures = 0;
  for (AVPacket* packet : collector.packets) {
    CVideoFrameInfo frame;
    const int result = decoder.Decode(packet->data, static_cast<size_t>(packet->size), packet->pts, &frame);
    if (result == 0) continue;
    ASSERT_EQ(result, 2);
    videotest::Planes ref;
    ASSERT_TRUE(videotest::RawFrame(raw, pictures, kW, kH, kW / 2, kH / 2, &ref));
    for (int y = 0; y < kH; ++y) {
      ASSERT_EQ(std::memcmp(frame.planes[0] + static_cast<size_t>(y) * frame.strides[0],
                            ref.y + static_cast<size_t>(y) * kW, kW),
                0)
          << "picture " << pictures << " row " << y;
    }
    ++pictures;
  }
  // B-frames delay the output: the last pictures stay in the codec.
  EXPECT_GT(pictures, 40);
  EXPECT_LT(pictures, 50);
  ASSERT_NE(decoder.GetRenderObject(), nullptr);
  EXPECT_TRUE(decoder.HasNewPicture());
}

// 10-bit, 4:4:4, RGB and grey pictures come out as 8-bit 4:2:0 close to ffmpeg's conversion.
TEST(FFmpegDecoderTest, ConvertsOtherPictureFormatsTo420) {
  struct Case {
    const char* name;
    std::vector<std::string> codec;
  };
  const std::vector<Case> cases = {
      {"ten_bit.mkv", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p10le"}},
      {"full_chroma.mkv", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv444p"}},
      {"rgb.nut", {"-c:v", "rawvideo", "-pix_fmt", "rgb24"}},
      {"grey.nut", {"-c:v", "rawvideo", "-pix_fmt", "gray"}},
  };
  auto& files = MediaFiles::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(files.Make(c.name, Join({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                          "-frames:v", "3"}, c.codec})));
    const std::string path = files.Path(c.name);
    const std::string rawPath = path + ".yuv";
    ASSERT_TRUE(videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-i", path, "-frames:v", "1",
                                  "-f", "rawvideo", "-pix_fmt", "yuv420p", rawPath}));
    const Bytes raw = videotest::ReadFile(rawPath);
    videotest::Planes ref;
    ASSERT_TRUE(videotest::RawFrame(raw, 0, kW, kH, kW / 2, kH / 2, &ref));
    CFFmpegDecoder decoder;
    ASSERT_TRUE(decoder.Open(path.c_str()));
    Collector collector;
    ReadAll(decoder, collector);
    ASSERT_FALSE(collector.packets.empty());
    CVideoFrameInfo frame;
    int result = 0;
    for (size_t i = 0; i < collector.packets.size() && result != 2; ++i) {
      result = decoder.Decode(collector.packets[i]->data,
                              static_cast<size_t>(collector.packets[i]->size), 0, &frame);
    }
    ASSERT_EQ(result, 2);
    ASSERT_EQ(frame.width, kW);
    ASSERT_EQ(frame.height, kH);
    // Scaler settings differ from ffmpeg's defaults: compare mean differences per plane.
    const uint8_t* refPlanes[3] = {ref.y, ref.u, ref.v};
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? kW : kW / 2;
      const int h = p == 0 ? kH : kH / 2;
      double sum = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          sum += std::abs(frame.planes[p][static_cast<size_t>(y) * frame.strides[p] + x] -
                          refPlanes[p][static_cast<size_t>(y) * w + x]);
        }
      }
      EXPECT_LT(sum / (w * h), 3.0) << "plane " << p;
    }
  }
}

// An audio stream without a decoder is closed; the video still plays.
TEST(FFmpegDecoderTest, UndecodableAudioLeavesTheVideo) {
  auto& files = MediaFiles::Get();
  // The file of the "aac.mkv" case, read and patched in memory: it stays as made.
  ASSERT_TRUE(files.Make(FileCases()[4].name, FileCases()[4].args));
  Bytes bytes = videotest::ReadFile(files.Path(FileCases()[4].name));
  const char* from = "A_AAC";
  auto at = std::search(bytes.begin(), bytes.end(), from, from + 5);
  ASSERT_NE(at, bytes.end());
  std::memcpy(&*at, "A_ZZZ", 5);
  const std::string path = files.Path("zzz.mkv");
  videotest::WriteFile(path, bytes);
  CFFmpegDecoder decoder;
  ASSERT_TRUE(decoder.Open(path.c_str()));
  EXPECT_TRUE(decoder.HasVideo());
  EXPECT_FALSE(decoder.HasAudio());
  EXPECT_EQ(decoder.GetAudioStreamIndex(), -1);
  Collector collector;
  ReadAll(decoder, collector);
  EXPECT_EQ(collector.packets.size(), 50u);
  EXPECT_EQ(collector.audioFrames, 0);
}

// Garbage does not open; a truncated file gives what it holds, then the end; a packet
// that yields no picture keeps the last one.
TEST(FFmpegDecoderTest, BrokenFiles) {
  auto& files = MediaFiles::Get();
  const std::string garbage = files.Path("garbage.mp4");
  Bytes noise(100000);
  uint32_t seed = 12345;
  for (auto& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  videotest::WriteFile(garbage, noise);
  CFFmpegDecoder decoder;
  EXPECT_FALSE(decoder.Open(garbage.c_str()));
  EXPECT_FALSE(decoder.IsOpen());
  EXPECT_FALSE(decoder.Open(files.Path("missing.mp4").c_str()));
  Collector none;
  EXPECT_EQ(decoder.ReadPacket(&none), 0);
  EXPECT_EQ(decoder.GetDuration(), 0);

  ASSERT_TRUE(files.Make(FileCases()[4].name, FileCases()[4].args));
  Bytes whole = videotest::ReadFile(files.Path(FileCases()[4].name));
  whole.resize(whole.size() / 2);
  const std::string cut = files.Path("cut.mkv");
  videotest::WriteFile(cut, whole);
  ASSERT_TRUE(decoder.Open(cut.c_str()));
  Collector collector;
  ReadAll(decoder, collector);
  EXPECT_GT(collector.packets.size(), 5u);
  EXPECT_LT(collector.packets.size(), 50u);
  EXPECT_EQ(decoder.ReadPacket(&collector), 0);

  CVideoFrameInfo frame;
  int result = 0;
  for (size_t i = 0; i < collector.packets.size() && result != 2; ++i) {
    result = decoder.Decode(collector.packets[i]->data,
                            static_cast<size_t>(collector.packets[i]->size), 0, &frame);
  }
  ASSERT_EQ(result, 2);
  CYUVDIB* object = decoder.GetRenderObject();
  ASSERT_NE(object, nullptr);
  decoder.Draw(255, CKTRect(0, 0, 10, 10), nullptr, nullptr);  // no GL: clears the mark only
  const uint8_t junk[64] = {0, 0, 1, 0x65, 0xde, 0xad};
  EXPECT_EQ(decoder.Decode(junk, sizeof(junk), 0, &frame), 0);
  EXPECT_FALSE(decoder.HasNewPicture());
  EXPECT_EQ(decoder.GetRenderObject(), object);
}

// Time conversions with their zero rules.
TEST(FFmpegDecoderTest, TimeConversions) {
  CFFmpegDecoder closed;
  EXPECT_EQ(closed.VideoTimeToSeconds(1000), 0);
  EXPECT_EQ(closed.AudioTimeToSeconds(1000), 0);
  EXPECT_EQ(closed.SecondsToVideoTime(1.0), 0);
  EXPECT_EQ(closed.SecondsToAudioTime(1.0), 0);

  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("bframes_aac.mp4", FileCases()[0].args));
  CFFmpegDecoder decoder;
  ASSERT_TRUE(decoder.Open(files.Path("bframes_aac.mp4").c_str()));
  // MP4 from ffmpeg: video in 1/12800, AAC in 1/44100.
  EXPECT_DOUBLE_EQ(decoder.VideoTimeToSeconds(12800), 1.0);
  EXPECT_DOUBLE_EQ(decoder.AudioTimeToSeconds(22050), 0.5);
  EXPECT_EQ(decoder.SecondsToVideoTime(2.0), 25600);
  EXPECT_EQ(decoder.SecondsToAudioTime(2.0), 88200);
  EXPECT_EQ(decoder.VideoTimeToAudioTime(6400), 22050);

  ASSERT_TRUE(files.Make("video_only.mp4", FileCases()[6].args));
  ASSERT_TRUE(decoder.Open(files.Path("video_only.mp4").c_str()));
  EXPECT_EQ(decoder.SecondsToAudioTime(1.0), 0);
  EXPECT_EQ(decoder.VideoTimeToAudioTime(12800), 0);
}

// Sources only the local protocol allows stay closed; other names the lists do not hold
// are refused by FFmpeg.
TEST(FFmpegDecoderTest, ProtocolsOutsideTheListAreRefused) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("video_only.mp4", FileCases()[6].args));
  const std::string path = files.Path("video_only.mp4");
  CFFmpegDecoder decoder;
  for (const std::string& source : {"concat:" + path + "|" + path, "subfile:,start,0,end,0,:" + path,
                                    std::string("pipe:0")}) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(decoder.Open(source.c_str()));
  }
  EXPECT_FALSE(decoder.Open("http://127.0.0.1:9/x.mp4", CFFmpegDecoder::kLocalProtocols));
  EXPECT_TRUE(decoder.Open(("file:" + path).c_str(), CFFmpegDecoder::kLocalProtocols));
}

}  // namespace
