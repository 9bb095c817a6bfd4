// Connect by system id over the local road, and the automatic reconnect, against the
// scripted controller and a LAN responder on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controller_fixture.h"
#include "ktserver.h"
#include "ktticks.h"
#include "python_peer.h"
#include "route_finder.h"
#include "session_test_util.h"
#include "syslocator.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;
constexpr char kPassword[] = "secret";

using logintest::ScriptedController;
using sessiontest::GlobalSession;

// Runs the scripted LAN responder for one scope and points both the route probe and the system
// locator at it. The two targets are set through calls that belong to no session, so only one
// Responder should be alive at a time; a second would take over the first one's targets.
class Responder {
 public:
  Responder(const std::string& name, uint16_t controllerPort, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--name", name, "--port", std::to_string(controllerPort)};
    args.insert(args.end(), extra.begin(), extra.end());
    peer_ = std::make_unique<kttest::PythonPeer>("tools/peers/route_peers/lan_responder.py", args);
    // The script prints its port as its first line. A failed start, or a line that is no number,
    // gives 0, which is the value Ok() treats as failure.
    port_ = peer_->Started() ? static_cast<uint16_t>(std::atoi(peer_->FirstLine().c_str())) : 0;
    Route_SetLocalProbeTarget(kLoopback, port_);
    CSysLocator::SetProbeTarget(kLoopback, port_);
  }
  ~Responder() {
    // The targets are cleared before the peer stops, so later tests do not inherit the port of a
    // responder that has gone.
    Route_SetLocalProbeTarget(0, 0);
    CSysLocator::SetProbeTarget(0, 0);
    peer_->Stop();
  }
  bool Ok() const { return port_ != 0; }

 private:
  std::unique_ptr<kttest::PythonPeer> peer_;
  uint16_t port_ = 0;
};

TEST(ConnectBySystemId, LocalRouteThenLogin) {
  ScriptedController controller({"--password", kPassword});
  ASSERT_TRUE(controller.Ok());
  Responder responder("Villa", controller.Port());
  ASSERT_TRUE(responder.Ok());
  GlobalSession session;
  session.server.SetLogin(0, CKTString("Villa"), CKTString(kPassword), CKTString("u"), CKTString("a"), 0);
  logintest::RecordingListener listener;
  EXPECT_EQ(session.server.Connect(&listener), 1001);
  EXPECT_TRUE(session.server.IsConnected());
}

TEST(ConnectBySystemId, NoRouteGives1039) {
  // The responder answers as "Other" while the session asks for "Villa", so its reply must not
  // count as a route. Port 1 is a filler, since no controller is started here.
  Responder responder("Other", 1);
  ASSERT_TRUE(responder.Ok());
  GlobalSession session;
  session.server.SetLogin(0, CKTString("Villa"), CKTString(kPassword), CKTString("u"), CKTString("a"), 0);
  EXPECT_EQ(session.server.Connect(nullptr), 1039);
}

// Pumps until the session has reconnected or the time is up.
bool PumpUntilConnected(CKTServer* server, uint32_t ms) {
  const uint32_t start = GetTickCount();
  // Time is checked only between pumps, so the wait can pass ms by the length of the last Pump.
  // With ms 0 the result is false without a look at the session.
  while (ElapsedMs(start) < ms) {
    server->Pump(50);
    if (server->IsConnected()) return true;
  }
  return false;
}

TEST(Reconnect, LoopbackFlagConnectsToTheControllerPort) {
  ScriptedController controller({"--password", kPassword});
  ASSERT_TRUE(controller.Ok());
  GlobalSession session;
  session.server.SetLogin(6, CKTString("x"), CKTString(kPassword), CKTString("u"), CKTString("a"), 0);
  // No responder runs in this test, so the port has to come from this text, for example
  // "Villa:40123".
  session.server.SetClientKind(6, CKTString(("Villa:" + std::to_string(controller.Port())).c_str()), 1);
  EXPECT_TRUE(PumpUntilConnected(&session.server, 5000));
}

TEST(Reconnect, LocatorReplyByNameOrByFilter) {
  struct Case {
    const char* target;
    std::vector<std::string> extra;
    bool connects;
  } cases[] = {
      {"Villa", {}, true},
      {"", {"--type", "7"}, true},
      {"", {"--type", "7", "--flags", "32"}, false},  // flag 0x20 is passed over
      {"", {"--type", "3"}, false},                   // hub types are passed over
      {"Manor", {}, false},
  };
  // Each case gets its own controller, responder and session, so a connection made in one cannot
  // satisfy the next. A case that should connect returns as soon as it does; one that should not
  // has to sit out its full 1500 ms.
  for (const Case& c : cases) {
    ScriptedController controller({"--password", kPassword});
    ASSERT_TRUE(controller.Ok());
    Responder responder("Villa", controller.Port(), c.extra);
    ASSERT_TRUE(responder.Ok());
    GlobalSession session;
    session.server.SetLogin(6, CKTString(c.target), CKTString(kPassword), CKTString("u"), CKTString("a"), 0);
    EXPECT_EQ(PumpUntilConnected(&session.server, c.connects ? 5000 : 1500), c.connects) << c.target;
  }
}

TEST(Reconnect, OtherKindsStayDown) {
  ScriptedController controller({"--password", kPassword});
  ASSERT_TRUE(controller.Ok());
  Responder responder("Villa", controller.Port());
  GlobalSession session;
  // Controller, responder and name match a login that works through Connect, but Connect is not
  // called here. With 0 as the first argument instead of 6, pumping alone must leave the session
  // down.
  session.server.SetLogin(0, CKTString("Villa"), CKTString(kPassword), CKTString("u"), CKTString("a"), 0);
  EXPECT_FALSE(PumpUntilConnected(&session.server, 1000));
}

}  // namespace
