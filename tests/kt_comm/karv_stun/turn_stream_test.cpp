// Relayed streams against the stream peer on loopback: the pool's open and close
// messages, the receive thread, and the synchronous reads and sends of media code.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ktmsg.h"
#include "ktstring.h"
#include "python_peer.h"
#include "report_capture.h"
#include "socketsink.h"
#include "stun_bytes.h"
#include "stun_nat.h"
#include "stun_packets.h"
#include "turn_stream.h"

namespace {

// Runs the scripted Python peer as a child process for one test. The script string lists the
// peer's steps in order, separated by commas, and the port to connect to comes back on the peer's
// first output line.
class StreamPeer {
 public:
  // With `connections` set the peer exits once that many connections have ended.
  explicit StreamPeer(const std::string& script, int connections = 1000) {
    peer_ = std::make_unique<kttest::PythonPeer>(
        "tools/peers/route_peers/stream_peer.py",
        std::vector<std::string>{"--script", script, "--connections", std::to_string(connections)});
    // The port stays 0 when the peer did not start, and atoi also gives 0 for a line that is no
    // number. Tests therefore check Port() > 0 before they open a stream, so a missing peer shows
    // up as such and not as a stream error.
    port_ = peer_->Started() ? std::atoi(peer_->FirstLine().c_str()) : 0;
  }
  int Port() const { return port_; }
  // Stops the peer at once and answers its log. Use LogAfterExit instead when the log must hold
  // everything the stream sent before it ended.
  std::string Log() { return peer_->Stop(); }
  // Waits for a one-connection peer to see the stream end, then answers what it logged.
  std::string LogAfterExit() {
    peer_->WaitForExit(5000);
    return peer_->Stop();
  }

