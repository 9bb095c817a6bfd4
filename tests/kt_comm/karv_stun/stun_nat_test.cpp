// NAT discovery, pings and list downloads against the Python relay on loopback
// addresses 127.0.0.2 and 127.0.0.3.
#include "stun_nat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dnsresolver.h"
#include "net_socket.h"
#include "relay_fixture.h"
#include "stun_bytes.h"
#include "stun_transport.h"
#include "test_support.h"

namespace {

using relaytest::LogCapture;
using relaytest::ProgressLog;
using relaytest::Relay;

// Replaces the whole file and closes it before returning, so a relay that is already running can
// be handed its list.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RelayTest : public ::testing::Test {
 protected:
  // Set before the test body runs, since pools take their built-in entry from this host and
  // DownloadV1 falls back to it.
  void SetUp() override {
    STUN_SetListFolder(dir_.Path());
    STUN_SetBuiltInHost("127.0.0.9");
  }
  void TearDown() override { STUN_SetListFolder(""); }

  // A pool over `file` holding the given lines, loaded and checksummed as a session does.
  std::unique_ptr<CServerPool> PoolOf(const std::string& lines, int kind = CServerPool::kKindV1) {
    // Each kind has its own file name, so a test can hold a V1 and a V2 list in the same folder.
    std::string path = dir_.File(kind == CServerPool::kKindV1 ? "servers.txt" : "stunv2.txt");
    WriteText(path, lines);
    std::unique_ptr<CServerPool> pool(new CServerPool(path.c_str(), 0, kind));
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_EQ(1, pool->Load());
    // Discovery and pings compare this sum with the relay's and download the list when they
    // differ, so it must match the loaded entries before the pool is handed on.
    pool->UpdateChecksum();
    return pool;
  }

  kttest::TempDir dir_;
};

// Each relay reports the mapped port it is told to. 40000 from both means that the router keeps
// one port for all destinations; 40000 and 40002 mean a new port for each destination.
TEST_F(RelayTest, DiscoveryStateFollowsTheMappedPorts) {
  struct Case {
    const char* secondPort;
    int state;
    const char* why;
  } cases[] = {
      {"40000", kNetAsymmetricNAT, "same mapped port: the router keeps it"},
      {"40002", kNetSymmetricNAT, "different mapped ports"},
  };
  std::string list = dir_.File("relay_list.txt");
  for (const Case& c : cases) {
    Relay first("127.0.0.2", {"--mapped-port", "40000", "--v1-list", list});
    Relay second("127.0.0.3", {"--mapped-port", c.secondPort, "--v1-list", list});
    ASSERT_TRUE(first.Started() && second.Started());
    // The lines hold the relays' ports, so the list can only be written once both have started.
    // The same text goes to the relays and to the pool, which makes the checksums agree and leaves
    // no download to disturb the progress count.
    std::string lines = first.ListLine("r1") + "\n" + second.ListLine("r2") + "\n";
    WriteText(list, lines);
    auto pool = PoolOf(lines);
    ProgressLog progress;
    EXPECT_EQ(c.state, STUN_DiscoverNetwork(pool.get(), &progress)) << c.why;
    EXPECT_EQ(0, progress.Count("Loading Server List")) << c.why;
  }
}

