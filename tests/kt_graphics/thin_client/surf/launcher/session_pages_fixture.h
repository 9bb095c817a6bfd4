#pragma once
// The fixture of the launcher pages that log in to the scripted controller (the QR and app
// link pages, the LiDAR scans page): the launcher window on a clock running twice as fast, a
// data folder of its own, loopback-only probes and relays, the global session and the
// program's deferred deletion; and the LAN responder that points the probes at a controller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "controller_fixture.h"
#include "graphstore.h"
#include "launcher_hooks.h"
#include "launcher_test_util.h"
#include "mainwnd_step.h"
#include "python_peer.h"
#include "route_finder.h"
#include "serverpool.h"
#include "session_test_util.h"
#include "test_support.h"

namespace launchertest {

constexpr uint32_t kLoopbackProbe = 0x0100007F;

// A controller on the local network: answers the discovery probes with its name and the
// scripted controller's port.
class LanResponder {
 public:
  LanResponder(const std::string& name, uint16_t controllerPort) {
    peer_ = std::make_unique<kttest::PythonPeer>(
        "tools/peers/route_peers/lan_responder.py",
        std::vector<std::string>{"--name", name, "--port", std::to_string(controllerPort)});
    port_ = peer_->Started() ? static_cast<uint16_t>(std::atoi(peer_->FirstLine().c_str())) : 0;
    Route_SetLocalProbeTarget(kLoopbackProbe, port_);
  }
  ~LanResponder() {
    Route_SetLocalProbeTarget(kLoopbackProbe, 9);  // back to a loopback port nobody answers
    peer_->Stop();
  }
  bool Ok() const { return port_ != 0; }
  // Probes answered so far (the peer prints a line after each answer it sent, at once).
  size_t Probes() {
    peer_->WaitOutput([](const std::string&) { return false; }, 100);
    return Count(peer_->RestOfOutput());
  }
  bool WaitForProbes(size_t count, int timeoutMs) {
    return peer_->WaitOutput([count](const std::string& out) { return Count(out) >= count; }, timeoutMs);
  }

 private:
  static size_t Count(const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("PROBE"); at != std::string::npos; at = out.find("PROBE", at + 1)) ++n;
    return n;
  }
  std::unique_ptr<kttest::PythonPeer> peer_;
  uint16_t port_ = 0;
};

class SessionPagesTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // The login's waits (seconds for a refused password) run twice as fast: more would
    // cut the time-outs of a loaded machine's logins too short.
    platform::SetTickSource(&fastClock_);
    dataHome_.emplace("XDG_DATA_HOME", dir_.Path().c_str());
    ASSERT_TRUE(platform::EnsureFolderTree(platform::AppDataFolder(), 0700));
    STUN_SetBuiltInHost("127.0.0.9");
    Route_SetLocalProbeTarget(kLoopbackProbe, 9);
    // The real program's deferred deletion: a page replaced in its own timer goes later.
    store_ = std::make_unique<CGraphicStore>();
  }
  void TearDown() override {
    store_->FlushDeferredDeletes();
    delete wnd;  // pages join their threads
    store_->FlushDeferredDeletes();
    store_.reset();
    SetLauncherHooks(LauncherHooks());
    Route_SetLocalProbeTarget(0, 0);
    dataHome_.reset();
    wnd = new CMainWndCore(CKTRect(0, 0, 8, 8), CKTRect(0, 0, 8, 8), 0);
    LauncherTest::TearDown();
  }
  // Runs the timers and animation passes until the condition holds or `seconds` passed.
  template <typename Pred>
  bool PumpUntil(Pred done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
      {
        CKTLock lock(wnd->GetTreeLock());
        wnd->CheckTimers();
        RunAnimationPass(wnd);
        store_->FlushDeferredDeletes();
        if (done()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  logintest::FastClock fastClock_{2};
  sessiontest::GlobalSession session;
  std::unique_ptr<CGraphicStore> store_;
  kttest::TempDir dir_;
  std::optional<kttest::ScopedEnv> dataHome_;
};

}  // namespace launchertest
