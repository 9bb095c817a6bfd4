// The media server against loopback receivers: attaching from 20300 bodies, limits,
// detaching with the purge, the microphone path (raw PCM and Opus), processors and levels,
// the video side's encoder rule and bit-rate steps.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "audiocodec.h"
#include "caplayer.h"
#include "fake_tick_source.h"
#include "fake_wave_backend.h"
#include "media_test_util.h"
#include "rtsp_server.h"
#include "tick_clock.h"

using namespace mediatest;
using platform::WaveDirection;

namespace {

// The encoder made last, kept so that tests can read what the server asked of it. A later call of
// the maker overwrites it, and the tests dereference it only while video clients are attached.
RecordingEncoder* g_encoder = nullptr;
CVideoEncoder* MakeRecordingEncoder(CRTSPServer* server, uint32_t kbps) {
  g_encoder = new RecordingEncoder(server, kbps);
  return g_encoder;
}

// Counts camera starts and stops; a lastFormat of -1 means that no start has come yet.
class Camera : public ICameraHooks {
 public:
  void StartWebcam(int formatIndex) override {
    ++starts;
    lastFormat = formatIndex;
  }
  void StopWebcam() override { ++stops; }
  int starts = 0;
  int stops = 0;
  int lastFormat = -1;
};

// A capture frame of `count` samples, a ramp from `start`.
std::vector<uint8_t> Frame(int count, int start) {
  // Samples climb by 37 from start - 10000 and wrap within -10000..9999. With start 0 the first
  // two are -10000 and -9963, and sample 541 (20017, reduced to 17) is -9983.
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    const int16_t sample = static_cast<int16_t>((start + i * 37) % 20000 - 10000);
    bytes[2 * i] = static_cast<uint8_t>(sample);
    // Low byte first. Going through uint16_t makes the shift work on the bit pattern: -10000 is
    // 0xD8F0 and is stored as F0 D8.
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
  }
  return bytes;
}

std::vector<uint8_t> Tone(int count, int offset, double hz) {
  // `offset` is the index of the first sample in the whole tone. Callers pass f * 320 so that the
  // phase runs on from frame to frame; a jump at the borders would spread energy to other
  // frequencies. At 1000 Hz a period is 16 samples.
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * (offset + i) / 16000.0));
    bytes[2 * i] = static_cast<uint8_t>(sample);
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
  }
  return bytes;
}

void AttachAudio(CRTSPServer& server, int id, int pathKind, uint16_t port, int flags, int localPort = 0) {
  // The order of the calls is the order of the fields in the body: id, path kind, local port, path
  // record, flags.
  StreamAddress(6).I32(id).I32(pathKind).I32(localPort).Bytes(LocalPath(port)).I32(flags).To(server);
}

void AttachVideo(CRTSPServer& server, int id, int pathKind, uint16_t port, int maxRate, int flags, int start = 0,
                 int minimum = 0, int maximum = 0, int format = 0) {
  // With start, minimum and maximum left at 0 the limits are invalid, so the client gets the
  // defaults 256, 256 and 1024.
  StreamAddress(4)
      .I32(format)
      .I32(id)
      .I32(pathKind)
      .I32(maxRate)
      .I32(0)
      .Bytes(LocalPath(port))
      .I32(flags)
      .I32(start)
      .I32(minimum)
      .I32(maximum)
      .To(server);
}

class AudioProbe : public CAudioProcessor {
 public:
  void ProcessAudio(const int16_t*, int count, int rate, int bits) override {
    ++blocks;
    lastCount = count;
    lastRate = rate;
    lastBits = bits;
  }
  std::atomic<int> blocks{0};
  int lastCount = 0, lastRate = 0, lastBits = 0;
};

}  // namespace

