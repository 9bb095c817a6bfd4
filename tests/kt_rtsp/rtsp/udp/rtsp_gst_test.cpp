// Sessions against GStreamer's RTSP server (tools/peers/rtsp/gst_rtsp_server.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

#include "python_peer.h"
#include "report_capture.h"
#include "rtsp_profile.h"
#include "rtsp_session.h"
#include "rtsp_test_util.h"

namespace {

// Beside a viewer that counts its RTP ports from 4232, this process counts from its own block.
const bool kPortsMoved = [] {
  RTSP_SetPortCounter(kttest::OwnRTPPortCounter());
  return true;
}();

constexpr char kPackages[] =
    "python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good "
    "gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly";

class GstServer {
 public:
  explicit GstServer(std::vector<std::string> args) : peer_("tools/peers/rtsp/gst_rtsp_server.py", args) {
    port_ = peer_.Started() ? std::atoi(peer_.FirstLine().c_str()) : 0;
  }
  int Port() const { return port_; }
  std::string StartFailure() const { return "GStreamer's RTSP server: " + peer_.StartFailure(kPackages); }
  std::string Url(const char* mount) const { return "rtsp://127.0.0.1:" + std::to_string(port_) + mount; }
  std::string Stop() { return peer_.Stop(); }

 private:
  kttest::PythonPeer peer_;
  int port_ = 0;
};

// Counts packets of the payload type within the time; answers the count.
int ReceiveFor(CRTSP& session, int payloadType, int milliseconds, int* lastGapMs = nullptr) {
  std::vector<uint8_t> buffer(256000);
  int count = 0;
  auto start = std::chrono::steady_clock::now();
  auto lastPacket = start;
  int longestGap = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(milliseconds)) {
    int got = session.ReceivePacket(buffer.data(), static_cast<int>(buffer.size()), 250);
    auto now = std::chrono::steady_clock::now();
    if (got >= 12 && (buffer[1] & 0x7F) == payloadType) {
      ++count;
      session.SetDepacketizerStats(session.GetSourceSSRC(), kttest::RTPSequence(buffer.data()));
      lastPacket = now;
    }
    longestGap = std::max<int>(
        longestGap, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastPacket).count()));
  }
  if (lastGapMs != nullptr) *lastGapMs = longestGap;
  return count;
}

TEST(RTSPGstServer, LoginAndPlayOverBothTransports) {
  struct Case {
    const char* auth;
    int transport;
    const char* mount;
    int payloadType;
  } cases[] = {
      {"digest", 0, "/h264", 96},
      {"digest", 1, "/h264", 96},
      {"basic", 0, "/pcmu", 0},
      {"basic", 1, "/pcmu", 0},
  };
  for (const Case& c : cases) {
    GstServer server({"--auth", c.auth});
    ASSERT_GT(server.Port(), 0) << server.StartFailure();
    CRTSP session(kttest::SessionRecord(server.Url(c.mount), c.transport, "viewer", "secret"));
    ASSERT_TRUE(session.Options()) << c.auth;
    EXPECT_EQ(session.GetAuthMode(), 0) << "OPTIONS passes without login";
    ASSERT_TRUE(session.Describe()) << c.auth;
    EXPECT_EQ(session.GetAuthMode(), std::string(c.auth) == "digest" ? 2 : 1);
    CRTSPProfile profile;
    ASSERT_TRUE(session.CreateRTPSockets(profile, 0));
    ASSERT_TRUE(session.SetupAndPlay()) << c.auth << " transport " << c.transport;
    EXPECT_FALSE(session.GetSessionId().empty());
    EXPECT_EQ(session.GetSessionId().find(';'), std::string::npos);
    EXPECT_GT(ReceiveFor(session, c.payloadType, 1500), 5) << c.auth << " transport " << c.transport;
    session.Teardown();
  }
}

TEST(RTSPGstServer, WrongPasswordDrawsASecondChallenge) {
  GstServer server({"--auth", "digest"});
  ASSERT_GT(server.Port(), 0) << server.StartFailure();
  kttest::ReportCapture capture;
  CRTSP session(kttest::SessionRecord(server.Url("/h264"), 1, "viewer", "wrong"));
  EXPECT_TRUE(session.Options());
  EXPECT_FALSE(session.Describe());
  EXPECT_TRUE(capture.LogContains("Error Bad Authorization"));
}

TEST(RTSPGstServer, TransportTheServerRefusesFailsTheSetUp) {
  struct Case {
    const char* protocols;
    int transport;
  } cases[] = {{"udp", 1}, {"tcp", 0}};
  for (const Case& c : cases) {
    GstServer server({"--protocols", c.protocols});
    ASSERT_GT(server.Port(), 0) << server.StartFailure();
    kttest::ReportCapture capture;
    CRTSP session(kttest::SessionRecord(server.Url("/h264"), c.transport));
    ASSERT_TRUE(session.Describe());
    CRTSPProfile profile;
    ASSERT_TRUE(session.CreateRTPSockets(profile, 0));
    EXPECT_FALSE(session.SetupAndPlay()) << c.protocols;  // 461 no longer passes
    EXPECT_EQ(session.GetLastStatus(), 461) << c.protocols;
  }
}

