// The launcher's forms: the scan page's handling of 32 answering controllers per round
// (receive, match and refresh under the tree lock, ageing) against bare recvfrom of the
// same 32 replies; WritePasscode (replace-whole, synced) against a plain synced write of
// the same 16 bytes.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "controller_list.h"
#include "file_io.h"
#include "ktlock.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "mainwnd_core.h"
#include "net_scan_page.h"
#include "passcode_page.h"
#include "route_finder.h"
#include "serverpool.h"
#include "test_support.h"
#include "user_launch_page.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;
constexpr int kControllers = 32;

// Points the process at a temporary data folder. The variable has to be set before AppDataFolder
// is asked for the path, or the benchmarks would write into the user's own folder.
struct DataHome {
  DataHome() {
    setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
    STUN_SetBuiltInHost("127.0.0.9");
    // The page's own requests go to a loopback port nobody answers.
    Route_SetLocalProbeTarget(kLoopback, 9);
  }
  kttest::TempDir dir;
};

// Built on the first call and kept for the process, so benchmarks can call it in any order.
DataHome& Home() {
  static DataHome home;
  return home;
}

// 32 controllers' replies sent to a receiving socket on loopback, one round per call.
struct Replies {
  Replies() : receiver(CreateUDPSocket(0, false, false)), sender(CreateUDPSocket(0, false, false)) {
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(receiver.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound);
    // The bound address names no port, so the socket is asked which one it has and SendRound aims
    // there.
    socklen_t length = sizeof bound;
    getsockname(receiver.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
    for (int i = 0; i < kControllers; ++i) {
      std::vector<unsigned char> reply(40, 0);
      reply[0] = 2;
      reply[10] = 7;
      // The name is all that differs between the replies. It starts at byte 12, leaving 28 of the
      // 40 bytes; "controller-07" takes 14 with its terminator.
      std::snprintf(reinterpret_cast<char*>(reply.data() + 12), 28, "controller-%02d", i);
      replies.push_back(reply);
    }
  }
  // Sends the whole burst before anything is read, so the replies queue in the receiver's socket
  // buffer.
  void SendRound() {
    for (const auto& reply : replies) SendToIPv4(sender.Get(), reply.data(), reply.size(), kLoopback, port);
  }
  CKTOwnedSocket receiver;
  CKTOwnedSocket sender;
  uint16_t port = 0;
  std::vector<std::vector<unsigned char>> replies;
};

void BM_ScanRound32(benchmark::State& state) {
  Home();
  CControllerList saved;
  auto* wnd = new CMainWndCore(CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480), 0);
  CUserLaunchNetScan* page = nullptr;
  {
    // Held while the page is built and attached, then released at the end of the block, because
    // the loop takes the lock afresh for each reply.
    CKTLock lock(wnd->GetTreeLock());
    page = new CUserLaunchNetScan(nullptr, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480), &saved, nullptr);
    wnd->AddChild(page);
  }
  Replies replies;
  unsigned char datagram[2048];
  for (auto _ : state) {
    replies.SendRound();
    for (int i = 0; i < kControllers; ++i) {
      WaitReadable(replies.receiver.Get(), 1000);
      KTSockAddr from;
      const int length = RecvFrom(replies.receiver.Get(), datagram, sizeof datagram, &from);
      // Taken after the receive, so the tree is not locked while waiting for a datagram.
      CKTLock lock(wnd->GetTreeLock());
      page->HandleReply(datagram, length);
      page->RemoveAgedRows();
    }
  }
  // Later rounds must match the existing rows: 32 names give 32 rows however many rounds ran.
  if (page->GetRowCount() != kControllers) state.SkipWithError("the rows were not all listed");
  // Runs before saved goes out of scope, since the page was given a pointer to it.
  delete wnd;
}
BENCHMARK(BM_ScanRound32);

// Same sending, waiting and receiving as BM_ScanRound32, so the difference between the two is the
// lock and the page's work.
void BM_BareRecvfrom32(benchmark::State& state) {
  Replies replies;
  unsigned char datagram[2048];
  for (auto _ : state) {
    replies.SendRound();
    for (int i = 0; i < kControllers; ++i) {
      WaitReadable(replies.receiver.Get(), 1000);
      KTSockAddr from;
      benchmark::DoNotOptimize(RecvFrom(replies.receiver.Get(), datagram, sizeof datagram, &from));
    }
  }
}
BENCHMARK(BM_BareRecvfrom32);

// Home comes first so that the data folder is already the temporary one.
void BM_WritePasscode(benchmark::State& state) {
  Home();
  const CKTString code("1234");
  for (auto _ : state) {
    if (!WritePasscode(code)) state.SkipWithError("not written");
  }
}
BENCHMARK(BM_WritePasscode);

// The same 16 bytes written to a file of their own and synced.
void BM_PlainWrite16(benchmark::State& state) {
  Home();
  // The second word is a length of 8 with the top bit set for 16-bit text, then come the
  // characters of 1234, low byte first.
  const unsigned char bytes[16] = {1, 0, 0, 0, 8, 0, 0, 0x80, '1', 0, '2', 0, '3', 0, '4', 0};
  const std::string path = platform::AppDataFolder() + "/passcode.raw";
  for (auto _ : state) {
    // Truncating on each pass keeps the file at 16 bytes; opening and closing are timed along with
    // the write and sync.
    platform::FileHandle handle = platform::OpenFile(path, platform::FileAccess::kCreateTruncate, 0600);
    platform::WriteFile(handle, bytes, sizeof bytes);
    platform::SyncFile(handle);
    platform::CloseFile(handle);
  }
}
BENCHMARK(BM_PlainWrite16);

}  // namespace
