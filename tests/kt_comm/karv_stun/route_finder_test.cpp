// Route finding against real peers on loopback: LAN responders for the local road, the
// Python relay for both relay generations.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "python_peer.h"
#include "relay_fixture.h"
#include "route_finder.h"
#include "serverpool.h"
#include "stun_packets.h"
#include "ktticks.h"
#include "test_support.h"
#include "session_test_util.h"

namespace {

// Runs CSystemResolver and its poll set against loopback peers and checks which routes come out.
// Names are added first; then either Resolve blocks until it has a route or runs out of time, or
// the test turns the loop itself and reads what a RecordingHandler collected. LAN tests depend on
// a global probe target that is redirected for the life of a LanResponder, so the responder must
// exist before the resolver starts probing. Relay tests write server list files, load a
// CServerPool from one, and pass it in the version 1 or version 2 slot of the resolver.
constexpr uint32_t kLoopback = 0x0100007F;

class LanResponder {
 public:
  explicit LanResponder(std::vector<std::string> args) {
    peer_ = std::make_unique<kttest::PythonPeer>("tools/peers/route_peers/lan_responder.py", args);
    port_ = peer_->Started() ? static_cast<uint16_t>(std::atoi(peer_->FirstLine().c_str())) : 0;
    // Probes go to this responder instead of the broadcast address.
    Route_SetLocalProbeTarget(kLoopback, port_);
  }
  // The probe target is global, so it is put back to zero here; otherwise later tests would go on
  // probing a port whose responder has stopped.
  ~LanResponder() {
    Route_SetLocalProbeTarget(0, 0);
    peer_->Stop();
  }
  bool Ok() const { return port_ != 0; }
  void Stop() { peer_->Stop(); }

