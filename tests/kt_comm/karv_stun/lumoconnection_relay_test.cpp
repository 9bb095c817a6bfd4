// The relay connect roads against the Python pairing relay, the scripted controller and
// the reliable-UDP peer on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ktserver.h"
#include "ktstring.h"
#include "relay_test_peers.h"
#include "route_finder.h"
#include "rudp_client.h"
#include "test_support.h"

using namespace relayconn;

namespace {

// Drives CLumoConnection against loopback peers whose answers are set by their arguments, and
// checks the result code, the progress text and the requests the relay logged. RunStart carries
// most of the version 1 tests: it starts a relay, builds a pool and a route pointing at it, and
// hands the connection to a callback while the relay still runs. The version 2 tests build these
// by hand because they need the second pool. One test goes all the way from route finding to the
// controller, and the final ones cover how pools are loaded, shared and kept alive.
constexpr const char* kSystemId = "HOUSE-0042";

// lines and replaces grow together, so the flag of a line is found at the same index. Has wants
// the whole line, HasPrefix only its beginning, for lines that end in changing values.
struct Progress : public CConnectionListener {
  void OnProgressText(const CKTString& text, int replaceLast) override {
    CKTString copy(text);
    lines.push_back(copy.GetNarrow());
    replaces.push_back(replaceLast);
  }
  bool Has(const std::string& line) const {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const std::string& l : lines) {
      if (StartsWith(l, prefix)) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
  std::vector<int> replaces;
};

// Holds what is left to check once the relay and the connection are gone, since RunStart destroys
// both before it returns.
struct Outcome {
  int result = 0;
  int64_t elapsedMs = 0;
  Progress progress;
  std::vector<std::string> relayLines;
};

// Starts a pairing relay with `args`, points a connection of `productId` at it through
// a version 1 route with `state`, runs Start and, when `afterConnect` is given, lets it
// use the connection before the relay stops.
template <typename AfterConnect>
void RunStart(std::vector<std::string> args, int state, int productId, Outcome* outcome, AfterConnect afterConnect) {
  // The number shows in the relay's name: 21 appears as Relay21 in the progress text.
  PairingRelay relay(21, args);
  ASSERT_TRUE(relay.Started());
  // Declared between the relay and the connection, so the connection is destroyed first, then this
  // pool reference, then the relay.
  PoolRef pool(new CServerPool(relay.Record(), 0));
  CLumoConnection connection(productId, pool.pool, nullptr);
  std::vector<unsigned char> route = RouteImage(1, state, relay.Record());
  auto start = std::chrono::steady_clock::now();
  outcome->result = connection.Start(&outcome->progress, kSystemId, route.data());
  // Taken before the callback, so the time covers Start alone.
  outcome->elapsedMs = MsSince(start);
  // Called whatever Start answered; a callback that needs the link has to check for it first.
  afterConnect(connection);
  outcome->relayLines = relay.Lines();
}

void RunStart(std::vector<std::string> args, int state, int productId, Outcome* outcome) {
  // For tests that look only at the outcome: the connection is dropped right after Start.
  RunStart(args, state, productId, outcome, [](CLumoConnection&) {});
}

// Receives exactly `size` bytes from the connection within the time.
bool ReadExactly(CLumoConnection& connection, unsigned char* out, int size, int timeoutMs = 3000) {
  auto start = std::chrono::steady_clock::now();
  int have = 0;
  while (have < size && MsSince(start) < timeoutMs) {
    // Waits in slices of 50 ms so that the overall time limit is looked at between them, even when
    // nothing arrives.
    if (!connection.WaitReadable(50)) continue;
    int got = connection.Receive(out + have, size - have);
    // Zero bytes mean the end only if the connection is down as well; while it is up, the loop
    // tries again. Data may come in several pieces, hence the running count.
    if (got < 0 || (got == 0 && !connection.IsConnected())) return false;
    have += got;
  }
  return have == size;
}

// Sends the challenge request (message 14) and expects the controller's message 15.
void ExpectChallengeAnswer(CLumoConnection& connection) {
  // The message code sits in bytes 2 and 3, low byte first, and is read back the same way below.
  const unsigned char request[8] = {0, 0, 14, 0, 0, 0, 0, 0};
  ASSERT_EQ(connection.Send(request, sizeof request), 1);
  unsigned char header[8];
  // Only the header is taken; whatever follows it stays unread in the connection.
  ASSERT_TRUE(ReadExactly(connection, header, sizeof header));
  EXPECT_EQ(header[2] | header[3] << 8, 15);
}

TEST(LumoRelayStart, FailingAnswersGiveTheirCodes) {
  // args go to the relay, state into the route record, and expected is the code Start must answer.
  struct Case {
    std::vector<std::string> args;
    int state;
    int expected;
    std::vector<std::string> finds;  // opcodes the relay saw, in order
    const char* why;
  };
  // State 4 asks with opcode 2 and state 5 with opcode 12, which the relay logs as 0c. An unusable
  // hello address is the one case here with two finds: the client asks again with 12, and that
  // second answer decides the code.
  const Case cases[] = {
      {{"--find2", "notreg"}, 4, 1030, {"find 02"}, "controller not registered"},
      {{"--find12", "notreg"}, 5, 1030, {"find 0c"}, "a symmetric NAT asks with opcode 12"},
      {{"--find2", "grant-port:0"}, 4, 1013, {"find 02"}, "grant to port 0"},
      {{"--find2", "short-grant"}, 4, 1013, {"find 02"}, "grant cut short"},
      {{"--find2", "direct:0.0.0.0:2198"}, 4, 1028, {"find 02"}, "direct to the any-address"},
      {{"--find2", "direct:127.0.0.1:0"}, 4, 1028, {"find 02"}, "direct to port 0"},
      {{"--find2", "hello:0.0.0.0:9", "--find12", "notreg"}, 4, 1030, {"find 02", "find 0c"},
       "punch to the any-address falls back to TURN"},
      {{"--find2", "notreg", "--stranger", "direct:127.0.0.1:1"}, 4, 1030, {"find 02"},
       "an answer from another address is dropped"},
  };
  for (const Case& c : cases) {
    Outcome outcome;
    // Product 0 makes Start give the detailed code; another product id hides it, as the next test
    // shows.
    RunStart(c.args, c.state, 0, &outcome);
    EXPECT_EQ(outcome.result, c.expected) << c.why;
    char err[16];
    // The code is padded to five digits, so 1030 is shown as ERR-01030.
    std::snprintf(err, sizeof err, "ERR-%05d", c.expected);
    EXPECT_TRUE(outcome.progress.Has(err)) << c.why;
    std::vector<std::string> finds;
    for (const std::string& line : outcome.relayLines) {
      // Seven characters keep "find 02" and drop the system id that follows, so that only the
      // opcodes and their order are compared.
      if (StartsWith(line, "find")) finds.push_back(line.substr(0, 7));
    }
    // On a slow machine the answer dropped from the stranger can cost the client one
    // round, and it asks again: the same request, repeated, is still right.
    if (c.args.size() > 2 && c.args[2] == "--stranger" && finds.size() > 1 &&
        std::all_of(finds.begin(), finds.end(), [&](const std::string& f) { return f == c.finds[0]; })) {
      finds.resize(1);
    }
    EXPECT_EQ(finds, c.finds) << c.why;
  }
}

TEST(LumoRelayStart, NotRegisteredWaitsAndProductConnectionsHideTheCode) {
  Outcome outcome;
  // The same relay answer gives 1030 for product 0; product 7 gets the general code instead and no
  // ERR line, while the readable explanation is still shown.
  RunStart({"--find2", "notreg"}, 4, 7, &outcome);
  EXPECT_EQ(outcome.result, CLumoConnection::kProductRelayFailed);
  // Start must not return at once after this answer, but pause for at least a tenth of a second.
  EXPECT_GE(outcome.elapsedMs, 100);
  EXPECT_TRUE(outcome.progress.Has("Controller is not active with STUN server"));
  EXPECT_FALSE(outcome.progress.HasPrefix("ERR-"));
  EXPECT_TRUE(outcome.progress.Has("Starting Connection to 'HOUSE-0042'"));
  EXPECT_TRUE(outcome.progress.Has("Using STUN Server: Relay21"));
}

TEST(LumoRelayStart, SilentRelayGetsFiveFindsThen1026) {
  Outcome outcome;
  RunStart({"--find2", "silent"}, 4, 0, &outcome);
  EXPECT_EQ(outcome.result, CLumoConnection::kRelaySilent);
  EXPECT_EQ(CountPrefix(outcome.relayLines, "find 02 HOUSE-0042"), 5);
  // Five requests in at least 4500 ms come to 900 ms or more for each unanswered one.
  EXPECT_GE(outcome.elapsedMs, 4500);
  EXPECT_TRUE(outcome.progress.Has("No response from STUN server"));
  EXPECT_TRUE(outcome.progress.Has("ERR-01026"));
}

TEST(LumoRelayStart, DirectAndTurnAnswersReachTheController) {
  // Without turn, the relay's answer names the controller's own address and the client connects
  // there. With turn, the relay grants a stream and passes it on to the controller's port. The
  // same challenge proves that the far end is the controller both times.
  for (bool turn : {false, true}) {
    std::vector<std::string> controllerArgs;
    if (turn) controllerArgs.push_back("--no-primer");
    kttest::PythonPeer controller("tools/peers/controller/scripted_controller.py", controllerArgs);
    unsigned port = 0;
    // The controller picks its port and prints it on its first line, so it has to be read before
    // the relay's arguments can be built.
    ASSERT_EQ(std::sscanf(controller.FirstLine().c_str(), "LISTENING 127.0.0.1 %u", &port), 1);
    std::vector<std::string> args = {"--find2", "direct:127.0.0.1:" + std::to_string(port)};
    if (turn) args = {"--find2", "grant", "--controller-port", std::to_string(port)};
    Outcome outcome;
    RunStart(args, 4, 0, &outcome, [](CLumoConnection& connection) {
      ASSERT_TRUE(connection.IsConnected());
      EXPECT_FALSE(connection.HasRUDP());
      ExpectChallengeAnswer(connection);
    });
    EXPECT_EQ(outcome.result, CLumoConnection::kConnected) << "turn " << turn;
    // The direct road must leave no stream at the relay, the granted one exactly one.
    EXPECT_EQ(CountPrefix(outcome.relayLines, "turn "), turn ? 1 : 0);
    if (turn) {
      for (const std::string& line : outcome.relayLines) {
        if (StartsWith(line, "turn ")) {
          EXPECT_EQ(line.substr(line.size() - 2), "ok") << line;
        }
      }
      EXPECT_TRUE(outcome.progress.HasPrefix("TURN: (sid:"));
    }
  }
}

TEST(LumoRelayStart, HelloAckOpensReliableUdpAndDropWaitsForUsers) {
  // The echo peer plays the controller: it answers the hello and then sends back what it gets over
  // the reliable link.
  kttest::PythonPeer peer("tools/peers/rudp_peer.py", {"--mode", "echo"});
  unsigned peerPort = 0;
  ASSERT_EQ(std::sscanf(peer.FirstLine().c_str(), "PORT %u", &peerPort), 1);
  Outcome outcome;
  RunStart({"--find2", "hello:127.0.0.1:" + std::to_string(peerPort)}, 4, 0, &outcome,
           [](CLumoConnection& connection) {
             ASSERT_TRUE(connection.HasRUDP());
             EXPECT_TRUE(connection.IsConnected());
             // The stream runs over the reliable UDP link, so there is no TCP socket to hand out.
             EXPECT_EQ(connection.GetSocket(), kInvalidSocket);
             CRUDPClient* link = connection.AcquireRUDP();
             ASSERT_NE(link, nullptr);
             EXPECT_EQ(link->GetParams().payloadSize, 1390);
             EXPECT_EQ(link->GetParams().ringSize, 512);
             // Each successful acquire needs its own release, otherwise the close further down
             // would go on waiting.
             connection.ReleaseRUDP();

             // Longer than one payload of 1390 bytes, so it takes at least three packets. The
             // repeating alphabet makes lost or swapped pieces visible.
             std::string text(3000, 'x');
             for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
             ASSERT_EQ(connection.Send(text.data(), static_cast<int>(text.size()), 0), 1);
             std::string echoed(text.size(), '\0');
             ASSERT_TRUE(ReadExactly(connection, reinterpret_cast<unsigned char*>(&echoed[0]),
                                     static_cast<int>(echoed.size())));
             EXPECT_EQ(echoed, text);

             // A user of the link keeps it alive while another thread drops it.
             ASSERT_NE(connection.AcquireRUDP(), nullptr);
             std::atomic<bool> dropped{false};
             // Closing has to run on a thread of its own, because it blocks until this thread
             // releases the link.
             std::thread dropper([&] {
               connection.CloseConnection();
               dropped = true;
             });
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             // After 100 ms the close must still be waiting, yet the link is already hidden from
             // new users. Taking it away first and waiting second keeps newcomers from prolonging
             // the wait.
             EXPECT_FALSE(dropped.load());
             EXPECT_FALSE(connection.HasRUDP());
             connection.ReleaseRUDP();
             // Joined before the callback ends, as the thread refers to dropped and to the
             // connection.
             dropper.join();
             EXPECT_FALSE(connection.IsConnected());
             // Once dropped, the link cannot be acquired again: the answer is null and there is
             // nothing to release.
             EXPECT_EQ(connection.AcquireRUDP(), nullptr);
           });
  EXPECT_EQ(outcome.result, CLumoConnection::kConnected);
  EXPECT_TRUE(outcome.progress.Has("Found Target System"));
  EXPECT_TRUE(outcome.progress.Has("UDP Connect OK"));
  ASSERT_FALSE(outcome.progress.lines.empty());
  auto first = std::find(outcome.progress.lines.begin(), outcome.progress.lines.end(), "Creating Connection.");
  ASSERT_NE(first, outcome.progress.lines.end());
  // The first text opens a new line; the dotted versions that follow replace it.
  EXPECT_EQ(outcome.progress.replaces[first - outcome.progress.lines.begin()], 0);
}

TEST(LumoRelayStart, UnansweredHellosFallBackToTurnOnlyFromState4) {
  // State 4 gets its hello through opcode 2 and can still ask for a grant with 12. State 5 has
  // already used 12 for the hello, so nothing is left to try and Start fails with 1025.
  for (int state : {4, 5}) {
    // Takes the hellos and never answers, so the client has to run through all its attempts.
    SilentUdpPort silent;
    ASSERT_NE(silent.Port(), 0);
    std::string hello = "hello:127.0.0.1:" + std::to_string(silent.Port());
    std::vector<std::string> args = state == 4 ? std::vector<std::string>{"--find2", hello, "--find12", "grant"}
                                               : std::vector<std::string>{"--find12", hello};
    Outcome outcome;
    RunStart(args, state, 0, &outcome, [&](CLumoConnection& connection) {
      if (state == 4) {
        // The echoing relay stands in for the controller's end of the stream.
        ASSERT_EQ(connection.Send("ping", 4), 1);
        unsigned char echoed[4];
        ASSERT_TRUE(ReadExactly(connection, echoed, 4));
        EXPECT_EQ(std::memcmp(echoed, "ping", 4), 0);
      }
    });
    // Ten hellos arrive, each seen here as one byte of value 6, and then the client stops.
    EXPECT_EQ(silent.Drain(), std::string(10, '\x06')) << "state " << state;
    // Both states show these two lines, state 5 as well, although its relay log holds no second
    // request.
    EXPECT_TRUE(outcome.progress.Has("STUN connection timeout, no response from controller"));
    EXPECT_TRUE(outcome.progress.Has("FAILED: Trying TURN"));
    std::string tenDots = "Creating Connection" + std::string(10, '.');
    ASSERT_TRUE(outcome.progress.Has(tenDots));
    // One dot is added for each hello, so the text ends at ten dots and never reaches eleven.
    EXPECT_FALSE(outcome.progress.Has(tenDots + "."));
    for (size_t i = 0; i < outcome.progress.lines.size(); ++i) {
      if (outcome.progress.lines[i] == tenDots) {
        // A flag of 1 overwrites the line before it, so the dots appear to grow in place.
        EXPECT_EQ(outcome.progress.replaces[i], 1);
      }
    }
    if (state == 4) {
      EXPECT_EQ(outcome.result, CLumoConnection::kConnected);
      ASSERT_GE(outcome.relayLines.size(), 3u);
      // The order matters: the find with opcode 2 comes first and the one with 12 only after the
      // hellos have failed.
      EXPECT_TRUE(StartsWith(outcome.relayLines[0], "find 02"));
      EXPECT_TRUE(StartsWith(outcome.relayLines[1], "find 0c"));
      EXPECT_EQ(CountPrefix(outcome.relayLines, "turn "), 1);
    } else {
      EXPECT_EQ(outcome.result, CLumoConnection::kHelloTimeout);
      // A single request in all: the failed hellos must not lead to the same question again.
      EXPECT_EQ(CountPrefix(outcome.relayLines, "find 0c"), 1);
      EXPECT_TRUE(outcome.progress.Has("ERR-01025"));
    }
  }
}

// ---- version 2 ------------------------------------------------------------------------

struct V2Case {
  // answer is what the relay does with a version 2 request, and expected is what Start must return
  // for it.
  std::string answer;
  int expected;
  const char* why;
};

TEST(LumoRelayTurnV2, GrantAnswersAndFailures) {
  uint16_t closedPort = 0;
  {
    // Only the number outlives this block; the probe itself is closed again at its end.
    SilentUdpPort probe;  // a port number that no TCP listener holds
    closedPort = probe.Port();
  }
  const V2Case cases[] = {
      {"grant", 1001, "granted stream to the relay's grant port"},
      {"notreg", 1011, "answer other than a grant"},
      {"short-grant", 1011, "grant cut short"},
      {"grant-port:0", 1016, "grant to port 0"},
      {"grant-port:" + std::to_string(closedPort), 1017, "nothing listens at the grant port"},
      {"silent", 1010, "no answer within 3000 ms"},
  };
  // The pool has no usable server, but it has to be there: the route brings the relay's address,
  // while a connection without a second pool refuses version 2 outright.
  PoolRef pool2(new CServerPool(STUNServerRecord{}, 0));
  for (const V2Case& c : cases) {
    // The answer is fixed when a relay starts, so each case gets a relay of its own.
    PairingRelay relay(22, {"--v2", c.answer});
    ASSERT_TRUE(relay.Started());
    CLumoConnection connection(0, nullptr, pool2.pool);
    std::vector<unsigned char> route = RouteImage(CLumoConnection::kRouteKindV2, 9, relay.Record());
    Progress progress;
    EXPECT_EQ(connection.Start(&progress, kSystemId, route.data()), c.expected) << c.why;
    if (c.expected == 1001) {
      ASSERT_EQ(connection.Send("v2 stream", 9), 1);
      unsigned char echoed[9];
      ASSERT_TRUE(ReadExactly(connection, echoed, 9));
      EXPECT_EQ(std::memcmp(echoed, "v2 stream", 9), 0);
    } else {
      EXPECT_FALSE(connection.IsConnected()) << c.why;
    }
    std::vector<std::string> lines = relay.Lines();
    // One request in every case, even when the relay stays silent: this road does not repeat its
    // question as the version 1 find does.
    EXPECT_EQ(CountPrefix(lines, "v2 0c HOUSE-0042"), 1) << c.why;
    // Only a usable grant leads to a stream at the relay; in the other cases the relay logs none.
    EXPECT_EQ(CountPrefix(lines, "turn "), c.expected == 1001 ? 1 : 0) << c.why;
  }
}

TEST(LumoRelayTurnV2, TheSystemIdIsCutTo63CharactersAndEndsInAZero) {
  PoolRef pool2(new CServerPool(STUNServerRecord{}, 0));
  PairingRelay relay(22, {"--v2", "notreg"});
  ASSERT_TRUE(relay.Started());
  CLumoConnection connection(0, nullptr, pool2.pool);
  std::vector<unsigned char> route = RouteImage(CLumoConnection::kRouteKindV2, 9, relay.Record());
  const std::string longId(70, 'L');
  EXPECT_EQ(connection.ConnectTURNv2(longId.c_str(), route.data(), nullptr), CLumoConnection::kV2NotGranted);
  // Of the 70 characters 63 are sent. The length of 65 holds those, the closing zero and one more
  // byte.
  EXPECT_EQ(CountPrefix(relay.Lines(), "v2 0c " + std::string(63, 'L') + " len=65 end=00"), 1);
}

// A relay list file naming the relays (name,host,port[,label] per line).
std::string ListOf(const kttest::TempDir& dir, const std::string& name, const std::vector<PairingRelay*>& relays,
                   const char* label) {
  // The file is complete when the path is returned, because the stream closes as the function
  // ends. A null label leaves out the fourth column, as the version 1 lists need.
  const std::string path = dir.File(name);
  std::ofstream out(path);
  for (PairingRelay* relay : relays) {
    const STUNServerRecord record = relay->Record();
    out << record.name << "," << record.host << "," << record.port << (label ? std::string(",") + label : "")
        << "\n";
  }
  return path;
}

// Both relay roads from end to end: the route is found through the relays' lists and
// lookups, written as a route record, and Start connects through the same relays' TURN
// grant to the controller.
TEST(RelayRoads, RouteFindingThenStartReachTheController) {
  // Each round has its own controller, relays and folder, so nothing found for version 1 can help
  // version 2.
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    kttest::PythonPeer controller("tools/peers/controller/scripted_controller.py", {"--no-primer"});
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(controller.FirstLine().c_str(), "LISTENING 127.0.0.1 %u", &port), 1);
    kttest::TempDir dir;
    // The relays are given this path before the file exists. It can be written only when both have
    // started and their ports are known, and it must be there before the resolver asks for it.
    const std::string served = dir.File("served.txt");
    std::vector<std::string> args = {"--controller-port", std::to_string(port), "--quiet"};
    if (version == 1) {
      // The relays know the system only under the name Castle, so the resolver and Start below
      // have to use exactly that.
      args.insert(args.end(), {"--v1-list", served, "--registered", "Castle=4", "--find2", "grant"});
    } else {
      args.insert(args.end(), {"--v2-list", served, "--active", "Castle=3", "--v2", "grant"});
    }
    // Version 1 settles the network state only with two servers.
    PairingRelay first(25, args);
    PairingRelay second(26, args);
    ASSERT_TRUE(first.Started() && second.Started());
    ListOf(dir, "served.txt", {&first, &second}, version == 2 ? "main" : nullptr);
    // This second copy is the client's own list, from which the pool is loaded; the other one is
    // what the relays hand out.
    const std::string listPath = ListOf(dir, version == 1 ? "servers.txt" : "stunv2.txt", {&first, &second},
                                        version == 2 ? "main" : nullptr);
    PoolRef pool(new CServerPool(listPath.c_str(), 0, version == 1 ? CServerPool::kKindV1 : CServerPool::kKindV2));
    // Loading comes first, since the checksum is made from the entries in the pool.
    pool.pool->Load();
    pool.pool->UpdateChecksum();