TEST(RTSPGstServer, ReceiverReportsKeepAShortSessionPlaying) {
  // The server drops a session without reports after about 9 s (4 s plus its grace).
  GstServer server({"--timeout", "4"});
  ASSERT_GT(server.Port(), 0) << server.StartFailure();
  CRTSP session(kttest::SessionRecord(server.Url("/pcmu"), 0));
  ASSERT_TRUE(session.Describe());
  CRTSPProfile profile;
  ASSERT_TRUE(session.CreateRTPSockets(profile, 0));
  ASSERT_TRUE(session.SetupAndPlay());
  int longestGap = 0;
  int packets = ReceiveFor(session, 0, 15000, &longestGap);
  EXPECT_GT(packets, 500);     // 50 a second
  EXPECT_LT(longestGap, 2000);  // never dropped
  session.Teardown();
  EXPECT_EQ(server.Stop().find("SESSION-REMOVED"), std::string::npos);
}

TEST(RTSPGstServer, InterleavedKeepAliveRepliesAreSkippedBetweenFrames) {
  kttest::ScopedJumpTicks ticks;
  GstServer server({});
  ASSERT_GT(server.Port(), 0) << server.StartFailure();
  CRTSP session(kttest::SessionRecord(server.Url("/pcmu"), 1));
  ASSERT_TRUE(session.Describe());
  ASSERT_TRUE(session.SetupAndPlay());
  std::vector<uint8_t> buffer(4096);
  int expected = -1;
  int packets = 0;
  int outOfStep = 0;
  for (int round = 0; round < 3; ++round) {
    ticks.Jump(CRTSP::kKeepAliveMs + 1);  // an OPTIONS goes out; its reply comes between frames
    for (int i = 0; i < 40; ++i) {
      int got = session.ReceivePacket(buffer.data(), static_cast<int>(buffer.size()), 500);
      if (got <= 0) continue;
      ++packets;
      int sequence = kttest::RTPSequence(buffer.data());
      // 20 ms of PCMU: 172 bytes with the RTP header, payload type 0, one sequence after another.
      if (got != 172 || (buffer[1] & 0x7F) != 0 || (expected >= 0 && sequence != expected)) {
        ++outOfStep;
        ADD_FAILURE() << "packet " << packets << ": " << got << " bytes, byte 1 " << int{buffer[1]} << ", sequence " << sequence << " after " << expected;
      }
      expected = (sequence + 1) & 0xFFFF;
    }
  }
  EXPECT_GT(packets, 100);
  EXPECT_EQ(outOfStep, 0);
}

// G.711 mu-law of one 16-bit sample (ITU-T G.711, with the usual bias of 132).
uint8_t MuLaw(int sample) {
  int sign = sample < 0 ? 0x80 : 0;
  int magnitude = std::min(std::abs(sample), 32635) + 132;
  int exponent = 7;
  for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

TEST(RTSPGstServer, BackChannelToneArrivesAsWav) {
  char wav[] = "/tmp/kt_backchannel_XXXXXX";
  int fd = mkstemp(wav);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string summary;
  {
    GstServer server({"--onvif", "--wav", wav});
    ASSERT_GT(server.Port(), 0) << server.StartFailure();
    const std::string url = server.Url("/pcmu");
    RTSPSessionRecord record = kttest::SessionRecord(url, 0);
    CRTSP session(record);
    CRTSPProfile profile;
    profile.m_setupUrl = CKTString((url + "/stream=1").c_str());
    ASSERT_TRUE(session.CreateRTPSockets(profile, 1));
    ASSERT_TRUE(session.Options());
    ASSERT_TRUE(session.Describe());
    ASSERT_TRUE(session.SetupAndPlayBackChannel());
    EXPECT_GT(session.GetBackChannelDestination().port, 0);
    // 1.5 s of a 500 Hz tone in 20 ms packets, paced like a microphone.
    uint8_t packet[12 + 160];
    const uint32_t ssrc = session.GetBackChannelSSRC();
    int sampleIndex = 0;
    for (int n = 0; n < 75; ++n) {
      packet[0] = 0x80;
      packet[1] = n == 0 ? 0x80 : 0x00;  // marker on the first, payload type 0
      packet[2] = static_cast<uint8_t>(n >> 8);
      packet[3] = static_cast<uint8_t>(n);
      uint32_t timestamp = static_cast<uint32_t>(n * 160);
      for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
      for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
      for (int i = 0; i < 160; ++i, ++sampleIndex) {
        packet[12 + i] = MuLaw(static_cast<int>(12000 * std::sin(2 * M_PI * 500 * sampleIndex / 8000.0)));
      }
      ASSERT_TRUE(session.SendBackChannel(packet, sizeof packet));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session.Teardown();
    summary = server.Stop();
  }
  std::remove(wav);
  int samples = 0;
  int freq = 0;
  const size_t at = summary.find("WAV bytes=");
  ASSERT_NE(at, std::string::npos) << summary;
  ASSERT_EQ(std::sscanf(summary.c_str() + at, "WAV bytes=%*d samples=%d loud=%*d freq=%d", &samples, &freq), 2)
      << summary;
  EXPECT_GT(samples, 8000) << summary;  // most of the 12000 sent
  EXPECT_NEAR(freq, 500, 25) << summary;
}

}  // namespace
