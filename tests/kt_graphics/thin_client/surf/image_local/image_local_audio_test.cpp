// Audio frames of the local image surface through the media server's playback: a 440 Hz
// tone coded by ffmpeg as 16-bit PCM and G.711 at 16 and 8 kHz, sent by the scripted
// controller, is seen by a playback processor of the media server (every block it is given,
// also those a full player drops). PCM and 16 kHz G.711 match ffmpeg's own decode; 8 kHz
// G.711 and Opus keep the tone's frequency and level. Long payloads are played whole.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "audio_processor.h"
#include "caplayer.h"
#include "fake_wave_backend.h"
#include "rtsp_server.h"
#include "surf_factory.h"
#include "surf_image_local.h"
#include "surface_message_fixture.h"
#include "test_support.h"
#include "video_tools.h"

namespace {

using videotest::Bytes;
using videotest::OggPackets;

class Recorder : public CAudioProcessor {
 public:
  void ProcessAudio(const int16_t* samples, int count, int rate, int bits) override {
    std::lock_guard<std::mutex> lock(mutex);
    this->rate = rate;
    this->bits = bits;
    played.insert(played.end(), samples, samples + count);
  }
  std::vector<int16_t> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int16_t> out;
    out.swap(played);
    return out;
  }
  std::mutex mutex;
  std::vector<int16_t> played;
  int rate = 0;
  int bits = 0;
};

std::vector<int16_t> Samples(const Bytes& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

// Best normalised correlation of `a` against `b` over small lags.
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double best = -1;
  for (int lag = -4; lag <= 4; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 8; i + 8 < a.size() && i + 8 < b.size(); ++i) {
      const double x = a[i];
      const double y = b[static_cast<size_t>(static_cast<long>(i) + lag)];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// Power of the tone at `hz` against the whole signal's (Goertzel), and its RMS.
double ToneShare(const std::vector<int16_t>& s, double hz, int rate) {
  const double w = 2 * M_PI * hz / rate;
  double s1 = 0, s2 = 0, total = 0;
  for (int16_t v : s) {
    const double s0 = v + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
    total += static_cast<double>(v) * v;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return total > 0 ? 2 * power / (total * s.size()) : 0;
}

void WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
  Bytes bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>((samples[i] >> 8) & 0xFF);
  }
  videotest::WriteFile(path, bytes);
}

// numpy's peak frequency (Hz) and its level (dBFS) of 16 kHz samples.
std::pair<double, double> Spectrum(const std::string& path) {
  bool ok = false;
  std::istringstream answer(kttest::RunPython("tools/oracles/sound_tools.py", {"spectrum", path, "16000"}, &ok));
  std::pair<double, double> peak(0, -200);
  EXPECT_TRUE(ok) << "sound_tools.py needs /usr/bin/python3 with numpy (Debian package python3-numpy)";
  answer >> peak.first >> peak.second;
  return peak;
}

double RMS(const std::vector<int16_t>& s) {
  double total = 0;
  for (int16_t v : s) total += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(total / s.size());
}

class ImageLocalAudioTest : public surfmsgtest::SurfaceMessageTest {
 protected:
  void SetUp() override {
    SurfaceMessageTest::SetUp();
    ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
    SetClientAudioPlayer(&player);
    server = std::make_unique<CRTSPServer>();
    server->AddPlaybackProcessor(&recorder);
    RegisterImageLocalSurfClasses();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":20,"code":3,"rect0":[0,0,320,240],"rect1":[0,0,320,240],"config":"000000000000"}]]}])");
    view = dynamic_cast<CSurfImageLocal*>(wnd.FindSurfById(20));
    ASSERT_NE(view, nullptr);
  }
  void TearDown() override {
    {
      CKTLock lock(wnd.GetTreeLock());
      page->RemoveAllChildren();
    }
    store.FlushDeferredDeletes();
    server->RemovePlaybackProcessor(&recorder);
    server.reset();
    SetClientAudioPlayer(nullptr);
    UnregisterSurfClass(CSurfImageLocal::kTypeController);
    UnregisterSurfClass(CSurfImageLocal::kTypeRelayed);
  }
  // The tone coded by ffmpeg as `format` at `rate`.
  Bytes Tone(const std::string& format, int rate, const std::string& name) {
    const std::string out = dir.File(name);
    EXPECT_TRUE(videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                      ":duration=0.5",
                                  "-af", "volume=0.5", "-f", format, "-ar", std::to_string(rate), out}));
    return videotest::ReadFile(out);
  }
  // ffmpeg's decode of coded bytes to 16-bit samples at 16 kHz.
  std::vector<int16_t> FFmpegDecode(const Bytes& coded, const std::string& format, int rate) {
    videotest::WriteFile(dir.File("in.raw"), coded);
    const std::string out = dir.File("out.s16");
    EXPECT_TRUE(videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-f", format, "-ar",
                                  std::to_string(rate), "-ac", "1", "-i", dir.File("in.raw"),
                                  "-f", "s16le", "-ar", "16000", out}));
    return Samples(videotest::ReadFile(out));
  }
  // A surface of its own (its player holds no samples of an earlier case).
  void AddView(int id) {
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":3,"rect0":[0,0,320,240],"rect1":[0,0,320,240],"config":"000000000000"}]]}])");
  }
  // The payload in frames of `frameBytes`.
  void Send(int code, const Bytes& payload, size_t frameBytes, int id = 20) {
    std::string json = "[";
    for (size_t at = 0; at < payload.size(); at += frameBytes) {
      const Bytes frame(payload.begin() + static_cast<long>(at),
                        payload.begin() + static_cast<long>(std::min(payload.size(), at + frameBytes)));
      json += std::string(at ? "," : "") + R"({"code":20125,"entries":[["image_content",)" + std::to_string(id) + "," +
              std::to_string(code) + R"(,")" + kttest::ToHex(frame.data(), frame.size()) + R"("]]})";
    }
    Deliver(json + "]");
  }

  kttest::FakeWaveBackend fake;
  CClientAudioPlayer player;
  std::unique_ptr<CRTSPServer> server;
  Recorder recorder;
  kttest::TempDir dir;
  CSurf* page = nullptr;
  CSurfImageLocal* view = nullptr;
};