    // Only the pool of the version under test is passed, here and to the connection, so the other
    // road cannot step in and hide a failure.
    CSystemResolver resolver(nullptr, version == 1 ? pool.pool : nullptr, version == 2 ? pool.pool : nullptr);
    resolver.AddSystemName("Castle");
    RouteRecord found;
    ASSERT_TRUE(resolver.Resolve(&found, 8000));
    EXPECT_EQ(found.kind, version);
    unsigned char route[kRouteRecordBytes];
    // The byte image is the only thing handed from route finding to connecting, so this also
    // checks that the one writes what the other reads.
    Route_WriteImage(found, route);

    CLumoConnection connection(0, version == 1 ? pool.pool : nullptr, version == 2 ? pool.pool : nullptr);
    Progress progress;
    ASSERT_EQ(connection.Start(&progress, "Castle", route), CLumoConnection::kConnected);
    EXPECT_TRUE(progress.HasPrefix("TURN: (sid:"));
    // A connected stream could still end at the relay; the challenge answer shows that it reaches
    // the controller.
    ExpectChallengeAnswer(connection);
  }
}

TEST(LumoRelayTurnV2, MissingRoutePoolServerOrListener) {
  PoolRef pool2(new CServerPool(STUNServerRecord{}, 0));
  STUNServerRecord unknown{};
  std::snprintf(unknown.host, sizeof unknown.host, "%s", "nowhere.invalid");
  unknown.port = 8500;
  STUNServerRecord deaf{};
  std::snprintf(deaf.host, sizeof deaf.host, "%s", "23.relay.test");
  deaf.port = 1;  // nothing listens at 127.0.0.23:3
  std::vector<unsigned char> unknownRoute = RouteImage(2, 9, unknown);
  std::vector<unsigned char> deafRoute = RouteImage(2, 9, deaf);

  CLumoConnection withPool(0, nullptr, pool2.pool);
  CLumoConnection withoutPool(0, nullptr, nullptr);
  // The four calls stop one step later each time: no route, no pool, a name that does not resolve,
  // and a server that takes no TCP connection. Each has its own code, so the step that failed can
  // be told.
  EXPECT_EQ(withPool.ConnectTURNv2(kSystemId, nullptr, nullptr), CLumoConnection::kV2NoRoute);
  EXPECT_EQ(withoutPool.ConnectTURNv2(kSystemId, deafRoute.data(), nullptr), CLumoConnection::kV2NoPool);
  EXPECT_EQ(withPool.ConnectTURNv2(kSystemId, unknownRoute.data(), nullptr), CLumoConnection::kV2Unresolved);
  EXPECT_EQ(withPool.ConnectTURNv2(kSystemId, deafRoute.data(), nullptr), CLumoConnection::kV2NoTcp);
}

