// The main window against the scripted controller on a real loopback session: the client
// information 20000 decoded field by field by the controller's own reader, link loss with
// the launcher hook and with a connection handed over, the pump thread's start-up requests
// on a hand-driven clock, and model files it downloads (digests from md5sum).
#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"
#include "session_test_util.h"
#include <sys/wait.h>
#include "app_data_folder.h"
#include "folder_ops.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktserver.h"
#include "clip_stack.h"
#include "download_tracker.h"
#include "render_pass.h"
#include "mainwnd.h"
#include "message_box.h"
#include "gl_window.h"
#include "mainwnd_codes.h"
#include "window_events.h"
#include "netidentity.h"
#include "resource_cache.h"
#include "rtsp_server.h"
#include "scripted_wake_engine.h"
#include "sensory_detector.h"
#include "media_server_hooks.h"
#include "stun_nat.h"
#include "fake_wave_backend.h"
#include "stun_packets.h"
#include "session_codes.h"
#include "shell_services.h"
#include "surf.h"
#include "test_support.h"
#include "viewer_test_env.h"
#include "voice_config.h"
#include "rtsp_audio.h"
#include "intercom_audio.h"

namespace {

using logintest::ScriptedController;

// 20000 as the controller reads it: the 13 words, the stream profiles (no webcam format:
// 0, 0, 1 and the audio profile), the cache's hash list with one entry, the adapter, the
// capability words.
const std::vector<std::string> kClientInfoTypes = {
    "i32", "u32", "i32", "i32", "i32", "i32", "i32", "i32", "i32", "i32", "i32", "i32", "u32",
    "i32", "i32", "i32",                                   // profiles: 0, count, 1
    "str", "str", "str", "str", "str",                      // the audio profile's texts
    "i32", "i32", "i32", "i32", "i32", "i32", "i32", "i32", "i32",  // its integers, blob 0
    "u32", "bytes16",                                       // one cached resource
    "u32", "u32", "u32", "i32", "i32", "rest"};

constexpr int kCodeClientInfoForTest = kCodeClientInfo;

std::string Join(const std::vector<std::string>& types) {
  std::string out = std::to_string(kCodeClientInfoForTest) + "=";
  for (size_t i = 0; i < types.size(); ++i) out += (i ? "," : "") + types[i];
  return out;
}

// The digest as md5sum (coreutils) computes it.
std::vector<uint8_t> Md5Of(const std::string& path) {
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput(
      "tests/support/run_md5sum.py", {path}, "", &ok);
  EXPECT_TRUE(ok) << out;
  return kttest::FromHex(out.substr(0, 32));
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 20229 body naming `names` (one model) with the given digests.
std::unique_ptr<CVoiceProcessorConfig> ConfigFor(const std::vector<std::string>& names,
                                                 const std::vector<std::vector<uint8_t>>& digests) {
  CKTMSG msg(0, 20229, 0, 0);
  for (int32_t v : {100, 100, 0, 0x0100007F}) msg.WriteI32(v);
  msg.WriteU16(4000);
  msg.WriteI32(1);
  for (int32_t v : {0, 7, static_cast<int32_t>(names.size())}) msg.WriteI32(v);
  for (size_t i = 0; i < names.size(); ++i) {
    msg.WriteI32(1);
    msg.WriteString(CKTString(names[i].c_str()));
    msg.WriteBytes(digests[i].data(), 16);
  }
  msg.Rewind();
  auto config = std::make_unique<CVoiceProcessorConfig>();
  EXPECT_TRUE(config->Read(&msg));
  return config;
}

struct Shown {
  std::string caption;
  std::string text;
};
std::vector<Shown>* g_shown = nullptr;
void RecordBox(const std::string& caption, const std::string& text, platform::MessageBoxIcon) {
  if (g_shown != nullptr) g_shown->push_back({caption, text});
}

std::atomic<int> g_launcherAutoConnect{-1};
CSurf* MakeLauncher(CMainWnd* wnd, int autoConnect) {
  g_launcherAutoConnect = autoConnect;
  return new CSurf(wnd, 4242, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
}

// Counts its detaches, and those made without the tree lock: a queue-mode worker could
// find such a surface by id after the list was cleared.
std::atomic<int> g_detaches{0};
std::atomic<int> g_detachesUnlocked{0};
class DetachProbe : public CSurf {
 public:
  DetachProbe(CSurf* parent, int id) : CSurf(parent, id, CKTRect(0, 0, 5, 5), CKTRect(0, 0, 5, 5), 0) {}
  void Detach() override {
    ++g_detaches;
    if (!g_pMainWnd->GetTreeLock()->IsHeldByCurrentThread()) ++g_detachesUnlocked;
    CSurf::Detach();
  }
};

class MainWndLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellServices services;
    services.session = &session;
    services.messageBoxPresenter = &RecordBox;
    viewertest::PrepareViewerTest(services);
    platform::EnsureFolderTree(platform::CacheFolder(), 0700);
    g_shown = &shown;
    store = std::make_unique<CGraphicStore>();
    wnd = std::make_unique<CMainWnd>(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0,
                                     StartupFlags::kExplicitPosition);
  }
  void TearDown() override {
    if (wnd != nullptr) wnd->StopPumpThread();
    session.Close();
    wnd.reset();
    store.reset();
    g_shown = nullptr;
    ClearShellServices();
  }

  // Starts the controller with `args` and adopts its loopback connection.
  std::unique_ptr<ScriptedController> Connect(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-primer");
    auto ctl = std::make_unique<ScriptedController>(args);
    EXPECT_TRUE(ctl->Ok());
    EXPECT_EQ(session.ConnectLoopback(ctl->Port()), 1001);
    return ctl;
  }
  void PumpFor(int passes) {
    for (int i = 0; i < passes; ++i) session.Pump(20);
  }
  // Pumps until `done` holds or the (scaled) limit passes; answers whether it held.
  template <typename Done>
  bool PumpUntil(Done done, int limitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(limitMs));
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      session.Pump(20);
    }
    return true;
  }
  // Waits for the pump thread to end by itself (after a link loss), up to the scaled limit.
  bool WaitPumpThreadEnd(int limitMs = 10000) {
    return WaitUntil([this] { return !wnd->IsPumpThreadRunning(); }, limitMs);
  }
  // Waits until `done` holds while the pump thread works, up to the scaled limit.
  template <typename Done>
  bool WaitUntil(Done done, int limitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(limitMs));
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  CKTServer session;
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
  std::vector<Shown> shown;
};

