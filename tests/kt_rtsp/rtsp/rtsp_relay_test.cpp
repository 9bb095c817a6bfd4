// Sessions without RTSP: a relay path (RTP on the owner's relay socket) and a relayed stream;
// and the local port counter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ktownedsocket.h"
#include "net_socket.h"
#include "python_peer.h"
#include "report_capture.h"
#include "rtsp_session.h"
#include "rtsp_test_util.h"
#include "stun_packets.h"
#include "turn_stream.h"

namespace {

constexpr uint32_t kLoopback = 127u | 1u << 24;

void Path(uint32_t first, uint16_t firstPort, uint32_t second, uint16_t secondPort, uint8_t path[kSTUNPathRecordBytes]) {
  STUN_MakeAddrImage(first, firstPort, path);
  STUN_MakeAddrImage(second, secondPort, path + kSTUNAddrImageBytes);
}

// Receives until `count` media packets arrived (or attempts run out); their sequence numbers.
std::vector<int> ReceiveMedia(CRTSP& session, size_t count) {
  std::vector<int> sequences;
  uint8_t buffer[2048];
  for (int attempt = 0; attempt < 50 && sequences.size() < count; ++attempt) {
    int got = session.ReceivePacket(buffer, sizeof buffer, 200);
    if (got > 0) sequences.push_back(kttest::RTPSequence(buffer));
  }
  return sequences;
}

TEST(RTSPRelayPath, StartupLossAndKeepAliveReports) {
  for (bool relayed : {false, true}) {
    kttest::ScopedJumpTicks ticks;
    kttest::ReportCapture capture;
    kttest::PythonPeer peer("tools/peers/rtsp/relay_path_peer.py", {});
    ASSERT_TRUE(peer.Started());
    const uint16_t peerPort = static_cast<uint16_t>(std::atoi(peer.FirstLine().c_str()));
    CKTOwnedSocket relaySocket(CreateUDPSocket(0, false, false));
    ASSERT_TRUE(relaySocket.IsValid());
    RTSPSessionRecord record;
    record.relaySocket = relaySocket.Get();
    Path(kLoopback, 40000, kLoopback, 40000, record.pathA);  // our own side names no relay
    if (relayed) {
      // Through a relay (the peer stands in for it) to a mapped end address.
      Path(kLoopback, peerPort, 127u | 9u << 24, 5000, record.pathB);
    } else {
      Path(kLoopback, peerPort, kLoopback, peerPort, record.pathB);
    }
    // Datagrams from others than the path's far end wait in the socket before the media:
    // another port of the peer's address, and another address.
    // The session's socket takes its port now, so strangers can reach it before the media.
    ASSERT_TRUE(platform::BindIPv4(relaySocket.Get(), kLoopback, 0));
    uint16_t relayPort = 0;
    ASSERT_TRUE(platform::GetLocalIPv4(relaySocket.Get(), nullptr, &relayPort));
    for (uint32_t foreignAddress : {kLoopback, 127u | 2u << 24}) {
      CKTOwnedSocket foreign(platform::CreateUdpSocket());
      ASSERT_TRUE(platform::BindIPv4(foreign.Get(), foreignAddress, 0));
      uint8_t packet[40] = {0x80, 101, 0x75, 0x30};  // sequence 30000
      ASSERT_EQ(platform::SendToIPv4(foreign.Get(), packet, sizeof packet, kLoopback, relayPort), 40);
    }
    std::vector<std::string> log;
    {
      CRTSP session(record);
      EXPECT_TRUE(session.IsOpen());
      EXPECT_TRUE(session.Options());
      EXPECT_TRUE(session.Describe());
      EXPECT_TRUE(session.SetupAndPlay());
      std::vector<int> first = ReceiveMedia(session, 7);
      EXPECT_EQ(first, (std::vector<int>{1, 2, 5, 6, 65535, 0, 1}));
      CRTSP::RelayCounters counters = session.GetRelayCounters();
      EXPECT_EQ(counters.mediaReceived, 7u);  // the 8-byte datagram is no packet
      EXPECT_EQ(counters.lost, 3u);           // the gap, the jump to 65535 and the wrap to 0
      EXPECT_EQ(counters.lastSequence, 1u);
      EXPECT_EQ(counters.controlSent, 2u);    // startup, then the answer to the hello
      EXPECT_TRUE(capture.LogContains("is no RTP packet; dropped"));
      EXPECT_EQ(session.GetForeignDropped(), 2u);
      EXPECT_TRUE(capture.LogContains("relay-path datagram(s) from a sender other than the path's dropped"));

      ticks.Jump(5001);
      std::vector<int> second = ReceiveMedia(session, 2);
      EXPECT_EQ(second, (std::vector<int>{2, 4}));
      ticks.Jump(5001);
      uint8_t buffer[2048];
      session.ReceivePacket(buffer, sizeof buffer, 300);
      EXPECT_EQ(session.GetRelayCounters().keepAlivesSent, 2u);
    }
    peer.WaitForExit(300);
    log = kttest::SplitLines(peer.Stop());
    std::vector<std::string> reports;
    int startups = 0;
    int wraps = 0;
    for (const std::string& line : log) {
      if (line.rfind("REPORT", 0) == 0) reports.push_back(line);
      startups += line == "STARTUP" ? 1 : 0;
      if (line.rfind("WRAP ", 0) == 0) {
        ++wraps;
        EXPECT_EQ(line, "WRAP 127.0.0.9:5000 family=2");
      }
    }
    EXPECT_EQ(startups, 2) << relayed;
    ASSERT_EQ(reports.size(), 2u) << relayed;
    // The first report carries no loss; the second the half of batch two that was lost.
    EXPECT_NE(reports[0].find(" seq=1 loss=0 tail=000000"), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find(" seq=4 loss=500 tail=000000"), std::string::npos) << reports[1];
    EXPECT_EQ(wraps, relayed ? 4 : 0);
  }
}

TEST(RTSPRelayedStream, EachFrameIsOnePacket) {
  kttest::PythonPeer peer("tools/peers/route_peers/stream_peer.py",
                          {"--script", "data:first-packet,data:second,sleep:500", "--connections", "1"});
  ASSERT_TRUE(peer.Started());
  uint8_t id[kTURNStreamIdBytes] = {};
  std::memcpy(id, "media", 5);
  CTURNStream* stream = new CTURNStream("127.0.0.1", std::atoi(peer.FirstLine().c_str()), id, 1, 0);
  ASSERT_TRUE(stream->Init());
  {
    RTSPSessionRecord record;
    record.relayedStream = stream;
    CRTSP session(record);
    EXPECT_TRUE(session.IsOpen());
    EXPECT_TRUE(session.Options());
    EXPECT_TRUE(session.Describe());
    EXPECT_TRUE(session.SetupAndPlay());
    char buffer[64];
    ASSERT_EQ(session.ReceivePacket(buffer, sizeof buffer, 2000), 12);
    EXPECT_EQ(std::string(buffer, 12), "first-packet");
    ASSERT_EQ(session.ReceivePacket(buffer, sizeof buffer, 2000), 6);
    EXPECT_EQ(std::string(buffer, 6), "second");
    session.Teardown();
  }
  stream->Release();  // the stream stays with its owner, not the session
  std::string log = peer.Stop();
  EXPECT_EQ(log.find("RX code=20125"), std::string::npos);  // nothing was sent into it
}

TEST(RTSPPortCounter, PortsRunFrom4232AndWrapAfter5000) {
  RTSP_SetPortCounter(0);
  EXPECT_EQ(RTSP_TakeLocalPort(), 4232);
  EXPECT_EQ(RTSP_TakeLocalPort(), 4234);
  RTSP_SetPortCounter(0);
  uint16_t last = 0;
  for (int i = 0; i < 5000; ++i) last = RTSP_TakeLocalPort();
  EXPECT_EQ(last, 14230);
  EXPECT_EQ(RTSP_TakeLocalPort(), 4232);
  RTSP_SetPortCounter(0);
}

}  // namespace