TEST(MediaServerAttach, SubCodesBuildClientsOfTheirKindAndRefuseBadBodies) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  Camera camera;
  // The hooks and the encoder maker are set before the first attach, because attaching a video
  // client is what starts the camera and makes the encoder.
  server.SetCameraHooks(&camera);
  server.SetVideoEncoderMaker(MakeRecordingEncoder);
  UdpReceiver receiver;

  AttachAudio(server, 11, 0, receiver.Port(), 4);
  AttachAudio(server, 12, 6, receiver.Port(), 0);
  AttachAudio(server, 13, 9, receiver.Port(), 0);  // unknown audio path kind: nothing
  ASSERT_EQ(server.GetClientCount(), 2);
  EXPECT_EQ(server.GetClient(0)->GetKind(), CRTSPClient::kKindAudio);
  EXPECT_EQ(server.GetClient(0)->GetAudioFlags(), 4u);
  EXPECT_EQ(server.GetClient(0)->GetFlags() & 1, 0u);
  EXPECT_EQ(server.GetClient(1)->GetKind(), CRTSPClient::kKindAudioFrames);
  // Path kind 6 yields the frame-callback kind, here a CAudioClientVAD, while kind 0 above yields
  // the plain audio kind.
  EXPECT_NE(dynamic_cast<CAudioClientVAD*>(server.GetClient(1)), nullptr);
  EXPECT_TRUE(server.HasRecorder());
  EXPECT_TRUE(server.HasEchoCanceller());

  // Video: the flag bit only for exactly 1, the frame-rate clamp, the camera format.
  struct Case { int maxRate; int flags; int expectRate; uint32_t expectFlag; };
  // Rates of 0 or less and rates above 30 become 30, while 25 and 29 are kept. Flags 3 has bit 0
  // set but is not exactly 1, so the client's flag is 0.
  const Case cases[] = {{0, 1, 30, 1}, {25, 3, 25, 0}, {60, 0, 30, 0}, {-5, 1, 30, 1}, {29, 1, 29, 1}};
  int id = 20;
  for (const Case& c : cases) {
    AttachVideo(server, id, 0, receiver.Port(), c.maxRate, c.flags, 0, 0, 0, 7);
    // A new client is appended, so the last index is the one just attached.
    CRTSPClient* client = server.GetClient(server.GetClientCount() - 1);
    ASSERT_EQ(client->GetClientId(), id);
    EXPECT_EQ(client->GetMaxFrameRate(), c.expectRate) << c.maxRate;
    EXPECT_EQ(client->GetFlags(), c.expectFlag);
    EXPECT_EQ(client->GetWidth(), 320);
    EXPECT_EQ(client->GetHeight(), 240);
    ++id;
  }
  EXPECT_EQ(server.GetCameraFormat(), 7);
  EXPECT_EQ(camera.lastFormat, 7);
  ASSERT_NE(g_encoder, nullptr);
  EXPECT_TRUE(server.HasVideoEncoder());

  const int before = server.GetClientCount();
  AttachVideo(server, 40, 4, receiver.Port(), 0, 0);  // unknown video path kind: assertion, nothing
  EXPECT_EQ(server.GetClientCount(), before);

  // Bodies cut short in every sub-code attach nothing and detach nothing.
  for (int cut = 1; cut <= 4; ++cut) {
    StreamAddress(6).I32(50).I32(0).I32(0).Bytes(LocalPath(receiver.Port())).I32(0).To(server, cut);
    StreamAddress(4).I32(0).I32(51).I32(0).I32(0).I32(0).Bytes(LocalPath(receiver.Port())).I32(0).I32(0).I32(0).I32(0).To(
        server, cut);
    StreamAddress(10).I32(0).I32(52).I32(1).I32(0).I32(0).To(server, cut);
    StreamAddress(11).I32(53).I32(0).I32(0).To(server, cut);
    // The detach bodies name clients that are attached (20 and 11), so acting on a cut body would
    // lower the count, just as a cut attach with its new id would raise it.
    StreamAddress(5).I32(20).To(server, cut);
    StreamAddress(7).I32(11).To(server, cut);
    StreamAddress(9).I32(11).To(server, cut);
  }
  // Ports outside 0..65535 and unknown sub-codes.
  StreamAddress(6).I32(54).I32(0).I32(70000).Bytes(LocalPath(receiver.Port())).I32(0).To(server);
  // The third field is the local port. Cut to 16 bits, 70000 would pass as 4464 and -1 as 65535,
  // so the range check has to see the full integer.
  StreamAddress(6).I32(55).I32(0).I32(-1).Bytes(LocalPath(receiver.Port())).I32(0).To(server);
  StreamAddress(12).I32(1).I32(2).To(server);
  StreamAddress(-3).To(server);
  EXPECT_EQ(server.GetClientCount(), before);
  // Unknown ids detach nothing.
  StreamAddress(5).I32(999).To(server);
  StreamAddress(7).I32(999).To(server);
  EXPECT_EQ(server.GetClientCount(), before);
}