TEST_F(MainWndLinkTest, LinkUpSendsOneClientInformationReadFieldByField) {
  const uint8_t hash[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_TRUE(wnd->GetResourceManager()->Store(hash, 1, bytes, 4));
  auto ctl = Connect({"--decode", Join(kClientInfoTypes)});
  PumpFor(5);
  const auto records = ctl->WaitRecords(std::to_string(kCodeClientInfoForTest));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("sink"), std::to_string(wnd->GetSinkId())) << "first word: the sink id";
  uint32_t address = 0;
  uint32_t mask = 0;
  unsigned char mac[6];
  if (!GetBestAdapter(0, &mask, &address, mac, 0)) address = mask = 0;
  const std::string expected =
      "[0, 4286572159, 800, 600, 600, 800, 0, 0, 135, 135, 0, 0, 181304316, 0, 0, 1, "
      "\":1554/streamid=1\", \":1554/streamid=1\", \"\", \"\", \":1554/streamid=1\", "
      "4, 0, 0, 0, 0, 0, 0, 0, 0, 1, \"a00102030405060708090a0b0c0d0eff\", " +
      std::to_string(address) + ", " + std::to_string(mask) + ", 2234037758, 13, 1, \"\"]";
  EXPECT_EQ(records[0].at("fields"), expected);

  // A second link-up of a numbered session: an assertion and nothing sent.
  kttest::ReportCapture reports;
  CKTMSG value(0, 20001, 0, 0);
  value.WriteI32(9);
  wnd->HandleControllerMessage(&value);
  wnd->OnLinkStateChanged(1);
  EXPECT_EQ(reports.AssertionCount(), 1);
  PumpFor(5);
  EXPECT_EQ(ctl->Records(std::to_string(kCodeClientInfoForTest)).size(), 1u);
}

TEST_F(MainWndLinkTest, LinkLossDropsTheSurfacesAndShowsTheLauncher) {
  wnd->SetLauncherMaker(&MakeLauncher);
  auto ctl = Connect({});
  PumpFor(3);
  // A repeat in the same process counts this run's detaches only.
  g_detaches = 0;
  g_detachesUnlocked = 0;
  for (int id : {1, 2, 3}) wnd->AddChild(new DetachProbe(wnd.get(), id));
  wnd->StartPumpThread(CKTString(""));
  ctl.reset();  // the controller goes away
  EXPECT_TRUE(WaitPumpThreadEnd()) << "the pump thread ends after the link loss";
  EXPECT_EQ(g_launcherAutoConnect.load(), 1);
  ASSERT_NE(wnd->GetLauncher(), nullptr);
  EXPECT_EQ(wnd->GetFirstChild(), wnd->GetLauncher()) << "the controller's surfaces are gone";
  EXPECT_GE(g_detaches.load(), 3);
  EXPECT_EQ(g_detachesUnlocked.load(), 0) << "detached under the tree lock";
  EXPECT_EQ(wnd->FindSurfById(2), nullptr);
  EXPECT_TRUE(shown.empty());

  // Link up again: the launcher goes and 20000 follows.
  auto again = Connect({"--decode", std::to_string(kCodeClientInfoForTest) + "=i32"});
  EXPECT_TRUE(PumpUntil([&] { return wnd->GetLauncher() == nullptr; }));
  EXPECT_EQ(wnd->GetFirstChild(), nullptr);
  EXPECT_EQ(again->WaitRecords(std::to_string(kCodeClientInfoForTest)).size(), 1u);

  // After the user's Disconnect the launcher does not connect again by itself.
  wnd->MarkUserDisconnect();
  wnd->OnLinkStateChanged(0);
  EXPECT_EQ(g_launcherAutoConnect.load(), 0);
  EXPECT_EQ(wnd->GetRunState() & MainWndRun::kUserDisconnected, 0u);
}

