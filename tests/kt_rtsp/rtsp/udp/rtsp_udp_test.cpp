// Sessions with RTP over UDP against the scripted RTSP server: these bind the local RTP
// ports; each case starts the port counter at this process's own block, so a case holds
// after any other in the same process and beside a viewer that counts from 4232.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "h264depacketizer.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "net_socket.h"
#include "report_capture.h"
#include "rtsp_profile.h"
#include "rtsp_session.h"
#include "rtsp_test_util.h"

namespace {

using kttest::ScriptedRTSPServer;
using kttest::SessionRecord;

// Received packets go through the depacketizer as the camera view hands them on, when given.
int ReceiveCount(CRTSP& session, int count, std::vector<int>* sequences, CH264Depacketizer* depacketizer = nullptr) {
  uint8_t buffer[4096];
  for (int attempt = 0; attempt < count * 4 && static_cast<int>(sequences->size()) < count; ++attempt) {
    int got = session.ReceivePacket(buffer, sizeof buffer, 500);
    if (got >= 12) sequences->push_back(kttest::RTPSequence(buffer));
    if (got >= 12 && depacketizer != nullptr) depacketizer->AddPacket(buffer, got);
  }
  return static_cast<int>(sequences->size());
}

std::string FindLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return std::string();
}

class RTSPUdpSession : public ::testing::Test {
 protected:
  void SetUp() override { RTSP_SetPortCounter(kttest::OwnRTPPortCounter()); }
};

