#pragma once
// Font servers that stand in for the pack and FreeType servers, and a logged-in session
// to the scripted controller whose main window hands font messages to CMainWndFonts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "controller_fixture.h"
#include "fontserver.h"
#include "fontserver_factory.h"
#include "ktmsg.h"
#include "ktserver.h"
#include "mainwndfonts.h"
#include "socketsink.h"

namespace fonttest {

struct FakeStats {
  int made = 0;
  int loadPacks = 0;
  int unloads = 0;
  std::string loadedPath;
};
inline FakeStats gPackStats;
inline FakeStats gFreeTypeStats;
inline bool gFreeTypeLoads = true;

class FakeServer : public CFontServer {
 public:
  FakeServer(int type, FakeStats* stats) : stats_(stats) {
    type_ = type;
    ++stats_->made;
  }
  bool LoadFont(const char* path) override {
    stats_->loadedPath = path;
    return gFreeTypeLoads;
  }
  bool LoadPack(bool) override {
    ++stats_->loadPacks;
    return true;
  }
  void Unload() override { ++stats_->unloads; }

 private:
  FakeStats* stats_;
};

inline CFontServer* MakeFakePack() { return new FakeServer(CFontServer::kTypeBase, &gPackStats); }
inline CFontServer* MakeFakeFreeType() { return new FakeServer(CFontServer::kTypeFreeType, &gFreeTypeStats); }

// Installs (or, with `install` false, removes) the stand-in makers for the scope.
struct FakeMakers {
  explicit FakeMakers(bool install = true) {
    gPackStats = {};
    gFreeTypeStats = {};
    gFreeTypeLoads = true;
    SetPackFontServerMaker(install ? &MakeFakePack : nullptr);
    SetFreeTypeFontServerMaker(install ? &MakeFakeFreeType : nullptr);
  }
  ~FakeMakers() {
    SetPackFontServerMaker(nullptr);
    SetFreeTypeFontServerMaker(nullptr);
  }
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline uint32_t ByteSum(const std::string& bytes) {
  uint32_t sum = 0;
  for (unsigned char c : bytes) sum += c;
  return sum;
}

class MainWindowSink : public CSocketSink {
 public:
  explicit MainWindowSink(CMainWndFonts* fonts) : CSocketSink(uint16_t(0x7FFE)), fonts_(fonts) {}
  void OnMessage(CKTMSG* message) override { fonts_->HandleFontMessage(message); }

 private:
  CMainWndFonts* fonts_;
};

// A session to the scripted controller, with the fonts of the main window installed and
// the font folder in a temporary folder. Starts with the null server current.
class FontSession : public ::testing::Test {
 protected:
  void Start(const std::string& scriptJson) {
    controller_ = std::make_unique<logintest::ScriptedController>(
        logintest::ScriptedController::ScriptArgs(scripts_, scriptJson));
    ASSERT_TRUE(controller_->Ok());
    SetGlobalServer(&server_);
    fonts_ = std::make_unique<CMainWndFonts>(&server_);
    fonts_->SetMainWindowLock(&windowLock_);
    fonts_->SetInvalidateAll([this] { ++invalidations_; });
    fonts_->StartFontServers(folder_.Path().c_str());
    window_ = std::make_unique<MainWindowSink>(fonts_.get());
    SetMainWindowSink(window_.get());
    server_.SetLogin(14, CKTString(controller_->Address().c_str()), CKTString(""), CKTString(""),
                     CKTString(""), 0);
    ASSERT_EQ(server_.Connect(nullptr), 1001);
    // The first pump reports the link up, which ends any download: let it happen first.
    ASSERT_TRUE(PumpUntil([this] { return server_.IsLinkUp(); }));
  }
  void TearDown() override {
    SetMainWindowSink(nullptr);
    if (fonts_) fonts_->StopFontServers();
    fonts_.reset();
    SetGlobalServer(nullptr);
    SetFontFolder("");
  }
  // Pumps the session until `done`, or until the limit, grown as the suite's limits are
  // (kttest::ScaledMs), runs out.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return PumpWithin(done, kttest::ScaledMs(timeoutMs));
  }
  // The main window's send of a download request: through the process-wide session.
  static CFontServer::RequestSender ToController() {
    return [](CKTMSG* request) {
      CKTServer* session = GetGlobalServer();
      return session != nullptr && session->Send(request);
    };
  }
  void PumpFor(int ms) {
    PumpWithin([] { return false; }, ms);
  }
  bool PumpWithin(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      server_.Pump(20);
    }
    return true;
  }

  kttest::TempDir folder_;
  kttest::TempDir scripts_;
  CKTServer server_;
  CKTCritical windowLock_;
  int invalidations_ = 0;
  std::unique_ptr<logintest::ScriptedController> controller_;
  std::unique_ptr<CMainWndFonts> fonts_;
  std::unique_ptr<MainWindowSink> window_;
};

}  // namespace fonttest
