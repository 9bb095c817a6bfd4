// The media server's clients on the injected clock against loopback receivers: sequence
// numbers, the return path (hellos, readiness, the safety close), report evaluation with
// its bit-rate and frame-rate steps, audio skips, the voice-detection client, the STUN
// thread's report and self-detaches during the microphone walk.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fake_tick_source.h"
#include "fake_wave_backend.h"
#include "media_test_util.h"
#include "rtsp_client.h"
#include "rtsp_server.h"
#include "stun_nat.h"
#include "tick_clock.h"
#include "report_capture.h"
#include "test_support.h"
#include <fstream>

using namespace mediatest;

namespace {

class ClockScope {
 public:
  explicit ClockScope(uint32_t start) : clock(start) { platform::SetTickSource(&clock); }
  ~ClockScope() { platform::SetTickSource(nullptr); }
  void Advance(uint32_t ms) { clock.SetTick(clock.TickCount() + ms); }
  kttest::FakeTickSource clock;
};

RecordingEncoder* g_encoder = nullptr;
CVideoEncoder* MakeEncoder(CRTSPServer* server, uint32_t kbps) {
  g_encoder = new RecordingEncoder(server, kbps);
  return g_encoder;
}

// A client on an unbound local socket whose receiver has heard its first hello.
struct Pair {
  Pair(CRTSPServer* server, int kind, int maxRate = 0) {
    const std::vector<uint8_t> path = LocalPath(receiver.Port());
    client = std::make_unique<CRTSPClient>(server, 1, path.data(), nullptr, kind, nullptr, 0, 320, 240);
    client->BindLocalSocket(0);
    client->SetMaxFrameRate(maxRate);
    EXPECT_FALSE(client->TransmitLoop());
    EXPECT_EQ(receiver.Receive(2000), std::vector<uint8_t>(16, 0));
  }
  // The receiver sends `datagram`; the client's next readiness check reads it.
  bool Deliver(const std::vector<uint8_t>& datagram) {
    const int64_t before = client->GetBytesReceived();
    receiver.Reply(datagram);
    bool ready = false;
    WaitUntil([&] {
      ready = client->TransmitLoop();
      return client->GetBytesReceived() != before;
    });
    return ready;
  }
  void Advance(int sequence) {
    for (int i = 0; i < sequence; ++i) client->NextSequenceNumber();
  }
  UdpReceiver receiver;
  std::unique_ptr<CRTSPClient> client;
};

}  // namespace

TEST(MediaClient, SequenceNumbersWrapBefore65535AndStepRatesFollowTheTable) {
  CRTSPClient client(nullptr, 1, nullptr, nullptr, CRTSPClient::kKindAudio, nullptr, 0, 0, 0);
  EXPECT_EQ(client.NextSequenceNumber(), 0);
  EXPECT_EQ(client.NextSequenceNumber(), 1);
  EXPECT_EQ(client.NextSequenceNumber(), 2);
  for (int i = 3; i < 65534; ++i) client.NextSequenceNumber();
  EXPECT_EQ(client.NextSequenceNumber(), 65534);
  EXPECT_EQ(client.NextSequenceNumber(), 0);
  const int rates[] = {0, 15, 10, 6, 5, 3, 2, 1, 1};
  for (int step = 0; step <= 8; ++step) EXPECT_EQ(FrameRateOfStep(step), rates[step]);
  EXPECT_TRUE(client.IsAudioClient());
  EXPECT_FALSE(client.IsBusy());
  EXPECT_FALSE(client.Send(reinterpret_cast<const uint8_t*>("x"), 1, 0)) << "no socket";
  client.Close();
  EXPECT_TRUE(client.IsClosed());
  EXPECT_FALSE(client.TransmitLoop());
}

