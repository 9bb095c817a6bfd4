// Audio frames of the local image surface played through SDL's disk driver
// (SDL_AUDIODRIVER=disk): the scripted controller sends ffmpeg-coded 440 Hz tones at their
// pace, the media server plays them through the audio player's 48 kHz mixer, and the file
// the driver writes is measured. PCM and 16 kHz G.711 against ffmpeg's decode at 48 kHz by
// cross-correlation; 8 kHz G.711 and Opus by the tone's frequency and level (numpy FFT).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caplayer.h"
#include "image_local/image_local_fixture.h"
#include "rtsp_server.h"
#include "surf_factory.h"
#include "surf_image_local.h"
#include "surface_message_fixture.h"
#include "test_support.h"
#include "video_tools.h"

namespace {

using videotest::Bytes;
using videotest::OggPackets;

// The samples from the first to the last one above the noise floor (the driver writes
// silence before the first frame and after the last).
Bytes Trimmed(const Bytes& s16) {
  size_t first = s16.size() / 2;
  size_t last = 0;
  for (size_t i = 0; i + 1 < s16.size(); i += 2) {
    const int v = static_cast<int16_t>(s16[i] | (s16[i + 1] << 8));
    if (std::abs(v) > 300) {
      first = std::min(first, i / 2);
      last = i / 2;
    }
  }
  if (first > last) return Bytes();
  return Bytes(s16.begin() + static_cast<long>(first * 2), s16.begin() + static_cast<long>(last * 2 + 2));
}

class ImageLocalDiskAudio : public imagelocaltest::ImageLocalPageTest {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("SDL_AUDIODRIVER"), "disk");
    unsetenv("SDL_DISKAUDIODELAY");  // real time
    ImageLocalPageTest::SetUp();
    ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
    ASSERT_TRUE(kttest::ProgramAvailable("ffprobe", "ffmpeg"));
    AddPage();
  }
  void TearDown() override {
    RemovePage();
  }
  // The tone coded by ffmpeg: raw `format` at `rate`, or Ogg Opus when format is "opus".
  std::string Tone(const std::string& format, int rate, const std::string& name) {
    const std::string out = dir.File(name);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=0.5",
                                     "-af", "volume=0.5", "-ar", std::to_string(rate), "-ac", "1"};
    if (format == "opus") {
      for (const char* a : {"-c:a", "libopus", "-frame_duration", "20", "-b:a", "32k"}) args.push_back(a);
    } else {
      args.push_back("-f");
      args.push_back(format);
    }
    args.push_back(out);
    EXPECT_TRUE(videotest::RunOk(args));
    return out;
  }
  // ffmpeg's decode of a coded file to 16-bit mono at 48 kHz.
  Bytes Decode48k(const std::string& in, const std::string& format, int rate) {
    const std::string out = in + ".48k";
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    if (format != "opus") {
      for (const std::string& a : {std::string("-f"), format, std::string("-ar"), std::to_string(rate),
                                   std::string("-ac"), std::string("1")}) {
        args.push_back(a);
      }
    }
    for (const std::string& a : {std::string("-i"), in, std::string("-f"), std::string("s16le"),
                                 std::string("-ar"), std::string("48000"), out}) {
      args.push_back(a);
    }
    EXPECT_TRUE(videotest::RunOk(args));
    return videotest::ReadFile(out);
  }
  // Plays `frames` (one payload each) through a new surface, media server and player on the
  // disk driver; answers the file the driver wrote.
  Bytes Play(int id, int code, const std::vector<Bytes>& frames) {
    const std::string file = dir.File("played" + std::to_string(id) + ".raw");
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    {
      CClientAudioPlayer player;
      SetClientAudioPlayer(&player);
      auto server = std::make_unique<CRTSPServer>();
      Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
              R"(,"code":3,"rect0":[0,0,320,240],"rect1":[0,0,320,240],"config":"000000000000"}]]}])");
      std::string json = "[";
      for (size_t i = 0; i < frames.size(); ++i) {
        json += std::string(i ? "," : "") + R"({"code":20125,"entries":[["image_content",)" + std::to_string(id) +
                "," + std::to_string(code) + R"(,")" + kttest::ToHex(frames[i].data(), frames[i].size()) + R"("]]})";
      }
      const std::vector<surfmsgtest::Frame> encoded = surfmsgtest::Frames(json + "]");
      EXPECT_EQ(encoded.size(), frames.size());
      // The device's real-time use paces the frames: each goes once the player holds less
      // than 4 blocks (the media server drops a piece when it holds 8, and a loaded test
      // machine must neither overfill it nor let it run dry).
      for (size_t i = 0; i < encoded.size(); ++i) {
        for (int wait = 0; wait < 2000 && player.QueuedBlocks() >= 4; ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int target = sink.handled + 1;
        EXPECT_TRUE(pair.PeerSend(encoded[i]));
        for (int j = 0; j < 100 && sink.handled < target; ++j) session.server.Pump(5);
      }
      // What the player holds drains into the file.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      {
        CKTLock lock(wnd.GetTreeLock());
        page->RemoveAllChildren();
      }
      store.FlushDeferredDeletes();
      server.reset();
      SetClientAudioPlayer(nullptr);
    }
    return videotest::ReadFile(file);
  }
  // numpy's peak frequency (Hz) and level (dBFS) of 48 kHz samples.
  std::pair<double, double> Spectrum(const Bytes& s16, const std::string& name) {
    videotest::WriteFile(dir.File(name), s16);
    bool ok = false;
    std::istringstream answer(
        kttest::RunPython("tools/oracles/sound_tools.py", {"spectrum", dir.File(name), "48000"}, &ok));
    EXPECT_TRUE(ok) << "sound_tools.py needs /usr/bin/python3 with numpy (Debian package python3-numpy)";
    std::pair<double, double> peak(0, -200);
    answer >> peak.first >> peak.second;
    return peak;
  }

  kttest::TempDir dir;
};