TEST(MediaServerAttach, QoSLimitsAreTakenOnlyWhenValid) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  server.SetVideoEncoderMaker(MakeRecordingEncoder);
  UdpReceiver receiver;
  struct Case { int start, minimum, maximum; uint32_t current, low, high; };
  // Limits count as valid when 32 <= minimum <= start <= maximum <= 10000; three equal values
  // pass. One broken condition replaces the whole set with 256, 256, 1024: in {1000, 100, 999}
  // only the start is too high, yet the minimum of 100 is lost too.
  const Case cases[] = {
      {100, 32, 10000, 100, 32, 10000},  {20, 32, 10000, 256, 256, 1024},  {500, 600, 10000, 256, 256, 1024},
      {300, 31, 1000, 256, 256, 1024},   {300, 100, 10001, 256, 256, 1024}, {300, 500, 400, 256, 256, 1024},
      {1000, 100, 999, 256, 256, 1024}, {32, 32, 32, 32, 32, 32},          {-1, -5, -2, 256, 256, 1024},
  };
  int id = 1;
  for (const Case& c : cases) {
    AttachVideo(server, id++, 0, receiver.Port(), 0, 0, c.start, c.minimum, c.maximum);
    const QoSLimits& qos = server.GetClient(server.GetClientCount() - 1)->GetQoS();
    EXPECT_EQ(qos.current, c.current) << c.start << " " << c.minimum << " " << c.maximum;
    EXPECT_EQ(qos.minimum, c.low);
    EXPECT_EQ(qos.maximum, c.high);
  }
  // The first attach started the encoder with its start rate.
  ASSERT_NE(g_encoder, nullptr);
  // Had a later attach made another encoder, g_encoder would point to that one and show its start
  // rate instead of 100.
  EXPECT_EQ(g_encoder->startKbps, 100u);
}

TEST(MediaServerAttach, EveryAttachRefusesASeventeenthClient) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  UdpReceiver receiver;
  // Eight audio and eight video clients fill the one list of 16, so the limit is shared by both
  // kinds.
  for (int i = 0; i < 8; ++i) AttachAudio(server, i, 0, receiver.Port(), 4);
  for (int i = 8; i < 16; ++i) AttachVideo(server, i, 0, receiver.Port(), 0, 0);
  ASSERT_EQ(server.GetClientCount(), 16);
  EXPECT_EQ(server.AttachLocalAudioClient(16, LocalPath(receiver.Port()).data(), 0, 2, 0), nullptr);
  QoSLimits qos;
  EXPECT_EQ(server.AttachLocalVideoClient(16, LocalPath(receiver.Port()).data(), 0, qos, 0, 320, 240), nullptr);
  EXPECT_EQ(server.AttachSTUNAudioClient(16, LocalPath(receiver.Port()).data(), 0), nullptr);
  // Clients other parts make: refused too (the video attach used to append past the end).
  CRTSPClient extra(&server, 17, nullptr, nullptr, CRTSPClient::kKindVideo, nullptr, 0, 320, 240);
  EXPECT_FALSE(server.AttachVideoClient(&extra));
  EXPECT_FALSE(server.AttachAudioClient(&extra));
  EXPECT_EQ(server.GetClientCount(), 16);

  // Sixteen clients of mixed kinds are all served: each audio client gets a packet.
  fake.Capture(Frame(320, 0));
  // The audio clients share one receiver, so their packets are counted together until 500 ms pass
  // in silence. The video clients add nothing, because no camera frame is pushed.
  int packets = 0;
  while (!receiver.Receive(500).empty()) ++packets;
  EXPECT_EQ(packets, 8);
}