TEST(MediaClient, ReturnPathHellosReadinessAndTheSafetyClose) {
  ClockScope clock(1000);
  CRTSPServer server;
  Pair pair(&server, CRTSPClient::kKindAudio);
  EXPECT_EQ(pair.client->GetHellosSent(), 1);
  // Within 200 ms no further hello; after it one more.
  clock.Advance(150);
  EXPECT_FALSE(pair.client->TransmitLoop());
  EXPECT_TRUE(pair.receiver.Receive(50).empty());
  clock.Advance(60);
  EXPECT_FALSE(pair.client->TransmitLoop());
  EXPECT_EQ(pair.receiver.Receive(2000).size(), 16u);
  EXPECT_EQ(pair.client->GetHellosSent(), 2);

  // The receiver answers: ready, answered with a hello while under 10 bytes were received.
  EXPECT_TRUE(pair.Deliver(std::vector<uint8_t>(4, 0)));
  EXPECT_EQ(pair.receiver.Receive(2000).size(), 16u);
  EXPECT_TRUE(pair.Deliver(std::vector<uint8_t>(16, 0)));
  EXPECT_EQ(pair.receiver.Receive(2000).size(), 16u);
  EXPECT_TRUE(pair.Deliver(std::vector<uint8_t>(16, 0)));
  EXPECT_TRUE(pair.receiver.Receive(50).empty()) << "20 bytes received: no more answers";
  // Ready for 10 s after the last reception without sending anything.
  clock.Advance(10000);
  EXPECT_TRUE(pair.client->TransmitLoop());
  EXPECT_TRUE(pair.receiver.Receive(50).empty());
  clock.Advance(1);
  EXPECT_FALSE(pair.client->TransmitLoop());
  EXPECT_EQ(pair.receiver.Receive(2000).size(), 16u) << "hellos again";
  // Garbage, floods and oversized datagrams only count as receptions; an empty one reads as
  // nothing.
  EXPECT_TRUE(pair.Deliver(std::vector<uint8_t>(300, 0xAB)));
  EXPECT_EQ(pair.client->GetBytesReceived(), 36 + 256);
  for (int i = 0; i < 50; ++i) pair.receiver.Reply(std::vector<uint8_t>(16, 0x5A));
  for (int i = 0; i < 60; ++i) pair.client->TransmitLoop();
  EXPECT_EQ(pair.client->GetBytesReceived(), 36 + 256 + 50 * 16);
  pair.receiver.Reply({});
  WaitUntil([&] { return !pair.client->TransmitLoop(); }, 500);
  EXPECT_FALSE(pair.client->IsClosed());

  // 30 s without any datagram: the client closes itself and sends nothing more.
  clock.Advance(30001);
  EXPECT_FALSE(pair.client->TransmitLoop());
  EXPECT_TRUE(pair.client->IsClosed());
  EXPECT_FALSE(pair.client->Send(reinterpret_cast<const uint8_t*>("abcd"), 4, 0));
}

TEST(MediaClient, SilentReceiverIsClosedAfter30SecondsOfHellos) {
  ClockScope clock(0);
  Pair pair(nullptr, CRTSPClient::kKindVideo);
  for (int t = 0; t < 150; ++t) {
    clock.Advance(201);
    EXPECT_FALSE(pair.client->TransmitLoop());
  }
  EXPECT_TRUE(pair.client->IsClosed());
  EXPECT_EQ(pair.client->GetHellosSent(), 151) << "the first, then one each 200 ms until the close";
}