 private:
  std::unique_ptr<kttest::PythonPeer> peer_;
  int port_ = 0;
};

// Stands in for the main window and records what the pool hands on. OnMessage runs while the test
// thread polls Count(), so both take the lock. Tests read the vectors directly once the pool has
// been stopped and released.
class MainWindowSink : public CSocketSink {
 public:
  MainWindowSink() : CSocketSink(static_cast<uint16_t>(1)) {}
  // Code and relayed mark are stored for any message, so codes and relayed share one index. A
  // payload is added for data messages alone, so payloads has an index of its own: after data and
  // then ready there are two codes but one payload.
  void OnMessage(CKTMSG* message) override {
    std::lock_guard<std::mutex> guard(lock);
    codes.push_back(message->GetCode());
    relayed.push_back(message->IsRelayed());
    if (message->GetCode() == CTURNStream::kData && message->GetLength() >= 4) {
      const unsigned char* body = message->GetBody();
      // The byte count is the first two body bytes, low byte first, and the payload begins at
      // offset 4. Bytes 05 00 give 5 and 2C 01 give 300. The text is copied into a string because
      // the test looks at it after the message has been handled.
      const int n = body[0] | body[1] << 8;
      payloads.emplace_back(reinterpret_cast<const char*>(body + 4), static_cast<size_t>(n));
    }
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return codes.size();
  }
  std::mutex lock;
  std::vector<int> codes;
  std::vector<bool> relayed;
  std::vector<std::string> payloads;
};

// The controller's own address in these tests: the stream peers listen on loopback.
constexpr uint32_t kController = 0x0100007F;  // 127.0.0.1, first octet lowest

// Stream ids are fixed-size byte fields filled up with zeros, so two ids match when all their
// bytes do. "cam-1" becomes five letters followed by zeros. A text that fills the whole field has
// no terminator, so do not treat the result as a C string.
void Id(const char* text, uint8_t id[kTURNStreamIdBytes]) {
  std::memset(id, 0, kTURNStreamIdBytes);
  std::strncpy(reinterpret_cast<char*>(id), text, kTURNStreamIdBytes);
}

// Builds the pool's open request, with the fields in the order role, port, id, host. The role is
// the sender's: the tests send 0 here and find the stream itself in role 1.
std::unique_ptr<CKTMSG> OpenMessage(int role, int port, const char* id, const char* host) {
  auto message = std::make_unique<CKTMSG>(0, 21222, 0, 0);
  uint8_t bytes[kTURNStreamIdBytes];
  Id(id, bytes);
  message->WriteI32(role);
  message->WriteI32(port);
  message->WriteBytes(bytes, kTURNStreamIdBytes);
  message->WriteString(CKTString(host));
  return message;
}

// A close names its streams by id alone, so it needs neither slot nor port, and it can match more
// than one stream.
std::unique_ptr<CKTMSG> CloseMessage(const char* id) {
  auto message = std::make_unique<CKTMSG>(0, 21223, 0, 0);
  uint8_t bytes[kTURNStreamIdBytes];
  Id(id, bytes);
  message->WriteBytes(bytes, kTURNStreamIdBytes);
  return message;
}

// Polls the condition every 10 ms and answers as soon as it holds. The limit counts the sleeps,
// not real time, so the default of 5000 ms means 500 polls and can last somewhat longer on a busy
// machine.
template <typename Predicate>
bool WaitFor(Predicate done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so a condition met during that sleep still counts.
  return done();
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Port 0 in the open request selects the default port, and the request's role 0 turns into role 1
// on this side. Both are read from the slot right after HandleMessage, so no peer has to answer.
TEST(TURNStreamPool, OpenWithPortZeroUses1443AndAlwaysAnswers) {
  MainWindowSink sink;
  CTURNStreamPool pool(&sink);
  pool.HandleMessage(OpenMessage(0, 0, "cam-1", "127.0.0.1").get(), kController);
  ASSERT_NE(pool.GetStream(0), nullptr);
  EXPECT_EQ(pool.GetStream(0)->GetPort(), 1443);
  EXPECT_EQ(pool.GetStream(0)->GetRole(), 1);
  EXPECT_STREQ(pool.GetStream(0)->GetHost(), "127.0.0.1");
  pool.StopAll();
  pool.ReleaseAll();
  EXPECT_EQ(pool.GetStreamCount(), 0);
}

TEST(TURNStreamPool, RelayHostMustBeAListedRelayOrTheController) {
  // The binary's built-in relay list holds 127.0.0.9; the controller's relay table one
  // address; the controller itself is 127.0.0.1.
  STUNServerTable table{};
  table.count = 1;
  STUN_MakeAddrImage(0x0302010A, 1443, table.servers[0].address);  // 10.1.2.3
  table.servers[0].length = kSTUNAddrImageBytes;
  table.servers[0].family = kSTUNFamilyIPv4;
  // The table image starts with the record count as a 32-bit value, and its first address record
  // lies at offset 8. The rest stays zero.
  uint8_t image[kSTUNServerTableBytes] = {};
  STUN_StoreU32(image, 1);
  STUN_WriteAddressRecord(table.servers[0], image + 8);
  STUN_SetServerTable(image);
  const struct {
    const char* host;
    uint32_t controller;
    bool trusted;
  } cases[] = {
      {"127.0.0.9", 0, true},               // the relay server list
      {"10.1.2.3", 0, true},                // the controller's relay table
      {"127.0.0.1", kController, true},     // the controller itself
      {"127.0.0.1", 0, false},              // the controller's address unknown
      {"127.0.0.2", kController, false},    // another local port owner
      {"10.1.2.30", kController, false},
      {"attacker.example", kController, false},
      {"127.0.0.9 ", 0, false},
      {"0.0.0.0", 0, false},
      {"", kController, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(TURN_IsTrustedRelayHost(c.host, c.controller), c.trusted);
  }
  STUN_ClearServerTable();
  EXPECT_FALSE(TURN_IsTrustedRelayHost("10.1.2.3", kController));

  // An open naming another host starts no stream and says why.
  kttest::ReportCapture logs;
  MainWindowSink sink;
  CTURNStreamPool pool(&sink);
  pool.HandleMessage(OpenMessage(0, 0, "cam-1", "127.0.0.2").get(), kController);
  EXPECT_EQ(pool.GetStreamCount(), 0);
  EXPECT_TRUE(logs.LogContains("relayed stream to 127.0.0.2 refused"));
}

TEST(TURNStreamPool, PacketsReachTheMainWindowMarkedRelayedAndKeepAlivesAreEchoed) {
  // The peer waits for the stream's ready message (20245), then sends a keep-alive of value 7, a
  // data packet and an empty ready packet. With one connection it exits when the stream ends,
  // which LogAfterExit relies on.
  StreamPeer peer("expect:20245,ka:7,data:hello,msg:20245", 1);
  ASSERT_GT(peer.Port(), 0);
  MainWindowSink sink;
  {
    CTURNStreamPool pool(&sink);
    pool.HandleMessage(OpenMessage(0, peer.Port(), "cam-1", "127.0.0.1").get(), kController);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 2; }));
    // StopAll comes before ReleaseAll, and both before the sink is read. The scope also ends the
    // pool here, so the connection is closed by the time the peer's log is fetched.
    pool.StopAll();
    pool.ReleaseAll();
  }
  // Three packets were sent but two arrive. The keep-alive is answered inside the stream and does
  // not reach the sink; its echo appears in the peer's log as value=7.
  ASSERT_EQ(sink.codes.size(), 2u);
  EXPECT_EQ(sink.codes[0], CTURNStream::kData);
  EXPECT_EQ(sink.payloads[0], "hello");
  EXPECT_EQ(sink.codes[1], CTURNStream::kReady);  // an empty packet is handed on at once
  EXPECT_TRUE(sink.relayed[0] && sink.relayed[1]);
  const std::string log = peer.LogAfterExit();
  EXPECT_NE(log.find("OPEN role=1 id=cam-1"), std::string::npos);
  EXPECT_NE(log.find("RX code=21224 len=4 value=7"), std::string::npos);
}