TEST(MediaServerAttach, MJPEGConnectBackHoldsTheConnectionOrFails) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  Camera camera;
  server.SetCameraHooks(&camera);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with port 0 lets the system choose a free port, which getsockname reads back
  // afterwards.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ::listen(listener, 1);
  const uint16_t port = ntohs(address.sin_port);

  // Here the server is the side that connects. The listening socket's backlog completes the
  // connection, so the attach can succeed before the test calls accept.
  AttachVideo(server, 5, 3, port, 0, 1);
  ASSERT_EQ(server.GetClientCount(), 1);
  auto* client = dynamic_cast<CMJPGClient*>(server.GetClient(0));
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->IsVideoClient());
  EXPECT_EQ(client->PushVideoFrame(CameraFrameRecord()), 1);
  EXPECT_EQ(camera.starts, 1);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  server.DetachVideoClientByID(5);
  EXPECT_EQ(server.GetClientCount(), 0);
  EXPECT_EQ(camera.stops, 1);
  char byte;
  // recv returns 0 once the other end has closed its side in order, so this shows that the detach
  // released the socket.
  EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0) << "the connection closes with the client";
  ::close(accepted);
  ::close(listener);  // now a closed port

  // Nothing listens on that port any more, so the connection fails and no client may be left in
  // the list.
  AttachVideo(server, 6, 3, port, 0, 1);
  EXPECT_EQ(server.GetClientCount(), 0);
}

TEST(MediaServerMicrophone, RawClientsGetTheFramesSamplesAsPayloadType6) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  UdpReceiver receiver;
  // Flag 2 selects raw PCM: with flag 4 alone the other tests receive Opus packets of type 101.
  AttachAudio(server, 1, 0, receiver.Port(), 2 | 4);
  ASSERT_TRUE(server.HasMicStream());
  std::vector<uint8_t> sent;
  for (int f = 0; f < 3; ++f) {
    const std::vector<uint8_t> frame = Frame(320, f * 320);
    fake.Capture(frame);
    int tos = -1;
    const RtpPacket packet = ParseRtp(receiver.Receive(2000, &tos));
    EXPECT_EQ(packet.payloadType, 6);
    EXPECT_EQ(packet.sequence, f);
    EXPECT_EQ(packet.ssrc, 0xFFFF0000u);
    EXPECT_EQ(packet.payload, frame);
    EXPECT_EQ(tos, 0xB8);
  }
  EXPECT_FALSE(server.HasAudioEncoder()) << "raw clients never make the Opus encoder";

  // Frames over 2000 samples send nothing; over the 2048-sample buffers they are dropped.
  EXPECT_TRUE(server.OnRecordedAudio(1, Frame(2001, 0).data(), 4002));
  EXPECT_TRUE(server.OnRecordedAudio(1, Frame(3000, 0).data(), 6000));
  EXPECT_TRUE(receiver.Receive(200).empty());
  // 2000 samples is the largest frame that is still sent, as 4000 payload bytes. The silence
  // checked before this shows that the packet read here is not one of the two oversized frames,
  // for which the call returned true as well.
  EXPECT_TRUE(server.OnRecordedAudio(1, Frame(2000, 0).data(), 4000));
  EXPECT_EQ(ParseRtp(receiver.Receive(2000)).payload.size(), 4000u);
}

TEST(MediaServerMicrophone, OpusPacketsCarryTheToneOneFramePer320Samples) {
  kttest::FakeWaveBackend fake;
  kttest::FakeTickSource clock(5000);
  platform::SetTickSource(&clock);
  {
    // The server has to be gone before the tick source is reset and the fake clock is destroyed,
    // hence the inner scope.
    CRTSPServer server;
    server.SetVoiceParams(2, 20);  // no cancelling: the tone arrives as captured
    UdpReceiver receiver;
    AttachAudio(server, 1, 0, receiver.Port(), 4);
    // One decoder takes the whole run in sequence, since Opus carries state from packet to packet.
    std::unique_ptr<CAudioDecoder> decoder(CreateAudioDecoder(4));
    std::vector<int16_t> decoded;
    int expectedSequence = 0;
    for (int f = 0; f < 25; ++f) {
      clock.SetTick(5000 + f * 20);
      fake.Capture(Tone(320, f * 320, 1000.0));
      const RtpPacket packet = ParseRtp(receiver.Receive(2000));
      ASSERT_EQ(packet.payloadType, 101);
      EXPECT_EQ(packet.sequence, expectedSequence++);
      EXPECT_EQ(packet.timestamp, 5000u + f * 20) << "the tick of the frame";
      // Room for 960 samples, three times what a packet should hold, so that a wrong frame length
      // shows in `got` and is not cut to fit.
      int16_t pcm[960];
      const int got = decoder->Decode(packet.payload.data(), static_cast<int>(packet.payload.size()), pcm, 960);
      ASSERT_EQ(got, 320);
      decoded.insert(decoded.end(), pcm, pcm + got);
    }
    EXPECT_TRUE(server.HasAudioEncoder());
    // The strongest frequency of the decoded second half (a DFT over 1000 and its neighbours).
    auto power = [&](double hz) {
      // Correlates the samples with a cosine and a sine and adds the squares, so the phase shift
      // of the codec does not matter. The second half has 4000 samples, which hold whole cycles of
      // the three frequencies (250 at 1000 Hz, 175 at 700, 350 at 1400), so a pure 1000 Hz tone
      // adds almost nothing to the other two.
      double re = 0, im = 0;
      for (size_t i = decoded.size() / 2; i < decoded.size(); ++i) {
        re += decoded[i] * std::cos(2 * M_PI * hz * i / 16000.0);
        im += decoded[i] * std::sin(2 * M_PI * hz * i / 16000.0);
      }
      return re * re + im * im;
    };
    // A factor of 50 in power is about 7 in amplitude, which leaves room for coding noise.
    EXPECT_GT(power(1000), 50 * power(700));
    EXPECT_GT(power(1000), 50 * power(1400));
  }
  platform::SetTickSource(nullptr);
}