 private:
  std::unique_ptr<kttest::PythonPeer> peer_;
  uint16_t port_ = 0;
};

struct Report {
  int kind, index, state, result;
  bool hasRecord;
};

// Keeps every callback in order of arrival so tests can check both content and sequence. Of the
// server record only its presence is kept, so nothing depends on how long the pointer stays valid.
// A status is stored as the road's number, a colon and the text, as in "1:Timeout in State:(2)".
class RecordingHandler : public CSystemResolutionHandler {
 public:
  int OnRoute(int routeKind, int nameIndex, int networkState, int result, const STUNServerRecord* server) override {
    reports.push_back({routeKind, nameIndex, networkState, result, server != nullptr});
    return 0;
  }
  void OnResolverStatus(int routeKind, const char* text) override {
    if (text != nullptr) statuses.push_back(std::to_string(routeKind) + ":" + text);
  }
  std::vector<Report> reports;
  std::vector<std::string> statuses;
};

// One turn of a handler's own loop.
void Turn(CSystemResolver* resolver, int waitMs) {
  CPollSet set;
  resolver->PollAll(&set);
  // ProcessAll runs only if a socket became ready within waitMs. On a quiet turn PollAll is the
  // only resolver call, so work that depends on time alone has to happen there.
  if (set.Wait(waitMs) > 0) resolver->ProcessAll(&set);
}

TEST(SystemNames, CleaningAndLimits) {
  struct Case {
    const char* text;
    const char* cleaned;
  } cases[] = {
      {"  Home Base \t", "Home Base"},      // outer blanks and controls go, inner blank stays
      {"Ho\x01me\x7f", "Home"},             // inner control characters go
      {"\r\n", ""},                         // nothing left is still stored
  };
  CSystemResolver resolver(nullptr, nullptr, nullptr);
  for (const Case& c : cases) resolver.AddSystemName(c.text);
  ASSERT_EQ(resolver.GetNameCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(resolver.GetName(i), cases[i].cleaned);
  // An index outside the list gives an empty string on either side, never a null pointer.
  EXPECT_STREQ(resolver.GetName(3), "");
  EXPECT_STREQ(resolver.GetName(-1), "");

  // The limit is 63 characters: the 63-character name is stored as the fourth entry, and the one
  // with 64 is dropped whole rather than cut short.
  resolver.AddSystemName(std::string(63, 'a').c_str());
  resolver.AddSystemName(std::string(64, 'b').c_str());
  EXPECT_EQ(resolver.GetNameCount(), 4);
  // Equal names are not merged. Four names are already stored, so 28 of these 40 fit before the
  // cap of 32 and the other 12 are ignored.
  for (int i = 0; i < 40; ++i) resolver.AddSystemName("x");
  EXPECT_EQ(resolver.GetNameCount(), 32);
}

TEST(PollSet, MergesEventsIgnoresInvalidAndCaps) {
  CPollSet set;
  set.AddRead(-1);
  EXPECT_EQ(set.GetCount(), 0);
  sessiontest::LoopbackPair pair;
  set.AddRead(pair.client);
  // Asking for read and write on one socket widens its existing entry instead of adding a second,
  // so the count stays 1.
  set.AddWrite(pair.client);
  EXPECT_EQ(set.GetCount(), 1);
  ASSERT_GT(set.Wait(500), 0);
  EXPECT_TRUE(set.IsWritable(pair.client));
  // Nothing was sent to the client, so it is writable but not readable. The peer was never added,
  // and asking about it simply gives false.
  EXPECT_FALSE(set.IsReadable(pair.client));
  EXPECT_FALSE(set.IsReadable(pair.peer));
  // These descriptor numbers need not be open, because the set is only counted from here on and
  // not waited on again.
  for (int i = 0; i < 200; ++i) set.AddRead(1000 + i);
  EXPECT_EQ(set.GetCount(), CPollSet::kMaxEntries);
}

TEST(LocalRoad, ShortAndLongRepliesGiveTheRouteWithinOneProbeInterval) {
  for (const char* size : {"40", "180"}) {
    LanResponder responder({"--name", "Home Base", "--size", size, "--port", "2299"});
    ASSERT_TRUE(responder.Ok());
    CSystemResolver resolver(nullptr, nullptr, nullptr);
    // The added name has outer blanks that the responder's name lacks, so a match also shows that
    // the cleaned form is the one compared.
    resolver.AddSystemName(" Home Base ");
    RouteRecord route;
    const uint32_t start = GetTickCount();
    ASSERT_TRUE(resolver.Resolve(&route, 5000)) << size;
    // Resolve may take 5000 ms, but the route has to arrive before a second probe would be due, so
    // the answer to the first probe must be enough.
    EXPECT_LE(ElapsedMs(start), CSTUNResolverLocal::kProbeIntervalMs);
    EXPECT_EQ(route.kind, 0);
    EXPECT_EQ(route.networkState, 2);
    EXPECT_EQ(route.result, 2);
    EXPECT_EQ(STUN_ImageAddress(route.server.resolved.address), kLoopback);
    EXPECT_EQ(STUN_ImagePort(route.server.resolved.address), 2299);
    EXPECT_EQ(route.server.resolved.length, 16);

    unsigned char image[kRouteRecordBytes];
    Route_WriteImage(route, image);
    // Three four-byte numbers come before the server record, so the record starts at 12 and this
    // reads its offset 196, byte 208 of the whole image.
    EXPECT_EQ(image[12 + 196], 2);  // family of the address image, read by the connect
  }
}

TEST(LocalRoad, RepliesThatMustNotMatch) {
  struct Case {
    std::vector<std::string> args;
    std::string searched;
    const char* reason;
  } cases[] = {
      {{"--name", "Home", "--size", "41"}, "Home", "only 40- and 180-byte replies count"},
      {{"--name", "Home Base"}, "HomeBase", "an inner blank must match"},
      {{"--name", "home"}, "Home", "names compare case-sensitively"},
      {{"--name", std::string(28, 'n'), "--no-terminator"}, std::string(29, 'n'),
       "an unterminated name ends with the reply"},
  };
  // A new responder and resolver for each case keep a late reply from one case out of the next. In
  // the last case 28 characters are sent and 29 searched, which could match only if the comparison
  // ran past the end of the reply.
  for (const Case& c : cases) {
    LanResponder responder(c.args);
    ASSERT_TRUE(responder.Ok());
    CSystemResolver resolver(nullptr, nullptr, nullptr);
    resolver.AddSystemName(c.searched.c_str());
    RouteRecord route;
    EXPECT_FALSE(resolver.Resolve(&route, 1200)) << c.reason;
  }
}

// Counterpart of the last case above: with no terminating zero, 28 characters sent match 28
// searched, while 29 searched do not.
TEST(LocalRoad, UnterminatedNameFillingTheFieldStillMatchesBounded) {
  LanResponder responder({"--name", std::string(28, 'n'), "--no-terminator"});
  ASSERT_TRUE(responder.Ok());
  CSystemResolver resolver(nullptr, nullptr, nullptr);
  resolver.AddSystemName(std::string(28, 'n').c_str());
  RouteRecord route;
  EXPECT_TRUE(resolver.Resolve(&route, 3000));
}

TEST(LocalRoad, HandlerSeesEveryEqualNameAndTheWithdrawal) {
  sessiontest::ManualClock clock;
  // Route expiry is measured on the manual clock, so the test steps over three seconds instead of
  // sleeping through them. The clock is declared first because the scope points at it and must be
  // destroyed before it.
  sessiontest::ClockScope scope(&clock);
  // The responder answers only once, so no later reply renews the route when the clock is moved
  // on.
  LanResponder responder({"--name", "Villa", "--count", "1"});
  ASSERT_TRUE(responder.Ok());
  RecordingHandler handler;
  CSystemResolver resolver(&handler, nullptr, nullptr);
  resolver.AddSystemName("Villa");
  resolver.AddSystemName("Other");
  resolver.AddSystemName("Villa");
  // One reply yields two reports, for indexes 0 and 2, because both names are "Villa"; "Other" at
  // index 1 gets none.
  for (int i = 0; i < 20 && handler.reports.size() < 2; ++i) Turn(&resolver, 100);
  ASSERT_EQ(handler.reports.size(), 2u);
  EXPECT_EQ(handler.reports[0].index, 0);
  EXPECT_EQ(handler.reports[1].index, 2);
  EXPECT_EQ(handler.reports[0].result, 2);
  EXPECT_TRUE(handler.reports[0].hasRecord);

  clock.now += 3000;  // exactly 3000 ms is not yet "more than"
  Turn(&resolver, 10);
  EXPECT_EQ(handler.reports.size(), 2u);
  // Now 3001 ms have passed, and the route is withdrawn once for each name that had received it,
  // with kRouteNoRoute and no record.
  clock.now += 1;
  Turn(&resolver, 10);
  ASSERT_EQ(handler.reports.size(), 4u);
  for (int i : {2, 3}) {
    EXPECT_EQ(handler.reports[i].kind, 0);
    EXPECT_EQ(handler.reports[i].result, kRouteNoRoute);
    EXPECT_FALSE(handler.reports[i].hasRecord);
  }
}

TEST(LocalRoad, WithoutHandlerReportsBeforeResolveAreDropped) {
  CSystemResolver resolver(nullptr, nullptr, nullptr);
  STUNServerRecord record{};
  EXPECT_EQ(resolver.ReportRoute(0, 0, 2, 2, &record), 0);
  RouteRecord route;
  // This Resolve fails, yet it changes how later reports are taken: the report that gave 0 before
  // it gives 1 after it. A no-route report still gives 0.
  EXPECT_FALSE(resolver.Resolve(&route, 10));  // no names
  EXPECT_EQ(resolver.ReportRoute(0, 0, 2, kRouteNoRoute, nullptr), 0);
  EXPECT_EQ(resolver.ReportRoute(0, 0, 2, 2, &record), 1);
}

// ---- relay roads -------------------------------------------------------------------------

std::string WriteList(const kttest::TempDir& dir, const std::string& name, const std::vector<std::string>& lines) {
  const std::string path = dir.File(name);
  std::ofstream out(path);
  // Each entry ends in CR LF. The stream is closed when the function returns, so the file is
  // complete before a pool or relay opens it.
  for (const std::string& line : lines) out << line << "\r\n";
  return path;
}

std::string RelayName(const relaytest::Relay& relay, const std::string& label) {
  unsigned a, b, c, d;
  std::sscanf(relay.Host().c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  return label + "," + std::to_string(d) + ".relay.test," + std::to_string(relay.Port());
}

TEST(RelayV1Road, DownloadsTheListSettlesTheStateAndFindsTheController) {
  kttest::TempDir dir;
  // The relays get this path before the file exists, because its lines need their port numbers,
  // which are known only once they have started. It must be written before the resolver's first
  // turn.
  const std::string served = dir.File("served.txt");
  relaytest::Relay first("127.0.0.2", {"--v1-list", served, "--registered", "Castle=4", "--quiet"});
  relaytest::Relay second("127.0.0.3", {"--v1-list", served, "--registered", "Castle=4", "--quiet"});
  ASSERT_TRUE(first.Started() && second.Started());
  WriteList(dir, "served.txt", {RelayName(first, "one"), RelayName(second, "two")});
  // The client starts with only the first server and learns the second from it.
  CServerPool pool(WriteList(dir, "servers.txt", {RelayName(first, "one")}).c_str(), 0, CServerPool::kKindV1);
  pool.Load();
  // The checksum is refreshed after Load, once the entries from the file are in the pool; the
  // other relay tests keep the same order.
  pool.UpdateChecksum();
  CSystemResolver resolver(nullptr, &pool, nullptr);
  resolver.AddSystemName("Castle");
  RouteRecord route;
  ASSERT_TRUE(resolver.Resolve(&route, 8000));
  // The second entry can only have come from the relay's list. Without it the road would stop at
  // the bad server count that the single-server test below expects.
  EXPECT_EQ(pool.GetCount(), 2);
  EXPECT_EQ(route.kind, 1);
  EXPECT_EQ(route.networkState, 4);
  EXPECT_EQ(route.result, 4);
  EXPECT_NE(route.server.resolved.length, 0);
}

TEST(RelayV1Road, RepliesFromAnotherAddressAreNotBelieved) {
  kttest::TempDir dir;
  const std::string served = dir.File("served.txt");
  relaytest::Relay relay("127.0.0.5", {"--v1-list", served, "--reply-from-other", "--registered", "Castle=4", "--quiet"});
  ASSERT_TRUE(relay.Started());
  WriteList(dir, "served.txt", {RelayName(relay, "one"), RelayName(relay, "two")});
  CServerPool pool(WriteList(dir, "servers.txt", {RelayName(relay, "one")}).c_str(), 0, CServerPool::kKindV1);
  pool.Load();
  pool.UpdateChecksum();
  RecordingHandler handler;
  CSystemResolver resolver(&handler, &pool, nullptr);
  resolver.AddSystemName("Castle");
  // This loop has no early exit, because the test proves that something does not happen: no route
  // may be reported and the pool must stay at one entry, although the served list has two.
  for (int i = 0; i < 40; ++i) Turn(&resolver, 100);
  EXPECT_TRUE(handler.reports.empty());
  EXPECT_EQ(pool.GetCount(), 1);
  ASSERT_FALSE(handler.statuses.empty());
  EXPECT_EQ(handler.statuses[0], "1:Timeout in State:(2)");
}

TEST(RelayV1Road, OneServerCannotSettleTheNetworkState) {
  kttest::TempDir dir;
  const std::string served = dir.File("served.txt");
  relaytest::Relay relay("127.0.0.6", {"--v1-list", served, "--quiet"});
  ASSERT_TRUE(relay.Started());
  const std::string path = WriteList(dir, "servers.txt", {RelayName(relay, "only")});
  // The served list equals the client's own, so a download adds nothing and the pool stays at one
  // server, too few to settle the state.
  WriteList(dir, "served.txt", {RelayName(relay, "only")});
  CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
  pool.Load();
  pool.UpdateChecksum();
  RecordingHandler handler;
  CSystemResolver resolver(&handler, &pool, nullptr);
  resolver.AddSystemName("Castle");
  for (int i = 0; i < 10 && handler.statuses.empty(); ++i) Turn(&resolver, 100);
  ASSERT_FALSE(handler.statuses.empty());
  EXPECT_EQ(handler.statuses[0], "1:Bad Server Count Telemetry");
}

TEST(RelayRoads, AListWithABadEntryLeavesTheOldListAndItsFile) {
  for (const int kind : {CServerPool::kKindV1, CServerPool::kKindV2}) {
    SCOPED_TRACE(kind);
    const bool v1 = kind == CServerPool::kKindV1;
    kttest::TempDir dir;
    const std::string served = dir.File("served.txt");
    relaytest::Relay relay("127.0.0.7", {v1 ? "--v1-list" : "--v2-list", served, "--escaped-lists",
                                         "--registered", "Castle=4", "--quiet"});
    ASSERT_TRUE(relay.Started());
    // Version 2 lines carry a fourth field after the port, which version 1 lines lack.
    const std::string label = v1 ? "" : ",main";
    // The second entry's name holds a comma (escaped for the relay peer).
    WriteList(dir, "served.txt", {RelayName(relay, "one") + label, "a\\x2cb,7.relay.test,8500" + label});
    const std::string path =
        WriteList(dir, v1 ? "servers.txt" : "stunv2.txt", {RelayName(relay, "one") + label});
    // The bytes are taken before the pool touches the file, and in binary mode so that line
    // endings count in the final comparison.
    std::ifstream original(path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    CServerPool pool(path.c_str(), 0, kind);
    pool.Load();
    pool.UpdateChecksum();
    relaytest::LogCapture logs;
    // The pool goes into the slot for its generation and the other stays null, so only the road
    // under test has servers to ask.
    CSystemResolver resolver(nullptr, v1 ? &pool : nullptr, v1 ? nullptr : &pool);
    resolver.AddSystemName("Castle");
    for (int i = 0; i < 40 && !logs.Contains("received server list refused"); ++i) Turn(&resolver, 100);
    // Entries are counted from 0, so entry 1 is the one with the comma. Entry 0 was well formed,
    // yet the list is refused as a whole and not taken in part.
    EXPECT_TRUE(logs.Contains("received server list refused: entry 1"));
    ASSERT_EQ(pool.GetCount(), 1);
    EXPECT_STREQ(pool.GetEntry(0)->name, "one");
    std::ifstream after(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), before)
        << "nothing saved";
  }
}

TEST(RelayV2Road, ActiveReplyGivesTheControllerIndex) {
  kttest::TempDir dir;
  const std::string served = dir.File("served.txt");
  relaytest::Relay relay("127.0.0.4", {"--v2-list", served, "--active", "Tower=3", "--quiet"});
  ASSERT_TRUE(relay.Started());
  WriteList(dir, "served.txt", {RelayName(relay, "v2") + ",main"});
  CServerPool pool(WriteList(dir, "stunv2.txt", {RelayName(relay, "v2") + ",main"}).c_str(), 0, CServerPool::kKindV2);
  pool.Load();
  pool.UpdateChecksum();
  RecordingHandler handler;
  CSystemResolver resolver(&handler, nullptr, &pool);
  resolver.AddSystemName("Gate");
  resolver.AddSystemName("Tower");
  for (int i = 0; i < 40 && handler.reports.size() < 2; ++i) Turn(&resolver, 100);
  ASSERT_EQ(handler.reports.size(), 2u);
  // Index is the name's place in the resolver's list, so "Tower" is 1 although it is reported
  // first. Result is the 3 given to the relay as "Tower=3".
  EXPECT_EQ(handler.reports[0].index, 1);
  EXPECT_EQ(handler.reports[0].state, 9);
  EXPECT_EQ(handler.reports[0].result, 3);
  EXPECT_TRUE(handler.reports[0].hasRecord);
  // "Gate" is not active on the relay, so it gets an explicit no-route report instead of silence,
  // which is why the loop waits for two reports.
  EXPECT_EQ(handler.reports[1].index, 0);
  EXPECT_EQ(handler.reports[1].result, kRouteNoRoute);
}

}  // namespace
