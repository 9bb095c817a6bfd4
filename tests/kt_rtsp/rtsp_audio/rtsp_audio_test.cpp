// The intercom audio receiver against real senders on loopback: GStreamer's RTSP server
// (tools/peers/rtsp/gst_rtsp_server.py), raw RTP from the test, ffmpeg's multicast RTP, and
// the ONVIF back-channel into the scripted RTSP server, which logs every RTP header.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "audiocodec.h"
#include "caplayer.h"
#include "folder_ops.h"
#include "fake_wave_backend.h"
#include "ktreport.h"
#include "test_support.h"
#include "python_peer.h"
#include "rtsp_audio_backchannel.h"
#include "rtsp_audio_test_util.h"
#include "rtsp_server.h"
#include "stun_nat.h"
#include "stun_records.h"
#include "turn_stream.h"

extern char** environ;

namespace {

// ffmpeg sends 1.5 s of a 1000 Hz tone as PCMU over RTP in 20 ms packets, at its own pace;
// `output` ends its command line (the RTP target and the options before it).
::testing::AssertionResult SendPcmuTone(const std::vector<std::string>& output) {
  std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                   "-i", "sine=f=1000:r=8000:d=1.5", "-af", "asetnsamples=n=160",
                                   "-c:a", "pcm_mulaw", "-ar", "8000", "-f", "rtp"};
  args.insert(args.end(), output.begin(), output.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return ::testing::AssertionFailure() << "install ffmpeg";
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return ::testing::AssertionFailure() << "ffmpeg failed (package ffmpeg)";
  }
  return ::testing::AssertionSuccess();
}

using namespace audiotest;

const char* const kGstPackages =
    "python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-good gstreamer1.0-plugins-base";

void PrintLine(const char* line) { std::fprintf(stderr, "LOG %s\n", line); }

// Runs this binary again with `environment` in front (SDL picks its audio driver once a
// process, so every disk-driver case needs a process of its own) and only the case
// `filter`, which must pass; `output` gets what it printed.
::testing::AssertionResult RunInnerCase(const std::string& environment, const std::string& filter,
                                        std::string* output) {
  const std::string command = "env -u SDL_DISKAUDIODELAY -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_FILTER " +
                              environment + " '" + platform::ExecutablePath() + "' --gtest_filter=" + filter + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ::testing::AssertionFailure() << "popen failed";
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) *output += buffer;
  if (::pclose(pipe) != 0 || output->find("[  PASSED  ] 1 test") == std::string::npos) {
    return ::testing::AssertionFailure() << *output;
  }
  return ::testing::AssertionSuccess();
}

// Registers `body` as the case suite.name when the variable `trigger` is set, that is only
// in the process RunInnerCase starts.
bool RegisterInnerCase(const char* trigger, const char* suite, const char* name, void (*body)()) {
  if (std::getenv(trigger) == nullptr) return false;
  class Inner : public ::testing::Test {
   public:
    explicit Inner(void (*run)()) : run_(run) {}
    void TestBody() override { run_(); }

   private:
    void (*run_)();
  };
  ::testing::RegisterTest(suite, name, nullptr, nullptr, __FILE__, __LINE__,
                          [body]() -> ::testing::Test* { return new Inner(body); });
  return true;
}

class RTSPAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpreadRTPPorts();
    server_.AddPlaybackProcessor(&played_);
    if (std::getenv("KT_TEST_LOG") != nullptr) SetLogObserver(PrintLine);
  }
  void TearDown() override {
    SetLogObserver(nullptr);
    server_.RemovePlaybackProcessor(&played_);
  }

  kttest::FakeWaveBackend wave_;
  CRTSPServer server_;
  PlayedAudio played_;
};

struct MountCase {
  const char* mount;
  int codecKind;
  int transport;
  int hz;
};

TEST_F(RTSPAudioTest, PlaysEachMountsToneOverUdpAndInterleaved) {
  kttest::PythonPeer gst("tools/peers/rtsp/gst_rtsp_server.py", {});
  ASSERT_TRUE(gst.Started()) << "GStreamer's RTSP server: " << gst.StartFailure(kGstPackages);
  const std::string base = "rtsp://127.0.0.1:" + gst.FirstLine();
  const MountCase cases[] = {
      {"/pcmu", kAudioCodecMuLaw, 0, 1000},
      {"/pcmu", kAudioCodecMuLaw, 1, 1000},
      {"/pcma", kAudioCodecALaw, 0, 700},
      {"/opus", kAudioCodecOpus, 1, 440},
  };
  for (const MountCase& c : cases) {
    SCOPED_TRACE(std::string(c.mount) + " transport " + std::to_string(c.transport));
    played_.Clear();
    int volumeSet = -1;
    CRTSPAudio audio(&server_, [&](int volume) { volumeSet = volume; });
    ReceiveFields fields;
    fields.volume = 40;
    audio.HandleMessage(StartMessage(1, Profile(base + c.mount, c.codecKind, c.transport, 0, base + c.mount + "/stream=0"), fields).get());
    ASSERT_TRUE(audio.IsReceiving());
    EXPECT_TRUE(WaitFor([&] { return played_.Count() >= 16000; }, 15000)) << played_.Count();
    const auto stop = ModeMessage(CRTSPAudio::kCodeAudioStream, 0);
    audio.HandleMessage(stop.get());
    EXPECT_FALSE(audio.IsReceiving());
    EXPECT_EQ(CRTSPAudio::kDebugFinished, audio.GetDebugState());
    EXPECT_EQ(40, volumeSet);
    EXPECT_EQ(1u, audio.GetSessionsStarted());
    EXPECT_NEAR(c.hz, DominantHz(played_.Samples()), 10);
  }
}

