// Blocking queries against a responder thread on the far end of a loopback socket, the
// scripted controller for a whole exchange, and the answer cache.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ktquery.h"
#include "ktserver.h"
#include "ktstring.h"
#include "ktticks.h"
#include "lumoconnection.h"
#include "python_peer.h"
#include "session_test_util.h"

using namespace sessiontest;

namespace {

// Answers each request it reads with the packets the handler returns.
class Responder {
 public:
  using Handler = std::function<std::vector<std::vector<unsigned char>>(const PeerPacket&)>;
  // The thread starts in the constructor body, after the member initialisers have run, because
  // Run() uses the members at once.
  Responder(int socket, Handler handler, int delayMs = 0)
      : socket_(socket), handler_(std::move(handler)), delayMs_(delayMs) {
    thread_ = std::thread([this] { Run(); });
  }
  // Joining before the members are destroyed is essential, as Run() uses them. The loop can only
  // notice stop_ when the packet read gives up without a request.
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy made under the lock, as the thread may be adding to the list meanwhile.
  std::vector<PeerPacket> Requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }

 private:
  void Run() {
    while (!stop_) {
      PeerPacket request;
      if (!PeerReadPacket(socket_, &request, 50)) continue;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // Recorded before the delay and the answer, so a test that has its reply can rely on
        // finding the request in the list.
        requests_.push_back(request);
      }
      if (delayMs_ > 0) platform::SleepMs(static_cast<uint32_t>(delayMs_));
      // An empty list from the handler means silence, which is how the time-out case is made.
      for (const auto& bytes : handler_(request)) {
        platform::SendAll(socket_, bytes.data(), bytes.size());
      }
    }
  }
  int socket_;
  Handler handler_;
  int delayMs_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<PeerPacket> requests_;
  std::thread thread_;
};

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
  }
  // Declared before the session so that it is destroyed after it: the sockets outlast the server
  // that uses one of them.
  LoopbackPair pair;
  GlobalSession session;
  std::vector<Seen> log;
};

std::vector<std::vector<unsigned char>> ReplyWith(const PeerPacket& request, int codeOffset,
                                                  std::vector<unsigned char> body) {
  // The reply goes to the sink id found in the request, which is what routes it to the waiting
  // query. An offset of 1 gives the code a query accepts.
  return {Packet(request.sink, static_cast<uint16_t>(request.code + codeOffset), body)};
}

TEST_F(QueryTest, ReplyWithCodePlusOneArrivesAfterTheMainWindowSawIt) {
  RecordingSink mainWindow("main", 40, &log);
  SetMainWindowSink(&mainWindow);
  // The 40 ms delay gives the query time to be waiting when the reply comes in.
  Responder responder(pair.peer, [](const PeerPacket& r) { return ReplyWith(r, 1, Ints({55})); }, 40);
  CKTQuery query;
  CKTMSG request(0, 500, 0, 0);
  CKTMSG* reply = nullptr;
  CTickTimer timer;
  ASSERT_TRUE(query.Query(&reply, &request));
  EXPECT_LT(timer.ElapsedMs(), 1000u);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->GetCode(), 501);
  EXPECT_EQ(reply->ReadI32(), 55);
  // The main window sink sees the reply exactly once, although it is addressed to the query.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, 501);
  // The request was built with sink id 0, so a match shows that the query replaced it before
  // sending.
  EXPECT_EQ(responder.Requests().at(0).sink, query.GetSinkId()) << "the query stamps its own id";
  EXPECT_FALSE(session.server.IsSinkRegistered(&query));
}

TEST_F(QueryTest, RefusesWrongCodesIgnoresBroadcastsAndTimesOut) {
  struct Case {
    const char* why;
    std::function<std::vector<std::vector<unsigned char>>(const PeerPacket&)> answer;
    bool expected;
    uint32_t timeoutMs;
  } cases[] = {
      {"another code with the right sink fails at once",
       [](const PeerPacket& r) { return ReplyWith(r, 2, {}); }, false, 5000},
      {"a broadcast while waiting is ignored, then the reply counts",
       [](const PeerPacket& r) {
         auto packets = ReplyWith(r, 1, {});
         // The broadcast goes first and has the very code the query waits for, so only its sink id
         // 0x7FFF tells it from the real reply.
         packets.insert(packets.begin(), Packet(0x7FFF, static_cast<uint16_t>(r.code + 1)));
         return packets;
       },
       true, 5000},
      {"no answer: false after the time-out",
       [](const PeerPacket&) { return std::vector<std::vector<unsigned char>>{}; }, false, 300},
  };
  for (const Case& c : cases) {
    // Lives for one pass, so its thread is joined before the next case starts another reader on
    // the same socket.
    Responder responder(pair.peer, c.answer);
    CKTQuery query;
    query.SetTimeout(c.timeoutMs);
    CKTMSG request(0, 510, 0, 0);
    CTickTimer timer;
    EXPECT_EQ(query.Query(nullptr, &request), c.expected) << c.why;
    uint32_t elapsed = timer.ElapsedMs();
    // Only the silent case has to use up its time-out; the other two are decided by a packet, so a
    // lower bound would be wrong for them.
    if (c.timeoutMs < 1000) {
      EXPECT_GE(elapsed, c.timeoutMs) << c.why;
    }
    EXPECT_LT(elapsed, c.timeoutMs + 500) << c.why;
    EXPECT_FALSE(session.server.IsSinkRegistered(&query)) << c.why;
    // Nothing of this case may be left for the next.
    while (session.server.Pump(20) != CKTServer::kPumpIdle) {
    }
  }
}

