// Receivers, dispatch routing, packet cutting and link supervision of the session,
// driven through a real loopback socket whose far end the test writes byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <functional>
#include <map>
#include <memory>

#include "ktreport.h"
#include "ktserver.h"
#include "lumoconnection.h"
#include "report_capture.h"
#include "session_test_util.h"

using namespace sessiontest;

namespace {

// Gives each test a session whose stream is one end of a loopback pair, while the test plays the
// controller on the other end. The session is declared after the pair and is therefore destroyed
// before it.
class SessionDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(server().GetConnection()->AttachSocket(pair.client), 1001);
  }
  CKTServer& server() { return session->server; }
  // Pumps until `done` holds or `steps` pumps have run.
  bool PumpUntil(const std::function<bool()>& done, int steps = 40) {
    // The condition is tested before each pump, so nothing is pumped once it holds. The default of
    // 40 steps of 50 ms limits the wait to about 2 seconds.
    for (int i = 0; i < steps && !done(); ++i) server().Pump(50);
    return done();
  }

  LoopbackPair pair;
  std::unique_ptr<GlobalSession> session = std::make_unique<GlobalSession>();
  std::vector<Seen> log;
};

TEST(SessionSinkIds, AllocSkipsHeldAndReservedIds) {
  GlobalSession session;
  CKTServer& server = session.server;
  EXPECT_EQ(server.AllocSinkId(), 1);
  EXPECT_EQ(server.AllocSinkId(), 2);
  std::vector<Seen> log;
  RecordingSink holder("holder", 3, &log);
  // The receiver takes id 3 by hand, without AllocSinkId, so the allocator can learn of it only
  // from the receiver list.
  ASSERT_TRUE(server.AddSink(&holder));
  EXPECT_EQ(server.AllocSinkId(), 4);
  // The font download's fixed id and the broadcast id are never handed out; the id of
  // the session itself (0) is skipped after the wrap.
  uint16_t id = 0;
  bool sawFontId = false, sawBroadcast = false, sawZero = false;
  // The flags gather over all 32768 calls, so one forbidden id anywhere in the run is enough to
  // fail the test.
  for (int i = 0; i < 0x8000; ++i) {
    id = server.AllocSinkId();
    sawFontId |= id == CKTServer::kFontDownloadSinkId;
    sawBroadcast |= id == CKTServer::kBroadcastSinkId;
    sawZero |= id == 0;
  }
  EXPECT_FALSE(sawFontId);
  EXPECT_FALSE(sawBroadcast);
  EXPECT_FALSE(sawZero);
  server.RemoveSink(&holder);
}

TEST(SessionSinkIds, SinkTakesIdFromGlobalSessionAndSwaps) {
  // Created before any global session exists, so there is nobody to ask for an id and it keeps 0.
  CSocketSink orphan;
  EXPECT_EQ(orphan.GetSinkId(), 0);
  GlobalSession session;
  CSocketSink first;
  CSocketSink second;
  EXPECT_EQ(first.GetSinkId(), 1);
  EXPECT_EQ(second.GetSinkId(), 2);
  first.SwapSinkId(&second);
  EXPECT_EQ(first.GetSinkId(), 2);
  EXPECT_EQ(second.GetSinkId(), 1);
  // Swapping with null has to be harmless. The renewed id is 3 because 1 and 2 were already handed
  // out, and an id given up is not reused at once.
  first.SwapSinkId(nullptr);
  first.RenewSinkId();
  EXPECT_EQ(first.GetSinkId(), 3);
}

TEST(SessionSinkIds, AddSinkRefusesDuplicatesAndThe65th) {
  GlobalSession session;
  std::vector<Seen> log;
  std::vector<std::unique_ptr<RecordingSink>> sinks;
  // The session itself holds the first place.
  for (int i = 1; i < CKTServer::kMaxSinks; ++i) {
    // The ids are given explicitly and are all different, so the list's size is the only limit in
    // play.
    sinks.push_back(std::make_unique<RecordingSink>("s", static_cast<uint16_t>(i), &log));
    ASSERT_TRUE(session.server.AddSink(sinks.back().get()));
  }
  EXPECT_FALSE(session.server.AddSink(sinks.front().get()));
  RecordingSink extra("extra", 900, &log);
  EXPECT_FALSE(session.server.AddSink(&extra));
  EXPECT_EQ(session.server.GetSinkCount(), CKTServer::kMaxSinks);
  // The list holds plain pointers, so each receiver is taken out before its object goes away. The
  // one entry left is the session itself.
  for (auto& sink : sinks) session.server.RemoveSink(sink.get());
  EXPECT_EQ(session.server.GetSinkCount(), 1);
}