TEST(MediaClient, VideoReportsStepTheBitRateAndTheFrameRate) {
  ClockScope clock(100000);
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  server.SetVideoEncoderMaker(MakeEncoder);
  server.StartService(CRTSPServer::kServiceVideo, 256);
  ASSERT_TRUE(server.HasVideoEncoder());
  Pair pair(&server, CRTSPClient::kKindVideo);
  QoSLimits& qos = pair.client->GetQoS();
  qos = QoSLimits{1024, 256, 1024};
  ASSERT_TRUE(pair.Deliver(std::vector<uint8_t>(16, 0)));  // the first reception
  pair.Advance(1000);

  struct Step { uint32_t lag; uint32_t loss; uint32_t advanceMs; uint32_t expectRate; int expectStep; };
  const Step steps[] = {
      {40, 0, 10, 1024, 0},     // pct 114: nothing
      {50, 0, 10, 928, 0},      // pct 142: an eighth of the range
      {80, 0, 10, 256, 0},      // pct 228: 1000 kbit/s, not below the minimum
      {80, 0, 10, 256, 1},      // at the minimum: the step rises instead
      {30, 40, 10, 256, 2},     // heavy loss
      {30, 6, 10, 256, 3},      // loss above 5, at the minimum: step
      {5, 0, 1000, 256, 3},     // within 3500 ms of the slow-down: nothing
      {10, 0, 3600, 256, 3},    // threshold 11 (6 fps): 110 % is not above 150
      {5, 0, 3600, 256, 2},     // speed up one step
      {5, 0, 3600, 256, 1},
      {5, 0, 3600, 256, 0},
      {10, 0, 3600, 352, 0},    // step 0 (threshold 35): the bit rate rises by an eighth
      {0, 0, 3600, 352, 0},     // no lag: nothing
  };
  for (const Step& s : steps) {
    clock.Advance(s.advanceMs);
    pair.Deliver(Report(100000, 1000 - s.lag, s.loss));
    EXPECT_EQ(qos.current, s.expectRate) << "lag " << s.lag << " loss " << s.loss;
    EXPECT_EQ(pair.client->GetFrameRateStep(), s.expectStep) << "lag " << s.lag << " loss " << s.loss;
  }
  EXPECT_EQ(g_encoder->rates.back(), 352u);
  // A report whose sequence field is 0 changes nothing but counts as a reception.
  const int64_t before = pair.client->GetBytesReceived();
  pair.Deliver(Report(0, 0, 500));
  EXPECT_EQ(qos.current, 352u);
  EXPECT_EQ(pair.client->GetBytesReceived(), before + 16);
  // The step capped at 8.
  pair.client->SetFrameRateStep(8);
  qos.current = qos.minimum;
  pair.Deliver(Report(0, 1, 100));
  EXPECT_EQ(pair.client->GetFrameRateStep(), 8);
}