// Telling the NAT type takes two mapped ports to compare, so one answer is not enough. An empty
// list gives the same error, while a list in which no name resolves leaves the state at
// kNetInitialize.
TEST_F(RelayTest, FewerThanTwoAnsweringServersIsAServerError) {
  std::string list = dir_.File("relay_list.txt");
  Relay only("127.0.0.2", {"--v1-list", list});
  ASSERT_TRUE(only.Started());
  // Named through the resolver worker rather than dotted.
  std::string line = "r1,2.relay.test," + std::to_string(only.Port()) + "\n";
  WriteText(list, line);
  auto pool = PoolOf(line);
  EXPECT_EQ(kNetServerError, STUN_DiscoverNetwork(pool.get(), nullptr));
  // The relay's log shows that the name was resolved and the request arrived, so the error comes
  // from the number of answers and not from the lookup.
  EXPECT_NE(std::string::npos, only.Log().find("udp 0a 5"));

  WriteText(dir_.File("empty.txt"), "");
  CServerPool empty(dir_.File("empty.txt").c_str(), 0, CServerPool::kKindV1);
  empty.Load();
  EXPECT_EQ(kNetServerError, STUN_DiscoverNetwork(&empty, nullptr));

  auto unresolvable = PoolOf("x,name.invalid,8500\n");
  EXPECT_EQ(kNetInitialize, STUN_DiscoverNetwork(unresolvable.get(), nullptr));
}

TEST_F(RelayTest, ChecksumMismatchDownloadsSavesAndRestarts) {
  std::string list = dir_.File("relay_list.txt");
  Relay first("127.0.0.2", {"--v1-list", list});
  Relay second("127.0.0.3", {"--v1-list", list});
  ASSERT_TRUE(first.Started() && second.Started());
  std::string served = first.ListLine("fresh1") + "\n" + second.ListLine("fresh2") + "\n";
  WriteText(list, served);
  // Hosts and ports are those of the served list and only the names differ. That is enough to
  // change the checksum, and the same two relays can still answer after the restart.
  auto pool = PoolOf(first.ListLine("stale1") + "\n" + second.ListLine("stale2") + "\n");
  ProgressLog progress;
  // The result comes from the second round: the first one sees the mismatch and loads the list,
  // then discovery starts again with matching sums. One "Loading Server List" line shows that it
  // restarted just once.
  EXPECT_EQ(kNetAsymmetricNAT, STUN_DiscoverNetwork(pool.get(), &progress));
  EXPECT_EQ(1, progress.Count("Loading Server List"));
  EXPECT_EQ(1, progress.Count("Found 2 Servers"));
  EXPECT_EQ(1, progress.Count("Found fresh2"));
  // The pool writes the downloaded list back in the same text form, so the file equals the served
  // lines byte for byte.
  EXPECT_EQ(served, ReadText(pool->GetFilePath()));
  EXPECT_TRUE(pool->IsLoaded());
  std::string log = first.Log();
  EXPECT_NE(std::string::npos, log.find("udp 11 6")) << log;  // version request
  EXPECT_NE(std::string::npos, log.find("udp 11 4")) << log;  // entry requests
}

TEST_F(RelayTest, ReloadsAreBoundedWhenTheChecksumNeverMatches) {
  std::string list = dir_.File("relay_list.txt");
  // The relay announces a fixed checksum whatever it serves, so a download can never bring the two
  // sums together.
  Relay first("127.0.0.2", {"--v1-list", list, "--checksum", "12345"});
  ASSERT_TRUE(first.Started());
  WriteText(list, first.ListLine("r1") + "\n");
  auto pool = PoolOf(first.ListLine("r1") + "\n");
  ProgressLog progress;
  LogCapture logs;
  EXPECT_EQ(kNetServerError, STUN_DiscoverNetwork(pool.get(), &progress));
  // Each reload reports one progress line. This count and the log line show that the loop ended at
  // its bound, since a single answering relay gives kNetServerError in any case.
  EXPECT_EQ(kSTUNMaxListReloads, progress.Count("Loading Server List"));
  EXPECT_TRUE(logs.Contains("Server list still differs after 3 reloads"));
}