TEST_F(RTSPUdpSession, PlaysReportsAndKeepsAlive) {
  kttest::ScopedJumpTicks ticks;
  ScriptedRTSPServer server({"--packets", "0", "--stream-seconds", "10", "--interval-ms", "2"});
  ASSERT_GT(server.Port(), 0);
  const std::string url = server.Url();
  uint32_t reporter = 0;
  {
    CRTSP session(SessionRecord(url, 0));
    ASSERT_TRUE(session.Options());
    ASSERT_TRUE(session.Describe());
    CRTSPProfile profile;
    ASSERT_TRUE(session.CreateRTPSockets(profile, 0));
    EXPECT_EQ(session.GetClientPort(0), kttest::OwnFirstRTPPort());
    ASSERT_TRUE(session.SetupAndPlay());
    EXPECT_GT(session.GetServerPort(0), 0);
    std::vector<int> sequences;
    CH264Depacketizer depacketizer(-1, kVideoCodecH264);
    EXPECT_EQ(ReceiveCount(session, 60, &sequences, &depacketizer), 60);
    // The depacketizer's SSRC goes into the report as it stood in the packets.
    session.SetDepacketizerStats(depacketizer.GetSSRC(), 0x00012345);
    reporter = session.GetReporterSSRC();
    // The report interval and the keep-alive fall due without waiting for them.
    ticks.Jump(CRTSP::kKeepAliveMs + 1);
    sequences.clear();
    EXPECT_EQ(ReceiveCount(session, 20, &sequences), 20);
    // The keep-alive reply is drained as it comes, never left in the socket.
    for (int i = 0; i < 50; ++i) {
      uint8_t buffer[4096];
      session.ReceivePacket(buffer, sizeof buffer, 20);
    }
    EXPECT_FALSE(WaitReadable(session.GetControlSocket(), 0));
    session.Teardown();
  }
  std::vector<std::string> lines = server.Stop();
  std::vector<std::string> requests = server.Requests();
  ASSERT_GE(requests.size(), 6u);
  const int first = kttest::OwnFirstRTPPort();
  EXPECT_NE(requests[2].find("\r\nTransport: RTP/AVP;unicast;client_port=" + std::to_string(first) + "-" +
                             std::to_string(first + 1) + "\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(requests[3].find("\r\nSession: ABCDEF12\r\nRange: npt=0.000-\r\n\r\n"), std::string::npos);
  EXPECT_NE(requests[4].find("OPTIONS " + url + " RTSP/1.0\r\nCSeq: 6\r\n"), std::string::npos);
  EXPECT_NE(requests[4].find("\r\nSession: ABCDEF12\r\n\r\n"), std::string::npos);
  std::string report = FindLine(lines, "RR ");
  ASSERT_FALSE(report.empty());
  char reporterText[16];
  std::snprintf(reporterText, sizeof reporterText, "%08x", reporter);
  EXPECT_EQ(report, std::string("RR len=56 first=81 pt=201 words=7 reporter=") + reporterText +
                        " source=11223344 lost=ffffff highest=74565 sdes=202 sdes_ssrc_same=1 cname=KARV");
}

TEST_F(RTSPUdpSession, ForeignSendersAreDroppedAndCounted) {
  ScriptedRTSPServer server({"--foreign", "--packets", "40", "--interval-ms", "5"});
  ASSERT_GT(server.Port(), 0);
  kttest::ReportCapture capture;
  CRTSP session(SessionRecord(server.Url(), 0));
  CRTSPProfile profile;
  ASSERT_TRUE(session.CreateRTPSockets(profile, 0));
  ASSERT_TRUE(session.SetupAndPlay());
  uint8_t buffer[4096];
  std::vector<int> sequences;
  for (int attempt = 0; attempt < 200 && sequences.size() < 40; ++attempt) {
    const int got = session.ReceivePacket(buffer, sizeof buffer, 300);
    if (got < 12) continue;
    sequences.push_back(kttest::RTPSequence(buffer));
    EXPECT_EQ(std::memcmp(buffer + 8, "\x11\x22\x33\x44", 4), 0) << "a foreign packet came through";
  }
  ASSERT_EQ(sequences.size(), 40u);
  for (size_t i = 0; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], static_cast<int>(i) + 1);
  // The foreign sender reports set nothing: the source stays the stream's.
  const uint32_t source = session.GetSourceSSRC();
  EXPECT_EQ(std::memcmp(&source, "\x11\x22\x33\x44", 4), 0);
  // Every foreign datagram was counted (40 RTP, 4 reports), in few log lines.
  EXPECT_GE(session.GetForeignDropped(), 40u);
  int lines = 0;
  for (const std::string& line : capture.LogLines()) {
    lines += line.find("from a sender other than the stream's dropped") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 3);
}

// Datagrams already waiting are taken together and handed out one per call: in the order
// they came, each cut to the caller's buffer as one receive into it cuts it (also when the
// buffer shrinks while some still wait), foreign ones among them dropped and counted.
TEST_F(RTSPUdpSession, WaitingDatagramsComeOutInOrderCutToTheBuffer) {
  constexpr uint32_t kLoopback = 0x0100007F, kOtherLoopback = 0x0200007F;
  CKTOwnedSocket listener(platform::CreateTcpSocket());
  uint16_t port = 0;
  ASSERT_TRUE(platform::BindIPv4(listener.Get(), kLoopback, 0));
  ASSERT_TRUE(platform::ListenOn(listener.Get(), 2));
  ASSERT_TRUE(platform::GetLocalIPv4(listener.Get(), nullptr, &port));
  // No SETUP: datagrams from any port of the server's address belong to the stream.
  CRTSP session(SessionRecord("rtsp://127.0.0.1:" + std::to_string(port) + "/cam", 0));
  CKTOwnedSocket control(platform::AcceptConnection(listener.Get()));
  CRTSPProfile profile;
  ASSERT_TRUE(session.CreateRTPSockets(profile, 0));
  const uint16_t rtpPort = session.GetClientPort(0);
  CKTOwnedSocket stream(platform::CreateUdpSocket());
  CKTOwnedSocket foreign(platform::CreateUdpSocket());
  ASSERT_TRUE(platform::BindIPv4(stream.Get(), kLoopback, 0));
  ASSERT_TRUE(platform::BindIPv4(foreign.Get(), kOtherLoopback, 0));
  auto packet = [](int n, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(n * 7 + i);
    return bytes;
  };
  struct Round {
    int count;
    size_t length0, step;      // datagram n is length0 + n * step bytes
    int firstBuffer, buffer;   // the first receive's buffer, then the others'
  } const rounds[] = {{20, 100, 150, 2048, 2048}, {12, 1500, 0, 4096, 1000}};
  uint32_t foreignSent = 0;
  for (const Round& round : rounds) {
    for (int n = 0; n < round.count; ++n) {
      const std::vector<uint8_t> bytes = packet(n, round.length0 + static_cast<size_t>(n) * round.step);
      ASSERT_EQ(platform::SendToIPv4(stream.Get(), bytes.data(), bytes.size(), kLoopback, rtpPort),
                static_cast<int64_t>(bytes.size()));
      if (n % 3 == 1) {
        ASSERT_EQ(platform::SendToIPv4(foreign.Get(), bytes.data(), 64, kLoopback, rtpPort), 64);
        ++foreignSent;
      }
    }
    std::vector<uint8_t> buffer(4096);
    for (int n = 0; n < round.count; ++n) {
      const int size = n == 0 ? round.firstBuffer : round.buffer;
      const int got = session.ReceivePacket(buffer.data(), size, 2000);
      const std::vector<uint8_t> sent = packet(n, round.length0 + static_cast<size_t>(n) * round.step);
      const size_t expected = std::min(sent.size(), static_cast<size_t>(size));
      ASSERT_EQ(got, static_cast<int>(expected)) << "datagram " << n;
      EXPECT_EQ(std::memcmp(buffer.data(), sent.data(), expected), 0) << "datagram " << n;
    }
    EXPECT_EQ(session.ReceivePacket(buffer.data(), 2048, 100), 0);
  }
  EXPECT_EQ(session.GetForeignDropped(), foreignSent);
}

TEST_F(RTSPUdpSession, ServerPortsOutsideTheRangeGetNoReport) {
  for (const char* serverCase : {"server_port:0", "server_port:70000", "server_port:65535"}) {
    kttest::ScopedJumpTicks ticks;
    ScriptedRTSPServer server({"--case", serverCase, "--packets", "0", "--stream-seconds", "3"});
    ASSERT_GT(server.Port(), 0);
    {
      CRTSP session(SessionRecord(server.Url(), 0));
      CRTSPProfile profile;
      ASSERT_TRUE(session.CreateRTPSockets(profile, 0));
      ASSERT_TRUE(session.SetupAndPlay()) << serverCase;
      if (std::string(serverCase) != "server_port:65535") {
        EXPECT_EQ(session.GetServerPort(0), 0) << serverCase;
      }
      ticks.Jump(6000);
      std::vector<int> sequences;
      ReceiveCount(session, 5, &sequences);
    }
    EXPECT_EQ(server.CountLines("RR "), 0) << serverCase;
    EXPECT_EQ(server.CountLines("RTCP "), 0) << serverCase;
  }
}

TEST_F(RTSPUdpSession, MissingSessionGoesOnWithAnEmptyId) {
  ScriptedRTSPServer server({"--case", "session_missing", "--packets", "2"});
  ASSERT_GT(server.Port(), 0);
  {
    CRTSP session(SessionRecord(server.Url(), 0));
    CRTSPProfile profile;
    ASSERT_TRUE(session.CreateRTPSockets(profile, 0));
    EXPECT_TRUE(session.SetupAndPlay());
    EXPECT_EQ(session.GetSessionId(), "");
  }
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("\r\nSession: \r\nRange: npt=0.000-\r\n"), std::string::npos);
}