TEST(LumoRelayTurn, AddressLengthBounds) {
  CLumoConnection connection(0, nullptr, nullptr);
  const uint8_t sid[4] = {1, 2, 3, 4};
  // Large enough for both lengths tried below, so the refusal of 129 tests the limit and not the
  // end of the buffer.
  uint8_t address[200] = {};
  EXPECT_EQ(connection.ConnectTURN(address, 0, kSTUNFamilyIPv4, 9000, sid, nullptr), CLumoConnection::kTurnBadAddress);
  EXPECT_EQ(connection.ConnectTURN(address, 129, kSTUNFamilyIPv4, 9000, sid, nullptr),
            CLumoConnection::kTurnBadAddress);
}

TEST(LumoRelayStart, NoServerForTheSystem) {
  CLumoConnection connection(0, nullptr, nullptr);
  Progress progress;
  // The route carries an empty server record and the connection has no pools, so there is no place
  // left to get a relay from.
  std::vector<unsigned char> route = RouteImage(1, 4, STUNServerRecord{});
  EXPECT_EQ(connection.Start(&progress, kSystemId, route.data()), CLumoConnection::kNoRelayServer);
  EXPECT_TRUE(progress.Has("Error: Cannot find STUN server for system"));
  EXPECT_TRUE(progress.Has("ERR-01022"));
}

