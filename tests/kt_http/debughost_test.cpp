// The debug host's UDP ping and TCP listener on loopback, pinged by a Python client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "debughost.h"
#include "ktserver.h"
#include "ktticks.h"
#include "net_socket.h"
#include "test_support.h"

namespace {

// Runs each test against a started host. The host is built without a reference to server_, so the
// global server pointer is its way to the identity it sends.
class DebugHost : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetClientIdentity(CKTString("0A-1B-2C-3D-4E-5F"), CKTString("x"), CKTString("y"), CKTString("z"));
    // Set before Start and cleared only after Stop, so the running host does not meet a null
    // server.
    SetGlobalServer(&server_);
    host_.Start();
    // The ports read 0 until the services are bound; this waits at most 200 * 10 ms, about two
    // seconds.
    for (int i = 0; i < 200 && (host_.GetPingPort() == 0 || host_.GetListenPort() == 0); ++i) Sleep(10);
    ASSERT_NE(host_.GetPingPort(), 0);
    ASSERT_NE(host_.GetListenPort(), 0);
  }
  void TearDown() override {
    EXPECT_TRUE(host_.Stop());
    SetGlobalServer(nullptr);
  }
  std::string Ping(const std::string& hex, int count = 1, const char* source = "127.0.0.1") {
    return kttest::RunPython("tools/peers/ping_client.py",
                             {std::to_string(host_.GetPingPort()), hex, std::to_string(count), "400", source});
  }

  CKTServer server_;
  // Port 0 lets the system pick free ports, so tests ask the host for the real ones.
  CClientDebugHost host_{0, 0};
};

TEST_F(DebugHost, AnswersThePingWithTheIdentity) {
  // The reply is 40 bytes: 0x3E9 (1001) in little-endian order, a 32-byte identity field and a
  // little-endian 2. The 17 characters leave 15 zero bytes, which are the 30 zero digits.
  std::string expected = "e9030000" + kttest::ToHex("0A-1B-2C-3D-4E-5F", 17) + std::string(30, '0') + "02000000";
  EXPECT_EQ(Ping("e8030000"), "REPLY " + expected + "\nCOUNT 1\n");
  EXPECT_EQ(Ping("e8030000ffff"), "REPLY " + expected + "\nCOUNT 1\n") << "only the first 4 bytes count";
}

TEST_F(DebugHost, IgnoresOtherDatagrams) {
  EXPECT_EQ(Ping("e7030000"), "COUNT 0\n") << "999";
  EXPECT_EQ(Ping("e803"), "COUNT 0\n") << "2 bytes";
}

TEST_F(DebugHost, LongIdentityIsCutTo31Characters) {
  server_.SetClientIdentity(CKTString(std::string(40, 'M').c_str()), CKTString(), CKTString(), CKTString());
  std::string reply = Ping("e8030000");
  // Skips the six characters of "REPLY ", then takes 8 digits of code, 62 digits for 31 letters
  // and 2 for the zero that ends the field.
  EXPECT_EQ(reply.substr(6, 8 + 62 + 2), "e9030000" + kttest::ToHex(std::string(31, 'M').data(), 31) + "00") << reply;
}

TEST_F(DebugHost, FloodsAreRateLimitedAndEverySenderIsAnswered) {
  std::string flood = Ping("e8030000", 50);
  EXPECT_NE(flood.find("COUNT 4\n"), std::string::npos) << flood;
  // Other senders have their own window, and no address is refused.
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.45.6.7"}) {
    EXPECT_NE(Ping("e8030000", 1, source).find("COUNT 1"), std::string::npos) << source;
  }
}

TEST_F(DebugHost, ListenerAcceptsAndCloses) {
  for (int round = 0; round < 2; ++round) {
    int socket = platform::CreateTcpSocket();
    ASSERT_EQ(platform::StartConnectIPv4(socket, 0x0100007F, static_cast<uint16_t>(host_.GetListenPort())),
              platform::ConnectStart::kConnected);
    ASSERT_TRUE(platform::SetReceiveTimeoutMs(socket, 3000));
    char byte = 0;
    // Zero bytes received means the peer closed in order. The timeout keeps a host that holds the
    // connection open from hanging the test.
    EXPECT_EQ(platform::ReceiveSome(socket, &byte, 1), 0) << "closed at once";
    platform::ShutdownAndClose(socket);
  }
  EXPECT_EQ(host_.GetAcceptedCount(), 2u);
}

TEST(DebugHostPorts, ABusyPortLeavesThatServiceAbsent) {
  int blocker = platform::CreateUdpSocket();
  // Binding to port 0 reserves a free port, and the blocker stays open so that the host's own bind
  // to that port must fail.
  ASSERT_TRUE(platform::BindIPv4(blocker, 0, 0));
  uint16_t port = 0;
  ASSERT_TRUE(platform::GetLocalIPv4(blocker, nullptr, &port));
  CClientDebugHost host(port, 0);
  // The progress texts go to standard output: catch them in a file.
  kttest::TempDir folder;
  std::fflush(stdout);
  int saved = dup(1);
  FILE* capture = std::fopen(folder.File("stdout.txt").c_str(), "w");
  ASSERT_NE(capture, nullptr);
  // stdout is flushed before this switch so earlier text stays out of the capture, and again
  // before the switch back so the host's text reaches the file.
  dup2(fileno(capture), 1);
  EXPECT_EQ(host.OpenUDPSocket(), -1);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(capture);
  std::ifstream in(folder.File("stdout.txt"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "Starting UDP RX on -> 0.0.0.0:" + std::to_string(port) +
                            "\nError Initializing Ping Host, cannot bind\n");
  // The same host object still opens its TCP listener, so the failed UDP bind does not affect the
  // other service.
  int listener = host.OpenTCPListener();
  EXPECT_GE(listener, 0);
  platform::ShutdownAndClose(listener);
  platform::ShutdownAndClose(blocker);
}

}  // namespace
