// The LAN locator: its filter and model names, and probes and replies against a
// responder on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ktstring.h"
#include "python_peer.h"
#include "route_finder.h"
#include "syslocator.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

std::vector<unsigned char> Reply(int type, int flags) {
  std::vector<unsigned char> reply(40, 0);
  reply[0] = 2;
  reply[10] = static_cast<unsigned char>(type);
  reply[11] = static_cast<unsigned char>(flags);
  return reply;
}

TEST(SysLocatorFilter, TypesFlagsAndKinds) {
  struct Case {
    int type, flags;
    bool kind0, kind1, kind2;
  } cases[] = {
      {7, 0x00, true, true, false},    // the plain family passes kinds 0 and 1
      {7, 0x80, true, false, true},    // the other family passes kinds 0 and 2
      {7, 0x10, false, false, false},  // excluded for every kind
      {10, 0x00, false, false, false}, // type 10 is no connectable controller
      {2, 0x00, false, false, false},
      {12, 0x40, true, true, false},   // 0x20/0x40 do not matter to the filter
      {13, 0x00, false, false, false},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> reply = Reply(c.type, c.flags);
    EXPECT_EQ(CSysLocator::IsConnectableController(reply.data(), 0), c.kind0) << c.type << "/" << c.flags;
    EXPECT_EQ(CSysLocator::IsConnectableController(reply.data(), 1), c.kind1) << c.type << "/" << c.flags;
    EXPECT_EQ(CSysLocator::IsConnectableController(reply.data(), 2), c.kind2) << c.type << "/" << c.flags;
  }
  EXPECT_FALSE(CSysLocator::IsConnectableController(nullptr, 0));
}

TEST(SysLocatorModelNames, BySubtype) {
  auto name = [](int type, int flags) {
    const std::vector<unsigned char> reply = Reply(type, flags);
    CKTString text = CSysLocator::GetControllerModelName(reply.data());
    text.ConvertTochar();
    return std::string(text.GetNarrow());
  };
  EXPECT_EQ(name(6, 0x14), name(6, 0x04));  // bit 0x10 is not part of the subtype
  EXPECT_NE(name(6, 4), "");
  EXPECT_NE(name(6, 4), name(6, 6));
  EXPECT_EQ(name(6, 5), "");               // no name for that subtype
  EXPECT_EQ(name(8, 99), name(8, 0));      // family default
  EXPECT_NE(name(8, 2), name(8, 99));
  EXPECT_EQ(name(13, 0), "");
  CKTString nullName = CSysLocator::GetControllerModelName(nullptr);
  nullName.ConvertTochar();
  EXPECT_STREQ(nullName.GetNarrow(), "NULL");
}

class Responder {
 public:
  explicit Responder(std::vector<std::string> args) {
    peer_ = std::make_unique<kttest::PythonPeer>("tools/peers/route_peers/lan_responder.py", args);
    port_ = peer_->Started() ? static_cast<uint16_t>(std::atoi(peer_->FirstLine().c_str())) : 0;
    CSysLocator::SetProbeTarget(kLoopback, port_);
  }
  ~Responder() {
    CSysLocator::SetProbeTarget(0, 0);
    peer_->Stop();
  }
  bool Ok() const { return port_ != 0; }
  // Probes the responder has answered so far.
  int Probes() {
    const std::string out = peer_->Stop();
    int count = 0;
    for (size_t at = out.find("PROBE"); at != std::string::npos; at = out.find("PROBE", at + 1)) ++count;
    return count;
  }

 private:
  std::unique_ptr<kttest::PythonPeer> peer_;
  uint16_t port_ = 0;
};

TEST(SysLocator, FirstLocateProbesAtOnceAndTheNextWaitsForTheInterval) {
  Responder responder({"--name", "Villa", "--port", "2300", "--type", "7"});
  ASSERT_TRUE(responder.Ok());
  CSysLocator locator(60000);
  unsigned char reply[40];
  ASSERT_TRUE(locator.Locate(reply, 2000));
  EXPECT_EQ(reply[8] | reply[9] << 8, 2300);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply + 12), "Villa");
  EXPECT_FALSE(locator.Locate(reply, 300));  // no new probe within the interval
  EXPECT_EQ(responder.Probes(), 1);
}

TEST(SysLocator, ReplySizesPerOperation) {
  struct Case {
    const char* size;
    bool basic, any, extended;
  } cases[] = {{"40", true, true, false}, {"64", false, true, false}, {"180", false, false, true}, {"41", false, false, false}};
  for (const Case& c : cases) {
    Responder responder({"--name", "Villa", "--size", c.size});
    ASSERT_TRUE(responder.Ok());
    unsigned char reply[180];
    EXPECT_EQ(CSysLocator(100).Locate(reply, 1000), c.basic) << c.size;
    EXPECT_EQ(CSysLocator(100).LocateAny(reply, 1000), c.any) << c.size;
    EXPECT_EQ(CSysLocator(100).LocateExtended(reply, 1000), c.extended) << c.size;
  }
}

TEST(SysLocator, ReplyNamingAnAddressOffThisNetworkIsIgnored) {
  // The responder answers from 127.0.0.1, so it may name another loopback address.
  const struct {
    const char* named;
    bool taken;
  } cases[] = {
      {"203.0.113.9", false},  {"0.0.0.0", false}, {"255.255.255.255", false},
      {"224.0.0.251", false},  {"239.1.2.3", false}, {"127.0.0.2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    Responder responder({"--name", "Villa", "--address", c.named});
    ASSERT_TRUE(responder.Ok());
    CSysLocator locator(100);
    unsigned char reply[40];
    EXPECT_EQ(locator.Locate(reply, 1000), c.taken);
  }
}

TEST(SysLocator, OnlyALoopbackSenderMayNameALoopbackAddress) {
  // Addresses first octet lowest. A LAN host naming 127/8 would have a reconnecting
  // client log in to a port on its own machine.
  const uint32_t lanHost = 0x0702000A;  // 10.0.2.7
  const struct {
    uint32_t named, sender;
    bool allowed;
  } cases[] = {
      {0x0100007F, lanHost, false},      // 127.0.0.1 from the LAN
      {0x0500007F, lanHost, false},      // 127.0.0.5 from the LAN
      {0x0100007F, 0x0100007F, true},    // from this machine
      {0x0100007F, 0x0900007F, true},
      {0x00000000, 0x0100007F, false},   // 0.0.0.0
      {0xFFFFFFFF, 0x0100007F, false},   // broadcast
      {0x010000E0, 0x0100007F, false},   // 224.0.0.1
      {0x00000000, 0x00000000, false},   // the sender itself, but no host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_EQ(Route_MayNameAddress(c.named, c.sender), c.allowed);
  }
  EXPECT_FALSE(Route_IsOnLink(0));
  EXPECT_FALSE(Route_IsOnLink(0xFFFFFFFF));
  EXPECT_FALSE(Route_IsOnLink(0xFB0000E0));  // 224.0.0.251
  EXPECT_TRUE(Route_IsOnLink(0x0100007F));
}

}  // namespace