// Packets built by hand: which are refused, and how much of each is payload.
TEST_F(RTSPAudioTest, UnicastTakesPayloadsAsTheDepacketizerAndOnlyTheNamedSender) {
  const uint16_t port = FreeUdpPort();
  CRTSPAudio audio(&server_, nullptr);
  ReceiveFields fields;
  fields.context = 0;
  fields.localPort = port;
  fields.pathB = SenderPath(0x0200007F, 5004);  // 127.0.0.2, another port than the sender's
  audio.HandleMessage(StartMessage(1, Profile("", kAudioCodecMuLaw, 0), fields).get());
  ASSERT_GE(audio.GetSocket(), 0);

  auto rtp = [](uint8_t first, std::vector<uint8_t> extra, int payloadBytes, int padding) {
    std::vector<uint8_t> packet = {first, 0, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4};
    packet.insert(packet.end(), extra.begin(), extra.end());
    packet.insert(packet.end(), payloadBytes, 0x55);
    for (int i = 0; i < padding; ++i) packet.push_back(i + 1 == padding ? padding : 0);
    return packet;
  };
  struct Case {
    std::vector<uint8_t> packet;
    bool plays;
    const char* why;
  };
  const Case cases[] = {
      {rtp(0x80, {}, 160, 0), true, "plain: 160 bytes, 320 samples"},
      {rtp(0x82, std::vector<uint8_t>(8, 9), 160, 0), true, "two CSRCs before the payload"},
      {rtp(0x90, {0xBE, 0xDE, 0, 1, 7, 7, 7, 7}, 160, 0), true, "one-word extension"},
      {rtp(0xA0, {}, 160, 4), true, "four bytes of padding"},
      {rtp(0x80, {}, 0, 0), false, "header alone"},
      {std::vector<uint8_t>(8, 0x80), false, "shorter than a header"},
      {rtp(0x40, {}, 160, 0), false, "version 1"},
      {rtp(0x8F, {}, 20, 0), false, "CSRC list past the end"},
      {rtp(0x90, {0xBE, 0xDE, 0, 200}, 20, 0), false, "extension past the end"},
      {rtp(0xA0, {}, 3, 1), false, "padding count beyond the packet"},
  };
  UdpSender named("127.0.0.2");
  UdpSender foreign("127.0.0.1");
  int refused = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> packet = c.packet;
    if (std::string(c.why) == "padding count beyond the packet") packet.back() = 200;
    foreign.Send(packet, port);
    named.Send(packet, port);
    refused += c.plays ? 0 : 1;
  }
  EXPECT_TRUE(WaitFor([&] { return audio.GetPacketsRefused() == static_cast<uint32_t>(refused); }, 5000))
      << audio.GetPacketsRefused();
  EXPECT_TRUE(WaitFor([&] { return audio.GetForeignDropped() == 10; }, 5000)) << audio.GetForeignDropped();
  // Four payloads of 160 codes each: 1280 samples at 16 kHz, handed over at 640 and 1280.
  EXPECT_TRUE(WaitFor([&] { return played_.Count() == 1280; }, 5000)) << played_.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(1280u, played_.Count());
  audio.Stop();
  EXPECT_LT(audio.GetSocket(), 0);
}

TEST_F(RTSPAudioTest, SilenceEndsTheSessionAndStartsAnotherOnTheTickClock) {
  JumpTicks ticks;
  CRTSPAudio audio(&server_, nullptr);
  ReceiveFields fields;
  fields.context = 0;
  fields.localPort = FreeUdpPort();
  audio.HandleMessage(StartMessage(1, Profile("", kAudioCodecMuLaw, 0), fields).get());
  ASSERT_TRUE(WaitFor([&] { return audio.GetSessionsStarted() == 1; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1u, audio.GetSessionsStarted());
  ticks.Jump(CRTSPAudio::kSilenceMs + 1);
  EXPECT_TRUE(WaitFor([&] { return audio.GetSessionsStarted() == 2; }, 2000));
  audio.Stop();
}

// A stream whose camera goes quiet after a second: the silence rule drops it without a
// TEARDOWN and a fresh session brings a second burst.
TEST_F(RTSPAudioTest, QuietCameraGetsAFreshSession) {
  JumpTicks ticks;
  kttest::PythonPeer gst("tools/peers/rtsp/gst_rtsp_server.py", {});
  ASSERT_TRUE(gst.Started()) << "GStreamer's RTSP server: " << gst.StartFailure(kGstPackages);
  CRTSPAudio audio(&server_, nullptr);
  ReceiveFields fields;
  const std::string url = "rtsp://127.0.0.1:" + gst.FirstLine() + "/burst";
  audio.HandleMessage(
      StartMessage(1, Profile(url, kAudioCodecMuLaw, 0, 0, url + "/stream=0"), fields).get());
  ASSERT_TRUE(WaitFor([&] { return audio.GetPacketsReceived() >= 45; }, 10000)) << audio.GetPacketsReceived();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const uint32_t firstBurst = audio.GetPacketsReceived();
  EXPECT_LE(firstBurst, 50u);
  ticks.Jump(CRTSPAudio::kSilenceMs + 1);
  EXPECT_TRUE(WaitFor([&] { return audio.GetSessionsStarted() == 2; }, 3000));
  EXPECT_TRUE(WaitFor([&] { return audio.GetPacketsReceived() >= firstBurst + 45; }, 10000))
      << audio.GetPacketsReceived();
  audio.Stop();
}

// ffmpeg sends mu-law RTP to a multicast group through the loopback interface.
TEST_F(RTSPAudioTest, MulticastGroupJoinedOnTheInterfaceAddress) {
  const uint16_t port = FreeUdpPort();
  CRTSPAudio audio(&server_, nullptr);
  ReceiveFields fields;
  fields.context = CRTSPAudio::kContextMulticast;
  fields.localPort = port;
  fields.group = 0x220CFFEF;  // 239.255.12.34
  fields.interfaceAddress = kLoopback;
  audio.HandleMessage(StartMessage(1, Profile("", kAudioCodecMuLaw, 0), fields).get());
  ASSERT_GE(audio.GetSocket(), 0);
  const std::string target =
      "rtp://239.255.12.34:" + std::to_string(port) + "?ttl=0&localaddr=127.0.0.1&pkt_size=172";
  ASSERT_TRUE(SendPcmuTone({target}));
  EXPECT_TRUE(WaitFor([&] { return played_.Count() >= 16000; }, 3000)) << played_.Count();
  EXPECT_NEAR(1000, DominantHz(played_.Samples()), 10);
  audio.Stop();
}

TEST_F(RTSPAudioTest, BadStartsLeaveTheRunningStreamOrStartWithoutJoin) {
  CRTSPAudio audio(&server_, nullptr);
  ReceiveFields fields;
  fields.context = 0;
  fields.localPort = FreeUdpPort();
  const auto good = StartMessage(1, Profile("", kAudioCodecMuLaw, 0), fields);
  audio.HandleMessage(good.get());
  ASSERT_TRUE(audio.IsReceiving());
  const int socket = audio.GetSocket();
  // Every cut of the body is dropped and leaves the stream as it was.
  for (int cut = 4; cut < good->GetLength(); cut += 4) {
    auto part = good->Clone();
    part->SetLength(cut);
    part->Rewind();
    audio.HandleMessage(part.get());
    ASSERT_EQ(socket, audio.GetSocket()) << cut;
  }
  // Unknown modes do nothing.
  audio.HandleMessage(ModeMessage(CRTSPAudio::kCodeAudioStream, 5).get());
  EXPECT_TRUE(audio.IsReceiving());
  // A group outside 224.0.0.0/4 is not joined; the stream starts as after a failed bind.
  fields.context = CRTSPAudio::kContextMulticast;
  fields.group = kLoopback;
  audio.HandleMessage(StartMessage(1, Profile("", kAudioCodecMuLaw, 0), fields).get());
  EXPECT_TRUE(audio.IsReceiving());
  // Sub-code 3 without a remote stream waiting, and cut short.
  CKTMSG remote(0, CRTSPAudio::kCodeStreamAddress, 0, 0);
  remote.WriteBytesPadded(SenderPath(kLoopback, 9).data(), kSTUNPathRecordBytes);
  remote.Rewind();
  audio.Start(3, &remote);
  CKTMSG shortRemote(0, CRTSPAudio::kCodeStreamAddress, 0, 0);
  shortRemote.WriteI32(1);
  shortRemote.Rewind();
  audio.Start(3, &shortRemote);
  EXPECT_EQ(CRTSPAudio::kContextMulticast, audio.GetContext());
  audio.HandleMessage(ModeMessage(CRTSPAudio::kCodeAudioStream, 0).get());
  EXPECT_FALSE(audio.IsReceiving());
  // Mode 0 with nothing running.
  audio.HandleMessage(ModeMessage(CRTSPAudio::kCodeAudioStream, 0).get());
  EXPECT_LT(audio.GetSocket(), 0);
}

// A camera that refuses the session: set-ups are retried with a growing pause, and a stop
// ends the pause at once.
TEST_F(RTSPAudioTest, RefusedSetUpBacksOffAndStopsAtOnce) {
  CRTSPAudio audio(&server_, nullptr);
  ReceiveFields fields;
  const uint16_t closedPort = FreeUdpPort();
  audio.HandleMessage(
      StartMessage(1, Profile("rtsp://127.0.0.1:" + std::to_string(closedPort) + "/x", kAudioCodecMuLaw, 0), fields)
          .get());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // 0, 0.5 and 1.5 s: two or three attempts, never hundreds.
  EXPECT_GE(audio.GetSessionsStarted(), 2u);
  EXPECT_LE(audio.GetSessionsStarted(), 3u);
  const auto before = std::chrono::steady_clock::now();
  audio.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
}

// ---- back-channel

struct BackChannelLine {
  int marker = -1;
  int payloadType = -1;
  int sequence = -1;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  int length = 0;
};

std::vector<BackChannelLine> BackChannelLines(const std::string& output) {
  std::vector<BackChannelLine> lines;
  std::istringstream stream(output);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.rfind("BC v=", 0) != 0) continue;
    BackChannelLine bc;
    int version = 0;
    std::sscanf(line.c_str(), "BC v=%d m=%d pt=%d seq=%d ts=%u ssrc=%x len=%d", &version, &bc.marker,
                &bc.payloadType, &bc.sequence, &bc.timestamp, &bc.ssrc, &bc.length);
    lines.push_back(bc);
  }
  return lines;
}