// Replies from another port of the relay, and replies cut short, are both dropped: only
// the well-behaved relay answers, so discovery sees one server.
TEST_F(RelayTest, RepliesFromElsewhereOrTooShortAreDropped) {
  Relay good("127.0.0.2", {});
  Relay elsewhere("127.0.0.3", {"--reply-from-other"});
  Relay shortReplies("127.0.0.4", {"--short-replies"});
  ASSERT_TRUE(good.Started() && elsewhere.Started() && shortReplies.Started());
  WriteText(dir_.File("servers.txt"), "");
  CServerPool pool(dir_.File("servers.txt").c_str(), 0, 1);
  STUNServerRecord record;
  // The good relay comes last, so detection has to get past both misbehaving ones to reach it.
  const Relay* relays[] = {&elsewhere, &shortReplies, &good};
  for (int i = 0; i < 3; ++i) {
    std::memset(&record, 0, sizeof(record));
    std::snprintf(record.name, sizeof(record.name), "r%d", i);
    std::snprintf(record.host, sizeof(record.host), "%s", relays[i]->Host().c_str());
    record.port = relays[i]->Port();
    pool.SetEntry(i, record);
  }
  pool.UpdateChecksum();
  // The relays serve no list: their checksum is 0.
  STUNServerTable table;
  std::memset(&table, 0, sizeof(table));
  // Detection takes the addresses straight from this table, in the same order as the relays above,
  // with no list file or name lookup involved.
  table.count = 3;
  for (int i = 0; i < 3; ++i) table.servers[i] = relays[i]->Address();
  LogCapture logs;
  EXPECT_EQ(kNetServerError, STUN_DetectNATType(table));
  EXPECT_TRUE(logs.Contains("Dropped a datagram from an address that was not asked"));
  EXPECT_TRUE(logs.Contains("Short mapped-address reply"));
  EXPECT_TRUE(logs.Contains("Timeout: 127.0.0.3:"));
}

// The controller's table as the relay peer's independent encoder writes it; the reader
// meets a writer other than its own. Our own writer must agree byte for byte.
std::vector<uint8_t> TableImage(const std::vector<STUNAddressRecord>& servers, int active) {
  // The image starts with the server count at offset 0 and the index of the active server at
  // offset 4, both 32-bit. The address records follow from offset 8, and unused records stay zero
  // up to the fixed table size.
  std::vector<uint8_t> ours(kSTUNServerTableBytes, 0);
  STUN_StoreU32(ours.data(), static_cast<uint32_t>(servers.size()));
  STUN_StoreU32(ours.data() + 4, static_cast<uint32_t>(active));
  std::string json = "{\"table\":[" + std::to_string(active) + ",[";
  for (size_t i = 0; i < servers.size(); ++i) {
    STUN_WriteAddressRecord(servers[i], ours.data() + 8 + i * kSTUNAddressRecordBytes);
    const std::string text = STUN_FormatAddr(servers[i].address);
    // The formatted address is host:port, so the first colon splits it. This holds for IPv4 only,
    // as an IPv6 address has colons of its own.
    const size_t colon = text.find(':');
    json += std::string(i > 0 ? "," : "") + "[\"" + text.substr(0, colon) + "\"," + text.substr(colon + 1) + "]";
  }
  json += "]]}";
  const std::vector<uint8_t> theirs = kttest::FromHex(kttest::RunPython("tools/peers/relay/relay.py", {"--encode", json}));
  EXPECT_EQ(theirs, ours) << json;
  return theirs;
}