// Cuts a coded stream into frames of `bytes`, then adds `silence` frames of the codec's
// silence so that the tone's end leaves the player.
std::vector<Bytes> Cut(const Bytes& coded, size_t bytes, int silenceFrames, uint8_t silenceByte) {
  std::vector<Bytes> frames;
  for (size_t at = 0; at < coded.size(); at += bytes) {
    frames.emplace_back(coded.begin() + static_cast<long>(at),
                        coded.begin() + static_cast<long>(std::min(coded.size(), at + bytes)));
  }
  for (int i = 0; i < silenceFrames; ++i) frames.emplace_back(bytes, silenceByte);
  return frames;
}

TEST_F(ImageLocalDiskAudio, PCMAndWideG711CorrelateWithFFmpegsDecodeAt48kHz) {
  struct Case {
    int code;
    const char* format;
    size_t frameBytes;  // 20 ms
    uint8_t silence;
  } cases[] = {{22, "s16le", 640, 0x00}, {27, "mulaw", 320, 0xFF}, {25, "alaw", 320, 0xD5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string coded = Tone(c.format, 16000, std::string(c.format) + "16.raw");
    // The device's waits for a late feed are taken out: they delay the samples, lose none.
    const Bytes played =
        kttest::WithoutSilentRuns(Play(30 + c.code, c.code, Cut(videotest::ReadFile(coded), c.frameBytes, 10, c.silence)));
    ASSERT_GT(played.size(), 48000u);  // at least 0.5 s of 48 kHz mono
    const Bytes reference = Decode48k(coded, c.format, 16000);
    videotest::WriteFile(dir.File("ref.raw"), reference);
    videotest::WriteFile(dir.File("test.raw"), played);
    bool ok = false;
    std::istringstream found(kttest::RunPython("tools/oracles/player_tools.py",
                                               {"find", dir.File("ref.raw"), dir.File("test.raw")}, &ok));
    ASSERT_TRUE(ok);
    int lag = -1;
    double peak = 0;
    found >> lag >> peak;
    EXPECT_GE(lag, 0);
    EXPECT_GE(peak, 0.99) << "correlation with ffmpeg's 48 kHz decode";
  }
}

TEST_F(ImageLocalDiskAudio, NarrowG711AndOpusKeepTheTonesFrequencyAndLevelAt48kHz) {
  struct Case {
    int code;
    const char* format;
    int rate;
  } cases[] = {{21, "mulaw", 8000}, {23, "alaw", 8000}, {20, "opus", 16000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string format = c.format;
    const std::string coded = Tone(format, c.rate, format + (format == "opus" ? ".ogg" : "8.raw"));
    std::vector<Bytes> frames =
        format == "opus" ? OggPackets(coded)
                         : Cut(videotest::ReadFile(coded), 160, 10, format == "mulaw" ? 0xFF : 0xD5);
    ASSERT_GE(frames.size(), 25u);
    const Bytes played = Trimmed(Play(30 + c.code, c.code, frames));
    const Bytes reference = Trimmed(Decode48k(coded, format, c.rate));
    ASSERT_GT(played.size(), 2u * 48000 * 4 / 10);  // 0.4 s or more of the tone
    const std::pair<double, double> got = Spectrum(played, "p.raw");
    const std::pair<double, double> expected = Spectrum(reference, "r.raw");
    EXPECT_NEAR(got.first, 440, 3);
    EXPECT_NEAR(expected.first, 440, 3);
    EXPECT_NEAR(got.second, expected.second, 1.0);             // dBFS
    EXPECT_NEAR(got.second, 20 * std::log10(0.5 / 8), 1.5);  // half of ffmpeg's sine at 1/8
  }
}

}  // namespace
