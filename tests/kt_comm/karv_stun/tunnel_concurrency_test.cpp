// The tunnel slots are asked from the session thread, the worker and the dispatcher at once:
// every caller of one target gets the one running tunnel, and distinct targets get their own.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "python_peer.h"
#include "test_support.h"
#include "tunnel_server.h"

namespace {

TEST(TunnelSlotsConcurrency, ThreeThreadsShareTheSlots) {
  kttest::TempDir folder;
  kttest::PythonPeer relay("tools/peers/relay/relay.py",
                           {"--host", "127.0.0.2", "--quiet", "--v1-list", folder.File("list.txt")});
  ASSERT_TRUE(relay.Started());
  const std::string list = "relay,127.0.0.2," + relay.FirstLine() + "\n";
  std::ofstream(folder.File("list.txt")) << list;
  std::ofstream(folder.File("servers.conf")) << list;
  SetTunnelPoolPath(folder.File("servers.conf"));
  CreateTunnelServer();
  std::vector<std::vector<CTunnel*>> seen(3);
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([t, &seen] {
      for (int i = 0; i < 30; ++i) {
        seen[static_cast<size_t>(t)].push_back(
            GetTunnelServer()->GetTunnel(CKTString("SYS"), 0x0100007F, 40000 + i % 3));
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  std::set<CTunnel*> distinct;
  for (const auto& list : seen) {
    for (CTunnel* tunnel : list) {
      ASSERT_NE(tunnel, nullptr);
      distinct.insert(tunnel);
    }
  }
  EXPECT_EQ(distinct.size(), 3u);
  DestroyTunnelServer();
  SetTunnelPoolPath(std::string());
}

}  // namespace