TEST_F(MainWndLinkTest, LinkLossDetachesTheMediaServersClientsAndStopsTheMicrophone) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  ASSERT_EQ(g_pRTSPServer, &server);
  auto ctl = Connect({});
  PumpFor(3);
  uint8_t path[kSTUNPathRecordBytes];
  STUN_MakeAddrImage(0x0100007F, 9, path);
  STUN_MakeAddrImage(0x0100007F, 9, path + kSTUNAddrImageBytes);
  ASSERT_NE(server.AttachLocalAudioClient(3, path, 0, CRTSPClient::kKindAudio, 4), nullptr);
  ASSERT_TRUE(server.HasRecorder());
  wnd->StartPumpThread(CKTString(""));
  ctl.reset();
  EXPECT_TRUE(WaitPumpThreadEnd());
  EXPECT_EQ(server.GetClientCount(), 0);
  EXPECT_FALSE(server.HasRecorder());
  EXPECT_FALSE(server.HasMicStream());
}

namespace {
std::string HexOf(const uint8_t* bytes, size_t length) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  return text;
}
}  // namespace

// The controller's own messages end to end: a relay table (sub-code 8), a STUN-mapped audio
// attach (6, path kind 1) whose thread maps its socket through the loopback relay and
// reports the path as 20300, a local raw attach (6, kind 0) and the voice parameters.
TEST_F(MainWndLinkTest, ControllerAttachesMediaReceiversAndHearsTheMappedPath) {
  kttest::FakeWaveBackend fake;
  kttest::PythonPeer relay("tools/peers/relay/relay.py", {"--host", "127.0.0.2", "--quiet"});
  ASSERT_TRUE(relay.Started());
  const uint16_t relayPort = static_cast<uint16_t>(std::stoi(relay.FirstLine()));
  uint8_t table[kSTUNServerTableBytes] = {};
  table[0] = 1;  // one server, the first active
  STUNAddressRecord server{};
  STUN_MakeAddrImage(0x0200007F, relayPort, server.address);
  server.length = kSTUNAddrImageBytes;
  server.family = kSTUNFamilyIPv4;
  STUN_WriteAddressRecord(server, table + 8);
  uint8_t path[kSTUNPathRecordBytes];
  STUN_MakeAddrImage(0x0100007F, 9, path);
  STUN_MakeAddrImage(0x0100007F, 9, path + kSTUNAddrImageBytes);
  STUN_SetNetworkState(kNetInitialize);

  CreateViewerMediaServer();
  kttest::TempDir dir;
  const std::string pathHex = HexOf(path, sizeof path);
  auto ctl = Connect(ScriptedController::ScriptArgs(
      dir, R"({"primer": false, "decoders": {"20300": ["i32", "i32", "i32", "i32", "bytes32"]}, "steps": [
        {"on_code": 20000, "send": {"sink": 0, "code": 20300, "fields": [["i32", 0], ["i32", 8], ["hex", ")" +
                   HexOf(table, sizeof table) + R"("]]}},
        {"at": "prev", "send": {"sink": 0, "code": 20300, "fields": [["i32", 0], ["i32", 6], ["i32", 31],
                   ["i32", 1], ["i32", 0], ["hex", ")" + pathHex + R"("], ["i32", 4]]}},
        {"at": "prev", "send": {"sink": 0, "code": 20300, "fields": [["i32", 0], ["i32", 6], ["i32", 32],
                   ["i32", 0], ["i32", 0], ["hex", ")" + pathHex + R"("], ["i32", 6]]}},
        {"at": "prev", "send": {"sink": 0, "code": 20162, "fields": [["i32", 2], ["i32", 80]]}}]})"));
  wnd->StartPumpThread(CKTString(""));
  const auto reports = ctl->WaitRecords("20300", 1, 10000);
  ASSERT_EQ(reports.size(), 1u);
  const std::string fields = reports[0].at("fields");
  EXPECT_EQ(fields.rfind("[0, 0, 3, 31, \"0200", 0), 0u) << fields;
  EXPECT_NE(fields.find("7f000002"), std::string::npos) << "the relay's address: " << fields;
  // The path report comes from the mapped receiver's own thread, which can run ahead of the
  // pump thread's handling of the raw attach and the voice parameters sent after it.
  WaitUntil([] {
    return g_pRTSPServer->GetClientCount() == 2 && g_pRTSPServer->GetEchoDelayMs() == 80 &&
           g_pRTSPServer->GetVoiceMode() == 2 && g_pRTSPServer->HasMicStream();
  });
  EXPECT_EQ(g_pRTSPServer->GetClientCount(), 2);
  EXPECT_EQ(g_pRTSPServer->GetEchoDelayMs(), 80);
  EXPECT_EQ(g_pRTSPServer->GetVoiceMode(), 2);
  EXPECT_TRUE(g_pRTSPServer->HasMicStream());
  wnd->StopPumpThread();
  DeleteViewerMediaServer();
  STUN_ClearServerTable();
  STUN_SetNetworkState(kNetInitialize);
}