TEST_F(SessionDispatchTest, RoutesBySinkIdWithMainWindowFirst) {
  RecordingSink mainWindow("main", 40, &log);
  RecordingSink first("first", 5, &log);
  RecordingSink sameId("same", 5, &log);
  RecordingSink other("other", 9, &log);
  // The main window is deliberately added second. A broadcast follows the order of this list,
  // while a message for a single id reaches the main window first.
  for (CSocketSink* sink : std::vector<CSocketSink*>{&first, &mainWindow, &sameId, &other}) {
    ASSERT_TRUE(server().AddSink(sink));
  }
  SetMainWindowSink(&mainWindow);

  struct Case {
    uint16_t sink;
    std::vector<std::string> reached;
    const char* why;
  } cases[] = {
      {0, {"main"}, "sink 0 is the session's own: only the main window"},
      {77, {"main"}, "an unknown sink reaches only the main window"},
      {5, {"main", "first"}, "main window, then the first receiver holding the id"},
      {40, {"main"}, "the main window is not called twice for its own id"},
      {0x7FFF, {"first", "main", "same", "other"}, "a broadcast reaches each once, in order"},
  };
  for (const Case& c : cases) {
    log.clear();
    // The body repeats the sink number, which lets the loop below check that each receiver could
    // read the message from its first byte.
    ASSERT_TRUE(pair.PeerSend(Packet(c.sink, 600, Ints({c.sink}))));
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    // One more pump gives a wrong extra delivery the chance to appear before the log is compared.
    server().Pump(20);
    std::vector<std::string> reached;
    for (const Seen& seen : log) {
      reached.push_back(seen.who);
      // Every receiver reads the message from its start.
      EXPECT_EQ(seen.firstInt, c.sink) << c.why;
    }
    EXPECT_EQ(reached, c.reached) << c.why;
  }
  for (CSocketSink* sink : std::vector<CSocketSink*>{&first, &mainWindow, &sameId, &other}) {
    server().RemoveSink(sink);
  }
}

// Within one burst the session remembers the receiver it found for an id; every change of
// ids, of the receiver list or of the main window made by a handler mid-burst must reach
// the very next packet. A handler may also change the message it was given (its id, the
// relayed mark, a whole other packet loaded into it): the next packet arrives untouched.
TEST_F(SessionDispatchTest, ReceiverChangesMadeMidBurstReachTheNextPacket) {
  // Records the message like its base class, then runs the action stored under the number in the
  // message's first integer. The burst can thus make a given receiver change the session's state
  // at an exact packet.
  struct ScriptedSink : RecordingSink {
    ScriptedSink(std::string name, uint16_t id, std::vector<Seen>* log)
        : RecordingSink(std::move(name), id, log) {}
    void OnMessage(CKTMSG* message) override {
      // Recording comes before the action, because an action may overwrite the message.
      RecordingSink::OnMessage(message);
      relayedSeen.push_back(message->IsRelayed());
      int32_t step = -1;
      // The base class has already read the first integer, so the message must be rewound to read
      // it again. If that read fails, the step stays -1, for which no action exists.
      message->Rewind();
      message->ReadI32(step);
      if (actions.count(step)) actions[step](message);
    }
    std::map<int32_t, std::function<void(CKTMSG*)>> actions;
    std::vector<bool> relayedSeen;
  };
  ScriptedSink a("a", 5, &log);
  ScriptedSink b("b", 6, &log);
  ScriptedSink c("c", 7, &log);
  for (CSocketSink* sink : std::vector<CSocketSink*>{&a, &b, &c}) {
    ASSERT_TRUE(server().AddSink(sink));
  }
  const std::vector<unsigned char> other = Packet(300, 4000, Ints({-7, -8, -9}));
  // After this swap id 5 belongs to b, though nothing was added to or removed from the list. A
  // receiver remembered for id 5 from packet 1 would be wrong for packet 2.
  a.actions[1] = [&](CKTMSG*) { a.SwapSinkId(&b); };                // a: 6, b: 5
  b.actions[2] = [&](CKTMSG*) { b.SetSinkId(8); };                  // b: 8
  b.actions[4] = [&](CKTMSG*) { server().RemoveSink(&b); };
  c.actions[6] = [&](CKTMSG*) { SetMainWindowSink(&c); };
  // Spoils everything a reused message object could carry over: the relayed mark, the id and the
  // loaded packet. Packet 9 then shows whether any of it leaks into the next delivery.
  c.actions[8] = [&](CKTMSG* message) {
    SetMainWindowSink(nullptr);
    message->SetRelayed(true);
    message->SetId(6);
    ASSERT_TRUE(message->LoadPacket(other.data()));
  };

  struct Step {
    uint16_t sink;
    std::vector<std::string> reached;
    const char* why;
  } steps[] = {
      {5, {"a"}, "1: a holds 5, then swaps ids with b"},
      {5, {"b"}, "2: b now holds 5, then takes 8"},
      {5, {}, "3: nobody holds 5 any more"},
      {8, {"b"}, "4: b found under its new id, then leaves the list"},
      {8, {}, "5: a removed receiver is not called"},
      {7, {"c"}, "6: c becomes the main window"},
      {7, {"c"}, "7: the main window is not called twice for its own id"},
      {7, {"c"}, "8: c reached as main window; it clears that and spoils its message"},
      {7, {"c"}, "9: c reached as receiver of 7, with a clean message"},
  };
  std::vector<unsigned char> burst;
  for (size_t i = 0; i < std::size(steps); ++i) {
    // The first integer is the packet's place in the burst, counted from 1. It selects the action
    // and later sorts the log entries by step.
    std::vector<unsigned char> packet =
        Packet(steps[i].sink, 1300, Ints({static_cast<int32_t>(i + 1)}));
    burst.insert(burst.end(), packet.begin(), packet.end());
  }
  ASSERT_TRUE(pair.PeerSend(burst));
  // Packet 9 is a usable end mark because it is the last in the burst and does reach a receiver;
  // packets 3 and 5 reach nobody and leave no trace in the log.
  ASSERT_TRUE(PumpUntil([&] { return !log.empty() && log.back().firstInt == 9; }));
  std::vector<std::vector<std::string>> reached(std::size(steps));
  for (const Seen& seen : log) {
    ASSERT_GE(seen.firstInt, 1);
    ASSERT_LE(seen.firstInt, static_cast<int32_t>(std::size(steps)));
    reached[seen.firstInt - 1].push_back(seen.who);
    // Sink and code are compared with what was sent, so a delivery that kept the id or code set by
    // packet 8's handler fails here.
    EXPECT_EQ(seen.sink, steps[seen.firstInt - 1].sink) << "packet " << seen.firstInt;
    EXPECT_EQ(seen.code, 1300) << "packet " << seen.firstInt;
  }
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(reached[i], steps[i].reached) << steps[i].why;
  }
  // c is called for packets 6 to 9, four times, and must never see the mark it set itself during
  // packet 8.
  EXPECT_EQ(c.relayedSeen, std::vector<bool>(4, false));
  SetMainWindowSink(nullptr);
  // b is missing from this list because its own action took it out at packet 4.
  for (CSocketSink* sink : std::vector<CSocketSink*>{&a, &c}) server().RemoveSink(sink);
}