// Reports steer the rates: a datagram from anyone but the receiver's address and port (a
// second address, or the receiver's host on another port) is dropped and counted in one
// log line, and a backlog of them neither delays the receiver's own report nor changes its
// reading: one readiness check reads past them to it.
TEST(MediaClient, ReturnPathTakesOnlyTheReceiversAddressAndPort) {
  struct Stranger {
    uint32_t address;
    size_t bytes;
  };
  const Stranger strangers[] = {{0x7F000002, 1}, {0x7F000002, 16}, {0x7F000002, 1500},
                                {0x7F000001, 1}, {0x7F000001, 16}, {0x7F000001, 1500}};
  for (const Stranger& s : strangers) {
    SCOPED_TRACE(std::to_string(s.address & 0xFF) + " " + std::to_string(s.bytes));
    ClockScope clock(100000);
    kttest::FakeWaveBackend fake;
    CRTSPServer server;
    server.SetVideoEncoderMaker(MakeEncoder);
    server.StartService(CRTSPServer::kServiceVideo, 256);
    Pair pair(&server, CRTSPClient::kKindVideo);
    QoSLimits& qos = pair.client->GetQoS();
    qos = QoSLimits{1024, 256, 1024};
    ASSERT_TRUE(pair.Deliver(std::vector<uint8_t>(16, 0)));
    pair.Advance(1000);
    const int64_t received = pair.client->GetBytesReceived();

    const int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(s.address);  // port 0: never the receiver's
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
    const sockaddr_in client = pair.receiver.LastSender();
    kttest::ReportCapture capture;
    // Heavy loss as the receiver would report it, or junk of the other sizes.
    std::vector<uint8_t> datagram = Report(100000, 1, 90);
    datagram.resize(s.bytes, 0xFF);
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(::sendto(stranger, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&client),
                         sizeof client),
                static_cast<ssize_t>(datagram.size()));
    }
    // Behind them the receiver's report of lag 50 (pct 142): an eighth of the range off.
    clock.Advance(10);
    pair.receiver.Reply(Report(100000, 1000 - 50, 0));
    EXPECT_TRUE(pair.client->TransmitLoop());
    EXPECT_EQ(qos.current, 928u) << "the receiver's report read in the same check";
    EXPECT_EQ(pair.client->GetFrameRateStep(), 0);
    EXPECT_EQ(pair.client->GetBytesReceived(), received + 16) << "only the receiver's datagram counts";
    // More of them alone change nothing and keep no client open.
    for (int i = 0; i < 200; ++i) {
      ::sendto(stranger, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&client),
               sizeof client);
    }
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(pair.client->TransmitLoop());
    ::close(stranger);
    EXPECT_EQ(qos.current, 928u);
    EXPECT_EQ(pair.client->GetBytesReceived(), received + 16);
    size_t lines = 0;
    for (const std::string& line : capture.LogLines()) {
      if (line.find("not the receiver") != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, 1u) << "one line on the frozen clock";
    // Once the receiver has been silent for 10 s, strangers do not stop the hellos.
    pair.receiver.Drain();
    clock.Advance(10001);
    ::sendto(pair.client->GetSocket(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
    EXPECT_FALSE(pair.client->TransmitLoop());
    EXPECT_EQ(pair.receiver.Receive(2000), std::vector<uint8_t>(16, 0));
  }
}

// At the last frame-rate step every further lag report changes nothing: one line a second,
// not one a report.
TEST(MediaClient, ReportsAtTheLastStepWriteThrottledLines) {
  ClockScope clock(100000);
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  server.SetVideoEncoderMaker(MakeEncoder);
  server.StartService(CRTSPServer::kServiceVideo, 256);
  Pair pair(&server, CRTSPClient::kKindVideo);
  QoSLimits& qos = pair.client->GetQoS();
  ASSERT_TRUE(pair.Deliver(std::vector<uint8_t>(16, 0)));
  pair.Advance(1000);
  qos.current = qos.minimum;
  kttest::ReportCapture capture;
  for (int i = 0; i < 40; ++i) {
    clock.Advance(1);
    pair.Deliver(Report(1, 1, 100));
  }
  EXPECT_EQ(pair.client->GetFrameRateStep(), 8);
  size_t lines = 0;
  for (const std::string& line : capture.LogLines()) {
    if (line.find("Slowing down frame rate") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 9u) << "eight steps, then one line for the rest within the second";
}

TEST(MediaClient, FrameIntervalFollowsTheMaximumAndTheStep) {
  ClockScope clock(5000);
  struct Case { int maxRate; int step; uint32_t waitMs; bool wants; };
  const Case cases[] = {
      {10, 0, 84, false}, {10, 0, 85, true},   // 85 + 15 = 100 = 1000 / 10
      {10, 3, 151, true}, {10, 3, 150, false},  // step 3: 6 fps, 1000 / 6 = 166
      {10, 1, 85, true},                        // step 1 (15) is not below the maximum 10
      {0, 2, 85, true},   {0, 2, 84, false},    // no maximum: the step's 10
      {0, 0, 0, true},    {30, 0, 0, true},     // no limit
  };
  for (const Case& c : cases) {
    Pair pair(nullptr, CRTSPClient::kKindVideo, c.maxRate);
    pair.client->SetFrameRateStep(c.step);
    ASSERT_TRUE(pair.Deliver(std::vector<uint8_t>(16, 0)));
    EXPECT_TRUE(pair.client->Send(reinterpret_cast<const uint8_t*>("frame"), 5, 0));
    clock.Advance(c.waitMs);
    EXPECT_EQ(pair.client->WantsVideoFrame(), c.wants) << c.maxRate << " " << c.step << " " << c.waitMs;
  }
  CRTSPClient audio(nullptr, 1, nullptr, nullptr, CRTSPClient::kKindAudio, nullptr, 0, 0, 0);
  EXPECT_FALSE(audio.WantsVideoFrame());
}

TEST(MediaClient, AudioLagSkipsThatClientsNextFrames) {
  ClockScope clock(0);
  Pair pair(nullptr, CRTSPClient::kKindAudio);
  ASSERT_TRUE(pair.Deliver(std::vector<uint8_t>(16, 0)));
  pair.Advance(100);
  pair.Deliver(Report(64, 75, 0));  // lag 25
  EXPECT_EQ(pair.client->GetSkipCountdown(), 15);
  int skipped = 0;
  while (!pair.client->WantsAudio()) ++skipped;
  EXPECT_EQ(skipped, 14);
  pair.Deliver(Report(64, 95, 0));  // lag 5: nothing
  EXPECT_EQ(pair.client->GetSkipCountdown(), 0);
}

TEST(MediaClient, VoiceDetectionClientSendsAStartPacketThenFlaggedAudio) {
  class Recorder : public CAudioClientVAD {
   public:
    using CAudioClientVAD::CAudioClientVAD;
    std::vector<std::vector<uint8_t>> packets;
    bool DeliverVoicePacket(const uint8_t* packet, int length) override {
      packets.emplace_back(packet, packet + length);
      return true;
    }
  };
  Recorder client(nullptr, 0x1234, nullptr, nullptr, 3, nullptr, 0, 0, 0);
  std::vector<int16_t> silence(320, 0);
  std::vector<int16_t> noise(320);
  for (int i = 0; i < 320; ++i) noise[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
  EXPECT_EQ(client.OnAudioFrame(1, silence.data(), 320, 16000, 16), 1);
  EXPECT_EQ(client.OnAudioFrame(1, noise.data(), 320, 16000, 16), 1);
  ASSERT_EQ(client.packets.size(), 3u);
  const std::vector<uint8_t> start = {0x34, 0x12, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(client.packets[0], start);
  EXPECT_EQ(client.packets[1].size(), 656u);
  EXPECT_EQ(client.packets[1][4], 2);
  EXPECT_EQ(client.packets[1][8], 0) << "silence";
  EXPECT_EQ(std::memcmp(client.packets[2].data() + 16, noise.data(), 640), 0);
  // A frame the detector cannot take (not 10, 20 or 30 ms) is flagged -1.
  EXPECT_EQ(client.OnAudioFrame(1, noise.data(), 100, 16000, 16), 1);
  EXPECT_EQ(static_cast<int8_t>(client.packets[3][8]), -1);
  // Frames beyond the scratch buffer are dropped.
  std::vector<int16_t> huge(2100, 0);
  EXPECT_EQ(client.OnAudioFrame(1, huge.data(), 2100, 16000, 16), 2);
  EXPECT_EQ(client.packets.size(), 4u);
  // Without a session the real delivery fails.
  CAudioClientVAD unsent(nullptr, 1, nullptr, nullptr, 3, nullptr, 0, 0, 0);
  EXPECT_EQ(unsent.OnAudioFrame(1, silence.data(), 320, 16000, 16), 2);
}

TEST(MediaClient, STUNThreadReportsAZeroPathAfterFiveFailures) {
  STUN_ClearServerTable();  // no relay table: every mapping attempt fails at once
  CRTSPClient client(nullptr, 5, LocalPath(9).data(), nullptr, CRTSPClient::kKindAudio, nullptr, 0, 0, 0);
  client.StartSTUNThread();
  ASSERT_TRUE(WaitUntil([&] { return !client.IsBusy(); }));
  EXPECT_EQ(client.GetSocket(), -1);
  EXPECT_FALSE(client.Send(reinterpret_cast<const uint8_t*>("x"), 1, 0));
  EXPECT_TRUE(client.TransmitLoop()) << "no socket: nothing to wait for";
}

TEST(MediaClient, AClientMayDetachItselfFromItsFrameCallback) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  UdpReceiver receiver;
  struct Leaving : public CRTSPClient {
    using CRTSPClient::CRTSPClient;
    int OnAudioFrame(int, const int16_t*, int, int, int) override {
      ++frames;
      if (frames == 2) m_server->DetachAudioClient(this);
      return 0;
    }
    bool CanDelete() override { return false; }
    std::atomic<int> frames{0};
  };
  Leaving first(&server, 1, nullptr, nullptr, 3, nullptr, 0, 0, 0);
  Leaving second(&server, 2, nullptr, nullptr, 3, nullptr, 0, 0, 0);
  ASSERT_TRUE(server.AttachAudioClient(&first));
  ASSERT_TRUE(server.AttachAudioClient(&second));
  server.AttachLocalAudioClient(3, LocalPath(receiver.Port()).data(), 0, 2, 2 | 4);
  fake.Capture(std::vector<uint8_t>(640, 1));
  ASSERT_TRUE(WaitUntil([&] { return second.frames.load() == 1; }));
  EXPECT_FALSE(receiver.Receive(2000).empty());
  fake.Capture(std::vector<uint8_t>(640, 2));
  ASSERT_TRUE(WaitUntil([&] { return server.GetClientCount() == 1; }));
  EXPECT_EQ(second.frames.load(), 2) << "the walk went on after the first detached itself";
  EXPECT_FALSE(receiver.Receive(2000).empty()) << "and reached the raw client";
  EXPECT_TRUE(server.HasRecorder());
  StreamAddress(7).I32(3).To(server);
  EXPECT_FALSE(server.HasRecorder());
}

namespace {

std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace

// espeak-ng speech between ffmpeg-made silences through the microphone walk: one start
// packet, then a 656-byte packet per frame carrying the frame and the detector's verdict.
TEST(MediaClient, VoiceDetectionFlagsSpeechBetweenSilences) {
  kttest::TempDir work;
  bool ok = false;
  kttest::RunPython("tools/fixtures/speech.py", {work.File("speech.raw"), "16000", "Open the garage door please"}, &ok);
  ASSERT_TRUE(ok) << "espeak-ng and ffmpeg make the speech";
  kttest::RunPython("tools/peers/opus_receivers.py", {"silence", work.File("silence.raw"), "0.6"}, &ok);
  ASSERT_TRUE(ok);
  const std::vector<int16_t> silence = ReadRaw(work.File("silence.raw"));
  const std::vector<int16_t> speech = ReadRaw(work.File("speech.raw"));
  ASSERT_EQ(silence.size(), 9600u);
  std::vector<int16_t> all = silence;
  all.insert(all.end(), speech.begin(), speech.end());
  all.insert(all.end(), silence.begin(), silence.end());
  all.resize(all.size() / 320 * 320);

  class Recorder : public CAudioClientVAD {
   public:
    using CAudioClientVAD::CAudioClientVAD;
    bool CanDelete() override { return false; }
    std::vector<std::vector<uint8_t>> packets;
    bool DeliverVoicePacket(const uint8_t* packet, int length) override {
      packets.emplace_back(packet, packet + length);
      return true;
    }
  };
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  Recorder client(&server, 0x51, nullptr, nullptr, CRTSPClient::kKindAudioFrames, nullptr, 0, 0, 0);
  ASSERT_TRUE(server.AttachAudioClient(&client));
  for (size_t at = 0; at < all.size(); at += 320) {
    server.OnRecordedAudio(1, reinterpret_cast<const uint8_t*>(all.data() + at), 640);
  }
  server.DetachAudioClient(&client);
  const size_t frames = all.size() / 320;
  ASSERT_EQ(client.packets.size(), frames + 1);
  EXPECT_EQ(client.packets[0].size(), 16u);
  EXPECT_EQ(client.packets[0][4], 1);
  std::vector<int16_t> pcm;
  std::vector<int> flags;
  for (size_t i = 1; i < client.packets.size(); ++i) {
    const std::vector<uint8_t>& packet = client.packets[i];
    ASSERT_EQ(packet.size(), 656u);
    EXPECT_EQ(packet[0], 0x51);
    EXPECT_EQ(packet[4], 2);
    flags.push_back(static_cast<int8_t>(packet[8]));
    const auto* samples = reinterpret_cast<const int16_t*>(packet.data() + 16);
    pcm.insert(pcm.end(), samples, samples + 320);
  }
  EXPECT_TRUE(pcm == all) << "the packets carry the file";
  const size_t speechStart = 9600 / 320;
  const size_t speechEnd = (9600 + speech.size()) / 320;
  int voiced = 0;
  for (size_t f = 0; f < frames; ++f) {
    if (f < speechStart || f >= speechEnd + 10) {
      EXPECT_EQ(flags[f], 0) << "silence at frame " << f;
    } else if (f < speechEnd) {
      voiced += flags[f] == 1 ? 1 : 0;
    }
  }
  EXPECT_GT(voiced, static_cast<int>(speechEnd - speechStart) / 2) << "speech is voiced";
}