TEST(MediaServerMicrophone, CancellingRunsIn160SampleBlocksAndFramesOf320) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  UdpReceiver receiver;
  AttachAudio(server, 1, 0, receiver.Port(), 4);
  ASSERT_TRUE(server.HasEchoCanceller());
  // 200-sample frames: 1000 samples give 6 blocks of 160 and 3 packets of 320.
  for (int f = 0; f < 5; ++f) EXPECT_TRUE(server.OnRecordedAudio(1, Tone(200, f * 200, 500).data(), 400));
  int packets = 0;
  while (!receiver.Receive(300).empty()) ++packets;
  // The 6 blocks are 960 samples and fill exactly 3 packets. The last 40 samples are too few for
  // another block, so no fourth packet appears.
  EXPECT_EQ(packets, 3);
}

TEST(MediaServerMicrophone, ProcessorsLevelsAndTheLevelRing) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  AudioProbe capture, playback;
  server.AddCaptureProcessor(&capture);
  server.AddCaptureProcessor(&capture);  // already present: ignored
  server.AddPlaybackProcessor(&playback);
  EXPECT_EQ(server.GetCaptureProcessorCount(), 1);
  AudioProbe many[8];
  for (auto& probe : many) server.AddCaptureProcessor(&probe);
  // `capture` holds one of the 8 places, so seven of the new probes fit and the eighth is turned
  // away. The removal loop below names that one too, and removing a processor that is not present
  // must change nothing.
  EXPECT_EQ(server.GetCaptureProcessorCount(), 8) << "a ninth is refused";
  for (auto& probe : many) server.RemoveCaptureProcessor(&probe);

  int level = -1;
  EXPECT_FALSE(server.GetMicLevel(&level));
  std::vector<uint8_t> loud(640, 0);
  // Bytes 10 and 11 are sample 5, low byte first: 0x7FFF. All other samples are zero, so the level
  // of 100 can only come from the peak and not from an average.
  loud[10] = 0xFF;
  loud[11] = 0x7F;  // 32767: level 100
  std::vector<uint8_t> quiet(640, 0);
  // 0x3039 is 12345, and 12345 * 100 / 32767 is 37 after truncation.
  quiet[0] = 0x39;
  quiet[1] = 0x30;  // 12345: 37
  server.OnRecordedAudio(1, loud.data(), 640);
  server.OnRecordedAudio(1, quiet.data(), 640);
  EXPECT_EQ(capture.blocks.load(), 2);
  EXPECT_EQ(capture.lastCount, 320);
  EXPECT_EQ(capture.lastRate, 16000);
  EXPECT_EQ(capture.lastBits, 16);
  ASSERT_TRUE(server.GetMicLevel(&level));
  // The mean of the two frames' levels in integer arithmetic: 137 / 2 = 68.
  EXPECT_EQ(level, (100 + 37) / 2);
  EXPECT_FALSE(server.GetMicLevel(&level)) << "the levels were consumed";
  server.RemoveCaptureProcessor(&capture);
  server.OnRecordedAudio(1, quiet.data(), 640);
  EXPECT_EQ(capture.blocks.load(), 2);
  // No client was attached in this test; the frames were handed to the server directly, so levels
  // and processors work without a microphone stream.
  EXPECT_FALSE(server.HasMicStream());
}

