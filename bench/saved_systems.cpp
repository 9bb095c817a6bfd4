// The saved systems: Load and Save of 64 entries against a raw read and a raw write (with
// the same sync) of the same bytes; and a LAN reply through the list's discovery and a
// row's connect to the pump thread's start, against a bare ConnectDirect with login to the
// same scripted controller. The peers start once; only the connects are timed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "controller_list.h"
#include "controller_list_ctrl.h"
#include "file_io.h"
#include "ktsocket.h"
#include "ktreport.h"
#include "ktserver.h"
#include "launcher_hooks.h"
#include "mainwnd_core.h"
#include "python_peer.h"
#include "route_finder.h"
#include "serverpool.h"
#include "test_support.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;
// Given to the scripted controller and to the connecting side alike; the login needs both to
// match.
const char kPassword[] = "bench-pw";

// Redirects everything the benchmarks touch to a temporary folder and to loopback. The variable is
// set before AppDataFolder is asked for, so that the folder tree is created under the temporary
// path.
struct DataHome {
  DataHome() {
    setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
    STUN_SetBuiltInHost("127.0.0.9");
    Route_SetLocalProbeTarget(kLoopback, 9);
  }
  std::string Path() const { return platform::AppDataFolder() + "/mysystems.dat"; }
  kttest::TempDir dir;
};

// Built on the first call and kept until the program exits, so every benchmark shares one folder.
// Call it before any list is saved.
DataHome& Home() {
  static DataHome home;
  return home;
}

// The entries differ only in their ID, system-0 to system-63, so the file has the same content for
// each benchmark that fills a list.
void FillList(CControllerList* list) {
  list->Clear();
  for (int i = 0; i < 64; ++i) {
    auto* entry = new CSavedSystemDef;
    entry->SetID(CKTString(("system-" + std::to_string(i)).c_str()));
    entry->SetName(CKTString("A saved system"));
    entry->SetPassword(CKTString("password"));
    entry->SetLastAddress(CKTString("192.168.1.20"));
    entry->SetFlags(1);
    entry->SetSubEntry(1, CKTString("scan"), 1.0, 2.0, 3.0f);
    list->Append(entry);
  }
}

// The buffer is sized from the file first, and file_size throws if the file is missing, so a Save
// has to come before this.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::filesystem::file_size(path)));
  platform::FileHandle handle = platform::OpenFile(path, platform::FileAccess::kReadExisting);
  size_t got = 0;
  platform::ReadFile(handle, bytes.data(), bytes.size(), &got);
  platform::CloseFile(handle);
  return bytes;
}

void BM_ListLoad64(benchmark::State& state) {
  Home();
  CControllerList list;
  FillList(&list);
  // Gives Load a file to read, whichever benchmark ran before.
  list.Save();
  for (auto _ : state) benchmark::DoNotOptimize(list.Load());
}
BENCHMARK(BM_ListLoad64);

void BM_RawRead64(benchmark::State& state) {
  // First: in random order this row may run before any other, and the list must not save
  // into the user's own data folder.
  const std::string path = Home().Path();
  {
    // The scope ends the list before timing starts; only the file it saved is needed.
    CControllerList list;
    FillList(&list);
    list.Save();
  }
  // Each round takes in the size query, the buffer's allocation, the open and the close, not just
  // the read.
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(path));
}
BENCHMARK(BM_RawRead64);

void BM_ListSave64(benchmark::State& state) {
  Home();
  CControllerList list;
  FillList(&list);
  for (auto _ : state) benchmark::DoNotOptimize(list.Save());
}
BENCHMARK(BM_ListSave64);

// The same bytes written to a file of their own and synced, as the save does.
void BM_RawWrite64(benchmark::State& state) {
  Home();  // first, as in BM_RawRead64
  {
    CControllerList list;
    FillList(&list);
    list.Save();
  }
  // Read once before the loop, so the timed part only writes.
  const std::vector<uint8_t> bytes = ReadAll(Home().Path());
  // A separate file, so that the saved list itself is not overwritten.
  const std::string path = Home().Path() + ".raw";
  for (auto _ : state) {
    // Truncating on each round makes every write start from an empty file.
    platform::FileHandle handle = platform::OpenFile(path, platform::FileAccess::kCreateTruncate, 0600);
    platform::WriteFile(handle, bytes.data(), bytes.size());
    platform::SyncFile(handle);
    platform::CloseFile(handle);
  }
}
BENCHMARK(BM_RawWrite64);

// ---- Connects

std::atomic<int> g_pumpStarts{0};
// Stands in for the pump thread's start through the launcher hooks: it only counts, and the
// waiting loop takes a higher count as the end of the connect.
void CountPumpStart(const CKTString&) { ++g_pumpStarts; }