// ---- the session's pools ----------------------------------------------------------------

TEST(LumoSessionPools, SessionLoadsBothListsAndSharesThemWithItsConnection) {
  namespace fs = std::filesystem;
  // The folder and both files have to be in place before the session is created, as its pools are
  // expected to be filled right afterwards.
  fs::path folder = STUN_ListFolder();
  fs::create_directories(folder);
  fs::path v1 = folder / "servers.txt";
  fs::path v2 = folder / "stunv2.txt";
  std::ofstream(v1) << "One,31.relay.test,8500\r\nTwo,32.relay.test,8500\r\n";
  std::ofstream(v2) << "";
  {
    CKTServer server;
    CServerPool* pool1 = server.GetServerPool(1);
    CServerPool* pool2 = server.GetServerPool(2);
    ASSERT_NE(pool1, nullptr);
    ASSERT_NE(pool2, nullptr);
    // Only kinds 1 and 2 exist; another number gives null.
    EXPECT_EQ(server.GetServerPool(3), nullptr);
    EXPECT_EQ(pool1->GetCount(), 2);
    EXPECT_NE(pool1->GetChecksum(), 0u);
    // An empty file gives the built-in list.
    ASSERT_EQ(pool2->GetCount(), 1);
    EXPECT_STREQ(pool2->GetEntry(0)->host, STUN_GetBuiltInHost().c_str());
    // With a single entry the pool's checksum is just the sum of that record.
    EXPECT_EQ(pool2->GetChecksum(), STUN_ServerRecordSum(*pool2->GetEntry(0)));
    EXPECT_EQ(server.GetConnection()->GetServerPool(1), pool1);
    // The very same pool objects, not equal copies: the pointers are compared.
    EXPECT_EQ(server.GetConnection()->GetServerPool(2), pool2);
    // The connection keeps its pools when the session hands it on.
    pool1->AddRef();
    // The test holds a reference of its own across the exchange, so the pool cannot vanish with
    // the old connection. It is given back only after the new connection has been built with the
    // pool.
    server.ReplaceConnection(new CLumoConnection(0, pool1, nullptr));
    pool1->Release();
  }
  // Removed after the session has ended, so that later sessions in this binary do not load these
  // lists.
  fs::remove(v1);
  fs::remove(v2);
}

TEST(LumoSessionPools, ConnectionBuiltFromAListFile) {
  kttest::TempDir dir;
  std::ofstream(dir.File("own.txt")) << "Mine,41.relay.test,8600\r\n";
  // A path given to the constructor fills the version 1 pool alone; the second stays null.
  CLumoConnection fromFile(0, dir.File("own.txt").c_str());
  ASSERT_NE(fromFile.GetServerPool(1), nullptr);
  EXPECT_EQ(fromFile.GetServerPool(2), nullptr);
  ASSERT_EQ(fromFile.GetServerPool(1)->GetCount(), 1);
  EXPECT_EQ(fromFile.GetServerPool(1)->GetEntry(0)->port, 8600);
  // A missing list is no error: the pool then holds one entry, the built-in host, just as it does
  // for an empty file.
  CLumoConnection missing(0, dir.File("none.txt").c_str());
  ASSERT_EQ(missing.GetServerPool(1)->GetCount(), 1);
  EXPECT_STREQ(missing.GetServerPool(1)->GetEntry(0)->host, STUN_GetBuiltInHost().c_str());
}

}  // namespace
