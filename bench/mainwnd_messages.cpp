// The main window's intake and client information. A batch of 1,000 SetSurfaceProperty
// (20120) frames, each for its own surface, written into a loopback socket and read by
// the session's pump as the controller's are (one read, cut and dispatched), handed to the
// main window and dispatched at once (mode 0) or through the message worker (queue mode:
// the batch ends when the worker has dispatched the last), against the session's bare
// dispatch of the same frames, read the same way, to a receiver that only counts them, in
// the same run. The frames are written before the clock runs: each row times the read, the
// cut and the dispatch. And building the client information 20000 with 5,000 cached
// resources, against the cache scan alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "folder_ops.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktserver.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "mainwnd_codes.h"
#include "mainwnd_core.h"
#include "mainwnd_receiver.h"
#include "net_socket.h"
#include "resource_cache.h"
#include "socketsink.h"
#include "surf.h"
#include "surf_codes.h"
#include "surf_rect.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kCachedResources = 5000;
constexpr int kTintCode = 0x300000;

constexpr uint32_t kLoopback = 0x0100007F;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The batch's frames back to back, as the controller writes them.
std::vector<unsigned char> PropertyBytes() {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < kBatch; ++i) {
    CKTMSG msg(0, kCodeSetSurfaceProperty, 0, 0);
    for (int32_t v : {100 + i, kTintCode, i, 0}) msg.WriteI32(v);
    const unsigned char* packet = msg.GetPacket();
    bytes.insert(bytes.end(), packet, packet + msg.GetPacketSize());
  }
  return bytes;
}

// A session attached to one end of a loopback connection; the bench writes the other.
struct LoopbackSession {
  LoopbackSession() {
    int listener = platform::CreateTcpSocket();
    uint16_t port = 0;
    platform::BindIPv4(listener, kLoopback, 0);
    platform::ListenOn(listener, 1);
    platform::GetLocalIPv4(listener, nullptr, &port);
    const int client = platform::CreateTcpSocket();
    platform::StartConnectIPv4(client, kLoopback, port);
    peer = platform::AcceptConnection(listener);
    platform::ShutdownAndClose(listener);
    SetGlobalServer(&session);
    session.GetConnection()->AttachSocket(client);
  }
  ~LoopbackSession() {
    SetGlobalServer(nullptr);
    platform::ShutdownAndClose(peer);
  }
  // Pumps until `received` reaches `target`; false when the link went down.
  template <typename Count>
  bool PumpUntil(Count received, int64_t target) {
    while (received() < target) {
      if (session.Pump(50) == CKTServer::kPumpLinkDown) return false;
    }
    return true;
  }
  CKTServer session;
  int peer = -1;
};

struct CountingSink : CSocketSink {
  CountingSink() : CSocketSink(static_cast<uint16_t>(1)) {}
  void OnMessage(CKTMSG*) override { ++count; }
  int64_t count = 0;
};

struct CountingReceiver : CMainWndReceiver {
  explicit CountingReceiver(CMainWndCore* wnd) : CMainWndReceiver(static_cast<uint16_t>(1), wnd) {}
  void OnMessage(CKTMSG* message) override {
    CMainWndReceiver::OnMessage(message);
    ++count;
  }
  int64_t count = 0;
};

