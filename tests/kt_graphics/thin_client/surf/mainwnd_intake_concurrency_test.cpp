// The intake and the dispatch lock under several arriving threads (the pump thread and
// relayed streams) and the message worker: the dispatcher never runs on two threads at
// once, and no message is lost or stranded, also while the idle worker ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "controller_message_table.h"
#include "ktmsg.h"
#include "mainwnd_codes.h"
#include "mainwnd_core.h"
#include "session_test_util.h"

namespace {

constexpr uint16_t kCounted = 20157;
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_dispatched{0};

void Count(CMainWndCore*, CKTMSG*, const ControllerMessageRow&) {
  if (g_inside.fetch_add(1) != 0) ++g_overlaps;
  std::this_thread::yield();
  g_inside.fetch_sub(1);
  ++g_dispatched;
}

void Send(CMainWndCore* wnd, uint16_t code, int32_t value, bool relayed) {
  CKTMSG msg(0, code, 0, 0);
  msg.WriteI32(value);
  msg.SetRelayed(relayed);
  wnd->OnControllerMessage(&msg);
}

TEST(IntakeConcurrency, OneDispatchAtATimeAndNothingStranded) {
  sessiontest::ManualClock clock;
  sessiontest::ClockScope scope(&clock);
  ASSERT_TRUE(RegisterControllerMessage({kCounted, "Counted", ControllerMessageRow::kNoFixedEntry,
                                         MessageLocks::kOwnLocks, Relayed::kAllowed, Count}));
  g_dispatched = 0;
  g_overlaps = 0;
  constexpr int kThreads = 4;
  constexpr int kEach = 400;
  {
    CMainWndCore wnd(CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
    std::atomic<bool> stop{false};
    // Lets the idle worker run out of time again and again while messages arrive.
    std::thread ager([&] {
      while (!stop) {
        clock.now += 600;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::vector<std::thread> arriving;
    for (int t = 0; t < kThreads; ++t) {
      arriving.emplace_back([&wnd, t] {
        for (int i = 0; i < kEach; ++i) {
          // Thread 0 switches the queue on and off as the controller may.
          if (t == 0 && i % 50 == 0) Send(&wnd, kCodeSetMessageQueueMode, (i / 50) % 2, false);
          Send(&wnd, kCounted, i, t % 2 == 1);
        }
      });
    }
    for (std::thread& thread : arriving) thread.join();
    Send(&wnd, kCodeSetMessageQueueMode, 1, false);
    for (int i = 0; i < 2000 && g_dispatched.load() < kThreads * kEach; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    ager.join();
    EXPECT_EQ(g_dispatched.load(), kThreads * kEach) << "every message dispatched once";
    EXPECT_EQ(g_overlaps.load(), 0);
  }
  UnregisterControllerMessage(kCounted);
}

}  // namespace
