// The tunnel through the relay: relay.py on loopback answers the session request as told
// and splices its session port to the target, Python's http.server is the controller's web
// endpoint, and curl is the browser.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "ktsocket.h"
#include "net_socket.h"
#include "python_peer.h"
#include "session_test_util.h"
#include "socket_owner.h"
#include "stun_packets.h"
#include "stun_records.h"
#include "tcp_session.h"
#include "test_support.h"
#include "tunnel_server.h"

extern char** environ;

namespace {

constexpr uint32_t kLoopback = 0x0100007F;
constexpr uint32_t kRelayHost = 0x0200007F;  // 127.0.0.2

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program (no shell) and waits; its exit code, or -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}
int Finish(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

STUNServerRecord RelayRecord(uint16_t port) {
  STUNServerRecord record{};
  std::strcpy(record.host, "127.0.0.2");
  std::strcpy(record.name, "relay");
  record.port = port;
  STUN_MakeAddrImage(kRelayHost, port, record.resolved.address);
  record.resolved.length = kSTUNAddrImageBytes;
  record.resolved.family = kSTUNFamilyIPv4;
  return record;
}

TEST(TunnelRequest, LayoutAndLongSystemId) {
  uint8_t request[kTunnelRequestBytes];
  const std::string longId(70, 'S');
  BuildTunnelRequest(longId.c_str(), 0x0403020A, 8080, request);
  EXPECT_EQ(request[0], 43);
  for (int i = 1; i <= 63; ++i) ASSERT_EQ(request[i], 'S') << i;
  EXPECT_EQ(request[64], 0);
  EXPECT_EQ(request[65], 2);
  EXPECT_EQ(request[66], 0);
  EXPECT_EQ(request[67], 0x1F);  // 8080 big-endian
  EXPECT_EQ(request[68], 0x90);
  EXPECT_EQ(std::vector<uint8_t>(request + 69, request + 73), (std::vector<uint8_t>{10, 2, 3, 4}));
  for (int i = 73; i < 81; ++i) EXPECT_EQ(request[i], 0);
  BuildTunnelRequest("AB", 0, 1, request);
  EXPECT_EQ(request[1], 'A');
  EXPECT_EQ(request[3], 0);
}

// Refusals, silence, replies from elsewhere and endless junk all give null within the five
// tries; a created session sends the id first on the relay's session port.
TEST(TunnelRelay, RepliesDecideTheSession) {
  SetTunnelReplyWaitMs(150);
  struct Case {
    std::vector<std::string> args;
    bool created;
  } cases[] = {
      {{"--tunnel", "4"}, false},       {{"--tunnel", "16"}, false},
      {{"--tunnel", "none"}, false},    {{"--tunnel", "junk"}, false},
      {{"--reply-from-other"}, false},  {{"--short-replies", "--tunnel", "44"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--host", "127.0.0.2", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kttest::PythonPeer relay("tools/peers/relay/relay.py", args);
    ASSERT_TRUE(relay.Started());
    const STUNServerRecord record = RelayRecord(static_cast<uint16_t>(std::stoi(relay.FirstLine())));
    int pair[2];
    ASSERT_TRUE(platform::CreateLocalStreamPair(&pair[0], &pair[1]));
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CTCPSession> session(OpenRelayedSession(pair[0], kLoopback, 9, "SYS", record));
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(session != nullptr, c.created) << c.args[0];
    EXPECT_LT(spent, std::chrono::seconds(4)) << c.args[0];
    if (session == nullptr) platform::ShutdownAndClose(pair[0]);
    platform::ShutdownAndClose(pair[1]);
  }
  SetTunnelReplyWaitMs(2000);
}

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.Started());
    ASSERT_TRUE(web.Started());
    relayPort = static_cast<uint16_t>(std::stoi(relay.FirstLine()));
    webPort = static_cast<uint16_t>(std::stoi(web.FirstLine()));
    const std::string list = "relay,127.0.0.2," + std::to_string(relayPort) + "\n";
    std::ofstream(folder.File("relay_list.txt")) << list;
    std::ofstream(folder.File("servers.conf")) << list;
    SetTunnelPoolPath(folder.File("servers.conf"));
    content.resize(3 * 1024 * 1024);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 4093);
    std::ofstream(site.File("big.bin"), std::ios::binary) << content;
    if (GetTunnelServer() == nullptr) CreateTunnelServer();
  }
  void TearDown() override {
    DestroyTunnelServer();
    SetTunnelPoolPath(std::string());
  }
  int Curl(const std::string& url, const std::string& out, std::vector<std::string> prefix = {}) {
    return Finish(StartCurl(url, out, prefix));
  }
  pid_t StartCurl(const std::string& url, const std::string& out,
                  std::vector<std::string> prefix = {}) {
    prefix.insert(prefix.end(), {"curl", "-s", "--max-time", "60", "-o", out, url});
    return Spawn(prefix);
  }

  kttest::TempDir folder;
  kttest::TempDir site;
  kttest::PythonPeer relay{"tools/peers/relay/relay.py",
                           {"--host", "127.0.0.2", "--quiet", "--v1-list",
                            folder.File("relay_list.txt")}};
  kttest::PythonPeer web{"tools/peers/file_server.py", {site.Path()}};
  uint16_t relayPort = 0;
  uint16_t webPort = 0;
  std::string content;
};

