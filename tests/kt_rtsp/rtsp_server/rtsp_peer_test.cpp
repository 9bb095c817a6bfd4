// The media server against the independent Python receiver (tools/peers/media_receiver.py):
// Opus with the return path answered and a scripted lag report that skips frames, and raw
// PCM wrapped for a relay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "fake_tick_source.h"
#include "fake_wave_backend.h"
#include "media_test_util.h"
#include "python_peer.h"
#include "rtsp_server.h"
#include "tick_clock.h"
#include "turn_stream.h"
#include "stun_nat.h"
#include "ktstring.h"

using namespace mediatest;

namespace {

// One packet line as the receiver printed it. The SSRC and the payload stay text, so tests compare
// them with "FFFF0000" and with the output of Hex().
struct PeerPacket {
  int pt = -1, seq = -1, tos = -1, length = 0;
  uint32_t ts = 0;
  std::string ssrc, payload;
};

// Sorts the receiver's log by the prefix "RTP ". Other lines go to `others` in their order; a
// prefixed line that lacks one of the six fields goes to neither list, so it shows up as a wrong
// packet count.
std::vector<PeerPacket> Packets(const std::string& output, std::vector<std::string>* others = nullptr) {
  std::vector<PeerPacket> packets;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("RTP ", 0) != 0) {
      if (others != nullptr) others->push_back(line);
      continue;
    }
    PeerPacket p;
    char ssrc[16] = {};
    // The width 15 leaves room for the terminator in ssrc[16].
    if (std::sscanf(line.c_str(), "RTP pt=%d seq=%d ts=%u ssrc=%15s tos=%d len=%d", &p.pt, &p.seq, &p.ts, ssrc, &p.tos,
                    &p.length) == 6) {
      p.ssrc = ssrc;
      // Eight is the length of "payload="; the rest of the line is taken whole, so that field has
      // to come last.
      p.payload = line.substr(line.find("payload=") + 8);
      packets.push_back(p);
    }
  }
  return packets;
}

// Two lower-case digits per byte, such as 0x0a giving "0a", to match the receiver's payload text;
// the third char of `two` holds the terminator.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

}  // namespace

TEST(MediaServerPeer, OpusReceiverAnswersHellosAndALagReportSkipsFrames) {
  kttest::FakeWaveBackend fake;
  kttest::FakeTickSource clock(1000);
  platform::SetTickSource(&clock);
  {
    // The inner scope destroys the server and the peer before the tick source is put back and the
    // fake clock goes away.
    kttest::PythonPeer peer("tools/peers/media_receiver.py",
                            {"--answer", "--report", "26:64:25:0", "--exit-after", "30"});
    ASSERT_TRUE(peer.Started());
    const uint16_t port = static_cast<uint16_t>(std::stoi(peer.FirstLine()));
    CRTSPServer server;
    ASSERT_NE(server.AttachLocalAudioClient(1, LocalPath(port).data(), 0, CRTSPClient::kKindAudio, 0), nullptr);
    std::vector<uint8_t> frame(640, 0);
    // Only the low bytes are written, so the samples lie in 0..255.
    for (int i = 0; i < 320; ++i) frame[2 * i] = static_cast<uint8_t>(i * 13);
    int exitCode = -1;
    // The wait of up to 25 ms paces the frames and gives the report time to arrive. 200 is only an
    // upper bound: the loop ends when the receiver exits, and exitCode stays -1 if it never does.
    for (int f = 0; f < 200; ++f) {
      clock.SetTick(1000 + f * 20);
      server.OnRecordedAudio(1, frame.data(), 640);
      if (peer.WaitForExit(25, &exitCode)) break;
    }
    ASSERT_EQ(exitCode, 0) << "the receiver saw its 30 packets";
    std::vector<std::string> others;
    const std::vector<PeerPacket> packets = Packets(peer.Stop(), &others);
    ASSERT_EQ(packets.size(), 30u);
    int gaps = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].pt, 101);
      // Sequence numbers run on without a hole although frames were skipped; only the timestamps
      // show the gap.
      EXPECT_EQ(packets[i].seq, static_cast<int>(i));
      EXPECT_EQ(packets[i].ssrc, "FFFF0000");
      EXPECT_EQ(packets[i].tos, 0xB8);
      if (i == 0) continue;
      const uint32_t step = packets[i].ts - packets[i - 1].ts;
      if (step == 20) continue;
      ++gaps;
      // The report read in the frame that sent packet n = i - 1 (it still goes): lag n - 1,
      // countdown n - 11, so n - 12 frames skipped (14 when read at once, i = 27).
      EXPECT_GE(i, 27u) << "the gap follows the report";
      EXPECT_LE(i, 29u);
      // For i = 27 the step is 15 * 20 = 300: 14 skipped frames and the one that was sent. The
      // clock advances 20 for a skipped frame too.
      EXPECT_EQ(step, (i - 12) * 20);
    }
    EXPECT_EQ(gaps, 1);
    EXPECT_NE(std::find(others.begin(), others.end(), "HELLO"), others.end());
  }
  platform::SetTickSource(nullptr);
}