// The session uses message 8121 itself and passes it to nobody. Since packets are handled in
// order, the 601 sent behind it shows that the version has been dealt with, and a log of one entry
// shows that it stayed inside.
TEST_F(SessionDispatchTest, ControllerVersionIsKeptAndReachesNoReceiver) {
  RecordingSink mainWindow("main", 40, &log);
  SetMainWindowSink(&mainWindow);
  std::vector<unsigned char> body = {4, 0, 0, 0, 'K', 'a', 'r', 'v'};  // narrow string field
  // Of the five numbers only the second, third and fourth form the version; 123 and 7 don't appear
  // in it.
  std::vector<unsigned char> numbers = Ints({123, 9, 1, 2, 7});
  body.insert(body.end(), numbers.begin(), numbers.end());
  ASSERT_TRUE(pair.PeerSend(Packet(0, 8121, body)));
  ASSERT_TRUE(pair.PeerSend(Packet(0, 601)));
  ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, 601);
  EXPECT_EQ(server().GetControllerVersion(), (9u << 24) | (1u << 16) | 2u);
  // The result is 1 and not 0 because the stored version also has a low part: 0x09010002 is above
  // 0x09010000.
  EXPECT_EQ(server().CompareControllerVersion(9, 1), 1);
  EXPECT_EQ(server().CompareControllerVersion(9, 2), -1);

  // A short body: only the text is required, missing numbers read as 0.
  body = {4, 0, 0, 0, 'K', 'a', 'r', 'v'};
  numbers = Ints({0, 7, 8});
  body.insert(body.end(), numbers.begin(), numbers.end());
  ASSERT_TRUE(pair.PeerSend(Packet(0, 8121, body)));
  ASSERT_TRUE(pair.PeerSend(Packet(0, 602)));
  ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2; }));
  EXPECT_EQ(log[1].code, 602);
  // Only 0, 7 and 8 were sent after the text, so the low part reads as 0. It also doesn't keep the
  // 2 from the version before.
  EXPECT_EQ(server().GetControllerVersion(), (7u << 24) | (8u << 16));
}

