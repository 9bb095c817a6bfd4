// The audio player in a real session: the scripted controller on loopback receives the
// microphone stream and the clip reports, and answers a clip's request for its image; SDL's
// disk driver records from an ffmpeg-made file and plays into one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "caplayer.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "ktwav.h"
#include "lumoconnection.h"
#include "python_peer.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace {

std::string Tools(const std::vector<std::string>& args) { return Tool("oracles/player_tools.py", args); }

// Two digits per byte, high half first: 0x3A becomes 3a.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

}  // namespace

TEST(AudioPlayerSession, MicrophoneStreamClipReportsAndClipImagesThroughTheController) {
  // The SDL variables are set before the player exists, so they are in place when it opens its
  // devices. Without a delay variable the disk driver paces itself by its buffer length.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  unsetenv("SDL_DISKAUDIODELAY");
  kttest::TempDir work;
  Tool("fixtures/speech.py", {work.File("mic11.raw"), "11025", "Open the gate"});
  const std::vector<uint8_t> mic = ReadFile(work.File("mic11.raw"));
  setenv("SDL_DISKAUDIOFILEIN", work.File("mic11.raw").c_str(), 1);
  setenv("SDL_DISKAUDIOFILE", work.File("played.raw").c_str(), 1);
  Tools({"riff", work.File("riff")});
  const std::vector<uint8_t> image = ReadFile(work.File("riff/list_padded"));
  Tools({"mp3", work.File("tone.mp3"), "long", "1"});
  // The decoded tone is kept as the reference that is searched for in the played file at the end.
  Tools({"decode", work.File("tone.mp3"), work.File("tone48.raw"), "mp3"});

  std::ofstream(work.File("script.json"))
      << R"({"steps": [{"on_code": 9200, "send": {"sink": "$sink", "code": 9201, "body": ")" << Hex(image)
      << R"("}}]})";
  const std::string record = work.File("record.jsonl");
  kttest::PythonPeer controller("tools/peers/controller/scripted_controller.py",
                                {"--script", work.File("script.json"), "--record", record});
  ASSERT_TRUE(controller.Started());
  int port = 0;
  // The peer names its port on its first output line, so that line must be parsed before
  // connecting.
  ASSERT_EQ(std::sscanf(controller.FirstLine().c_str(), "LISTENING 127.0.0.1 %d", &port), 1);
  CKTServer server;
  SetGlobalServer(&server);
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, static_cast<uint16_t>(port));
  ASSERT_EQ(server.GetConnection()->ConnectDirect(address, 3000), 1001);
  {
    // The player lives in this inner block, so it is destroyed before the record is evaluated and
    // before the server it sends through is closed.
    CClientAudioPlayer player;
    SetClientAudioPlayer(&player);
    ASSERT_TRUE(player.HasDevice());

    // a clip fetched by name
    CKTWAV clip(CKTString("door.wav"));
    EXPECT_FALSE(clip.Play(0, 1, 0)) << "waiting for its image";
    server.NotifyLinkState(1);
    ASSERT_TRUE(WaitUntil([&] {
      // The condition pumps the server itself, so the answer is handled on this thread while the
      // wait polls.
      server.Pump(20);
      return !clip.IsWaiting();
    }));
    EXPECT_EQ(clip.GetLength(), 16u);
    EXPECT_EQ(clip.GetFormat().samplesPerSec, 8000u);
    EXPECT_FALSE(server.IsSinkRegistered(&clip)) << "unregistered once its image came";

    // the microphone stream: 11026-byte blocks of the file, then silence
    ASSERT_TRUE(player.StartStream(31, 9101, 9102, 9103, 5));
    // A block of 11026 bytes is 5513 samples, about half a second. The count covers the file and
    // more than one block of silence after it: 30000 bytes give 2 + 2 = 4 blocks, 44104 bytes.
    const size_t blocks = mic.size() / 11026 + 2;
    // Counts the data messages by searching the controller's record as text. The file is read
    // afresh on each call because the controller process keeps adding to it.
    auto dataMessages = [&] {
      std::ifstream in(record);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      size_t count = 0;
      for (size_t at = text.find("\"code\": 9102"); at != std::string::npos; at = text.find("\"code\": 9102", at + 1)) ++count;
      return count;
    };
    // Recording runs in real time and can outlast WaitUntil's limit, so this loop has its own of
    // 20 seconds. Both the player and the server need their turn in each pass.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && dataMessages() < blocks) {
      player.Service();
      server.Pump(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    player.StopStream();

    // an MP3 clip plays into the disk file and is reported
    std::vector<uint8_t> tone = ReadFile(work.File("tone.mp3"));
    // The last two arguments, 12 and 34, are what the report is recognised by below.
    player.QueueClip(tone.data(), static_cast<int>(tone.size()), 0, 12, 34);
    // The second wait only runs when the first times out, which doubles the time allowed for
    // decoding.
    ASSERT_TRUE(WaitUntil([&] { return !player.IsDecodingClips(); }) ||
                WaitUntil([&] { return !player.IsDecodingClips(); }));
    ASSERT_TRUE(WaitUntil([&] { return Tools({"played", record}).find("12 34") != std::string::npos; }));
    // The global pointer is cleared before the player it refers to goes out of scope.
    SetClientAudioPlayer(nullptr);
  }
  std::istringstream summary(Tools({"stream", record, "9101", "9102", "9103", work.File("joined.raw")}));
  // Everything starts at 0, so missing tool output fails the checks for the stream id and the
  // rate.
  int startId = 0, rate = 0, dataCount = 0, lengthsOk = 0, stopId = 0, stops = 0;
  summary >> startId >> rate >> dataCount >> lengthsOk >> stopId >> stops;
  EXPECT_EQ(startId, 31);
  EXPECT_EQ(rate, 11025);
  // One block fewer than the loop waited for is still enough to hold the whole file: 30000 bytes
  // fit into 3 blocks, 33078 bytes.
  EXPECT_GE(static_cast<size_t>(dataCount), mic.size() / 11026 + 1);
  EXPECT_EQ(lengthsOk, 1);
  EXPECT_EQ(stopId, 31);
  EXPECT_EQ(stops, 1);
  const std::vector<uint8_t> joined = ReadFile(work.File("joined.raw"));
  // Has to be strictly longer, so that the comparison stays in range and there is a tail to check
  // for silence.
  ASSERT_GT(joined.size(), mic.size());
  EXPECT_TRUE(std::equal(mic.begin(), mic.end(), joined.begin())) << "the data start with the file";
  EXPECT_TRUE(std::all_of(joined.begin() + static_cast<long>(mic.size()), joined.end(), [](uint8_t b) { return b == 0; }));

  std::istringstream found(Tools({"find", work.File("tone48.raw"), work.File("played.raw")}));
  // A lag of -1 and a peak of 0 remain, and fail, if the tool prints nothing.
  int lag = -1;
  double peak = 0;
  found >> lag >> peak;
  EXPECT_GE(lag, 0);
  EXPECT_GT(peak, 0.99) << "the clip is in the disk driver's output";
  server.Close();
  SetGlobalServer(nullptr);
}