TEST_F(RTSPUdpSession, TakenPortFailsTheSockets) {
  CKTOwnedSocket blocker(CreateUDPSocket(kttest::OwnFirstRTPPort(), false, false));
  ASSERT_TRUE(blocker.IsValid());
  ScriptedRTSPServer server({"--packets", "0"});
  CRTSP session(SessionRecord(server.Url(), 0));
  CRTSPProfile profile;
  EXPECT_FALSE(session.CreateRTPSockets(profile, 0));
  EXPECT_EQ(session.GetClientPort(0), 0);
  EXPECT_TRUE(session.CreateRTPSockets(profile, 0));  // the counter moved on
  EXPECT_EQ(session.GetClientPort(0), kttest::OwnFirstRTPPort() + 2);
}

TEST_F(RTSPUdpSession, BackChannelTrackSetUpBesideTheStream) {
  ScriptedRTSPServer server({"--packets", "2"});
  ASSERT_GT(server.Port(), 0);
  const std::string url = server.Url();
  {
    CRTSP session(SessionRecord(url, 0));
    CRTSPProfile stream;
    CRTSPProfile backChannel;
    backChannel.m_setupUrl = CKTString((url + "/stream=1").c_str());
    ASSERT_TRUE(session.CreateRTPSockets(stream, 0));
    ASSERT_TRUE(session.CreateRTPSockets(backChannel, 1));
    EXPECT_EQ(session.GetClientPort(1), kttest::OwnFirstRTPPort() + 2);
    ASSERT_TRUE(session.Describe());
    ASSERT_TRUE(session.SetupAndPlay());
    EXPECT_EQ(session.GetBackChannelSSRC(), 0x11223344u);
    EXPECT_EQ(GetSockAddrPort(session.GetBackChannelDestination()), session.GetServerPort(1));
    EXPECT_GT(session.GetServerPort(1), 0);
    const uint8_t packet[12] = {0x80, 0};
    EXPECT_TRUE(session.SendBackChannel(packet, sizeof packet));
    session.Teardown();
  }
  // The TEARDOWN was logged before its reply: the log is whole once the server is stopped.
  std::string log;
  for (const std::string& line : server.Stop()) log += line + "\n";
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u) << log;
  const std::string require = "Require: www.onvif.org/ver20/backchannel";
  const int backPort = kttest::OwnFirstRTPPort() + 2;
  const std::string second = std::to_string(backPort) + "-" + std::to_string(backPort + 1);
  EXPECT_NE(requests[0].find("\r\nAccept: application/sdp\r\n" + require + "\r\n\r\n"), std::string::npos);
  EXPECT_EQ(requests[2], "SETUP " + url + "/stream=1 RTSP/1.0\r\nCSeq: 4\r\nUser-Agent: KARV RTP Client\r\n"
                         "Session: ABCDEF12\r\nTransport: RTP/AVP;unicast;client_port=" + second + "\r\n" + require +
                         "\r\n\r\n");
  EXPECT_NE(requests[3].find("\r\nSession: ABCDEF12\r\nRange: npt=0.000-\r\n\r\n"), std::string::npos);
  EXPECT_NE(requests[4].find("\r\nSession: ABCDEF12\r\n" + require + "\r\n\r\n"), std::string::npos);
}

TEST_F(RTSPUdpSession, TransportTwoCannotBeSetUp) {
  ScriptedRTSPServer server({"--packets", "0"});
  CRTSP session(SessionRecord(server.Url(), 2));
  EXPECT_TRUE(session.IsOpen());
  EXPECT_FALSE(session.SetupAndPlay());
  char buffer[16];
  EXPECT_EQ(session.ReceivePacket(buffer, sizeof buffer, 10), 0);
}

}  // namespace