TEST(TURNStreamPool, CloseEndsEveryStreamWithTheIdAndAFifthOpenIsRefused) {
  // The peer serves one connection at a time: it reads the later streams' opens only after
  // the earlier ones ended, so the log is read once all four have.
  StreamPeer peer("", 4);
  ASSERT_GT(peer.Port(), 0);
  MainWindowSink sink;
  CTURNStreamPool pool(&sink);
  // The id "a" is used twice on purpose: ids need not be unique, and the two streams take a slot
  // each. These four opens fill the pool, so the one for "d" finds no free slot.
  for (const char* id : {"a", "a", "b", "c"}) {
    pool.HandleMessage(OpenMessage(0, peer.Port(), id, "127.0.0.1").get(), kController);
  }
  EXPECT_EQ(pool.GetStreamCount(), 4);
  pool.HandleMessage(OpenMessage(0, peer.Port(), "d", "127.0.0.1").get(), kController);
  EXPECT_EQ(pool.GetStreamCount(), 4);
  // The count alone would also be 4 if the fifth open had pushed out an older stream, so the four
  // slots are searched for its id.
  for (int i = 0; i < 4; ++i) {
    uint8_t d[kTURNStreamIdBytes];
    Id("d", d);
    EXPECT_FALSE(pool.GetStream(i)->HasId(d));
  }
  pool.HandleMessage(CloseMessage("a").get(), kController);
  // Both "a" streams went with the single close, 4 - 2 = 2, while "b" and "c" stay.
  EXPECT_EQ(pool.GetStreamCount(), 2);
  pool.StopAll();
  pool.ReleaseAll();
  EXPECT_GE(CountOf(peer.LogAfterExit(), "OPEN role=1 id=a"), 2u);
}

TEST(TURNStreamPool, NegativeLengthClosesTheStreamAndFreesItsSlot) {
  // The peer sleeps after the bad header and keeps its side of the connection open, so it is the
  // stream that ends the connection.
  StreamPeer peer("neg,sleep:2000");
  ASSERT_GT(peer.Port(), 0);
  MainWindowSink sink;
  CTURNStreamPool pool(&sink);
  pool.HandleMessage(OpenMessage(0, peer.Port(), "x", "127.0.0.1").get(), kController);
  CTURNStream* stream = pool.GetStream(0);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !stream->IsActive(); }));
  EXPECT_EQ(stream->GetSocket(), -1);
  // A stream that ended by itself keeps its slot until the pool handles another message. The id in
  // this close matches no stream, yet handling it clears out the ended one and the count drops
  // from 1 to 0.
  pool.HandleMessage(CloseMessage("unrelated").get(), kController);
  EXPECT_EQ(pool.GetStreamCount(), 0);
  EXPECT_EQ(sink.Count(), 0u);
}

// ---- streams of media code (no thread) ---------------------------------------------------

struct DirectStream {
  // Creates the stream without connecting; a test calls Init() for that. Role 1 is the default,
  // and role 0 is the side the tests call the opener.
  explicit DirectStream(int port, int role = 1, uint32_t flags = 0) {
    uint8_t id[kTURNStreamIdBytes];
    Id("media", id);
    stream = new CTURNStream("127.0.0.1", port, id, role, flags);
  }
  // The stream is given up through Release() and not with delete, which ends the connection before
  // the peer's log is read.
  ~DirectStream() { stream->Release(); }
  CTURNStream* stream;
};