// The controller starts first because its port is passed to the responder. A port stays 0 when its
// peer did not start or its first line could not be parsed, and the benchmarks check for that.
struct Peers {
  Peers() {
    Home();
    controller = std::make_unique<kttest::PythonPeer>(
        "tools/peers/controller/scripted_controller.py", std::vector<std::string>{"--password", kPassword});
    unsigned value = 0;
    if (controller->Started()) std::sscanf(controller->FirstLine().c_str(), "LISTENING 127.0.0.1 %u", &value);
    port = static_cast<uint16_t>(value);
    responder = std::make_unique<kttest::PythonPeer>(
        "tools/peers/route_peers/lan_responder.py",
        std::vector<std::string>{"--name", "Villa", "--port", std::to_string(port)});
    lanPort = responder->Started() ? static_cast<uint16_t>(std::atoi(responder->FirstLine().c_str())) : 0;
  }
  std::unique_ptr<kttest::PythonPeer> controller;
  std::unique_ptr<kttest::PythonPeer> responder;
  uint16_t port = 0;
  uint16_t lanPort = 0;
};

// The peers start on the first call, which each benchmark makes before its timed part, and then
// serve all later rounds.
Peers& SharedPeers() {
  static Peers peers;
  return peers;
}

void BM_LanReplyToLinkUpThroughTheList(benchmark::State& state) {
  Peers& peers = SharedPeers();
  if (peers.port == 0 || peers.lanPort == 0) {
    state.SkipWithError("the Python peers did not start");
    return;
  }
  // Points the discovery at the responder's port; the last line of this function puts the default
  // back.
  Route_SetLocalProbeTarget(kLoopback, peers.lanPort);
  // Each round starts from a system without a last address, so that the route is the way.
  auto writeVilla = [] {
    CControllerList list;
    list.Clear();
    auto* villa = new CSavedSystemDef;
    // The same name the responder was started with, so that its reply can be matched to this
    // entry.
    villa->SetID(CKTString("Villa"));
    villa->SetPassword(CKTString(kPassword));
    villa->SetFlags(1);
    list.Append(villa);
    list.SetAutoConnect(1);
    list.Save();
  };
  CKTServer server;
  SetGlobalServer(&server);
  LauncherHooks hooks;
  hooks.startPumpThread = &CountPumpStart;
  SetLauncherHooks(hooks);
  auto* root = new CMainWndCore(CKTRect(0, 0, 400, 300), CKTRect(0, 0, 400, 300), 0);
  for (auto _ : state) {
    // Runs before the clock is read, so writing the file is not part of the time.
    writeVilla();
    // Read before the control exists, so a start that comes at once is still noticed.
    const int before = g_pumpStarts.load();
    const auto start = std::chrono::steady_clock::now();
    auto* listCtrl = new CControllerListCtrl(root, nullptr, 1);
    // Gives up after 10 seconds so that a failed connect cannot hang the run. The 200 microsecond
    // sleep limits how finely the end is seen.
    while (g_pumpStarts.load() == before &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // The control and the connection are torn down after the end time is taken, and the next round
    // begins without either.
    delete listCtrl;
    server.Close();
  }
  delete root;
  SetLauncherHooks(LauncherHooks());
  // The global pointer refers to a local server, so it has to be cleared before this function
  // returns.
  SetGlobalServer(nullptr);
  SetAssertionSender(nullptr);
  Route_SetLocalProbeTarget(kLoopback, 9);
}
// The time comes from SetIterationTime, which leaves out set-up and teardown. The count is fixed
// at 10, the same as for the bare connect below.
BENCHMARK(BM_LanReplyToLinkUpThroughTheList)->UseManualTime()->Iterations(10);

void BM_BareConnectDirectWithLogin(benchmark::State& state) {
  Peers& peers = SharedPeers();
  // Only the controller matters here, as the address is built directly and no discovery takes
  // place.
  if (peers.port == 0) {
    state.SkipWithError("the scripted controller did not start");
    return;
  }
  CKTServer server;
  SetGlobalServer(&server);
  // Sets the login password ahead of the loop, since ConnectDirect itself is not given one.
  server.SetClientKind(0, CKTString(kPassword), 0);
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, peers.port);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(server.ConnectDirect(address, nullptr, nullptr, 3000));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // Closed after the end time is taken, so each round times a new connection and not the close.
    server.Close();
  }
  SetGlobalServer(nullptr);
  SetAssertionSender(nullptr);
}
BENCHMARK(BM_BareConnectDirectWithLogin)->UseManualTime()->Iterations(10);

}  // namespace