TEST_F(SessionDispatchTest, CutsPacketsSplitByteByByteOrCoalesced) {
  RecordingSink mainWindow("main", 40, &log);
  SetMainWindowSink(&mainWindow);
  std::vector<unsigned char> packet = Packet(3, 700, Ints({11, 22}));
  // The packet is 16 bytes long, 8 of header and 8 of body. After each of the first 15 bytes
  // nothing may be delivered, whether the cut lies in the header or in the body.
  for (size_t i = 0; i < packet.size(); ++i) {
    ASSERT_TRUE(pair.PeerSend({packet[i]}));
    server().Pump(200);
    EXPECT_EQ(log.size(), i + 1 == packet.size() ? 1u : 0u) << "after byte " << i;
  }
  log.clear();
  std::vector<unsigned char> burst;
  for (int code : {701, 702, 703}) {
    std::vector<unsigned char> one = Packet(3, static_cast<uint16_t>(code), Ints({code}));
    burst.insert(burst.end(), one.begin(), one.end());
  }
  // A packet without a body is the shortest there is. As the last one in the burst, it must be
  // delivered although no byte follows its header.
  std::vector<unsigned char> empty = Packet(3, 704);  // 8 bytes, no body
  burst.insert(burst.end(), empty.begin(), empty.end());
  ASSERT_TRUE(pair.PeerSend(burst));
  ASSERT_TRUE(PumpUntil([&] { return log.size() >= 4; }));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].code, 701);
  EXPECT_EQ(log[2].code, 703);
  EXPECT_EQ(log[3].code, 704);
  EXPECT_EQ(server().GetBufferedBytes(), 0);
}

// A burst of packets of several lengths, split once at every byte: whatever the first
// read leaves unfinished, the second completes, and the packets reach the receiver whole
// and in order.
TEST_F(SessionDispatchTest, BurstSplitAtEveryByteArrivesWholeAndInOrder) {
  RecordingSink sink("sink", 9, &log);
  ASSERT_TRUE(server().AddSink(&sink));
  // An 11-byte body makes the packet 19 bytes long, so packet ends don't always fall on a multiple
  // of four.
  std::vector<unsigned char> oddBody = Ints({714, 5});
  oddBody.insert(oddBody.end(), {1, 2, 3});
  const std::vector<std::vector<unsigned char>> packets = {
      Packet(9, 710), Packet(9, 711, {0x7E}), Packet(9, 712, Ints({712})),
      Packet(9, 713, std::vector<unsigned char>(56, 0x44)), Packet(9, 714, oddBody)};
  std::vector<unsigned char> burst;
  std::vector<size_t> ends;  // where each packet ends in the burst
  for (const std::vector<unsigned char>& packet : packets) {
    burst.insert(burst.end(), packet.begin(), packet.end());
    ends.push_back(burst.size());
  }
  // The packets are 8, 9, 12, 64 and 19 bytes long and end at 8, 17, 29, 93 and 112. The splits
  // from 1 to 111 therefore hit each header, each body and each border between two packets.
  for (size_t split = 1; split < burst.size(); ++split) {
    log.clear();
    ASSERT_TRUE(pair.PeerSend({burst.begin(), burst.begin() + static_cast<long>(split)}));
    // The packets that lie wholly in the first part come out of the first read(s).
    const size_t whole = static_cast<size_t>(std::count_if(
        ends.begin(), ends.end(), [&](size_t end) { return end <= split; }));
    // With a split at 20, two packets are whole and end at byte 17, so 3 bytes must stay in the
    // buffer.
    const size_t wholeBytes = whole == 0 ? 0 : ends[whole - 1];
    // Waiting for the buffered count as well makes sure the first part has been read completely.
    // Otherwise the second part could join it in one read and the split would not be tested.
    ASSERT_TRUE(PumpUntil([&] {
      return log.size() == whole &&
             static_cast<size_t>(server().GetBufferedBytes()) == split - wholeBytes;
    })) << "split " << split;
    ASSERT_TRUE(pair.PeerSend({burst.begin() + static_cast<long>(split), burst.end()}));
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= packets.size(); })) << "split " << split;
    ASSERT_EQ(log.size(), packets.size()) << "split " << split;
    // A body of fewer than four bytes holds no integer and is logged as -1, as for the first two
    // packets. The fourth is filled with 0x44, which reads as 0x44444444.
    const int32_t firstInts[] = {-1, -1, 712, 0x44444444, 714};
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(log[i].code, 710 + i) << "split " << split;
      EXPECT_EQ(log[i].firstInt, firstInts[i]) << "split " << split << " packet " << i;
    }
    EXPECT_EQ(server().GetBufferedBytes(), 0) << "split " << split;
  }
  server().RemoveSink(&sink);
}