struct BackChannelCase {
  int codecKind;
  int payloadType;
  uint32_t step;
};

TEST_F(RTSPAudioTest, BackChannelPacketsCarryMarkerSequenceClockAndTheCamerasSSRC) {
  const BackChannelCase cases[] = {
      {kAudioCodecMuLaw, 0, 160},
      {kAudioCodecALaw, 8, 160},
      {kAudioCodecOpus, 96, 960},
      {kAudioCodecPCM16, 97, 320},
  };
  for (const BackChannelCase& c : cases) {
    SCOPED_TRACE(c.codecKind);
    kttest::PythonPeer peer("tools/peers/rtsp/scripted_rtsp_server.py", {"--case", "normal", "--packets", "0"});
    ASSERT_TRUE(peer.Started());
    const std::string url = "rtsp://127.0.0.1:" + peer.FirstLine() + "/cam";
    CRTSPAudio audio(&server_, nullptr);
    audio.HandleMessage(BackChannelStart(Profile(url, c.codecKind, 0, c.payloadType, url + "/back")).get());
    ASSERT_TRUE(WaitFor([&] { return audio.IsBackChannelAttached(); }, 15000));
    int16_t frame[320];
    for (int i = 0; i < 320; ++i) frame[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * i / 16000.0));
    for (int n = 0; n < 5; ++n) server_.OnRecordedAudio(0, reinterpret_cast<const uint8_t*>(frame), sizeof frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    audio.HandleMessage(ModeMessage(CRTSPAudio::kCodeBackChannel, 0).get());
    EXPECT_FALSE(audio.HasBackChannel());
    // The server logs the packets on a thread of their own: read them all before stopping it.
    peer.WaitOutput([](const std::string& text) {
      return BackChannelLines(text).size() >= 5 && text.find("REQ TEARDOWN") != std::string::npos;
    });
    const std::string output = peer.Stop();
    const auto lines = BackChannelLines(output);
    ASSERT_EQ(5u, lines.size()) << output;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(1, lines[i].marker);
      EXPECT_EQ(c.payloadType, lines[i].payloadType);
      EXPECT_EQ(static_cast<int>(i), lines[i].sequence);
      EXPECT_EQ(i * c.step, lines[i].timestamp);
      EXPECT_EQ(0x11223344u, lines[i].ssrc);
      EXPECT_LE(lines[i].length, 12 + CRTSPAudioBackchannel::kMaxEncodedBytes);
    }
    EXPECT_NE(std::string::npos, output.find("REQ TEARDOWN")) << output;
  }
}

TEST_F(RTSPAudioTest, BackChannelThatCannotBeSetUpIsDroppedAndANewStartGetsItsOwn) {
  CRTSPAudio audio(&server_, nullptr);
  const std::string closed = "rtsp://127.0.0.1:" + std::to_string(FreeUdpPort()) + "/cam";
  audio.HandleMessage(BackChannelStart(Profile(closed, kAudioCodecMuLaw, 0, 0, closed + "/back")).get());
  EXPECT_TRUE(WaitFor([&] { return !audio.HasBackChannel(); }, 15000));
  // Two starts in a row: the second replaces the first and is set up itself.
  kttest::PythonPeer peer("tools/peers/rtsp/scripted_rtsp_server.py", {"--case", "normal", "--packets", "0"});
  ASSERT_TRUE(peer.Started());
  const std::string url = "rtsp://127.0.0.1:" + peer.FirstLine() + "/cam";
  audio.HandleMessage(BackChannelStart(Profile(url, kAudioCodecMuLaw, 0, 0, url + "/back")).get());
  audio.HandleMessage(BackChannelStart(Profile(url, kAudioCodecMuLaw, 0, 0, url + "/back")).get());
  EXPECT_TRUE(WaitFor([&] { return audio.IsBackChannelAttached(); }, 15000));
  EXPECT_EQ(1, server_.GetClientCount());
  audio.Stop();
  EXPECT_EQ(0, server_.GetClientCount());
  EXPECT_FALSE(audio.HasBackChannel());
}

}  // namespace