TEST(MediaServerDetach, PurgeStopsTheRecorderAndANewAttachReplacesIt) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  UdpReceiver receiver;
  AttachAudio(server, 1, 0, receiver.Port(), 4);
  // The same id again adds a second client instead of replacing the first, which is why one detach
  // by id has to remove two.
  AttachAudio(server, 1, 0, receiver.Port(), 4);
  AttachAudio(server, 2, 0, receiver.Port(), 4);
  ASSERT_EQ(server.GetClientCount(), 3);
  EXPECT_TRUE(fake.IsRunning(WaveDirection::Input));
  StreamAddress(7).I32(1).To(server);  // both clients of id 1 go
  EXPECT_EQ(server.GetClientCount(), 1);
  EXPECT_TRUE(server.HasRecorder());
  // The Opus encoder appears with the first frame that needs it, not with the attach, so a frame
  // is captured before HasAudioEncoder is checked.
  fake.Capture(Frame(320, 0));
  EXPECT_FALSE(receiver.Receive(2000).empty());
  EXPECT_TRUE(server.HasAudioEncoder());
  StreamAddress(7).I32(2).To(server);
  EXPECT_EQ(server.GetClientCount(), 0);
  EXPECT_FALSE(server.HasRecorder());
  // The detach of the last client stops the recorder but keeps the object aside; it is deleted by
  // the next attach.
  EXPECT_TRUE(server.HasOldRecorder());
  EXPECT_FALSE(server.HasAudioEncoder());
  EXPECT_TRUE(server.HasEchoCanceller()) << "reset, kept until DetachAll";
  // Throws away packets sent before the purge, so that the silence checked next speaks only for
  // the frame captured after it.
  receiver.Drain();
  fake.Capture(Frame(320, 0));
  EXPECT_TRUE(receiver.Receive(200).empty());

  AttachAudio(server, 3, 0, receiver.Port(), 4);
  EXPECT_TRUE(server.HasRecorder());
  EXPECT_FALSE(server.HasOldRecorder()) << "the stopped recorder is deleted";
  // The three early attaches shared one opening of the device; the second opening belongs to the
  // new recorder.
  EXPECT_EQ(fake.Opens(), 2);
}

TEST(MediaServerDetach, DetachAllReturnsToIdleAndSparesClientsOfOtherParts) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  Camera camera;
  server.SetCameraHooks(&camera);
  server.SetVideoEncoderMaker(MakeRecordingEncoder);
  UdpReceiver receiver;
  class Owned : public CRTSPClient {
   public:
    using CRTSPClient::CRTSPClient;
    // The object lives on the test's stack, so the server may only take it off its list. It is
    // also destroyed before the server, so it has to be detached by then; DetachAll does that
    // here.
    bool CanDelete() override { return false; }
  };
  Owned owned(&server, 77, nullptr, nullptr, CRTSPClient::kKindAudioFrames, nullptr, 0, 0, 0);
  ASSERT_TRUE(server.AttachAudioClient(&owned));
  EXPECT_TRUE(server.AttachAudioClient(&owned)) << "already present: the service starts again";
  EXPECT_EQ(server.GetClientCount(), 1);
  AttachAudio(server, 1, 0, receiver.Port(), 4);
  AttachVideo(server, 2, 0, receiver.Port(), 0, 0);
  fake.Capture(Frame(320, 0));
  ASSERT_TRUE(WaitUntil([&] { return server.HasAudioEncoder(); }));
  server.DetachAll();
  EXPECT_EQ(server.GetClientCount(), 0);
  EXPECT_FALSE(server.HasRecorder());
  EXPECT_FALSE(server.HasEchoCanceller());
  EXPECT_FALSE(server.HasAudioEncoder());
  EXPECT_FALSE(server.HasVideoEncoder());
  EXPECT_FALSE(server.HasMicStream());
  EXPECT_EQ(owned.GetClientId(), 77) << "still alive: its owner deletes it";
}

