// The viewer's environment seams for the launcher's discovery: a well-formed KT_LAN_PROBE
// moves the local probes, a malformed one is ignored with one log line; KT_RELAY_HOST
// likewise for the built-in relay host. The locator's probes (the add page's search) move
// with the others.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "report_capture.h"
#include "route_finder.h"
#include "serverpool.h"
#include "syslocator.h"
#include "viewer_seams.h"

namespace {

TEST(ViewerSeams, LanProbeTargetIsTakenOnlyWhenWellFormed) {
  const struct {
    const char* value;
    bool taken;
  } cases[] = {
      {"127.0.0.1:4321", true},   {"127.0.0.1", false},      {"127.0.0.1:0", false},
      {"127.0.0.1:70000", false}, {"127.0.0.1:12x", false},  {"0.0.0.0:5", false},
      {"localhost:5", false},     {"", false},
  };
  kttest::ReportCapture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Route_SetLocalProbeTarget(0x0100007F, 9);
    capture.Reset();
    setenv("KT_LAN_PROBE", c.value, 1);
    ApplyViewerNetworkSeams();
    uint32_t address = 0;
    uint16_t port = 0;
    Route_GetLocalProbeTarget(2198, &address, &port);
    EXPECT_EQ(address, 0x0100007Fu);
    EXPECT_EQ(port, c.taken ? 4321 : 9);
    EXPECT_EQ(capture.LogContains("KT_LAN_PROBE"), !c.taken);
  }
  unsetenv("KT_LAN_PROBE");
  setenv("KT_RELAY_HOST", "relay.example", 1);
  STUN_SetBuiltInHost("127.0.0.9");
  capture.Reset();
  ApplyViewerNetworkSeams();
  EXPECT_EQ(STUN_GetBuiltInHost(), "127.0.0.9");
  EXPECT_TRUE(capture.LogContains("KT_RELAY_HOST"));
  setenv("KT_RELAY_HOST", "127.0.0.8", 1);
  ApplyViewerNetworkSeams();
  EXPECT_EQ(STUN_GetBuiltInHost(), "127.0.0.8");
  setenv("KT_RELAY_HOST", "127.0.0.9", 1);
  STUN_SetBuiltInHost("127.0.0.9");
  Route_SetLocalProbeTarget(0x0100007F, 9);
}

TEST(ViewerSeams, LanProbeTargetMovesTheLocatorsProbesToo) {
  const int listener = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  // Were the seam to miss the locator, its probe would go to a loopback port nobody answers.
  CSysLocator::SetProbeTarget(0x0100007F, 9);
  setenv("KT_LAN_PROBE", ("127.0.0.1:" + std::to_string(ntohs(at.sin_port))).c_str(), 1);
  ApplyViewerNetworkSeams();
  unsetenv("KT_LAN_PROBE");
  {
    CSysLocator locator(300);
    EXPECT_TRUE(locator.Probe());
  }
  pollfd ready{listener, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 10000), 1) << "no locator probe arrived";
  unsigned char probe[16] = {};
  EXPECT_EQ(recv(listener, probe, sizeof probe, 0), 8);
  EXPECT_EQ(probe[0], CSysLocator::kBasicProbe);
  close(listener);
  CSysLocator::SetProbeTarget(0, 0);
  Route_SetLocalProbeTarget(0x0100007F, 9);
}

}  // namespace