// The session reads without waiting once its wait saw bytes: another reader may have
// taken them meanwhile, and a waiting read would then block under the session lock.
TEST(SessionRead, ReadWithoutWaitingAnswersNothingAndKeepsTheStream) {
  GlobalSession session;
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  CLumoConnection& connection = *session.server.GetConnection();
  ASSERT_EQ(connection.AttachSocket(pair.client), 1001);
  unsigned char buffer[16];
  // A result of 0 means either that nothing is there yet or that the peer is gone. IsConnected
  // tells the two apart: still true here, false after the peer closes at the end of the test.
  EXPECT_EQ(connection.ReceiveAvailable(buffer, sizeof buffer), 0);
  EXPECT_TRUE(connection.IsConnected());
  ASSERT_TRUE(pair.PeerSend({1, 2, 3}));
  ASSERT_TRUE(connection.WaitReadable(5000));
  EXPECT_EQ(connection.ReceiveAvailable(buffer, sizeof buffer), 3);
  EXPECT_EQ(buffer[2], 3);
  platform::ShutdownAndClose(pair.peer);
  // The descriptor is already closed, so the pair must not go on holding its number.
  pair.peer = -1;
  // The end of the stream makes the socket readable too, so this wait succeeds although no bytes
  // will follow.
  ASSERT_TRUE(connection.WaitReadable(5000));
  EXPECT_EQ(connection.ReceiveAvailable(buffer, sizeof buffer), 0);
  EXPECT_FALSE(connection.IsConnected());
}

// The header counts towards the buffer: a body of the buffer size less 8 fills it to the last
// byte, and must still be accepted.
TEST_F(SessionDispatchTest, AcceptsPacketOfExactlyThreeMillionBytes) {
  // Starts at -1 so that a packet not yet received differs from one with an empty body.
  int receivedLength = -1;
  struct LengthSink : CSocketSink {
    explicit LengthSink(int* out) : CSocketSink(static_cast<uint16_t>(12)), out(out) {}
    void OnMessage(CKTMSG* message) override { *out = message->GetLength(); }
    int* out;
  } sink(&receivedLength);
  ASSERT_TRUE(server().AddSink(&sink));
  std::vector<unsigned char> body(CKTServer::kReceiveBufferSize - 8, 0x5A);
  // The write needs its own thread: it may block until the session reads, and the session reads
  // only while this thread pumps.
  std::thread writer([&] { pair.PeerSend(Packet(12, 800, body)); });
  // Many reads are needed for so much data, so up to 400 pumps are allowed instead of the default
  // 40.
  bool done = PumpUntil([&] { return receivedLength >= 0; }, 400);
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(receivedLength, CKTServer::kReceiveBufferSize - 8);
  EXPECT_TRUE(server().IsConnected());
  server().RemoveSink(&sink);
}

TEST(SessionBadLength, EveryReceivingPathClosesTheLink) {
  // Each entry wraps one receiving call together with the result it gives when the link breaks.
  // The name has to match the log text, because the search string below is built from it.
  struct Path {
    const char* name;
    std::function<bool(CKTServer&)> failsAsExpected;
  } paths[] = {
      {"Pump", [](CKTServer& s) { return s.Pump(500) == CKTServer::kPumpLinkDown; }},
      {"PumpForSink", [](CKTServer& s) { return s.PumpForSink(5, 500) == 0; }},
      {"WaitForMessage", [](CKTServer& s) { return s.WaitForMessage(5, 500) == nullptr; }},
      {"ReceiveMessage", [](CKTServer& s) { return s.ReceiveMessage(500) == nullptr; }},
  };
  // The middle value is one byte too long: with the 8-byte header the packet would need the buffer
  // size plus 1. The two negative values would turn into huge sizes if treated as unsigned.
  const int32_t badLengths[] = {-1, CKTServer::kReceiveBufferSize - 7, INT32_MIN};
  for (const Path& path : paths) {
    for (int32_t bodyLength : badLengths) {
      GlobalSession session;
      LoopbackPair pair;
      ASSERT_TRUE(pair.Ok());
      ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
      kttest::ReportCapture capture;
      // No body is ever sent, so the session must reject the length from the header alone and not
      // wait for the rest.
      ASSERT_TRUE(pair.PeerSend(HeaderOnly(5, 900, bodyLength)));
      // The header may need a moment to arrive; the failing call must follow it.
      bool failed = false;
      // The loop ends as soon as the link is closed, so the value kept is the result of the call
      // that closed it, not that of an earlier call that found no header yet.
      for (int i = 0; i < 10 && session.server.IsConnected(); ++i) {
        failed = path.failsAsExpected(session.server);
      }
      EXPECT_TRUE(failed) << path.name << " length " << bodyLength;
      EXPECT_FALSE(session.server.IsConnected()) << path.name << " length " << bodyLength;
      EXPECT_TRUE(capture.LogContains("announces body length " + std::to_string(bodyLength)))
          << path.name << " length " << bodyLength;
      EXPECT_TRUE(capture.LogContains(std::string(path.name) +
                                      " closes the link on a bad packet length"))
          << path.name << " length " << bodyLength;
      // Once closed, the link stays down for later pumps, and the bad header isn't examined again.
      EXPECT_EQ(session.server.Pump(0), CKTServer::kPumpLinkDown);
    }
  }
}