TEST(MediaServerVideo, EncoderRuleBitRateStepsAndSequencedFragments) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  Camera camera;
  server.SetCameraHooks(&camera);
  server.SetVideoEncoderMaker(MakeRecordingEncoder);
  QoSLimits none;
  EXPECT_FALSE(server.DecreaseBitrate(none, 0)) << "no encoder";
  EXPECT_FALSE(server.IncreaseBitrate(none));

  UdpReceiver a, b;
  AttachVideo(server, 1, 0, a.Port(), 0, 0);
  AttachVideo(server, 2, 2, b.Port(), 0, 0);
  ASSERT_TRUE(server.HasVideoEncoder());
  EXPECT_EQ(g_encoder->startKbps, 256u);

  struct Case { uint32_t current, minimum, maximum, step; bool decrease; bool result; uint32_t expect; };
  // Step 0 selects the built-in decrease, which takes 512 to 416. From 300 the same 96 would give
  // 204, so the result is held at the minimum of 256. A step larger than the rate must not wrap
  // the unsigned value: 100 - 200 ends at 0. The result is false when the rate already stands at
  // its limit.
  const Case cases[] = {
      {512, 256, 1024, 1000, true, true, 256}, {512, 256, 1024, 0, true, true, 416},
      {256, 256, 1024, 0, true, false, 256},   {1000, 256, 1024, 0, false, true, 1024},
      {1024, 256, 1024, 0, false, false, 1024}, {300, 256, 1024, 0, true, true, 256},
      {100, 0, 5000, 200, true, true, 0},
  };
  for (const Case& c : cases) {
    QoSLimits limits{c.current, c.minimum, c.maximum};
    const bool result = c.decrease ? server.DecreaseBitrate(limits, c.step) : server.IncreaseBitrate(limits);
    EXPECT_EQ(result, c.result) << c.current;
    EXPECT_EQ(limits.current, c.expect) << c.current;
    if (result) {
      // Checked only when the rate changed, since a refused step gives the encoder no new rate to
      // record.
      EXPECT_EQ(g_encoder->rates.back(), c.expect);
    }
  }

  // One encode for both clients, each with its own sequence numbers, marked 0x28.
  uint8_t plane[320 * 240] = {};
  CameraFrameRecord frame;
  frame.width = 64;
  frame.y = frame.u = frame.v = plane;
  // Nobody answered yet: hellos go out; once the receivers answer, frames are wanted.
  EXPECT_FALSE(server.AnyClientWantsFrame());
  for (UdpReceiver* receiver : {&a, &b}) {
    const std::vector<uint8_t> hello = receiver->Receive(2000);
    EXPECT_EQ(hello, std::vector<uint8_t>(16, 0));
    receiver->Reply(hello);
  }
  // The answers arrive over a socket, so the query is repeated until one has been read.
  EXPECT_TRUE(WaitUntil([&] { return server.AnyClientWantsFrame(); }));
  EXPECT_TRUE(server.PushVideoFrame(frame));
  EXPECT_TRUE(server.PushVideoFrame(frame));
  // Two pushes give two encodes although two clients are attached: a frame is encoded once and the
  // result is sent to both.
  EXPECT_EQ(g_encoder->encodes, 2);
  for (UdpReceiver* receiver : {&a, &b}) {
    for (int n = 0; n < 2; ++n) {
      int tos = -1;
      std::vector<uint8_t> bytes = receiver->Receive(2000, &tos);
      while (bytes == std::vector<uint8_t>(16, 0)) bytes = receiver->Receive(2000, &tos);  // answers
      const RtpPacket packet = ParseRtp(bytes);
      EXPECT_EQ(packet.payloadType, 110);
      EXPECT_EQ(packet.sequence, n);
      EXPECT_EQ(tos, 0x28);
      ASSERT_FALSE(packet.payload.empty());
      // 64 is the width set on the frame, which ties the payload to the frame that was pushed.
      EXPECT_EQ(packet.payload[0], 64);
    }
  }
  EXPECT_TRUE(server.AnyVideoClientIdle());

  server.DetachVideoClientByID(1);
  // The encoder and the camera are shared by the video clients, so they stay until the last one
  // leaves.
  EXPECT_TRUE(server.HasVideoEncoder());
  EXPECT_EQ(camera.stops, 0);
  server.DetachVideoClientByID(2);
  EXPECT_FALSE(server.HasVideoEncoder());
  EXPECT_EQ(camera.stops, 1);
  EXPECT_TRUE(server.PushVideoFrame(frame)) << "no encoder: true";
}