TEST_F(ImageLocalAudioTest, PCMAndWideG711MatchFFmpegsDecode) {
  struct Case {
    int code;
    const char* format;
  } cases[] = {{22, "s16le"}, {27, "mulaw"}, {25, "alaw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Bytes coded = Tone(c.format, 16000, std::string(c.format) + ".raw");
    AddView(30 + c.code);
    Send(c.code, coded, 1280, 30 + c.code);
    const std::vector<int16_t> played = recorder.Take();
    EXPECT_EQ(recorder.rate, 16000);
    EXPECT_EQ(recorder.bits, 16);
    const std::vector<int16_t> reference = FFmpegDecode(coded, c.format, 16000);
    ASSERT_GE(played.size(), reference.size() - 640);
    EXPECT_GE(Correlation(played, reference), 0.99);
  }
  EXPECT_TRUE(dynamic_cast<CSurfImageLocal*>(wnd.FindSurfById(52))->IsAudioPlaying());
  EXPECT_FALSE(view->IsAudioPlaying());
}

TEST_F(ImageLocalAudioTest, NarrowG711KeepsTheTonesFrequencyAndLevel) {
  for (int code : {21, 23}) {
    SCOPED_TRACE(code);
    const Bytes coded = Tone(code == 21 ? "mulaw" : "alaw", 8000, "n.raw");
    AddView(30 + code);
    Send(code, coded, 320, 30 + code);
    const std::vector<int16_t> played = recorder.Take();
    ASSERT_GE(played.size(), 7000u);  // 0.5 s at 16 kHz, less the last block held
    EXPECT_GE(ToneShare(played, 440, 16000), 0.9);
    const double level = RMS(FFmpegDecode(coded, code == 21 ? "mulaw" : "alaw", 8000));
    EXPECT_NEAR(RMS(played), level, level * 0.1);
  }
}

TEST_F(ImageLocalAudioTest, OpusPacketsKeepTheTonesFrequencyAndLevel) {
  ASSERT_TRUE(kttest::ProgramAvailable("ffprobe", "ffmpeg"));
  const std::string ogg = dir.File("tone.ogg");
  ASSERT_TRUE(videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=16000:duration=1", "-af", "volume=0.5",
                                "-c:a", "libopus", "-frame_duration", "20", "-b:a", "32k", "-ar", "16000",
                                "-ac", "1", ogg}));
  const std::vector<Bytes> packets = OggPackets(ogg);
  ASSERT_GE(packets.size(), 50u);
  // One packet a frame, as the controller sends them.
  std::string json = "[";
  for (size_t i = 0; i < packets.size(); ++i) {
    json += std::string(i ? "," : "") + R"({"code":20125,"entries":[["image_content",20,20,")" +
            kttest::ToHex(packets[i].data(), packets[i].size()) + R"("]]})";
  }
  Deliver(json + "]");
  const std::vector<int16_t> played = recorder.Take();
  EXPECT_EQ(recorder.rate, 16000);
  ASSERT_GE(played.size(), packets.size() * 320 - 640);  // 20 ms at 16 kHz, less the last block held
  EXPECT_TRUE(view->IsAudioPlaying());
  WriteSamples(dir.File("played.raw"), played);
  bool decoded = false;
  kttest::RunPython("tools/oracles/sound_tools.py", {"decode_ogg_opus", ogg, dir.File("ffmpeg.raw")}, &decoded);
  ASSERT_TRUE(decoded);
  const std::pair<double, double> got = Spectrum(dir.File("played.raw"));
  const std::pair<double, double> reference = Spectrum(dir.File("ffmpeg.raw"));
  EXPECT_NEAR(got.first, 440, 2);
  EXPECT_NEAR(reference.first, 440, 2);
  EXPECT_NEAR(got.second, reference.second, 1.0);  // dBFS
  EXPECT_NEAR(got.second, 20 * std::log10(0.5 / 8), 1.5);  // half of ffmpeg's sine at 1/8
}

TEST_F(ImageLocalAudioTest, LongPayloadsPlayWholeAndKindsWithoutCodecAreDropped) {
  // One payload of 0.5 s: more than a decoder call may give, played whole in pieces.
  const Bytes pcm = Tone("s16le", 16000, "long.raw");
  Send(22, pcm, pcm.size());
  EXPECT_GE(recorder.Take().size(), pcm.size() / 2 - 640);
  const Bytes law = Tone("mulaw", 8000, "long8.raw");
  Send(21, law, law.size());
  EXPECT_GE(recorder.Take().size(), law.size() * 2 - 640);
  // Codes 24 and 26 name kinds without a codec; audio switched off plays nothing.
  Send(24, pcm, 1280);
  Send(26, pcm, 1280);
  EXPECT_TRUE(recorder.Take().empty());
  Deliver(R"([{"code":20185,"entries":[["image_command",20,82,0]]}])");
  Send(22, pcm, 1280);
  EXPECT_TRUE(recorder.Take().empty());
  EXPECT_FALSE(view->IsAudioPlaying());
}

}  // namespace