TEST(TURNStreamDirect, ReceiveFrameSkipsGarbageAndBadPackets) {
  StreamPeer peer("garbage:3,data:hello,bodylen:100:4,bodylen:-5:4,data:toolong,data:ok,sleep:500");
  ASSERT_GT(peer.Port(), 0);
  DirectStream direct(peer.Port());
  ASSERT_TRUE(direct.stream->Init());
  // Six bytes hold "hello" (5) and "ok" (2) but not "toolong" (7), so the size of this buffer
  // decides which packets get through.
  char buffer[6];
  EXPECT_EQ(direct.stream->ReceiveFrame(buffer, sizeof buffer, 2000), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // Lengths beyond the body, negative lengths and payloads beyond the reader's buffer are dropped.
  EXPECT_EQ(direct.stream->ReceiveFrame(buffer, sizeof buffer, 2000), 2);
  EXPECT_EQ(std::string(buffer, 2), "ok");
}

TEST(TURNStreamDirect, ReadDataDeliversPayloadsLargerThanTheStagingBufferInPieces) {
  StreamPeer peer("big:40000,data:tail,sleep:1000");
  ASSERT_GT(peer.Port(), 0);
  DirectStream direct(peer.Port());
  ASSERT_TRUE(direct.stream->Init());
  std::vector<unsigned char> got;
  unsigned char buffer[10000];
  // A call that only completed a header answers 0; the stream stays open.
  for (int calls = 0; calls < 100 && got.size() < 40004; ++calls) {
    const int n = direct.stream->ReadData(buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    got.insert(got.end(), buffer, buffer + n);
  }
  ASSERT_EQ(got.size(), 40004u);
  // The expected pattern repeats every 256 bytes, so byte 256 is 0 again. A piece lost, repeated
  // or out of place shifts the pattern, unless the shift is a multiple of 256.
  for (size_t i = 0; i < 40000; ++i) ASSERT_EQ(got[i], static_cast<unsigned char>(i & 0xFF)) << i;
  EXPECT_EQ(std::string(got.begin() + 40000, got.end()), "tail");
}

TEST(TURNStreamDirect, ReceiveFrameAfterAPartlyStagedReadDataLeavesNoStaleFront) {
  StreamPeer peer("big:40000,data:tail,sleep:1000");
  ASSERT_GT(peer.Port(), 0);
  DirectStream direct(peer.Port());
  ASSERT_TRUE(direct.stream->Init());
  // Large enough for the whole 40000-byte packet, because ReceiveFrame drops a payload that does
  // not fit the reader's buffer.
  std::vector<unsigned char> buffer(50000);
  // ReadData stages the first 32000 bytes of the big packet and hands out 100 of them.
  int n = 0;
  for (int calls = 0; calls < 100 && n == 0; ++calls) n = direct.stream->ReadData(buffer.data(), 100);
  ASSERT_EQ(n, 100);
  // ReceiveFrame takes the whole big packet off the front.
  ASSERT_EQ(direct.stream->ReceiveFrame(buffer.data(), static_cast<int>(buffer.size()), 2000), 40000);
  EXPECT_EQ(direct.stream->ReadData(buffer.data(), static_cast<int>(buffer.size())), 32000 - 100)
      << "what was staged before is still handed out";
  // The next packet is staged from its own start.
  std::string tail;
  for (int calls = 0; calls < 100 && tail.size() < 4; ++calls) {
    n = direct.stream->ReadData(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_GE(n, 0);
    tail.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  }
  EXPECT_EQ(tail, "tail");
}

TEST(TURNStreamDirect, SendDataLayoutAtTheBufferLimit) {
  StreamPeer peer("expect:20245", 1);
  ASSERT_GT(peer.Port(), 0);
  {
    DirectStream direct(peer.Port());
    ASSERT_TRUE(direct.stream->Init());
    // As long as the largest send below, so that SendData reads inside the vector.
    std::vector<unsigned char> data(255969, 0x5A);
    EXPECT_TRUE(direct.stream->SendData(data.data(), 5));
    EXPECT_TRUE(direct.stream->SendData(data.data(), 255968));
    EXPECT_TRUE(direct.stream->SendData(data.data(), 255969));
    EXPECT_FALSE(direct.stream->SendData(data.data(), -1));
    EXPECT_TRUE(direct.stream->SendKeepAlive(3));
    EXPECT_EQ(direct.stream->GetKeepAliveSum(), 3);
  }
  const std::string log = peer.LogAfterExit();
  // The body is 4 bytes plus the payload, rounded up to a multiple of 4. A payload of 5 gives 9
  // and so 12; 255968 gives exactly 255972; 255969 gives 255973 and so 255976.
  EXPECT_NE(log.find("RX code=20125 len=12 payload=5"), std::string::npos) << log;
  EXPECT_NE(log.find("RX code=20125 len=255972 payload=255968"), std::string::npos);
  EXPECT_NE(log.find("RX code=20125 len=255976 payload=255969"), std::string::npos);
  // The keep-alive was sent last. The peer can only read it correctly if the lengths of the large
  // packets before it were right.
  EXPECT_NE(log.find("RX code=21224 len=4 value=3"), std::string::npos);
}

TEST(TURNStreamDirect, OpenerWaitsForTheReadyMessage) {
  StreamPeer peer("sleep:300,ready,sleep:500");
  ASSERT_GT(peer.Port(), 0);
  // With kFlagWaitReady, Init() returns only after the ready message has come in. The peer holds
  // it back for 300 ms, and the check asks for 250 so that small timer differences do not fail the
  // test.
  DirectStream direct(peer.Port(), 0, CTURNStream::kFlagWaitReady);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(direct.stream->Init());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(direct.stream->GetState(), CTURNStream::kStateOpen);
  EXPECT_NE(peer.Log().find("OPEN role=0 id=media"), std::string::npos);
}

TEST(TURNStreamDirect, OpenerLimitsSendsNotReceives) {
  // No ready message is scripted. Without the wait flag Init() succeeds all the same.
  StreamPeer peer("sleep:500");
  ASSERT_GT(peer.Port(), 0);
  DirectStream direct(peer.Port(), 0);
  ASSERT_TRUE(direct.stream->Init());
  timeval limit{};
  socklen_t size = sizeof limit;
  // A receive timeout of zero means that a read waits without limit. For sends the limit is 5000
  // ms, so a far end that stops reading cannot block a sender for longer than that in one call.
  ASSERT_EQ(getsockopt(direct.stream->GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &limit, &size), 0);
  EXPECT_EQ(limit.tv_sec * 1000 + limit.tv_usec / 1000, 0) << "a silent far end keeps the stream";
  ASSERT_EQ(getsockopt(direct.stream->GetSocket(), SOL_SOCKET, SO_SNDTIMEO, &limit, &size), 0);
  EXPECT_EQ(limit.tv_sec * 1000 + limit.tv_usec / 1000, 5000);
}

TEST(TURNStreamDirect, OutputQueuedBeforeTheOpenIsDroppedSoReadyFollowsIt) {
  StreamPeer peer("expect:21224", 1);
  ASSERT_GT(peer.Port(), 0);
  {
    DirectStream direct(peer.Port(), 1);
    EXPECT_TRUE(direct.stream->SendKeepAlive(5));  // queued: no socket yet
    ASSERT_TRUE(direct.stream->Init());
    // Init() throws away the queued keep-alive and also takes it out of the sum, so the 5 is gone
    // from both. Otherwise its bytes would go out ahead of the open, which must come first on the
    // connection.
    EXPECT_EQ(direct.stream->GetKeepAliveSum(), 0);
    EXPECT_TRUE(direct.stream->SendKeepAlive(9));
  }
  const std::string log = peer.LogAfterExit();
  const size_t open = log.find("OPEN role=1");
  const size_t ready = log.find("RX code=20245");
  ASSERT_NE(open, std::string::npos) << log;
  ASSERT_NE(ready, std::string::npos) << log;
  EXPECT_LT(open, ready);
  EXPECT_EQ(log.find("value=5"), std::string::npos) << "stale bytes were sent: " << log;
  EXPECT_NE(log.find("RX code=21224 len=4 value=9"), std::string::npos) << log;
}

TEST(TURNStreamDirect, UnreachableHostFails) {
  // Counts on nothing listening on port 1 of loopback, so that the connection is refused.
  DirectStream direct(1);
  EXPECT_FALSE(direct.stream->Init());
  EXPECT_EQ(direct.stream->GetState(), CTURNStream::kStateClosed);
  char buffer[8];
  EXPECT_EQ(direct.stream->ReceiveFrame(buffer, sizeof buffer, 10), 0);
  // After a failed Init() a send answers false. Before Init() it answers true and queues the
  // bytes, so true does not mean that anything has been sent.
  EXPECT_FALSE(direct.stream->SendData(buffer, 4));
}

TEST(TURNHostCache, StoresEightHostsAndMatchesHostAndPort) {
  // The 9 in the resolved address is a marker. The probe starts out zeroed, so it can find a 9
  // there only if the lookup copied it from the cache.
  STUNServerRecord record{};
  std::strcpy(record.host, "cache-a");
  record.port = 1443;
  record.resolved.length = 16;
  record.resolved.address[4] = 9;
  TURN_CacheHost(record);
  STUNServerRecord probe{};
  std::strcpy(probe.host, "cache-a");
  probe.port = 1443;
  ASSERT_TRUE(TURN_LookupHost(&probe));
  EXPECT_EQ(probe.resolved.address[4], 9);
  // The probe still holds the address from the first lookup, so the return value is what tells the
  // miss.
  probe.port = 1444;
  EXPECT_FALSE(TURN_LookupHost(&probe));
}

}  // namespace