namespace {

// A camera that answers but sends nothing: after the silence a new session follows without
// a TEARDOWN; the stop then tears the running one down.
TEST_F(RTSPAudioTest, TeardownOnStopAndNoneAfterSilence) {
  audiotest::JumpTicks ticks;
  kttest::PythonPeer peer("tools/peers/rtsp/scripted_rtsp_server.py", {"--case", "normal", "--packets", "0"});
  ASSERT_TRUE(peer.Started());
  const std::string url = "rtsp://127.0.0.1:" + peer.FirstLine() + "/cam";
  CRTSPAudio audio(&server_, nullptr);
  audiotest::ReceiveFields fields;
  audio.HandleMessage(
      audiotest::StartMessage(1, audiotest::Profile(url, kAudioCodecMuLaw, 0, 0, url + "/track1"), fields).get());
  ASSERT_TRUE(audiotest::WaitFor([&] { return audio.GetDebugState() == CRTSPAudio::kDebugWaiting; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ticks.Jump(CRTSPAudio::kSilenceMs + 1);
  ASSERT_TRUE(audiotest::WaitFor([&] { return audio.GetSessionsStarted() == 2; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  audio.Stop();
  peer.WaitOutput([](const std::string& text) { return text.find("REQ TEARDOWN") != std::string::npos; });
  const std::string output = peer.Stop();
  size_t plays = 0;
  size_t teardowns = 0;
  for (size_t at = output.find("REQ PLAY"); at != std::string::npos; at = output.find("REQ PLAY", at + 1)) ++plays;
  for (size_t at = output.find("REQ TEARDOWN"); at != std::string::npos; at = output.find("REQ TEARDOWN", at + 1)) {
    ++teardowns;
  }
  EXPECT_EQ(2u, plays) << output;
  EXPECT_EQ(1u, teardowns) << output;
}

}  // namespace

namespace {

std::unique_ptr<CKTMSG> RelayedStart(const char* host, uint16_t port) {
  uint8_t id[kTURNStreamIdBytes] = {7, 7, 7};
  auto* stream = new CTURNStream(host, port, id, 1, 0);
  auto message = std::make_unique<CKTMSG>(0, CRTSPAudio::kCodeRelayedAudioStream, 0, 0);
  message->WriteI32(1);
  audiotest::Profile("", kAudioCodecMuLaw, 0).Write(*message, nullptr);
  stream->WriteToMessage(message.get());
  stream->Release();
  message->WriteI32(12);
  message->WriteI32(-1);
  message->Rewind();
  return message;
}

// A relayed stream connects only to a host of the relay lists (here the controller's table).
TEST_F(RTSPAudioTest, RelayedStreamOnlyFromListedRelays) {
  CRTSPAudio audio(&server_, nullptr);
  audio.HandleMessage(RelayedStart("10.9.9.9", 1443).get());
  EXPECT_FALSE(audio.IsReceiving());
  const auto whole = RelayedStart("127.0.0.1", audiotest::FreeUdpPort());
  auto cut = whole->Clone();
  cut->SetLength(whole->GetLength() - 6);
  cut->Rewind();
  audio.HandleMessage(cut.get());
  EXPECT_FALSE(audio.IsReceiving());
  uint8_t table[kSTUNServerTableBytes] = {};
  table[0] = 1;
  STUNAddressRecord relay{};
  STUN_MakeAddrImage(audiotest::kLoopback, 1443, relay.address);
  relay.length = kSTUNAddrImageBytes;
  relay.family = kSTUNFamilyIPv4;
  STUN_WriteAddressRecord(relay, table + 8);
  STUN_SetServerTable(table);
  audio.HandleMessage(whole.get());
  EXPECT_TRUE(audio.IsReceiving());
  EXPECT_EQ(CRTSPAudio::kContextRelayed, audio.GetContext());
  audio.Stop();
  STUN_ClearServerTable();
}

}  // namespace

namespace {

std::mutex g_linesLock;
std::vector<std::string>* g_lines = nullptr;
void KeepLine(const char* line) {
  std::lock_guard<std::mutex> lock(g_linesLock);
  if (g_lines != nullptr) g_lines->push_back(line);
}

// The start trace names the camera without its login.
TEST_F(RTSPAudioTest, StartTraceDropsTheLoginFromTheURL) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g_linesLock);
    g_lines = &lines;
  }
  SetLogObserver(KeepLine);
  CRTSPAudio audio(&server_, nullptr);
  audiotest::ReceiveFields fields;
  const std::string url = "rtsp://door:s3cr3t@127.0.0.1:" + std::to_string(audiotest::FreeUdpPort()) + "/a@b";
  audio.HandleMessage(audiotest::StartMessage(1, audiotest::Profile(url, kAudioCodecMuLaw, 0), fields).get());
  audio.Stop();
  SetLogObserver(nullptr);
  std::lock_guard<std::mutex> lock(g_linesLock);
  g_lines = nullptr;
  bool named = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(std::string::npos, line.find("s3cr3t")) << line;
    named = named || line.find("Starting RTSP Stream from rtsp://127.0.0.1:") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

}  // namespace

namespace {

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A camera that resets every connection: retried with growing pauses, never hundreds of
// times, and a stop ends the pause at once.
TEST_F(RTSPAudioTest, RefusingCameraIsRetriedWithPausesAndStopsAtOnce) {
  kttest::PythonPeer peer("tools/peers/rtsp/scripted_rtsp_server.py", {"--case", "refuse"});
  ASSERT_TRUE(peer.Started());
  const std::string url = "rtsp://127.0.0.1:" + peer.FirstLine() + "/cam";
  CRTSPAudio audio(&server_, nullptr);
  audiotest::ReceiveFields fields;
  audio.HandleMessage(audiotest::StartMessage(1, audiotest::Profile(url, kAudioCodecMuLaw, 0), fields).get());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const auto before = std::chrono::steady_clock::now();
  audio.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
  // A connection the client made may still wait in the server's backlog for its turn.
  peer.WaitOutput([&](const std::string& text) { return CountOf(text, "REFUSED") >= audio.GetSessionsStarted(); });
  const std::string output = peer.Stop();
  // 0, 0.5 and 1.5 s: two or three connections.
  EXPECT_GE(CountOf(output, "REFUSED"), 2u) << output;
  EXPECT_LE(CountOf(output, "REFUSED"), 3u) << output;
  EXPECT_EQ(CountOf(output, "REFUSED"), audio.GetSessionsStarted());
}

// A camera whose DESCRIBE reply comes after 5 s: the exchange gives up and a new session
// follows; a stop while the thread sits in that exchange returns at once and frees nothing
// the thread still uses (ASan).
TEST_F(RTSPAudioTest, LateDescribeReplyEndsTheSessionAndAStopDoesNotWaitForIt) {
  kttest::PythonPeer peer("tools/peers/rtsp/scripted_rtsp_server.py", {"--case", "describe_late"});
  ASSERT_TRUE(peer.Started());
  const std::string url = "rtsp://127.0.0.1:" + peer.FirstLine() + "/cam";
  CRTSPAudio audio(&server_, nullptr);
  audiotest::ReceiveFields fields;
  audio.HandleMessage(audiotest::StartMessage(1, audiotest::Profile(url, kAudioCodecMuLaw, 0), fields).get());
  EXPECT_TRUE(audiotest::WaitFor([&] { return audio.GetSessionsStarted() >= 2; }, 9000))
      << "no new session after the reply's 5 s";
  // The second session waits in its DESCRIBE now.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto before = std::chrono::steady_clock::now();
  audio.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
  EXPECT_FALSE(audio.IsReceiving());
  peer.WaitOutput([](const std::string& text) { return CountOf(text, "LATE DESCRIBE") >= 2; });
  const std::string output = peer.Stop();
  EXPECT_EQ(CountOf(output, "LATE DESCRIBE"), 2u) << output;
  EXPECT_EQ(CountOf(output, "REQ SETUP"), 0u) << "a late reply is no answer to a later request: " << output;
}

}  // namespace

namespace {

// ffmpeg's mu-law tone of 1000 Hz, to a group through 127.0.0.1 (joined there) or to a
// unicast port: the receiver plays it.
void ExpectFfmpegToneHeard(bool multicast) {
  kttest::FakeWaveBackend wave;
  CRTSPServer server;
  PlayedAudio played;
  server.AddPlaybackProcessor(&played);
  {
    const uint16_t port = FreeUdpPort();
    CRTSPAudio audio(&server, nullptr);
    ReceiveFields fields;
    fields.context = multicast ? CRTSPAudio::kContextMulticast : 0;
    fields.localPort = port;
    if (multicast) {
      fields.group = 0x220CFFEF;  // 239.255.12.34
      fields.interfaceAddress = kLoopback;
    }
    audio.HandleMessage(StartMessage(1, Profile("", kAudioCodecMuLaw, 0), fields).get());
    ASSERT_GE(audio.GetSocket(), 0);
    const std::string target = multicast ? "rtp://239.255.12.34:" + std::to_string(port) +
                                               "?ttl=0&localaddr=127.0.0.1&pkt_size=172"
                                         : "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=172";
    ASSERT_TRUE(SendPcmuTone({"-sdp_file", "/dev/null", target}));
    EXPECT_TRUE(WaitFor([&] { return played.Count() >= 16000; }, 3000)) << played.Count();
    EXPECT_NEAR(1000, DominantHz(played.Samples()), 10);
    audio.Stop();
  }
  server.RemovePlaybackProcessor(&played);
}

TEST_F(RTSPAudioTest, FfmpegToneToAUnicastPortIsPlayed) { ExpectFfmpegToneHeard(false); }

// The inner case exists only inside the namespace netns_run.py makes (KT_NETNS_INNER names
// its layout), so outside it it is neither listed nor reported as skipped.
const bool kInnerRegistered = [] {
  const char* layout = std::getenv("KT_NETNS_INNER");
  if (layout == nullptr || std::string(layout) != "isolated") return false;
  class Inner : public ::testing::Test {
   public:
    void TestBody() override { ExpectFfmpegToneHeard(true); }
  };
  ::testing::RegisterTest("RTSPAudioNetnsInner", "MulticastOnLoopback", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new Inner(); });
  return true;
}();

// The multicast path in a network namespace of its own holding only loopback: the group is
// joined on 127.0.0.1 there, with no route and no other interface to fall back on.
TEST(RTSPAudioNetns, MulticastInAnIsolatedNetworkNamespace) {
  bool ok = false;
  const std::string output = kttest::RunPython(
      "tools/peers/netns_run.py",
      {"isolated", platform::ExecutablePath(), "--gtest_filter=RTSPAudioNetnsInner.MulticastOnLoopback"}, &ok);
  ASSERT_EQ(output.find("namespaces unavailable"), std::string::npos)
      << "this test needs network namespaces (unshare of util-linux, run as root or with user namespaces)";
  EXPECT_TRUE(ok) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace

namespace {

struct ToneAtOutput {
  double hz = 0;
  double tolerance = 0;
  int loudMs = 0;
};

// numpy's FFT peak of a raw 16-bit mono file at `rate` and its loud 10 ms blocks (above 5 %
// of full scale). The peak is held to one bin of the file or, when coarser, to one over the
// tone's own length: a short tone in a long file cannot be told apart more finely.
// The device's waits for a late feed are taken out first: they delay the samples, lose none.
::testing::AssertionResult MeasureTone(const std::string& played, int rate, ToneAtOutput* tone) {
  const std::string raw = played + ".kept";
  {
    std::ifstream in(played, std::ios::binary);
    const std::vector<uint8_t> samples((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> kept = kttest::WithoutSilentRuns(samples);
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(kept.data()),
                                               static_cast<std::streamsize>(kept.size()));
  }
  bool ok = false;
  const std::string spectrum = kttest::RunPython("tools/oracles/sound_tools.py", {"spectrum", raw, std::to_string(rate)}, &ok);
  if (!ok) return ::testing::AssertionFailure() << spectrum;
  const long bytes = static_cast<long>(std::ifstream(raw, std::ios::binary | std::ios::ate).tellg());
  if (bytes <= 0) return ::testing::AssertionFailure() << "nothing in " << raw;
  const std::string levels =
      kttest::RunPython("tools/oracles/sound_tools.py", {"peak_levels", raw, std::to_string(rate / 100 * 2)}, &ok);
  if (!ok) return ::testing::AssertionFailure() << levels;
  std::istringstream stream(levels);
  int level = 0;
  int loud = 0;
  while (stream >> level) loud += level > 5 ? 1 : 0;
  if (loud == 0) return ::testing::AssertionFailure() << "no tone in " << raw;
  tone->hz = std::stod(spectrum);
  tone->loudMs = loud * 10;
  tone->tolerance = std::max(static_cast<double>(rate) / static_cast<double>(bytes / 2), 100.0 / loud);
  return ::testing::AssertionSuccess();
}

// Inside a process of its own (SDL picks its audio driver once a process): the viewer's
// player on SDL's disk driver, fed by the receiver from one GStreamer mount for about two
// seconds; prints how many 16 kHz samples went to the player.
void PlayMountIntoTheDiskDriver() {
  const char* mount = std::getenv("KT_SDL_DISK_MOUNT");
  ASSERT_NE(mount, nullptr);
  SpreadRTPPorts();
  const int codecKind = std::string(mount) == "/opus" ? kAudioCodecOpus : kAudioCodecMuLaw;
  CClientAudioPlayer player;
  SetClientAudioPlayer(&player);
  ASSERT_TRUE(player.HasDevice());
  {
    CRTSPServer server;
    PlayedAudio played;
    server.AddPlaybackProcessor(&played);
    kttest::PythonPeer gst("tools/peers/rtsp/gst_rtsp_server.py", {});
    ASSERT_TRUE(gst.Started()) << "GStreamer's RTSP server: " << gst.StartFailure(kGstPackages);
    const std::string url = "rtsp://127.0.0.1:" + gst.FirstLine() + mount;
    CRTSPAudio audio(&server, nullptr);
    ReceiveFields fields;
    fields.volume = 100;
    const bool burst = std::string(mount) == "/burst";
    audio.HandleMessage(StartMessage(1, Profile(url, codecKind, burst ? 0 : 1, 0, url + "/stream=0"), fields).get());
    if (burst) {
      // One second of packets, then silence: the player drains everything before the stop.
      EXPECT_TRUE(WaitFor([&] { return played.Count() >= 14000; }, 15000)) << played.Count();
      // On a loaded machine the mixing can lag: the stop waits until it took everything.
      WaitFor([&] { return player.QueuedBlocks() == 0; }, 15000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    } else {
      EXPECT_TRUE(WaitFor([&] { return played.Count() >= 32000; }, 15000)) << played.Count();
    }
    audio.Stop();
    std::printf("PLAYED %zu\n", played.Count());
    // What the player still holds drains into the file before it closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    server.RemovePlaybackProcessor(&played);
  }
  SetClientAudioPlayer(nullptr);
}

const bool kDiskInnerRegistered =
    RegisterInnerCase("KT_SDL_DISK_MOUNT", "RTSPAudioDiskInner", "PlayMount", PlayMountIntoTheDiskDriver);

// What reaches the sound output: SDL's disk driver writes the player's 48 kHz output to a
// file, and numpy's FFT of it finds each mount's tone within a bin; for the one-second burst
// (PCMU) the loud part lasts as long as what the receiver handed the player.
TEST(RTSPAudioSoundOutput, DiskDriverOutputHoldsTheMountsToneForAsLongAsItWasPlayed) {
  const std::pair<const char*, int> mounts[] = {{"/burst", 1000}, {"/opus", 440}};
  for (const auto& [mount, hz] : mounts) {
    SCOPED_TRACE(mount);
    kttest::TempDir work;
    const std::string out = work.File("played48.raw");
    std::string output;
    ASSERT_TRUE(RunInnerCase("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + out + "' KT_SDL_DISK_MOUNT=" + mount,
                             "RTSPAudioDiskInner.PlayMount", &output));
    size_t played = 0;
    const size_t at = output.find("PLAYED ");
    ASSERT_NE(at, std::string::npos) << output;
    played = std::stoul(output.substr(at + 7));
    ASSERT_GE(played, 14000u);
    ToneAtOutput tone;
    ASSERT_TRUE(MeasureTone(out, 48000, &tone));
    EXPECT_NEAR(tone.hz, hz, tone.tolerance);
    if (std::string(mount) == "/burst") {
      EXPECT_NEAR(tone.loudMs, played / 16.0, 30.0) << "ms of tone at the output against ms played";
    }
  }
}

}  // namespace

namespace {

struct GstBackChannelCase {
  const char* mount;
  int codecKind;
  int payloadType;
  uint32_t step;  // RTP clock units a 20 ms frame
  int clockRate;
};

// Nanoseconds of decoded audio in the peer's "BCPCM pts= length=" lines.
int64_t DecodedNs(const std::string& output) {
  int64_t total = 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    long long at = 0;
    long long length = 0;
    if (std::sscanf(line.c_str(), "BCPCM pts=%lld length=%lld", &at, &length) == 2) total += length;
  }
  return total;
}

// GStreamer's ONVIF server as the camera: the back-channel's packets arrive (pad probe on its
// RTP) with consecutive sequence numbers, timestamps advancing at the payload's clock, the
// marker, and the SSRC the client sends with; its decoder (appsink) gives 20 ms of sound a packet,
// as long as the RTP timestamps span.
TEST_F(RTSPAudioTest, GStreamerOnvifBackChannelGetsThePayloadClockAndOneSSRC) {
  const GstBackChannelCase cases[] = {{"/pcmu", kAudioCodecMuLaw, 0, 160, 8000},
                                     {"/opusbc", kAudioCodecOpus, 96, 960, 48000}};
  for (const GstBackChannelCase& c : cases) {
    SCOPED_TRACE(c.mount);
    kttest::TempDir work;
    kttest::PythonPeer gst("tools/peers/rtsp/gst_rtsp_server.py", {"--onvif", "--wav", work.File("bc.wav")});
    ASSERT_TRUE(gst.Started()) << "GStreamer's RTSP server: " << gst.StartFailure(kGstPackages);
    const std::string url = "rtsp://127.0.0.1:" + gst.FirstLine() + c.mount;
    CRTSPAudio audio(&server_, nullptr);
    audio.HandleMessage(BackChannelStart(Profile(url, c.codecKind, 0, c.payloadType, url + "/stream=1")).get());
    ASSERT_TRUE(WaitFor([&] { return audio.IsBackChannelAttached(); }, 15000));
    const uint32_t ssrc = audio.GetBackChannelSSRC();
    // 30 frames of a 500 Hz tone, paced as the microphone gives them (on a schedule, so that
    // a late wake-up on a loaded machine does not stretch the run).
    int16_t frame[320];
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < 30; ++n) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * n));
      for (int i = 0; i < 320; ++i) {
        frame[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * (n * 320 + i) / 16000.0));
      }
      server_.OnRecordedAudio(0, reinterpret_cast<const uint8_t*>(frame), sizeof frame);
    }
    // The server's pipeline takes the last packets before the TEARDOWN.
    gst.WaitOutput([](const std::string& text) {
      return CountOf(text, "BCRTP") >= 30 && DecodedNs(text) >= 30 * int64_t{20000000};
    }, kttest::ScaledMs(15000));
    audio.HandleMessage(ModeMessage(CRTSPAudio::kCodeBackChannel, 0).get());
    const std::string output = gst.Stop();
    std::istringstream lines(output);
    std::string line;
    std::vector<std::array<uint32_t, 4>> rtp;  // seq, ts, marker, ssrc
    while (std::getline(lines, line)) {
      unsigned seq = 0, ts = 0, marker = 0, sender = 0;
      if (std::sscanf(line.c_str(), "BCRTP seq=%u ts=%u m=%u ssrc=%x", &seq, &ts, &marker, &sender) == 4) {
        rtp.push_back({seq, ts, marker, sender});
      }
    }
    ASSERT_EQ(rtp.size(), 30u) << output;
    for (size_t i = 0; i < rtp.size(); ++i) {
      // The server's RTP session renumbers the sequence from a base of its own; the start at 0
      // is checked against the scripted server.
      EXPECT_EQ(static_cast<uint16_t>(rtp[i][0] - rtp[0][0]), i) << "consecutive sequence numbers";
      EXPECT_EQ(rtp[i][1] - rtp[0][1], i * c.step) << "timestamp at the payload's clock";
      EXPECT_EQ(rtp[i][2], 1u) << "marker on every packet";
      EXPECT_EQ(rtp[i][3], ssrc);
    }
    // The decoder's buffers are stamped on arrival, which a loaded machine delays: their length
    // is the samples decoded, summed since PCMU may split or join frames into buffers of its
    // own size; the last packet's 20 ms follow its timestamp.
    const double spanNs = (rtp.back()[1] - rtp.front()[1] + c.step) * 1e9 / c.clockRate;
    EXPECT_NEAR(static_cast<double>(DecodedNs(output)), spanNs, 1e6)
        << "decoded sound against the RTP timestamps' span, 20 ms per packet\n" << output;
    if (c.codecKind == kAudioCodecMuLaw) {
      EXPECT_NE(output.find("WAV bytes="), std::string::npos) << output;
    }
  }
}

}  // namespace

namespace {

// Inside a process of its own on SDL's disk driver: the back-channel to the camera that
// KT_SDL_MIC_URL names, fed by the media server's microphone (SDL_DISKAUDIOFILEIN) until the
// file has been read; prints the SSRC the packets carry.
void SendDiskMicrophoneToTheCamera() {
  const char* url = std::getenv("KT_SDL_MIC_URL");
  ASSERT_NE(url, nullptr);
  SpreadRTPPorts();
  CRTSPServer server;
  PlayedAudio captured;
  server.AddCaptureProcessor(&captured);
  {
    CRTSPAudio audio(&server, nullptr);
    audio.HandleMessage(BackChannelStart(Profile(url, kAudioCodecMuLaw, 0, 0, std::string(url) + "/stream=1")).get());
    ASSERT_TRUE(WaitFor([&] { return audio.IsBackChannelAttached(); }, 15000));
    std::printf("SSRC %08x\n", audio.GetBackChannelSSRC());
    std::fflush(stdout);
    // The 2 s file and a little of the silence after it, then time for the camera's
    // pipeline to take the last packets.
    EXPECT_TRUE(WaitFor([&] { return captured.Count() >= 32000 + 3200; }, 20000)) << captured.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    audio.HandleMessage(ModeMessage(CRTSPAudio::kCodeBackChannel, 0).get());
    EXPECT_FALSE(audio.HasBackChannel());
  }
  server.RemoveCaptureProcessor(&captured);
}

const bool kMicInnerRegistered =
    RegisterInnerCase("KT_SDL_MIC_URL", "RTSPAudioMicInner", "BackChannel", SendDiskMicrophoneToTheCamera);

// The microphone end to end: SDL's disk driver reads a 2 s tone of 600 Hz as the microphone,
// the media server hands it to the back-channel, and GStreamer's ONVIF camera receives it:
// one SSRC, consecutive sequence numbers, steps of 160 and the marker on every packet; its
// decoded PCMU holds the tone (numpy's FFT, within a bin) for as long as the file lasts.
TEST(RTSPAudioMicrophone, DiskDriverMicrophoneReachesTheCamerasBackChannel) {
  kttest::TempDir work;
  bool ok = false;
  kttest::RunPython("tools/peers/opus_receivers.py", {"tone", work.File("mic.raw"), "2", "600"}, &ok);
  ASSERT_TRUE(ok) << "ffmpeg (package ffmpeg) made no tone";
  kttest::PythonPeer gst("tools/peers/rtsp/gst_rtsp_server.py", {"--onvif", "--wav", work.File("bc.wav")});
  ASSERT_TRUE(gst.Started()) << "GStreamer's RTSP server: " << gst.StartFailure(kGstPackages);
  const std::string url = "rtsp://127.0.0.1:" + gst.FirstLine() + "/pcmu";
  // The child checks leaks with the system-library suppressions: SDL loses an entry of its
  // capture device list inside itself when the recorder counts the devices.
  std::string output;
  ASSERT_TRUE(RunInnerCase("LSAN_OPTIONS=suppressions='" + kttest::SourceDir() +
                               "/tests/support/lsan_system_libraries.supp':print_suppressions=0"
                               " SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" +
                               work.File("ignored.raw") + "' SDL_DISKAUDIOFILEIN='" + work.File("mic.raw") +
                               "' KT_SDL_MIC_URL=" + url,
                           "RTSPAudioMicInner.BackChannel", &output));
  unsigned ssrc = 0;
  const size_t at = output.find("SSRC ");
  ASSERT_NE(at, std::string::npos) << output;
  std::sscanf(output.c_str() + at, "SSRC %x", &ssrc);
  const std::string log = gst.Stop();

  std::istringstream lines(log);
  std::string line;
  std::vector<std::array<uint32_t, 4>> rtp;  // seq, ts, marker, ssrc
  while (std::getline(lines, line)) {
    unsigned seq = 0, ts = 0, marker = 0, sender = 0;
    if (std::sscanf(line.c_str(), "BCRTP seq=%u ts=%u m=%u ssrc=%x", &seq, &ts, &marker, &sender) == 4) {
      rtp.push_back({seq, ts, marker, sender});
    }
  }
  // 100 frames of the file, and the silence after it until the stop.
  ASSERT_GE(rtp.size(), 100u) << log;
  for (size_t i = 0; i < rtp.size(); ++i) {
    EXPECT_EQ(static_cast<uint16_t>(rtp[i][0] - rtp[0][0]), i) << "consecutive sequence numbers";
    EXPECT_EQ(rtp[i][1] - rtp[0][1], i * 160) << "timestamp at the payload's clock";
    EXPECT_EQ(rtp[i][2], 1u) << "marker on every packet";
    EXPECT_EQ(rtp[i][3], ssrc);
  }

  // The camera's decoded samples (8 kHz) out of its WAV file.
  std::ifstream wav(work.File("bc.wav"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos) << log;
  std::ofstream(work.File("bc.raw"), std::ios::binary) << bytes.substr(data + 8);
  ToneAtOutput tone;
  ASSERT_TRUE(MeasureTone(work.File("bc.raw"), 8000, &tone));
  EXPECT_NEAR(tone.hz, 600.0, tone.tolerance);
  EXPECT_NEAR(tone.loudMs, 2000.0, 40.0) << "ms of tone at the camera against the file's";
}

}  // namespace

namespace {

uint8_t MuLawOf(int sample) {
  const int sign = sample < 0 ? 0x80 : 0;
  int magnitude = std::min(std::abs(sample), 32635) + 0x84;
  int exponent = 7;
  for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

// `count` PCMU packets of a 1000 Hz tone (160 samples each) as data packets (20125) of a
// relayed stream, header and body back to back, for stream_peer.py's dump item.
void WriteToneDump(const std::string& path, int count) {
  std::ofstream out(path, std::ios::binary);
  for (int n = 0; n < count; ++n) {
    uint8_t rtp[12 + 160] = {0x80, 0x00};
    rtp[2] = static_cast<uint8_t>(n >> 8);
    rtp[3] = static_cast<uint8_t>(n);
    const uint32_t timestamp = static_cast<uint32_t>(n * 160);
    for (int i = 0; i < 4; ++i) rtp[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    rtp[8] = 0x12;
    for (int i = 0; i < 160; ++i) {
      rtp[12 + i] = MuLawOf(static_cast<int>(12000 * std::sin(2 * M_PI * 1000 * (n * 160 + i) / 8000.0)));
    }
    const int32_t payload = sizeof rtp;
    const uint16_t sink = 0, code = 20125;
    const int32_t length = 4 + payload;  // 172 is a multiple of 4: no padding
    out.write(reinterpret_cast<const char*>(&sink), 2);
    out.write(reinterpret_cast<const char*>(&code), 2);
    out.write(reinterpret_cast<const char*>(&length), 4);
    out.write(reinterpret_cast<const char*>(&payload), 4);
    out.write(reinterpret_cast<const char*>(rtp), sizeof rtp);
  }
}

// Context 7 end to end: the relayed stream's far end (a listed relay) sends a PCMU packet
// every 20 ms; the receiver plays the tone.
TEST_F(RTSPAudioTest, RelayedStreamPlaysTheTonesItCarries) {
  kttest::TempDir work;
  WriteToneDump(work.File("tone.dump"), 100);
  kttest::PythonPeer peer("tools/peers/route_peers/stream_peer.py",
                          {"--script", "ready,dump:" + work.File("tone.dump") + ":20,sleep:3000", "--connections", "1"});
  ASSERT_TRUE(peer.Started());
  const uint16_t port = static_cast<uint16_t>(std::atoi(peer.FirstLine().c_str()));
  uint8_t table[kSTUNServerTableBytes] = {};
  table[0] = 1;
  STUNAddressRecord relay{};
  STUN_MakeAddrImage(audiotest::kLoopback, port, relay.address);
  relay.length = kSTUNAddrImageBytes;
  relay.family = kSTUNFamilyIPv4;
  STUN_WriteAddressRecord(relay, table + 8);
  STUN_SetServerTable(table);
  {
    CRTSPAudio audio(&server_, nullptr);
    audio.HandleMessage(RelayedStart("127.0.0.1", port).get());
    ASSERT_TRUE(audio.IsReceiving());
    EXPECT_TRUE(WaitFor([&] { return played_.Count() >= 24000; }, 10000)) << played_.Count();
    EXPECT_NEAR(1000, DominantHz(played_.Samples()), 10);
    audio.Stop();
  }
  STUN_ClearServerTable();
  EXPECT_NE(peer.Stop().find("OPEN role="), std::string::npos);
}

}  // namespace

namespace {

// Context 1 end to end: the mapped socket from the relay of the list (relay.py), then the
// controller's sub-code 3 naming the relay path's far end (relay_path_peer.py), which
// answers the start-up packet with a PCMU tone every 20 ms; the receiver plays it.
// `ownRelay`: the far end is reached straight and both directions go through relay.py's
// opcode 24 forwarding (the far end told our path as the controller would); otherwise the
// far end sits behind a relay of its own, which relay_path_peer.py stands in for.
void PlayRemoteTone(CRTSPServer* server, PlayedAudio* played, bool ownRelay) {
  kttest::PythonPeer relay("tools/peers/relay/relay.py", {"--host", "127.0.0.2"});
  ASSERT_TRUE(relay.Started());
  kttest::TempDir work;
  const std::string ourPath = work.File("path_a.hex");
  std::vector<std::string> farArgs = {"--pcmu", "100"};
  if (ownRelay) farArgs.insert(farArgs.end(), {"--peer-path", ourPath});
  kttest::PythonPeer far("tools/peers/rtsp/relay_path_peer.py", farArgs);
  ASSERT_TRUE(far.Started());
  const uint16_t farPort = static_cast<uint16_t>(std::stoi(far.FirstLine()));
  const uint16_t relayPort = static_cast<uint16_t>(std::stoi(relay.FirstLine()));
  uint8_t table[kSTUNServerTableBytes] = {};
  table[0] = 1;
  STUNAddressRecord entry{};
  STUN_MakeAddrImage(0x0200007F, relayPort, entry.address);
  entry.length = kSTUNAddrImageBytes;
  entry.family = kSTUNFamilyIPv4;
  STUN_WriteAddressRecord(entry, table + 8);
  STUN_SetServerTable(table);
  STUN_SetNetworkState(kNetInitialize);
  {
    CRTSPAudio audio(server, nullptr);
    ReceiveFields fields;
    fields.context = CRTSPAudio::kContextRemote;
    fields.streamId = 55;
    audio.HandleMessage(StartMessage(1, Profile("", kAudioCodecMuLaw, 0), fields).get());
    // Nothing plays before the controller names the sender.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(audio.GetSessionsStarted(), 0u);
    CKTMSG remote(0, CRTSPAudio::kCodeStreamAddress, 0, 0);
    std::vector<uint8_t> path(kSTUNPathRecordBytes);
    STUN_MakeAddrImage(kLoopback, farPort, path.data());
    if (ownRelay) {
      STUN_MakeAddrImage(kLoopback, farPort, path.data() + kSTUNAddrImageBytes);
    } else {
      // Our datagrams go to the far end's relay wrapped, its media comes back from there.
      STUN_MakeAddrImage(127u | 9u << 24, 5000, path.data() + kSTUNAddrImageBytes);
    }
    remote.WriteBytesPadded(path.data(), kSTUNPathRecordBytes);
    remote.Rewind();
    audio.Start(3, &remote);
    if (ownRelay) {
      // Our path names the relay (first half) and the address it saw us at (second half).
      const uint8_t* pathA = audio.GetPathA();
      ASSERT_EQ(STUN_ImageAddress(pathA), 0x0200007Fu);
      ASSERT_EQ(STUN_ImagePort(pathA), relayPort);
      std::string hex;
      char digits[3];
      for (int i = 0; i < kSTUNPathRecordBytes; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", pathA[i]);
        hex += digits;
      }
      const std::string partial = ourPath + ".part";
      std::ofstream(partial) << hex << "\n";
      ASSERT_EQ(std::rename(partial.c_str(), ourPath.c_str()), 0);
    }
    EXPECT_TRUE(WaitFor([&] { return played->Count() >= 24000; }, 10000)) << played->Count();
    EXPECT_NEAR(1000, DominantHz(played->Samples()), 10);
    EXPECT_EQ(audio.GetSessionsStarted(), 1u);
    audio.Stop();
  }
  STUN_ClearServerTable();
  STUN_SetNetworkState(kNetInitialize);
  const std::string farLog = far.Stop();
  EXPECT_NE(farLog.find("STARTUP"), std::string::npos) << farLog;
  const std::string relayLog = relay.Stop();
  if (ownRelay) {
    // Start-up packets to the far end, the hello and the tone back to us.
    EXPECT_NE(relayLog.find("fwd 127.0.0.1:" + std::to_string(farPort) + " 16"), std::string::npos) << relayLog;
    EXPECT_NE(relayLog.find(" 172\n"), std::string::npos) << relayLog;
    EXPECT_EQ(farLog.find("WRAP"), std::string::npos) << "relay.py unwraps: " << farLog;
  } else {
    EXPECT_NE(farLog.find("WRAP"), std::string::npos) << farLog;
  }
}

TEST_F(RTSPAudioTest, RemoteStreamPlaysTheToneOfTheRelayPathsFarEnd) { PlayRemoteTone(&server_, &played_, false); }

TEST_F(RTSPAudioTest, RemoteStreamGoesBothWaysThroughTheListedRelaysForwarding) {
  PlayRemoteTone(&server_, &played_, true);
}

}  // namespace
