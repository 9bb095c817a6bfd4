// The viewer's environment seams for the launcher's discovery: a well-formed KT_LAN_PROBE
// moves the local probes, a malformed one is ignored with one log line; KT_RELAY_HOST
// likewise for the built-in relay host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "report_capture.h"
#include "route_finder.h"
#include "serverpool.h"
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

}  // namespace