TEST(SessionSilence, ClosesOnlyAfterTenSecondsWithoutPacketsAndFiveWithoutBytesOnceTheClientSpoke) {
  // Time moves only when the test adds to the clock, so the limits can be checked to the
  // millisecond without real waiting.
  ManualClock clock;
  ClockScope scope(&clock);
  GlobalSession session;
  CKTServer& server = session.server;
  LoopbackPair pair;
  ASSERT_TRUE(pair.Ok());
  ASSERT_EQ(server.GetConnection()->AttachSocket(pair.client), 1001);
  // Until the client spoke, no wait counts: a slow start is not the controller's silence.
  clock.now += 60000;
  EXPECT_EQ(server.Pump(0), CKTServer::kPumpIdle);
  EXPECT_TRUE(server.IsConnected());
  CKTMSG hello(0, 20000, 0, 0);
  // From this first message on, silence counts against the controller.
  ASSERT_TRUE(server.Send(&hello));
  EXPECT_EQ(server.Pump(0), CKTServer::kPumpIdle);

  clock.now += 6000;
  // Part of a long packet: bytes keep the link alive although no packet completes.
  ASSERT_TRUE(pair.PeerSend(HeaderOnly(5, 901, 100)));
  // Pumps until the 8 header bytes are in the buffer. Reading them renews the time of the last
  // bytes, but the 100-byte body never comes, so the time of the last packet stays as it was.
  for (int i = 0; i < 10 && server.GetBufferedBytes() < 8; ++i) server.Pump(100);
  ASSERT_EQ(server.GetBufferedBytes(), 8);
  clock.now += 4001;  // 10,001 ms since the last packet, 4,001 since the last bytes
  // The packet limit has passed but the byte limit has not, and one alone must not close the link.
  EXPECT_EQ(server.Pump(0), CKTServer::kPumpIdle);
  EXPECT_TRUE(server.IsConnected());
  clock.now += 2000;  // 6,001 ms since the last bytes
  // Now both limits are exceeded: 12,001 ms without a packet and 6,001 ms without a byte.
  EXPECT_EQ(server.Pump(0), CKTServer::kPumpLinkDown);
  EXPECT_FALSE(server.IsConnected());
}

TEST_F(SessionDispatchTest, LinkStateIsToldOnceEachWay) {
  RecordingSink watcher("watcher", 30, &log);
  ASSERT_TRUE(server().AddSink(&watcher));
  EXPECT_EQ(server().Pump(0), CKTServer::kPumpIdle);
  EXPECT_EQ(server().Pump(0), CKTServer::kPumpIdle);
  EXPECT_TRUE(server().IsLinkUp());
  // Closing the far end lets the session find the loss through its own read, as it would with a
  // controller that goes away.
  platform::ShutdownAndClose(pair.peer);
  pair.peer = -1;
  EXPECT_TRUE(PumpUntil([&] { return !server().IsConnected(); }));
  EXPECT_EQ(server().Pump(0), CKTServer::kPumpLinkDown);
  EXPECT_EQ(server().Pump(0), CKTServer::kPumpLinkDown);
  // Two pumps with the link up and several with it down give only one call each, so receivers are
  // told of changes and not of states.
  EXPECT_EQ(watcher.linkStates, (std::vector<int>{1, 0}));
  EXPECT_FALSE(server().IsLinkUp());
  server().RemoveSink(&watcher);
}

TEST_F(SessionDispatchTest, SendWorksBeforeTheFirstPump) {
  CKTMSG message(0, 14, 0, 0);
  // The link counts as up only after a pump has noticed it, but sending needs nothing more than
  // the attached socket.
  EXPECT_FALSE(server().IsLinkUp());
  ASSERT_TRUE(server().Send(&message));
  PeerPacket packet;
  ASSERT_TRUE(PeerReadPacket(pair.peer, &packet));
  EXPECT_EQ(packet.code, 14);
  EXPECT_FALSE(server().Send(nullptr));
}