TEST_F(RelayTest, MappedSocketFromTheControllersTable) {
  Relay first("127.0.0.2", {"--mapped-port", "40000"});
  Relay second("127.0.0.3", {"--mapped-port", "40002"});
  ASSERT_TRUE(first.Started() && second.Started());
  // Two 16-byte address images: the one to go through first, then the mapped address from offset
  // 16.
  uint8_t path[32];

  // The table and the network state belong to the process and not to a pool, so an earlier test
  // may have left values in them. They are cleared here and again at the end.
  STUN_ClearServerTable();
  STUN_SetNetworkState(kNetInitialize);
  LogCapture logs;
  EXPECT_EQ(-1, STUN_CreateMappedSocket(path));
  EXPECT_TRUE(logs.Contains("Bad server count"));

  // Symmetric NAT: the peer must go through the active relay.
  auto image = TableImage({first.Address(), second.Address()}, 1);
  STUN_SetServerTable(image.data());
  // The count of 2 checked next shows that a null image leaves the stored table in place.
  STUN_SetServerTable(nullptr);  // ignored
  EXPECT_EQ(2, STUN_GetServerTable().count);
  int socket = STUN_CreateMappedSocket(path);
  ASSERT_GE(socket, 0);
  EXPECT_EQ(kNetSymmetricNAT, STUN_GetNetworkState());
  EXPECT_TRUE(STUN_IsAddrSet(path));
  EXPECT_EQ(0, std::memcmp(path, second.Address().address, 16));
  EXPECT_EQ(40002, STUN_ImagePort(path + 16));
  platform::ShutdownAndClose(socket);

  // Same ports: no relay, the mapped address in both halves.
  Relay third("127.0.0.4", {"--mapped-port", "40000"});
  ASSERT_TRUE(third.Started());
  image = TableImage({first.Address(), third.Address()}, 0);
  STUN_SetServerTable(image.data());
  // Set back, so that the state checked below must come from this call and not from the symmetric
  // case before it.
  STUN_SetNetworkState(kNetInitialize);
  socket = STUN_CreateMappedSocket(path);
  ASSERT_GE(socket, 0);
  EXPECT_EQ(kNetAsymmetricNAT, STUN_GetNetworkState());
  // False even though the first half formats as an address on the next line: the check tells
  // whether a relay must be used, not whether the bytes are filled.
  EXPECT_FALSE(STUN_IsAddrSet(path));
  EXPECT_STREQ("127.0.0.1:40000", STUN_FormatAddr(path));
  platform::ShutdownAndClose(socket);
  STUN_ClearServerTable();
  STUN_SetNetworkState(kNetInitialize);
}

TEST_F(RelayTest, DownloadV1FailingHalfWayFallsBackToTheBuiltInList) {
  std::string list = dir_.File("relay_list.txt");
  Relay relay("127.0.0.2", {"--v1-list", list, "--fail-entry", "1"});
  ASSERT_TRUE(relay.Started());
  WriteText(list, relay.ListLine("a") + "\n" + relay.ListLine("b") + "\n" + relay.ListLine("c") + "\n");
  auto pool = PoolOf(relay.ListLine("mine") + "\n");
  int socket = platform::CreateUdpSocket();
  STUNAddressRecord server = relay.Address();
  ProgressLog progress;
  // The relay announces three servers and delivers entry 0, then fails at entry 1. By then the old
  // list has given way to the new one, so the pool ends with the built-in entry rather than with
  // "mine" or half a list.
  EXPECT_EQ(0, pool->DownloadV1(socket, server.address, server.length, 0, &progress));
  ASSERT_EQ(1, pool->GetCount());
  EXPECT_STREQ("LumoConnect", pool->GetEntry(0)->name);
  EXPECT_EQ(1, progress.Count("Found 3 Servers"));
  EXPECT_EQ(1, progress.Count("Found a"));
  // The file is written only after a complete download, so the next Load brings "mine" back.
  EXPECT_EQ(relay.ListLine("mine") + "\n", ReadText(pool->GetFilePath()));  // not saved
  platform::ShutdownAndClose(socket);
}