TEST_F(TunnelTest, BrowserFetchesThroughTheRelay) {
  CTunnel* tunnel = GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, webPort);
  ASSERT_NE(tunnel, nullptr);
  ASSERT_NE(tunnel->GetLocalPort(), 0);
  EXPECT_EQ(tunnel->GetLocalUrl(), "http://127.0.0.1:" + std::to_string(tunnel->GetLocalPort()) + "/");
  const std::string url = tunnel->GetLocalUrl() + "big.bin";
  ASSERT_EQ(Curl(url, folder.File("one.bin")), 0) << "curl (package curl)";
  EXPECT_TRUE(ReadAll(folder.File("one.bin")) == content);
  // Three at once.
  std::vector<pid_t> running;
  for (int i = 0; i < 3; ++i) running.push_back(StartCurl(url, folder.File("p" + std::to_string(i))));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Finish(running[static_cast<size_t>(i)]), 0);
    EXPECT_TRUE(ReadAll(folder.File("p" + std::to_string(i))) == content) << i;
  }
  // The same target, even for another system, is the same tunnel; another port is another
  // tunnel on a port of its own.
  EXPECT_EQ(GetTunnelServer()->GetTunnel(CKTString("OTHER"), kLoopback, webPort), tunnel);
  CTunnel* second = GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, webPort + 1);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, tunnel);
  EXPECT_NE(second->GetLocalPort(), tunnel->GetLocalPort());
  // Nothing listens at the second target: only that connection fails.
  EXPECT_NE(Curl(second->GetLocalUrl(), folder.File("none.bin")), 0);
  ASSERT_EQ(Curl(url, folder.File("again.bin")), 0);
  EXPECT_TRUE(ReadAll(folder.File("again.bin")) == content);
  // The relay list that steers the tunnel is the user's alone.
  platform::FileStatus status;
  ASSERT_TRUE(platform::GetPathStatus(folder.File("servers.conf"), false, &status));
  EXPECT_EQ(status.permissions, 0600u);
}

// Thirty-two tunnels fill the slots: a 33rd target gets none, an existing one still answers.
TEST_F(TunnelTest, ThirtyThirdTunnelRefused) {
  std::vector<CTunnel*> tunnels;
  for (int i = 0; i < CTunnelServer::kSlots; ++i) {
    tunnels.push_back(GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, 30000 + i));
    ASSERT_NE(tunnels.back(), nullptr) << i;
  }
  EXPECT_EQ(GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, 30100), nullptr);
  EXPECT_EQ(GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, 30005), tunnels[5]);
}

// A program of another user cannot use the tunnel (the test runs as root in CI).
TEST_F(TunnelTest, OtherUsersAreRefused) {
  CTunnel* tunnel = GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, webPort);
  ASSERT_NE(tunnel, nullptr);
  const std::string url = tunnel->GetLocalUrl() + "big.bin";
  EXPECT_NE(Curl(url, "/dev/null", {"setpriv", "--reuid", "65534", "--regid", "65534",
                                    "--clear-groups"}), 0);
  ASSERT_EQ(Curl(url, folder.File("own.bin")), 0);
  EXPECT_TRUE(ReadAll(folder.File("own.bin")) == content);
}

// 32 sessions at once: the 33rd connection is closed at once; after one ends the next is
// carried again.
TEST_F(TunnelTest, ThirtyThirdSessionRefused) {
  CTunnel* tunnel = GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, webPort);
  ASSERT_NE(tunnel, nullptr);
  auto connect = [&]() {
    const int socket = platform::CreateTcpSocket();
    EXPECT_EQ(platform::StartConnectIPv4(socket, kLoopback, tunnel->GetLocalPort()),
              platform::ConnectStart::kConnected);
    return socket;
  };
  auto fetch = [&](int socket) {
    const std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
    platform::SendAll(socket, request.data(), request.size());
    char buffer[16] = {};
    return sessiontest::PeerRead(socket, buffer, 12, 10000) && std::string(buffer, 12) == "HTTP/1.0 200";
  };
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) held.push_back(connect());
  // Each session is open once its request is answered.
  for (int socket : held) ASSERT_TRUE(fetch(socket));
  const int refused = connect();
  char byte;
  EXPECT_FALSE(sessiontest::PeerRead(refused, &byte, 1, 10000));
  platform::ShutdownAndClose(refused);
  platform::ShutdownAndClose(held.back());
  held.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int next = connect();
  EXPECT_TRUE(fetch(next));
  platform::ShutdownAndClose(next);
  for (int socket : held) platform::ShutdownAndClose(socket);
}

// Without connections for 300,000 ms (on the tick clock) the tunnel ends; the next request
// for the target starts a new one. A pool without entries ends the thread at once.
TEST_F(TunnelTest, IdleEndAndEmptyPool) {
  sessiontest::ManualClock clock;
  sessiontest::ClockScope scope(&clock);
  CTunnel* tunnel = GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, webPort);
  ASSERT_NE(tunnel, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(tunnel->IsRunning());
  clock.now.fetch_add(299000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_TRUE(tunnel->IsRunning());
  clock.now.fetch_add(2000);
  for (int i = 0; i < 40 && tunnel->IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(tunnel->IsRunning());
  CTunnel* fresh = GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, webPort);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->IsRunning());

  std::ofstream(folder.File("empty.conf")) << "";
  SetTunnelPoolPath(folder.File("empty.conf"));
  CTunnel* lost = GetTunnelServer()->GetTunnel(CKTString("SYS1"), kLoopback, webPort + 2);
  ASSERT_NE(lost, nullptr);
  for (int i = 0; i < 40 && lost->IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(lost->IsRunning());
}

}  // namespace