TEST_F(MainWndLinkTest, HandedOverConnectionEndsWithTheMessageBox) {
  session.SetClientKind(kClientHosted, CKTString(""), 1);
  auto ctl = Connect({});
  PumpFor(3);
  wnd->AddChild(new CSurf(wnd.get(), 5, CKTRect(0, 0, 5, 5), CKTRect(0, 0, 5, 5), 0));
  wnd->OnLinkStateChanged(0);
  EXPECT_EQ(wnd->GetFirstChild(), nullptr);
  EXPECT_EQ(wnd->GetLauncher(), nullptr) << "no launcher state";
  EXPECT_EQ(wnd->GetRunState() & MainWndRun::kPump, 0u);
  EXPECT_TRUE(shown.empty()) << "the box is the UI thread's";
  wnd->RunMainThreadProcs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Karv Viewer");
  EXPECT_EQ(shown[0].text, "The Connection to the System has been Closed");
}

TEST_F(MainWndLinkTest, PumpThreadSendsItsStartupRequestsOnTheTicks) {
  sessiontest::ManualClock clock;
  // The session stamped its silence watch on the system clock: go on from there.
  clock.now = platform::SystemTickCount32();
  sessiontest::ClockScope scope(&clock);
  kttest::TempDir dir;
  // The controller asks for the start-up notice again once it has the remote-access check.
  auto ctl = Connect(ScriptedController::ScriptArgs(
      dir, R"({"primer": false, "steps": [{"on_code": 14042, "send": {"sink": 0, "code": 20190}}],
              "decoders": {"14042": ["str"], "20228": ["i32"]}})"));
  wnd->StartPumpThread(CKTString(""));
  // Until the pump thread saw the clock as it is now: a pass that began after this call (the
  // one under way may have read the clock before).
  auto waitTaken = [&] {
    const uint64_t seen = wnd->GetPumpPassCount() + 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(10000));
    while (wnd->GetPumpPassCount() < seen && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(wnd->GetPumpPassCount(), seen) << "the pump thread made no pass";
  };
  waitTaken();
  clock.now += 1000;
  waitTaken();
  EXPECT_TRUE(ctl->Records("20228").empty()) << "1000 ms is not more than 1000";
  clock.now += 1;
  const auto notices = ctl->WaitRecords("20228");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].at("fields"), "[2]");
  EXPECT_TRUE(ctl->Records("14042").empty());
  clock.now += 1000;
  const auto checks = ctl->WaitRecords("14042");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].at("fields"), "[\"/KARV/CONFIG/servers.txt\"]");
  EXPECT_EQ(ctl->WaitRecords("20228", 2).size(), 2u) << "20190 asks for it again, at once";
  waitTaken();
  EXPECT_EQ(ctl->Records("14042").size(), 1u);
  EXPECT_EQ(ctl->Records("20228").size(), 2u);
}

