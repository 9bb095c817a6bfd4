// Text-fit groups under a controller's burst: one 20114 of 32 texts of 10,000 characters
// at size 255, each asking for group 1 and its application, dispatched by the main window
// as the pump does, against one such text alone (and 8, to see the growth with the
// members). Each text's two layouts are 400 x 40 and 40 x 400, the font FreeType's DejaVu
// Sans. The time is the burst's, from the dispatch until every text has its size (the
// window's thread measures the groups). A thread stands in for the frames and the answers
// to pings: it takes the tree lock every 5 ms; the longest gap it sees, or the dispatch
// itself when that is longer (the pump answers no ping while it dispatches), is the longest
// a ping waits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fontserver.h"
#include "ft_fontserver.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "surf_rect.h"
#include "surf_text.h"

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kTextLength = 10000;
constexpr uint32_t kGroupApplyStyle = 0x2010000;
constexpr int kPingPeriodMs = 5;
constexpr double kPingBudgetMs = 100;

std::unique_ptr<CKTMSG> Burst(int texts) {
  std::string body;
  const std::string words = "The quick brown fox jumps over the lazy dog. ";
  while (body.size() < kTextLength) body += words;
  body.resize(kTextLength);
  auto msg = std::make_unique<CKTMSG>(static_cast<uint16_t>(texts - 1), kCodeAddSubSurfaces, 0, 0);
  for (int i = 0; i < texts; ++i) {
    msg->WriteI32(1);
    msg->WriteI32(100 + i);
    msg->WriteI32(static_cast<int32_t>(255u << 20 | 24u));
    msg->WriteRect16(CKTRect(0, 0, 400, 40));
    msg->WriteRect16(CKTRect(0, 0, 40, 400));
    msg->WriteI32(static_cast<int32_t>(kGroupApplyStyle));
    msg->WriteString(CKTString(body.c_str()));
    for (int c = 0; c < 3; ++c) msg->WriteU8(0xFF);
    msg->WriteU8(255);  // size
    for (int c = 0; c < 3; ++c) msg->WriteU8(0);
    for (int c = 0; c < 6; ++c) msg->WriteU8(0);  // type 24's outline: none
  }
  return msg;
}

// Takes the tree lock every few milliseconds; the longest time between two takes.
class PingThread {
 public:
  explicit PingThread(CMainWndCore* wnd) : m_wnd(wnd), m_thread([this] { Run(); }) {}
  ~PingThread() { Stop(); }
  double Stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    return m_longestGapMs;
  }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    while (!m_stop.load()) {
      { CKTLock treeLock(m_wnd->GetTreeLock()); }
      const auto now = Clock::now();
      m_longestGapMs = std::max(m_longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPingPeriodMs));
    }
  }
  CMainWndCore* m_wnd;
  std::atomic<bool> m_stop{false};
  double m_longestGapMs = 0;
  std::thread m_thread;
};

void RunBurst(benchmark::State& state) {
  const int texts = static_cast<int>(state.range(0));
  RegisterBasicSurfClasses();
  RegisterTextSurfClasses();
  CFT_FontServer ft;
  if (!ft.LoadFont(kFont)) {
    state.SkipWithError("DejaVu Sans is missing: install fonts-dejavu-core");
    return;
  }
  CFontServer* saved = CurrentFontServer;
  CurrentFontServer = &ft;
  auto message = Burst(texts);
  double longestGapMs = 0;
  double longestDispatchMs = 0;
  double longestLockGapMs = 0;
  for (auto _ : state) {
    CMainWndCore wnd(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
    wnd.AddChild(new CSurf(&wnd, 1, CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 1280, 800), 0));
    PingThread pings(&wnd);
    message->Rewind();
    const auto start = std::chrono::steady_clock::now();
    wnd.HandleControllerMessage(message.get());
    const double dispatchMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!wnd.WaitTextFits(60000)) {
      state.SkipWithError("the fits did not end");
      break;
    }
    const double burstMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double lockGapMs = pings.Stop();
    auto* last = dynamic_cast<CSurfText*>(wnd.FindSurfById(100 + texts - 1));
    if (last == nullptr || last->GetLayoutSize(0) >= 255) {
      state.SkipWithError(last == nullptr ? "not built" : "not fitted");
      break;
    }
    state.SetIterationTime(burstMs / 1000.0);
    longestDispatchMs = std::max(longestDispatchMs, dispatchMs);
    longestLockGapMs = std::max(longestLockGapMs, lockGapMs);
    longestGapMs = std::max({longestGapMs, lockGapMs, dispatchMs});
    CKTLock treeLock(wnd.GetTreeLock());
    wnd.RemoveAllChildren();
  }
  state.counters["longest_ping_gap_ms"] = longestGapMs;
  state.counters["longest_dispatch_ms"] = longestDispatchMs;
  state.counters["longest_tree_lock_gap_ms"] = longestLockGapMs;
  state.counters["budget_ms"] = kPingBudgetMs;
  CurrentFontServer = saved;
}

}  // namespace

BENCHMARK(RunBurst)->Name("BM_TextFitBurst")->Arg(1)->Arg(8)->Arg(32)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