TEST(MediaServerVideo, ClientsOfOtherPartsStopTheCameraOutsideTheVideoLock) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  // A camera whose stop waits for a frame callback on another thread, as the capture's does.
  class BlockingCamera : public ICameraHooks {
   public:
    explicit BlockingCamera(CRTSPServer* s) : server(s) {}
    void StartWebcam(int) override {}
    void StopWebcam() override {
      // The helper thread needs whatever lock AnyClientWantsFrame takes. If the server held that
      // lock while calling StopWebcam, the join would never return, so a mistake here hangs the
      // test instead of failing an expectation. `stops` is raised only after the join.
      std::thread callback([this] { server->AnyClientWantsFrame(); });
      callback.join();
      ++stops;
    }
    CRTSPServer* server;
    int stops = 0;
  } camera(&server);
  server.SetCameraHooks(&camera);
  class Preview : public CRTSPClient {
   public:
    using CRTSPClient::CRTSPClient;
    int PushVideoFrame(const CameraFrameRecord&) override { return 2; }
    // Even a client that does not count as a video client needs the camera, so its detach has to
    // stop the camera as well.
    bool IsVideoClient() override { return false; }
    bool CanDelete() override { return false; }
  } preview(&server, 9, nullptr, nullptr, CRTSPClient::kKindVideo, nullptr, 0, 320, 240);
  ASSERT_TRUE(server.AttachVideoClient(&preview));
  EXPECT_TRUE(server.PushVideoFrame(CameraFrameRecord())) << "consumed by the preview";
  server.DetachVideoClient(&preview);
  EXPECT_EQ(camera.stops, 1);
  EXPECT_EQ(server.GetClientCount(), 0);
}

TEST(MediaServerVoice, VoiceParametersKeepSaneDelays) {
  CRTSPServer server;
  server.SetVoiceParams(2, 60);
  EXPECT_EQ(server.GetVoiceMode(), 2);
  EXPECT_EQ(server.GetEchoDelayMs(), 60);
  // A delay out of range rejects the whole call: the mode offered with it is 1, yet the mode stays
  // 2.
  server.SetVoiceParams(1, -5);
  server.SetVoiceParams(1, 1 << 30);
  EXPECT_EQ(server.GetVoiceMode(), 2);
  EXPECT_EQ(server.GetEchoDelayMs(), 60);
}

TEST(MediaServerPlayback, ProcessorsSeeEveryBlockAndAFullPlayerDropsTheRest) {
  kttest::FakeWaveBackend fake;
  auto* player = new CClientAudioPlayer();
  // The player is installed through a free function and used by the server, so the server's scope
  // ends before the player is unset and deleted.
  SetClientAudioPlayer(player);
  {
    CRTSPServer server;
    AudioProbe probe;
    server.AddPlaybackProcessor(&probe);
    EXPECT_FALSE(server.PlayAudio(nullptr, 640));
    ASSERT_TRUE(server.StartPlayback(platform::MakePCMFormat(16000, 1, 16), -1));
    ASSERT_TRUE(server.StartPlayback(platform::MakePCMFormat(16000, 1, 16), -1)) << "already open";
    std::vector<int16_t> block(320, 100);
    int writes = 0;
    // Fills the queue to the 8 blocks at which the player counts as full. The bound of 1000 ends
    // the loop if the blocks drain as fast as they are written.
    while (player->QueuedBlocks() < 8 && writes < 1000) {
      EXPECT_TRUE(server.PlayAudio(block.data(), 640));
      ++writes;
    }
    ASSERT_GE(player->QueuedBlocks(), 8);
    const int fill = player->GetFill(0);
    EXPECT_TRUE(server.PlayAudio(block.data(), 640)) << "dropped, reported done";
    EXPECT_EQ(player->GetFill(0), fill);
    // The extra one is the dropped block: processors see a block before the player's queue is
    // considered. The null call at the start is not counted.
    EXPECT_EQ(probe.blocks.load(), writes + 1);
    EXPECT_EQ(probe.lastRate, 16000);
    server.StopPlayback();
    server.RemovePlaybackProcessor(&probe);
  }
  SetClientAudioPlayer(nullptr);
  delete player;
}