TEST_F(SessionDispatchTest, QueueHoldsSixteenReplacesByCodeAndSendsInOrder) {
  CKTMSG message(0, 100, 0, 0);
  for (int i = 0; i < CKTServer::kMaxQueued; ++i) {
    // The same message object is changed and queued again each time. The distinct codes that
    // arrive show that the queue keeps its own copies.
    message.SetCode(static_cast<uint16_t>(100 + i));
    ASSERT_TRUE(server().QueueMessage(&message, false));
  }
  message.SetCode(200);
  // The queue is full, and without the replace flag a further message is turned away rather than
  // pushing out an older one.
  EXPECT_FALSE(server().QueueMessage(&message, false));
  message.SetCode(103);
  message.WriteI32(77);
  // Replacing works on a full queue because the queued 103 is taken out first. The new one goes to
  // the end and not into the old place, so the codes leave as 100, 101, 102, 104 to 115, 103.
  EXPECT_TRUE(server().QueueMessage(&message, true));
  EXPECT_EQ(server().GetQueuedCount(), CKTServer::kMaxQueued);
  // A single pump without any wait sends the entire queue.
  server().Pump(0);
  EXPECT_EQ(server().GetQueuedCount(), 0);
  std::vector<int> codes;
  PeerPacket packet;
  for (int i = 0; i < CKTServer::kMaxQueued && PeerReadPacket(pair.peer, &packet); ++i) {
    codes.push_back(packet.code);
    if (packet.code == 103) {
      EXPECT_EQ(BodyInt(packet, 0), 77);
    }
  }
  ASSERT_EQ(codes.size(), 16u);
  EXPECT_EQ(codes[2], 102);
  EXPECT_EQ(codes[3], 104);
  EXPECT_EQ(codes.back(), 103);
}

TEST_F(SessionDispatchTest, WaitsForOneSinkHoldingOthersBack) {
  RecordingSink mainWindow("main", 40, &log);
  RecordingSink eight("eight", 8, &log);
  RecordingSink seven("seven", 7, &log);
  ASSERT_TRUE(server().AddSink(&eight));
  ASSERT_TRUE(server().AddSink(&seven));
  SetMainWindowSink(&mainWindow);
  std::vector<unsigned char> burst;
  // With the 7 in third place, the wait has to get past an 8 and a 9 first, while another 8 stays
  // behind it unread.
  for (uint16_t sink : {8, 9, 7, 8}) {
    std::vector<unsigned char> one = Packet(sink, 1000 + sink, Ints({sink}));
    burst.insert(burst.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(pair.PeerSend(burst));
  int dispatched = 0;
  // A call that ends before the burst has arrived returns 0, so it is repeated until one packet
  // was dispatched.
  for (int i = 0; i < 20 && dispatched == 0; ++i) dispatched = server().PumpForSink(7, 100);
  ASSERT_EQ(dispatched, 1);
  // The 7 reaches the main window and its own receiver, which makes two entries. The 8 and 9 in
  // front of it are held back and not delivered yet.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].who, "seven");
  EXPECT_EQ(server().GetHeldBackCount(), 2);

  // The message goes to the caller, who must delete it, and not to the receivers. The held-back
  // list is searched first, so the earlier of the two 8s comes out here.
  std::unique_ptr<CKTMSG> mine(server().WaitForMessage(8, 1000));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->GetId(), 8);
  EXPECT_EQ(server().GetHeldBackCount(), 1);
  // The second 8 was still in the buffer behind the 7.
  std::unique_ptr<CKTMSG> second(server().WaitForMessage(8, 1000));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ReadI32(), 8);
  // The 9 is still held back, but a wait for 8 must neither return it nor drop it.
  EXPECT_EQ(server().WaitForMessage(8, 100), nullptr);
  log.clear();
  server().Pump(0);  // held-back 9 goes to the main window only
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0].sink, 9);
  server().RemoveSink(&eight);
  server().RemoveSink(&seven);
}

TEST_F(SessionDispatchTest, HeldBackListKeeps256AndReportsTheNext) {
  std::vector<unsigned char> burst;
  // Sends one more packet than the list can hold, all for a sink nobody is waiting for, with the
  // awaited 7 behind them.
  for (int i = 0; i < CKTServer::kMaxHeldBack + 1; ++i) {
    std::vector<unsigned char> one = Packet(8, 1100, Ints({i}));
    burst.insert(burst.end(), one.begin(), one.end());
  }
  std::vector<unsigned char> last = Packet(7, 1101);
  burst.insert(burst.end(), last.begin(), last.end());
  ASSERT_TRUE(pair.PeerSend(burst));
  int dispatched = 0;
  for (int i = 0; i < 40 && dispatched == 0; ++i) dispatched = server().PumpForSink(7, 100);
  // An overflowing list must not stop the wait: the 7 behind the dropped packet is still found.
  EXPECT_EQ(dispatched, 1);
  EXPECT_EQ(server().GetHeldBackCount(), CKTServer::kMaxHeldBack);
  // The dropped 257th was reported to the controller as message 9501.
  PeerPacket report;
  ASSERT_TRUE(PeerReadPacket(pair.peer, &report));
  EXPECT_EQ(report.code, 9501);
  EXPECT_EQ(report.sink, 0);
  ASSERT_GE(report.body.size(), 4u);
  // The field starts with its length, and the top bit of that length marks the text as UTF-16.
  EXPECT_NE(static_cast<uint32_t>(BodyInt(report, 0)) & 0x80000000u, 0u) << "a UTF-16 field";
  std::string text;
  // Takes the low byte of each two-byte unit after the length, which is enough for the plain ASCII
  // text expected here.
  for (size_t i = 4; i + 1 < report.body.size(); i += 2) text += static_cast<char>(report.body[i]);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("ktserver(line ", 0), 0u) << text;
  EXPECT_NE(text.find("9.1 Build 2.123 Rel)"), std::string::npos) << text;
}