void BM_SessionBareDispatch20120(benchmark::State& state) {
  LoopbackSession link;
  CountingSink sink;
  SetMainWindowSink(&sink);
  const auto bytes = PropertyBytes();
  for (auto _ : state) {
    state.PauseTiming();
    platform::SendAll(link.peer, bytes.data(), bytes.size());
    const int64_t target = sink.count + kBatch;
    state.ResumeTiming();
    if (!link.PumpUntil([&] { return sink.count; }, target)) state.SkipWithError("link down");
  }
  SetMainWindowSink(nullptr);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void RunMainWindow(benchmark::State& state, int queueMode) {
  LoopbackSession link;
  CGraphicStore store;
  CMainWndCore wnd(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  CountingReceiver receiver(&wnd);
  for (int i = 0; i < kBatch; ++i) {
    wnd.AddChild(new CSurf(&wnd, 100 + i, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0));
  }
  SetMainWindowSink(&receiver);
  wnd.GetIntake().SetQueueMode(queueMode);
  const auto bytes = PropertyBytes();
  std::vector<CSurf*> surfaces;
  for (int i = 0; i < kBatch; ++i) surfaces.push_back(wnd.FindSurfById(100 + i));
  for (auto _ : state) {
    state.PauseTiming();
    for (CSurf* surface : surfaces) surface->SetProperty(kTintCode, -1, 0);
    platform::SendAll(link.peer, bytes.data(), bytes.size());
    const int64_t target = receiver.count + kBatch;
    state.ResumeTiming();
    if (!link.PumpUntil([&] { return receiver.count; }, target)) state.SkipWithError("link down");
    // Mode 0 dispatched every frame before the pump returned. Queue mode: the batch is
    // done when every frame was dispatched, by the worker or (the queue full) at once:
    // the last frame can be one dispatched at once while the worker still holds earlier
    // ones. The wait reads from the last surface back: the worker's copies are the first
    // frames, and a look at a surface the worker is about to set takes the surface's line
    // from the worker's core, which it must then take back (in order, one such move for
    // each of its copies). It pauses and yields only now and then: a yield on a busy
    // machine hands the core to another program for its time slice, which the row would
    // count.
    if (queueMode != 0) {
      for (int i = kBatch - 1, spins = 0; i >= 0;) {
        if (surfaces[i]->GetTintColor() == static_cast<uint32_t>(i)) {
          --i;
        } else if (++spins % 1024 == 0) {
          std::this_thread::yield();
        } else {
          CpuRelax();
        }
      }
    }
  }
  // The last batch, checked outside the clock (the bare row checks nothing).
  for (int i = 0; i < kBatch; ++i) {
    if (surfaces[i]->GetTintColor() != static_cast<uint32_t>(i)) {
      state.SkipWithError("a frame was not dispatched");
      break;
    }
  }
  SetMainWindowSink(nullptr);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MainWindowDispatch20120Mode0(benchmark::State& state) { RunMainWindow(state, 0); }
void BM_MainWindowDispatch20120QueueMode(benchmark::State& state) { RunMainWindow(state, 1); }

// A cache folder holding 5,000 resources, filled once. The viewer window that reads it is
// made for each run of a row and deleted after it: the process has one main window, and a
// window left standing would make the intake rows' window a second one, whose look-ups
// are not the main window's.
void FillCacheFolder() {
  static const bool filled = [] {
    char pattern[] = "/tmp/kt_bench_home_XXXXXX";
    const char* home = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", home != nullptr ? home : "/tmp", 1);
    platform::EnsureFolderTree(platform::CacheFolder(), 0700);
    CResourceManager cache(platform::CacheFolder());
    uint8_t bytes[64] = {1};
    for (int i = 0; i < kCachedResources; ++i) {
      uint8_t hash[16] = {};
      for (int b = 0; b < 4; ++b) hash[b] = static_cast<uint8_t>(i >> (8 * b));
      hash[15] = 0x5A;
      cache.Store(hash, 1, bytes, sizeof bytes);
    }
    return true;
  }();
  (void)filled;
}

std::unique_ptr<CMainWnd> CachedWindow() {
  FillCacheFolder();
  auto wnd = std::make_unique<CMainWnd>(CKTRect(0, 0, 1024, 576), CKTRect(0, 0, 576, 1024), 0, 0);
  wnd->GetResourceManager()->ScanCache();
  return wnd;
}

void BM_BuildClientInfo5000(benchmark::State& state) {
  const std::unique_ptr<CMainWnd> wnd = CachedWindow();
  for (auto _ : state) {
    CKTMSG info(1, kCodeClientInfo, 0, 0);
    if (!wnd->BuildClientInfo(&info)) state.SkipWithError("not built");
    benchmark::DoNotOptimize(info.GetLength());
  }
}

void BM_ScanCache5000(benchmark::State& state) {
  const std::unique_ptr<CMainWnd> wnd = CachedWindow();
  CResourceManager* cache = wnd->GetResourceManager();
  for (auto _ : state) {
    cache->ScanCache();
    benchmark::ClobberMemory();
  }
}

constexpr int kPageChildren = 60000;
constexpr int kFramePeriodMs = 16;
// The longest a frame may wait for the tree lock, whatever a message holds it for.
constexpr double kFrameBudgetMs = 100;

// One 20114: under surface 1, a page (id 2, code 39: reads no configuration) with
// 60,000 children of the same code, the count past the record's 10-bit field.
std::unique_ptr<CKTMSG> PageMessage() {
  auto msg = std::make_unique<CKTMSG>(0, kCodeAddSubSurfaces, 0, 0);
  msg->WriteI32(1);
  auto record = [&](int id, uint32_t childField) {
    msg->WriteI32(id);
    msg->WriteI32(static_cast<int32_t>(255u << 20 | childField << 8 | 39u));
    msg->WriteRect16(CKTRect(id % 1000, id / 1000, 20, 10));
    msg->WriteRect16(CKTRect(id % 1000, id / 1000, 20, 10));
    msg->WriteI32(0);
  };
  msg->WriteI32(2);
  msg->WriteI32(static_cast<int32_t>(255u << 20 | 0x3FFu << 8 | 39u));
  msg->WriteI32(kPageChildren);
  msg->WriteRect16(CKTRect(0, 0, 1280, 800));
  msg->WriteRect16(CKTRect(0, 0, 800, 1280));
  msg->WriteI32(0);
  for (int i = 0; i < kPageChildren; ++i) record(100 + i, 0);
  return msg;
}

int WalkTree(CSurf* surf) {
  int count = 1;
  for (CSurf* child = surf->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    count += WalkTree(child);
  }
  return count;
}

// Frames every 16 ms under the tree lock; the longest time between two frame ends.
class FrameThread {
 public:
  explicit FrameThread(CMainWndCore* wnd) : m_wnd(wnd), m_thread([this] { Run(); }) {}
  ~FrameThread() { Stop(); }
  double Stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    return m_longestGapMs;
  }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    auto last = Clock::now();
    while (!m_stop.load()) {
      {
        CKTLock treeLock(m_wnd->GetTreeLock());
        benchmark::DoNotOptimize(WalkTree(m_wnd));
      }
      const auto now = Clock::now();
      m_longestGapMs =
          std::max(m_longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      next += std::chrono::milliseconds(kFramePeriodMs);
      if (next < now) next = now;
      std::this_thread::sleep_until(next);
    }
  }
  CMainWndCore* m_wnd;
  std::atomic<bool> m_stop{false};
  double m_longestGapMs = 0;
  std::thread m_thread;
};

void RunFrameGap(benchmark::State& state, bool withMessage) {
  RegisterBasicSurfClasses();
  auto message = PageMessage();
  for (auto _ : state) {
    CMainWndCore wnd(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
    wnd.AddChild(new CSurf(&wnd, 1, CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 1280, 800), 0));
    FrameThread frames(&wnd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    if (withMessage) {
      message->Rewind();
      wnd.HandleControllerMessage(message.get());
      if (wnd.FindSurfById(100 + kPageChildren - 1) == nullptr) state.SkipWithError("not built");
    }
    // Building the page happens outside the tree lock; only its link holds it.
    const double dispatchMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double longestGapMs = frames.Stop();
    // What a link loss then holds the tree lock for: detaching the page's surfaces (out
    // of the id index, animations and timers), as the main window does before it hands
    // them to the graphic store.
    const auto detachStart = std::chrono::steady_clock::now();
    {
      CKTLock treeLock(wnd.GetTreeLock());
      wnd.GetFirstChild()->Detach();
    }
    const double detachMs = std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - detachStart).count();
    state.SetIterationTime(longestGapMs / 1000.0);
    state.counters["longest_gap_ms"] = longestGapMs;
    state.counters["budget_ms"] = kFrameBudgetMs;
    state.counters["dispatch_ms"] = dispatchMs;
    state.counters["detach_ms"] = detachMs;
  }
}

void BM_FrameGapDuring20114Of60000(benchmark::State& state) { RunFrameGap(state, true); }
void BM_FrameGapNoMessage(benchmark::State& state) { RunFrameGap(state, false); }

}  // namespace

BENCHMARK(BM_FrameGapDuring20114Of60000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameGapNoMessage)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionBareDispatch20120)->UseRealTime();
BENCHMARK(BM_MainWindowDispatch20120Mode0)->UseRealTime();
BENCHMARK(BM_MainWindowDispatch20120QueueMode)->UseRealTime();
BENCHMARK(BM_BuildClientInfo5000);
BENCHMARK(BM_ScanCache5000);
