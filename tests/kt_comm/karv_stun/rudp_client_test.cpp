/*
 * Tests CRUDPClient as a whole over loopback sockets, against raw test sockets, Python peers, a
 * lossy relay and a second link. Many tests create the link with its thread stopped, prepare
 * parameters or waiting datagrams, and only then start the thread, which makes the order of events
 * certain. Bulk data comes from seeded generators and is compared byte for byte or by MD5. Refused
 * input is checked from three sides: the answer on the wire, the parameters in force and the log.
 */
#include "rudp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "md5.h"
#include "python_peer.h"
#include "rudp_test_support.h"

namespace {

using rudptest::DataFrame;
using rudptest::LogCapture;
using rudptest::Loopback;
using rudptest::RawPeer;

// The values stand in the order payload size, stop and resume in-flight limits, stop and resume
// span, ring size.
const RUDPParams kHolePunchParams{1390, 24, 8, 128, 127, 512};

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run and a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

// One opcode byte and 24 parameter bytes make 25. The packet is built whole and then cut to the
// wanted length, so a short one is wrong only in its length.
std::vector<uint8_t> ParamsPacket(const RUDPParams& params, size_t length = 25) {
  std::vector<uint8_t> packet(25);
  packet[0] = kRUDPOpParams;
  RUDPParamsWrite(params, packet.data() + 1);
  packet.resize(length);
  return packet;
}

// Reads until `count` bytes arrived or the link went quiet for `idleMs`.
std::vector<uint8_t> ReadBytes(CRUDPClient& link, size_t count, int idleMs = 5000) {
  std::vector<uint8_t> received;
  std::vector<uint8_t> buffer(65536);
  auto lastData = std::chrono::steady_clock::now();
  while (received.size() < count) {
    link.WaitReadable(50);
    int n = link.Read(buffer.data(), static_cast<int>(buffer.size()));
    // Data is taken before the link state is looked at, so bytes still buffered on a closed link
    // are drained before the loop ends.
    if (n > 0) {
      received.insert(received.end(), buffer.begin(), buffer.begin() + n);
      lastData = std::chrono::steady_clock::now();
    } else if (!link.IsOpen() ||
               std::chrono::steady_clock::now() - lastData > std::chrono::milliseconds(idleMs)) {
      break;
    }
  }
  return received;
}

std::string Md5Hex(const uint8_t* data, size_t length) {
  CMD5 md5;
  md5.Update(data, length);
  md5.Final();
  return md5.GetHexDigest();
}

// A link on its own loopback socket towards `peerPort`.
std::unique_ptr<CRUDPClient> MakeLink(int peerPort, bool startThread, int* ownPort = nullptr) {
  int port = 0;
  int socket = rudptest::BoundLoopbackSocket(&port);
  // The port is handed out for tests whose peer has to send the first datagram to the link.
  if (ownPort != nullptr) *ownPort = port;
  return std::make_unique<CRUDPClient>(socket, Loopback(peerPort), startThread);
}

TEST(RUDPClientTest, DisconnectReasonNames) {
  EXPECT_STREQ("Can't resolve server address", CRUDPClient::DisconnectReasonName(1));
  EXPECT_STREQ("Can't connect to Controller", CRUDPClient::DisconnectReasonName(6));
  // Values outside the named reasons fall back to the same text as 0, so 7, one past the last
  // name, reads as OK.
  EXPECT_STREQ("OK", CRUDPClient::DisconnectReasonName(0));
  EXPECT_STREQ("OK", CRUDPClient::DisconnectReasonName(7));
}

TEST(RUDPClientTest, LinkWithoutSocketIsNotStarted) {
  CRUDPClient link;
  EXPECT_EQ(CRUDPClient::kNotStarted, link.GetDisconnectState());
  EXPECT_EQ(256, link.GetParams().ringSize);
  EXPECT_FALSE(link.IsOpen());
  // Without a socket the wait reports readable although Read then gives 0, so a true result does
  // not promise data.
  EXPECT_TRUE(link.WaitReadable(1000));
  uint8_t buffer[8];
  EXPECT_EQ(0, link.Read(buffer, 8));
}

// The Python peer implements the frame format on its own, so both of our directions are
// checked against code that does not share our mistakes.
TEST(RUDPClientTest, CarriesDataThroughAnIndependentPythonPeer) {
  struct Case {
    const char* mode;
    int copies;
    size_t bytes;
  };
  const Case cases[] = {{"echo", 0, 300000}, {"sink", 1, 200000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    kttest::PythonPeer peer("tools/peers/rudp_peer.py", {"--mode", c.mode});
    ASSERT_TRUE(peer.Started());
    // The first output line carries the port after a prefix of five characters; stoi throws if no
    // number follows.
    int peerPort = std::stoi(peer.FirstLine().substr(5));
    auto link = MakeLink(peerPort, false);
    // The exchange takes place before StartThread, while no link thread competes for the peer's
    // answer on the socket.
    ASSERT_EQ(1, link->SyncParams(kHolePunchParams));
    EXPECT_EQ(1390, link->GetParams().payloadSize);
    link->StartThread();

    auto data = RandomBytes(c.bytes, 7);
    std::vector<uint8_t> echoed;
    std::thread reader;
    // Echoed data is drained while the sending loop still runs, so the receive ring need not hold
    // the whole stream.
    if (std::string(c.mode) == "echo") reader = std::thread([&] { echoed = ReadBytes(*link, data.size()); });
    for (size_t offset = 0; offset < data.size(); offset += 10000) {
      int chunk = static_cast<int>(std::min<size_t>(10000, data.size() - offset));
      ASSERT_EQ(1, link->SendUDP(data.data() + offset, chunk, c.copies));
    }
    if (reader.joinable()) {
      reader.join();
      ASSERT_EQ(data.size(), echoed.size());
      EXPECT_TRUE(echoed == data);
    } else {
      // A sink sends nothing back to wait for, so the test polls for up to 200 * 25 ms = 5 s until
      // no byte is unacknowledged. Closing earlier could cut off the end of the stream.
      for (int i = 0; i < 200 && link->UnackedBytes() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    link->Close(true);
    ASSERT_TRUE(peer.WaitForExit(5000));
    std::string output = peer.RestOfOutput();
    EXPECT_NE(std::string::npos, output.find("bad=0")) << output;
    if (std::string(c.mode) == "sink") {
      std::ostringstream expected;
      expected << "MD5 " << Md5Hex(data.data(), data.size()) << " " << data.size();
      // The peer reports the digest and length of what it received, which proves our sending
      // direction without relying on our receiving code.
      EXPECT_NE(std::string::npos, output.find(expected.str())) << output;
    }
  }
}

// The Python peer acknowledges inside its own data frames (129), through a relay that
// loses 2 % and then 5 % of the datagrams each way.
TEST(RUDPClientTest, PiggybackedAcknowledgementsCrossALossyRelay) {
  for (const char* loss : {"0.02", "0.05"}) {
    SCOPED_TRACE(loss);
    kttest::PythonPeer peer("tools/peers/rudp_peer.py", {"--mode", "echo", "--piggyback"});
    ASSERT_TRUE(peer.Started());
    const int peerPort = std::stoi(peer.FirstLine().substr(5));
    int linkPort = 0;
    // The order is forced by the ports: the relay needs both ends' port numbers at its start, and
    // the link needs the port the relay prints. So the socket is bound first and the link is built
    // on it last.
    const int socket = rudptest::BoundLoopbackSocket(&linkPort);
    kttest::PythonPeer relay("tools/peers/lossy_udp_relay.py", {"--a-port", std::to_string(linkPort), "--b-port",
                                                           std::to_string(peerPort), "--seed", "7", "--loss", loss});
    ASSERT_TRUE(relay.Started());
    int relayForLink = 0, relayForPeer = 0;
    ASSERT_EQ(2, sscanf(relay.FirstLine().c_str(), "PORTS %d %d", &relayForLink, &relayForPeer));
    CRUDPClient link(socket, Loopback(relayForLink), false);
    ASSERT_EQ(1, link.SyncParams(kHolePunchParams));
    link.StartThread();

    const auto data = RandomBytes(200000, 3);
    std::vector<uint8_t> echoed;
    std::thread reader([&] { echoed = ReadBytes(link, data.size()); });
    for (size_t offset = 0; offset < data.size(); offset += 10000) {
      ASSERT_EQ(1, link.SendUDP(data.data() + offset, 10000, 0));
    }
    reader.join();
    EXPECT_TRUE(echoed == data) << echoed.size() << " bytes came back";
    link.Close(true);
    // The relay may lose the closing datagram; the peer then ends on SIGTERM.
    if (!peer.WaitForExit(5000)) peer.Stop();
    const std::string output = peer.RestOfOutput();
    const size_t at = output.find("piggybacked=");
    ASSERT_NE(at, std::string::npos) << output;
    // The 12 skips the length of "piggybacked=", and atoi stops at the first character after the
    // number. A count of 0 would mean the combined frames were never used.
    EXPECT_GT(std::atoi(output.c_str() + at + 12), 0) << output;
    const std::string stats = relay.Stop();
    // Zero dropped datagrams would mean that the run did not test recovery from loss at all.
    EXPECT_EQ(std::string::npos, stats.find("dropped=0 ")) << stats;
  }
}

TEST(RUDPClientTest, TwentyMegabytesCrossALossyDuplicatingReorderingRelay) {
  int portA = 0, portB = 0;
  int socketA = rudptest::BoundLoopbackSocket(&portA);
  int socketB = rudptest::BoundLoopbackSocket(&portB);
  kttest::PythonPeer relay("tools/peers/lossy_udp_relay.py",
                           {"--a-port", std::to_string(portA), "--b-port", std::to_string(portB), "--seed", "20",
                            "--loss", "0.003", "--dup", "0.005", "--reorder", "0.005"});
  ASSERT_TRUE(relay.Started());
  int relayForA = 0, relayForB = 0;
  ASSERT_EQ(2, sscanf(relay.FirstLine().c_str(), "PORTS %d %d", &relayForA, &relayForB));

  CRUDPClient linkA(socketA, Loopback(relayForA), false);
  // This side's thread runs from the start because it must answer the parameter packet that linkA
  // sends in SyncParams.
  CRUDPClient linkB(socketB, Loopback(relayForB), true);
  ASSERT_EQ(1, linkA.SyncParams(kHolePunchParams));
  linkA.StartThread();

  // 20 * 1048576 bytes are 320 chunks of 65536 with no remainder, so the fixed chunk length in the
  // send loop never reads past the data.
  const size_t total = 20u << 20;
  auto data = RandomBytes(total, 20);
  std::string receivedDigest;
  size_t receivedBytes = 0;
  // The digest is built as data arrives instead of storing the stream. The test thread reads the
  // byte count and the digest only after the join, so neither needs a lock.
  std::thread reader([&] {
    CMD5 md5;
    std::vector<uint8_t> buffer(65536);
    auto lastData = std::chrono::steady_clock::now();
    // The 20 s limit restarts with each successful read: it bounds a stall, not the whole
    // transfer.
    while (receivedBytes < total && std::chrono::steady_clock::now() - lastData < std::chrono::seconds(20)) {
      linkB.WaitReadable(50);
      int n = linkB.Read(buffer.data(), static_cast<int>(buffer.size()));
      if (n > 0) {
        md5.Update(buffer.data(), static_cast<size_t>(n));
        receivedBytes += static_cast<size_t>(n);
        lastData = std::chrono::steady_clock::now();
      }
    }
    md5.Final();
    receivedDigest = md5.GetHexDigest();
  });
  for (size_t offset = 0; offset < total; offset += 65536) {
    ASSERT_EQ(1, linkA.SendUDP(data.data() + offset, 65536, 0)) << offset;
  }
  reader.join();
  EXPECT_EQ(total, receivedBytes);
  EXPECT_EQ(Md5Hex(data.data(), total), receivedDigest);
  std::string stats = relay.Stop();
  EXPECT_EQ(std::string::npos, stats.find("dropped=0 ")) << stats;  // the relay really was lossy
}

TEST(RUDPClientTest, EightFramesBackToBackGiveOneAckPacketOf17Bytes) {
  RawPeer peer;
  int linkPort = 0;
  auto link = MakeLink(peer.Port(), false, &linkPort);
  // All eight wait in the socket before the thread runs, so no scheduling gap between
  // them can flush a shorter acknowledgement first.
  for (uint16_t sequence = 0; sequence < 8; ++sequence) peer.SendTo(linkPort, DataFrame(sequence, "abc"));
  link->StartThread();
  auto ack = peer.Receive(2000);
  // One opcode byte and eight sequences of two bytes, low byte first, make 1 + 8 * 2 = 17.
  ASSERT_EQ(17u, ack.size());
  EXPECT_EQ(kRUDPOpAcks, ack[0]);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(i, ack[1 + 2 * i] | ack[2 + 2 * i] << 8);
  auto bytes = ReadBytes(*link, 24);
  EXPECT_EQ(24u, bytes.size());
}

TEST(RUDPClientTest, OnlyThePeerIsHeardAndHelloIsAnswered) {
  LogCapture log;
  RawPeer peer;
  RawPeer stranger;
  int linkPort = 0;
  auto link = MakeLink(peer.Port(), true, &linkPort);
  // The forged frame uses the same sequence 0 as the genuine one below. Had it been stored, the
  // genuine frame would count as a duplicate and the read would return the wrong text; had the
  // stranger's bye been taken, the link would be closed.
  stranger.SendTo(linkPort, DataFrame(0, "forged"));
  stranger.SendTo(linkPort, {kRUDPOpHello});
  stranger.SendTo(linkPort, {kRUDPOpBye});
  peer.SendTo(linkPort, {kRUDPOpHello});
  EXPECT_EQ(std::vector<uint8_t>{kRUDPOpHelloAck}, peer.Receive(2000));
  peer.SendTo(linkPort, DataFrame(0, "genuine"));
  auto bytes = ReadBytes(*link, 7);
  EXPECT_EQ("genuine", std::string(bytes.begin(), bytes.end()));
  // Silence towards the stranger shows that neither its hello nor its data frame was answered.
  EXPECT_TRUE(stranger.Receive(100).empty());
  EXPECT_TRUE(link->IsOpen());
  EXPECT_TRUE(log.Contains("not the peer"));
}

// Each row goes straight into HandleDatagram on the test's thread, so the effect is complete when
// the call returns. A refused packet must leave the ring size at 384, get no answer and write a
// log line.
TEST(RUDPClientTest, ParamsPacketsOutsideOurBuffersAreRefused) {
  struct Case {
    std::vector<uint8_t> packet;
    bool taken;
    const char* why;
  };
  const Case cases[] = {
      {ParamsPacket({509, 24, 8, 24, 4, 384}), true, "values of a link on a socket"},
      {ParamsPacket({509, 24, 8, 24, 4, 256}), true, "values of a link without socket"},
      {ParamsPacket(kHolePunchParams), true, "values of the hole punch"},
      {ParamsPacket(kHolePunchParams, 24), false, "one byte short"},
      {ParamsPacket(kHolePunchParams, 1), false, "opcode only"},
      {ParamsPacket({2, 24, 8, 24, 4, 384}), false, "payload below 3"},
      {ParamsPacket({2046, 24, 8, 24, 4, 384}), false, "payload beyond the receive buffer"},
      {ParamsPacket({509, 24, 8, 0, 4, 0}), false, "ring of zero frames"},
      {ParamsPacket({509, 24, 8, 24, 4, 4097}), false, "ring too large"},
      {ParamsPacket({509, 24, 8, 383, 4, 384}), false, "stop span above ring size - 2"},
      {ParamsPacket({509, -24, 8, 24, 4, 384}), false, "negative in-flight limit"},
      {ParamsPacket({509, 24, 8, 24, -4, 384}), false, "negative span"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LogCapture log;
    RawPeer peer;
    auto link = MakeLink(peer.Port(), false);
    link->HandleDatagram(c.packet.data(), static_cast<int>(c.packet.size()));
    // A refused packet is expected to stay unanswered, so only 50 ms are spent on waiting for it.
    auto answer = peer.Receive(c.taken ? 1000 : 50);
    EXPECT_EQ(c.taken, answer == std::vector<uint8_t>{kRUDPOpParamsAck});
    RUDPParams params = link->GetParams();
    // The packet is decoded only in rows that are taken; the truncated ones do not hold all 24
    // parameter bytes.
    EXPECT_EQ(c.taken ? RUDPParamsRead(c.packet.data() + 1).ringSize : 384, params.ringSize);
    EXPECT_EQ(c.taken, !log.Contains("refused"));
  }
}

TEST(RUDPClientTest, ParamsFromThePeerReplaceBothRingsWhileDataIsInFlight) {
  RawPeer peer;
  int linkPort = 0;
  auto link = MakeLink(peer.Port(), true, &linkPort);
  auto data = RandomBytes(3000, 3);
  // The raw peer acknowledges nothing, so all 3000 bytes, six frames at 509 bytes each, are still
  // unacknowledged when the parameters arrive.
  ASSERT_EQ(1, link->SendUDP(data.data(), 3000, 0));
  EXPECT_EQ(3000, link->UnackedBytes());
  peer.SendTo(linkPort, ParamsPacket(kHolePunchParams));
  std::vector<uint8_t> answer;
  // The data frames and their retransmissions reach the peer's socket too, so up to 20 datagrams
  // are passed over in search of the answer.
  for (int i = 0; i < 20 && answer != std::vector<uint8_t>{kRUDPOpParamsAck}; ++i) answer = peer.Receive(500);
  ASSERT_EQ(std::vector<uint8_t>{kRUDPOpParamsAck}, answer);
  // Replacing the rings discards what was in flight: these bytes are not sent again under the new
  // parameters.
  EXPECT_EQ(0, link->UnackedBytes());
  EXPECT_EQ(512, link->GetParams().ringSize);
  // The new rings number from 0 again.
  peer.SendTo(linkPort, DataFrame(0, "fresh"));
  auto bytes = ReadBytes(*link, 5);
  EXPECT_EQ("fresh", std::string(bytes.begin(), bytes.end()));
}

TEST(RUDPClientTest, FullReceiveRingHoldsTheNextFrameUntilTheApplicationReads) {
  LogCapture log;
  RawPeer peer;
  int linkPort = 0;
  auto link = MakeLink(peer.Port(), false, &linkPort);
  // A ring of 32 frames with 16 bytes each fills quickly, and a stop span of 30 is the largest
  // that such a ring allows (ring size - 2).
  auto small = ParamsPacket({16, 24, 8, 30, 4, 32});
  link->HandleDatagram(small.data(), static_cast<int>(small.size()));
  ASSERT_EQ(std::vector<uint8_t>{kRUDPOpParamsAck}, peer.Receive(1000));
  link->StartThread();

  std::string sent;
  for (uint16_t sequence = 0; sequence < 40; ++sequence) {
    std::string payload(16, static_cast<char>('A' + sequence % 26));
    sent += payload;
    peer.SendTo(linkPort, DataFrame(sequence, payload));
  }
  // 29 in-order frames leave 3 free: the receive-full bit is set and frame 29 is held.
  int highestAck = -1;
  // Collects acknowledgements until the link has been quiet for 300 ms, which also gives it time
  // to fill its ring.
  for (auto ack = peer.Receive(1000); !ack.empty(); ack = peer.Receive(300)) {
    for (size_t i = 1; i + 1 < ack.size(); i += 2) highestAck = std::max(highestAck, ack[i] | ack[i + 1] << 8);
  }
  EXPECT_EQ(3, link->ReceiveFreeFrames());
  // The held frame must not be acknowledged, since its sender would then forget data that the ring
  // has not yet stored.
  EXPECT_LT(highestAck, 29);
  EXPECT_TRUE(log.Contains("WARN: Receive Buffer Full"));
  EXPECT_TRUE(log.Contains("WARN: Receive Buffer nearly full App needs to read"));

  auto bytes = ReadBytes(*link, sent.size());
  // Each frame was sent just once, so a frame dropped while the ring was full would leave a gap
  // here. All 40 * 16 = 640 bytes have to come back in order.
  EXPECT_EQ(sent, std::string(bytes.begin(), bytes.end()));
  EXPECT_TRUE(link->IsOpen());
}

TEST(RUDPClientTest, SyncParamsRefusesUnusableValuesWithoutSending) {
  RawPeer peer;
  auto link = MakeLink(peer.Port(), false);
  EXPECT_EQ(0, link->SyncParams({509, 24, 8, 24, 4, 0}));
  EXPECT_TRUE(peer.Receive(50).empty());
  EXPECT_EQ(384, link->GetParams().ringSize);
}

}  // namespace