// A handler may wait for another message while its own is being delivered. The wait reads and cuts
// further packets, and the bytes of the outer message must not move or change under the handler.
TEST_F(SessionDispatchTest, NestedWaitInsideAHandlerLeavesTheDispatchedPacketIntact) {
  struct NestedSink : CSocketSink {
    explicit NestedSink(CKTServer* server) : CSocketSink(static_cast<uint16_t>(20)), server(server) {}
    void OnMessage(CKTMSG* message) override {
      int before = 0;
      // Reads the second integer straight from the body, once before and once after the nested
      // wait, so that a buffer overwritten in between is noticed.
      std::memcpy(&before, message->GetBody() + 4, 4);
      std::unique_ptr<CKTMSG> inner(server->WaitForMessage(21, 2000));
      innerFound = inner != nullptr;
      std::memcpy(&after, message->GetBody() + 4, 4);
      sameBytes = before == after;
    }
    CKTServer* server;
    bool innerFound = false;
    bool sameBytes = false;
    int after = 0;
  } outer(&server());
  ASSERT_TRUE(server().AddSink(&outer));
  std::vector<unsigned char> burst = Packet(20, 1200, Ints({1, 0x11223344}));
  // This packet for sink 22 lies between the outer message and the awaited one, so the nested wait
  // has to put it aside.
  std::vector<unsigned char> filler = Packet(22, 1201, Ints({5, 6, 7, 8}));
  std::vector<unsigned char> inner = Packet(21, 1202, Ints({9}));
  burst.insert(burst.end(), filler.begin(), filler.end());
  burst.insert(burst.end(), inner.begin(), inner.end());
  ASSERT_TRUE(pair.PeerSend(burst));
  ASSERT_TRUE(PumpUntil([&] { return outer.innerFound; }));
  EXPECT_TRUE(outer.sameBytes);
  EXPECT_EQ(outer.after, 0x11223344);
  // The filler is what is held back. It was neither delivered from within the handler nor lost.
  EXPECT_EQ(server().GetHeldBackCount(), 1);
  server().Pump(0);
  EXPECT_EQ(server().GetHeldBackCount(), 0) << "the held-back filler goes out on the next pump";
  server().RemoveSink(&outer);
}

TEST_F(SessionDispatchTest, ReceiveMessageReturnsTheNextPacketCopy) {
  ASSERT_TRUE(pair.PeerSend(Packet(33, 1300, Ints({42}))));
  std::unique_ptr<CKTMSG> message;
  // ReceiveMessage takes a packet for any sink, here 33, for which no receiver exists. It returns
  // null when its time runs out, so it is tried again until the packet has arrived.
  for (int i = 0; i < 10 && !message; ++i) message.reset(server().ReceiveMessage(100));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->GetCode(), 1300);
  EXPECT_EQ(message->ReadI32(), 42);
  EXPECT_EQ(server().ReceiveMessage(20), nullptr);
}

// With no socket attached, each call must report failure in its own way: false, the link-down
// result, 0 or null.
TEST(SessionWithoutLink, ReceivingReturnsAtOnceAndSendFails) {
  GlobalSession session;
  CKTServer& server = session.server;
  CKTMSG message(0, 1, 0, 0);
  EXPECT_FALSE(server.Send(&message));
  EXPECT_EQ(server.Pump(50), CKTServer::kPumpLinkDown);
  EXPECT_EQ(server.PumpForSink(3, 50), 0);
  EXPECT_EQ(server.WaitForMessage(3, 50), nullptr);
  EXPECT_EQ(server.ReceiveMessage(50), nullptr);
  EXPECT_NE(server.GetServerPool(1), nullptr);  // the session always holds both relay lists
  // Only some numbers name a list; for another one the result is null, which a caller has to
  // expect.
  EXPECT_EQ(server.GetServerPool(3), nullptr);
  EXPECT_FALSE(server.WriteSecureString(CKTString("x"), &message));
  EXPECT_FALSE(server.HasSideChannel());
}

}  // namespace