TEST_F(RelayTest, ReceivedListWithABadEntryIsRefusedWholeAndNotSaved) {
  // List lines of the relay peer, escapes decoded: a good entry, then the case's entry.
  const struct {
    // The doubled backslash puts the characters \x2c into the relay's file. The comma therefore
    // does not split the line there and reaches the pool inside the name or host, once the relay
    // has decoded it.
    std::string entry;
    bool taken;
    const char* why;
  } cases[] = {
      {"Relay one (EU),relay-1.example,8500", true, "printable name, plain host"},
      {"a\\x2cb,relay-1.example,8500", false, "a comma in the name"},
      {"a\\nb,relay-1.example,8500", false, "a line break in the name"},
      {"a,relay-1.example\\x2c9,8500", false, "a comma in the host"},
      {"a,relay-1.example\\r\\nx,8500", false, "a line break in the host"},
      {"a,relay one,8500", false, "a space in the host"},
      {"a,relay_1,8500", false, "an underscore in the host"},
      {"a,,8500", false, "no host"},
      {"a," + std::string(128, 'h') + ",8500", false, "a 128-character host"},
      {"a,relay-1.example,0", false, "port 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string v1list = dir_.File("relay_v1.txt");
    std::string v2list = dir_.File("relay_v2.txt");
    Relay relay("127.0.0.2", {"--v1-list", v1list, "--v2-list", v2list, "--escaped-lists"});
    ASSERT_TRUE(relay.Started());
    WriteText(v1list, relay.ListLine("good") + "\n" + c.entry + "\n");
    // A V2 line has the label as a fourth column; otherwise both kinds are served the same entries
    // and must judge them alike.
    WriteText(v2list, relay.ListLine("good") + ",EU\n" + c.entry + ",EU\n");
    for (int kind : {CServerPool::kKindV1, CServerPool::kKindV2}) {
      SCOPED_TRACE(kind);
      const std::string saved = relay.ListLine("old") + "\n";
      auto pool = PoolOf(saved, kind);
      // Taken before the download, to show later that a refused list leaves the checksum alone as
      // well as the entries.
      const uint32_t oldChecksum = pool->GetChecksum();
      LogCapture logs;
      int socket = -1;
      int result = 0;
      if (kind == CServerPool::kKindV1) {
        socket = platform::CreateUdpSocket();
        STUNAddressRecord server = relay.Address();
        result = pool->DownloadV1(socket, server.address, server.length, 0, nullptr);
      } else {
        // DownloadV2 works with an entry of the pool, so entry 0 must be resolved before a socket
        // is opened to it. DownloadV1 is given the relay's address directly.
        ASSERT_EQ(1, STUN_ResolveServer(pool->GetEntry(0), true));
        socket = STUN_OpenServerSocket(pool.get(), 0, 0);
        ASSERT_GE(socket, 0);
        result = pool->DownloadV2(socket, 0, 0, 0);
      }
      // Closed ahead of the checks, because a failed ASSERT returns from the test and an accepted
      // case goes on to the next round.
      platform::ShutdownAndClose(socket);
      if (c.taken) {
        EXPECT_EQ(1, result);
        ASSERT_EQ(2, pool->GetCount());
        EXPECT_STREQ("relay-1.example", pool->GetEntry(1)->host);
        EXPECT_NE(saved, ReadText(pool->GetFilePath()));
        continue;
      }
      EXPECT_EQ(0, result);
      // Unlike a download that breaks off, a complete list with a bad entry is judged before it
      // replaces anything. One bad entry rejects the good one in front of it too.
      ASSERT_EQ(1, pool->GetCount()) << "the old list stays";
      EXPECT_STREQ("old", pool->GetEntry(0)->name);
      EXPECT_EQ(oldChecksum, pool->GetChecksum());
      EXPECT_EQ(saved, ReadText(pool->GetFilePath())) << "nothing saved";
      EXPECT_TRUE(logs.Contains("received server list refused: entry 1"));
    }
  }
}

TEST_F(RelayTest, PingsAndTheBestTCPRoute) {
  std::string v2list = dir_.File("relay_v2.txt");
  Relay first("127.0.0.2", {"--v2-list", v2list, "--load", "42"});
  Relay second("127.0.0.3", {"--v2-list", v2list});
  ASSERT_TRUE(first.Started() && second.Started());
  std::string served = first.ListLine("n1") + ",EU\n" + second.ListLine("n2") + ",US\n";
  WriteText(v2list, served);
  auto pool = PoolOf(first.ListLine("n1") + "\n" + second.ListLine("n2") + "\n", CServerPool::kKindV2);

  // Our list lacks the labels: the checksum differs, the ping downloads the list over TCP.
  ASSERT_EQ(1, STUN_ResolveServer(pool->GetEntry(0), true));
  // The last argument selects TCP with 1 and UDP with 0. The result is 2 when the ping also
  // brought a new list, and 1 for a plain answer, as in the UDP ping below.
  EXPECT_EQ(2, STUN_PingServer(pool.get(), 0, 1));
  ASSERT_EQ(2, pool->GetCount());
  EXPECT_STREQ("EU", pool->GetEntry(0)->label);
  // The saved text has three columns only: the labels live in the pool's memory and are not
  // written to the file.
  EXPECT_EQ(first.ListLine("n1") + "\n" + second.ListLine("n2") + "\n", ReadText(pool->GetFilePath()));

  // The download replaced the entries, so entry 0 is resolved again before it is pinged.
  ASSERT_EQ(1, STUN_ResolveServer(pool->GetEntry(0), true));
  EXPECT_EQ(1, STUN_PingServer(pool.get(), 0, 0));  // UDP
  EXPECT_EQ(42, pool->GetEntry(0)->load);
  EXPECT_GE(pool->GetEntry(0)->latency, 0);
  EXPECT_LT(pool->GetEntry(0)->latency, 2000);

  EXPECT_EQ(kNetTCPBestRoute, STUN_FindBestTCPRoute(pool.get()));
  EXPECT_EQ(42, pool->GetEntry(0)->load);
  // Entry 1 has not been pinged by this test so far, so a latency here shows that the search
  // measured it as well and did not stop at the first server.
  EXPECT_NE(kSTUNNoLatency, pool->GetEntry(1)->latency);
  std::string log = first.Log();
  EXPECT_NE(std::string::npos, log.find("tcp 30 6")) << log;
  EXPECT_NE(std::string::npos, log.find("tcp 2e 5")) << log;
}

TEST_F(RelayTest, BestTCPRouteWithoutAnswersIsAServerError) {
  Relay silent("127.0.0.2", {"--silent"});
  ASSERT_TRUE(silent.Started());
  // Both hosts are dotted addresses and resolve, but one relay stays silent and nothing is started
  // at the other. That is a server error; when no name resolves the result is kNetInitialize, the
  // same split as in STUN_DiscoverNetwork.
  auto pool = PoolOf(silent.ListLine("quiet") + "\n" + "gone,127.0.0.3,9\n", CServerPool::kKindV2);
  EXPECT_EQ(kNetServerError, STUN_FindBestTCPRoute(pool.get()));

  auto unresolvable = PoolOf("x,name.invalid,8600\n", CServerPool::kKindV2);
  EXPECT_EQ(kNetInitialize, STUN_FindBestTCPRoute(unresolvable.get()));
}

TEST_F(RelayTest, DownloadV2OverADatagram) {
  std::string v2list = dir_.File("relay_v2.txt");
  Relay relay("127.0.0.2", {"--v2-list", v2list});
  ASSERT_TRUE(relay.Started());
  WriteText(v2list, relay.ListLine("only") + ",LBL\n");
  auto pool = PoolOf(relay.ListLine("old") + "\n", CServerPool::kKindV2);
  ASSERT_EQ(1, STUN_ResolveServer(pool->GetEntry(0), true));
  // The last argument picks the transport, with 0 for UDP. The value 2 tried further down names
  // none and gives -1, so only this socket has to be closed.
  int socket = STUN_OpenServerSocket(pool.get(), 0, 0);
  ASSERT_GE(socket, 0);
  // The one call replaces the old entry with the served one, label included.
  EXPECT_EQ(1, pool->DownloadV2(socket, 0, 0, 0));
  EXPECT_STREQ("only", pool->GetEntry(0)->name);
  EXPECT_STREQ("LBL", pool->GetEntry(0)->label);
  EXPECT_EQ(-1, STUN_OpenServerSocket(pool.get(), 0, 2));
  platform::ShutdownAndClose(socket);
}

}  // namespace
