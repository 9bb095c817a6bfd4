#pragma once
// The fixture of the launcher's form pages (pass code, add and edit system, network scan):
// a main window with a page host over a data folder of its own, loopback-only probes and
// relays, the fixed-advance font, and the page-maker tables the viewer fills.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_data_folder.h"
#include "fontserver.h"
#include "ktlock.h"
#include "ktserver.h"
#include "launcher_hooks.h"
#include "launcher_test_util.h"
#include "mainwnd_core.h"
#include "route_finder.h"
#include "serverpool.h"
#include "start_page.h"
#include "test_support.h"
#include "user_launch_page.h"

namespace launchertest {

constexpr uint32_t kLoopbackAddress = 0x0100007F;

// `timeoutMs` is the limit on the CI's 8 cores; it grows as the suite's limits do (ScaledMs).
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(timeoutMs));
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class LauncherPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataHome_.emplace("XDG_DATA_HOME", dir_.Path().c_str());
    ASSERT_TRUE(platform::EnsureFolderTree(platform::AppDataFolder(), 0700));
    // Nothing leaves the machine: relays and LAN probes go to loopback ports nobody answers.
    STUN_SetBuiltInHost("127.0.0.9");
    Route_SetLocalProbeTarget(kLoopbackAddress, 9);
    savedFonts_ = CurrentFontServer;
    CurrentFontServer = &fonts_;
    server_ = std::make_unique<CKTServer>();
    SetGlobalServer(server_.get());
    wnd_ = new CMainWndCore(CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480), 0);
    RegisterStartPage();
  }
  void TearDown() override {
    delete wnd_;  // pages stop and join their threads
    RegisterLauncherPageMaker(LauncherFirstPage::kStart, nullptr);
    RegisterLauncherPageMaker(LauncherFirstPage::kPasscode, nullptr);
    for (int t = 0; t < 3; ++t) RegisterStartPageMaker(static_cast<StartPageTarget>(t), nullptr);
    SetGlobalServer(nullptr);
    server_.reset();
    CurrentFontServer = savedFonts_;
    Route_SetLocalProbeTarget(0, 0);
    dataHome_.reset();
  }

  CUserLaunchPage* MakeHost() {
    CKTLock lock(wnd_->GetTreeLock());
    host_ = new CUserLaunchPage(wnd_, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480), 1, nullptr);
    wnd_->AddChild(host_);
    return host_;
  }
  CUserLaunchContentStart* Start() const {
    return host_ != nullptr ? dynamic_cast<CUserLaunchContentStart*>(host_->GetPage(0)) : nullptr;
  }
  std::string DataFile(const std::string& name) const { return platform::AppDataFolder() + "/" + name; }
  static std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  kttest::TempDir dir_;
  std::optional<kttest::ScopedEnv> dataHome_;
  FixedWidthFontServer fonts_;
  CFontServer* savedFonts_ = nullptr;
  std::unique_ptr<CKTServer> server_;
  CMainWndCore* wnd_ = nullptr;
  CUserLaunchPage* host_ = nullptr;
};

}  // namespace launchertest