TEST_F(QueryTest, AReplyDispatchedBeforeTheWaitMustCarryTheCodeToo) {
  // Another thread's pump may hand the reply over before the wait begins.
  for (int offset : {2, 1}) {
    Responder responder(pair.peer, [offset](const PeerPacket& r) { return ReplyWith(r, offset, {}); });
    CKTQuery query;
    CKTMSG request(0, 520, 0, 0);
    // Sending and waiting are split so that the pump loop below can deliver the reply before
    // WaitReply() runs. The query leaves the server's sink list on delivery, and the loop watches
    // for that, for at most 100 pumps.
    ASSERT_TRUE(query.SendRequest(&request));
    for (int i = 0; i < 100 && session.server.IsSinkRegistered(&query); ++i) session.server.Pump(20);
    ASSERT_FALSE(session.server.IsSinkRegistered(&query)) << "the reply was dispatched";
    CKTMSG* reply = nullptr;
    // Early delivery alone is not success: the reply 522 must be refused and 521 accepted, just as
    // during a wait.
    EXPECT_EQ(query.WaitReply(&reply), offset == 1) << "reply code 520 + " << offset;
    if (offset == 1) {
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->GetCode(), 521);
    }
  }
}

TEST_F(QueryTest, LinkLostWhileWaitingFailsWithinAPumpStep) {
  CKTQuery query;
  CKTMSG request(0, 520, 0, 0);
  ASSERT_TRUE(query.SendRequest(&request));
  // No responder runs here, so the closed socket is the only thing that can end the wait early.
  // The request is sent first, while the link is still up.
  std::thread closer([&] {
    platform::SleepMs(100);
    platform::ShutdownAndClose(pair.peer);
    // The fixture must not keep the number of a socket that is already closed.
    pair.peer = -1;
  });
  CTickTimer timer;
  EXPECT_FALSE(query.WaitReply(nullptr));
  // A std::thread must be joined before it goes out of scope, or the program terminates.
  closer.join();
  EXPECT_LT(timer.ElapsedMs(), 1000u);
  EXPECT_FALSE(session.server.IsSinkRegistered(&query));
  CKTQuery later;
  EXPECT_FALSE(later.SendRequest(&request)) << "link down: nothing is sent";
}

TEST_F(QueryTest, ConvenienceFormsWriteTheirFieldsAndReadTheReply) {
  Responder responder(pair.peer, [](const PeerPacket& r) {
    // Answers i32 = request code, then a narrow string "ok".
    std::vector<unsigned char> body = Ints({r.code});
    body.insert(body.end(), {2, 0, 0, 0, 'o', 'k'});
    // QueryString expects the string at the start of the reply, so this code gets no leading
    // integer.
    if (r.code == 632) return ReplyWith(r, 1, {'\x05', 0, 0, 0, 'h', 'e', 'l', 'l', 'o'});
    return ReplyWith(r, 1, body);
  });
  CKTQuery query;
  int value = 0;
  CKTString text;
  ASSERT_TRUE(query.QueryInt(&value, 600, 1, 2, 3, 4));
  EXPECT_EQ(value, 600);
  ASSERT_TRUE(query.QueryInt(&value, 610, 7, CKTString("ab")));
  EXPECT_EQ(value, 610);
  ASSERT_TRUE(query.Command(620, 9));
  ASSERT_TRUE(query.QueryString(text, 632, 5, 6, 7));
  EXPECT_EQ(std::string(text.GetNarrow()), "hello");
  CKTMSG* reply = nullptr;
  ASSERT_TRUE(query.QueryMessage(&reply, 640, 1, 2, CKTString("z")));
  EXPECT_EQ(reply->ReadI32(), 640);
  // The call fails, but the server is still told: a message with code 9501 goes out in place of
  // 650.
  EXPECT_FALSE(query.QueryInt(nullptr, 650)) << "a null out argument is refused";

  std::vector<PeerPacket> requests = responder.Requests();
  // Nothing waits for an answer to the 9501 message, so it may not have reached the responder yet.
  // The loop allows 100 steps of 20 ms.
  for (int i = 0; i < 100 && requests.size() < 6; ++i) {
    platform::SleepMs(20);
    requests = responder.Requests();
  }
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[5].code, 9501) << "the refused null argument was reported, not sent";
  EXPECT_EQ(requests[0].body, Ints({1, 2, 3, 4}));
  std::vector<unsigned char> expected = Ints({7});
  expected.insert(expected.end(), {2, 0, 0, 0, 'a', 'b', 0, 0});  // padded to 4
  EXPECT_EQ(requests[1].body, expected);
  EXPECT_EQ(requests[2].body, Ints({9}));
  EXPECT_EQ(requests[3].body, Ints({5, 6, 7}));
  // Offset 4 is the second integer of the QueryMessage request, after the 1.
  EXPECT_EQ(BodyInt(requests[4], 4), 2);
}