TEST(MediaServerPeer, RawPCMGoesWrappedToTheRelayOfTheReceiversPath) {
  kttest::FakeWaveBackend fake;
  kttest::PythonPeer peer("tools/peers/media_receiver.py", {"--exit-after", "3"});
  ASSERT_TRUE(peer.Started());
  const uint16_t port = static_cast<uint16_t>(std::stoi(peer.FirstLine()));
  // The path record holds two address images, the relay's first and the receiver's right after it.
  // Packets go to the first, and the second is what the receiver reports in its WRAP line.
  std::vector<uint8_t> path(kSTUNPathRecordBytes);
  STUN_MakeAddrImage(kLoopback, port, path.data());                         // the relay
  STUN_MakeAddrImage(kLoopback, 4321, path.data() + kSTUNAddrImageBytes);  // the receiver behind it
  CRTSPServer server;
  ASSERT_NE(server.AttachLocalAudioClient(2, path.data(), 0, CRTSPClient::kKindAudio, 2 | 4), nullptr);
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> frame(640);
    // Adding f makes the three frames differ, so the payload comparison also catches a repeated or
    // swapped frame.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + f);
    frames.push_back(frame);
    server.OnRecordedAudio(1, frame.data(), 640);
  }
  int exitCode = -1;
  ASSERT_TRUE(peer.WaitForExit(5000, &exitCode));
  std::vector<std::string> others;
  const std::vector<PeerPacket> packets = Packets(peer.Stop(), &others);
  ASSERT_EQ(packets.size(), 3u);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(packets[f].pt, 6);
    EXPECT_EQ(packets[f].seq, f);
    EXPECT_EQ(packets[f].payload, Hex(frames[f]));
  }
  ASSERT_FALSE(others.empty());
  EXPECT_EQ(others[0], "WRAP 127.0.0.1:4321");
}

namespace {

// The relayed-stream description of sub-codes 10 and 11: role, port, 64-byte id, host.
void WriteStream(StreamAddress& message, const std::string& host, int port) {
  CKTMSG description(0, 0, 128, 0);
  description.WriteI32(1);
  description.WriteI32(port);
  uint8_t id[kTURNStreamIdBytes] = {};
  // Copies the 16 characters without a terminator; the rest of the id stays zero from its
  // initialiser.
  std::memcpy(id, "panel-microphone", 16);
  description.WriteBytes(id, sizeof id);
  description.WriteString(CKTString(host.c_str()));
  message.Bytes(std::vector<uint8_t>(description.GetBody(), description.GetBody() + description.GetLength()));
}

// The controller's relay table naming 127.0.0.1, so that streams there are trusted.
void TrustLoopback() {
  uint8_t table[kSTUNServerTableBytes] = {};
  // Byte 0 is 1 for the single record, which is written at offset 8.
  table[0] = 1;
  STUNAddressRecord server{};
  STUN_MakeAddrImage(kLoopback, 1443, server.address);
  server.length = kSTUNAddrImageBytes;
  server.family = kSTUNFamilyIPv4;
  STUN_WriteAddressRecord(server, table + 8);
  STUN_SetServerTable(table);
}

}  // namespace

TEST(MediaServerPeer, RelayedStreamsCarryRawAudioAndUnlistedHostsAreRefused) {
  kttest::FakeWaveBackend fake;
  // Has to come before the attaches, which check the host against this table. The table is set by
  // a free function and outlives the server, so the test clears it at its end.
  TrustLoopback();
  kttest::PythonPeer peer("tools/peers/route_peers/stream_peer.py",
                          {"--script", "ready", "--connections", "1"});
  ASSERT_TRUE(peer.Started());
  const int port = std::stoi(peer.FirstLine());
  CRTSPServer server;
  StreamAddress unlisted(11);
  unlisted.I32(41).I32(0).I32(2);
  WriteStream(unlisted, "10.9.8.7", port);
  unlisted.To(server);
  EXPECT_EQ(server.GetClientCount(), 0) << "a relay host of no list is refused";
  StreamAddress video(10);
  video.I32(0).I32(42).I32(1).I32(0).I32(0);
  WriteStream(video, "10.9.8.7", port);
  video.To(server);
  EXPECT_EQ(server.GetClientCount(), 0);

  StreamAddress listed(11);
  listed.I32(43).I32(0).I32(2);
  WriteStream(listed, "127.0.0.1", port);
  listed.To(server);
  ASSERT_EQ(server.GetClientCount(), 1);
  CRTSPClient* client = server.GetClient(0);
  ASSERT_NE(client->GetStream(), nullptr);
  EXPECT_EQ(client->GetStream()->GetRole(), 0) << "the side that waits for the ready";
  // Ends on either outcome, so a failed connection does not use up the whole wait.
  ASSERT_TRUE(WaitUntil([&] { return !client->IsBusy() || client->GetStream()->IsActive(); }));
  ASSERT_TRUE(WaitUntil([&] { return client->TransmitLoop(); }));
  std::vector<uint8_t> frame(640, 0x21);
  for (int f = 0; f < 3; ++f) server.OnRecordedAudio(1, frame.data(), 640);
  // Detaching closes the stream, which lets a receiver limited to one connection exit; the wait
  // below depends on this order.
  server.DetachAudioClientByID(43);
  EXPECT_EQ(server.GetClientCount(), 0);
  EXPECT_TRUE(peer.WaitForExit(5000)) << "the stream closed with its client";
  const std::string log = peer.Stop();
  EXPECT_NE(log.find("OPEN role=0"), std::string::npos) << log;
  size_t packets = 0;
  // Counts the log entries of the three frames; 656 is the 640 audio bytes plus 16 more per
  // packet.
  for (size_t at = log.find("RX code=20125 len=656"); at != std::string::npos;
       at = log.find("RX code=20125 len=656", at + 1)) {
    ++packets;
  }
  EXPECT_EQ(packets, 3u) << log;
  STUN_ClearServerTable();
}