TEST_F(MainWndLinkTest, ModelFilesAreCheckedAndDownloadedIntoTheCache) {
  kttest::TempDir served;
  const std::string cache = platform::CacheFolder();
  const std::string good = std::string(4000, 'g');
  const std::string model = std::string(70000, 'm') + "end";
  WriteFile(served.File("good.raw"), good);
  WriteFile(served.File("model.snsr"), model);
  WriteFile(served.File("fresh.snsr"), "fresh model bytes");
  const std::vector<uint8_t> goodDigest = Md5Of(served.File("good.raw"));
  const std::vector<uint8_t> modelDigest = Md5Of(served.File("model.snsr"));
  const std::vector<uint8_t> freshDigest = Md5Of(served.File("fresh.snsr"));
  // In the cache: the right good.raw, model.snsr with one wrong byte, no fresh.snsr.
  WriteFile(cache + "/good.raw", good);
  std::string damaged = model;
  damaged[100] = 'X';
  WriteFile(cache + "/model.snsr", damaged);
  std::remove((cache + "/fresh.snsr").c_str());

  auto ctl = Connect({"--file", "good.raw=" + served.File("good.raw"), "--file",
                      "model.snsr=" + served.File("model.snsr"), "--file",
                      "fresh.snsr=" + served.File("fresh.snsr"), "--download-code", "20230",
                      "--reply-code", "8301", "--chunk-size", "30000"});
  PumpFor(3);
  auto config = ConfigFor({"good.raw", "model.snsr", "fresh.snsr"},
                          {goodDigest, modelDigest, freshDigest});
  EXPECT_EQ(wnd->DownloadMissingFiles(config.get()), 1);
  const auto requests = ctl->WaitRecords("20230", 2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].at("fields.name"), "model.snsr");
  EXPECT_EQ(requests[1].at("fields.name"), "fresh.snsr");
  EXPECT_EQ(ReadFile(cache + "/model.snsr"), model) << "downloaded again under its name";
  EXPECT_EQ(ReadFile(cache + "/fresh.snsr"), "fresh model bytes");
  EXPECT_EQ(wnd->DownloadMissingFiles(config.get()), 1);
  EXPECT_EQ(ctl->Records("20230").size(), 2u) << "all present now: nothing asked";

  // Names that would leave the cache folder, and a path beyond the buffers.
  const std::vector<uint8_t> zero(16, 0);
  for (const std::string& bad : {std::string("../escape"), std::string("a/b"),
                                 std::string("a\\b"), std::string(".hidden"),
                                 std::string("x..y"), std::string(600, 'n')}) {
    auto badConfig = ConfigFor({bad}, {zero});
    EXPECT_EQ(wnd->DownloadMissingFiles(badConfig.get()), 0) << bad;
  }
  EXPECT_EQ(ctl->Records("20230").size(), 2u) << "refused names are never asked for";
}