TEST_F(QueryTest, CacheAnswersAnEqualRequestWithoutSending) {
  QACache_Create();
  Responder responder(pair.peer, [](const PeerPacket& r) { return ReplyWith(r, 1, Ints({8})); });
  // Each round uses a new query and a new request, so the second answer can only come from the
  // cache, not from state left in the query object.
  for (int round = 0; round < 2; ++round) {
    CKTQuery query;
    query.SetUseCache(true);
    CKTMSG request(0, 700, 0, 0);
    request.WriteI32(3);
    // The query stamps its sink id into the request; equality compares code and body.
    CKTMSG* reply = nullptr;
    ASSERT_TRUE(query.Query(&reply, &request)) << "round " << round;
    EXPECT_EQ(reply->ReadI32(), 8);
  }
  // Two successful queries but one request on the wire: the second round was answered locally.
  EXPECT_EQ(responder.Requests().size(), 1u);
  EXPECT_EQ(QACache_Count(), 1);
  QACache_Destroy();
}

// A manual clock drives the expiry, so the hour passes without waiting. The cache holds 101 pairs;
// the next one pushes out the oldest.
TEST(QueryCache, KeepsAHundredAndOnePairsAndExpiresAfterAnHour) {
  ManualClock clock;
  ClockScope scope(&clock);
  QACache_Create();
  // The messages given to QACache_Add are not deleted by the test, while the two used for lookups
  // are held in unique_ptr.
  auto request = [](int n) {
    auto* message = new CKTMSG(0, 800, 0, 0);
    message->WriteI32(n);
    return message;
  };
  for (int i = 0; i < 101; ++i) QACache_Add(request(i), new CKTMSG(0, 801, 0, 0));
  EXPECT_EQ(QACache_Count(), 101);
  QACache_Add(request(101), new CKTMSG(0, 801, 0, 0));
  EXPECT_EQ(QACache_Count(), 101);
  // A new message with the same code and body as the first pair: lookups go by content, not by
  // pointer.
  std::unique_ptr<CKTMSG> oldest(request(0));
  std::unique_ptr<CKTMSG> newest(request(101));
  EXPECT_EQ(QACache_Find(oldest.get()), nullptr);
  EXPECT_NE(QACache_Find(newest.get()), nullptr);
  clock.now += kQACacheLifetimeMs;
  EXPECT_NE(QACache_Find(newest.get()), nullptr) << "an hour exactly still counts";
  // One millisecond past the lifetime is enough, as the limit itself still counts.
  clock.now += 1;
  EXPECT_EQ(QACache_Find(newest.get()), nullptr);
  // The other hundred pairs are just as old but stay, because a lookup drops only the expired pair
  // it hits.
  EXPECT_EQ(QACache_Count(), 100) << "the expired pair was removed";
  QACache_Destroy();
  EXPECT_EQ(QACache_Count(), 0);
}

TEST(QueryWithController, ChallengeAndVersionFromTheScriptedController) {
  kttest::PythonPeer controller("tools/peers/controller/scripted_controller.py", {"--challenge", "ABCDEFGH"});
  ASSERT_TRUE(controller.Started());
  int port = 0;
  // The script picks the port and announces it on its first line, so the test must read that
  // before connecting.
  ASSERT_EQ(std::sscanf(controller.FirstLine().c_str(), "LISTENING 127.0.0.1 %d", &port), 1);
  GlobalSession session;
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, port);
  ASSERT_EQ(session.server.GetConnection()->ConnectDirect(address, 3000), 1001);

  CKTQuery challenge;
  challenge.SetTimeout(5000);
  CKTString text;
  ASSERT_TRUE(challenge.QueryString(text, 14));
  EXPECT_EQ(std::string(text.GetNarrow()), "ABCDEFGH");

  CKTMSG version(0, 8120, 0, 0);
  ASSERT_TRUE(session.server.Send(&version));
  // The version is not fetched through a query: the request is sent directly, and pumping lets the
  // server store the answer. Zero means not yet known, and the loop stops after 40 pumps.
  for (int i = 0; i < 40 && session.server.GetControllerVersion() == 0; ++i) session.server.Pump(50);
  // The parts 9, 1 and 2 are packed into one number, 0x09010002: the top byte, the next byte and
  // the low half.
  EXPECT_EQ(session.server.GetControllerVersion(), (9u << 24) | (1u << 16) | 2u);
}

}  // namespace