// A model served in 1,000 chunks: the progress dialog exists while the download runs, ends
// at 100 %, and is gone (handed to deferred deletion) when DownloadFile returns.
TEST_F(MainWndLinkTest, DownloadShowsItsProgressDialogUntilItReturns) {
  kttest::TempDir served;
  const std::string model(100000, 'q');
  WriteFile(served.File("big.snsr"), model);
  auto ctl = Connect({"--file", "big.snsr=" + served.File("big.snsr"), "--download-code", "20230",
                      "--reply-code", "8301", "--chunk-size", "100"});
  PumpFor(3);
  std::atomic<bool> running{true};
  std::atomic<int> seen{0};
  std::atomic<int> lastPercent{-1};
  std::thread watcher([&] {
    while (running) {
      if (CSurfDownloadTracker* tracker = wnd->GetDownloadTracker()) {
        ++seen;
        lastPercent = tracker->GetDialog()->GetPercent();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  kttest::TempDir target;
  EXPECT_EQ(wnd->DownloadFile("big.snsr", target.File("big.snsr").c_str(), 20230), 1);
  running = false;
  watcher.join();
  EXPECT_EQ(wnd->GetDownloadTracker(), nullptr);
  EXPECT_GT(seen.load(), 0);
  EXPECT_GE(lastPercent.load(), 0);
  EXPECT_LE(lastPercent.load(), 100);
  EXPECT_EQ(ReadFile(target.File("big.snsr")), model);
}

TEST_F(MainWndLinkTest, ResizeIsReportedOnceItRestedAQuarterSecond) {
  std::string error;
  ASSERT_TRUE(platform::InitVideo(&error)) << error;
  ASSERT_TRUE(wnd->RegisterWindowClass());
  wnd->ShowMainWindow();
  sessiontest::ManualClock clock;
  clock.now = platform::SystemTickCount32();
  sessiontest::ClockScope scope(&clock);
  auto ctl = Connect({"--decode", "20200=i32,i32,i32"});
  wnd->StartPumpThread(CKTString(""));
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  // After the link-up: a resize pending then would go out with the 20000 instead.
  ASSERT_EQ(ctl->WaitRecords("20000").size(), 1u);

  wnd->GetGLWindow()->SetSize(800, 600);
  wnd->OnResize();
  settle();
  clock.now += 250;
  settle();
  EXPECT_TRUE(ctl->Records("20200").empty()) << "250 ms is not more than 250";
  clock.now += 1;
  const auto reports = ctl->WaitRecords("20200");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at("fields"), "[0, 801, 601]") << "client sizes count right - left + 1";
  EXPECT_EQ(wnd->GetRect(0).width, 801);
  EXPECT_NE(wnd->GetStateFlags() & MainWndState::kRebuildProjection, 0u);
  EXPECT_NE(wnd->GetStateFlags() & MainWndState::kRedraw, 0u)
      << "the new size is drawn even when the controller sends nothing";

  // A window too small to report (a minimised one): the bit goes, nothing is sent.
  wnd->GetGLWindow()->SetSize(5, 5);
  wnd->OnResize();
  clock.now += 251;
  // The pump looks at the pending bit between its reads: on a busy machine later than a
  // fixed wait.
  EXPECT_TRUE(WaitUntil([this] { return (wnd->GetStateFlags() & MainWndState::kResizePending) == 0; }));
  settle();
  EXPECT_EQ(ctl->Records("20200").size(), 1u);
  wnd->StopPumpThread();
  wnd->CloseWindow();
}

}  // namespace

namespace {

// Intercom audio through the controller's own messages: a remote stream (20158, context 1)
// maps its socket through the loopback relay and reports it (20300, 0 0 1 id path); only
// the controller's answer (20300 sub-code 3) starts the receive sessions. A back-channel
// start to a closed port is dropped, and a link loss stops the stream.
TEST_F(MainWndLinkTest, IntercomAudioRoutesThroughTheControllerMessages) {
  kttest::FakeWaveBackend fake;
  kttest::PythonPeer relay("tools/peers/relay/relay.py", {"--host", "127.0.0.2", "--quiet"});
  ASSERT_TRUE(relay.Started());
  const uint16_t relayPort = static_cast<uint16_t>(std::stoi(relay.FirstLine()));
  uint8_t table[kSTUNServerTableBytes] = {};
  table[0] = 1;
  STUNAddressRecord server{};
  STUN_MakeAddrImage(0x0200007F, relayPort, server.address);
  server.length = kSTUNAddrImageBytes;
  server.family = kSTUNFamilyIPv4;
  STUN_WriteAddressRecord(server, table + 8);
  uint8_t path[kSTUNPathRecordBytes];
  STUN_MakeAddrImage(0x0100007F, 9, path);
  STUN_MakeAddrImage(0x0100007F, 9, path + kSTUNAddrImageBytes);
  STUN_SetNetworkState(kNetInitialize);
  CreateViewerMediaServer();
  ASSERT_NE(wnd->GetIntercom(), nullptr);
  CRTSPAudio* audio = wnd->GetIntercom()->GetAudio();

  kttest::TempDir dir;
  const std::string profile =
      R"(["str", ""], ["str", ""], ["str", ""], ["str", ""], ["str", "door"], ["i32", 5], ["i32", 0], ["i32", 0],
         ["i32", 0], ["i32", 0], ["i32", 0], ["i32", 0], ["i32", 0], ["i32", 0])";
  const std::string zero4 = R"(["hex", "00000000"])";
  auto ctl = Connect(ScriptedController::ScriptArgs(
      dir, R"({"primer": false, "decoders": {"20300": ["i32", "i32", "i32", "i32", "bytes32"]}, "steps": [
        {"on_code": 20000, "send": {"sink": 0, "code": 20300, "fields": [["i32", 0], ["i32", 8], ["hex", ")" +
                   HexOf(table, sizeof table) + R"("]]}},
        {"at": "prev", "send": {"sink": 0, "code": 21141, "fields": [["i32", 1], ["str", "rtsp://127.0.0.1:9/cam"],
                   ["str", "rtsp://127.0.0.1:9/cam/back"], ["str", ""], ["str", ""], ["str", ""], ["i32", 5],
                   ["i32", 0], ["i32", 0], ["i32", 0], ["i32", 0], ["i32", 0], ["i32", 0], ["i32", 0], ["i32", 0]]}},
        {"at": "prev", "send": {"sink": 0, "code": 20158, "fields": [["i32", 1], )" + profile +
                   R"(, ["i32", 1], ["i32", 55], ["i32", 0], ["hex", ")" + std::string(64, '0') + R"("], )" + zero4 +
                   ", " + zero4 + R"(, ["i32", -1]]}},
        {"on_code": 20300, "send": {"sink": 0, "code": 20300, "fields": [["i32", 0], ["i32", 3], ["hex", ")" +
                   HexOf(path, sizeof path) + R"("]]}}]})"));
  wnd->StartPumpThread(CKTString(""));
  const auto reports = ctl->WaitRecords("20300", 1, 10000);
  ASSERT_EQ(reports.size(), 1u);
  const std::string fields = reports[0].at("fields");
  EXPECT_EQ(fields.rfind("[0, 0, 1, 55, \"0200", 0), 0u) << fields;
  EXPECT_NE(fields.find("7f000002"), std::string::npos) << "the relay's address: " << fields;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (audio->GetSessionsStarted() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(audio->GetSessionsStarted(), 1u);
  EXPECT_EQ(audio->GetContext(), CRTSPAudio::kContextRemote);
  EXPECT_TRUE(audio->IsReceiving());
  const auto dropped = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (audio->HasBackChannel() && std::chrono::steady_clock::now() < dropped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(audio->HasBackChannel()) << "nothing listens on port 9";
  wnd->StopPumpThread();
  wnd->OnLinkStateChanged(0);
  EXPECT_FALSE(audio->IsReceiving());
  EXPECT_LT(audio->GetSocket(), 0);
  DeleteViewerMediaServer();
  STUN_ClearServerTable();
  STUN_SetNetworkState(kNetInitialize);
}

}  // namespace
// The wake-word configuration once through the viewer: 20229 from the controller, its two
// files downloaded into the cache, the pump thread's sink configuring the media server's
// detector (on the scripted engine), and its voice packets back to the controller as 20265.
TEST_F(MainWndLinkTest, VoiceConfigurationReachesTheDetectorAndItsPacketsTheController) {
  wakescript::EngineScope engine;
  kttest::FakeWaveBackend fake;
  kttest::TempDir served;
  // Detected once 20 frames have been heard, 10 frames long.
  WriteFile(served.File("wake.task"), "result 6400 3200 6400\n");
  WriteFile(served.File("wake.res"), "resource");
  std::remove((platform::CacheFolder() + "/wake.task").c_str());
  std::remove((platform::CacheFolder() + "/wake.res").c_str());
  const std::string taskMd5 = HexOf(Md5Of(served.File("wake.task")).data(), 16);
  const std::string resMd5 = HexOf(Md5Of(served.File("wake.res")).data(), 16);
  CreateViewerMediaServer();
  wnd->SetVoiceConfigSink(&ConfigureViewerVoiceDetector);
  kttest::TempDir dir;
  auto ctl = Connect(ScriptedController::ScriptArgs(
      dir, R"({"primer": false, "download_codes": [20230],
        "files": {"wake.task": {"path": ")" + served.File("wake.task") + R"(", "reply_code": 8301},
                  "wake.res": {"path": ")" + served.File("wake.res") + R"(", "reply_code": 8301}},
        "decoders": {"20265": ["i32", "i32", "i32", "i32", "i32", "i32", "rest"]}, "steps": [
        {"on_code": 20000, "send": {"sink": 0, "code": 20229, "fields": [["i32", 100], ["i32", 100],
          ["i32", 0], ["u32", 16777343], ["u16", 7123], ["i32", 1], ["i32", 0], ["i32", 9], ["i32", 2],
          ["i32", 1], ["str", "wake.task"], ["hex", ")" + taskMd5 + R"("],
          ["i32", 1], ["str", "wake.res"], ["hex", ")" + resMd5 + R"("]]}}]})"));
  wnd->StartPumpThread(CKTString(""));
  for (int i = 0; i < 500 && g_pRTSPServer->GetClientCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  CSensoryDetector* detector = g_pRTSPServer->GetVoiceDetector();
  ASSERT_NE(detector, nullptr);
  ASSERT_EQ(g_pRTSPServer->GetClientCount(), 1) << "attached: a wake-word model is enabled";
  EXPECT_EQ(g_pRTSPServer->GetClient(0), detector);
  EXPECT_EQ(wakescript::TheStats().sessions, 1);
  EXPECT_EQ(ReadFile(platform::CacheFolder() + "/wake.res"), "resource");

  // Voiced frames (the detector's voice-activity check must hear voice in a wake word's
  // frames): a 125 Hz buzz of many harmonics, each frame's first two samples its number.
  std::vector<int16_t> frame(320, 0);
  for (int i = 1; i <= 20; ++i) {
    for (size_t n = 0; n < frame.size(); ++n) {
      double buzz = 0;
      for (int h = 1; h <= 24; ++h) buzz += std::sin(2 * M_PI * 125.0 * h * static_cast<double>(n) / 16000) / h;
      frame[n] = static_cast<int16_t>(4000 * buzz);
    }
    frame[0] = frame[1] = static_cast<int16_t>(i);
    g_pRTSPServer->OnRecordedAudio(1, reinterpret_cast<const uint8_t*>(frame.data()), 640);
  }
  auto stop = std::make_unique<CKTMSG>(0, 20300, 0, 0);
  stop->WriteI32(CSensoryDetector::kClientId);
  stop->WriteI32(CSensoryDetector::kCommandStop);
  stop->Rewind();
  g_pRTSPServer->HandleSTUNData(CRTSPServer::kClientMessage, stop.get());
  g_pRTSPServer->OnRecordedAudio(1, reinterpret_cast<const uint8_t*>(frame.data()), 640);
  // The trigger, 35 ring frames, the live frame, the end.
  const auto packets = ctl->WaitRecords("20265", 38, 10000);
  ASSERT_EQ(packets.size(), 38u);
  std::vector<std::vector<int>> heads;
  for (const auto& record : packets) {
    std::vector<int> head(6, -1);
    std::sscanf(record.at("fields").c_str(), "[%d, %d, %d, %d, %d, %d", &head[0], &head[1], &head[2], &head[3],
                &head[4], &head[5]);
    heads.push_back(head);
  }
  EXPECT_EQ(heads[0], (std::vector<int>{16, 7123, 9, 0, 8000, 11200}));
  for (size_t i = 1; i <= 36; ++i) EXPECT_EQ(heads[i], (std::vector<int>{656, 7123, 9, 2, 0, 0})) << i;
  EXPECT_EQ(heads[37], (std::vector<int>{16, 7123, 9, 3, 0, 0}));
  // Frame 20 as the last ring frame: its samples, little-endian.
  EXPECT_NE(packets[35].at("fields").find("\"14001400"), std::string::npos) << packets[35].at("fields");
  wnd->StopPumpThread();
  DeleteViewerMediaServer();
}

namespace {

// A 20229 naming a model the cache lacks, served in 1,000 chunks: the pump thread downloads
// it under its progress dialog, which the window's frames draw on the test thread (the UI
// thread here); the dialog is laid out at most once per whole percent, 101 times.
TEST_F(MainWndLinkTest, AModelOfAThousandChunksLaysItsDialogOutOncePerPercent) {
  kttest::TempDir served;
  std::string model(1000000, 'w');
  for (size_t i = 0; i < model.size(); i += 997) model[i] = static_cast<char>('a' + i % 26);
  WriteFile(served.File("chunky.task"), model);
  const std::string digest = HexOf(Md5Of(served.File("chunky.task")).data(), 16);
  const std::string cached = platform::CacheFolder() + "/chunky.task";
  std::remove(cached.c_str());
  kttest::TempDir dir;
  auto ctl = Connect(ScriptedController::ScriptArgs(
      dir, R"({"primer": false, "download_codes": [20230],
        "files": {"chunky.task": {"path": ")" + served.File("chunky.task") + R"(", "reply_code": 8301,
                                  "chunk_size": 1000, "delay_ms": 5}},
        "steps": [{"on_code": 20000, "send": {"sink": 0, "code": 20229, "fields": [["i32", 100],
          ["i32", 100], ["i32", 0], ["u32", 16777343], ["u16", 7123], ["i32", 1], ["i32", 0],
          ["i32", 9], ["i32", 1], ["i32", 1], ["str", "chunky.task"], ["hex", ")" + digest + R"("]]}}]})"));
  // The window and its GL: this thread renders the frames, the dialog last in each.
  std::string error;
  ASSERT_TRUE(platform::InitVideo(&error)) << error;
  ASSERT_TRUE(wnd->RegisterWindowClass());
  wnd->ShowMainWindow();
  ASSERT_TRUE(wnd->InitOpenGL());
  // The first frame builds the shaders: not while the download runs.
  {
    CRenderPass pass;
    wnd->RenderFrame(&pass);
  }
  wnd->StartPumpThread(CKTString(""));
  // Read right after each frame: the dialog goes to deferred deletion when the download
  // returns, and only a later frame of this thread deletes it.
  bool seen = false;
  int frames = 0;
  int percent = -1;
  uint64_t layouts = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    CRenderPass pass;
    wnd->RenderFrame(&pass);
    CSurfDownloadTracker* tracker = wnd->GetDownloadTracker();
    if (tracker == nullptr) {
      if (seen) break;  // the download returned
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    seen = true;
    ++frames;
    const int now = tracker->GetDialog()->GetPercent();
    EXPECT_GE(now, percent) << "the percent never goes back";
    percent = now;
    layouts = tracker->GetDialog()->GetLayoutPasses();
  }
  ASSERT_TRUE(seen) << "no progress dialog";
  EXPECT_GT(frames, 1);
  EXPECT_GE(percent, 1);
  EXPECT_LE(percent, 100);
  EXPECT_GE(layouts, 1u);
  EXPECT_LE(layouts, 101u) << "over " << frames << " frames";
  EXPECT_EQ(ctl->Records("20230").size(), 1u);
  EXPECT_EQ(ReadFile(cached), model);
  std::remove(cached.c_str());
}

}  // namespace
